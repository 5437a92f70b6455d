#pragma once
// The lockstep communicator over peer channels: one channel per peer of the
// match, and a reliable message layer through which every frame packet of a
// peer reaches every other peer once and in order, over a transport whose
// datagrams may be lost, delayed or reordered (LockStepPeerTransport: the
// networking layer's peer connections, or the in-process network double of
// LockStepNetworkDouble.h).
//
// Reliable layer messages (kind bytes by the match parity: parity 1 sends and
// accepts the first of each pair, parity 0 the second, so that what is left
// over from the previous match is refused):
//   data 0x41/0x42: byte 1 = n + 5, bytes 2-5 the sequence number of the
//     message in its sender's stream (little-endian), byte 6 the stored
//     message's kind, then its n payload bytes;
//   acknowledgement 0x49/0x4A: byte 1 = 4, bytes 2-5 the newest sequence of
//     the receiver's stream held with all before it (-1 none), little-endian.
// A sender offers each peer the sequences after the newest it acknowledged,
// at most 64 ahead of it, and offers them again when the acknowledgement has
// not moved for the resend time. Messages that arrive out of order wait in a
// per-peer ring of 384 slots; one that lies past it, or below what was
// delivered, is dropped (the sender offers it again). Every delivered frame
// packet goes to its sender's channel.
//
// A peer the protocol reports dropped is cut off 500 ms later: nothing more
// is sent to it or taken from it.
//
// A machine that joins a running match does not take the others' streams
// from their start (a peer's transport keeps a window of them, not the
// match): each machine restarts its stream for it (RestartStream: the
// channel's coders start over with the next frame sent), counts everything
// before that sequence as held by the joiner (PeerEntersStream), and the
// joiner takes each stream from there (EnterStream).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "kengine/lockstep/LockStepCommunicator.h"

namespace KENGINE {

// Datagrams between the machines of a match, by peer index.
class LockStepPeerTransport {
 public:
  virtual ~LockStepPeerTransport() = default;
  virtual void SendTo(int peer, const uint8_t* bytes, std::size_t size) = 0;
  // The next datagram that arrived, or false.
  virtual bool Receive(int* sender, std::vector<uint8_t>* bytes) = 0;
  // Stops all traffic with the peer.
  virtual void Disconnect(int peer) = 0;
};

class LockStepPeerCommunicator final : public LockStepCommunicator {
 public:
  static constexpr int kMaxPeers = 12;
  static constexpr int kRingSlots = 384;
  // Sequences offered past what the peer acknowledged. A round trip through
  // a loaded relay may take half a second, and a race's frame some fifteen
  // sequences: a smaller window, not the lane, would bound the stream.
  static constexpr int kWindow = 256;
  static constexpr uint32_t kDropCountdownMs = 500;
  static constexpr uint32_t kResendMs = 120;
  static constexpr uint8_t kData[2] = {0x42, 0x41};
  static constexpr uint8_t kAck[2] = {0x4A, 0x49};

  LockStepPeerCommunicator(LockStepProtocol* protocol, LockStepPeerTransport* transport);
  ~LockStepPeerCommunicator() override;

  // A match of `peers` machines (at most 12), this one `local`: the protocol
  // takes the peers and is reset, sending starts at frame 0.
  void StartMatch(int peers, int local, int parity);
  // The same for a machine that joins a running match at `frame` (its join
  // frame, set on the protocol by the caller): the protocol starts there
  // with the running checksum after the frames before it and the peers'
  // next undelivered frames there (StartAt), and the first frame sent is
  // that one. The others' streams still come from their start: their frames
  // before the earliest still to be delivered are read and dropped.
  void StartMatchAt(int peers, int local, int parity, int32_t frame, uint32_t checksum,
                    const int32_t* next = nullptr);
  // Where a restarted stream begins: the first frame sent after the
  // restart and the sequence that carries its first packet.
  struct StreamEntry {
    int32_t frame = 0;
    int64_t sequence = 0;
  };
  // This machine's stream starts over with the next frame sent.
  StreamEntry RestartStream();
  // The peer takes this machine's stream from `sequence` (a restart's) on:
  // it holds what lies before, which is neither offered to it nor waited
  // for. A sequence past what was stored or behind what it acknowledged
  // changes nothing.
  void PeerEntersStream(int peer, int64_t sequence);
  // This machine takes the peer's stream from `sequence` (its restart's) on:
  // what lies before is dropped as a copy, and the peer's channel reads
  // nothing before the restart. Only before anything of it was delivered;
  // false otherwise (or for a sequence below 1 or a peer out of range).
  bool EnterStream(int peer, int64_t sequence);
  // Once per engine frame: send closed frames, take what arrived, acknowledge,
  // offer again what was not acknowledged, run the drop countdowns.
  void Update(uint32_t elapsedMs);

  void SendFrame(int32_t frame, int peer) override;
  bool IsReady() override { return started_; }

  uint32_t GetRefusedMessageCount() const { return refusedMessages_; }
  uint32_t GetRefusedPacketCount() const;
  bool IsPeerCut(int peer) const { return peer >= 0 && peer < peers_ && peerState_[peer].cut; }
  // The reliable layer's progress with a peer: what it acknowledged of ours,
  // what of its stream arrived in order; and our stream's first held and last
  // stored sequence (a stall shows here).
  struct Progress {
    int64_t acked = -1;
    int64_t offered = -1;
    int64_t delivered = -1;
    int64_t firstStored = 0;
    int64_t lastSequence = -1;
  };
  Progress GetProgress(int peer) const {
    Progress p;
    if (peer >= 0 && peer < peers_) {
      p.acked = peerState_[peer].acked;
      p.offered = peerState_[peer].offered;
      p.delivered = peerState_[peer].delivered;
    }
    p.firstStored = firstStored_;
    p.lastSequence = lastSequence_;
    return p;
  }

  // The most sequences of ours a peer still in the match has not
  // acknowledged (the peers voted out and those cut off aside).
  int64_t GetUnacknowledged() const;

  // One message as the reliable layer takes it from the transport (also the
  // fuzz target's way in).
  void Receive(int sender, const uint8_t* bytes, std::size_t size);

 private:
  class Channel;
  struct PeerState {
    // What this machine sends the peer.
    int64_t acked = -1;
    int64_t offered = -1;
    uint32_t sinceProgressMs = 0;
    // What this machine receives from the peer.
    int64_t delivered = -1;
    int64_t lastAckSent = -2;
    std::vector<std::vector<uint8_t>> pending;  // ring of kRingSlots
    uint32_t dropCountdownMs = 0;
    bool cut = false;
  };

  void Store(const uint8_t* message, std::size_t size);
  void Deliver(int sender);
  void SendData(int peer, int64_t sequence);

  LockStepPeerTransport* transport_;
  uint32_t droppedListener_ = 0;
  std::vector<std::unique_ptr<Channel>> channels_;
  PeerState peerState_[kMaxPeers];
  // The local stream from sequence `firstStored_` on.
  std::deque<std::vector<uint8_t>> stored_;
  int64_t firstStored_ = 0;
  int64_t lastSequence_ = -1;
  int peers_ = 1;
  int local_ = 0;
  int parity_ = 1;
  bool started_ = false;
  uint32_t refusedMessages_ = 0;
};

}  // namespace KENGINE
