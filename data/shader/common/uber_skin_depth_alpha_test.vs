//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_decompBias 9 1
//! const g_VS_locals 128 24
//! const g_VS_bones 152 96
// Depth pass (shadow maps, the ambient map): the decompressed position.
layout(location = LOC_POSITION) in vec4 inPosition;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
out vec4 vClip;
layout(location = LOC_TEXCOORD2) in vec4 inBoneIndices;
layout(location = LOC_TEXCOORD3) in vec4 inBoneWeights;
// The bone palette: three registers a bone, the columns of its affine
// matrix. The batch draw clears the first register for an instance without
// a palette, and a real bone never has a zero first column, so such a
// vertex keeps its own position. Weights are bytes, taken
// relative to their sum; a vertex without weight is left as it is.
bool Skinned() { return any(notEqual(g_VS_bones(0), vec4(0.0))) && dot(inBoneWeights, vec4(1.0)) > 0.0; }
vec3 Blended(vec4 v) {
  vec4 w = inBoneWeights / dot(inBoneWeights, vec4(1.0));
  vec3 sum = vec3(0.0);
  for (int i = 0; i < 4; ++i) {
    int r = 3 * clamp(int(inBoneIndices[i] + 0.5), 0, 31);
    sum += w[i] * vec3(dot(v, g_VS_bones(r)), dot(v, g_VS_bones(r + 1)), dot(v, g_VS_bones(r + 2)));
  }
  return sum;
}
void main() {
  vec4 p = vec4(inPosition.xyz * g_VS_decompBias.w + g_VS_decompBias.xyz, 1.0);
  if (Skinned()) p = vec4(Blended(p), 1.0);
  vClip = p * g_VS_matWVP_MATRIX;
  gl_Position = OutputPosition(vClip);
  vTexture = inTexture * (1.0 / 2048.0);
}
