//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_matVPPrev 26 4
//! const g_VS_matWorld 4 4
// Screen-space motion of a vertex-coloured draw: this frame's and the
// previous frame's clip position.
layout(location = LOC_POSITION) in vec3 inPosition;
out vec4 vNow;
out vec4 vBefore;
void main() {
  vec4 p = vec4(inPosition, 1.0);
  vNow = p * g_VS_matWVP_MATRIX;
  vBefore = (p * g_VS_matWorld_MATRIX) * g_VS_matVPPrev_MATRIX;
  gl_Position = OutputPosition(vNow);
}
