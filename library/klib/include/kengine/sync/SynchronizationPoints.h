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
  static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

  ClientSynchronizationPoint(GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                             const KCORE::PropertyPath& name);
  ~ClientSynchronizationPoint() override;

  void Init() override;
  // Says "ready" once.
  void Update(const FrameRecord& frame) override;

  bool IsReady() const { return ready_ != 0; }
  // Slot * 2, bit 0 set while the frame has recorded the old value.
  uint32_t GetTrackedSlotWord() const { return trackedSlot_; }
  int GetSlot() const { return trackedSlot_ == kNoSlot ? -1 : static_cast<int>(trackedSlot_ >> 1); }

 private:
  uint32_t trackedSlot_ = kNoSlot;
  uint8_t ready_ = 0;
  // Written directly when there is no journal to track the byte.
  KCORE::Property<bool> property_;
};

}  // namespace KENGINE
