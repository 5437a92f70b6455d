//! vertex
//! const g_VS_matWVP 0 4
// Sky box faces: the position (the device's depth range puts it at the far
// plane) and the face texture's coordinate.
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
void main() {
  gl_Position = OutputPosition(vec4(inPosition, 1.0) * g_VS_matWVP_MATRIX);
  vTexture = inTexture;
}
