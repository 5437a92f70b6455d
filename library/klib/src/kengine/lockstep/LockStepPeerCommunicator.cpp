/*
 * Delivers each peer's packets in order over a transport that may lose, repeat or reorder
 * messages. Packets from the local channel are numbered by Store and kept in stored_ until the
 * peers still in the match acknowledge them; arriving ones wait in a ring until Deliver can pass
 * an unbroken run to the sender's channel. StartMatch has to come first, and then Update drives
 * sending, receiving, acknowledging and resending.
 */
#include "kengine/lockstep/LockStepPeerCommunicator.h"

#include <algorithm>
#include <cstring>

namespace KENGINE {

namespace {

// Low byte first: 258 gives 02 01 00 00. A sequence of -1, meaning nothing delivered yet, becomes
// four 0xFF bytes, which Receive turns back into -1 through int32_t.
void LockStepPutSequence(uint8_t* at, int64_t sequence) {
  const uint32_t s = uint32_t(sequence);
  at[0] = uint8_t(s);
  at[1] = uint8_t(s >> 8);
  at[2] = uint8_t(s >> 16);
  at[3] = uint8_t(s >> 24);
}

uint32_t LockStepGetSequence(const uint8_t* at) {
  return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
}

}  // namespace

class LockStepPeerCommunicator::Channel final : public LockStepChannel {
 public:
  Channel(LockStepProtocol* protocol, int peer, LockStepPeerCommunicator* owner)
      : LockStepChannel(protocol, peer), owner_(owner) {}

 protected:
  void Send(const uint8_t* message, std::size_t size) override { owner_->Store(message, size); }

 private:
  LockStepPeerCommunicator* owner_;
};

LockStepPeerCommunicator::LockStepPeerCommunicator(LockStepProtocol* protocol, LockStepPeerTransport* transport)
    : LockStepCommunicator(protocol), transport_(transport) {
  droppedListener_ = protocol_->AddPeerDroppedListener([this](int peer) {
    // A countdown already running is left alone, so a repeated report does not put off the cut.
    if (peer >= 0 && peer < peers_ && !peerState_[peer].cut && peerState_[peer].dropCountdownMs == 0)
      peerState_[peer].dropCountdownMs = kDropCountdownMs;
  });
}

LockStepPeerCommunicator::~LockStepPeerCommunicator() {
  // The protocol outlives the match alone.
  protocol_->RemoveListener(droppedListener_);
  protocol_->SetPeers(1, 0);
}

void LockStepPeerCommunicator::StartMatch(int peers, int local, int parity) {
  // Out-of-range arguments are clamped: peers to between 1 and kMaxPeers, and a local index
  // outside them to 0.
  peers_ = peers < 1 ? 1 : (peers > kMaxPeers ? kMaxPeers : peers);
  local_ = local >= 0 && local < peers_ ? local : 0;
  // Selects the type bytes in kData and kAck that Receive demands, so both ends need the same
  // parity.
  parity_ = parity & 1;
  protocol_->SetPeers(peers_, local_);
  protocol_->Reset();
  RestartSending();
  channels_.clear();
  for (int p = 0; p < peers_; ++p) {
    channels_.push_back(std::make_unique<Channel>(protocol_, p, this));
    peerState_[p] = PeerState();
    peerState_[p].pending.assign(kRingSlots, std::vector<uint8_t>());
  }
  stored_.clear();
  firstStored_ = 0;
  lastSequence_ = -1;
  refusedMessages_ = 0;
  started_ = true;
}

void LockStepPeerCommunicator::StartMatchAt(int peers, int local, int parity, int32_t frame, uint32_t checksum,
                                            const int32_t* next) {
  StartMatch(peers, local, parity);
  if (frame <= 0) return;
  protocol_->StartAt(frame, checksum, next);
  nextFrameToSend_ = frame;
}

// Gives the point where a late reader can join: with lastSequence_ at 41, the entry says 42, and
// that message will carry the restart mark.
LockStepPeerCommunicator::StreamEntry LockStepPeerCommunicator::RestartStream() {
  StreamEntry entry;
  if (!started_) return entry;
  channels_[std::size_t(local_)]->RestartCoders();
  // The next frame sent is the next thing stored.
  entry.frame = nextFrameToSend_;
  entry.sequence = lastSequence_ + 1;
  return entry;
}

void LockStepPeerCommunicator::PeerEntersStream(int peer, int64_t sequence) {
  if (!started_ || peer < 0 || peer >= peers_ || peer == local_ || sequence > lastSequence_ + 1) return;
  PeerState& state = peerState_[peer];
  // Everything before the entry point counts as held by this peer, so it is neither sent to it nor
  // kept in the buffer for it; the mark moves forward only.
  if (sequence - 1 <= state.acked) return;
  state.acked = sequence - 1;
  state.sinceProgressMs = 0;
  if (state.offered < state.acked) state.offered = state.acked;
}

bool LockStepPeerCommunicator::EnterStream(int peer, int64_t sequence) {
  if (!started_ || peer < 0 || peer >= peers_ || peer == local_ || sequence < 1) return false;
  PeerState& state = peerState_[peer];
  // A stream that has already delivered something cannot be moved.
  if (state.delivered != -1) return false;
  for (std::vector<uint8_t>& slot : state.pending) slot.clear();
  state.delivered = sequence - 1;
  channels_[std::size_t(peer)]->AwaitRestart();
  return true;
}

uint32_t LockStepPeerCommunicator::GetRefusedPacketCount() const {
  uint32_t n = 0;
  for (const auto& channel : channels_) n += channel->GetRefusedPacketCount();
  return n;
}

void LockStepPeerCommunicator::SendFrame(int32_t frame, int peer) {
  if (peer >= 0 && peer < int(channels_.size())) channels_[std::size_t(peer)]->WriteFrame(frame);
}

void LockStepPeerCommunicator::Store(const uint8_t* message, std::size_t size) {
  stored_.emplace_back(message, message + size);
  ++lastSequence_;
}

void LockStepPeerCommunicator::SendData(int peer, int64_t sequence) {
  const std::vector<uint8_t>& inner = stored_[std::size_t(sequence - firstStored_)];
  // The inner size byte is left out, as the outer one implies it: 10 payload bytes give a size
  // byte of 15 and 17 bytes in all.
  const std::size_t n = inner.size() - 2;
  uint8_t wrapped[7 + LockStepChannel::kMaxPayloadBytes];
  wrapped[0] = kData[parity_];
  wrapped[1] = uint8_t(n + 5);
  LockStepPutSequence(wrapped + 2, sequence);
  wrapped[6] = inner[0];
  std::memcpy(wrapped + 7, inner.data() + 2, n);
  transport_->SendTo(peer, wrapped, 7 + n);
}

void LockStepPeerCommunicator::Receive(int sender, const uint8_t* bytes, std::size_t size) {
  if (!started_ || sender < 0 || sender >= peers_ || sender == local_ || peerState_[sender].cut || !bytes ||
      size < 2 || size < 2u + bytes[1]) {
    ++refusedMessages_;
    return;
  }
  PeerState& state = peerState_[sender];
  if (bytes[0] == kAck[parity_] && bytes[1] == 4) {
    const int64_t held = int32_t(LockStepGetSequence(bytes + 2));
    // Old and repeated acknowledgements are ignored, as are ones for messages not yet stored.
    if (held > state.acked && held <= lastSequence_) {
      state.acked = held;
      state.sinceProgressMs = 0;
      // A resend may have moved offered back below what this acknowledges.
      if (state.offered < held) state.offered = held;
    }
    return;
  }
  if (bytes[0] != kData[parity_] || bytes[1] < 5 || bytes[1] - 5 > int(LockStepChannel::kMaxPayloadBytes)) {
    ++refusedMessages_;
    return;
  }
  const int64_t sequence = LockStepGetSequence(bytes + 2);
  // Below what was delivered: a copy; past the ring: offered again later.
  if (sequence <= state.delivered || sequence > state.delivered + kRingSlots) return;
  // The accepted range spans kRingSlots consecutive numbers, so two different waiting messages
  // cannot share a slot; a filled slot means a copy.
  std::vector<uint8_t>& slot = state.pending[std::size_t(sequence % kRingSlots)];
  if (slot.empty()) {
    const std::size_t n = bytes[1] - 5u;
    slot.resize(n + 2);
    slot[0] = bytes[6];
    slot[1] = uint8_t(n);
    std::memcpy(slot.data() + 2, bytes + 7, n);
  }
  Deliver(sender);
}

// With 4 delivered and 6 and 7 waiting, nothing moves until 5 arrives, and then 5, 6 and 7 go at
// once.
void LockStepPeerCommunicator::Deliver(int sender) {
  PeerState& state = peerState_[sender];
  for (;;) {
    std::vector<uint8_t>& slot = state.pending[std::size_t((state.delivered + 1) % kRingSlots)];
    if (slot.empty()) return;
    ++state.delivered;
    if (slot[0] == LockStepChannel::kFramePacket || slot[0] == LockStepChannel::kRestartPacket) {
      channels_[std::size_t(sender)]->ReadPacket(slot.data(), slot.size());
    } else {
      // The sequence still advances, so an unknown type does not block what follows.
      ++refusedMessages_;
    }
    slot.clear();
    if (state.cut) return;
  }
}

// The largest backlog among peers still in the match: with lastSequence_ 41 and peers at 38 and
// 40, it is 3. Alone, it is 0.
int64_t LockStepPeerCommunicator::GetUnacknowledged() const {
  int64_t most = 0;
  const uint32_t dropped = protocol_->GetDroppedReportedMask();
  for (int p = 0; p < peers_; ++p) {
    if (p == local_ || peerState_[p].cut || (dropped & (1u << p)) != 0) continue;
    most = std::max(most, lastSequence_ - peerState_[p].acked);
  }
  return most;
}

void LockStepPeerCommunicator::Update(uint32_t elapsedMs) {
  if (!started_) return;
  SendPendingFrames(elapsedMs);
  int sender = 0;
  std::vector<uint8_t> bytes;
  while (transport_->Receive(&sender, &bytes)) Receive(sender, bytes.data(), bytes.size());

  // Starts at the newest message and drops to the lowest acknowledged one, so with no other peers
  // the whole buffer is released.
  int64_t everyoneHolds = lastSequence_;
  for (int p = 0; p < peers_; ++p) {
    if (p == local_) continue;
    PeerState& state = peerState_[p];
    if (state.cut) continue;
    if (state.dropCountdownMs > 0) {
      state.dropCountdownMs = elapsedMs >= state.dropCountdownMs ? 0 : state.dropCountdownMs - elapsedMs;
      if (state.dropCountdownMs == 0) {
        state.cut = true;
        transport_->Disconnect(p);
        continue;
      }
    }
    // Acknowledge what arrived (again now and then: acknowledgements get lost too).
    state.sinceProgressMs += elapsedMs;
    if (state.delivered != state.lastAckSent || state.sinceProgressMs >= kResendMs) {
      uint8_t ack[6] = {kAck[parity_], 4};
      LockStepPutSequence(ack + 2, state.delivered);
      transport_->SendTo(p, ack, sizeof ack);
      state.lastAckSent = state.delivered;
    }
    if (state.sinceProgressMs >= kResendMs) {
      // Goes back to the last acknowledged message: with 10 acknowledged and 14 offered, 11 to 14
      // are sent again below, as far as the window allows.
      state.offered = state.acked;
      state.sinceProgressMs = 0;
    }
    while (state.offered < lastSequence_ && state.offered < state.acked + kWindow) SendData(p, ++state.offered);
    if (state.acked < everyoneHolds) everyoneHolds = state.acked;
  }
  // What every peer still in the match holds leaves the send buffer.
  while (firstStored_ <= everyoneHolds && !stored_.empty()) {
    stored_.pop_front();
    ++firstStored_;
  }
}

}  // namespace KENGINE
