//! vertex
//! const g_VS_matWVP 0 4
//! const g_VS_particleCamera 128 3
// Camera-facing particle quads, one instance per particle: the corner
// (stream 0) spreads the centre along the particle's axis (stretched) and
// its perpendicular in the camera's right and up directions. The two atlas
// rectangles come as packed cells (column, row of the top-left; column,
// row past the bottom-right) in the bytes of a colour.
layout(location = LOC_TEXCOORD0) in vec2 inCorner;
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_COLOR0) in vec4 inColour;
layout(location = LOC_TEXCOORD1) in vec4 inAxis;
layout(location = LOC_TEXCOORD2) in vec4 inNext;
layout(location = LOC_TEXCOORD3) in vec4 inCurrent;
out vec4 vUv;
out vec4 vColour;
out float vBlend;
out vec3 vWorld;
vec2 AtlasUv(vec4 cells, vec2 along) {
  vec4 c = cells * 255.0;
  vec2 first = vec2(c.b, c.g);
  vec2 past = vec2(c.r, c.a);
  return mix(first, past, along) * g_VS_particleCamera(2).xy;
}
void main() {
  vec2 axis = inAxis.xy;
  vec2 across = vec2(-axis.y, axis.x);
  vec2 offset = inCorner.x * axis * max(inAxis.z, 1.0) + inCorner.y * across;
  vec3 world = inPosition + offset.x * g_VS_particleCamera(0).xyz + offset.y * g_VS_particleCamera(1).xyz;
  gl_Position = OutputPosition(vec4(world, 1.0) * g_VS_matWVP_MATRIX);
  vWorld = world;
  vec2 along = vec2(inCorner.x * 0.5 + 0.5, 0.5 - inCorner.y * 0.5);
  vUv = vec4(AtlasUv(inCurrent, along), AtlasUv(inNext, along));
  // The blend between the two frames rides in the colour's top byte.
  vColour = vec4(inColour.rgb, clamp(inAxis.w, 0.0, 1.0));
  vBlend = inColour.a;
}
