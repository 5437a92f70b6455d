#pragma once
// Waiting until every player is ready: each client writes its boolean
// "IsReady<peer number>" once, through the frame journal, and the server's
// synchronisation point, which pulls one such property per player, answers
// whether all present players have said so.

#include <cstdint>

#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"
#include "kengine/sync/LockStepProtocol.h"

namespace KENGINE {

class ServerSynchronizationPoint : public ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerSynchronizationPoint";
  static constexpr int kMaxPlayers = LockStepProtocol::kMaxPeers;

  ServerSynchronizationPoint(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name);
  ~ServerSynchronizationPoint() override;

  void Init() override;
  // True when every present player's value has arrived and is true.
  bool AllPlayersReady() const;

 private:
  KCORE::Property<bool> ready_[kMaxPlayers];
};

class ClientSynchronizationPoint : public ClientComponent {
 public:
  static constexpr const char* kClassName = "ClientSynchronizationPoint";

  ClientSynchronizationPoint(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name);
  ~ClientSynchronizationPoint() override;

  void Init() override;
  // Says "ready" once.
  void Update(const FrameRecord& frame) override;

  bool IsReady() const { return ready_ != 0; }
  // The journal's slot for the byte, -1 without one.
  int GetSlot() const { return slot_; }

 private:
  int slot_ = -1;
  uint8_t ready_ = 0;
  // Written directly when there is no journal to track the byte.
  KCORE::Property<bool> property_;
};

}  // namespace KENGINE
