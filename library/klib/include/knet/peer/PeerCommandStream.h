#pragma once
// The peer command stream: the messages a machine queues during one update
// become one numbered command, broadcast in fragments to every other peer;
// receivers execute remote commands one message at a time, in an order every
// machine shares: one issuer's commands run in sequence, and when a peer
// starts a remote command it announces it (kind 39), so that its own next
// command waits for that one everywhere. A command is released once every
// live peer has acknowledged it. Recovery (a peer lost mid-command: the rest
// is asked from a holder, or the command is abandoned everywhere) and the
// admission of late joiners (a snapshot, forwarded commands, relaying until
// the other peers have caught up) live here too.
//
// Every table has a fixed room; a remote peer that would overflow one, or
// that names commands beyond a ring's reach, is refused (its connection
// alone is broken) instead of corrupting the stream.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "knet/peer/PeerList.h"

namespace NETWORK {

enum PeerCommandKind : uint8_t {
  kKindCommandFragment = 37,
  kKindExecutionNotice = 39,
  kKindCommandRequest = 40,
  kKindRelayHeader = 41,
  kKindTargetMarker = 42,
  kKindDependencyEdge = 43,
  kKindStreamBases = 44,
  kKindProgressSnapshot = 45,
  kKindFinalCount = 47,
  kKindCommandFirst = 37,
  kKindCommandLast = 62,
};

class PeerCommandPlayer;

struct PeerCommand {
  std::vector<uint8_t> payload;  // whole messages back to back
  size_t cursor = 0;
  bool cursorSet = false;
  int32_t sequence = 0;
  int32_t relaySource = -1;
  int32_t target = -2;
  std::vector<PeerCommand*> waitsOn;
  std::vector<PeerCommand*> waitedBy;
  std::vector<std::pair<uint32_t, int32_t>> finishedPredecessors;
  std::vector<std::vector<uint8_t>> pendingNotices;
  PeerCommandPlayer* owner = nullptr;
  bool complete = false;
  bool finished = false;
  bool hasData = false;
  bool abandoned = false;
  // Asked of another peer (relaySource): its answer has begun to arrive.
  bool answered = false;
  // Asked of another peer, but the issuer's own copy came before any of the
  // answer and is the command; the answer, still on its way, is read past.
  bool ownCopy = false;
  // Updates this command has waited for its issuer while another peer
  // already ran it.
  uint32_t overdue = 0;
  // Fragments of the issuer's own stream handled here, and the leading
  // fragments joiners have been given (from that stream, a forward or an
  // answer: each source cuts the same payload the same way).
  uint32_t streamFragments = 0;
  uint32_t relayedFragments = 0;
};

struct PeerCommandRing {
  static constexpr int32_t kSlots = 384;
  int32_t baseSequence = 0;
  std::deque<PeerCommand*> commands;  // sequence baseSequence + k at k
  int32_t Count() const { return int32_t(commands.size()); }
};

class PeerCommandPlayer : public PeerPlayerInterface {
 public:
  static constexpr uint32_t kMaxHeld = 384;
  static constexpr uint32_t kMaxJoinRecords = 24;
  static constexpr uint32_t kMaxPendingFinalCounts = 24;

  struct JoinRecord {
    int32_t sequence;
    int32_t joinerIndex;
  };

  ~PeerCommandPlayer() override;
  // Frees the commands (the collection is gone or the peer is removed).
  void FreeCommands();
  void Initialise() override;

  std::vector<int32_t> progress;
  std::vector<int32_t> finalCounts;
  PeerCommandRing ring;
  std::vector<std::vector<uint8_t>> held;
  bool blocked = false;
  bool closed = false;
  bool initialised = false;
  std::vector<JoinRecord> joinRecords;
  std::vector<std::pair<uint32_t, int32_t>> pendingFinalCounts;

  int32_t Index() const { return peer ? peer->index : -1; }
  uint32_t Endpoint() const { return peer ? peer->endpointId : 0; }
};

class PeerCommandCollection : public PeerPlayerCollectionInterface {
 public:
  static constexpr uint32_t kMaxRelayRecords = 16;
  static constexpr uint32_t kMaxRunnable = 384;
  static constexpr uint32_t kRunnableLimit = 256;
  static constexpr uint32_t kFragmentRoom = 249;
  // A command a live peer has run but its issuer has not sent here for this
  // many updates is fetched from that peer instead.
  static constexpr uint32_t kOverdueUpdates = 60;

  // Registers with the list; the list owns and destroys the collection.
  explicit PeerCommandCollection(PeerList* list);
  ~PeerCommandCollection() override;

  PeerPlayerInterface* CreatePlayer(PeerInfo* peer) override;
  void OnPeerAdded(int32_t index, uint32_t endpointId) override;
  void OnPeerRemoved(int32_t index, uint32_t endpointId) override;

  // Queues a message for every other peer (target: the one endpoint that
  // executes it, or -1). False when it could not be queued.
  bool QueueCommandMessage(const uint8_t* message, int32_t target = -1);
  // A message of kinds 37 to 62 from a connection.
  void HandleCommandMessage(const uint8_t* message, uint32_t size, uint32_t senderEndpoint);
  // The next remote message to dispatch with its issuer, or null.
  const uint8_t* NextCommandMessage(uint32_t* issuerEndpoint);
  void UpdateCommands();

  // Admission of a new peer by this machine (the peer is added here).
  int32_t AdmitPeer(uint32_t endpointId, uint64_t userId);
  void SendJoinState(int32_t newIndex);
  bool AddJoinRecord(PeerCommandPlayer* player, int32_t joinerIndex);
  void PruneJoinRecords(PeerCommandPlayer* player);
  bool IsPeerSettled(PeerCommandPlayer* player);
  bool CanSettle(PeerCommandPlayer* player);
  int32_t LastExecutedSequence(PeerCommandPlayer* player);
  void MarkExecutedUpTo(PeerCommandPlayer* player, int32_t sequence);
  void AbandonAll(PeerCommandPlayer* player);
  // Gives a new peer (admitted elsewhere, message 50) the positions of the
  // peers before it.
  void SetJoinPositions(int32_t index, const int32_t* positions, uint32_t count);

  PeerCommandPlayer* Player(int32_t index) const;
  // Takes a command being freed out of the runnable list.
  void ForgetCommand(PeerCommand* command);
  PeerCommandPlayer* PlayerOf(uint32_t endpointId) const;
  PeerCommandPlayer* LocalPlayer() const { return list ? Player(list->localPeerIndex) : nullptr; }
  uint32_t GetRunnableCount() const { return uint32_t(runnable_.size()); }
  // The remote peer to refuse when the runnable list is over its limit: the
  // one most commands wait on, whether to run (their issuer) or to be
  // released (a peer behind on ours too). -1 when there is none.
  int64_t PickRunnableOffender() const;
  bool IsJoining() const { return joining_; }
  uint32_t GetRefusals() const { return refusals_; }
  uint32_t GetRelayRecordCount() const { return uint32_t(relayRecords_.size()); }

 private:
  struct RelayRecord {
    uint32_t relayEndpoint;
    uint32_t originEndpoint;
    bool abandoned;
  };

  PeerLink* Link() const { return list ? list->GetLink() : nullptr; }
  bool Connected(uint32_t endpoint) const { return Link() && Link()->IsPeerConnected(endpoint); }
  void Refuse(uint32_t endpoint);
  PeerCommand* GetCommand(PeerCommandPlayer* player, int32_t sequence);
  bool AddDependency(PeerCommand* command, int32_t sequence, int32_t peerIndex);
  void ReleaseDependents(PeerCommand* command);
  void RemoveRunnable(PeerCommand* command);
  bool AppendRunnable(PeerCommand* command);
  // The number of fragments sent.
  uint32_t SendFragments(PeerCommand* command, int32_t forwardTo);
  void Broadcast(PeerCommand* command);
  uint32_t Forward(PeerCommand* command, uint32_t endpoint);
  void SendFinalCount(PeerCommandPlayer* player, int32_t to);
  int32_t FinalCount(PeerCommandPlayer* player);
  void BroadcastOpenLocalCommand();
  bool ResolveOrigin(uint32_t sender, uint32_t* origin, bool* relayed, bool* abandoned);
  // An answer to a request of ours whose last fragment has not come yet:
  // what its sender relays about its origin goes on filling that command
  // (or is read past, when the issuer's own copy came first).
  struct Answer {
    uint32_t sender;
    uint32_t origin;
    int32_t sequence;
    bool fill;
    uint32_t fragments;  // of the answer so far
  };
  // The command a fragment went to (null: none, or read past).
  PeerCommand* HandleFragment(PeerCommandPlayer* origin, const uint8_t* fragment, uint32_t sender, bool relayed);
  PeerCommand* ApplyAnswerFragment(PeerCommandPlayer* origin, const Answer& answer, const uint8_t* fragment,
                                   uint32_t sender, bool last);
  static void AppendFragment(PeerCommand* command, const uint8_t* fragment, bool last);
  void HandleNotice(PeerCommandPlayer* origin, const uint8_t* notice, uint32_t sender);
  void ApplyNotice(PeerCommandPlayer* origin, PeerCommand* command, const uint8_t* notice);
  void ApplyPendingNotices();
  // True when the message went to some joiner.
  bool RelayToJoiners(PeerCommandPlayer* origin, const uint8_t* message, bool abandoned, uint32_t exclude);
  bool NeedsRelay(PeerCommandPlayer* origin, int32_t* joinerIndices, uint32_t* count);
  void ReleaseHeld(PeerCommandPlayer* player);
  bool ExecuteStep(PeerCommand* command, const uint8_t** message);
  bool IsAbandoned(PeerCommand* command);
  bool IsHeldByLivePeer(PeerCommand* command);
  bool CanRequest(PeerCommandPlayer* player, uint32_t holder, int32_t sequence);
  bool RequestCommand(PeerCommand* command, PeerCommandPlayer* holder);
  void UpdatePlayer(PeerCommandPlayer* player);
  void ReleaseAcknowledged(PeerCommandPlayer* player);
  void Pop(PeerCommandPlayer* player);
  void HandleRequest(const uint8_t* m, uint32_t sender);
  void HandleEdge(const uint8_t* m, uint32_t sender);
  void HandleBases(const uint8_t* m);
  void HandleSnapshot(const uint8_t* m);
  void HandleFinalCount(const uint8_t* m, uint32_t sender);
  void SendEdge(uint32_t to, uint32_t p, uint32_t q, int32_t c, int32_t d);

  std::vector<RelayRecord> relayRecords_;
  std::vector<Answer> answers_;
  std::vector<PeerCommand*> runnable_;
  uint32_t collectionId_ = 0;
  bool joining_ = true;
  bool relayAbandoned_ = false;
  uint32_t refusals_ = 0;
  // The endpoint being handled, refused once its message is done.
  int64_t refuseAfter_ = -1;
};

}  // namespace NETWORK
