//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_matWorld 4 4
//! const g_VS_decompBias 9 1
//! const g_VS_matWV 10 4
//! const g_VS_matVPPrev 26 4
//! const g_VS_locals 128 24
// Geometry-buffer pass: the decompressed position, its view-space normal and
// this frame's and the previous frame's clip position.
layout(location = LOC_POSITION) in vec4 inPosition;
layout(location = LOC_NORMAL) in vec4 inNormal;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
out vec3 vNormal;
out vec4 vNow;
out vec4 vBefore;
void main() {
  vec4 p = vec4(inPosition.xyz * g_VS_decompBias.w + g_VS_decompBias.xyz, 1.0);
  // Packed normals arrive as bytes (0 to 255), the others as unit vectors;
  // formats without one get up.
  vec3 n = any(greaterThan(abs(inNormal.xyz), vec3(1.5))) ? inNormal.xyz / 127.5 - 1.0 : inNormal.xyz;
  if (dot(n, n) < 1e-6) n = vec3(0.0, 1.0, 0.0);
  vNow = p * g_VS_matWVP_MATRIX;
  vBefore = (p * g_VS_matWorld_MATRIX) * g_VS_matVPPrev_MATRIX;
  vNormal = (vec4(n, 0.0) * g_VS_matWV_MATRIX).xyz;
  vTexture = inTexture * (1.0 / 2048.0);
  gl_Position = OutputPosition(vNow);
}
