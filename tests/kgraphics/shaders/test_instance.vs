//! vertex
//! const g_VS_matWVP 0 4
// Instanced squares: the square from stream 0, offset and colour per instance.
layout(location = LOC_POSITION) in vec4 inPosition;
layout(location = LOC_TEXCOORD4) in vec4 inOffset;
layout(location = LOC_TEXCOORD5) in vec4 inColour;
out vec4 vColour;
void main() {
  gl_Position = OutputPosition(vec4(inPosition.xy + inOffset.xy, inPosition.z, 1.0) * g_VS_matWVP_MATRIX);
  vColour = inColour;
}
