//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_matWV 10 4
// Boxes for the deferred frame test: world-space positions and normals.
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_NORMAL) in vec3 inNormal;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec3 vNormal;
out vec2 vTexture;
out vec4 vClip;
void main() {
  vClip = vec4(inPosition, 1.0) * g_VS_matWVP_MATRIX;
  gl_Position = OutputPosition(vClip);
  vNormal = (vec4(inNormal, 0.0) * g_VS_matWV_MATRIX).xyz;
  vTexture = inTexture;
}
