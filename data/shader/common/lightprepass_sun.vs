//! vertex
//! const g_VS_matWVP 0 4
// Cascade geometry in world space.
layout(location = LOC_POSITION) in vec3 inPosition;
void main() { gl_Position = OutputPosition(vec4(inPosition, 1.0) * g_VS_matWVP_MATRIX); }
