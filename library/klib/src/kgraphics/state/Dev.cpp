/*
 * Keeps a record of the wanted graphics state and sends the device what has changed. The setters
 * store a value and raise a bit in dirty; CommitState turns the raised bits into device calls.
 * Behind it a second record, the layer copy, remembers what the device last received and drops
 * repeated render states, sampler states, targets and constants. BeginFrame makes the device
 * current and pushes the back buffer on the render-target stack; EndFrame unwinds the stack,
 * presents and marks everything for resending. Outside that span CommitState, clears and draws do
 * nothing, while target, viewport and direct render-state calls still reach the device.
 */
#include "kgraphics/state/Dev.h"

#include "kcore/debug/Fatal.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/texture/DevTexture.h"

#include <cstring>

namespace KGRAPHICS {

using namespace PLATFORM;

// Indexed by the filter number given to SetSamplerFilter. The last column is an upper limit that
// ApplySampler lowers to the device's own maximum.
const FilterRow kFilterTable[10] = {
    {1, 1, 2, 1}, {2, 2, 2, 1}, {2, 3, 2, 2}, {2, 3, 2, 4}, {2, 3, 2, 8},
    {2, 3, 2, 16}, {1, 1, 0, 1}, {2, 2, 0, 1}, {2, 1, 0, 1}, {2, 1, 0, 1},
};

// Indexed by blend mode. The first three numbers serve colour and the last three alpha; they
// differ in row 14 alone, the one mode that needs separate alpha blending. CommitState does not
// read row 0, since mode 0 turns blending off.
const BlendRow kBlendTable[16] = {
    {2, 1, 1, 2, 1, 1}, {5, 1, 6, 5, 1, 6}, {2, 1, 2, 2, 1, 2}, {5, 1, 2, 5, 1, 2},
    {1, 1, 5, 1, 1, 5}, {1, 1, 3, 1, 1, 3}, {1, 1, 6, 1, 1, 6}, {2, 1, 6, 2, 1, 6},
    {6, 1, 5, 6, 1, 5}, {2, 1, 5, 2, 1, 5}, {7, 1, 8, 7, 1, 8}, {7, 1, 2, 7, 1, 2},
    {2, 1, 6, 2, 1, 6}, {2, 1, 6, 2, 1, 6}, {5, 1, 6, 1, 1, 2}, {1, 1, 2, 1, 1, 2},
};

namespace {

constexpr uint8_t F2 = GDECL_FLOAT2, F3 = GDECL_FLOAT3, F4 = GDECL_FLOAT4, COL = GDECL_D3DCOLOR,
                  UB4 = GDECL_UBYTE4, S2 = GDECL_SHORT2, S4 = GDECL_SHORT4, H4 = GDECL_FLOAT16_4;
constexpr uint8_t POS = GUSAGE_POSITION, NRM = GUSAGE_NORMAL, TC = GUSAGE_TEXCOORD, CL = GUSAGE_COLOR,
                  TAN = GUSAGE_TANGENT, BIN = GUSAGE_BINORMAL;
// Arguments are stream, byte offset, type, usage and usage index. Offsets are written by hand and
// must fit the stride given for that stream.
#define E(s, o, t, u, i) GfxVertexElement{s, o, t, 0, u, i}
// Ends each element list: the device finds the length of a declaration by its stream number 0xFF.
#define END GfxVertexElement{0xFF, 0, GDECL_UNUSED, 0, 0, 0}

}  // namespace

// "TreeLeaf" declares a third colour at offset 20 past its 20-byte stride;
// the stride is widened to 24 so the element lies inside the vertex.
const VertexFormatInfo kVertexFormats[kVertexFormatCount] = {
    {"Pos", 12, 0, {E(0, 0, F3, POS, 0), END}},
    {"PosColor", 16, 0, {E(0, 0, F3, POS, 0), E(0, 12, COL, CL, 0), END}},
    {"PosTex1", 20, 0, {E(0, 0, F3, POS, 0), E(0, 12, F2, TC, 0), END}},
    {"PosTex2", 28, 0, {E(0, 0, F3, POS, 0), E(0, 12, F2, TC, 0), E(0, 20, F2, TC, 1), END}},
    {"PosColorTex1", 24, 0, {E(0, 0, F3, POS, 0), E(0, 12, COL, CL, 0), E(0, 16, F2, TC, 0), END}},
    {"PosColor4fTex1", 36, 0, {E(0, 0, F3, POS, 0), E(0, 12, F4, CL, 0), E(0, 28, F2, TC, 0), END}},
    {"MeshParticle", 32, 64,
     {E(0, 0, F4, TC, 0), E(0, 16, F4, NRM, 0), E(1, 0, F3, POS, 0), E(1, 12, COL, CL, 0), E(1, 16, F3, TC, 1),
      E(1, 28, F3, TC, 2), E(1, 40, F3, TC, 3), E(1, 52, F3, TC, 4), END}},
    {"PosNormTex1", 32, 0, {E(0, 0, F3, POS, 0), E(0, 12, F3, NRM, 0), E(0, 24, F2, TC, 0), END}},
    {"PosNormTex2", 40, 0, {E(0, 0, F3, POS, 0), E(0, 12, F3, NRM, 0), E(0, 24, F2, TC, 0), E(0, 32, F2, TC, 1), END}},
    {"PosprojTex1", 24, 0, {E(0, 0, F4, POS, 0), E(0, 16, F2, TC, 0), END}},
    {"PosprojTex4", 48, 0,
     {E(0, 0, F4, POS, 0), E(0, 16, F2, TC, 0), E(0, 24, F2, TC, 1), E(0, 32, F2, TC, 2), E(0, 40, F2, TC, 3), END}},
    {"Particle", 8, 32,
     {E(0, 0, F2, TC, 0), E(1, 0, F3, POS, 0), E(1, 12, COL, CL, 0), E(1, 16, H4, TC, 1), E(1, 24, COL, TC, 2),
      E(1, 28, COL, TC, 3), END}},
    {"ScreenParticle", 8, 40,
     {E(0, 0, F2, TC, 0), E(1, 0, F3, POS, 0), E(1, 12, COL, CL, 0), E(1, 16, H4, TC, 1), E(1, 24, H4, TC, 2),
      E(1, 32, COL, TC, 3), E(1, 36, COL, TC, 4), END}},
    {"Grass", 16, 0, {E(0, 0, S4, POS, 0), E(0, 8, COL, CL, 0), E(0, 12, COL, CL, 1), END}},
    {"PosTspaceTex2", 64, 0,
     {E(0, 0, F3, POS, 0), E(0, 12, F3, TAN, 0), E(0, 24, F3, BIN, 0), E(0, 36, F3, NRM, 0), E(0, 48, F2, TC, 0),
      E(0, 56, F2, TC, 1), END}},
    {"Unified32", 32, 0,
     {E(0, 0, S4, POS, 0), E(0, 8, COL, TAN, 0), E(0, 12, COL, BIN, 0), E(0, 16, COL, NRM, 0), E(0, 20, COL, CL, 0),
      E(0, 24, S2, TC, 0), E(0, 28, S2, TC, 1), END}},
    {"Unified32Prelit", 32, 0,
     {E(0, 0, S4, POS, 0), E(0, 8, COL, TAN, 0), E(0, 12, COL, BIN, 0), E(0, 16, COL, NRM, 0), E(0, 20, COL, CL, 0),
      E(0, 24, S2, TC, 0), E(0, 28, COL, CL, 1), END}},
    {"TreeLeaf", 24, 0,
     {E(0, 0, S2, TC, 0), E(0, 4, S4, TC, 1), E(0, 12, COL, CL, 0), E(0, 16, COL, CL, 1), E(0, 20, COL, CL, 2), END}},
    {"SkidMarks", 64, 0,
     {E(0, 0, F3, POS, 0), E(0, 12, F3, NRM, 0), E(0, 24, F3, TAN, 0), E(0, 36, F3, BIN, 0), E(0, 48, F4, TC, 0), END}},
    {"TreeGeom", 24, 8,
     {E(0, 0, S4, POS, 0), E(0, 8, COL, TAN, 0), E(0, 12, COL, BIN, 0), E(0, 16, COL, NRM, 0), E(0, 20, S2, TC, 0),
      E(1, 0, COL, CL, 0), E(1, 4, COL, CL, 1), END}},
    {"TreeLod", 28, 0, {E(0, 0, F3, POS, 0), E(0, 12, F2, TC, 0), E(0, 20, COL, CL, 0), E(0, 24, COL, CL, 1), END}},
    {"Unified32Uncompressed", 16, 0, {E(0, 0, S4, POS, 0), E(0, 8, UB4, NRM, 0), E(0, 12, S2, TC, 0), END}},
    {"Pos2f", 8, 0, {E(0, 0, F2, POS, 0), END}},
    {"Packed16", 16, 0, {E(0, 0, S4, POS, 0), E(0, 8, UB4, NRM, 0), E(0, 12, S2, TC, 0), END}},
    {"Packed32", 32, 0,
     {E(0, 0, S4, POS, 0), E(0, 8, UB4, NRM, 0), E(0, 12, S2, TC, 0), E(0, 16, UB4, BIN, 0), E(0, 20, S2, TC, 1),
      E(0, 24, UB4, TC, 2), E(0, 28, UB4, TC, 3), END}},
    {"Light", 48, 0, {E(0, 0, F3, POS, 0), E(0, 12, F3, TC, 0), E(0, 24, F3, TC, 1), E(0, 36, F3, TC, 2), END}},
    {"LightSpot", 60, 0,
     {E(0, 0, F3, POS, 0), E(0, 12, F3, TC, 0), E(0, 24, F3, TC, 1), E(0, 36, F3, TC, 2), E(0, 48, F3, TC, 3), END}},
    {"RageTrail", 24, 0, {E(0, 0, F3, POS, 0), E(0, 12, F3, TC, 0), END}},
    {"InstancePacked16", 16, 32,
     {E(0, 0, S4, POS, 0), E(0, 8, UB4, NRM, 0), E(0, 12, S2, TC, 0), E(1, 0, F4, TC, 4), E(1, 16, F4, TC, 5), END}},
};
#undef E
#undef END

// Built on first use and shared from then on.
Dev& Dev::Instance() {
  static Dev dev;
  return dev;
}

Dev::Dev() { Reconstruct(); }

void Dev::Reconstruct() {
  // All bits raised, so the first commit sends the defaults below instead of assuming the device
  // already has them.
  dirty = 0xFFFFFFFFu;
  stateFlags_ = markerFlags_ = 0;
  // No constant group is pending even though the constant bits are raised: the registers hold
  // nothing worth sending until they are written.
  vertexMask_ = pixelMask_ = 0;
  device_ = nullptr;
  vertexShader_ = pixelShader_ = nullptr;
  vertexFormat_ = 0;
  stream0_ = stream1_ = nullptr;
  indices_ = nullptr;
  instanceCount_ = 1;
  offset1_ = 0;
  cullMode_ = 3;
  blendMode_ = 0;
  alphaReference_ = 0;
  depthFunction_ = 8;
  viewport_ = {0, 0, 64, 64, 0.0f, 1.0f};
  for (SamplerState& s : samplers_) s = SamplerState();
  // The stack is emptied without releasing surfaces its entries own, so it should be unwound with
  // PopRenderTarget beforehand. gfx_, the vertex declarations and the quad indices are left as
  // they are.
  stackSize_ = 0;
  ForgetLayerState();
}

// ---------------------------------------------------------------------------
// The layer copy.

void Dev::ForgetLayerState() {
  // Most of the copy is forgotten by clearing its known flags; the old values stay in memory but
  // are not compared until they are written again.
  for (LayerTarget& t : layerTargets_) t = LayerTarget();
  layerDepth_ = nullptr;
  layerDepthKnown_ = false;
  layerViewportKnown_ = false;
  std::memset(layerSamplersKnown_, 0, sizeof layerSamplersKnown_);
  std::memset(layerRenderStatesKnown_, 0, sizeof layerRenderStatesKnown_);
  layerVertexKnown_ = layerPixelKnown_ = 0;
}

void Dev::IssueRenderState(GfxDevice* d, uint32_t state, uint32_t value) {
  // States below 256 are tracked with one bit each in four 64-bit words: state 168 is bit 40 of
  // word 2. Higher numbers go straight to the device.
  if (state < 256) {
    uint64_t& known = layerRenderStatesKnown_[state / 64];
    const uint64_t bit = uint64_t(1) << (state % 64);
    // With compare_ off every call goes out, yet the copy is still updated, so comparing can be
    // turned on again at any time.
    if (compare_ && (known & bit) && layerRenderStates_[state] == value) return;
    known |= bit;
    layerRenderStates_[state] = value;
  }
  d->SetRenderState(state, value);
}

void Dev::SetLayerRenderState(uint32_t state, uint32_t value) {
  // Takes effect at once and also works between frames through gfx_. It bypasses the recorded
  // modes: a cull mode changed this way stays on the device until the Cull bit is raised again,
  // and SetCullMode with the recorded value does not raise it.
  GfxDevice* d = device_ ? device_ : gfx_;
  if (d) IssueRenderState(d, state, value);
}

void Dev::IssueSamplerState(GfxDevice* d, uint32_t stage, uint32_t index, uint32_t state, uint32_t value) {
  // Vertex samplers have far higher stage numbers, so they are folded into slots 16 to 19 behind
  // the sixteen pixel stages. The index is the state's place in the copy, 0 to 6, while state is
  // the number the device knows.
  const uint32_t slot = stage >= GFX_VERTEX_SAMPLER0 ? 16 + (stage - GFX_VERTEX_SAMPLER0) : stage;
  if (slot < 20 && index < 7) {
    const uint32_t bit = 1u << index;
    if (compare_ && (layerSamplersKnown_[slot] & bit) && layerSamplers_[slot][index] == value) return;
    layerSamplersKnown_[slot] |= bit;
    layerSamplers_[slot][index] = value;
  }
  d->SetSamplerState(stage, state, value);
}

void Dev::IssueRenderTarget(GfxDevice* d, uint32_t index, GfxSurface* surface, const void* texture, uint32_t face,
                            uint32_t level) {
  LayerTarget& t = layerTargets_[index];
  // A surface drawn from a texture is identified by texture, face and level, since its pointer may
  // differ on each request; any other surface is compared by pointer.
  const bool same = texture ? t.texture == texture && t.face == face && t.level == level
                            : !t.texture && t.surface == surface;
  if (compare_ && t.known && same) return;
  // The pointer is dropped for texture surfaces, so a later surface that happens to reuse the
  // address cannot match.
  t.surface = texture ? nullptr : surface;
  t.texture = texture;
  t.face = face;
  t.level = level;
  t.known = true;
  d->SetRenderTarget(index, surface);
  // A Direct3D-shaped device resets its viewport with the first target.
  if (index == 0) layerViewportKnown_ = false;
}

void Dev::IssueDepthSurface(GfxDevice* d, GfxSurface* surface) {
  // Null is a valid depth surface, so a separate flag is needed to tell "none bound" from "not
  // known".
  if (compare_ && layerDepthKnown_ && layerDepth_ == surface) return;
  layerDepth_ = surface;
  layerDepthKnown_ = true;
  d->SetDepthStencilSurface(surface);
}

void Dev::IssueConstants(GfxDevice* d, bool pixel, uint32_t group) {
  // Constants travel in groups of four registers, 64 bytes: group 5 covers registers 20 to 23.
  // Changing one register resends its whole group.
  const float* values = pixel ? pixelRegisters_[4 * group] : vertexRegisters_[4 * group];
  float* held = pixel ? layerPixel_[4 * group] : layerVertex_[4 * group];
  uint64_t& known = pixel ? layerPixelKnown_ : layerVertexKnown_;
  const uint64_t bit = uint64_t(1) << group;
  // A bytewise comparison: rewriting a register with the same bits costs no device call even
  // though the group was marked.
  if (compare_ && (known & bit) && std::memcmp(held, values, 64) == 0) return;
  std::memcpy(held, values, 64);
  known |= bit;
  if (pixel)
    d->SetPixelShaderConstantF(4 * group, values, 4);
  else
    d->SetVertexShaderConstantF(4 * group, values, 4);
}

// ---------------------------------------------------------------------------
// Compare-and-mark writes.

void Dev::SetCullMode(uint32_t mode) {
  // The pattern of the setters below: mark when the value differs or comparing is off, then store.
  // Nothing reaches the device before CommitState.
  if (cullMode_ != mode || !compare_) dirty |= Dirty::Cull;
  cullMode_ = mode;
}

void Dev::SetBlendMode(uint32_t mode) {
  // Unknown modes become 0, which disables blending and keeps the index inside kBlendTable.
  if (mode > 15) mode = 0;
  if (blendMode_ != mode || !compare_) dirty |= Dirty::Blend;
  blendMode_ = mode;
}

void Dev::SetAlphaTest(bool enabled, uint32_t reference) {
  // Bit 0 of stateFlags_ is the alpha test and bit 1 the depth write. Each setter preserves the
  // other's bit.
  uint32_t flags = (stateFlags_ & ~1u) | (enabled ? 1u : 0u);
  if (flags != stateFlags_ || reference != alphaReference_ || !compare_) dirty |= Dirty::AlphaTest;
  stateFlags_ = flags;
  alphaReference_ = reference;
}

void Dev::SetDepth(bool write, uint32_t function) {
  // Clears and sets bit 1 alone; the alpha test in bit 0 is carried over.
  uint32_t flags = (stateFlags_ & ~2u) | (write ? 2u : 0u);
  if (flags != stateFlags_ || function != depthFunction_ || !compare_) dirty |= Dirty::Depth;
  stateFlags_ = flags;
  depthFunction_ = function;
}

void Dev::SetVertexFormat(uint32_t format) {
  // The format indexes both kVertexFormats and declarations_, so an unknown one falls back to
  // entry 0.
  if (format >= kVertexFormatCount) format = 0;
  if (format != vertexFormat_ || !compare_) dirty |= Dirty::VertexFormat;
  vertexFormat_ = format;
}

void Dev::SetVertexShader(GfxShader* shader) {
  if (shader != vertexShader_ || !compare_) dirty |= Dirty::VertexShader;
  vertexShader_ = shader;
}

void Dev::SetPixelShader(GfxShader* shader) {
  if (shader != pixelShader_ || !compare_) dirty |= Dirty::PixelShader;
  pixelShader_ = shader;
}

void Dev::SetStreams(DevVertexBuffer* stream0, DevVertexBuffer* stream1, uint32_t instanceCount, uint32_t offset1) {
  // Both streams, the instance count and the second offset share one bit, because CommitState
  // sends them together.
  if (stream0 != stream0_ || stream1 != stream1_ || instanceCount != instanceCount_ || offset1 != offset1_ ||
      !compare_)
    dirty |= Dirty::Streams;
  stream0_ = stream0;
  stream1_ = stream1;
  instanceCount_ = instanceCount;
  offset1_ = offset1;
}

// Stores the pointer without taking a reference. DrawQuads replaces and then clears it, so set it
// again after drawing quads.
void Dev::SetIndices(DevIndexBuffer* indices) {
  if (indices != indices_ || !compare_) dirty |= Dirty::Indices;
  indices_ = indices;
}

void Dev::SetSamplerTexture(uint32_t sampler, DevTexture* texture) {
  // Samplers 0 to 15 are pixel stages and 16 to 19 vertex stages. Higher numbers are ignored.
  if (sampler >= 20) return;
  if (samplers_[sampler].texture != texture || !compare_) MarkSampler(sampler);
  samplers_[sampler].texture = texture;
}

void Dev::SetSamplerFilter(uint32_t sampler, uint32_t filter) {
  if (sampler >= 20) return;
  // Filters above 9 become 7, which keeps the table index valid.
  if (filter > 9) filter = 7;
  if (samplers_[sampler].filter != filter || !compare_) MarkSampler(sampler);
  samplers_[sampler].filter = filter;
}

void Dev::SetSampler(uint32_t sampler, DevTexture* texture, uint32_t filter, uint32_t u, uint32_t v, uint32_t w) {
  if (sampler >= 20) return;
  SetSamplerTexture(sampler, texture);
  SetSamplerFilter(sampler, filter);
  SamplerState& s = samplers_[sampler];
  // No test of compare_ is needed: with comparing off, SetSamplerTexture has already marked this
  // sampler.
  if (s.addressU != u || s.addressV != v || s.addressW != w) MarkSampler(sampler);
  s.addressU = u;
  s.addressV = v;
  s.addressW = w;
}

void Dev::SetSamplerAddress(uint32_t sampler, uint32_t u, uint32_t v, uint32_t w) {
  if (sampler >= 20) return;
  samplers_[sampler].addressU = u;
  samplers_[sampler].addressV = v;
  samplers_[sampler].addressW = w;
  // Marks without comparing. Unchanged addresses are dropped later by IssueSamplerState, but the
  // texture is bound again.
  MarkSampler(sampler);
}

void Dev::SetSamplerClampFlags(uint32_t flags) {
  // The u and v bits of samplers 0 to 7; the pairs jump from bit 5 to bit 16. A set bit gives
  // address mode 3, a clear one 1. With flags 0x30, sampler 1 gets 3 for both u and v and the
  // other seven get 1. The w mode is left alone.
  static const uint32_t kBits[8][2] = {{2, 3}, {4, 5}, {16, 17}, {18, 19}, {20, 21}, {22, 23}, {24, 25}, {26, 27}};
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t u = (flags >> kBits[i][0]) & 1 ? 3 : 1;
    uint32_t v = (flags >> kBits[i][1]) & 1 ? 3 : 1;
    if (samplers_[i].addressU != u || samplers_[i].addressV != v || !compare_) MarkSampler(i);
    samplers_[i].addressU = u;
    samplers_[i].addressV = v;
  }
}

void Dev::WriteVertexConstants(int32_t r, const float* values, uint32_t n) {
  // A negative register is accepted and ignored, so a constant marked absent with -1 can be passed
  // without a test. Zero counts must stop here too, as the marking below cannot handle them.
  if (r < 0 || n == 0 || uint32_t(r) >= 256) return;
  // Writes past the last register are cut: four registers from 254 store two, and only those two
  // are read from values.
  if (uint32_t(r) + n > 256) n = 256 - uint32_t(r);
  std::memcpy(vertexRegisters_[r], values, size_t(n) * 16);
  MarkVertexConstants(uint32_t(r), n);
}

void Dev::WritePixelConstants(int32_t r, const float* values, uint32_t n) {
  // The same limits as for vertex constants: a negative start, a zero count or a start past 255
  // changes nothing.
  if (r < 0 || n == 0 || uint32_t(r) >= 256) return;
  if (uint32_t(r) + n > 256) n = 256 - uint32_t(r);
  std::memcpy(pixelRegisters_[r], values, size_t(n) * 16);
  MarkPixelConstants(uint32_t(r), n);
}

void Dev::MarkVertexConstants(uint32_t r, uint32_t n) {
  // Marks each group the range touches: three registers from 6 cover 6 to 8, hence groups 1 and 2.
  // n must be at least 1; with r and n both 0 the end would wrap round and mark all 64 groups.
  for (uint32_t g = r / 4; g <= (r + n - 1) / 4 && g < 64; ++g) vertexMask_ |= uint64_t(1) << g;
  dirty |= Dirty::VertexConstants;
}

void Dev::MarkPixelConstants(uint32_t r, uint32_t n) {
  // Pixel groups have their own mask, so writing one kind of constant never resends the other.
  for (uint32_t g = r / 4; g <= (r + n - 1) / 4 && g < 64; ++g) pixelMask_ |= uint64_t(1) << g;
  dirty |= Dirty::PixelConstants;
}

// ---------------------------------------------------------------------------
// Commit.

void Dev::CommitState() {
  GfxDevice* d = device_;
  // Without a current device the bits stay raised, and changes made between frames go out with the
  // first commit of the next one.
  if (!d) return;
  uint32_t bits = dirty;
  if (bits & Dirty::VertexShader) d->SetVertexShader(vertexShader_);
  if (bits & Dirty::PixelShader) d->SetPixelShader(pixelShader_);
  if (bits & Dirty::VertexConstants) {
    // Stops after the highest marked group, and at once when the mask is empty. The test of i
    // comes first because shifting a 64-bit value by 64 is undefined.
    for (uint32_t i = 0; i < 64 && (uint64_t(1) << i) <= vertexMask_; ++i)
      if (vertexMask_ & (uint64_t(1) << i)) IssueConstants(d, false, i);
    vertexMask_ = 0;
  }
  if (bits & Dirty::PixelConstants) {
    for (uint32_t i = 0; i < 64 && (uint64_t(1) << i) <= pixelMask_; ++i)
      if (pixelMask_ & (uint64_t(1) << i)) IssueConstants(d, true, i);
    pixelMask_ = 0;
  }
  // A new vertex format sends the streams again too, because the strides come from the format.
  if (bits & (Dirty::VertexFormat | Dirty::Streams)) {
    const VertexFormatInfo& format = kVertexFormats[vertexFormat_];
    if (bits & Dirty::VertexFormat) d->SetVertexDeclaration(declarations_[vertexFormat_]);
    if (stream0_) {
      d->SetStreamSource(0, stream0_->GetBuffer(), 0, format.stride0);
      // Stream 0 repeats for each instance while stream 1 advances once per instance. These
      // frequencies remain on the device until ResetStreamFrequency; a commit without a second
      // stream does not undo them.
      if (stream1_) {
        d->SetStreamSourceFreq(0, GSTREAM_INDEXEDDATA | instanceCount_);
        d->SetStreamSource(1, stream1_->GetBuffer(), offset1_, format.stride1);
        d->SetStreamSourceFreq(1, GSTREAM_INSTANCEDATA | 1);
      }
    }
  }
  // A null index buffer is not sent, so the device keeps the last one.
  if ((bits & Dirty::Indices) && indices_) d->SetIndices(indices_->GetBuffer());
  if (bits & Dirty::Cull) IssueRenderState(d, GRS_CULLMODE, cullMode_);
  if (bits & Dirty::Blend) {
    // The factors are skipped while blending is off; they are looked up again when a mode other
    // than 0 is committed.
    if (blendMode_ == 0) {
      IssueRenderState(d, GRS_ALPHABLENDENABLE, 0);
      IssueRenderState(d, GRS_SEPARATEALPHABLENDENABLE, 0);
    } else {
      const BlendRow& row = kBlendTable[blendMode_];
      IssueRenderState(d, GRS_SRCBLEND, row.source);
      IssueRenderState(d, GRS_DESTBLEND, row.destination);
      IssueRenderState(d, GRS_BLENDOP, row.operation);
      // Separate alpha is enabled where the alpha half of the row differs. Mode 14 takes the other
      // branch: 5, 1, 6 for colour against 1, 1, 2 for alpha.
      if (row.alphaSource == row.source && row.alphaOperation == row.operation &&
          row.alphaDestination == row.destination) {
        IssueRenderState(d, GRS_SEPARATEALPHABLENDENABLE, 0);
      } else {
        IssueRenderState(d, GRS_SEPARATEALPHABLENDENABLE, 1);
        IssueRenderState(d, GRS_SRCBLENDALPHA, row.alphaSource);
        IssueRenderState(d, GRS_DESTBLENDALPHA, row.alphaDestination);
        IssueRenderState(d, GRS_BLENDOPALPHA, row.alphaOperation);
      }
      IssueRenderState(d, GRS_ALPHABLENDENABLE, 1);
    }
  }
  if (bits & Dirty::AlphaTest) {
    IssueRenderState(d, GRS_ALPHATESTENABLE, stateFlags_ & 1);
    // Function and reference matter while the test is on. A reference set while it is off is
    // stored and goes out when the test is enabled, since that raises the bit again.
    if (stateFlags_ & 1) {
      IssueRenderState(d, GRS_ALPHAFUNC, GCMP_GREATEREQUAL);
      IssueRenderState(d, GRS_ALPHAREF, alphaReference_);
    }
  }
  if (bits & Dirty::Depth) {
    uint32_t w = (stateFlags_ >> 1) & 1;
    // A test that passes everything and writes nothing is the same as no depth buffer use, so it
    // is switched off. With writing on it must stay enabled, because Direct3D does not write depth
    // when the depth test is disabled.
    if (depthFunction_ == GCMP_ALWAYS && w == 0) {
      IssueRenderState(d, GRS_ZENABLE, 0);
    } else {
      IssueRenderState(d, GRS_ZENABLE, 1);
      IssueRenderState(d, GRS_ZFUNC, depthFunction_);
      IssueRenderState(d, GRS_ZWRITEENABLE, w);
    }
  }
  // Recorded samplers 0 to 15 match the pixel stage numbers directly; 16 to 19 below are
  // translated to the vertex stages.
  for (uint32_t i = 0; i < 16; ++i)
    if (bits & Dirty::Sampler(i)) ApplySampler(i, samplers_[i]);
  for (uint32_t j = 0; j < 4; ++j)
    if (bits & Dirty::VertexSampler(j)) ApplySampler(GFX_VERTEX_SAMPLER0 + j, samplers_[16 + j]);
  // Cleared last, when every raised bit has been handled.
  dirty = 0;
}

void Dev::ApplySampler(uint32_t stage, const SamplerState& s) {
  GfxDevice* d = device_;
  if (!d) return;
  // Without a texture the states are not sent. They are not lost: binding a texture later marks
  // the sampler, and its full set is then issued.
  if (!s.texture) {
    d->SetTexture(stage, nullptr);
    return;
  }
  d->SetTexture(stage, s.texture->texture);
  // Sampler states belong to the stage, not to the texture: only those that
  // differ from the stage's are sent.
  IssueSamplerState(d, stage, 0, GSAMP_ADDRESSU, s.addressU);
  IssueSamplerState(d, stage, 1, GSAMP_ADDRESSV, s.addressV);
  IssueSamplerState(d, stage, 2, GSAMP_ADDRESSW, s.addressW);
  // The fallback to 7 repeats the check in SetSamplerFilter, for a filter stored in the state by
  // another route.
  const FilterRow& row = kFilterTable[s.filter < 10 ? s.filter : 7];
  IssueSamplerState(d, stage, 3, GSAMP_MAGFILTER, row.mag);
  IssueSamplerState(d, stage, 4, GSAMP_MINFILTER, row.min);
  IssueSamplerState(d, stage, 5, GSAMP_MIPFILTER, row.mip);
  // The row's limit is capped by the device's: a row asking for 16 on a device allowing 8 sends 8.
  IssueSamplerState(d, stage, 6, GSAMP_MAXANISOTROPY,
                    row.maxAnisotropy < maxAnisotropy_ ? row.maxAnisotropy : maxAnisotropy_);
}

void Dev::Invalidate() {
  // For use when the device's state can no longer be relied on. Both records must be reset: dirty
  // bits alone would let the layer copy swallow the resends as duplicates.
  dirty = 0xFFFFFFFFu;
  ForgetLayerState();
  // Marks groups 0 to 54, registers 0 to 219, for resending. Higher registers go out once they are
  // written again.
  vertexMask_ = 0x007FFFFFFFFFFFFFull;
  pixelMask_ = 0x007FFFFFFFFFFFFFull;
  ResetStreamFrequency();
}

void Dev::ResetStreamFrequency() {
  GfxDevice* d = device_ ? device_ : gfx_;
  if (!d) return;
  // A frequency of 1 on both streams is plain drawing; what an instanced commit set would
  // otherwise affect later draws.
  d->SetStreamSourceFreq(0, 1);
  d->SetStreamSourceFreq(1, 1);
}

void Dev::UnbindAll() {
  // Bits are raised for what was actually bound, so unbinding twice adds no work. The index buffer
  // is not touched.
  if (vertexShader_) dirty |= Dirty::VertexShader;
  if (pixelShader_) dirty |= Dirty::PixelShader;
  vertexShader_ = pixelShader_ = nullptr;
  if (stream0_ || stream1_ || instanceCount_ != 1 || offset1_ != 0) dirty |= Dirty::Streams;
  stream0_ = stream1_ = nullptr;
  instanceCount_ = 1;
  offset1_ = 0;
  for (uint32_t i = 0; i < 20; ++i)
    if (samplers_[i].texture) {
      samplers_[i].texture = nullptr;
      MarkSampler(i);
    }
  // Sent immediately, so the device lets go of the objects before a caller destroys them. Between
  // frames this commit does nothing and the bits wait.
  CommitState();
}

void Dev::SetDepthBias(uint32_t depthBias, uint32_t slopeScaleDepthBias) {
  GfxDevice* d = device_ ? device_ : gfx_;
  if (!d) return;
  // Goes straight to the device without a dirty bit. The values pass through as raw 32-bit words,
  // and the layer copy drops repeats.
  IssueRenderState(d, GRS_DEPTHBIAS, depthBias);
  IssueRenderState(d, GRS_SLOPESCALEDEPTHBIAS, slopeScaleDepthBias);
}

void Dev::Clear(uint32_t colour, float depth, uint32_t flags) {
  // Translates flag bits 1, 2 and 4 to colour, depth and stencil: 3 clears colour and depth. A
  // stencil cleared here is set to 255; ClearStencil takes any other value.
  uint32_t mapped = (flags & 1 ? GCLEAR_TARGET : 0) | (flags & 2 ? GCLEAR_ZBUFFER : 0) | (flags & 4 ? GCLEAR_STENCIL : 0);
  if (!mapped || !device_) return;
  device_->Clear(mapped, colour, depth, 255);
}

void Dev::ClearStencil(uint32_t value) {
  // Leaves colour and depth alone; the zeros are placeholders the device ignores without their
  // flags.
  if (device_) device_->Clear(GCLEAR_STENCIL, 0, 0.0f, value);
}

void Dev::DrawQuads(uint32_t firstVertex, uint32_t vertexCount) {
  if (!device_) return;
  // The shared index buffer numbers quads from vertex 0, and firstVertex is added as the base
  // vertex, so one buffer serves any position in the stream.
  if (indices_ != quadIndices_) {
    indices_ = quadIndices_;
    dirty |= Dirty::Indices;
  }
  if (dirty) CommitState();
  // Two triangles for every four vertices: 8 vertices give 4 triangles, and 10 also give 4, the
  // incomplete quad being dropped. The count must not exceed kQuadCount quads, the length of the
  // index buffer.
  device_->DrawIndexedPrimitive(GPT_TRIANGLELIST, int32_t(firstVertex), 0, vertexCount, 0, (vertexCount / 4) * 2);
  // The caller's index buffer is not restored; the next indexed draw has to set its own.
  indices_ = nullptr;
  dirty |= Dirty::Indices;
}

// ---------------------------------------------------------------------------
// Render targets.

void Dev::ApplyEntry(RenderTargetEntry& e) {
  // Binds an entry and fills in its resolved surfaces, which is why it takes the entry by
  // reference: the caller must keep the modified one.
  GfxDevice* d = device_ ? device_ : gfx_;
  if (!d) return;
  IssueDepthSurface(d, e.depth ? e.depth->surface : nullptr);
  for (uint32_t i = 0; i < 4; ++i) {
    ColorTarget& t = e.targets[i];
    // The first source that yields a surface wins: one resolved earlier, then an explicit surface,
    // then a level of the texture.
    GfxSurface* surface = t.resolved;
    if (!surface && t.surface) surface = t.surface->surface;
    if (!surface && t.texture && t.texture->texture) {
      // GetSurface hands out a reference, recorded in owned so that PopRenderTarget releases it.
      // The face counts for cube textures and is 0 otherwise.
      surface = t.texture->texture->GetSurface(t.texture->cube ? t.cubeFace : 0, t.mipLevel);
      if (surface) t.owned = 1;
    }
    // A level surface taken from a texture is a new object each time.
    const void* texture = t.owned && t.texture ? t.texture->texture : nullptr;
    const uint32_t face = t.texture && t.texture->cube ? t.cubeFace : 0;
    // Target 0 is left as it is when it has no surface, since Direct3D does not accept null there.
    // Targets 1 to 3 are unbound instead, so none remains from the previous entry.
    if (surface || i != 0) IssueRenderTarget(d, i, surface, surface ? texture : nullptr, face, t.mipLevel);
    // Kept so that applying the entry again after a pop reuses the surface and takes no second
    // reference.
    t.resolved = surface;
  }
}

void Dev::PushRenderTarget(const RenderTargetEntry& entry, uint32_t marker) {
  if (marker)
    markerFlags_ |= 2;
  else
    markerFlags_ &= ~2u;
  // The entry is neither applied nor stored when the stack is full.
  if (stackSize_ >= kStackDepth) {
    K_FATAL("render-target stack full (%u entries)", kStackDepth);
    return;
  }
  RenderTargetEntry copy = entry;
  // With both sizes zero they are taken from the first texture. These are the dimensions of its
  // top level, even when the target is a smaller mip level.
  if (copy.width == 0 && copy.height == 0 && copy.targets[0].texture) {
    copy.width = copy.targets[0].texture->width;
    copy.height = copy.targets[0].texture->height;
  }
  if (stackSize_ > 0) {
    const RenderTargetEntry& top = stack_[stackSize_ - 1];
    // Flag 1 inherits the depth surface of the entry below and flag 2 its colour targets. On an
    // empty stack there is nothing to inherit and the flags have no effect here.
    if (copy.flags & 1) copy.depth = top.depth;
    if (copy.flags & 2)
      for (uint32_t i = 0; i < 4; ++i) {
        copy.targets[i].surface = top.targets[i].surface;
        copy.targets[i].resolved = top.targets[i].resolved;
        // The entry below still holds the reference; inheriting ownership would release the
        // surface twice.
        copy.targets[i].owned = 0;
      }
  }
  for (ColorTarget& t : copy.targets)
    if (!(copy.flags & 2)) {
      // The caller's entry may be a copy of one used before, so ownership and a surface resolved
      // from a texture are reset and looked up afresh.
      t.owned = 0;
      if (!t.surface) t.resolved = nullptr;
    }
  // Applied before it is stored, so the stacked copy carries the surfaces and ownership flags
  // PopRenderTarget relies on. The viewport is not set: callers follow a push with SetViewport, as
  // BeginFrame does.
  ApplyEntry(copy);
  stack_[stackSize_++] = copy;
}

void Dev::PopRenderTarget() {
  if (stackSize_ == 0) return;
  // Every push needs one pop; on an empty stack the call is ignored.
  RenderTargetEntry removed = stack_[--stackSize_];
  GfxDevice* d = device_ ? device_ : gfx_;
  // Extra targets are unbound first, as with an empty stack no entry follows to replace them.
  if (d)
    for (uint32_t i = 1; i < 4; ++i) IssueRenderTarget(d, i, nullptr, nullptr, 0, 0);
  // Releases what ApplyEntry took from textures. Inherited and explicit surfaces have owned at 0
  // and are left to their holders.
  for (ColorTarget& t : removed.targets)
    if (t.owned && t.resolved) t.resolved->Release();
  // Rebinds the entry below from its resolved surfaces. The viewport that went with it is not
  // restored.
  if (stackSize_ > 0) ApplyEntry(stack_[stackSize_ - 1]);
  // Cleared whatever marker the entry now on top was pushed with.
  markerFlags_ &= ~2u;
}

void Dev::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height, float minZ, float maxZ) {
  // Stores the rectangle as asked, without the target's origin, so GetViewport returns the
  // caller's own numbers.
  viewport_ = {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height), minZ, maxZ};
  GfxDevice* d = device_ ? device_ : gfx_;
  if (!d) return;
  int32_t ox = 0, oy = 0;
  if (stackSize_) {
    // Shifts the rectangle to where the current target begins: with an origin of (256, 0), x = 10
    // is issued as 266. Push the target before setting the viewport, or the old origin is used.
    ox = stack_[stackSize_ - 1].targets[0].originX;
    oy = stack_[stackSize_ - 1].targets[0].originY;
  }
  const GfxViewport issued{uint32_t(x + ox), uint32_t(y + oy), uint32_t(width), uint32_t(height), minZ, maxZ};
  // Binding a new first target clears the known flag, so an identical rectangle is sent again
  // after the device has reset its own.
  if (compare_ && layerViewportKnown_ && std::memcmp(&issued, &layerViewport_, sizeof issued) == 0) return;
  layerViewport_ = issued;
  layerViewportKnown_ = true;
  d->SetViewport(issued);
}

void Dev::GetViewport(int32_t* x, int32_t* y, int32_t* w, int32_t* h) const {
  *x = int32_t(viewport_.x);
  *y = int32_t(viewport_.y);
  *w = int32_t(viewport_.width);
  *h = int32_t(viewport_.height);
}

// ---------------------------------------------------------------------------
// Frame.

void Dev::SetFrameSurfaces(DevSurface* backBuffer, DevSurface* depth, uint32_t width, uint32_t height) {
  // Stored for the next BeginFrame; a frame already begun keeps the entry it pushed.
  backBuffer_ = backBuffer;
  depthSurface_ = depth;
  backWidth_ = width;
  backHeight_ = height;
}

void Dev::BeginFrame() {
  if (!gfx_) return;
  gfx_->BeginScene();
  // From here until EndFrame commits, clears and draws reach the device.
  device_ = gfx_;
  RenderTargetEntry entry;
  entry.width = backWidth_;
  entry.height = backHeight_;
  // The back buffer becomes the lowest stack entry, which balanced pushes and pops within the
  // frame return to.
  entry.targets[0].surface = backBuffer_;
  entry.depth = depthSurface_;
  PushRenderTarget(entry, 0);
  SetViewport(0, 0, int32_t(backWidth_), int32_t(backHeight_), 0.0f, 1.0f);
}

void Dev::EndFrame() {
  // Without a begun frame nothing is presented or counted.
  if (!device_) return;
  // Unbalanced pushes of the frame are dropped with the back-buffer entry.
  while (stackSize_ > 1) PopRenderTarget();
  PopRenderTarget();
  // The record lets go of the frame's buffers, so the next frame has to set its streams and
  // indices anew.
  if (stream0_ || stream1_) {
    dirty |= Dirty::Streams;
    stream0_ = stream1_ = nullptr;
    instanceCount_ = 1;
    offset1_ = 0;
  }
  if (indices_) {
    dirty |= Dirty::Indices;
    indices_ = nullptr;
  }
  // Unbinds the pixel stages on the device while the recorded textures stay. Invalidate marks
  // every sampler below, so the first commit of the next frame binds them again.
  for (uint32_t i = 0; i < 16; ++i) device_->SetTexture(i, nullptr);
  IssueDepthSurface(device_, nullptr);
  device_->EndScene();
  device_->Present();
  // Follows the direct calls above, which the records know nothing about, and makes the next frame
  // resend its state.
  Invalidate();
  // This sampler is emptied in the record too, so its texture does not return with the next frame
  // and must be set again.
  if (samplers_[18].texture) {
    samplers_[18].texture = nullptr;
    MarkSampler(18);
  }
  // Runs after Present, when the frame's draws have all been issued.
  DevBuffer::ResetDynamicBuffers();
  ++frames_;
  // Cleared last, because the steps above still need the current device.
  device_ = nullptr;
}

// ---------------------------------------------------------------------------
// Device objects.

bool Dev::CreateDeviceObjects() {
  if (!gfx_) return false;
  // Creates what is missing and keeps the rest, so a second call is harmless and one after
  // DestroyDeviceObjects rebuilds everything.
  for (uint32_t i = 0; i < kVertexFormatCount; ++i)
    if (!declarations_[i]) declarations_[i] = gfx_->CreateVertexDeclaration(kVertexFormats[i].elements);
  if (!quadIndices_) {
    // Twelve bytes a quad: six 16-bit indices.
    quadIndices_ = DevIndexBuffer::Create(kQuadCount * 12, 0);
    if (uint8_t* bytes = quadIndices_->Lock(0, 0, 0)) {
      auto* indices = reinterpret_cast<uint16_t*>(bytes);
      for (uint32_t k = 0; k < kQuadCount; ++k) {
        // The indices are 16 bits wide, so 4 * k + 3 must stay within 65535; kQuadCount can be at
        // most 16384.
        uint16_t b = uint16_t(4 * k);
        uint16_t* q = indices + 6 * k;
        // Two triangles sharing the diagonal from corner 0 to corner 2: quad 1 becomes 4, 5, 6 and
        // 4, 6, 7. Vertices must therefore go round the quad in order.
        q[0] = b;
        q[1] = uint16_t(b + 1);
        q[2] = uint16_t(b + 2);
        q[3] = b;
        q[4] = uint16_t(b + 2);
        q[5] = uint16_t(b + 3);
      }
      quadIndices_->Unlock();
    }
  }
  return true;
}

void Dev::DestroyDeviceObjects() {
  // Pointers are nulled after release, which lets CreateDeviceObjects tell what it has to build
  // again.
  for (PLATFORM::GfxDeclaration*& d : declarations_)
    if (d) {
      d->Release();
      d = nullptr;
    }
  if (quadIndices_) {
    quadIndices_->Release();
    quadIndices_ = nullptr;
  }
  // Buffers still waiting in the queues are released here as well, so none outlives this teardown.
  ReleaseDeferred();
}

void Dev::DeferVertexRelease(GfxBuffer* buffer) {
  // The queue takes over the caller's reference and postpones the release. A full queue is flushed
  // first, which empties the index queue too, so a buffer may be released as early as the next
  // call.
  if (deferredVertexCount_ >= kDeferredCapacity) ReleaseDeferred();
  deferredVertex_[deferredVertexCount_++] = buffer;
}

void Dev::DeferIndexRelease(GfxBuffer* buffer) {
  // Flushes both queues when this one is full, leaving room for the new buffer.
  if (deferredIndexCount_ >= kDeferredCapacity) ReleaseDeferred();
  deferredIndex_[deferredIndexCount_++] = buffer;
}

void Dev::ReleaseDeferred() {
  // Null entries are allowed and skipped.
  for (uint32_t i = 0; i < deferredVertexCount_; ++i)
    if (deferredVertex_[i]) deferredVertex_[i]->Release();
  for (uint32_t i = 0; i < deferredIndexCount_; ++i)
    if (deferredIndex_[i]) deferredIndex_[i]->Release();
  // The counts alone empty the queues; the old pointers remain in the arrays but are not read
  // again.
  deferredVertexCount_ = deferredIndexCount_ = 0;
}

}  // namespace KGRAPHICS
