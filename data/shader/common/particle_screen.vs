//! vertex
//! const g_VS_particleScreen 128 1
// Particles on the screen surface: the centre in normalised screen
// coordinates (x right, y up, z an ordering depth), the corner spread along
// the axis and its perpendicular, the horizontal offsets narrowed by the
// aspect ratio (register 128: cell size x, y, then the screen's width and
// height). Glare values ride along for the pixel stage.
layout(location = LOC_TEXCOORD0) in vec2 inCorner;
layout(location = LOC_POSITION) in vec3 inPosition;
layout(location = LOC_COLOR0) in vec4 inColour;
layout(location = LOC_TEXCOORD1) in vec4 inAxis;
layout(location = LOC_TEXCOORD2) in vec4 inGlare;
layout(location = LOC_TEXCOORD3) in vec4 inNext;
layout(location = LOC_TEXCOORD4) in vec4 inCurrent;
out vec4 vUv;
out vec4 vColour;
out float vBlend;
out vec3 vGlare;
vec2 ScreenAtlasUv(vec4 cells, vec2 along) {
  vec4 c = cells * 255.0;
  return mix(vec2(c.b, c.g), vec2(c.r, c.a), along) * g_VS_particleScreen.xy;
}
void main() {
  vec2 axis = inAxis.xy;
  vec2 offset = inCorner.x * axis + inCorner.y * vec2(-axis.y, axis.x);
  float aspect = g_VS_particleScreen.z / max(g_VS_particleScreen.w, 1.0);
  vec2 p = inPosition.xy + vec2(offset.x / max(aspect, 0.0001), offset.y);
  gl_Position = OutputPosition(vec4(p, clamp(inPosition.z, 0.0, 1.0), 1.0));
  vec2 along = vec2(inCorner.x * 0.5 + 0.5, 0.5 - inCorner.y * 0.5);
  vUv = vec4(ScreenAtlasUv(inCurrent, along), ScreenAtlasUv(inNext, along));
  vColour = vec4(inColour.rgb, clamp(inAxis.w, 0.0, 1.0));
  vBlend = inColour.a;
  vGlare = inGlare.xyz;
}
