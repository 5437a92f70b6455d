#include "kengine/sync/LocalLockStepLink.h"

#include "kengine/sync/LoopbackLink.h"

namespace KENGINE {

// The one peer's reader: its frames go to the loop-back link's server side.
class LocalLockStepLink::Reader final : public LockStepInputReader {
 public:
  explicit Reader(LocalLockStepLink* owner) : owner_(owner) {}
  void Apply(LockStepBitStream& stream) override {
    if (owner_->loopback_) owner_->loopback_->ApplyInput(stream);
  }

 private:
  LocalLockStepLink* owner_;
};

LocalLockStepLink::LocalLockStepLink()
    : protocol_([this](int peer) -> LockStepInputReader* { return peer == 0 ? new Reader(this) : nullptr; }) {
  protocol_.ApplyStandardTiming(false);
  protocol_.Reset();
  if (!LockStepProtocol::GetCurrent()) LockStepProtocol::SetCurrent(&protocol_);
}

LocalLockStepLink::~LocalLockStepLink() { Leave(); }

void LocalLockStepLink::Join(GameClient* client, GameServer* server) {
  Leave();
  loopback_ = new LoopbackLink(client, server);
  loopback_->SetProtocol(&protocol_);
}

void LocalLockStepLink::Leave() {
  delete loopback_;
  loopback_ = nullptr;
}

void LocalLockStepLink::ClientTick(uint32_t tick) {
  if (tick == 0) protocol_.Reset();
  protocol_.Tick(tick);
}

void LocalLockStepLink::ClientFlush() {
  if (loopback_) loopback_->Pump();
}

void LocalLockStepLink::ResetPeerConfirmedFrames() {
  protocol_.DropOtherPeersFrom(protocol_.GetPeerCount(), protocol_.GetOwnPeerNumber(), 0);
}

}  // namespace KENGINE
