#pragma once
// A network race's pace at the application's level, for its journal. The
// client's flow runs once an application frame and reads the server, and a
// network race's frames are as long as the wall clock made them: a replay
// meets the recording's tick hashes only if every frame is as long, falls
// on the engine's tick grid as it did, and ends with as many server ticks.
//
// Recording, the timer passes its clock through and keeps, from the frame
// in which the engine first read the clock synchronised (the group's
// start), each frame's time and the server ticks run by its end, with that
// frame's phase on the tick grid and the clock's synchronised readings.
//
// Replaying, the clock's own frames run until the race asks for its clock;
// then one frame puts the engine's real time on the recorded phase, and
// from the next the recorded frames and readings are handed out, the server
// held to the recorded ticks of each. Past them (or once the race lets go
// of its clock) the clock's own frames run again, the server free.

#include <cstdint>
#include <functional>

#include "kengine/engine/ApplicationTimer.h"
#include "kengine/sync/RaceJournalFile.h"

namespace KENGINE {
class LocalLockStepLink;
}

class RacePaceTimer final : public KCORE::ApplicationTimer {
 public:
  // Not owned. `realTimeUs` reads the engine's real time (the sum of the
  // frames it was handed); `tickUs` is the engine's tick.
  RacePaceTimer(KCORE::ApplicationTimer* inner, std::function<uint64_t()> realTimeUs, uint32_t tickUs);

  // Keeps the pace from now on, the server's ticks as `link` counts them
  // (not owned, kept while the timer runs).
  void Record(KENGINE::LocalLockStepLink* link);
  // Hands out the journal's pace (a network race's) from the race's clock
  // on, holding `link`'s server to it.
  void Replay(const KENGINE::RaceJournal& journal, KENGINE::LocalLockStepLink* link);
  // Once after every application frame.
  void AfterFrame();
  // The recorded pace into a network race's journal.
  void TakePace(KENGINE::RaceJournal* journal) const;
  // Replaying: the recorded frames handed out so far.
  uint32_t GetReplayedFrames() const { return next_; }

  uint32_t GetSyncTimeMs() override;
  uint32_t GetSyncBaseMs() override;
  void StartSync() override;
  void StopSync() override;
  bool IsSynchronized() override;
  uint32_t GetFrameTimeUs() override;
  uint32_t GetMaxFrameTimeUs() const override;
  bool IsNoClamp() const override;

 private:
  enum class Replaying { Off, BeforeClock, Aligning, Paced, Done };

  KCORE::ApplicationTimer* inner_;
  KENGINE::LocalLockStepLink* link_ = nullptr;
  std::function<uint64_t()> realTimeUs_;
  uint32_t tickUs_;

  bool recording_ = false;
  // The frame the engine first read the clock synchronised in has come.
  bool anchored_ = false;
  bool anchorFrame_ = false;
  bool stopped_ = false;
  uint32_t phaseBeforeUs_ = 0;
  uint32_t frameUs_ = 0;

  Replaying replaying_ = Replaying::Off;
  uint32_t next_ = 0;

  KENGINE::RaceJournal pace_;
};
