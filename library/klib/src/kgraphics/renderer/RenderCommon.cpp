#include "kgraphics/renderer/RenderCommon.h"

#include "kcore/database/PropertyDb.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/state/Dev.h"

#include <vector>

namespace KGRAPHICS {

using namespace PLATFORM;

namespace {
std::vector<float> g_groupScales;
bool g_groupScalesSet = false;

GfxDevice* Layer() {
  Dev& dev = Dev::Instance();
  return dev.GetFrameDevice() ? dev.GetFrameDevice() : dev.GetGfx();
}
}  // namespace

void SetLightGroupScales(const float* scales, uint32_t count) {
  g_groupScalesSet = scales != nullptr;
  g_groupScales.assign(scales, scales ? scales + count : scales);
}

float GetLightGroupScale(int32_t group) {
  // Without a published table, or for a group outside it, lights keep their colour.
  if (!g_groupScalesSet || group < 0 || uint32_t(group) >= g_groupScales.size()) return 1.0f;
  return g_groupScales[uint32_t(group)];
}

void ApplyStencil(const StencilState& s) {
  GfxDevice* d = Layer();
  if (!d) return;
  d->SetRenderState(GRS_STENCILENABLE, s.enable ? 1 : 0);
  d->SetRenderState(GRS_STENCILWRITEMASK, s.writeMask);
  d->SetRenderState(GRS_STENCILFUNC, s.function);
  d->SetRenderState(GRS_STENCILREF, s.reference);
  d->SetRenderState(GRS_STENCILMASK, s.mask);
  d->SetRenderState(GRS_STENCILFAIL, s.fail);
  d->SetRenderState(GRS_STENCILZFAIL, s.depthFail);
  d->SetRenderState(GRS_STENCILPASS, s.pass);
}

void SetStencilWriteMask(uint32_t mask) {
  if (GfxDevice* d = Layer()) d->SetRenderState(GRS_STENCILWRITEMASK, mask);
}

void SetStencilEnable(bool enable) {
  if (GfxDevice* d = Layer()) d->SetRenderState(GRS_STENCILENABLE, enable ? 1 : 0);
}

void SetColorWrite(uint32_t mask) {
  if (GfxDevice* d = Layer()) d->SetRenderState(GRS_COLORWRITEENABLE, mask);
}

float ReadSettingFloat(const char* table, const char* key, float fallback) {
  if (!KCORE::PropertyDb::HasCurrent()) return fallback;
  KCORE::PropertyDb* root = KCORE::PropertyDb::GetCurrent();
  if (!root || !root->HasTable(table)) return fallback;
  KCORE::PropertyDb* t = root->GetTable(table);
  if (!t || !t->HasProperty(key) || t->GetPropertyType(key) != KCORE::PROPTYPE_FLOAT) return fallback;
  return t->GetFloat(key);
}

bool ReadSettingBool(const char* table, const char* key, bool fallback) {
  if (!KCORE::PropertyDb::HasCurrent()) return fallback;
  KCORE::PropertyDb* root = KCORE::PropertyDb::GetCurrent();
  if (!root || !root->HasTable(table)) return fallback;
  KCORE::PropertyDb* t = root->GetTable(table);
  if (!t || !t->HasProperty(key) || t->GetPropertyType(key) != KCORE::PROPTYPE_BOOL) return fallback;
  return t->GetBool(key);
}

void TransposeInto(float out[16], const KCORE::Matrix4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r * 4 + c] = m.m[c * 4 + r];
}

}  // namespace KGRAPHICS
