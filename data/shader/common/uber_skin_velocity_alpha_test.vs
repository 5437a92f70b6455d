//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_matWorld 4 4
//! const g_VS_decompBias 9 1
//! const g_VS_matWV 10 4
//! const g_VS_matVPPrev 26 4
//! const g_VS_locals 128 24
//! const g_VS_bones 152 96
// Geometry-buffer pass: the decompressed position, its view-space normal and
// this frame's and the previous frame's clip position (the previous frame's
// from this frame's pose: the bones' own motion leaves no streak).
layout(location = LOC_POSITION) in vec4 inPosition;
layout(location = LOC_NORMAL) in vec4 inNormal;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
out vec3 vNormal;
out vec4 vNow;
out vec4 vBefore;
layout(location = LOC_TEXCOORD2) in vec4 inBoneIndices;
layout(location = LOC_TEXCOORD3) in vec4 inBoneWeights;
// The bone palette: three registers a bone, the columns of its affine
// matrix. The batch draw clears the first register for an instance without
// a palette, and a real bone never has a zero first column, so such a
// vertex keeps its own position and normal. Weights are bytes, taken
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
  bool skinned = Skinned();
  if (skinned) p = vec4(Blended(p), 1.0);
  // Packed normals arrive as bytes (0 to 255), the others as unit vectors;
  // formats without one get up.
  vec3 n = any(greaterThan(abs(inNormal.xyz), vec3(1.5))) ? inNormal.xyz / 127.5 - 1.0 : inNormal.xyz;
  if (dot(n, n) < 1e-6) n = vec3(0.0, 1.0, 0.0);
  if (skinned) n = normalize(Blended(vec4(n, 0.0)));
  vNow = p * g_VS_matWVP_MATRIX;
  vBefore = (p * g_VS_matWorld_MATRIX) * g_VS_matVPPrev_MATRIX;
  vNormal = (vec4(n, 0.0) * g_VS_matWV_MATRIX).xyz;
  vTexture = inTexture * (1.0 / 2048.0);
  gl_Position = OutputPosition(vNow);
}
