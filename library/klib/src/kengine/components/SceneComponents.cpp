#include "kengine/components/SceneComponents.h"

#include "kengine/engine/FrameRecord.h"
#include "kengine/components/RenderDevice.h"

namespace KENGINE {

namespace {
constexpr uint32_t kClearColour = 1;
constexpr uint32_t kRenderStateDepthTest = 2;
constexpr uint32_t kRenderStateDepthCompare = 3;
constexpr uint32_t kCompareLessEqual = 4;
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
  RenderDevice* device = RenderDevice::Get();
  if (!device) return;
  device->End2D();
  // The 3D passes of the next frame take the depth states as they find
  // them: left at the 2D section's, every material would draw without
  // writing depth and the sky, drawn after the level, would cover it.
  device->SetRenderState(kRenderStateDepthTest, 1);
  device->SetRenderState(kRenderStateDepthCompare, kCompareLessEqual);
}

void InvalidateRenderState::Render(const FrameRecord&) {
  if (RenderDevice* device = RenderDevice::Get()) device->ResetStreamFrequency();
}

void EndScene::Render(const FrameRecord&) {
  if (RenderDevice* device = RenderDevice::Get()) device->EndFrame();
}

}  // namespace KENGINE
