#include "kengine/components/SceneComponents.h"

#include "kengine/engine/FrameRecord.h"
#include "kengine/components/RenderDevice.h"

namespace KENGINE {

namespace {
constexpr uint32_t kClearColour = 1;
constexpr uint32_t kRenderStateDepthTest = 2;
constexpr uint32_t kRenderStateDepthCompare = 3;
constexpr uint32_t kCompareAlways = 8;
}  // namespace

void BeginScene::Render(const FrameRecord& frame) {
  RenderDevice* device = RenderDevice::Get();
  if (!device) return;
  device->BeginFrame(static_cast<float>(frame.gameTime.tickTimeSeconds));
  device->Clear(0, 1.0f, kClearColour);
}

void Begin2D::Render(const FrameRecord&) {
  RenderDevice* device = RenderDevice::Get();
  if (!device) return;
  device->FlushQuads();
  device->SetWorldIdentity();
  device->SetRenderState(kRenderStateDepthTest, 0);
  device->SetRenderState(kRenderStateDepthCompare, kCompareAlways);
  device->Begin2D();
}

void End2D::Render(const FrameRecord&) {
  if (RenderDevice* device = RenderDevice::Get()) device->End2D();
}

void InvalidateRenderState::Render(const FrameRecord&) {
  if (RenderDevice* device = RenderDevice::Get()) device->ResetStreamFrequency();
}

void EndScene::Render(const FrameRecord&) {
  if (RenderDevice* device = RenderDevice::Get()) device->EndFrame();
}

}  // namespace KENGINE
