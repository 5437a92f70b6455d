/*
 * Keeps the membership of a session of connected machines in step. Joins, leaves, drops and a
 * change of host each become a record in records_, and ProcessMembership advances the record at
 * the head. Update drives this under the packet buffer lock: it sends object changes, works on
 * held notices and the head record, runs the command exchange, then drains incoming messages.
 * Messages straight from a connection reach HandleDirect, those from the ordered command stream
 * reach HandleStream, and fromStream_ tells them apart. A shared step is announced in the stream,
 * confirmed by the peers in the record's ready marks, and ended by a complete message. Marks and
 * several messages use positions in list_, so the machines' lists must hold the same order.
 */
#include "knet/peer/Peer.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kcore/container/Hash.h"
#include "kcore/math/MathRandom.h"
#include "knet/message/MessageFrame.h"
#include "knet/session/LocalAddresses.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/NetworkPacket.h"

namespace NETWORK {

namespace {

// The addresses and ports go to network byte order, while the identity word is copied as it is.
// Unused entries stay zero, because zero is the same in both orders.
NETID ToNetId(const EndpointRecord& r) {
  NETID n{};
  n.id = r.identity;
  for (int i = 0; i < 4; ++i) {
    n.addresses[i] = htonl(r.addresses[i]);
    n.ports[i] = htons(r.ports[i]);
  }
  return n;
}

EndpointRecord FromNetId(const NETID& n) {
  EndpointRecord r;
  r.identity = n.id;
  for (int i = 0; i < 4; ++i) {
    r.addresses[i] = ntohl(n.addresses[i]);
    r.ports[i] = ntohs(n.ports[i]);
  }
  return r;
}

// Copies the bytes instead of casting, since the record starts at offsets such as 2, 6 or 14 of a
// message and may be unaligned there. The caller must already have checked that the message is
// long enough.
NETID ReadNetId(const uint8_t* p) {
  NETID n;
  std::memcpy(&n, p, sizeof(NETID));
  return n;
}

// The payload length each membership message must have; -1 for kinds that
// are not membership messages.
int32_t MembershipLength(uint8_t kind) {
  switch (kind) {
    case kKindJoinRequest: return 77;
    case kKindJoinAccepted: return 8;
    case kKindJoinRefused:
    case kKindPeerListComplete:
    case kKindKeepAlive:
    case kKindGiveUp:
    case kKindHostTakeover:
    case kKindConfirm:
    case kKindComplete:
    case kKindJoinerReady: return 0;
    case kKindLeaveNotice:
    case kKindPeerRemoval: return 4;
    // The length is a 4-byte peer id, the 28-byte address record, an 8-byte user id and one byte
    // that marks the peer unavailable: 4 + 28 + 8 + 1 = 41.
    case kKindPeerAnnouncement: return 41;
    // The length is a 4-byte peer id, an 8-byte user id, the 28-byte address record and 24 command
    // positions of 4 bytes: 4 + 8 + 28 + 96 = 136.
    case kKindNewPeer: return 136;
    // One count byte and room for 24 list positions. The length is the same however many positions
    // are used.
    case kKindDropList: return 25;
    default: return -1;
  }
}

}  // namespace

// Returns the identity already set, or makes one and stores it, so later calls give the same word.
// Zero counts as "not set", which is why the loop draws again until the number is nonzero.
uint32_t MachineIdentity() {
  const uint64_t set = GetLocalIdentity();
  if (uint32_t(set) != 0) return uint32_t(set);
  // Two machines (or two runs on one) must not share the word: it is how a
  // session tells its peers apart.
  char host[256] = {};
  // The last byte is held back and stays zero, because gethostname need not terminate a name it
  // has to cut short.
  gethostname(host, sizeof(host) - 1);
  const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  // Host name, process id and clock are mixed so that two runs on one machine, or two machines
  // started together, are unlikely to get the same seed.
  const uint32_t seed = KCORE::Crc32String(host) ^ uint32_t(getpid()) * 2654435761u ^ uint32_t(now) ^
                        uint32_t(now >> 32) * 40503u;
  KCORE::RandomMT random(seed);
  uint32_t identity = 0;
  while (identity == 0) identity = random.Next();
  SetLocalIdentity(identity);
  return identity;
}

// The buffer is used throughout this object's life, its destructor included, so it must outlive
// the peer.
Peer::Peer(NetworkBuffer* buffer, NetworkCommunicatorBase* communicator)
    : buffer_(buffer), communicator_(communicator) {
  localRecord_ = GetLocalAddressRecord();
  // The identity comes from the buffer and replaces the one in the address record. A host compares
  // the identity in a join request with the one its datagrams carry, and the two must agree.
  localRecord_.id = buffer_->GetLocalIdentity();
  list_ = new PeerList(this);
  commands_ = new PeerCommandCollection(list_);
  objects_[0] = std::make_unique<ReplicatedObjectCollection>(0, true, this);
  objects_[1] = std::make_unique<ReplicatedObjectCollection>(1, true, this);
  // The second collection starts closed, so SendObjectChanges passes over it until something opens
  // it.
  objects_[1]->Close();
}

// Puts the message in the ordered command stream. Byte 1 holds the payload length, so a message
// with 4 payload bytes must have size 6; if the two disagree the message is dropped without
// notice.
void Peer::Broadcast(const uint8_t* message, uint32_t size) {
  if (size >= 2 && uint32_t(message[1]) + 2 == size) QueueCommandMessage(message);
}

// Sends reliably on one connection, outside the command stream, after the same length check as
// Broadcast.
void Peer::SendTo(int32_t connection, const uint8_t* message, uint32_t size) {
  if (size >= 2 && uint32_t(message[1]) + 2 == size) SendToConnection(connection, message, true);
}

void Peer::SendObjectChanges() {
  for (auto& collection : objects_) {
    // Both ids are handed over again before sending because joining and a change of host alter
    // them.
    collection->SetLocalPeer(ownId_);
    collection->SetHostPeer(hostId_);
    if (!collection->IsClosed()) collection->SendChanges();
  }
}

// The collections were given a pointer to this peer, so they are destroyed while the list still
// exists, and the lock is held through the whole teardown.
Peer::~Peer() {
  ScopedPacketBufferLock lock(*buffer_);
  for (auto& collection : objects_) collection.reset();
  list_->Clear();
  delete list_;
}

// Starts a session with this machine as its host. No record is needed, as there is nobody to agree
// with. Join state kNone keeps Update from treating the machine as a joiner that lost its host.
void Peer::Host(uint64_t userId) {
  ScopedPacketBufferLock lock(*buffer_);
  host_ = true;
  ownId_ = hostId_ = kHostPeerId;
  ownUp_ = true;
  ownUserId_ = userId;
  joinState_ = JoinState::kNone;
  list_->AddPeer(true, true, uint32_t(ownId_), userId);
}

// Starts joining: builds the request and opens a connection that carries it. This machine enters
// its own list only after the host's peer list is complete, so until then OwnIndex finds nothing
// and most membership steps wait.
void Peer::Join(const EndpointRecord& host, uint64_t userId) {
  ScopedPacketBufferLock lock(*buffer_);
  ownUserId_ = userId;
  uint8_t join[kJoinMessageBytes] = {kKindJoinRequest, 77};
  std::memcpy(join + 2, &localRecord_, sizeof(NETID));
  join[30] = 1;
  // The user id is written lowest byte first: 0x0102 puts 02 in join[31] and 01 in join[32].
  // QueueJoinRecord and ClaimsSessionUser read it back in that order.
  for (int i = 0; i < 8; ++i) join[31 + i] = uint8_t(userId >> (8 * i));
  // The connection number returned here is provisional. When the host accepts, the connection is
  // renamed to the host's peer id.
  hostConnection_ = buffer_->AddPeer(host, 0, &host, join, 10000);
  joinState_ = JoinState::kConnecting;
}

// Joins with a request prepared by the caller, which must supply kJoinMessageBytes readable bytes.
// The header and address record are overwritten with this machine's own, and the first user id in
// the request becomes ownUserId_.
void Peer::Join(const EndpointRecord& host, const uint8_t* joinMessage) {
  ScopedPacketBufferLock lock(*buffer_);
  uint8_t join[kJoinMessageBytes] = {};
  std::memcpy(join, joinMessage, kJoinMessageBytes);
  join[0] = kKindJoinRequest;
  join[1] = 77;
  std::memcpy(join + 2, &localRecord_, sizeof(NETID));
  uint64_t userId = 0;
  for (int i = 0; i < 8; ++i) userId |= uint64_t(join[31 + i]) << (8 * i);
  ownUserId_ = userId;
  hostConnection_ = buffer_->AddPeer(host, 0, &host, join, 10000);
  joinState_ = JoinState::kConnecting;
}

// Empties the callback but leaves its entry in place, because Dispatch may be walking the vector
// by index. Update erases emptied entries at the start of its next pass.
void Peer::RemoveMessageCallback(uint32_t token) {
  for (auto& entry : callbacks_) {
    if (entry.first == token) entry.second = nullptr;
  }
}

// Announces the departure to the listed peers and wakes the communicator. It closes no connection
// and leaves the list and own id as they are.
void Peer::Leave() {
  ScopedPacketBufferLock lock(*buffer_);
  uint8_t m[6] = {kKindLeaveNotice, 4};
  WriteU32LE(m + 2, uint32_t(ownId_));
  SendToAllPeers(m);
  if (communicator_) communicator_->Wake();
}

// Queues a type 7 record for the peers to drop and returns true if it was queued. It answers false
// when this machine is not the host, when no usable id remains or when the ring is full. Its own
// id, ids not listed and repeats are skipped: {5, 5, 99} with only 5 listed gives {5}.
bool Peer::DropPeers(const std::vector<uint32_t>& peerIds) {
  ScopedPacketBufferLock lock(*buffer_);
  if (!host_) return false;
  Record r;
  r.type = 7;
  for (uint32_t id : peerIds) {
    if (int32_t(id) == ownId_ || IndexOf(id) < 0 || r.peerIds.size() >= PeerList::kMaxPeers - 1) continue;
    if (std::find(r.peerIds.begin(), r.peerIds.end(), id) == r.peerIds.end()) r.peerIds.push_back(id);
  }
  return !r.peerIds.empty() && QueueRecord(r);
}

// Callers that complete the record in the same step pass a copy. The event fires only for ids that
// RemovePeer really took out of the list.
void Peer::RemoveDropped(const Record& r) {
  for (uint32_t id : r.peerIds) {
    DisconnectPeer(id, true);
    if (list_->RemovePeer(id) && events_.peerRemoved) events_.peerRemoved(int32_t(id));
  }
}

// Closes the connection before passing the notice on. If the host relays the same notice
// afterwards, IsPeerConnected is already false and HandleDirect does not take it again. On the
// host, the leave also becomes a record, which leads to the removal from the lists.
void Peer::TakeLeaveNotice(const uint8_t* notice, uint32_t peerId) {
  DisconnectPeer(peerId, true);
  SendToAllPeers(notice);
  if (host_) QueueLeaveRecord(peerId);
}

// A repeated notice keeps the time of the first one, so repeating it cannot stretch the hold.
void Peer::HoldRelayedLeave(uint32_t peerId) {
  for (const auto& held : relayedLeaves_) {
    if (held.first == peerId) return;
  }
  // One entry per connection at most: a flood of notices holds no more.
  if (relayedLeaves_.size() >= PeerList::kMaxPeers) return;
  relayedLeaves_.push_back({peerId, buffer_->Now()});
}

// Decides about held notices. A peer silent for kRelayedLeaveSilenceMs is taken as gone, just as
// if it had sent the notice itself. One that is still heard keeps its entry until kSilenceMs after
// the notice arrived, and then the notice is forgotten.
void Peer::CheckRelayedLeaves() {
  const uint32_t now = buffer_->Now();
  for (size_t i = 0; i < relayedLeaves_.size();) {
    const uint32_t p = relayedLeaves_[i].first;
    const PlayerBuffer* b = buffer_->FindPeer(int32_t(p));
    bool keep = false;
    if (b && !b->closed && int32_t(p) != ownId_) {
      if (b->TimeSinceLastDatagram() >= kRelayedLeaveSilenceMs) {
        uint8_t notice[6] = {kKindLeaveNotice, 4};
        WriteU32LE(notice + 2, p);
        TakeLeaveNotice(notice, p);
      } else {
        // The unsigned difference stays right when the millisecond clock wraps: now = 5 and a
        // stored 0xFFFFFFFB give 10.
        keep = now - relayedLeaves_[i].second < uint32_t(PlayerBuffer::kSilenceMs);
      }
    }
    if (keep) {
      ++i;
    } else {
      relayedLeaves_.erase(relayedLeaves_.begin() + ptrdiff_t(i));
    }
  }
}

// True when the host and the peers listed before the claimant are disconnected here. The claimant
// itself is left out of the test. For list [1, 2, 3] with host 1 and claimant 3, a connected peer
// 2 is enough to answer false. The flag talking is set when such a peer was heard lately or is
// this machine; it is not cleared here, so the caller must start it at false.
bool Peer::ClaimantMayTakeOver(uint32_t claimant, bool* talking) const {
  const int32_t c = IndexOf(claimant);
  if (c < 0) return false;
  bool mayTakeOver = true;
  auto check = [&](uint32_t id) {
    if (id == claimant || !IsPeerConnected(id)) return;
    mayTakeOver = false;
    const PlayerBuffer* b = buffer_->FindPeer(int32_t(id));
    if (talking && (int32_t(id) == ownId_ || (b && b->TimeSinceLastDatagram() < kRelayedLeaveSilenceMs))) {
      *talking = true;
    }
  };
  if (hostId_ >= 0) check(uint32_t(hostId_));
  for (int32_t i = 0; i < c; ++i) check(list_->GetPeer(i)->endpointId);
  return mayTakeOver;
}

// Type 6 is a takeover under way. The claimant stands in peerIds[0], where ProcessPeerRecord looks
// to see whether it is this machine.
void Peer::QueueTakeoverRecord(uint32_t claimant) {
  Record r;
  r.type = 6;
  r.peerIds.push_back(claimant);
  QueueRecord(r);
}

// Looks again at claims that came too early. A claim ends without effect if this machine became
// host or the claimant went away, turns into a record once the peers before it are gone, and costs
// the claimant its connection if one of them still talks after kHeldTakeoverMs. Otherwise it waits
// for the next pass.
void Peer::CheckHeldTakeovers() {
  const uint32_t now = buffer_->Now();
  for (size_t i = 0; i < heldTakeovers_.size();) {
    const uint32_t claimant = heldTakeovers_[i].first;
    bool keep = false;
    if (host_ || !IsPeerConnected(claimant) || IndexOf(claimant) < 0) {
      // Nothing to take over, or nobody left to take it.
    } else if (bool talking = false; ClaimantMayTakeOver(claimant, &talking)) {
      QueueTakeoverRecord(claimant);
    } else if (!talking || now - heldTakeovers_[i].second < kHeldTakeoverMs) {
      // A silent peer is closed here within its silence time-out.
      keep = true;
    } else {
      // A peer it would replace still talks here: the claim is false.
      ++refusals_;
      DisconnectPeer(claimant, false);
    }
    if (keep) {
      ++i;
    } else {
      heldTakeovers_.erase(heldTakeovers_.begin() + ptrdiff_t(i));
    }
  }
}

bool Peer::IsConnectedToHost() const {
  if (host_) return true;
  // Before the host has accepted, hostId_ is negative and the provisional connection is the one to
  // ask about.
  const PlayerBuffer* b = buffer_->FindPeer(hostId_ >= 0 ? hostId_ : hostConnection_);
  return b && !b->closed;
}

// This machine is judged by ownUp_, not by a connection. For the others, a connection that is
// still being set up counts as connected, because only closed is tested.
bool Peer::IsPeerConnected(uint32_t endpointId) const {
  if (int32_t(endpointId) == ownId_) return ownUp_;
  const PlayerBuffer* b = buffer_->FindPeer(int32_t(endpointId));
  return b && !b->closed;
}

void Peer::SendReliable(uint32_t endpointId, const uint8_t* message) {
  ScopedPacketBufferLock lock(*buffer_);
  buffer_->SendTo(int32_t(endpointId), message, true);
}

// Update holds the same lock when it ends up in this kind of method, so the lock must allow the
// same thread to take it again.
void Peer::SendToConnection(int32_t connection, const uint8_t* message, bool reliable) {
  ScopedPacketBufferLock lock(*buffer_);
  buffer_->SendTo(connection, message, reliable);
}

// Sends on each remote peer's own connection, not through the command stream, so there is no
// common order with commands. Whether a peer is still connected is not checked here.
void Peer::SendToAllPeers(const uint8_t* message) {
  ScopedPacketBufferLock lock(*buffer_);
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    const PeerInfo* info = list_->GetPeer(i);
    if (!info->isLocal) buffer_->SendTo(int32_t(info->endpointId), message, true);
  }
}

// With left set to false the buffer reports the closure, and the leave notice then reaches the
// other peers. With true the departure is already known.
void Peer::DisconnectPeer(uint32_t endpointId, bool left) {
  ScopedPacketBufferLock lock(*buffer_);
  buffer_->ClosePeer(int32_t(endpointId), left);
}

void Peer::DisconnectAll() {
  ScopedPacketBufferLock lock(*buffer_);
  buffer_->CloseAll();
}

bool Peer::QueueCommandMessage(const uint8_t* message, int32_t target) {
  ScopedPacketBufferLock lock(*buffer_);
  return commands_->QueueCommandMessage(message, target);
}

// Address and port must be in host byte order, since AcceptJoiner compares them with records that
// FromNetId has converted.
void Peer::AddKnownRelay(uint32_t address, uint16_t port) { knownRelays_.push_back({address, port}); }

bool Peer::IsKnownRelay(uint32_t address, uint16_t port) const {
  for (const auto& r : knownRelays_) {
    if (r.first == address && r.second == port) return true;
  }
  return false;
}

// A closed connection still gives its endpoint as long as the buffer holds it. Without a
// connection the result is an empty record.
EndpointRecord Peer::RecordOf(uint32_t peerId) const {
  const PlayerBuffer* b = buffer_->FindPeer(int32_t(peerId));
  return b ? b->endpoint : EndpointRecord{};
}

// Counts the refusal and closes the sender's connection. A sender without a connection has a
// negative id, and reports about this machine carry its own id; both are only counted.
void Peer::Refuse(const SenderRecord& sender) {
  ++refusals_;
  if (sender.peerId >= 0 && sender.peerId != ownId_) DisconnectPeer(uint32_t(sender.peerId), false);
}

bool Peer::QueueRecord(const Record& record) {
  if (records_.size() >= kRecordRing) return false;
  records_.push_back(record);
  return true;
}

void Peer::CompleteRecord() {
  if (!records_.empty()) records_.pop_front();
}

// A lost connection alone is not enough: the command exchange must also call the peer settled.
// Steps that wait for this do not run while commands of the departed peer are still open.
bool Peer::IsGoneAndSettled(int32_t index) {
  const PeerInfo* info = list_->GetPeer(index);
  if (!info || IsPeerConnected(info->endpointId)) return false;
  PeerCommandPlayer* player = commands_->Player(index);
  return player && commands_->IsPeerSettled(player);
}

bool Peer::ListsGonePeer() const {
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    if (!IsPeerConnected(list_->GetPeer(i)->endpointId)) return true;
  }
  return false;
}

// A peer that is gone and settled counts as ready, so one that vanishes halfway cannot block the
// others. With marks {yes, yes, no}, the record is ready once the third peer confirms or is gone
// and settled.
bool Peer::EveryPeerReady(const Record& r) {
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    if (!r.ready[i] && !IsGoneAndSettled(i)) return false;
  }
  return true;
}

// One waiting leave per peer is enough. If a removal of the same peer is already at type 3, a
// second record may still be queued; it ends at once when ProcessHostRecord no longer finds the
// peer listed.
void Peer::QueueLeaveRecord(uint32_t peerId) {
  if (IndexOf(peerId) < 0) return;
  for (const Record& r : records_) {
    if (r.type == 2 && !r.peerIds.empty() && r.peerIds[0] == peerId) return;
  }
  Record r;
  r.type = 2;
  r.peerIds.push_back(peerId);
  QueueRecord(r);
}

// Keeps the full request for the decision made when the record reaches the head. The queue time
// starts the wait for the joiner's answer. If the ring is full, the connection just opened for the
// joiner is closed again.
void Peer::QueueJoinRecord(int32_t connection, const uint8_t* join) {
  if (IndexOf(uint32_t(connection)) >= 0) return;
  for (const Record& r : records_) {
    if (r.type == 0 && !r.peerIds.empty() && r.peerIds[0] == uint32_t(connection)) return;
  }
  Record r;
  r.type = 0;
  r.peerIds.push_back(uint32_t(connection));
  uint64_t user = 0;
  for (int i = 0; i < 8; ++i) user |= uint64_t(join[31 + i]) << (8 * i);
  r.userIds.push_back(user);
  std::memcpy(r.join, join, kJoinMessageBytes);
  r.queuedAt = buffer_->Now();
  if (!QueueRecord(r)) DisconnectPeer(uint32_t(connection), false);
}

bool Peer::ClaimsSessionUser(const uint8_t* join, bool withRecords) const {
  // The count byte is capped at four, so the last user id read ends at byte 31 + 8 * 3 + 7 = 62,
  // within the 79-byte message. A count of zero claims nobody.
  const uint32_t n = std::min<uint32_t>(join[30], 4);
  for (uint32_t u = 0; u < n; ++u) {
    uint64_t user = 0;
    for (int i = 0; i < 8; ++i) user |= uint64_t(join[31 + 8 * u + i]) << (8 * i);
    for (int32_t k = 0; k < list_->GetCount(); ++k) {
      if (list_->GetPeer(k)->userId == user) return true;
    }
    if (!withRecords) continue;
    for (const Record& r : records_) {
      if ((r.type == 0 || r.type == 1) && !r.userIds.empty() && r.userIds[0] == user) return true;
    }
  }
  return false;
}

// Checks a request and opens a connection for the joiner, returning its new peer id or -1. A
// joiner that is already listed, pending or lately refused gets -1 without being counted, since
// requests are repeated while it waits.
int32_t Peer::AcceptJoiner(const uint8_t* join, const SenderRecord& sender) {
  const NETID joiner = ReadNetId(join + 2);
  // The record must be the sender's own: its identity word is the one the
  // datagrams carry.
  if (joiner.id != sender.endpoint.identity || joiner.id == 0 || joiner.id == buffer_->GetLocalIdentity()) {
    ++refusals_;
    return -1;
  }
  const uint32_t now = buffer_->Now();
  // Entries hold the time at which the refusal ends. The signed difference keeps the comparison
  // right across a wrap of the clock.
  refusedJoiners_.erase(std::remove_if(refusedJoiners_.begin(), refusedJoiners_.end(),
                                       [now](const auto& r) { return int32_t(now - r.second) >= 0; }),
                        refusedJoiners_.end());
  for (const auto& r : refusedJoiners_) {
    if (r.first == joiner.id) return -1;
  }
  for (int32_t k = 0; k < list_->GetCount(); ++k) {
    if (RecordOf(list_->GetPeer(k)->endpointId).identity == joiner.id) return -1;
  }
  for (const Record& r : records_) {
    if (r.type <= 1 && !r.peerIds.empty() && RecordOf(r.peerIds[0]).identity == joiner.id) return -1;
  }
  // A player of the session cannot be claimed by another machine.
  if (ClaimsSessionUser(join, true)) {
    ++refusals_;
    return -1;
  }
  // The host answers only the address the request came from (or a relay
  // it knows); the other addresses the request lists are kept as the
  // joiner's own word, never connected to here.
  EndpointRecord merged;
  merged.identity = joiner.id;
  merged.addresses[0] = sender.endpoint.addresses[0];
  merged.ports[0] = sender.endpoint.ports[0];
  uint32_t n = 1;
  const EndpointRecord published = FromNetId(joiner);
  // Empty entries and a repeat of the source address are skipped, and the total stays at four.
  // With source A and published entries {B, A, empty, C}, the result is {A, B, C}.
  for (int i = 0; i < 4 && n < 4; ++i) {
    if (published.addresses[i] == 0 || published.ports[i] == 0) continue;
    if (published.addresses[i] == merged.addresses[0] && published.ports[i] == merged.ports[0]) continue;
    merged.addresses[n] = published.addresses[i];
    merged.ports[n] = published.ports[i];
    ++n;
  }
  // A relay this machine knows, when the joiner names one, is preferred:
  // its entry (address and port together) goes first.
  for (uint32_t j = 1; j < n; ++j) {
    if (IsKnownRelay(merged.addresses[j], merged.ports[j])) {
      std::swap(merged.addresses[0], merged.addresses[j]);
      std::swap(merged.ports[0], merged.ports[j]);
      break;
    }
  }
  // The joiner's id is one no peer, pending record or connection carries.
  int32_t id = std::max(buffer_->GetNextPeerId(), kHostPeerId + 1);
  while (id <= kMaxPeerId && IsIdTaken(id)) ++id;
  if (id > kMaxPeerId) return -1;
  // The free id is set first because AddPeer is called with -1, which leaves the choice of the
  // number to the buffer.
  buffer_->SetNextPeerId(id);
  const int32_t connection = buffer_->AddPeer(merged, -1, &merged, nullptr, NetworkBuffer::kAnonymousConnectTimeoutMs);
  // Any other answer is a connection that machine already has.
  return connection == id ? connection : -1;
}

// Ids in pending records count as taken too, since a joiner has an id before it is in the list.
bool Peer::IsIdTaken(int32_t id) const {
  if (id == ownId_ || id == hostId_ || IndexOf(uint32_t(id)) >= 0 || buffer_->FindPeer(id)) return true;
  for (const Record& r : records_) {
    if (std::find(r.peerIds.begin(), r.peerIds.end(), uint32_t(id)) != r.peerIds.end()) return true;
  }
  return false;
}

// Tests an address given by another machine before connecting to it. Just the first entry is
// judged. This machine's own identity and addresses are refused, so it does not connect to itself.
bool Peer::MayConnectTo(const EndpointRecord& record) const {
  if (record.identity == 0 || record.identity == buffer_->GetLocalIdentity()) return false;
  const uint32_t address = record.addresses[0];
  const uint16_t port = record.ports[0];
  // "This network", multicast, reserved and broadcast addresses name no peer.
  if (port == 0 || (address >> 24) == 0 || (address >> 24) >= 224) return false;
  const EndpointRecord own = FromNetId(localRecord_);
  for (int i = 0; i < 4; ++i) {
    if (own.addresses[i] == address && own.ports[i] == port) return false;
  }
  return true;
}

// The router may change the record, so it runs before the test and the test sees the final
// address. A refused address leaves this one peer unreachable, while a failure in AddPeer closes
// all connections.
void Peer::OpenConnection(EndpointRecord record, int32_t peerId) {
  if (router_) router_(&record);
  if (!MayConnectTo(record)) {
    // Kept in the list like a peer announced unavailable.
    ++refusals_;
    return;
  }
  if (buffer_->AddPeer(record, peerId, &record, nullptr, NetworkBuffer::kAnonymousConnectTimeoutMs) < 0) {
    DisconnectAll();
  }
}

// Rewrites the mark on every entry, so the old host loses it in the same step. firstPeerIndex
// follows the host's place in the list, which need not be 0.
void Peer::MoveHostMarks(int32_t newHostId) {
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    PeerInfo* info = list_->GetPeer(i);
    info->isHost = int32_t(info->endpointId) == newHostId;
  }
  list_->firstPeerIndex = IndexOf(uint32_t(newHostId));
}

// A join waits until the connected peers' command progress is near that of the host. A difference
// equal to kJoinPositionSpread passes, one more does not. A departed peer holds the join back
// until it is settled.
bool Peer::JoinPositionsClose() {
  PeerCommandPlayer* first = commands_->Player(list_->firstPeerIndex);
  if (!first) return true;
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    if (i == list_->firstPeerIndex) continue;
    const PeerInfo* info = list_->GetPeer(i);
    if (!IsPeerConnected(info->endpointId)) {
      if (!IsGoneAndSettled(i)) return false;
      continue;
    }
    PeerCommandPlayer* p = commands_->Player(i);
    for (size_t u = 0; u < p->progress.size() && u < first->progress.size(); ++u) {
      // Widening to 64 bits first keeps the subtraction from overflowing.
      if (std::abs(int64_t(p->progress[u]) - first->progress[u]) > kJoinPositionSpread) return false;
    }
  }
  return true;
}

// Turns a pending join (type 0) into an admission under way (type 1). The joiner first gets the
// peer list, then its end mark, then the objects, because it accepts announcements only until the
// end mark. The other peers are told through the command stream.
void Peer::AdmitJoiner(Record& r) {
  const uint32_t joiner = r.peerIds[0];
  const uint64_t user = r.userIds.empty() ? 0 : r.userIds[0];
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    const PeerInfo* info = list_->GetPeer(i);
    uint8_t m[43] = {kKindPeerAnnouncement, 41};
    WriteU32LE(m + 2, info->endpointId);
    // A peer without a connection is still announced, with a zero address and the unavailable
    // mark, so that the joiner's list keeps the same positions as this one.
    NETID record{};
    uint8_t unavailable = 0;
    if (info->isLocal) {
      record = localRecord_;
    } else if (const PlayerBuffer* b = buffer_->FindPeer(int32_t(info->endpointId))) {
      record = ToNetId(b->endpoint);
      unavailable = b->closed ? 1 : 0;
    } else {
      unavailable = 1;
    }
    std::memcpy(m + 6, &record, sizeof(NETID));
    for (int k = 0; k < 8; ++k) m[34 + k] = uint8_t(info->userId >> (8 * k));
    m[42] = unavailable;
    buffer_->SendTo(int32_t(joiner), m, true);
  }
  const uint8_t complete[2] = {kKindPeerListComplete, 0};
  buffer_->SendTo(int32_t(joiner), complete, true);
  objects_[0]->SetLocalPeer(ownId_);
  objects_[0]->SetHostPeer(hostId_);
  objects_[0]->SendAllTo(int32_t(joiner));
  // The other peers learn of the joiner in this machine's next command,
  // the one the joiner's snapshot starts after.
  uint8_t added[138] = {kKindNewPeer, 136};
  WriteU32LE(added + 2, joiner);
  for (int k = 0; k < 8; ++k) added[6 + k] = uint8_t(user >> (8 * k));
  const NETID address = ToNetId(RecordOf(joiner));
  std::memcpy(added + 14, &address, sizeof(NETID));
  // These are the last executed command positions, in list order. The message has room for 24: the
  // last one ends at byte 42 + 96 = 138.
  for (int32_t i = 0; i < list_->GetCount() && i < 24; ++i) {
    WriteU32LE(added + 42 + 4 * i, uint32_t(commands_->LastExecutedSequence(commands_->Player(i))));
  }
  commands_->QueueCommandMessage(added);
  if (commands_->AdmitPeer(joiner, user) < 0) {
    DisconnectPeer(joiner, false);
    CompleteRecord();
    // CompleteRecord has just removed the record that r refers to, so r must not be used after it.
    return;
  }
  r.type = 1;
  r.ready[OwnIndex()] = true;
}

// Makes this machine the host. The record is completed first, so a caller that still needs it must
// copy it beforehand. The complete message tells the others that the takeover holds.
void Peer::TakeOverAsHost() {
  CompleteRecord();
  const uint8_t complete[2] = {kKindComplete, 0};
  commands_->QueueCommandMessage(complete);
  host_ = true;
  ownUp_ = true;
  hostId_ = ownId_;
  MoveHostMarks(ownId_);
  if (events_.becameHost) events_.becameHost(ownId_);
  for (int32_t i = 0; i < list_->GetCount(); ++i) {
    const PeerInfo* info = list_->GetPeer(i);
    // Peers already gone, normally including the old host, are still listed at this point. Their
    // leave records send them through the usual removal, now run by this machine.
    if (!IsPeerConnected(info->endpointId)) QueueLeaveRecord(info->endpointId);
  }
  if (events_.hostChanged) events_.hostChanged(ownId_);
}

// Advances the head record on the host. Joins go from type 0 to 1, leaves from 2 to 3 and drops
// from 7 to 8; the second type waits for all peers, then the host sends complete. A step that
// cannot run yet returns and is tried again on the next pass.
void Peer::ProcessHostRecord(Record& r, bool ready) {
  const uint8_t complete[2] = {kKindComplete, 0};
  switch (r.type) {
    case 0: {
      if (!JoinPositionsClose()) return;
      const uint32_t joiner = r.peerIds[0];
      // The others are told to connect to the joiner's address only once it
      // has answered there: a request's source address alone proves nothing.
      if (const PlayerBuffer* b = buffer_->FindPeer(int32_t(joiner)); b && !b->closed && !b->direct) {
        if (buffer_->Now() - r.queuedAt < kJoinerAnswerMs) return;
        DisconnectPeer(joiner, false);
        CompleteRecord();
        return;
      }
      bool accepted = false;
      // Pending records are left out of the user check here, because this join's own record is
      // among them and would match itself.
      if (!ClaimsSessionUser(r.join, false) && events_.joinRequest) events_.joinRequest(r.join, &accepted, false);
      if (!accepted) {
        // Its next requests (it asks again until its own time-out) are not
        // weighed again for a while.
        refusedJoiners_.push_back({RecordOf(joiner).identity, buffer_->Now() + kRefusedJoinMs});
        DisconnectPeer(joiner, false);
        CompleteRecord();
      } else if (!IsPeerConnected(joiner)) {
        CompleteRecord();
      } else {
        AdmitJoiner(r);
      }
      return;
    }
    case 1:
      if (!ready) return;
      {
        // The id is copied out before the record is completed, since completing it destroys what r
        // refers to.
        const int32_t joiner = int32_t(r.peerIds[0]);
        CompleteRecord();
        if (events_.peerAdded) events_.peerAdded(joiner);
        SendObjectChanges();
        commands_->QueueCommandMessage(complete);
      }
      return;
    case 2: {
      const int32_t p = IndexOf(r.peerIds[0]);
      if (p < 0) {
        CompleteRecord();
        return;
      }
      // The removal is announced once the peer is both disconnected and settled, so the others
      // hear of it after its last commands are dealt with here.
      if (!IsGoneAndSettled(p) || r.ready[OwnIndex()]) return;
      uint8_t m[6] = {kKindPeerRemoval, 4};
      WriteU32LE(m + 2, r.peerIds[0]);
      commands_->QueueCommandMessage(m);
      r.type = 3;
      r.ready[OwnIndex()] = true;
      return;
    }
    case 7: {
      uint8_t m[27] = {kKindDropList, 25};
      bool settled = true;
      for (uint32_t id : r.peerIds) {
        const int32_t index = IndexOf(id);
        if (index < 0) continue;
        // Reported, so that the leave notice reaches the others and their
        // connections to it end too: only then can its commands settle.
        DisconnectPeer(id, false);
        // The message names list positions, not ids, and byte 2 counts them. Positions 2 and 4
        // give bytes 2, 2, 4 from byte 2 onwards.
        m[3 + m[2]++] = uint8_t(index);
        settled = settled && IsGoneAndSettled(index);
      }
      if (m[2] == 0) {
        CompleteRecord();
        return;
      }
      if (!settled) return;
      r.ready[OwnIndex()] = true;
      commands_->QueueCommandMessage(m);
      r.type = 8;
      return;
    }
    case 8:
      if (!ready) return;
      {
        const Record dropped = r;
        RemoveDropped(dropped);
        CompleteRecord();
        SendObjectChanges();
        commands_->QueueCommandMessage(complete);
        if (events_.peersDropped) events_.peersDropped();
      }
      return;
    case 3:
      if (!ready) return;
      {
        const uint32_t p = r.peerIds[0];
        // The connection needs no closing here, because the step from type 2 already required it
        // to be gone.
        list_->RemovePeer(p);
        CompleteRecord();
        if (events_.peerRemoved) events_.peerRemoved(int32_t(p));
        SendObjectChanges();
        commands_->QueueCommandMessage(complete);
      }
      return;
    default:
      return;
  }
}

// Advances the head record on a machine that is not the host. The ready mark at its own position
// shows that its confirm was sent, which keeps it from sending one on every pass.
void Peer::ProcessPeerRecord(Record& r, bool ready) {
  const uint8_t confirm[2] = {kKindConfirm, 0};
  const int32_t own = OwnIndex();
  if (own < 0) return;
  switch (r.type) {
    case 3: {
      const int32_t p = IndexOf(r.peerIds[0]);
      if (p >= 0 && IsGoneAndSettled(p) && !r.ready[own] && !r.done[own]) {
        commands_->QueueCommandMessage(confirm);
        r.ready[own] = true;
      }
      return;
    }
    case 5: {
      // The claim goes out once the host is gone and settled, or no longer listed. The record then
      // becomes type 6 and waits for the others.
      const int32_t h = IndexOf(uint32_t(hostId_));
      if ((h < 0 || IsGoneAndSettled(h)) && !r.ready[own]) {
        const uint8_t takeover[2] = {kKindHostTakeover, 0};
        commands_->QueueCommandMessage(takeover);
        r.type = 6;
        r.ready[own] = true;
      }
      return;
    }
    case 8: {
      for (uint32_t id : r.peerIds) {
        const int32_t index = IndexOf(id);
        if (index >= 0 && !IsGoneAndSettled(index)) return;
      }
      bool connectedBefore = false;
      // If a peer listed earlier is still connected, completing the drop is left to it, and this
      // machine just confirms. With nobody connected before it, this machine goes on to type 9.
      for (int32_t i = 0; i < own; ++i) connectedBefore = connectedBefore || IsPeerConnected(list_->GetPeer(i)->endpointId);
      if (!connectedBefore) {
        r.type = 9;
      } else if (!r.ready[own]) {
        commands_->QueueCommandMessage(confirm);
        r.ready[own] = true;
      }
      return;
    }
    case 9:
      if (ready) {
        // TakeOverAsHost completes the record, so a copy is needed for the removals that follow.
        const Record dropped = r;
        TakeOverAsHost();
        RemoveDropped(dropped);
        if (events_.peersDropped) events_.peersDropped();
      }
      return;
    case 6:
      if (r.peerIds[0] == uint32_t(ownId_)) {
        if (ready) TakeOverAsHost();
      } else if (!r.ready[own]) {
        commands_->QueueCommandMessage(confirm);
        r.ready[own] = true;
        const int32_t subject = IndexOf(r.peerIds[0]);
        // The claimant sends no confirm for its own claim, so its mark is set along with this
        // machine's.
        if (subject >= 0) r.ready[subject] = true;
      }
      return;
    default:
      return;
  }
}

// Runs one round in a fixed order: give up on a record whose driver is gone, clear records that
// were given up, start a takeover if due, then advance the head. HandleStream calls it as well, so
// that give-ups and confirms act on current records.
void Peer::ProcessMembership() {
  const int32_t own = OwnIndex();
  // Give-up: the record's subject is gone for good.
  if (Record* r = Head(); r && own >= 0 && r->type <= 6 && r->type != 4) {
    // The subject is the peer the record depends on: the claimant for a takeover, otherwise the
    // host. On the host itself this is its own entry, which is up, so it does not give up.
    const uint32_t subject = (r->type == 5 || r->type == 6) ? r->peerIds[0] : uint32_t(hostId_);
    const int32_t s = IndexOf(subject);
    if (s >= 0 && !r->done[s] && IsGoneAndSettled(s)) {
      if (r->type <= 1) {
        // A joiner whose admission ends this way is marked done as well, so the clean-up does not
        // wait for it.
        const int32_t j = IndexOf(r->peerIds[0]);
        if (j >= 0) r->done[j] = true;
      }
      if (!r->done[own]) {
        r->done[own] = true;
        const uint8_t giveUp[2] = {kKindGiveUp, 0};
        commands_->QueueCommandMessage(giveUp);
      }
    }
  }
  // Clean-up: a record everyone gave up on is dropped.
  while (Record* r = Head()) {
    if (own < 0 || list_->GetCount() == 0 || !r->done[own]) break;
    bool all = true;
    // Peers that are gone and settled count as having given up. For {done, gone, not done}, the
    // record stays until the third peer gives up too.
    for (int32_t i = 0; i < list_->GetCount() && all; ++i) all = r->done[i] || IsGoneAndSettled(i);
    if (!all) break;
    if (r->type <= 1) DisconnectPeer(r->peerIds[0], false);
    CompleteRecord();
  }
  // Check: take over when every peer before this one is gone.
  if (!host_ && joinState_ == JoinState::kJoined && records_.empty() && own >= 0) {
    // The first peer in the list has nobody before it and does not start a takeover here. A peer
    // at position 2 needs both 0 and 1 gone and settled.
    bool allGone = own > 0;
    for (int32_t i = 0; i < own && allGone; ++i) allGone = IsGoneAndSettled(i);
    if (allGone) {
      Record r;
      r.type = 5;
      r.peerIds.push_back(uint32_t(ownId_));
      QueueRecord(r);
    }
  }
  if (!host_ && joinState_ != JoinState::kJoined && joinState_ != JoinState::kLost && !IsConnectedToHost()) {
    DisconnectAll();
  }
  Record* r = Head();
  if (!r) return;
  // A joiner that is not in its own list yet has no position, so nothing counts as ready for it.
  const bool ready = own >= 0 && EveryPeerReady(*r);
  if (host_) {
    ProcessHostRecord(*r, ready);
  } else {
    ProcessPeerRecord(*r, ready);
  }
}

// One pass of the peer, to be called regularly. Held notices and claims are looked at before
// ProcessMembership, so the records they queue can be worked on in the same pass.
void Peer::Update(uint32_t stepMs) {
  ScopedPacketBufferLock lock(*buffer_);
  // A long stall counts as at most 50 ms, so a call with 400 adds just 50 to the keep-alive time.
  stepMs_ = std::min<uint32_t>(stepMs, 50);
  callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(), [](const auto& c) { return !c.second; }),
                   callbacks_.end());
  if (commands_->GetRunnableCount() > PeerCommandCollection::kRunnableLimit && !ListsGonePeer()) {
    // Only the peer that piles commands up (or holds ours back) is refused;
    // the others' connections have nothing to do with it. Until a peer that
    // has gone is removed, what piles up may be waiting on it (its last
    // commands, through the peers that run them and are behind for it):
    // nobody else is refused for that.
    const int64_t offender = commands_->PickRunnableOffender();
    if (offender >= 0) {
      ++refusals_;
      DisconnectPeer(uint32_t(offender), false);
    }
  }
  // Changes are sent before the loop below clears the changed marks; the other way round, the
  // sender would find the marks already cleared.
  SendObjectChanges();
  for (auto& collection : objects_) {
    for (uint32_t i = 0; i < collection->GetObjectCount(); ++i) {
      ReplicatedObject* object = collection->GetObject(i);
      if (object && object->GetClassId() != 0) object->ClearChangedThisPass();
    }
  }
  CheckRelayedLeaves();
  CheckHeldTakeovers();
  ProcessMembership();
  commands_->UpdateCommands();
  if (joinState_ != JoinState::kNone && joinState_ != JoinState::kJoined && joinState_ != JoinState::kLost &&
      !IsConnectedToHost()) {
    DisconnectAll();
    // Marking the state as lost makes this run once per failed join.
    joinState_ = JoinState::kLost;
  }
  if (joinState_ == JoinState::kAdmitted) {
    const PlayerBuffer* hostBuffer = buffer_->FindPeer(hostId_);
    // The joiner reports ready only when the connection to the host is established. The state
    // kReadySent is what lets the host's later complete message finish the join.
    if (hostBuffer && hostBuffer->connected) {
      const uint8_t ready[2] = {kKindJoinerReady, 0};
      buffer_->SendTo(hostId_, ready, true);
      joinState_ = JoinState::kReadySent;
    }
  }
  if (keepAliveEnabled_) {
    keepAliveElapsed_ += stepMs_;
    if (keepAliveElapsed_ >= kKeepAliveMs) {
      keepAliveElapsed_ = 0;
      const uint8_t keepAlive[2] = {kKindKeepAlive, 0};
      if (ownUp_) SendToAllPeers(keepAlive);
    }
  }
  // Waiting direct messages are taken first. When there are none, one stream message is handled
  // and the direct ones are looked at again. The loop ends when both sources are empty.
  for (;;) {
    SenderRecord sender;
    if (const uint8_t* m = buffer_->GetNextMessage(&sender)) {
      if (m[0] >= kKindCommandFirst && m[0] <= kKindCommandLast) {
        commands_->HandleCommandMessage(m, uint32_t(m[1]) + 2, uint32_t(sender.peerId));
      } else {
        fromStream_ = false;
        Dispatch(m, sender);
      }
      continue;
    }
    uint32_t issuer = 0;
    const uint8_t* m = commands_->NextCommandMessage(&issuer);
    if (!m) break;
    // A stream message may have been passed on by another machine, so the sender is rebuilt from
    // its issuer.
    SenderRecord s;
    s.peerId = int32_t(issuer);
    s.endpoint = RecordOf(issuer);
    fromStream_ = true;
    Dispatch(m, s);
    fromStream_ = false;
  }
  if (communicator_) communicator_->Wake();
}

// Membership is handled first, so the object collections and callbacks already see any new own id
// or host id.
void Peer::Dispatch(const uint8_t* m, const SenderRecord& sender) {
  HandleMessage(m, sender);
  if (m[0] == kMessageUpdateAll || m[0] == kMessageCreateSnapshot || m[0] == kMessageCreate ||
      m[0] == kMessageUpdateChanged) {
    for (auto& collection : objects_) {
      collection->SetLocalPeer(ownId_);
      collection->SetHostPeer(hostId_);
      collection->HandleMessage(m, uint32_t(m[1]) + 2, sender.peerId);
    }
  }
  for (size_t i = 0; i < callbacks_.size(); ++i) {
    // An entry emptied during this loop by RemoveMessageCallback is skipped.
    if (callbacks_[i].second) callbacks_[i].second(m, sender);
  }
}

// Kinds that are not membership messages are left to the other receivers. The exact length check
// is what allows the handlers to read at fixed offsets without testing again. A wrong length is
// only counted in the stream, but costs a direct sender its connection.
void Peer::HandleMessage(const uint8_t* m, const SenderRecord& sender) {
  const int32_t expected = MembershipLength(m[0]);
  if (expected < 0) return;
  if (m[1] != expected) {
    // Not a message of ours in that shape: refused, nothing applied.
    if (fromStream_) {
      ++refusals_;
    } else {
      Refuse(sender);
    }
    return;
  }
  if (fromStream_) {
    HandleStream(m, uint32_t(sender.peerId));
  } else {
    HandleDirect(m, sender);
  }
}

void Peer::HandleDirect(const uint8_t* m, const SenderRecord& sender) {
  switch (m[0]) {
    case kKindLeaveNotice: {
      const uint32_t p = ReadU32LE(m + 2);
      if (int32_t(p) == ownId_) return;
      // A notice is taken from the leaving peer itself (or our own buffer's
      // report of its connection), or relayed by the host. The host's own
      // notice, relayed by another peer (the one to this machine may be
      // lost with it), is held until the host is silent here too: another
      // peer cannot evict a host this machine still hears. Other peers'
      // notices reach every machine through the host.
      const bool fromItself = sender.peerId == int32_t(p);
      const bool fromHost = !host_ && sender.peerId == hostId_ && hostId_ >= 0;
      if (fromItself || (fromHost && IsPeerConnected(p))) {
        TakeLeaveNotice(m, p);
      } else if (!host_ && int32_t(p) == hostId_ && sender.peerId >= 0 && IndexOf(uint32_t(sender.peerId)) >= 0 &&
                 IsPeerConnected(p)) {
        HoldRelayedLeave(p);
      }
      return;
    }
    case kKindJoinRequest: {
      if (!host_ || sender.peerId != -1) return;
      if (events_.joinRequestArrived) events_.joinRequestArrived();
      // A request that comes at a busy time is passed over without an answer or a refusal, so a
      // later one can still succeed.
      if (records_.size() > kMaxPendingJoins || commands_->GetRunnableCount() >= 50) return;
      const int32_t connection = AcceptJoiner(m, sender);
      if (connection < 0) return;
      uint8_t accepted[10] = {kKindJoinAccepted, 8};
      WriteU32LE(accepted + 2, uint32_t(connection));
      WriteU32LE(accepted + 6, uint32_t(ownId_));
      buffer_->SendTo(connection, accepted, true);
      bool ok = false;
      // This first question can only bring an early refusal message. The join is queued either
      // way, and the event is asked again, with false, when the record reaches the head; that
      // answer decides.
      if (events_.joinRequest) events_.joinRequest(m, &ok, true);
      if (!ok) {
        const uint8_t refused[2] = {kKindJoinRefused, 0};
        buffer_->SendTo(connection, refused, false);
      }
      QueueJoinRecord(connection, m);
      return;
    }
    case kKindJoinAccepted: {
      if (host_ || joinState_ != JoinState::kConnecting || sender.peerId != hostConnection_) {
        Refuse(sender);
        return;
      }
      const int32_t own = int32_t(ReadU32LE(m + 2));
      const int32_t hostId = int32_t(ReadU32LE(m + 6));
      // The two ids must differ, the own id may not lie below kHostPeerId, and neither may exceed
      // kMaxPeerId. Otherwise later lookups by id could confuse this machine with another peer.
      if (own <= kHostPeerId - 1 || hostId < 0 || own == hostId || own > kMaxPeerId || hostId > kMaxPeerId) {
        Refuse(sender);
        return;
      }
      joinState_ = JoinState::kAccepted;
      ownId_ = own;
      ownUp_ = true;
      hostId_ = hostId;
      // A connection that already uses the number this machine was given is closed, so that the id
      // stands for this machine alone.
      if (buffer_->FindPeer(own)) buffer_->ClosePeer(own, true);
      buffer_->RenamePeer(hostConnection_, hostId);
      hostConnection_ = hostId;
      // Ids this machine hands out, should it become the host, follow its own.
      buffer_->SetNextPeerId(own + 1);
      // Type 4 stands for this machine's own join. It stays at the head until the host's complete
      // message arrives.
      Record r;
      r.type = 4;
      r.peerIds.push_back(uint32_t(own));
      QueueRecord(r);
      return;
    }
    case kKindPeerAnnouncement: {
      if (host_ || joinState_ != JoinState::kAccepted || sender.peerId != hostId_) {
        Refuse(sender);
        return;
      }
      const uint32_t id = ReadU32LE(m + 2);
      const NETID record = ReadNetId(m + 6);
      uint64_t user = 0;
      for (int k = 0; k < 8; ++k) user |= uint64_t(m[34 + k]) << (8 * k);
      if (int32_t(id) == ownId_ || IndexOf(id) >= 0 || id > 0xFFFF) return;
      if (Record* r = Head(); r && r->type == 4 && r->peerIds.size() < PeerList::kMaxPeers) {
        r->peerIds.push_back(id);
        r->userIds.push_back(user);
        r->addresses.push_back(FromNetId(record));
      }
      // The host is already connected, and a peer marked unavailable gets no connection and so
      // counts as gone from the start.
      if (m[42] == 0 && int32_t(id) != hostId_) OpenConnection(FromNetId(record), int32_t(id));
      // Entries are added in the order of the host's announcements, which keeps positions equal on
      // both sides.
      list_->AddPeer(false, int32_t(id) == hostId_, id, user);
      return;
    }
    case kKindPeerListComplete:
      if (host_ || joinState_ != JoinState::kAccepted || sender.peerId != hostId_) {
        Refuse(sender);
        return;
      }
      joinState_ = JoinState::kAdmitted;
      // This machine's entry comes after those of the announced peers, since the host lists a
      // joiner behind the members it already has.
      list_->AddPeer(true, false, uint32_t(ownId_), ownUserId_);
      return;
    case kKindJoinerReady: {
      Record* r = Head();
      // The report counts only from the joiner that the head record is admitting.
      if (!r || r->type != 1 || r->peerIds.empty() || int32_t(r->peerIds[0]) != sender.peerId) return;
      r->joinerReady = true;
      const int32_t j = IndexOf(r->peerIds[0]);
      if (j >= 0) r->ready[j] = true;
      return;
    }
    case kKindKeepAlive:
    case kKindJoinRefused:
      return;
    default:
      // Membership steps that only travel in the command stream.
      Refuse(sender);
      return;
  }
}

// Handles membership steps that reach the machines in one common order. The issuer and this
// machine must both be listed, because the marks are kept by list position.
void Peer::HandleStream(const uint8_t* m, uint32_t issuer) {
  const int32_t from = IndexOf(issuer);
  if (from < 0 || OwnIndex() < 0) return;
  const bool byHost = int32_t(issuer) == hostId_;
  switch (m[0]) {
    case kKindGiveUp:
      for (Record& r : records_) {
        // A give-up names no record, so it counts for the oldest one this peer has not given up
        // yet. After giving up the first, its next give-up marks the second.
        if (!r.done[from]) {
          r.done[from] = true;
          break;
        }
      }
      ProcessMembership();
      return;
    case kKindConfirm:
      // Outdated records are cleared before the confirm is credited, as it goes to the first
      // record the issuer has not given up.
      ProcessMembership();
      for (Record& r : records_) {
        if (r.done[from]) continue;
        r.ready[from] = true;
        // A new peer this machine cannot reach is reported gone to the one
        // that confirmed it.
        if (r.type == 1 && !r.peerIds.empty() && !IsPeerConnected(r.peerIds[0])) {
          uint8_t notice[6] = {kKindLeaveNotice, 4};
          WriteU32LE(notice + 2, r.peerIds[0]);
          buffer_->SendTo(int32_t(issuer), notice, true);
        }
        break;
      }
      return;
    case kKindComplete: {
      Record* r = Head();
      if (!r) return;
      // A complete message normally comes from the host. In a takeover the claimant may send it,
      // provided the peers before it are gone here too.
      bool byNewHost = r->type == 6 && !r->peerIds.empty() && r->peerIds[0] == issuer && ClaimantMayTakeOver(issuer);
      // After a drop that took the host, the first peer left completes it.
      if (r->type == 8 && std::find(r->peerIds.begin(), r->peerIds.end(), issuer) == r->peerIds.end()) {
        bool first = true;
        for (int32_t i = 0; i < from; ++i) {
          const uint32_t id = list_->GetPeer(i)->endpointId;
          // The issuer must have no staying peer before it. In list [1, 2, 3] with 1 dropped, a
          // complete from 2 is accepted, but one from 3 is not, because 2 stays.
          first = first && std::find(r->peerIds.begin(), r->peerIds.end(), id) != r->peerIds.end();
        }
        byNewHost = first;
      }
      if (!byHost && !byNewHost) {
        ++refusals_;
        return;
      }
      switch (r->type) {
        case 3: {
          const uint32_t p = r->peerIds[0];
          DisconnectPeer(p, true);
          list_->RemovePeer(p);
          CompleteRecord();
          if (events_.peerRemoved) events_.peerRemoved(int32_t(p));
          return;
        }
        case 4:
          // The host can complete the join only after this machine has reported ready. In any
          // other state the two disagree, and the connections are closed.
          if (joinState_ == JoinState::kReadySent) {
            joinState_ = JoinState::kJoined;
          } else {
            DisconnectAll();
          }
          CompleteRecord();
          return;
        case 8: {
          const Record dropped = *r;
          RemoveDropped(dropped);
          CompleteRecord();
          const PeerInfo* first = list_->GetPeer(0);
          // If the drop removed the host, the peer now first in the list takes its place. If the
          // first entry already has the host mark, nothing changes.
          if (first && !first->isHost) {
            hostId_ = int32_t(first->endpointId);
            host_ = hostId_ == ownId_;
            ownUp_ = true;
            MoveHostMarks(hostId_);
            if (events_.hostChanged) events_.hostChanged(hostId_);
          }
          if (events_.peersDropped) events_.peersDropped();
          return;
        }
        case 6: {
          const int32_t newHost = int32_t(r->peerIds[0]);
          CompleteRecord();
          hostId_ = newHost;
          host_ = false;
          ownUp_ = true;
          MoveHostMarks(newHost);
          if (events_.hostChanged) events_.hostChanged(newHost);
          return;
        }
        default:
          CompleteRecord();
          return;
      }
    }
    case kKindNewPeer: {
      if (!byHost || host_) {
        ++refusals_;
        return;
      }
      const uint32_t id = ReadU32LE(m + 2);
      if (int32_t(id) == ownId_ || IndexOf(id) >= 0 || id > 0xFFFF) {
        ++refusals_;
        return;
      }
      uint64_t user = 0;
      for (int k = 0; k < 8; ++k) user |= uint64_t(m[6 + k]) << (8 * k);
      Record r;
      r.type = 1;
      r.peerIds.push_back(id);
      r.userIds.push_back(user);
      r.addresses.push_back(FromNetId(ReadNetId(m + 14)));
      // The host is ready because it sent this message, and this machine because it confirms right
      // away. The marks still open belong to the remaining peers and the joiner.
      r.ready[from] = true;
      r.ready[OwnIndex()] = true;
      QueueRecord(r);
      const uint8_t confirm[2] = {kKindConfirm, 0};
      commands_->QueueCommandMessage(confirm);
      OpenConnection(r.addresses[0], int32_t(id));
      const int32_t index = list_->AddPeer(false, false, id, user);
      if (index >= 0) {
        int32_t positions[24];
        for (int32_t u = 0; u < 24; ++u) positions[u] = int32_t(ReadU32LE(m + 42 + 4 * u));
        // Only positions of peers listed before the joiner are passed on: a joiner at position 3
        // uses entries 0 to 2.
        commands_->SetJoinPositions(index, positions, uint32_t(std::min(index, 24)));
      }
      return;
    }
    case kKindPeerRemoval: {
      if (!byHost || host_) {
        ++refusals_;
        return;
      }
      const uint32_t p = ReadU32LE(m + 2);
      if (int32_t(p) == ownId_) {
        // This machine is the one being removed, so it leaves the whole session instead of queuing
        // a record.
        DisconnectAll();
        return;
      }
      if (IndexOf(p) < 0) return;
      DisconnectPeer(p, true);
      Record r;
      r.type = 3;
      r.peerIds.push_back(p);
      // The host has settled the removal before announcing it. This machine's confirm follows from
      // ProcessPeerRecord once the peer is settled here too.
      r.ready[from] = true;
      QueueRecord(r);
      return;
    }
    case kKindDropList: {
      if (!byHost || host_) {
        ++refusals_;
        return;
      }
      const uint32_t n = std::min<uint32_t>(m[2], 23);
      bool listsOwn = false;
      std::vector<bool> listed(size_t(list_->GetCount()), false);
      for (uint32_t k = 0; k < n; ++k) {
        // Positions beyond the end of the list are ignored. With list [1, 2, 3, 4] and position 2
        // named, peers 1, 2 and 4 drop peer 3, while peer 3 itself drops 1, 2 and 4.
        if (m[3 + k] < listed.size()) listed[m[3 + k]] = true;
        listsOwn = listsOwn || int32_t(m[3 + k]) == OwnIndex();
      }
      Record r;
      r.type = 8;
      r.ready[from] = true;
      for (int32_t i = 0; i < list_->GetCount(); ++i) {
        // Dropped itself, this machine parts from every peer that stays.
        const bool drop = listsOwn ? (!listed[size_t(i)] && i != OwnIndex()) : listed[size_t(i)];
        if (!drop) continue;
        const uint32_t id = list_->GetPeer(i)->endpointId;
        r.peerIds.push_back(id);
        DisconnectPeer(id, true);
      }
      QueueRecord(r);
      return;
    }
    case kKindHostTakeover: {
      if (host_) {
        ++refusals_;
        return;
      }
      // Taken only once the peers before the claimant have gone here too; a
      // machine that still hears the host does not follow another. Held
      // outside the ring, so that a claim never taken leaves no record the
      // others lack.
      if (ClaimantMayTakeOver(issuer)) {
        QueueTakeoverRecord(issuer);
      } else if (heldTakeovers_.size() < PeerList::kMaxPeers &&
                 std::none_of(heldTakeovers_.begin(), heldTakeovers_.end(),
                              [issuer](const auto& held) { return held.first == issuer; })) {
        // A claimant has at most one held claim, with the time of its first, and
        // CheckHeldTakeovers measures the waiting time from there.
        heldTakeovers_.push_back({issuer, buffer_->Now()});
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace NETWORK
