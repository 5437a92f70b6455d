//! vertex
//! const g_VS_matWVP 0 4
// A light volume in world space; the light's data passes through.
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_TEXCOORD0) in vec3 inLightPosition;
layout(location = LOC_TEXCOORD1) in vec3 inColour;
layout(location = LOC_TEXCOORD2) in vec3 inParams;

out vec3 vLightPosition;
out vec3 vColour;
out vec3 vParams;

void main() {
  gl_Position = OutputPosition(vec4(inPosition, 1.0) * g_VS_matWVP_MATRIX);
  vLightPosition = inLightPosition;
  vColour = inColour;
  vParams = inParams;

}
