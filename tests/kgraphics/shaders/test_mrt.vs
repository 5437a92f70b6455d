//! vertex
//! const g_VS_matWVP 0 4
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_COLOR0) in vec4 inColour;
out vec4 vColour;
void main() {
  gl_Position = OutputPosition(vec4(inPosition, 1.0) * g_VS_matWVP_MATRIX);
  vColour = inColour;
}
