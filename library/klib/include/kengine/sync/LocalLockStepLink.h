#pragma once
// The engine's lockstep link for a process that plays alone: the client's
// ticks close frames of a lockstep protocol of one peer (offline timing: 5
// ticks a frame, no delay), the server runs one tick for each tick the
// protocol lets it, and the loop-back link (made once both sides exist)
// carries the client's values and calls to the server inside those frames.
// Without the loop-back link the server hears nothing: no readiness, no race
// commands.

#include <cstdint>

#include "kengine/sync/EngineLinks.h"
#include "kengine/sync/LockStepProtocol.h"

namespace KENGINE {

class GameClient;
class GameServer;
class LoopbackLink;

class LocalLockStepLink final : public LockStepLink {
 public:
  // Becomes the process's current protocol when there is none.
  LocalLockStepLink();
  ~LocalLockStepLink() override;
  LocalLockStepLink(const LocalLockStepLink&) = delete;
  LocalLockStepLink& operator=(const LocalLockStepLink&) = delete;

  void Join(GameClient* client, GameServer* server);
  // Before the client or the server goes.
  void Leave();

  LockStepProtocol& GetProtocol() { return protocol_; }
  LoopbackLink* GetLoopback() const { return loopback_; }

  // Tick 0 starts over (the protocol is reset).
  void ClientTick(uint32_t tick) override;
  void ClientFlush() override;
  void ServerFlush() override {}
  bool IsFrameReady() override { return protocol_.StepSimulation(); }
  void ResetPeerConfirmedFrames() override;

 private:
  class Reader;
  LockStepProtocol protocol_;
  LoopbackLink* loopback_ = nullptr;
};

}  // namespace KENGINE
