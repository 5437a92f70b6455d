/*
 * Routes datagrams between the network and a set of peer buffers, and hands received messages to
 * the caller one at a time. Incoming datagrams are checked, matched to a peer by sender identity
 * and address, and then given to that peer, to a short-lived anonymous peer, or to the relay
 * queue. Outgoing calls drain the relay queue first and then visit the known peers in random
 * order. Update advances the clock and starts a new sending pass, so it should run before packets
 * are fetched. Closing a peer just marks it; GetNextMessage reports the departure and later
 * deletes the peer.
 */
#include "knet/datagram/NetworkBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "knet/time/NetworkTime.h"

namespace NETWORK {

namespace {

// The count is cut to 32 bits and wraps after about 49.7 days, so times from it are to be compared
// by unsigned subtraction, as Update does.
uint32_t SteadyClockMs(void*) {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

NetworkBuffer::NetworkBuffer(uint32_t localIdentity, ClockSource clock, void* clockContext)
    : localIdentity_(localIdentity), clock_(clock ? clock : SteadyClockMs), clockContext_(clockContext) {
  known_.reserve(kMaxBuffers);
  anonymous_.reserve(kMaxBuffers);
  dueList_.reserve(kMaxBuffers);
}

// Both peer lists own their entries and each queued relay entry holds a packet reference. dueList_
// merely borrows pointers from known_ and frees nothing.
NetworkBuffer::~NetworkBuffer() {
  for (PlayerBuffer* peer : known_) delete peer;
  for (PlayerBuffer* peer : anonymous_) delete peer;
  while (relayCount_ > 0) {
    ReleaseDatagram(relayQueue_[relayRead_].packet);
    relayRead_ = (relayRead_ + 1) % kRelayQueueSize;
    --relayCount_;
  }
}

uint32_t NetworkBuffer::Now() {
  return timeProvider_ ? timeProvider_->GetCurrentLocalTimeMs() : clock_(clockContext_);
}

uint32_t NetworkBuffer::NetworkNow() { return timeProvider_ ? timeProvider_->GetCurrentNetworkTimeMs() : Now(); }

void NetworkBuffer::UpdateClock() {
  if (timeProvider_) timeProvider_->Update();
}

void NetworkBuffer::OnClockEcho(const PlayerBuffer& peer, const uint8_t* echo) {
  if (!clockEchoHook_) return;
  SenderRecord sender;
  sender.peerId = peer.peerId;
  sender.endpoint = peer.endpoint;
  clockEchoHook_(clockEchoContext_, echo, sender);
}

void NetworkBuffer::Drop(Packet* packet) {
  ++dropped_;
  ReleaseDatagram(packet);
}

// Clears currentAnonymous_ so that it cannot dangle. Taking the pointer out of known_, anonymous_
// or dueList_ is left to the caller.
void NetworkBuffer::DestroyPeer(PlayerBuffer* peer) {
  if (peer == currentAnonymous_) currentAnonymous_ = nullptr;
  delete peer;
}

PlayerBuffer* NetworkBuffer::FindByIdentity(uint32_t identity) const {
  for (PlayerBuffer* peer : known_) {
    if (peer->endpoint.identity == identity) return peer;
  }
  return nullptr;
}

PlayerBuffer* NetworkBuffer::FindByAddress(const NetAddress& from) const {
  for (PlayerBuffer* peer : known_) {
    if (peer->address == GetAddress(from) && peer->port == GetPort(from)) return peer;
  }
  return nullptr;
}

PlayerBuffer* NetworkBuffer::FindPeer(int32_t peerId) const {
  for (PlayerBuffer* peer : known_) {
    if (peer->peerId == peerId) return peer;
  }
  return nullptr;
}

int32_t NetworkBuffer::FindPeerIndex(int32_t peerId) const {
  for (size_t i = 0; i < known_.size(); ++i) {
    if (known_[i]->peerId == peerId) return int32_t(i);
  }
  return -1;
}

// Takes over `incoming` and releases it on every path. The bytes are copied into a datagram of
// full pooled size, whose real lengths ReceivePacket then sets from the header.
void NetworkBuffer::DeliverIncoming(NetworkPacket* incoming, const NetAddress& source, uint32_t receivedLength) {
  if (receivedLength < kDatagramHeaderBytes || receivedLength > kPooledPacketBytes ||
      receivedLength > incoming->capacity) {
    ++dropped_;
    ReleasePacket(incoming);
    return;
  }
  Packet* packet = CreateDatagram(0, false, kPooledPacketBytes, true, true, nullptr, true);
  if (packet) std::memcpy(packet->data, incoming->data, receivedLength);
  ReleasePacket(incoming);
  if (packet) ReceivePacket(packet, source, receivedLength);
}

// Returns a copy and releases the original datagram. Null can mean that nothing is due, but also
// that a packet was too large or no buffer could be had for it; that packet is then gone. `used`
// leaves out the packet header.
NetworkPacket* NetworkBuffer::NextOutgoing(NetAddress* destination) {
  Packet* packet = GetPacketToSend(destination);
  if (!packet) return nullptr;
  NetworkPacket* outgoing = nullptr;
  if (packet->wireLength <= kReceivePacketCapacity) outgoing = CreatePacket(kReceivePacketCapacity);
  if (outgoing) {
    std::memcpy(outgoing->data, packet->data, packet->wireLength);
    outgoing->used = uint16_t(packet->wireLength - kPacketHeaderBytes);
  }
  ReleaseDatagram(packet);
  return outgoing;
}

// Takes over the caller's reference: the packet is dropped, queued for relaying or passed to a
// peer buffer.
void NetworkBuffer::ReceivePacket(Packet* packet, const NetAddress& from, uint32_t receivedLength) {
  // The header length is checked against the bytes received: neither the
  // payload nor the trailer may reach past them.
  if (receivedLength < kDatagramHeaderBytes || !SetReceivedLength(packet, receivedLength)) {
    Drop(packet);
    return;
  }
  const uint32_t now = Now();
  const uint8_t* h = packet->data;
  // Identities fill the low half of eight-byte fields whose upper half must be zero, matching what
  // Finalize and GetPacketToSend write.
  if (ReadLE32(h + kOffsetReceiver) != localIdentity_ || ReadLE32(h + kOffsetReceiver + 4) != 0 ||
      ReadLE32(h + kOffsetSender + 4) != 0 || !IsOwnDatagram(h, receivedLength)) {
    Drop(packet);
    return;
  }
  PlayerBuffer* sender = FindByIdentity(ReadLE32(h + kOffsetSender));
  const uint8_t flags = h[kOffsetFlags];
  if (flags & kRelayedFlag) {
    // Forwarded by a relay: it must come from the address of a peer we
    // know, and name both a known sender and a known target.
    PlayerBuffer* target = FindPeer(int16_t(ReadLE16(h + kOffsetRelayPeer)));
    if (!target || !sender || !FindByAddress(from)) {
      Drop(packet);
      return;
    }
    if (trailerObserver_) {
      trailerObserver_(observerContext_, packet->Payload() + packet->payloadLength, packet->trailerLength,
                       target->peerId);
    }
    target->ReceivePacket(packet, sender->peerId, now);
    return;
  }
  if (sender && sender->address != 0 &&
      (sender->address != GetAddress(from) || sender->port != GetPort(from))) {
    // An identity is no proof: a datagram naming a known peer from another
    // address is not that peer's, and gets none of its state.
    Drop(packet);
    return;
  }
  // A known peer may have been added without an address. It adopts the source of the first
  // datagram bearing its identity, and from then on the check above holds it to that address.
  if (sender && sender->address == 0) {
    sender->address = GetAddress(from);
    sender->port = GetPort(from);
  }
  // FindByIdentity searches known_ alone, so an unknown sender gets a fresh anonymous peer for
  // each datagram. Known and anonymous peers share the kMaxBuffers limit.
  if (!sender) {
    if (known_.size() + anonymous_.size() >= kMaxBuffers) {
      Drop(packet);
      return;
    }
    EndpointRecord record;
    record.identity = ReadLE32(h + kOffsetSender);
    record.addresses[0] = GetAddress(from);
    record.ports[0] = GetPort(from);
    sender = new PlayerBuffer(this, -1, &record, nullptr, kAnonymousConnectTimeoutMs, record, now);
    anonymous_.push_back(sender);
  }
  if (flags & kRelayRequestFlag) {
    if (sender->peerId == -1) {
      Drop(packet);
      return;
    }
    // A full queue gives up its oldest entry to make room for the newest.
    if (relayCount_ == kRelayQueueSize) {
      ReleaseDatagram(relayQueue_[relayRead_].packet);
      relayRead_ = (relayRead_ + 1) % kRelayQueueSize;
      --relayCount_;
    }
    const int32_t target = int16_t(ReadLE16(h + kOffsetRelayPeer));
    // The field arrives naming the target and leaves naming the origin. If peer 3 asks for
    // forwarding to peer 5, the queue entry keeps 5 and the packet now carries 3, with the request
    // flag swapped for the relayed flag.
    WriteLE16(packet->data + kOffsetRelayPeer, uint16_t(sender->peerId));
    packet->data[kOffsetFlags] = uint8_t((flags & ~kRelayRequestFlag) | kRelayedFlag);
    relayQueue_[(relayRead_ + relayCount_) % kRelayQueueSize] = {target, packet};
    ++relayCount_;
    return;
  }
  if (trailerObserver_) {
    trailerObserver_(observerContext_, packet->Payload() + packet->payloadLength, packet->trailerLength,
                     sender->peerId);
  }
  sender->ReceivePacket(packet, -1, now);
}

Packet* NetworkBuffer::GetPacketToSend(NetAddress* destination) {
  while (relayCount_ > 0) {
    RelayEntry entry = relayQueue_[relayRead_];
    relayRead_ = (relayRead_ + 1) % kRelayQueueSize;
    --relayCount_;
    PlayerBuffer* target = FindPeer(entry.target);
    // An entry is released unsent if its target has gone, is itself reached through a relay, or
    // has no address yet.
    if (target && target->relayPeer < 0 && target->address != 0) {
      *destination = MakeNetAddress(target->address, target->port);
      WriteLE32(entry.packet->data + kOffsetReceiver, target->endpoint.identity);
      WriteLE32(entry.packet->data + kOffsetReceiver + 4, 0);
      bytesSent_ += entry.packet->wireLength + 28;
      return entry.packet;
    }
    ReleaseDatagram(entry.packet);
  }
  if (dueList_.empty()) {
    dueList_ = known_;
    for (size_t i = dueList_.size(); i-- > 1;) {
      const uint32_t draw = shuffle_.Next();
      // Scales the draw to an index from 0 to i for the swap. With i = 3, a draw of 2147483648
      // gives just under 2, so j is 1; the largest draw gives just under 4, so j is 3. The factor
      // below one keeps j from reaching i + 1.
      const size_t j = size_t(double(draw) * (1.0 / 4294967296.0) * 0.99999988 * double(i + 1));
      std::swap(dueList_[i], dueList_[j]);
    }
  }
  while (!dueList_.empty()) {
    PlayerBuffer* peer = dueList_.back();
    dueList_.pop_back();
    // The peer has already been taken off the list, so one that is not due or has nothing to send
    // waits until the list is built again.
    if (!peer->due || peer->closed) continue;
    Packet* packet = peer->BuildPacket(lastTickTime_, trailerProvider_, trailerContext_);
    if (!packet) continue;
    *destination = MakeNetAddress(peer->address, peer->port);
    Finalize(packet, localIdentity_);
    uint32_t receiver = peer->endpoint.identity;
    // A packet that asks for relaying goes to the relay's identity and address instead of the
    // peer's own. Finalize does not write the receiver field, so it is filled in here once the
    // relay is known.
    if (packet->data[kOffsetFlags] & kRelayRequestFlag) {
      PlayerBuffer* relay = FindPeer(peer->relayPeer);
      if (!relay) {
        ReleaseDatagram(packet);
        continue;
      }
      receiver = relay->endpoint.identity;
      *destination = MakeNetAddress(relay->address, relay->port);
    }
    WriteLE32(packet->data + kOffsetReceiver, receiver);
    WriteLE32(packet->data + kOffsetReceiver + 4, 0);
    bytesSent_ += packet->wireLength + 28;
    return packet;
  }
  return nullptr;
}

void NetworkBuffer::Update() {
  const uint32_t now = Now();
  if (!ticked_) {
    lastTickTime_ = now;
    ticked_ = true;
  }
  // Unsigned subtraction survives a clock wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. The first call
  // yields 0 because lastTickTime_ was just set to now.
  const uint32_t elapsed = now - lastTickTime_;
  lastTickTime_ = now;
  lastElapsed_ = elapsed;
  for (PlayerBuffer* peer : known_) peer->Tick(elapsed);
  // A new pass: every due peer may send once.
  dueList_.clear();
  rateWindow_ += lastElapsed_;
  // Once the window exceeds ten seconds, the rate is fixed in bytes per second and counting
  // restarts. For example, 50000 bytes over 12500 ms give 4000.
  if (rateWindow_ > 10000) {
    sendRate_ = uint32_t(double(bytesSent_) / (double(rateWindow_) * 0.001));
    bytesSent_ = rateWindow_ = 0;
  }
}

// Until a window has produced a nonzero rate, the running window supplies an estimate; an empty
// window gives 0 instead of dividing by zero.
uint32_t NetworkBuffer::SendRate() const {
  if (sendRate_ != 0) return sendRate_;
  if (rateWindow_ == 0) return 0;
  return uint32_t(double(bytesSent_) / (double(rateWindow_) * 0.001));
}

int32_t NetworkBuffer::AddPeer(const EndpointRecord& record, int32_t requestedId, const EndpointRecord* source,
                               const uint8_t* joinRecord, uint32_t connectTimeout) {
  for (PlayerBuffer* peer : known_) {
    if (peer->endpoint.identity == record.identity && peer->peerId != -1) return peer->peerId;
  }
  while (known_.size() + anonymous_.size() >= kMaxBuffers) {
    // Anonymous peers make way for a known one, except the one whose message GetNextMessage last
    // handed out, since the caller may still be reading it. If no other can go, the call fails
    // with -1.
    auto victim = std::find_if(anonymous_.begin(), anonymous_.end(),
                               [this](PlayerBuffer* p) { return p != currentAnonymous_; });
    if (victim == anonymous_.end()) return -1;
    DestroyPeer(*victim);
    anonymous_.erase(victim);
    connectTimeout = kAnonymousConnectTimeoutMs;
  }
  int32_t id = requestedId;
  if (id == -1) {
    id = nextPeerId_++;
  } else {
    // Keeps automatic ids above requested ones: after a request for 7 with nextPeerId_ at 3, the
    // next automatic id is 8.
    nextPeerId_ = std::max(nextPeerId_, id + 1);
  }
  known_.push_back(new PlayerBuffer(this, id, source, joinRecord, connectTimeout, record, Now()));
  return id;
}

void NetworkBuffer::MakeDue(int32_t peerId) {
  if (PlayerBuffer* peer = FindPeer(peerId)) peer->due = true;
}

void NetworkBuffer::SendTo(int32_t peerId, const uint8_t* message, bool reliable) {
  PlayerBuffer* peer = FindPeer(peerId);
  if (!peer || peer->closed) return;
  // Before the connection stands, reliable messages are queued unless their kind is 19, while
  // unreliable ones are discarded unless they are join requests. The caller is not told of a
  // discarded message.
  if (!peer->connected) {
    if (reliable && message[0] == 19) return;
    if (!reliable && message[0] != kKindJoinRequest) return;
  }
  if (reliable) {
    peer->QueueReliable(message);
    if (promptReliable_) peer->due = true;
  } else {
    peer->QueueUnreliable(message);
  }
}

// Call repeatedly until it returns null. Known peers come first, then anonymous ones, which are
// destroyed once drained, and last the closed peers. Within a peer, ordered messages go ahead of
// the receive ring. Use a returned message before the next call, which may destroy the peer it
// came from or overwrite peerLeft_.
const uint8_t* NetworkBuffer::GetNextMessage(SenderRecord* sender) {
  currentAnonymous_ = nullptr;
  for (PlayerBuffer* peer : known_) {
    if (peer->closed) continue;
    const uint8_t* message = peer->NextOrderedMessage();
    if (!message) message = peer->GetReceiveRing().Next();
    if (message) {
      sender->peerId = peer->peerId;
      sender->endpoint = peer->endpoint;
      return message;
    }
  }
  while (!anonymous_.empty()) {
    PlayerBuffer* peer = anonymous_.back();
    currentAnonymous_ = peer;
    if (!peer->closed) {
      const uint8_t* message = peer->NextOrderedMessage();
      if (!message) message = peer->GetReceiveRing().Next();
      if (message) {
        sender->peerId = -1;
        sender->endpoint = peer->endpoint;
        return message;
      }
    }
    anonymous_.pop_back();
    DestroyPeer(peer);
  }
  for (size_t i = 0; i < known_.size();) {
    PlayerBuffer* peer = known_[i];
    if (!peer->closed) {
      ++i;
      continue;
    }
    // A closed peer outlives the call that reports its departure and is deleted in a later one.
    // ClosePeer with `silent` sets the flag beforehand, which skips the report.
    if (!peer->leaveReported) {
      peer->leaveReported = true;
      WriteLE32(peerLeft_ + 2, uint32_t(peer->peerId));
      sender->peerId = peer->peerId;
      sender->endpoint = peer->endpoint;
      return peerLeft_;
    }
    // dueList_ may still hold this peer from an unfinished sending pass, so it is removed there
    // before deletion.
    dueList_.erase(std::remove(dueList_.begin(), dueList_.end(), peer), dueList_.end());
    known_.erase(known_.begin() + ptrdiff_t(i));
    DestroyPeer(peer);
  }
  return nullptr;
}

void NetworkBuffer::ClosePeer(int32_t peerId, bool silent) {
  if (PlayerBuffer* peer = FindPeer(peerId)) {
    peer->closed = true;
    if (silent) peer->leaveReported = true;
  }
}

void NetworkBuffer::CloseAll() {
  for (PlayerBuffer* peer : known_) peer->closed = true;
}

void NetworkBuffer::RenamePeer(int32_t oldId, int32_t newId) {
  lock_.Enter();
  if (PlayerBuffer* peer = FindPeer(oldId)) peer->peerId = newId;
  lock_.Leave();
}

}  // namespace NETWORK
