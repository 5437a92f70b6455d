#pragma once
// The lockstep communicator's transport over the datagram layer. Every data
// message (0x41/0x42) of the local stream is kept in a store of every
// machine's stream (origins) until every peer holds it, and the transport is
// the endpoint's datagram lane: each datagram built for a peer takes, as far
// as its budget goes, this machine's newest acknowledgement of the peer's
// stream (0x49/0x4A), then the local sequences the peer lacks, oldest first
// (one not acknowledged within a round trip and a datagram interval is
// offered again), then the latest fountain pass. The communicator's own
// offers only fill the store: a queue that drops its oldest messages would
// lose the very sequence the peer waits for. Fountain passes bring each peer
// up to date: a header of what this machine holds, then code words over the
// sequences the peer lacks (knet/fountain), so that a lost datagram is made
// good by the next pass instead of waiting for a resend. Plain copies of
// lacking sequences ride along. A sequence a peer holds reaches the
// communicator once, in sequence order of its origin, whichever way it came.
// While a match runs, the endpoint paces each peer at kLaneRate at least. A
// new local sequence and a newer acknowledgement make the peer due at once
// and go in its next datagram whatever the endpoint's budget (the lane's
// prompt messages): the stream's pace is the frames', so a race that runs
// faster than real time is not held to a wall-clock rate, and a lockstep
// frame waits for no datagram interval. Offers again, fountain passes and
// repeated acknowledgements wait for the budget.
//
// On the wire a fountain packet is [kind][L + 2][message number, 16 bits
// little-endian][L payload bytes]: the datagram's number is not known when a
// message is queued, so the number that seeds the code words travels with
// every packet. The alternate kinds are used at parity 0, as the
// communicator's.
//
// A machine that joins a running match takes every other machine's stream
// from the sequence where that machine restarted it for the joiner
// (EnterStream); the others count what lies before as held by the joiner
// (PeerEntersStream), and a lane cut while its seat was empty serves the
// joiner's machine once it is there (Reconnect). Until its own frames start
// the joiner keeps taking and holding what arrives (Pump), so that nobody's
// store waits for it.
//
// Everything from a peer is outside input: messages of other kinds or of the
// other parity, lengths past their bytes, origins outside the match and
// sequences outside the store's window are refused or dropped and counted;
// nothing a peer sends can make the store grow past 384 sequences an origin.
//
// Main thread and the endpoint's network thread (the lane); every call takes
// the endpoint's lock.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "kcore/net/SymbolCompressor.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/datagram/PlayerBuffer.h"
#include "knet/fountain/FountainMessage.h"

namespace NETWORK {

class NetworkBuffer;

// The machines of a match on the endpoint: for every peer index the
// endpoint's peer id (the local machine's entry is not used).
struct LockStepNetPeers {
  int local = 0;
  std::vector<int32_t> peerIds;
};

class LockStepNetTransport final : public KENGINE::LockStepPeerTransport, public DatagramLane {
 public:
  static constexpr uint32_t kCodedBudget = 128;
  static constexpr uint32_t kPassIntervalMs = 30;
  static constexpr uint32_t kHeartbeatMs = 100;
  static constexpr std::size_t kMaxPending = 64;
  // The least pace of a match's peers, bits a second: a loaded race's first
  // frames (some 40 KB of the client's values) cross within the protocol's
  // history, and the race's stream and its resends fit with room afterwards,
  // whatever the loss has made of the controller's rate.
  static constexpr float kLaneRate = 786432.0f;
  // Offered again after a round trip, the peer's datagram interval and this.
  static constexpr uint32_t kResendMarginMs = 30;
  static constexpr uint32_t kResendFloorMs = 60;
  static constexpr uint32_t kResendCeilingMs = 1000;
  // The acknowledgement rides in every datagram this long after the last.
  static constexpr uint32_t kAckRepeatMs = 40;
  // How far past the first sequence a peer lacks a prompt datagram resends:
  // the peer's acknowledgement names only what it holds without a gap, so
  // what lies further may have arrived.
  static constexpr int32_t kPromptResendSpan = 8;

  struct Statistics {
    uint64_t fountainMessagesSent = 0;
    uint64_t fountainMessagesReceived = 0;
    uint64_t plainCopiesSent = 0;
    uint64_t recoveredByFountain = 0;
    uint64_t refused = 0;
    uint64_t dataSent = 0;
    uint64_t dataResent = 0;
    uint64_t laneBytes = 0;
  };

  // Becomes the endpoint's lane (and leaves it when destroyed).
  explicit LockStepNetTransport(NetworkBuffer* endpoint);
  ~LockStepNetTransport() override;

  // A new match (at most 12 machines); parity as the communicator's.
  void StartMatch(const LockStepNetPeers& peers, int parity);

  void SendTo(int peer, const uint8_t* bytes, std::size_t size) override;
  bool Receive(int* sender, std::vector<uint8_t>* bytes) override;
  void Disconnect(int peer) override;
  // DatagramLane, on the network thread under the endpoint's lock.
  const uint8_t* NextLaneMessage(int32_t peerId, uint32_t room, uint32_t now) override;
  bool IsLaneWaiting(int32_t peerId, uint32_t now) override;
  // A newer acknowledgement and the local sequences never offered: they
  // follow the frames, not the endpoint's rate.
  bool IsLanePrompt(int32_t peerId) override;
  const uint8_t* NextPromptMessage(int32_t peerId, uint32_t room, uint32_t now) override;

  // The peer's lane, cut while its seat was empty, serves the machine of
  // that id from now on; what this machine's store let go of counts as held
  // by it.
  void Reconnect(int peer, int32_t peerId);
  // This machine takes the origin's stream from `sequence` on (where the
  // origin restarted it for this machine): the sequences before it count as
  // held and handed on. Only before anything of it was handed on; false
  // otherwise, or for a sequence below 1, or the local or an unknown origin.
  bool EnterStream(int origin, int32_t sequence);
  // The peer took the origin's stream from `sequence` on.
  void PeerEntersStream(int peer, int origin, int32_t sequence);
  // Takes what arrived and runs the fountain passes, handing nothing over
  // yet: a joiner whose communicator has not started keeps what the others
  // send (to hand on later, in order) and says what it holds.
  void Pump();

  // The kinds this transport takes (0x41 to 0x4A).
  static bool IsLockStepKind(uint8_t kind);
  // By default the transport reads the endpoint's messages itself and is
  // then their only reader; a session layer that reads them hands the
  // lockstep kinds to TakeMessage instead.
  void SetPollsEndpoint(bool polls) { pollsEndpoint_ = polls; }
  // The network thread that services the endpoint, woken when a new frame
  // or a newer acknowledgement waits, so neither sits out its idle wait.
  void SetWaker(NetworkCommunicatorBase* waker) { waker_ = waker; }

  // One message from a peer, as the endpoint hands it over (also the fuzz
  // target's way in); the time drives the fountain passes.
  void TakeMessage(int peer, const uint8_t* message, std::size_t size);
  // Solves what the pending fountain messages allow, hands complete
  // sequences on, frees what every peer holds, and runs the fountain passes
  // that are due at `nowMs`.
  void Service(uint32_t nowMs);

  const Statistics& GetStatistics() const { return statistics_; }
  int GetPeerCount() const { return peers_; }
  // Milliseconds since the endpoint last had a datagram from the peer's
  // machine, of any kind: a machine whose simulation stalls still answers
  // from its network thread. kUnheard for a peer without a link, a closed
  // one, or this machine.
  static constexpr uint32_t kUnheard = 0xFFFFFFFFu;
  uint32_t GetSilenceMs(int peer) const;
  const FountainSequenceStore& GetStore() const { return store_; }
  const FountainHoldings& GetHoldings(int peer) const { return holdings_[peer]; }
  std::size_t GetPendingCount() const { return pending_.size(); }

 private:
  struct Delivery {
    int sender;
    std::vector<uint8_t> bytes;
  };
  FountainView View();
  void Send(int peer, const uint8_t* message);
  void HandOn();
  void ReleaseHeld();
  void FountainPass(int peer, uint32_t nowMs);
  void Poll();
  int PeerOf(int32_t peerId) const;
  uint32_t ResendMs(int32_t peerId) const;
  // The peer's first local sequence not known held, and the first from
  // `from` on to offer now (-1: none).
  int32_t FirstLacking(int peer) const;
  int32_t NextOffer(int peer, int32_t from, uint32_t resend, uint32_t now) const;
  // The peer's first local sequence it lacks and was never offered (-1: none).
  int32_t FirstUnoffered(int peer) const;
  // The acknowledgement, or sequence s as a data message, if it fits `room`.
  const uint8_t* TakeAck(int peer, uint32_t room, uint32_t now);
  const uint8_t* Offer(int peer, int32_t s, uint32_t room, uint32_t now, bool* tooLarge);

  NetworkBuffer* endpoint_;
  NetworkCommunicatorBase* waker_ = nullptr;
  LockStepNetPeers ids_;
  int peers_ = 0;
  int local_ = 0;
  int parity_ = 1;
  bool started_ = false;
  bool polled_ = false;
  bool pollsEndpoint_ = true;
  bool cut_[kFountainMaxOrigins] = {};
  FountainHoldings holdings_[kFountainMaxOrigins];
  FountainSequenceStore store_;
  KCORE::SymbolCompressor coder_;
  OutgoingFountainMessage outgoing_;
  IncomingFountainMessage incoming_[kFountainMaxOrigins];
  std::deque<std::unique_ptr<PendingFountainMessage>> pending_;
  int32_t handedOn_[kFountainMaxOrigins] = {};
  int32_t lastLocal_ = -1;
  uint32_t messageNumber_[kFountainMaxOrigins] = {};
  uint32_t lastPassMs_[kFountainMaxOrigins] = {};
  uint32_t lastHeaderMs_[kFountainMaxOrigins] = {};
  std::deque<Delivery> deliveries_;
  // The lane: this machine's newest acknowledgement for each peer, when each
  // local sequence was last offered to each peer, the latest fountain pass.
  uint8_t ack_[kFountainMaxOrigins][6] = {};
  bool ackSet_[kFountainMaxOrigins] = {};
  bool ackFresh_[kFountainMaxOrigins] = {};
  uint32_t ackSentMs_[kFountainMaxOrigins] = {};
  int32_t offered_[kFountainMaxOrigins][kFountainWindow] = {};
  uint32_t offeredMs_[kFountainMaxOrigins][kFountainWindow] = {};
  std::deque<std::vector<uint8_t>> passOut_[kFountainMaxOrigins];
  uint8_t laneMessage_[2 + 255] = {};
  Statistics statistics_;
};

}  // namespace NETWORK
