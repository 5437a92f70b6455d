#pragma once
// The engine's lockstep link for a process that plays alone: the client's
// ticks close frames of a lockstep protocol of one peer (offline timing: 5
// ticks a frame, no delay), the server runs one tick for each tick the
// protocol lets it, and the loop-back link (made once both sides exist)
// carries the client's values and calls to the server inside those frames.
// Without the loop-back link the server hears nothing: no readiness, no race
// commands.
//
// The link can keep every frame the server is handed (recording), or hand
// the server recorded frames in place of the client's (replay): the
// client's own frames are then only compared with them, and each frame that
// differs is counted. Past the recorded frames the client's are used.

#include <cstdint>
#include <vector>

#include "kengine/sync/EngineLinks.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kengine/sync/RaceJournalFile.h"

namespace KENGINE {

class GameClient;
class GameServer;
class LoopbackLink;

class LocalLockStepLink final : public LockStepLink {
 public:
  // Becomes the process's current protocol when there is none.
  LocalLockStepLink();
  ~LocalLockStepLink() override;
  LocalLockStepLink(const LocalLockStepLink&) = delete;
  LocalLockStepLink& operator=(const LocalLockStepLink&) = delete;

  void Join(GameClient* client, GameServer* server);
  // Before the client or the server goes.
  void Leave();

  LockStepProtocol& GetProtocol() { return protocol_; }
  LoopbackLink* GetLoopback() const { return loopback_; }

  // Tick 0 starts over (the protocol is reset).
  void ClientTick(uint32_t tick) override;
  void ClientFlush() override;
  void ServerFlush() override {}
  bool IsFrameReady() override { return protocol_.StepSimulation(); }
  void ResetPeerConfirmedFrames() override;

  // Frames are numbered from the protocol's last reset.
  void SetRecording(bool recording) { recording_ = recording; }
  const std::vector<RaceJournal::Frame>& GetRecordedFrames() const { return recorded_; }
  void SetReplayFrames(std::vector<RaceJournal::Frame> frames);
  bool IsReplaying() const { return replaying_; }
  uint32_t GetReplayedFrameCount() const { return replayed_; }
  uint32_t GetReplayMismatchCount() const { return mismatches_; }
  // The first frame whose bits differed from the recorded ones, -1 if none.
  int32_t GetFirstReplayMismatch() const { return firstMismatch_; }

  // The bits of a stream, eight to a byte in reading order.
  static RaceJournal::Frame CaptureFrame(const LockStepBitStream& stream);
  // A stream holding the frame's bits.
  static void FillStream(const RaceJournal::Frame& frame, LockStepBitStream& stream);

 private:
  // The peer's frame: recorded, or replaced by the recorded one.
  void Deliver(LockStepBitStream& stream);

  class Reader;
  LockStepProtocol protocol_;
  LoopbackLink* loopback_ = nullptr;
  int32_t lastFrame_ = -1;
  bool recording_ = false;
  bool replaying_ = false;
  std::vector<RaceJournal::Frame> recorded_;
  std::vector<RaceJournal::Frame> replay_;
  LockStepBitStream replayStream_;
  uint32_t replayed_ = 0;
  uint32_t mismatches_ = 0;
  int32_t firstMismatch_ = -1;
};

}  // namespace KENGINE
