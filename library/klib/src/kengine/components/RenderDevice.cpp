/*
 * Gives scene code one render device interface, backed either by an installed device or by a
 * forwarder to the legacy graphics device.
 */
#include "kengine/components/RenderDevice.h"

#include <atomic>

#include "kgraphics/device/LegacyDevice.h"

namespace KENGINE {

namespace {

// Forwards to whatever graphics device exists at the time of the call.
class LegacyRenderDevice : public RenderDevice {
 public:
  void BeginFrame(float timeSeconds) override { Device()->BeginFrame(timeSeconds); }
  void Clear(uint32_t colour, float depth, uint32_t flags) override { Device()->Clear(colour, depth, flags); }
  void EndFrame() override { Device()->EndFrame(); }
  void FlushQuads() override { Device()->FlushQuads(); }
  void SetWorldIdentity() override { Device()->SetWorldIdentity(); }
  void SetRenderState(uint32_t state, uint32_t value) override { Device()->SetRenderState(state, value); }
  void Begin2D() override { Device()->Begin2D(); }
  void End2D() override { Device()->End2D(); }
  void ResetStreamFrequency() override { Device()->ResetStreamFrequency(); }
  void AddLine(const float start[3], uint32_t startColour, const float end[3], uint32_t endColour) override {
    Device()->AddLine(start, startColour, end, endColour);
  }
  void DrawDebugLines() override { Device()->DrawDebugLines(); }

 private:
  // Fetched anew for each call and used without a null check, so a legacy device must exist
  // whenever the forwarder is called. RenderDevice::Get ensures that at the time it is asked; ask
  // again each frame and do not store the result.
  static KGRAPHICS::LegacyDevice* Device() { return KGRAPHICS::LegacyDevice::Get(); }
};

LegacyRenderDevice g_legacy;
std::atomic<RenderDevice*> g_installed{nullptr};

}  // namespace

RenderDevice* RenderDevice::Get() {
  if (RenderDevice* installed = g_installed.load()) return installed;
  return KGRAPHICS::LegacyDevice::Get() ? &g_legacy : nullptr;
}

// Stores the pointer without owning it. Passing null goes back to the legacy device.
void RenderDevice::Install(RenderDevice* device) { g_installed.store(device); }

}  // namespace KENGINE
