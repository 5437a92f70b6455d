//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_decompBias 9 1
//! const g_VS_locals 128 24
//! const g_VS_bones 152 9
//! sampler sDeformation 0
// Depth pass (shadow maps, the ambient map): the decompressed position.
layout(location = LOC_POSITION) in vec4 inPosition;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
out vec4 vClip;
uniform sampler2D sDeformation;
// The body's deformation: the vertex, taken to its part's rest place in the
// car (palette registers 1 to 4; back by 5 to 8), moves by the matrix of the
// body frame it rides on (its position's w). Row i of matrix n of the car's
// slot (palette register 0 y) is texel 4n + i of the slot's four texture
// rows. Register 0 x is 0 for a part that does not deform; a matrix not
// written (no texture, no body) changes nothing.
vec4 DeformationRow(int slot, int texel) {
  return texelFetch(sDeformation, ivec2(texel % 2048, slot * 4 + texel / 2048), 0);
}
vec3 Deformed(vec3 p, float matrix) {
  int slot = int(g_VS_bones(0).y + 0.5);
  int n = int(matrix + 0.5);
  if (g_VS_bones(0).x < 0.5 || slot < 0 || slot >= 24 || n < 0 || n >= 2032) return p;
  vec4 r0 = DeformationRow(slot, 4 * n);
  if (dot(r0.xyz, r0.xyz) < 1e-12) return p;
  vec3 q = p.x * g_VS_bones(1).xyz + p.y * g_VS_bones(2).xyz + p.z * g_VS_bones(3).xyz + g_VS_bones(4).xyz;
  q = q.x * r0.xyz + q.y * DeformationRow(slot, 4 * n + 1).xyz + q.z * DeformationRow(slot, 4 * n + 2).xyz +
      DeformationRow(slot, 4 * n + 3).xyz;
  return q.x * g_VS_bones(5).xyz + q.y * g_VS_bones(6).xyz + q.z * g_VS_bones(7).xyz + g_VS_bones(8).xyz;
}
void main() {
  vec4 p = vec4(Deformed(inPosition.xyz * g_VS_decompBias.w + g_VS_decompBias.xyz, inPosition.w), 1.0);
  vClip = p * g_VS_matWVP_MATRIX;
  gl_Position = OutputPosition(vClip);
  vTexture = inTexture * (1.0 / 2048.0);
}
