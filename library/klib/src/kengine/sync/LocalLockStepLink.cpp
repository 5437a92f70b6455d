#include "kengine/sync/LocalLockStepLink.h"

#include "kengine/sync/LoopbackLink.h"

namespace KENGINE {

// The one peer's reader: its frames go to the loop-back link's server side.
class LocalLockStepLink::Reader final : public LockStepInputReader {
 public:
  explicit Reader(LocalLockStepLink* owner) : owner_(owner) {}
  void Apply(LockStepBitStream& stream) override { owner_->Deliver(stream); }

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

RaceJournal::Frame LocalLockStepLink::CaptureFrame(const LockStepBitStream& stream) {
  RaceJournal::Frame frame;
  frame.bits = stream.GetWritePosition();
  frame.bytes.reserve((frame.bits + 7) / 8);
  for (uint32_t at = 0; at < frame.bits; at += 8) {
    const uint32_t n = frame.bits - at < 8 ? frame.bits - at : 8;
    frame.bytes.push_back(static_cast<uint8_t>(stream.PeekBitsAt(at, n)));
  }
  return frame;
}

void LocalLockStepLink::FillStream(const RaceJournal::Frame& frame, LockStepBitStream& stream) {
  stream.Clear();
  for (uint32_t at = 0, i = 0; at < frame.bits && i < frame.bytes.size(); at += 8, ++i) {
    const uint32_t n = frame.bits - at < 8 ? frame.bits - at : 8;
    stream.WriteBits(frame.bytes[i], n);
  }
}

void LocalLockStepLink::SetReplayFrames(std::vector<RaceJournal::Frame> frames) {
  replay_ = std::move(frames);
  replaying_ = true;
  replayed_ = 0;
  mismatches_ = 0;
  firstMismatch_ = -1;
}

void LocalLockStepLink::Deliver(LockStepBitStream& stream) {
  // Apply runs on every tick of a frame; its bits are there on the first.
  const int32_t frame = protocol_.GetSimulationFrame();
  const bool first = frame != lastFrame_;
  lastFrame_ = frame;
  if (first && recording_) {
    if (recorded_.size() < RaceJournal::kMaxFrames && stream.GetWritePosition() <= RaceJournal::kMaxFrameBits)
      recorded_.push_back(CaptureFrame(stream));
  }
  if (first && replaying_ && frame >= 0 && static_cast<std::size_t>(frame) < replay_.size()) {
    const RaceJournal::Frame& recorded = replay_[static_cast<std::size_t>(frame)];
    if (!(CaptureFrame(stream) == recorded)) {
      if (mismatches_++ == 0) firstMismatch_ = frame;
    }
    ++replayed_;
    stream.SetReadPosition(stream.GetWritePosition());
    FillStream(recorded, replayStream_);
    if (loopback_) loopback_->ApplyInput(replayStream_);
    return;
  }
  if (loopback_) loopback_->ApplyInput(stream);
}

void LocalLockStepLink::ClientTick(uint32_t tick) {
  if (tick == 0) {
    protocol_.Reset();
    lastFrame_ = -1;
    recorded_.clear();
  }
  protocol_.Tick(tick);
}

void LocalLockStepLink::ClientFlush() {
  if (loopback_) loopback_->Pump();
}

void LocalLockStepLink::ResetPeerConfirmedFrames() {
  protocol_.DropOtherPeersFrom(protocol_.GetPeerCount(), protocol_.GetOwnPeerNumber(), 0);
}

}  // namespace KENGINE
