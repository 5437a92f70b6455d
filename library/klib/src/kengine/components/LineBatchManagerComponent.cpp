/*
 * Turns queued line batches into debug lines on the render device. The component creates the batch
 * manager and gives it an implementation that splits each batch into vertex pairs. Each render
 * flushes the manager and then has the device draw the collected lines.
 */
#include "kengine/components/LineBatchManagerComponent.h"

#include "kengine/components/RenderDevice.h"

namespace KENGINE {

void LineBatchImpDevice::Draw(void*, const std::vector<KCORE::LineBatch*>& batches) {
  RenderDevice* device = RenderDevice::Get();
  // Vertices are passed on untransformed, so the world matrix must be the identity.
  if (device) device->SetWorldIdentity();
  for (KCORE::LineBatch* batch : batches) {
    if (!batch) continue;
    if (device) {
      const std::vector<KCORE::LineVertex>& vertices = batch->GetVertices();
      // An odd last vertex has no partner and draws nothing.
      for (size_t i = 0; i + 1 < vertices.size(); i += 2) {
        const KCORE::LineVertex& a = vertices[i];
        const KCORE::LineVertex& b = vertices[i + 1];
        const float from[3] = {a.x, a.y, a.z};
        const float to[3] = {b.x, b.y, b.z};
        device->AddLine(from, a.colour, to, b.colour);
      }
    }
    // Runs without a device as well, so undrawn lines do not pile up from frame to frame.
    batch->Clear(kModeAfterDraw);
  }
}

LineBatchManagerComponent::LineBatchManagerComponent(GameClientServerBase* owner,
                                                     const KCORE::PropertyPath& parentPath,
                                                     const KCORE::PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  KCORE::LineBatchManager::Create()->SetImplementation(new LineBatchImpDevice);
}

LineBatchManagerComponent::~LineBatchManagerComponent() {
  // Detached before the release, so the manager holds no implementation from this component
  // afterwards.
  if (KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Get()) manager->SetImplementation(nullptr);
  KCORE::LineBatchManager::Release();
}

void LineBatchManagerComponent::Init() {
  ClientComponent::Init();
  SetUpdateMask(HookBits::Render);
}

void LineBatchManagerComponent::Render(const FrameRecord&) {
  // The flush has to precede DrawDebugLines, which draws what the device has been given so far.
  if (KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Get()) manager->Flush(nullptr);
  if (RenderDevice* device = RenderDevice::Get()) device->DrawDebugLines();
}

}  // namespace KENGINE
