//! vertex
//! const g_VS_matWVP 0 4
// Image pass: the unit quad over the viewport and its texture coordinates.
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
void main() {
  gl_Position = OutputPosition(vec4(inPosition, 1.0) * g_VS_matWVP_MATRIX);
  vTexture = inTexture;
}
