#pragma once
// An engine-to-client link that hands every hook straight to one game client,
// for tests that run cameras and cars in a real engine loop.

#include "kengine/engine/GameClient.h"
#include "kengine/sync/EngineLinks.h"

namespace cameratest {

class ClientForwardingLink final : public KENGINE::EngineClientLink {
 public:
  KENGINE::GameClient* client = nullptr;
  void RunBeginFrame(KENGINE::FrameRecord& frame) override { client->BeginFrame(frame); }
  void RunUpdate(KENGINE::FrameRecord& frame) override { client->Update(frame); }
  void RunEndFrame(KENGINE::FrameRecord& frame) override { client->EndFrame(frame); }
  void RunSyncFrame(KENGINE::FrameRecord& frame) override { client->SyncFrame(frame); }
  void WaitForRender() override { client->WaitForRender(); }
  void LockDevice() override { client->LockDevice(); }
  void UnlockDevice() override { client->UnlockDevice(); }
  bool OwnsDeviceLock() const override { return client->OwnsDeviceLock(); }
  void PostRender(const KENGINE::FrameRecord& frame) override { client->PostRender(frame); }
  void Shutdown() override { client->WaitForRender(); }
};

}  // namespace cameratest
