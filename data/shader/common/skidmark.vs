//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_matWV 10 4
// Skid-mark strips in world space: position, ground normal, the side and
// along vectors, and (u, v, intensity, width).
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_NORMAL) in vec3 inNormal;
layout(location = LOC_TANGENT) in vec3 inSide;
layout(location = LOC_BINORMAL) in vec3 inAlong;
layout(location = LOC_TEXCOORD0) in vec4 inMark;
out vec3 vNormal;
out vec4 vMark;
out vec4 vClip;
out float vViewDepth;
void main() {
  vec4 p = vec4(inPosition, 1.0);
  vClip = p * g_VS_matWVP_MATRIX;
  gl_Position = OutputPosition(vClip);
  vNormal = (vec4(inNormal, 0.0) * g_VS_matWV_MATRIX).xyz;
  vViewDepth = (p * g_VS_matWV_MATRIX).z;
  vMark = inMark;
}
