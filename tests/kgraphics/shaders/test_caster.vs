//! vertex
//! const g_VS_matWVP 0 4
// Shadow casters: the projected depth.
layout(location = LOC_POSITION) in vec3 inPosition;
out vec4 vClip;
void main() {
  vClip = vec4(inPosition, 1.0) * g_VS_matWVP_MATRIX;
  gl_Position = OutputPosition(vClip);
}
