//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_decompBias 9 1
//! const g_VS_locals 128 24
// Depth pass (shadow maps, the ambient map): the decompressed position.
layout(location = LOC_POSITION) in vec4 inPosition;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
out vec4 vClip;
void main() {
  vec4 p = vec4(inPosition.xyz * g_VS_decompBias.w + g_VS_decompBias.xyz, 1.0);
  vClip = p * g_VS_matWVP_MATRIX;
  gl_Position = OutputPosition(vClip);
  vTexture = inTexture * (1.0 / 2048.0);
}
