//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_decompBias 9 1
//! const g_VS_locals 128 24
//! const g_VS_bones 152 65
// Depth pass (shadow maps, the ambient map): the decompressed position.
layout(location = LOC_POSITION) in vec4 inPosition;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
out vec4 vClip;
// The body's dents: each pushes the vertices within its radius by its
// offset, fading to nothing at the radius (register 0 holds the count).
vec3 Dented(vec3 p) {
  int count = min(int(g_VS_bones(0).x), 32);
  vec3 moved = p;
  for (int i = 0; i < count; ++i) {
    vec4 dent = g_VS_bones(1 + 2 * i);
    float f = max(1.0 - length(p - dent.xyz) / dent.w, 0.0);
    moved += g_VS_bones(2 + 2 * i).xyz * (f * f);
  }
  return moved;
}
void main() {
  vec4 p = vec4(Dented(inPosition.xyz * g_VS_decompBias.w + g_VS_decompBias.xyz), 1.0);
  vClip = p * g_VS_matWVP_MATRIX;
  gl_Position = OutputPosition(vClip);
  vTexture = inTexture * (1.0 / 2048.0);
}
