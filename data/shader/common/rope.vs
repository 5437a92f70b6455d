//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_matWV 10 4
// Rope tubes in world space: the interpolated ring positions and the rope's
// colour word; the normal is found per pixel from the view-space position.
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_COLOR0) in vec4 inColour;
out vec3 vView;
out vec4 vClip;
out vec4 vColour;
void main() {
  vec4 p = vec4(inPosition, 1.0);
  vClip = p * g_VS_matWVP_MATRIX;
  vView = (p * g_VS_matWV_MATRIX).xyz;
  vColour = inColour;
  gl_Position = OutputPosition(vClip);
}
