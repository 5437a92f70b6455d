//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_matWorld 4 4
//! const g_VS_decompBias 9 1
//! const g_VS_locals 128 24
// Forward pass (transparent geometry after the lighting): the decompressed
// position, the world-space normal and position and the texture coordinate.
layout(location = LOC_POSITION) in vec4 inPosition;
layout(location = LOC_NORMAL) in vec4 inNormal;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
out vec3 vNormal;
out vec3 vWorld;
void main() {
  vec4 p = vec4(inPosition.xyz * g_VS_decompBias.w + g_VS_decompBias.xyz, 1.0);
  // Packed normals arrive as bytes (0 to 255), the others as unit vectors;
  // formats without one get up.
  vec3 n = any(greaterThan(abs(inNormal.xyz), vec3(1.5))) ? inNormal.xyz / 127.5 - 1.0 : inNormal.xyz;
  if (dot(n, n) < 1e-6) n = vec3(0.0, 1.0, 0.0);
  vNormal = (vec4(n, 0.0) * g_VS_matWorld_MATRIX).xyz;
  vWorld = (p * g_VS_matWorld_MATRIX).xyz;
  vTexture = inTexture * (1.0 / 2048.0);
  gl_Position = OutputPosition(p * g_VS_matWVP_MATRIX);
}
