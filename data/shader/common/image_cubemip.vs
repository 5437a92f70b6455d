//! vertex
// Cube map filter pass: the quad comes in clip space and covers the face.
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_TEXCOORD0) in vec2 inTexture;
out vec2 vTexture;
void main() {
  gl_Position = vec4(inPosition.xy, 0.0, 1.0);
  vTexture = inTexture;
}
