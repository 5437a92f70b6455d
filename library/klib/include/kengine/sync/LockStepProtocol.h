#pragma once
// The lockstep protocol: keeps the simulation of every peer of a match in
// step. Each peer's client closes one input frame every `ticks per frame`
// client ticks (Tick) into a bit stream of the frame's record; a transport
// (LockStepCommunicator) sends the closed local frames to the other peers and
// stores theirs into the same records. The simulation (StepSimulation) starts
// frame S only once the peers agree, by the acknowledgement rows every peer
// sends with each frame, which inputs of S exist: a peer's input is present
// (delivered to its reader), missing (delivered later) or dropped (the peer
// counts as gone from that frame on). Peers that stay silent are voted out
// after `history` frames of waiting; every peer keeps a running CRC-32 over
// the pattern of statuses it consumed and reports it, so that a peer that
// consumed another pattern is detected, reported and dropped.
//
// A process without remote peers runs the protocol alone (peer count 1,
// delay 0): the client and the server of the process meet through it.
//
// Records live in a ring of 1,024 (frame modulo 1,024). A frame outside the
// ring's window (below the oldest kept frame, or 1,024 or more above it) is
// refused: no record is made, Tick does not close the frame, the packet
// reader consumes and drops it.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kcore/net/DynamicBitStream.h"
#include "kengine/lockstep/LockStepAllocator.h"

namespace KENGINE {

using LockStepBitStream = KCORE::DynamicBitStream<LockStepAllocator>;
class LockStepProtocol;

// What a peer's inputs are handed to on the simulation side (the peer's
// reading context). Apply is called on every tick of the frame the inputs
// belong to; only the first call finds unread bits.
class LockStepInputReader {
 public:
  virtual ~LockStepInputReader() = default;
  virtual void Reset() {}
  virtual void Apply(LockStepBitStream& stream) = 0;
};

// One frame's record.
class LockStepFrame {
 public:
  static constexpr int kMaxPeers = 16;
  static constexpr int32_t kNone = -2;  // acknowledgement row not arrived

  LockStepFrame(LockStepProtocol* owner, int32_t frame, int peerCount);
  ~LockStepFrame();
  LockStepFrame(const LockStepFrame&) = delete;
  LockStepFrame& operator=(const LockStepFrame&) = delete;

  int32_t GetFrame() const { return frame_; }
  int GetInputCount() const { return inputCount_; }
  // The peer's input stream, or null for a peer beyond the record's count.
  LockStepBitStream* GetInput(int peer) const {
    return peer >= 0 && peer < inputCount_ ? &inputs_[peer] : nullptr;
  }
  bool HasInput(int peer) const { return ack[peer][peer] != kNone; }

  // Settles whether the peer's row in this record counts when this record
  // decides a frame (see LockStepFrameView::Abstention).
  void ExcludeReporter(int peer) { excludedReporters |= uint16_t(1u << peer); }
  void CountReporter(int peer) { countedReporters |= uint16_t(1u << peer); }
  // Stores the checksum the peer reported with this frame and compares it
  // with this machine's checksum of that frame once that is known.
  void SetPeerChecksum(int peer, int32_t frame, uint32_t checksum);

  uint32_t checksum = 0;
  int32_t checksumFrame[kMaxPeers];
  uint32_t checksumValue[kMaxPeers];
  uint16_t excludedReporters = 0;
  uint16_t countedReporters = 0;
  // Each peer's next undelivered frame as the simulation of this frame
  // began (a late input of an earlier frame comes in a later one): what a
  // machine joining at this frame starts from.
  int32_t nextAtStart[kMaxPeers];
  int32_t ack[kMaxPeers][kMaxPeers];
  int32_t filled[kMaxPeers][kMaxPeers];

 private:
  LockStepProtocol* owner_;
  LockStepBitStream* inputs_;
  int inputCount_;
  int32_t frame_;
};

// A decision view over frame g, with the record of the deciding frame T.
class LockStepFrameView {
 public:
  LockStepFrameView(LockStepProtocol* protocol, LockStepFrame* record, LockStepFrame* decider, int32_t frame)
      : protocol_(protocol), record_(record), decider_(decider), frame_(frame) {}

  // 0 missing, 1 present, 2 dropped, 3 unknown.
  int PeerStatus(int peer);
  // 1 holds, 0 lacks, 2 dropped, 3 no report yet, 4 abstains.
  int ReportStatus(int reporter, int peer) const;
  // Whether the reporter's row in the deciding record counts: 0 counts,
  // 1 abstains, 2 not known yet. With more than two machines live, a row
  // counts unless none of the other live machines held the reporter's frame
  // of that row within the report limit (by their rows of the limit's
  // frame): then no machine counts it. Decided only from rows that every
  // machine gets alike, so every machine settles it the same way.
  int Abstention(int reporter);
  bool AllDecided();
  bool CheckWaits(int half);
  bool CanProcess(int32_t localFrame, int half);
  LockStepBitStream* InputStream(int peer);
  void ClearCache() { cached_ = 0; }

 private:
  LockStepProtocol* protocol_;
  LockStepFrame* record_;
  LockStepFrame* decider_;
  int32_t frame_;
  uint16_t cached_ = 0;
  uint8_t status_[LockStepFrame::kMaxPeers] = {};
};

class LockStepProtocol {
 public:
  static constexpr int kMaxPeers = 16;
  static constexpr int kRingSize = 1024;
  static constexpr int32_t kUnset = 0x7FFFFFFF;
  using ReaderFactory = std::function<LockStepInputReader*(int peer)>;
  using PeerListener = std::function<void(int peer)>;
  using ChecksumListener = std::function<void(int peer, int32_t frame, uint32_t reported, uint32_t own)>;

  // One reader per peer slot from the factory (none with an empty one).
  explicit LockStepProtocol(ReaderFactory factory = ReaderFactory());
  LockStepProtocol(const LockStepProtocol&) = delete;
  LockStepProtocol& operator=(const LockStepProtocol&) = delete;
  ~LockStepProtocol();

  // Peer count clamped to [0, 16]; an own number outside the peers becomes 0.
  void SetPeers(int count, int ownPeerNumber);
  // One bit per peer number; bits of numbers past 16 are dropped.
  void SetAbsentPeerMask(uint32_t mask) { absentMask_ = mask & kPeerBits; }
  void SetPeerAbsent(int peer, bool absent);

  int GetPeerCount() const { return peerCount_; }
  int GetOwnPeerNumber() const { return ownPeer_; }
  uint32_t GetAbsentPeerMask() const { return absentMask_; }
  bool IsPeerAbsent(int peer) const {
    return peer >= 0 && peer < kMaxPeers && (absentMask_ & (1u << peer)) != 0;
  }

  // The process's protocol (null when none); destroying it clears it.
  static LockStepProtocol* GetCurrent();
  static void SetCurrent(LockStepProtocol* protocol);

  // What the current protocol answers, or the single-player answers.
  // Replaying a network race alone, the peer count is the recorded race's.
  static int CurrentPeerCount();
  static int CurrentOwnPeerNumber();
  static uint32_t CurrentAbsentPeerMask();

  // A network race replayed by this protocol alone: its players (0: none),
  // whom the race waits for as it did when recorded. Kept through resets.
  void SetReplayedPeerCount(int peers) { replayedPeers_ = peers; }

  // Timing, given in engine ticks and kept in frames.
  void SetDelayTicks(uint32_t ticks) { delay_ = int32_t(ticks / ticksPerFrame_); }
  void SetHistoryTicks(uint32_t ticks) { history_ = int32_t(ticks / ticksPerFrame_); }
  void SetLimitTicks(uint32_t ticks) { limit_ = int32_t(ticks / ticksPerFrame_); }
  // Rescales the three counts through ticks (0 is refused).
  void SetTicksPerFrame(uint32_t ticks);
  // The application's settings: history 125 ticks, limit 95, 5 ticks a
  // frame; delay 20 ticks online, none offline.
  void ApplyStandardTiming(bool online);
  int32_t GetDelay() const { return delay_; }
  int32_t GetHistory() const { return history_; }
  int32_t GetLimit() const { return limit_; }
  uint32_t GetTicksPerFrame() const { return ticksPerFrame_; }

  // Back to frame 0 with one fresh record; settings, peers, readers and
  // listeners stay.
  void Reset();

  // Client side: counts a tick (a repeated number counts nothing) and closes
  // the local frame when it is complete. Returns the local input stream of
  // the open frame (null when the ring has no room for it).
  LockStepBitStream* Tick(uint32_t tickNumber);
  // Simulation side: true when the simulation may run its next tick; the
  // frame's inputs have been delivered to the readers then.
  bool StepSimulation();
  // Lets go of the frames nobody needs any more. A step that finds its frame
  // not ready does so; a simulation held back before it asks (a replay held
  // to its recorded pace) calls this instead, or the ring fills.
  void ReleaseOldFrames();

  // Listeners: a peer reported dropped (once per peer until Reset), a peer
  // whose checksum differs from ours. Each Add gives a handle; whoever adds
  // a listener that points at itself removes it before it goes, as the
  // protocol outlives every match.
  uint32_t AddPeerDroppedListener(PeerListener listener) {
    droppedListeners_.push_back({++lastListener_, std::move(listener)});
    return lastListener_;
  }
  uint32_t AddChecksumListener(ChecksumListener listener) {
    checksumListeners_.push_back({++lastListener_, std::move(listener)});
    return lastListener_;
  }
  void RemoveListener(uint32_t handle);

  // Records: the frame's record, made when missing; null outside the ring's
  // window or for a negative frame.
  LockStepFrame* GetFrame(int32_t frame);
  // The record when it exists.
  LockStepFrame* FindFrame(int32_t frame) const;
  bool IsInRing(int32_t frame) const { return frame >= oldestFrame_ && frame - oldestFrame_ < kRingSize; }

  void DropPeerFrom(int peer, int32_t frame);
  // A peer that joins a running match takes part from its join frame on:
  // before it, its input counts as absent without reporting it dropped, and
  // its reports abstain. Every machine must hold the same join frame for it.
  // Kept across Reset and SetPeers: the match's owner sets them and clears
  // them (0: from the first frame).
  void SetJoinFrame(int peer, int32_t frame);
  int32_t GetJoinFrame(int peer) const { return peer >= 0 && peer < kMaxPeers ? joinFrame_[peer] : 0; }
  bool HasJoined(int peer, int32_t frame) const { return frame >= joinFrame_[peer]; }
  // Reset for a machine that joins at `frame`: the frames before it were
  // run elsewhere, `checksum` is the running checksum after them. `next`
  // (null: all `frame`) holds each peer's next undelivered frame there, as
  // the machines that ran them had it (their frame record's nextAtStart):
  // an input of an earlier frame still to come is then taken from the
  // peer's stream and delivered where theirs is.
  void StartAt(int32_t frame, uint32_t checksum, const int32_t* next = nullptr);
  // The first frame this machine simulates (0, or the frame StartAt took).
  int32_t GetStartFrame() const { return startFrame_; }
  // A machine catching up on the frames of a running match that ran
  // elsewhere, before it starts at its join frame: one simulation tick of
  // the simulation's frame, whose deliveries (a peer and its input, or null:
  // the peer was voted out there) are made as the machines that ran it made
  // them, on its first tick; a seat not joined by the frame is absent as
  // there. Nothing is decided, sent or checked.
  struct RecordedDelivery {
    int peer = 0;
    LockStepBitStream* input = nullptr;
  };
  void StepRecorded(const std::vector<RecordedDelivery>& deliveries);
  // The simulation's next tick begins its frame.
  bool IsFirstTickOfFrame() const { return simulationTicks_ == 0; }
  void DropOtherPeersFrom(int peerCount, int keptPeer, int32_t frame);
  // For the packet reader: a checksum report that differs from ours.
  void ReportChecksumMismatch(int peer, int32_t frame, uint32_t reported, uint32_t own);

  int32_t GetLocalFrame() const { return localFrame_; }
  // How often Reset ran: frame numbers start over with each.
  uint32_t GetResetCount() const { return resets_; }
  // The next counted tick closes the open frame (room for the next one
  // permitting).
  bool IsLastTickOfFrame() const { return localTicks_ + 1 >= int32_t(ticksPerFrame_); }
  // The next client tick closes no frame past what the simulation needs
  // next (frame S is simulated once this machine closed frame S + delay -
  // 1), and no peer still in the match has an input more than
  // kMaxTrailingFrames behind the simulation that has not arrived: a
  // machine paced by its agreed frames ticks only then.
  static constexpr int64_t kMaxTrailingFrames(int32_t history) { return history / 2; }
  bool IsNextTickWithinAgreedFrames() const;
  int32_t GetSimulationFrame() const { return simulationFrame_; }
  int32_t GetOldestFrame() const { return oldestFrame_; }
  int32_t GetReleasedFrameCount() const { return releasedFrames_; }
  int32_t GetDropFrame(int peer) const { return dropFrame_[peer]; }
  int32_t GetNextFrame(int peer) const { return nextFrame_[peer]; }
  uint32_t GetDroppedReportedMask() const { return droppedReported_; }
  uint32_t GetChecksumMismatchCount() const { return checksumMismatches_; }
  // The running checksum after the frame (0 until it is known or when the
  // record is gone).
  uint32_t GetFrameChecksum(int32_t frame) const;
  // Frames refused because the ring had no room.
  uint32_t GetRefusedFrameCount() const { return refusedFrames_; }
  LockStepInputReader* GetReader(int peer) const { return readers_[peer]; }

  // CRC-32 (reflected, 0xEDB88320) of `bytes` from `crc`, no inversion.
  static uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, std::size_t count);

 private:
  friend class LockStepFrameView;
  static constexpr uint32_t kPeerBits = (1u << kMaxPeers) - 1;

  LockStepFrame* CreateFrame(int32_t frame);
  void ReleaseFrame(int32_t frame);
  void ProcessFrame(LockStepFrameView& view, int32_t frame);
  void RefreshAcknowledgements();
  void DeliverInputs();
  void CheckReportsOf(int32_t frame, uint32_t checksum);
  void CloseLocalFrame();

  LockStepFrame* ring_[kRingSize] = {};
  int32_t localFrame_ = 0;
  int32_t localTicks_ = 0;
  int32_t simulationFrame_ = 0;
  int32_t simulationTicks_ = 0;
  int32_t oldestFrame_ = 0;
  uint32_t lastTick_ = 0;
  int32_t delay_ = 0;
  int32_t history_ = kUnset;
  int32_t limit_ = kUnset;
  uint32_t ticksPerFrame_ = 1;
  int peerCount_ = 1;
  int ownPeer_ = 0;
  uint32_t absentMask_ = 0;
  int replayedPeers_ = 0;
  int32_t dropFrame_[kMaxPeers];
  int32_t joinFrame_[kMaxPeers] = {};
  int32_t startFrame_ = 0;
  uint32_t droppedReported_ = 0;
  int32_t releasedFrames_ = 0;
  int32_t nextFrame_[kMaxPeers] = {};
  LockStepInputReader* readers_[kMaxPeers] = {};
  std::vector<LockStepBitStream*> deliveryStreams_;
  std::vector<uint8_t> deliveryPeers_;
  std::vector<std::pair<uint32_t, PeerListener>> droppedListeners_;
  std::vector<std::pair<uint32_t, ChecksumListener>> checksumListeners_;
  uint32_t lastListener_ = 0;
  uint32_t checksumMismatches_ = 0;
  uint32_t resets_ = 0;
  uint32_t refusedFrames_ = 0;
};

}  // namespace KENGINE
