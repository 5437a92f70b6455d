#include "kgraphics/renderer/RenderCommon.h"

#include <atomic>

#include "kgraphics/shader/Shader.h"
#include "kgraphics/state/Dev.h"

#include <cstring>

namespace KGRAPHICS {

using namespace PLATFORM;

namespace {
// Published on the loading side, read by the light pass on the render thread.
std::atomic<const float*> g_groupScales{nullptr};

// Stencil and colour writes go to the layer through the cache's copy of it,
// so that the cache's filtering never rests on a stale value.
void LayerState(uint32_t state, uint32_t value) { Dev::Instance().SetLayerRenderState(state, value); }
}  // namespace

namespace {
std::atomic<float> g_renderBrightness{0.5f};
}  // namespace

void SetBrightness(float brightness) { g_renderBrightness.store(brightness, std::memory_order_relaxed); }
float GetBrightness() { return g_renderBrightness.load(std::memory_order_relaxed); }

void SetLightGroupScales(const float* scales) { g_groupScales.store(scales, std::memory_order_release); }

const float* GetLightGroupScales() { return g_groupScales.load(std::memory_order_acquire); }

float GetLightGroupScale(int32_t group) {
  // Without a published table, or for a group outside it, lights keep their colour.
  const float* scales = GetLightGroupScales();
  if (!scales || group < 0 || uint32_t(group) >= kLightGroupCount) return 1.0f;
  return scales[group];
}

StencilState MakeStencil(uint32_t function, uint32_t reference, uint32_t writeMask, uint32_t pass) {
  StencilState s;
  s.enable = true;
  s.function = function;
  s.reference = reference;
  s.mask = 0xFF;
  s.writeMask = writeMask;
  s.fail = s.depthFail = 1;
  s.pass = pass;
  return s;
}

void ApplyStencil(const StencilState& s) {
  LayerState(GRS_STENCILENABLE, s.enable ? 1 : 0);
  LayerState(GRS_STENCILWRITEMASK, s.writeMask);
  LayerState(GRS_STENCILFUNC, s.function);
  LayerState(GRS_STENCILREF, s.reference);
  LayerState(GRS_STENCILMASK, s.mask);
  LayerState(GRS_STENCILFAIL, s.fail);
  LayerState(GRS_STENCILZFAIL, s.depthFail);
  LayerState(GRS_STENCILPASS, s.pass);
}

void SetStencilWriteMask(uint32_t mask) { LayerState(GRS_STENCILWRITEMASK, mask); }

void SetStencilEnable(bool enable) { LayerState(GRS_STENCILENABLE, enable ? 1 : 0); }

void SetColorWrite(uint32_t mask) { LayerState(GRS_COLORWRITEENABLE, mask); }

KCORE::MappedTable* MapSettingsTable(const char* table, const KCORE::MappedEntry* entries) {
  if (!KCORE::PropertyPool::GetCurrent()) return nullptr;
  return KCORE::AddMappedTable(KCORE::PropertyPath(table), entries, 1);
}

void PushColorTarget(Dev& dev, DevTexture* texture, uint32_t width, uint32_t height, bool keepDepth,
                     uint32_t face) {
  RenderTargetEntry entry;
  entry.flags = keepDepth ? 1 : 0;
  entry.width = width;
  entry.height = height;
  entry.targets[0].texture = texture;
  entry.targets[0].cubeFace = face;
  dev.PushRenderTarget(entry, 0);
}

void TransposeInto(float out[16], const KCORE::Matrix4& m) {
  KCORE::Matrix4 t;
  KCORE::Matrix4::Transpose(t, m);
  std::memcpy(out, t.m, sizeof t.m);
}

}  // namespace KGRAPHICS
