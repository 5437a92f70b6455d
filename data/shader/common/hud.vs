//! vertex
//! const g_VS_matWVP 0 4
// 2D and HUD quads: position, colour and one texture coordinate.
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_COLOR0) in vec4 inColour;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec4 vColour;
out vec2 vTexture;
void main() {
  gl_Position = OutputPosition(vec4(inPosition, 1.0) * g_VS_matWVP_MATRIX);
  vColour = inColour;
  vTexture = inTexture;
}
