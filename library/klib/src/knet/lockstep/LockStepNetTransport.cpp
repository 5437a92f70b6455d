/*
 * Carries a lockstep match's messages between peers over a datagram endpoint. SendTo keeps local
 * data and the newest acknowledgement, and the lane methods hand them out as datagrams have room.
 * TakeMessage stores what arrives, then Service completes, hands on and releases it, and Receive
 * gives it to the caller in order per origin. The holdings, a record of what each peer has, decide
 * both what is sent again and what the store may drop. StartMatch must run first; until then
 * nothing is sent or accepted.
 */
#include "knet/lockstep/LockStepNetTransport.h"

#include <algorithm>
#include <cstring>

#include "knet/datagram/NetworkBuffer.h"

namespace NETWORK {

namespace {

using Communicator = KENGINE::LockStepPeerCommunicator;

uint32_t LockStepNetRead32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Holds the endpoint's lock for a scope, so that early returns release it too. With a null
// endpoint it does nothing.
class LockStepNetLock {
 public:
  explicit LockStepNetLock(NetworkBuffer* endpoint) : endpoint_(endpoint) {
    if (endpoint_) endpoint_->Lock();
  }
  ~LockStepNetLock() {
    if (endpoint_) endpoint_->Unlock();
  }
  LockStepNetLock(const LockStepNetLock&) = delete;
  LockStepNetLock& operator=(const LockStepNetLock&) = delete;

 private:
  NetworkBuffer* endpoint_;
};

}  // namespace

LockStepNetTransport::LockStepNetTransport(NetworkBuffer* endpoint) : endpoint_(endpoint) {
  SetUpFountainCoder(coder_);
  LockStepNetLock lock(endpoint_);
  if (endpoint_) endpoint_->SetLane(this, kLaneRate);
}

LockStepNetTransport::~LockStepNetTransport() {
  LockStepNetLock lock(endpoint_);
  // The lane is taken down only if it is still this object, so a transport that has since taken
  // its place stays connected.
  if (endpoint_ && endpoint_->GetLane() == this) endpoint_->SetLane(nullptr, 0.0f);
}

void LockStepNetTransport::StartMatch(const LockStepNetPeers& peers, int parity) {
  LockStepNetLock lock(endpoint_);
  ids_ = peers;
  // An empty peer list still gives one peer, and local_ is then 0. As the loops skip local_, the
  // empty id list is not indexed.
  peers_ = std::clamp(int(peers.peerIds.size()), 1, kFountainMaxOrigins);
  local_ = peers.local >= 0 && peers.local < peers_ ? peers.local : 0;
  // Only the low bit counts. It selects the message kinds of this match, and both sides must agree
  // on it.
  parity_ = parity & 1;
  // Clears all the places, not just those below peers_, so nothing from a larger earlier match
  // remains. A -1 means none yet, since sequences start at 0.
  for (int p = 0; p < kFountainMaxOrigins; ++p) {
    cut_[p] = false;
    holdings_[p].Reset();
    incoming_[p].Clear();
    handedOn_[p] = -1;
    messageNumber_[p] = 0;
    lastPassMs_[p] = 0;
    lastHeaderMs_[p] = 0;
    ackSet_[p] = false;
    ackFresh_[p] = false;
    ackSentMs_[p] = 0;
    for (int i = 0; i < kFountainWindow; ++i) offered_[p][i] = -1;
    passOut_[p].clear();
  }
  store_.Reset(peers_);
  outgoing_.Release();
  pending_.clear();
  deliveries_.clear();
  lastLocal_ = -1;
  polled_ = false;
  started_ = true;
}

FountainView LockStepNetTransport::View() {
  FountainView view;
  view.peerCount = peers_;
  view.own = local_;
  view.holdings = holdings_;
  view.store = &store_;
  view.coder = &coder_;
  return view;
}

void LockStepNetTransport::Send(int peer, const uint8_t* message) {
  // The pass's packets wait for the peer's next datagrams in the lane.
  if (peer < 0 || peer >= peers_ || peer == local_ || cut_[peer]) return;
  // Byte 1 of a message is its payload length, so a message with 10 there is 12 bytes in all.
  passOut_[peer].emplace_back(message, message + std::size_t(message[1]) + 2);
}

int LockStepNetTransport::PeerOf(int32_t peerId) const {
  for (int p = 0; p < peers_; ++p) {
    if (p != local_ && ids_.peerIds[std::size_t(p)] == peerId) return p;
  }
  return -1;
}

uint32_t LockStepNetTransport::GetSilenceMs(int peer) const {
  if (!endpoint_ || peer < 0 || peer >= peers_ || peer == local_) return kUnheard;
  LockStepNetLock lock(endpoint_);
  const PlayerBuffer* buffer = endpoint_->FindPeer(ids_.peerIds[std::size_t(peer)]);
  if (!buffer || !buffer->connected || buffer->closed) return kUnheard;
  return buffer->TimeSinceLastDatagram();
}

uint32_t LockStepNetTransport::ResendMs(int32_t peerId) const {
  const PlayerBuffer* buffer = endpoint_ ? endpoint_->FindPeer(peerId) : nullptr;
  // Before the first clock echo the round trip is unknown.
  if (!buffer || buffer->GetRtt() >= int32_t(kResendCeilingMs)) return 250;
  // The wait is the round trip plus the arrival gap and a margin, added in 64 bits and kept
  // between the floor and the ceiling.
  const int64_t ms = int64_t(buffer->GetRtt()) + buffer->GetArrivalGap() + kResendMarginMs;
  return uint32_t(std::clamp<int64_t>(ms, kResendFloorMs, kResendCeilingMs));
}

// Returns null when there is no acknowledgement or no room for it; the fresh mark then stays set
// for a later datagram. The result points into ack_, which the next SendTo may overwrite.
const uint8_t* LockStepNetTransport::TakeAck(int peer, uint32_t room, uint32_t now) {
  if (!ackSet_[peer] || room < sizeof ack_[peer]) return nullptr;
  ackFresh_[peer] = false;
  ackSentMs_[peer] = now;
  statistics_.laneBytes += sizeof ack_[peer];
  return ack_[peer];
}

// Rebuilds a stored local sequence as a data message. Null with tooLarge set means that it needs
// more room; null without it means that the store cannot supply the sequence.
const uint8_t* LockStepNetTransport::Offer(int peer, int32_t s, uint32_t room, uint32_t now, bool* tooLarge) {
  *tooLarge = false;
  const std::size_t slot = std::size_t(s % kFountainWindow);
  // Sequences a full window apart share a slot, so the slot keeps the sequence itself to tell a
  // repeat from a first offer.
  const bool again = offered_[peer][slot] == s;
  uint8_t inner[2 + 255];
  const uint32_t size = store_.CopyMessage(local_, s, inner);
  if (size < 2) return nullptr;
  if (size + 5 > room) {
    *tooLarge = true;
    return nullptr;
  }
  laneMessage_[0] = Communicator::kData[parity_];
  // The stored form has 2 header bytes and the wire form 7, for the added sequence and inner kind.
  // A payload of 10 is stored as 12 bytes, goes out as 17, and has 15 in the length byte.
  laneMessage_[1] = uint8_t(size - 2 + 5);
  for (int b = 0; b < 4; ++b) laneMessage_[2 + b] = uint8_t(uint32_t(s) >> (8 * b));
  laneMessage_[6] = inner[0];
  std::memcpy(laneMessage_ + 7, inner + 2, size - 2);
  offered_[peer][slot] = s;
  offeredMs_[peer][slot] = now;
  ++(again ? statistics_.dataResent : statistics_.dataSent);
  statistics_.laneBytes += size + 5;
  return laneMessage_;
}

// Returns one message per call, or null when nothing is due or fits. It takes no lock itself, so
// the caller must hold the endpoint's, because SendTo and TakeMessage change the same state.
const uint8_t* LockStepNetTransport::NextLaneMessage(int32_t peerId, uint32_t room, uint32_t now) {
  if (!started_) return nullptr;
  const int peer = PeerOf(peerId);
  if (peer < 0 || cut_[peer]) return nullptr;
  // The acknowledgement first: it is what lets the peer's stream move on.
  if (ackFresh_[peer] || now - ackSentMs_[peer] >= kAckRepeatMs) {
    // An unchanged acknowledgement also goes out again after kAckRepeatMs, which makes up for a
    // lost one.
    if (const uint8_t* ack = TakeAck(peer, room, now)) return ack;
  }
  // The local sequences the peer lacks, oldest first; each offered once a
  // resend time. One that does not fit waits: the next datagram has the room.
  const uint32_t resend = ResendMs(peerId);
  for (int32_t s = NextOffer(peer, FirstLacking(peer), resend, now); s >= 0;
       s = NextOffer(peer, s + 1, resend, now)) {
    bool tooLarge = false;
    if (const uint8_t* message = Offer(peer, s, room, now, &tooLarge)) return message;
    if (tooLarge) break;
  }
  // Then the latest fountain pass, as far as it fits.
  std::deque<std::vector<uint8_t>>& pass = passOut_[peer];
  if (!pass.empty() && pass.front().size() <= room) {
    // Copied out before the pop, because the returned pointer must outlive the queue entry.
    std::memcpy(laneMessage_, pass.front().data(), pass.front().size());
    statistics_.laneBytes += pass.front().size();
    pass.pop_front();
    return laneMessage_;
  }
  return nullptr;
}

int32_t LockStepNetTransport::FirstUnoffered(int peer) const {
  const int32_t first = FirstLacking(peer);
  // The search stays within one window of the first lacking sequence, as beyond it two sequences
  // would share a slot in offered_.
  for (int32_t s = first; s <= lastLocal_ && int64_t(s) - first < kFountainWindow; ++s) {
    // One the store had no room for is not there to offer.
    if (holdings_[peer].Holds(local_, s) || !store_.IsComplete(local_, s)) continue;
    if (offered_[peer][std::size_t(s % kFountainWindow)] != s) return s;
  }
  return -1;
}

// True only for something new: a fresh acknowledgement or a sequence not yet offered to this peer.
// Resends do not count.
bool LockStepNetTransport::IsLanePrompt(int32_t peerId) {
  if (!started_) return false;
  const int peer = PeerOf(peerId);
  if (peer < 0 || cut_[peer]) return false;
  return (ackSet_[peer] && ackFresh_[peer]) || FirstUnoffered(peer) >= 0;
}

const uint8_t* LockStepNetTransport::NextPromptMessage(int32_t peerId, uint32_t room, uint32_t now) {
  if (!started_) return nullptr;
  const int peer = PeerOf(peerId);
  if (peer < 0 || cut_[peer]) return nullptr;
  if (ackFresh_[peer]) {
    if (const uint8_t* ack = TakeAck(peer, room, now)) return ack;
  }
  // The frames' new sequences in order; what was offered already goes again
  // at the controller's pace.
  const int32_t s = FirstUnoffered(peer);
  if (s < 0) return nullptr;
  bool tooLarge = false;
  // But the first few the peer lacks go again first once their resend time
  // is out: the peer hands on nothing past them, and while new frames keep
  // the datagrams prompt the controller's budget never grows to the plain
  // lane's. The others past them wait for that budget.
  const int32_t first = FirstLacking(peer);
  const int32_t due = NextOffer(peer, first, ResendMs(peerId), now);
  // If the peer first lacks 10 and 12 is due, 12 is two past it and goes again only when
  // kPromptResendSpan is at least 3.
  if (due >= 0 && due < s && due - first < kPromptResendSpan) {
    if (const uint8_t* message = Offer(peer, due, room, now, &tooLarge)) return message;
  }
  // Also reached when the resend did not fit or was not in the store; the new sequence may be
  // smaller.
  return Offer(peer, s, room, now, &tooLarge);
}

int32_t LockStepNetTransport::FirstLacking(int peer) const {
  // What lies below the store's base is released and cannot be sent. A peer holding through 7
  // lacks 8 when the base is 5, but counts from 10 when the base is 10.
  return std::max(holdings_[peer].Contiguous(local_) + 1, store_.GetBase(local_));
}

int32_t LockStepNetTransport::NextOffer(int peer, int32_t from, uint32_t resend, uint32_t now) const {
  const int32_t first = FirstLacking(peer);
  for (int32_t s = std::max(from, first); s <= lastLocal_ && int64_t(s) - first < kFountainWindow; ++s) {
    if (holdings_[peer].Holds(local_, s)) continue;
    const std::size_t slot = std::size_t(s % kFountainWindow);
    // Skips a sequence whose last offer is younger than the resend time. The unsigned subtraction
    // stays right when the clock wraps.
    if (offered_[peer][slot] == s && now - offeredMs_[peer][slot] < resend) continue;
    return s;
  }
  return -1;
}

// Tells whether a fresh acknowledgement, a new sequence or a due resend is there. A repeated
// acknowledgement or a queued fountain packet does not count.
bool LockStepNetTransport::IsLaneWaiting(int32_t peerId, uint32_t now) {
  if (!started_) return false;
  const int peer = PeerOf(peerId);
  if (peer < 0 || cut_[peer]) return false;
  if (ackSet_[peer] && ackFresh_[peer]) return true;
  return NextOffer(peer, FirstLacking(peer), ResendMs(peerId), now) >= 0;
}

// Takes one message from the communicator. The size must match the length byte exactly, or the
// message is dropped without a word.
void LockStepNetTransport::SendTo(int peer, const uint8_t* bytes, std::size_t size) {
  if (!started_ || !bytes || size < 2 || size != std::size_t(bytes[1]) + 2) return;
  LockStepNetLock lock(endpoint_);
  if (peer < 0 || peer >= peers_ || peer == local_) return;
  if (bytes[0] == Communicator::kAck[parity_] && size == sizeof ack_[peer]) {
    // Only the newest counts; the lane carries it.
    const bool fresh = !ackSet_[peer] || std::memcmp(ack_[peer], bytes, size) != 0;
    // An acknowledgement equal to the last one wakes nobody and is left to the repeat timer. The
    // comparison has to come before the copy below.
    if (fresh) ackFresh_[peer] = true;
    std::memcpy(ack_[peer], bytes, size);
    ackSet_[peer] = true;
    if (fresh) {
      // Acknowledged at once: the peer's stream waits for it.
      if (endpoint_) endpoint_->MakeDue(ids_.peerIds[std::size_t(peer)]);
      if (waker_) waker_->Wake();
    }
    return;
  }
  if (bytes[0] == Communicator::kData[parity_] && size >= 7) {
    // The local stream: kept until every peer holds it.
    const int32_t sequence = int32_t(LockStepNetRead32(bytes + 2));
    uint8_t inner[2 + 255];
    inner[0] = bytes[6];
    inner[1] = uint8_t(size - 7);
    std::memcpy(inner + 2, bytes + 7, size - 7);
    store_.StoreMessage(local_, sequence, inner);
    // Held whether or not the store had room (the communicator keeps it
    // too): what peers hold of it is what lets the store move on.
    holdings_[local_].Mark(local_, sequence);
    // Only a sequence beyond the newest wakes the network. The same one sent again, for another
    // peer, is stored without a second wake-up.
    if (sequence > lastLocal_) {
      lastLocal_ = sequence;
      // A new frame goes out on the network thread's next pass.
      for (int p = 0; p < peers_; ++p) {
        if (p != local_ && !cut_[p] && endpoint_) endpoint_->MakeDue(ids_.peerIds[std::size_t(p)]);
      }
      if (waker_) waker_->Wake();
    }
  }
  // The communicator's offers of stored sequences: the lane sends them.
}

void LockStepNetTransport::Disconnect(int peer) {
  LockStepNetLock lock(endpoint_);
  // The session layer owns the connection; the match stops using it.
  if (peer >= 0 && peer < peers_ && peer != local_) {
    cut_[peer] = true;
    incoming_[peer].Clear();
    passOut_[peer].clear();
  }
}

void LockStepNetTransport::Reconnect(int peer, int32_t peerId) {
  LockStepNetLock lock(endpoint_);
  if (!started_ || peer < 0 || peer >= peers_ || peer == local_ || peerId < 0) return;
  ids_.peerIds[std::size_t(peer)] = peerId;
  cut_[peer] = false;
  // Holdings only grow: what it was said to hold already stays.
  for (int q = 0; q < peers_; ++q) holdings_[peer].HoldThrough(q, store_.GetBase(q) - 1);
  incoming_[peer].Clear();
  passOut_[peer].clear();
  lastPassMs_[peer] = 0;
  lastHeaderMs_[peer] = 0;
  // Forgetting the old offers makes each sequence the peer lacks due at once under its new
  // connection.
  for (int i = 0; i < kFountainWindow; ++i) offered_[peer][i] = -1;
  if (endpoint_) endpoint_->MakeDue(peerId);
  if (waker_) waker_->Wake();
}

// Joins an origin's stream in the middle, and only before anything of it was handed on. Entering
// at 100 sets handedOn_ to 99, so HandOn looks for 100 next and does not wait for the earlier
// ones.
bool LockStepNetTransport::EnterStream(int origin, int32_t sequence) {
  LockStepNetLock lock(endpoint_);
  if (!started_ || origin < 0 || origin >= peers_ || origin == local_ || sequence < 1 || handedOn_[origin] != -1)
    return false;
  store_.ReleaseBelow(origin, sequence);
  handedOn_[origin] = sequence - 1;
  holdings_[local_].HoldThrough(origin, sequence - 1);
  return true;
}

void LockStepNetTransport::PeerEntersStream(int peer, int origin, int32_t sequence) {
  LockStepNetLock lock(endpoint_);
  if (!started_ || peer < 0 || peer >= peers_ || peer == local_ || origin < 0 || origin >= peers_) return;
  // The counterpart for another peer: it will never need what came before its entry, so that must
  // not hold back ReleaseHeld.
  holdings_[peer].HoldThrough(origin, sequence - 1);
}

void LockStepNetTransport::Pump() {
  if (started_) Poll();
}

// Sorts one incoming message by kind into the holdings, the store or the fountain decoder.
// Anything malformed, from a cut peer or of a kind not used by this parity is counted as refused.
void LockStepNetTransport::TakeMessage(int peer, const uint8_t* message, std::size_t size) {
  LockStepNetLock lock(endpoint_);
  if (!started_ || peer < 0 || peer >= peers_ || peer == local_ || cut_[peer] || !message || size < 2 ||
      size < std::size_t(message[1]) + 2) {
    ++statistics_.refused;
    return;
  }
  const uint8_t kind = message[0];
  const uint32_t length = message[1];
  const int alternate = parity_ == 0 ? 1 : 0;
  if (kind == Communicator::kAck[parity_]) {
    // The peer holds the local stream through this sequence (no further
    // than it went).
    if (length == 4) {
      const int32_t through = int32_t(LockStepNetRead32(message + 2));
      // A claim beyond the newest local sequence is not recorded, since it would let the store
      // release what is not yet made. The message still goes on to the communicator.
      if (through <= lastLocal_) holdings_[peer].HoldThrough(local_, through);
    }
    deliveries_.push_back({peer, std::vector<uint8_t>(message, message + length + 2)});
    return;
  }
  if (kind == Communicator::kData[parity_] && length >= 5) {
    const int32_t sequence = int32_t(LockStepNetRead32(message + 2));
    uint8_t inner[2 + 255];
    inner[0] = message[6];
    inner[1] = uint8_t(length - 5);
    std::memcpy(inner + 2, message + 7, length - 5);
    store_.StoreMessage(peer, sequence, inner);
    // A peer surely holds what it sends from its own stream.
    holdings_[peer].Mark(peer, sequence);
    return;
  }
  if (kind == kFountainPlainCopy[alternate] && length >= 6) {
    const int32_t sequence = int32_t(LockStepNetRead32(message + 2));
    const int origin = message[6];
    if (origin >= peers_) {
      ++statistics_.refused;
      return;
    }
    uint8_t inner[2 + 255];
    inner[0] = message[7];
    inner[1] = uint8_t(length - 6);
    std::memcpy(inner + 2, message + 8, length - 6);
    store_.StoreMessage(origin, sequence, inner);
    // A copy may be relayed, so both the peer that sent it and the origin that made it are known
    // to hold it.
    holdings_[peer].Mark(origin, sequence);
    holdings_[origin].Mark(origin, sequence);
    return;
  }
  if ((kind == kFountainLast[alternate] || kind == kFountainMore[alternate]) && length >= 2) {
    // FountainPass put a 16-bit pass number between header and payload. It is taken out here to
    // restore the packet: a length byte of 30 leaves 28 payload bytes, 30 with the header, which
    // is why `length` is passed as the size.
    const uint32_t number = uint32_t(message[2]) | (uint32_t(message[3]) << 8);
    uint8_t packet[2 + 255];
    packet[0] = kind;
    packet[1] = uint8_t(length - 2);
    std::memcpy(packet + 2, message + 4, length - 2);
    IncomingFountainMessage& incoming = incoming_[peer];
    const IncomingFountainMessage::Result result =
        incoming.ReceivePacket(packet, length, peer, number, View());
    if (result == IncomingFountainMessage::Result::kRefused) {
      ++statistics_.refused;
    } else if (result == IncomingFountainMessage::Result::kComplete) {
      ++statistics_.fountainMessagesReceived;
      // When the queue is full the oldest message makes room for the newest.
      if (pending_.size() >= kMaxPending) pending_.pop_front();
      pending_.push_back(std::make_unique<PendingFountainMessage>(incoming));
      incoming.Clear();
    }
    return;
  }
  ++statistics_.refused;
}

// Delivers each origin's messages strictly in sequence. If 4 was the last and 5, 6 and 8 are
// stored, it hands on 5 and 6 and stops; 8 waits until 7 is complete.
void LockStepNetTransport::HandOn() {
  for (const auto& [origin, sequence] : store_.TakeCompleted()) holdings_[local_].Mark(origin, sequence);
  for (int q = 0; q < peers_; ++q) {
    if (q == local_) continue;
    uint8_t message[2 + 255];
    for (;;) {
      const int32_t next = handedOn_[q] + 1;
      const uint32_t size = store_.CopyMessage(q, next, message);
      if (size == 0) break;
      handedOn_[q] = next;
      // A cut peer's stream moves on without being delivered, so that its position does not hold
      // back ReleaseHeld.
      if (cut_[q]) continue;
      // Back into the communicator's data message.
      std::vector<uint8_t> data(size + 5);
      data[0] = Communicator::kData[parity_];
      data[1] = uint8_t(size - 2 + 5);
      for (int b = 0; b < 4; ++b) data[2 + std::size_t(b)] = uint8_t(uint32_t(next) >> (8 * b));
      data[6] = message[0];
      std::memcpy(data.data() + 7, message + 2, size - 2);
      deliveries_.push_back({q, std::move(data)});
    }
  }
}

// Releases what every peer still in the match holds and, for remote streams, what was handed on
// here. If this peer holds through 20, has handed on 18 and another peer holds through 15, the
// floor is 16 and 15 is the last one dropped.
void LockStepNetTransport::ReleaseHeld() {
  for (int q = 0; q < peers_; ++q) {
    int64_t floor = int64_t(holdings_[local_].Contiguous(q)) + 1;
    if (q != local_) floor = std::min(floor, int64_t(handedOn_[q]) + 1);
    for (int p = 0; p < peers_; ++p) {
      if (p == local_ || cut_[p]) continue;
      floor = std::min(floor, int64_t(holdings_[p].Contiguous(q)) + 1);
    }
    store_.ReleaseBelow(q, int32_t(floor));
  }
}

void LockStepNetTransport::FountainPass(int peer, uint32_t nowMs) {
  const FountainView view = View();
  const uint32_t number = messageNumber_[peer] & 0xFFFF;
  outgoing_.Build(view, peer, number, lastLocal_);
  const bool offers = outgoing_.GetChosenCount() > 0;
  // With nothing to offer, the header goes out only once per kHeartbeatMs. The message number is
  // not used up by a skipped pass.
  if (!offers && nowMs - lastHeaderMs_[peer] < kHeartbeatMs) return;
  ++messageNumber_[peer];
  lastHeaderMs_[peer] = nowMs;
  // A pass supersedes what is left of the previous one.
  passOut_[peer].clear();
  outgoing_.PlanCodeWords(kCodedBudget);
  const bool alternate = parity_ == 0;
  while (const uint8_t* packet = outgoing_.NextPacket(alternate)) {
    uint8_t wire[4 + 255];
    wire[0] = packet[0];
    // The length grows by the 2 bytes of the pass number, so a packet's own payload must not
    // exceed 253 bytes.
    wire[1] = uint8_t(packet[1] + 2);
    wire[2] = uint8_t(number);
    wire[3] = uint8_t(number >> 8);
    std::memcpy(wire + 4, packet + 2, packet[1]);
    Send(peer, wire);
  }
  ++statistics_.fountainMessagesSent;
  if (const uint8_t* copy = outgoing_.NextPlainCopy(view, kCodedBudget, alternate)) {
    Send(peer, copy);
    ++statistics_.plainCopiesSent;
  }
}

// Runs in a fixed order: hand on, decode, hand on again, release, then send passes. The release
// has to follow both hand-ons, because it depends on handedOn_.
void LockStepNetTransport::Service(uint32_t nowMs) {
  HandOn();
  // Code words meet what arrived by other ways.
  bool progress = true;
  while (progress) {
    progress = false;
    // Repeats until no message makes progress, as a sequence recovered by one can be what another
    // was waiting for.
    for (auto& message : pending_) progress |= message->Apply(store_);
  }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [this](const std::unique_ptr<PendingFountainMessage>& m) {
                                  return m->IsFinished(store_);
                                }),
                 pending_.end());
  // The first HandOn already took what had arrived whole, so what is completed now came from the
  // code words and is counted as recovered.
  for (const auto& [origin, sequence] : store_.TakeCompleted()) {
    holdings_[local_].Mark(origin, sequence);
    ++statistics_.recoveredByFountain;
  }
  HandOn();
  ReleaseHeld();
  for (int p = 0; p < peers_; ++p) {
    if (p == local_ || cut_[p] || nowMs - lastPassMs_[p] < kPassIntervalMs) continue;
    lastPassMs_[p] = nowMs;
    FountainPass(p, nowMs);
  }
}

bool LockStepNetTransport::IsLockStepKind(uint8_t kind) { return kind >= 0x41 && kind <= 0x4A; }

void LockStepNetTransport::Poll() {
  if (!endpoint_) {
    // Without an endpoint there is no clock; Service still hands on what the store holds.
    Service(0);
    return;
  }
  // In this mode nothing is read from the endpoint here, so messages have to come in through
  // TakeMessage.
  if (!pollsEndpoint_) {
    LockStepNetLock lock(endpoint_);
    Service(endpoint_->Now());
    return;
  }
  // TakeMessage locks again inside this scope, so the endpoint's lock must let the same thread
  // enter twice.
  LockStepNetLock lock(endpoint_);
  SenderRecord sender;
  while (const uint8_t* message = endpoint_->GetNextMessage(&sender)) {
    int peer = -1;
    for (int p = 0; p < peers_; ++p) {
      if (p != local_ && ids_.peerIds[std::size_t(p)] == sender.peerId) peer = p;
    }
    // Not of this match, or the datagram layer's own (fillers, clock echoes).
    if (peer < 0 || !IsLockStepKind(message[0])) continue;
    TakeMessage(peer, message, std::size_t(message[1]) + 2);
  }
  Service(endpoint_->Now());
}

bool LockStepNetTransport::Receive(int* sender, std::vector<uint8_t>* bytes) {
  if (!started_) return false;
  // Polls once per drain: the first call fills the queue, the later ones only empty it, and the
  // call that finds it empty returns false and allows the next poll. A caller looping until false
  // therefore stops even while messages keep arriving.
  if (!polled_) {
    Poll();
    polled_ = true;
  }
  if (deliveries_.empty()) {
    polled_ = false;
    return false;
  }
  *sender = deliveries_.front().sender;
  *bytes = std::move(deliveries_.front().bytes);
  deliveries_.pop_front();
  return true;
}

}  // namespace NETWORK
