/*
 * Adapts one game client and one game server to the interfaces the engine drives. Calls pass
 * straight through a stored pointer, so the links hold no frame state of their own. Steps not
 * overridden here, such as PublishBaseToServer and the server's Shutdown, keep their empty
 * defaults.
 */
#pragma once
// The engine's links over the game client and server: each frame step goes
// to the hook list of the same name.

#include "kcore/input/InputManager.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/sync/EngineLinks.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"

namespace KENGINE {

class GameClientLink final : public EngineClientLink {
 public:
  explicit GameClientLink(GameClient* client) : client_(client) {}
  GameClient* GetClient() const { return client_; }

  LoaderLink* GetLoader() override { return client_->GetComponentLoader().GetLink(); }
  void RunBeginFrame(FrameRecord& frame) override { client_->BeginFrame(frame); }
  void RunUpdate(FrameRecord& frame) override { client_->Update(frame); }
  void RunUpdatePredict(FrameRecord& frame) override { client_->UpdatePredict(frame); }
  void RunEndFrame(FrameRecord& frame) override { client_->EndFrame(frame); }
  void RunSyncFrame(FrameRecord& frame) override { client_->SyncFrame(frame); }
  void DispatchInput(FrameRecord& frame) override {
    // With no input manager the tick simply gets no input.
    if (KCORE::InputManager* input = KCORE::InputManager::GetInstance()) input->DispatchInput(frame);
  }
  void WaitForRender() override { client_->WaitForRender(); }
  // Locking, unlocking and the ownership query must all go to the client: leaving one to the base
  // class would mix in its separate deviceLock_.
  void LockDevice() override { client_->LockDevice(); }
  void UnlockDevice() override { client_->UnlockDevice(); }
  bool OwnsDeviceLock() const override { return client_->OwnsDeviceLock(); }
  void PostRender(const FrameRecord& frame) override { client_->PostRender(frame); }
  // Only waits for rendering; the client itself is not destroyed.
  void Shutdown() override { client_->WaitForRender(); }

 private:
  // Not owned and dereferenced unchecked: must be non-null and outlive the link's use.
  GameClient* client_;
};

class GameServerLink final : public EngineServerLink {
 public:
  explicit GameServerLink(GameServer* server) : server_(server) {}
  GameServer* GetServer() const { return server_; }

  LoaderLink* GetLoader() override { return server_->GetComponentLoader().GetLink(); }
  void Update(FrameRecord& frame) override { server_->Update(frame); }
  // The time passed is ignored; every call clears, whatever its value.
  void SetLastUpdateTime(uint32_t) override { server_->ClearLastUpdateTime(); }

 private:
  GameServer* server_;
};

}  // namespace KENGINE
