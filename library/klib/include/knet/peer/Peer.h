#pragma once
// A machine's node in a game session: it knows its own peer id and the
// host's, sends to one connection or to every peer, keeps a keep-alive
// going, offers every incoming message to its callbacks, routes the ordered
// command messages through the peer command stream, and runs the membership
// protocol: joining (messages 8, 20, 10, 64, 55), leaving and loss, host
// takeover and admission of late joiners. Every membership change is a
// record that every peer confirms in the command stream's common order.
//
// Remote input is checked: membership messages are taken only from the peer
// and path that may send them, a join names no address but its sender's own
// (or a known relay), and a joiner cannot take over the id of a player in
// the session.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "knet/datagram/NetworkBuffer.h"
#include "knet/peer/PeerCommandStream.h"
#include "knet/peer/PeerList.h"
#include "knet/replication/ReplicatedObject.h"
#include "knet/session/NetId.h"

namespace NETWORK {

class NetworkCommunicatorBase;

enum PeerMembershipKind : uint8_t {
  kKindJoinAccepted = 8,
  kKindJoinRefused = 9,
  kKindPeerListComplete = 10,
  kKindLeaveNotice = 11,
  kKindKeepAlive = 19,
  kKindPeerAnnouncement = 20,
  kKindGiveUp = 35,
  kKindNewPeer = 50,
  kKindPeerRemoval = 51,
  kKindHostTakeover = 52,
  kKindDropList = 53,
  kKindConfirm = 54,
  kKindComplete = 55,
  kKindJoinerReady = 64,
};

enum class JoinState : int32_t {
  kNone = 0,
  kConnecting = 1,
  kAccepted = 2,
  kAdmitted = 3,
  kReadySent = 4,
  kJoined = 5,
  kLost = 6,
};

// The sender of a dispatched message: its connection id (-1 outside any
// connection) and its address record.
using PeerMessageCallback = std::function<void(const uint8_t* message, const SenderRecord& sender)>;

class Peer : public PeerLink, public ReplicationTransport {
 public:
  static constexpr int32_t kHostPeerId = 1;
  static constexpr int32_t kMaxPeerId = 0xFFFF;
  static constexpr uint32_t kRecordRing = 48;
  static constexpr uint32_t kMaxPendingJoins = 12;
  static constexpr uint32_t kKeepAliveMs = 500;
  static constexpr uint32_t kJoinMessageBytes = 79;
  static constexpr int32_t kJoinPositionSpread = 64;
  static constexpr uint32_t kRefusedJoinMs = 15000;
  // A leave notice relayed by a third peer is taken once the peer it names
  // has been silent here this long (two keep-alives; a live connection sends
  // every 100 ms), and forgotten when that peer talks on for the silence
  // time-out.
  static constexpr uint32_t kRelayedLeaveSilenceMs = 1000;
  // A takeover claimed while a peer before the claimant still talks here is
  // held this long (a silence time-out: a peer that is really gone has been
  // closed by then), then refused.
  static constexpr uint32_t kHeldTakeoverMs = uint32_t(PlayerBuffer::kSilenceMs);
  // A joiner whose connection has not answered at its address this long
  // after its request is not admitted (it may ask again).
  static constexpr uint32_t kJoinerAnswerMs = uint32_t(PlayerBuffer::kSilenceMs);

  struct Events {
    std::function<void(int32_t)> peerRemoved;
    // (join message, accepted in/out, probe)
    std::function<void(const uint8_t*, bool*, bool)> joinRequest;
    std::function<void(int32_t)> peerAdded;
    std::function<void()> peersDropped;
    std::function<void(int32_t)> becameHost;
    std::function<void(int32_t)> hostChanged;
    std::function<void()> joinRequestArrived;
  };

  // Rewrites the address record of a third party before a connection to it
  // is opened (a machine behind a translating relay); false keeps it.
  using AddressRouter = std::function<bool(EndpointRecord* record)>;

  // The buffer's identity is this machine's identity word in the session.
  Peer(NetworkBuffer* buffer, NetworkCommunicatorBase* communicator);
  ~Peer() override;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Creates the session with this machine as its host.
  void Host(uint64_t userId);
  // Asks the host at `host` (its identity and address) to be admitted.
  void Join(const EndpointRecord& host, uint64_t userId);
  // The same with a whole join request (kJoinMessageBytes, built by the
  // game session): its users and session fields go as they are, the address
  // record is this machine's own.
  void Join(const EndpointRecord& host, const uint8_t* joinMessage);
  // Tells every peer this machine leaves and breaks its connections.
  void Leave();
  // On the host: drops the named peers from the session (a decision of the
  // game, such as the lockstep's vote); false elsewhere or when none of them
  // is a peer of the session.
  bool DropPeers(const std::vector<uint32_t>& peerIds);

  void Update(uint32_t stepMs);
  void HandleMessage(const uint8_t* message, const SenderRecord& sender);
  // Returns a token for RemoveMessageCallback.
  uint32_t AddMessageCallback(PeerMessageCallback callback) {
    callbacks_.push_back({++nextCallbackToken_, std::move(callback)});
    return nextCallbackToken_;
  }
  // Safe while messages are being offered: the entry is emptied at once and
  // taken out of the list at the next update.
  void RemoveMessageCallback(uint32_t token);

  // Queues a message in this machine's next command (target: the one peer
  // that executes it, or -1).
  bool QueueCommandMessage(const uint8_t* message, int32_t target = -1);

  bool IsConnectedToHost() const;
  bool IsPeerConnected(uint32_t endpointId) const override;
  void SendReliable(uint32_t endpointId, const uint8_t* message) override;
  void SendToAllPeers(const uint8_t* message) override;
  void DisconnectPeer(uint32_t endpointId, bool left) override;
  void DisconnectAll();
  void SendToConnection(int32_t connection, const uint8_t* message, bool reliable);

  // The session's replicated objects: collection 0 (open) and 1 (closed
  // until a game opens it). Their broadcasts travel in the command stream,
  // so every machine applies them in the common order.
  ReplicatedObjectCollection& GetObjects(uint32_t collection) { return *objects_[collection & 1]; }
  void Broadcast(const uint8_t* message, uint32_t size) override;
  void SendTo(int32_t connection, const uint8_t* message, uint32_t size) override;

  // Addresses that a join request may name besides its sender's own.
  void AddKnownRelay(uint32_t address, uint16_t port);
  void SetAddressRouter(AddressRouter router) { router_ = std::move(router); }

  Events& GetEvents() { return events_; }
  bool IsHost() const { return host_; }
  int32_t GetOwnId() const { return ownId_; }
  int32_t GetHostId() const { return hostId_; }
  JoinState GetJoinState() const { return joinState_; }
  uint32_t GetPendingRecords() const { return uint32_t(records_.size()); }
  uint32_t GetStepMs() const { return stepMs_; }
  PeerList& GetPeerList() { return *list_; }
  PeerCommandCollection& GetCommands() { return *commands_; }
  NetworkBuffer& GetBuffer() { return *buffer_; }
  const NETID& GetLocalRecord() const { return localRecord_; }
  // Messages and joins refused as not following the protocol.
  uint32_t GetRefusals() const { return refusals_ + commands_->GetRefusals(); }
  void SetKeepAlive(bool enabled) { keepAliveEnabled_ = enabled; }

 private:
  struct Record {
    uint32_t type = 0;
    std::vector<uint32_t> peerIds;
    std::vector<uint64_t> userIds;
    std::vector<EndpointRecord> addresses;
    uint8_t join[kJoinMessageBytes] = {7, 77};
    bool ready[PeerList::kMaxPeers] = {};
    bool done[PeerList::kMaxPeers] = {};
    bool joinerReady = false;
    uint32_t queuedAt = 0;  // type 0: when the joiner's connection was opened
  };

  bool QueueRecord(const Record& record);
  void CompleteRecord();
  Record* Head() { return records_.empty() ? nullptr : &records_.front(); }
  int32_t OwnIndex() const { return list_->localPeerIndex; }
  int32_t IndexOf(uint32_t peerId) const { return list_->FindPeerIndex(peerId); }
  bool IsGoneAndSettled(int32_t index);
  // A peer of the list has gone and is not removed yet.
  bool ListsGonePeer() const;
  bool EveryPeerReady(const Record& r);
  void ProcessMembership();
  void ProcessHostRecord(Record& r, bool ready);
  void ProcessPeerRecord(Record& r, bool ready);
  void QueueLeaveRecord(uint32_t peerId);
  void QueueJoinRecord(int32_t connection, const uint8_t* join);
  void Confirm(Record& r);
  void TakeOverAsHost();
  void MoveHostMarks(int32_t newHostId);
  bool JoinPositionsClose();
  void AdmitJoiner(Record& r);
  int32_t AcceptJoiner(const uint8_t* join, const SenderRecord& sender);
  bool IsIdTaken(int32_t id) const;
  bool ClaimsSessionUser(const uint8_t* join, bool withRecords) const;
  bool IsKnownRelay(uint32_t address, uint16_t port) const;
  // A record from the host that names a peer's address (not this machine's
  // own, not a broadcast or multicast one).
  bool MayConnectTo(const EndpointRecord& record) const;
  void OpenConnection(EndpointRecord record, int32_t peerId);
  EndpointRecord RecordOf(uint32_t peerId) const;
  void HandleDirect(const uint8_t* m, const SenderRecord& sender);
  void HandleStream(const uint8_t* m, uint32_t issuer);
  void Dispatch(const uint8_t* m, const SenderRecord& sender);
  void Refuse(const SenderRecord& sender);
  void SendObjectChanges();
  void RemoveDropped(const Record& r);
  void TakeLeaveNotice(const uint8_t* notice, uint32_t peerId);
  void HoldRelayedLeave(uint32_t peerId);
  void CheckRelayedLeaves();
  // Every peer before the claimant in the list, and the host, is gone here;
  // `talking` (optional) is set when one that is not has been heard lately.
  bool ClaimantMayTakeOver(uint32_t claimant, bool* talking = nullptr) const;
  void QueueTakeoverRecord(uint32_t claimant);
  void CheckHeldTakeovers();

  NetworkBuffer* buffer_;
  NetworkCommunicatorBase* communicator_;
  Events events_;
  bool host_ = false;
  int32_t hostId_ = -1;
  bool ownUp_ = false;
  int32_t ownId_ = -1;
  JoinState joinState_ = JoinState::kNone;
  uint32_t stepMs_ = 0;
  bool keepAliveEnabled_ = true;
  uint32_t keepAliveElapsed_ = kKeepAliveMs;
  uint64_t ownUserId_ = 0;
  int32_t hostConnection_ = -1;
  PeerList* list_;
  PeerCommandCollection* commands_;
  std::deque<Record> records_;
  std::vector<std::pair<uint32_t, PeerMessageCallback>> callbacks_;
  uint32_t nextCallbackToken_ = 0;
  NETID localRecord_{};
  std::vector<std::pair<uint32_t, uint16_t>> knownRelays_;
  // Identities whose join was refused, with the time until which their
  // requests are ignored.
  std::vector<std::pair<uint32_t, uint32_t>> refusedJoiners_;
  AddressRouter router_;
  // Leave notices relayed by a third peer: (peer named, arrival time).
  std::vector<std::pair<uint32_t, uint32_t>> relayedLeaves_;
  // Takeovers (message 52) held until the peers before their claimant are
  // gone here: (claimant, arrival time).
  std::vector<std::pair<uint32_t, uint32_t>> heldTakeovers_;
  std::unique_ptr<ReplicatedObjectCollection> objects_[2];
  bool fromStream_ = false;
  uint32_t refusals_ = 0;
};

// This machine's identity word in sessions: made once per process from
// what differs between machines and runs (never zero), unless one was set.
uint32_t MachineIdentity();

}  // namespace NETWORK
