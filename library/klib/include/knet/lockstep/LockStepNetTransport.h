#pragma once
// The lockstep communicator's transport over the datagram layer: the
// messages of LockStepPeerCommunicator (data 0x41/0x42, acknowledgements
// 0x49/0x4A) travel as unreliable messages of the endpoint's peer buffers,
// and every data message is also kept in a store of every machine's stream
// (origins), from which fountain messages bring each peer up to date: a
// header of what this machine holds, then code words over the sequences the
// peer lacks (knet/fountain), so that a lost datagram is made good by the
// next pass instead of waiting for a resend. Plain copies of lacking
// sequences ride along. A sequence a peer holds reaches the communicator once,
// in sequence order of its origin, whichever way it came.
//
// On the wire a fountain packet is [kind][L + 2][message number, 16 bits
// little-endian][L payload bytes]: the datagram's number is not known when a
// message is queued, so the number that seeds the code words travels with
// every packet. The alternate kinds are used at parity 0, as the
// communicator's.
//
// Everything from a peer is outside input: messages of other kinds or of the
// other parity, lengths past their bytes, origins outside the match and
// sequences outside the store's window are refused or dropped and counted;
// nothing a peer sends can make the store grow past 384 sequences an origin.
//
// Main thread only; every call into the endpoint takes its lock.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "kcore/net/SymbolCompressor.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "knet/fountain/FountainMessage.h"

namespace NETWORK {

class NetworkBuffer;

// The machines of a match on the endpoint: for every peer index the
// endpoint's peer id (the local machine's entry is not used).
struct LockStepNetPeers {
  int local = 0;
  std::vector<int32_t> peerIds;
};

class LockStepNetTransport final : public KENGINE::LockStepPeerTransport {
 public:
  static constexpr uint32_t kCodedBudget = 128;
  static constexpr uint32_t kPassIntervalMs = 30;
  static constexpr uint32_t kHeartbeatMs = 100;
  static constexpr std::size_t kMaxPending = 64;

  struct Statistics {
    uint64_t fountainMessagesSent = 0;
    uint64_t fountainMessagesReceived = 0;
    uint64_t plainCopiesSent = 0;
    uint64_t recoveredByFountain = 0;
    uint64_t refused = 0;
  };

  explicit LockStepNetTransport(NetworkBuffer* endpoint);
  ~LockStepNetTransport() override;

  // A new match (at most 12 machines); parity as the communicator's.
  void StartMatch(const LockStepNetPeers& peers, int parity);

  void SendTo(int peer, const uint8_t* bytes, std::size_t size) override;
  bool Receive(int* sender, std::vector<uint8_t>* bytes) override;
  void Disconnect(int peer) override;

  // The kinds this transport takes (0x41 to 0x4A).
  static bool IsLockStepKind(uint8_t kind);
  // By default the transport reads the endpoint's messages itself and is
  // then their only reader; a session layer that reads them hands the
  // lockstep kinds to TakeMessage instead.
  void SetPollsEndpoint(bool polls) { pollsEndpoint_ = polls; }

  // One message from a peer, as the endpoint hands it over (also the fuzz
  // target's way in); the time drives the fountain passes.
  void TakeMessage(int peer, const uint8_t* message, std::size_t size);
  // Solves what the pending fountain messages allow, hands complete
  // sequences on, frees what every peer holds, and runs the fountain passes
  // that are due at `nowMs`.
  void Service(uint32_t nowMs);

  const Statistics& GetStatistics() const { return statistics_; }
  int GetPeerCount() const { return peers_; }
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

  NetworkBuffer* endpoint_;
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
  Statistics statistics_;
};

}  // namespace NETWORK
