//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_matWV 10 4
// Instanced debris: the shape's vertex (stream 0: position and u, normal
// and v) carried by the instance's scaled rotation rows and position
// (stream 1), with the instance's colour.
layout(location = LOC_TEXCOORD0) in vec4 inPositionU;
layout(location = LOC_NORMAL) in vec4 inNormalV;
layout(location = LOC_POSITION) in vec3 inCentre;
layout(location = LOC_COLOR0) in vec4 inColour;
layout(location = LOC_TEXCOORD1) in vec3 inVelocity;
layout(location = LOC_TEXCOORD2) in vec3 inRow0;
layout(location = LOC_TEXCOORD3) in vec3 inRow1;
layout(location = LOC_TEXCOORD4) in vec3 inRow2;
out vec3 vNormal;
out vec2 vUv;
out vec4 vColour;
out vec4 vClip;
void main() {
  vec3 p = inPositionU.xyz;
  vec3 world = inCentre + p.x * inRow0 + p.y * inRow1 + p.z * inRow2;
  vec3 n = inNormalV.x * inRow0 + inNormalV.y * inRow1 + inNormalV.z * inRow2;
  vClip = vec4(world, 1.0) * g_VS_matWVP_MATRIX;
  gl_Position = OutputPosition(vClip);
  vNormal = (vec4(n, 0.0) * g_VS_matWV_MATRIX).xyz;
  vUv = vec2(inPositionU.w, inNormalV.w);
  vColour = inColour;
}
