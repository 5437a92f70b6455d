#include "kengine/sync/LocalLockStepLink.h"

#include <chrono>
#include <memory>
#include <thread>

#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "kengine/sync/LoopbackLink.h"

namespace KENGINE {

// A peer's reader: the local peer's frames go to the loop-back link's server
// side, a remote peer's to the remote handler.
class LocalLockStepLink::Reader final : public LockStepInputReader {
 public:
  Reader(LocalLockStepLink* owner, int peer) : owner_(owner), peer_(peer) {}
  void Apply(LockStepBitStream& stream) override { owner_->Deliver(peer_, stream); }
  // The protocol dropped its frames: the loop-back link's contexts start
  // again with it (once, for the first peer's reader).
  void Reset() override {
    if (peer_ == 0 && owner_->loopback_) owner_->loopback_->ResetContexts();
  }

 private:
  LocalLockStepLink* owner_;
  int peer_;
};

LocalLockStepLink::LocalLockStepLink()
    : protocol_([this](int peer) -> LockStepInputReader* {
        return peer < LockStepPeerCommunicator::kMaxPeers ? new Reader(this, peer) : nullptr;
      }) {
  protocol_.ApplyStandardTiming(false);
  protocol_.Reset();
  if (!LockStepProtocol::GetCurrent()) LockStepProtocol::SetCurrent(&protocol_);
}

LocalLockStepLink::~LocalLockStepLink() {
  Leave();
  communicator_.reset();
}

bool LocalLockStepLink::StartMatch(int peers, int local, LockStepPeerTransport* transport) {
  if (!transport || peers < 2 || peers > LockStepPeerCommunicator::kMaxPeers || local < 0 || local >= peers)
    return false;
  communicator_ = std::make_unique<LockStepPeerCommunicator>(&protocol_, transport);
  matchPeers_ = peers;
  matchLocal_ = local;
  matchStarted_ = false;
  go_ = false;
  protocol_.ApplyStandardTiming(true);
  protocol_.SetPeers(peers, local);
  // The machines route one another's value and call records.
  if (loopback_) loopback_->SetContextFrames(false);
  protocol_.Reset();
  return true;
}

void LocalLockStepLink::Go() {
  if (!communicator_ || go_) return;
  go_ = true;
  // The engine already made its restart (ticks 0 and 1) for the coming
  // synchronisation: it is made again for the match's frames.
  if (restartSeen_) BeginMatch();
}

void LocalLockStepLink::BeginMatch() {
  // What the client wrote since the engine's restart opens the match's
  // first frame: the values it sent are not sent again.
  RaceJournal::Frame written;
  if (const LockStepFrame* open = protocol_.FindFrame(protocol_.GetLocalFrame())) {
    if (const LockStepBitStream* input = open->GetInput(protocol_.GetOwnPeerNumber())) written = CaptureFrame(*input);
  }
  communicator_->StartMatch(matchPeers_, matchLocal_, 1);
  if (LockStepFrame* first = protocol_.GetFrame(0)) {
    if (LockStepBitStream* input = first->GetInput(matchLocal_)) FillStream(written, *input);
  }
  lastFrame_ = -1;
  recorded_.clear();
  matchStarted_ = true;
  // The frames start: the server's ticks are counted from here.
  serverTicks_ = 0;
  protocol_.Tick(1);
}

void LocalLockStepLink::BeginCatchUp() {
  if (!communicator_ || matchStarted_) return;
  catchingUp_ = true;
  catchUp_.clear();
  nextCatchUp_ = 0;
  catchUpEnd_ = LockStepProtocol::kUnset;
  recorded_.clear();
  serverTicks_ = 0;
  protocol_.Reset();
}

void LocalLockStepLink::AddCatchUpFrames(const std::vector<RaceJournal::Frame>& frames) {
  catchUp_.insert(catchUp_.end(), frames.begin(), frames.end());
}

void LocalLockStepLink::SetCatchUpEnd(int32_t joinFrame) { catchUpEnd_ = joinFrame; }

bool LocalLockStepLink::CatchUpFrameKnown(int32_t frame) const {
  if (catchUpEnd_ != LockStepProtocol::kUnset) return frame < catchUpEnd_;
  // The inputs come in frame order: one of a later frame closes this one.
  return !catchUp_.empty() && int64_t(catchUp_.back().frame) > int64_t(frame);
}

bool LocalLockStepLink::IsCaughtUp() const {
  return catchingUp_ && catchUpEnd_ != LockStepProtocol::kUnset && protocol_.GetSimulationFrame() >= catchUpEnd_ &&
         protocol_.IsFirstTickOfFrame();
}

bool LocalLockStepLink::JoinMatchAt(int32_t frame, uint32_t checksum, const int32_t* next) {
  if (!communicator_ || matchStarted_ || !IsCaughtUp() || frame != catchUpEnd_) return false;
  catchingUp_ = false;
  catchUp_.clear();
  catchUpStreams_.clear();
  catchUpDeliveries_.clear();
  communicator_->StartMatchAt(matchPeers_, matchLocal_, 1, frame, checksum, next);
  lastFrame_ = frame - 1;
  go_ = true;
  matchStarted_ = true;
  return true;
}

void LocalLockStepLink::EndMatch() {
  catchingUp_ = false;
  catchUp_.clear();
  communicator_.reset();
  matchStarted_ = go_ = false;
  matchPeers_ = 1;
  matchLocal_ = 0;
  protocol_.ApplyStandardTiming(false);
  protocol_.SetPeers(1, 0);
  if (loopback_) loopback_->SetContextFrames(contextFrames_);
  protocol_.Reset();
}

bool LocalLockStepLink::FlushMatch(uint32_t limitMs, const std::function<void(uint32_t)>& pump) {
  if (!communicator_ || !matchStarted_) return true;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  for (;;) {
    if (communicator_->GetUnacknowledged() == 0) return true;
    const Clock::time_point now = Clock::now();
    if (now - start >= std::chrono::milliseconds(limitMs)) return false;
    const auto elapsed = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
    last = now;
    if (pump) pump(elapsed);
    communicator_->Update(elapsed);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LocalLockStepLink::SetContextFrames(bool on) {
  contextFrames_ = on;
  if (loopback_ && !communicator_) loopback_->SetContextFrames(on);
}

void LocalLockStepLink::ResetProtocol() {
  if (matchStarted_ || catchingUp_) return;
  protocol_.Reset();
  if (communicator_) return;
  lastFrame_ = -1;
  recorded_.clear();
  nextReplay_ = 0;
}

void LocalLockStepLink::SetInputDelayTicks(uint32_t ticks) {
  if (!communicator_) protocol_.SetDelayTicks(ticks);
}

void LocalLockStepLink::UpdateMatch(uint32_t elapsedMs) {
  if (communicator_ && matchStarted_) communicator_->Update(elapsedMs);
}

static_assert(LocalLockStepLink::kMaxUnacknowledged * 2 == LockStepPeerCommunicator::kWindow);

bool LocalLockStepLink::IsNextTickWithinAgreedFrames() const {
  if (!communicator_ || !matchStarted_) return true;
  // The simulation runs on past inputs decided missing (handed over once
  // they arrive), so its frame alone does not say whether this machine's
  // frames get through: over a lane that carries less than they take, it
  // would make frames faster than they cross, and the others would vote it
  // out once its inputs trail by the history. A backlog of half the send
  // window holds the clock back as a waiting simulation does.
  if (communicator_->GetUnacknowledged() > kMaxUnacknowledged) return false;
  return protocol_.IsNextTickWithinAgreedFrames();
}

void LocalLockStepLink::Join(GameClient* client, GameServer* server) {
  Leave();
  loopback_ = new LoopbackLink(client, server);
  loopback_->SetProtocol(&protocol_);
  // Alone, the client's changes reach the server through the contexts.
  loopback_->SetContextFrames(contextFrames_ && !communicator_);
  if (sendRoute_) loopback_->SetSendRoute(sendRoute_);
  if (recordNames_) loopback_->SetRecordNames(recordNames_);
}

void LocalLockStepLink::SetRecordNames(LoopbackLink::RecordNames names) {
  recordNames_ = std::move(names);
  if (loopback_) loopback_->SetRecordNames(recordNames_);
}

void LocalLockStepLink::SetSendRoute(LoopbackLink::PeerRoute route) {
  sendRoute_ = std::move(route);
  if (loopback_) loopback_->SetSendRoute(sendRoute_);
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

bool LocalLockStepLink::IsFrameReady() {
  if (catchingUp_) {
    const int32_t frame = protocol_.GetSimulationFrame();
    if (frame >= catchUpEnd_) return false;
    if (protocol_.IsFirstTickOfFrame()) {
      if (!CatchUpFrameKnown(frame)) return false;
      while (nextCatchUp_ < catchUp_.size() && int64_t(catchUp_[nextCatchUp_].frame) < int64_t(frame)) ++nextCatchUp_;
      std::size_t end = nextCatchUp_;
      while (end < catchUp_.size() && int64_t(catchUp_[end].frame) == int64_t(frame)) ++end;
      // The streams stay put while the deliveries point at them.
      while (catchUpStreams_.size() < end - nextCatchUp_) catchUpStreams_.push_back(std::make_unique<LockStepBitStream>());
      catchUpDeliveries_.clear();
      for (std::size_t i = nextCatchUp_; i < end; ++i) {
        const RaceJournal::Frame& input = catchUp_[i];
        LockStepProtocol::RecordedDelivery delivery;
        delivery.peer = int(input.player);
        if (input.bits != kVotedOutBits) {
          LockStepBitStream& stream = *catchUpStreams_[i - nextCatchUp_];
          FillStream(input, stream);
          delivery.input = &stream;
        }
        catchUpDeliveries_.push_back(delivery);
      }
      nextCatchUp_ = end;
    }
    protocol_.StepRecorded(catchUpDeliveries_);
    ++serverTicks_;
    return true;
  }
  if (serverTicks_ >= serverTickLimit_) {
    // Held back, the step never finds its frame not ready and frees nothing.
    protocol_.ReleaseOldFrames();
    return false;
  }
  if (!protocol_.StepSimulation()) return false;
  ++serverTicks_;
  return true;
}

void LocalLockStepLink::SetReplayFrames(std::vector<RaceJournal::Frame> frames) {
  replay_ = std::move(frames);
  replaying_ = true;
  nextReplay_ = 0;
  replayed_ = 0;
  mismatches_ = 0;
  firstMismatch_ = -1;
}

void LocalLockStepLink::Deliver(int peer, LockStepBitStream& stream) {
  if (communicator_ && peerHandler_) {
    // Its bits are unread on the first tick of the frame it is handed in.
    if (recording_ && stream.GetReadPosition() == 0 && stream.GetWritePosition() > 0 &&
        recorded_.size() < RaceJournal::kMaxFrames && stream.GetWritePosition() <= RaceJournal::kMaxFrameBits) {
      RaceJournal::Frame frame = CaptureFrame(stream);
      frame.frame = static_cast<uint32_t>(protocol_.GetSimulationFrame());
      frame.player = static_cast<uint32_t>(peer);
      recorded_.push_back(std::move(frame));
    }
    peerHandler_(peer, stream);
    // Whatever the handler left is not read again on the frame's next ticks.
    stream.SetReadPosition(stream.GetWritePosition());
    return;
  }
  if (peer != protocol_.GetOwnPeerNumber()) {
    stream.SetReadPosition(stream.GetWritePosition());
    return;
  }
  // Apply runs on every tick of a frame; its bits are there on the first.
  const int32_t frame = protocol_.GetSimulationFrame();
  const bool first = frame != lastFrame_;
  lastFrame_ = frame;
  if (first && recording_) {
    if (recorded_.size() < RaceJournal::kMaxFrames && stream.GetWritePosition() <= RaceJournal::kMaxFrameBits)
      recorded_.push_back(CaptureFrame(stream));
  }
  if (networkReplay_ && replaying_) {
    // The client plays alone: its own frames stand for nobody's.
    stream.SetReadPosition(stream.GetWritePosition());
    if (!first || frame < 0 || !peerHandler_) return;
    while (nextReplay_ < replay_.size() && replay_[nextReplay_].frame < static_cast<uint32_t>(frame)) ++nextReplay_;
    while (nextReplay_ < replay_.size() && replay_[nextReplay_].frame == static_cast<uint32_t>(frame)) {
      const RaceJournal::Frame& recorded = replay_[nextReplay_++];
      ++replayed_;
      FillStream(recorded, replayStream_);
      peerHandler_(static_cast<int>(recorded.player), replayStream_);
    }
    return;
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
  if (communicator_) {
    if (tick == 0) {
      restartSeen_ = true;
      // The match's frames are numbered once for all its machines: a
      // restart after they started changes nothing. Before, what the client
      // wrote goes as it goes alone (the loading's values with it), so the
      // match's first frame holds only what came after the restart.
      if (matchStarted_ || catchingUp_) return;
      protocol_.Reset();
      if (go_) BeginMatch();
      return;
    }
    // No frame closes before every machine is ready.
    if (matchStarted_) protocol_.Tick(tick);
    return;
  }
  if (tick == 0) {
    restartSeen_ = true;
    protocol_.Reset();
    lastFrame_ = -1;
    recorded_.clear();
    nextReplay_ = 0;
    serverTicks_ = 0;
  }
  protocol_.Tick(tick);
}

void LocalLockStepLink::ClientFlush() {
  if (loopback_) loopback_->PumpBeforeTick();
}

void LocalLockStepLink::ResetPeerConfirmedFrames() {
  // A match's peers are voted out by the protocol alone.
  if (communicator_) return;
  protocol_.DropOtherPeersFrom(protocol_.GetPeerCount(), protocol_.GetOwnPeerNumber(), 0);
}

}  // namespace KENGINE
