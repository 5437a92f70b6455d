#pragma once
// The clock a race runs by when it is not the application's own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <thread>

#include "NetworkRaceDriver.h"
#include "kcore/time/Timer.h"
#include "kengine/engine/ApplicationTimer.h"
#include "kengine/sync/LocalLockStepLink.h"

// Fast time: every frame is the same whole number of engine ticks long, and
// nothing waits for the wall clock, so the ticks fall the same way in every
// run. Single-player synchronisation: once started, the timer reports itself
// synchronised when the engine's start delay has passed, with the reference
// at the moment it started, so the engine starts its ticks from there.
//
// A network race runs by the wall clock: its start is the group's start, an
// instant of the monotonic clock, and a machine that comes late catches up.
// Paced by the lockstep (fast time in a network race), the group's start
// means only that every machine has loaded: the race starts at once, and a
// fixed-length frame is handed out only while this machine's next tick does
// not close a frame the simulation cannot use yet (one past its frame plus
// the input delay), so no machine runs ahead of the agreed frames and every
// machine goes as fast as the slowest one's inputs arrive. A machine slower
// than the wall clock (starved of the processor) slows the group: as long as
// the agreed frames move on, the others wait for it. Once they have stood
// still for kSilentMs, and a machine they wait for has not been heard for as
// long (or they have stood still for kStalledMs), it has fallen silent, and
// the clock runs at the wall clock's pace until they move again, so that the
// votes drop it. A machine whose frame stalls (a first drawing of the level
// in software takes seconds) still answers from its network thread: the
// others wait for it rather than vote it out.
// Paced by the lockstep on the wall clock (a race from the menus), a frame
// hands out the wall clock's time only while the next tick stays within the
// agreed frames; what a held frame waited is owed, as a stall's time is, and
// handed out once the frames move again.
class RunTimer final : public KCORE::ApplicationTimer, public KCORE::TimeSource, public NetworkRaceClock {
 public:
  // A frame time of 0 measures the frames by the monotonic clock instead.
  RunTimer(uint32_t frameUs, uint32_t startDelayMs)
      : frameUs_(frameUs), startDelayMs_(startDelayMs), last_(std::chrono::steady_clock::now()) {}
  uint32_t GetSyncTimeMs() override { return static_cast<uint32_t>(elapsedUs_ / 1000u); }
  uint32_t GetSyncBaseMs() override { return baseMs_; }
  void StartSync() override {
    started_ = true;
    baseMs_ = static_cast<uint32_t>(elapsedUs_ / 1000u);
  }
  void StopSync() override {
    started_ = false;
    groupStarted_ = false;
  }
  bool IsSynchronized() override {
    if (network_) {
      // Every machine's clock starts at the group's start: the reference
      // lies that far back, so the engine catches up what it is late by.
      // Paced by the lockstep, nobody is late: the frames wait for inputs.
      if (!started_ || groupStartNs_ == 0) return false;
      const int64_t lateNs = paced_ ? 0 : NowNs() - groupStartNs_;
      if (lateNs < 0) return false;
      if (!groupStarted_) {
        groupStarted_ = true;
        // The reference accounts for lateness itself: time owed from frames
        // before the start (loading) would run this machine ahead of the
        // others once handed out.
        last_ = std::chrono::steady_clock::now();
        const uint64_t elapsedMs = elapsedUs_ / 1000u;
        const uint64_t back = uint64_t(lateNs / 1000000) + startDelayMs_;
        baseMs_ = static_cast<uint32_t>(elapsedMs > back ? elapsedMs - back : 0);
      }
      return true;
    }
    // The engine takes the first synchronised reading for good: it must
    // already lie past the start delay.
    return started_ && elapsedUs_ / 1000u >= uint64_t(baseMs_) + startDelayMs_ + frameUs_ / 1000u + 1u;
  }
  // A network race: the race clock waits for the group's start.
  void SetNetwork() override { network_ = true; }
  // The race is loaded and its clock asked for.
  bool IsWaitingForStart() const override { return network_ && started_ && !groupStarted_; }
  void SetGroupStart(int64_t ns) override { groupStartNs_ = ns; }
  void SetWaitedPeersHeard(std::function<bool(uint32_t)> heard) override { waitedPeersHeard_ = std::move(heard); }
  // The match whose agreed frames hold the time back (fixed frames or the
  // wall clock's); null: none.
  void PaceByLockStep(const KENGINE::LocalLockStepLink* link) { paced_ = link; }
  bool IsPacedByLockStep() const { return paced_ != nullptr; }
  uint32_t GetFrameTimeUs() override {
    if (paced_ && !MayTick()) return 0;
    uint64_t us = frameUs_;
    if (us == 0) {
      auto now = std::chrono::steady_clock::now();
      // A headless copy in a network race would spin through empty frames
      // and take the processor the other machines' copies may share.
      if (network_ && now - last_ < std::chrono::microseconds(kMinRealFrameUs)) {
        std::this_thread::sleep_for(std::chrono::microseconds(kMinRealFrameUs) - (now - last_));
        now = std::chrono::steady_clock::now();
      }
      us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count());
      if (us > kMaxRealFrameUs) {
        us = kMaxRealFrameUs;
        // A network race keeps the group's time: what a stall took is
        // handed out over the next frames, or this machine's frames would
        // trail the others' for good and the votes would drop it. Alone, a
        // stall's time is simply lost.
        last_ = network_ ? last_ + std::chrono::microseconds(kMaxRealFrameUs) : now;
      } else {
        last_ = now;
      }
    }
    elapsedUs_ += us;
    return static_cast<uint32_t>(us);
  }
  uint32_t GetMaxFrameTimeUs() const override { return frameUs_ ? frameUs_ : kMaxRealFrameUs; }
  bool IsNoClamp() const override { return true; }
  // The run's own clock: with fixed frames it stands still within a frame,
  // so a budget measured by it is never spent by a slow machine.
  uint64_t GetNanoseconds() override { return elapsedUs_ * 1000u; }
  bool IsFixedStep() const { return frameUs_ != 0; }
  // Frames withheld while the lockstep waited for inputs.
  uint64_t GetWaitedFrames() const { return waitedFrames_; }

 private:
  // One frame of this machine's ticks may pass now: it closes no frame past
  // what the simulation needs next, or the agreed frames have stood still
  // for kSilentMs and the wall clock has run a frame's time since the last
  // one passed. Ticking on at the wall clock's pace while a slow machine
  // still sends its frames would leave it behind by more than the history.
  bool MayTick() {
    const int64_t now = NowNs();
    const int32_t agreed = paced_->GetProtocol().GetSimulationFrame();
    if (agreed != agreedFrame_ || agreedSinceNs_ == 0) {
      agreedFrame_ = agreed;
      agreedSinceNs_ = now;
    }
    const bool within = paced_->IsNextTickWithinAgreedFrames();
    const int64_t stillNs = now - agreedSinceNs_;
    const bool silent = stillNs >= int64_t(kSilentMs) * 1000000 &&
                        (!waitedPeersHeard_ || !waitedPeersHeard_(kSilentMs) || stillNs >= int64_t(kStalledMs) * 1000000);
    if (within || (silent && now - lastTickNs_ >= int64_t(frameUs_) * 1000)) {
      lastTickNs_ = now;
      waiting_ = false;
      return true;
    }
    ++waitedFrames_;
    // Again without inputs: the peer's are on their way, and a spinning
    // loop takes the processor its own machine's copy may share.
    if (waiting_) std::this_thread::sleep_for(std::chrono::microseconds(kWaitUs));
    waiting_ = true;
    return false;
  }
  static constexpr uint32_t kWaitUs = 50;
  static constexpr uint32_t kSilentMs = 1000;
  // How long a machine that is heard but sends no frames is waited for.
  static constexpr uint32_t kStalledMs = 30000;
  static constexpr uint32_t kMaxRealFrameUs = 100000;
  static constexpr uint32_t kMinRealFrameUs = 1000;
  uint32_t frameUs_;
  uint32_t startDelayMs_;
  std::chrono::steady_clock::time_point last_;
  uint64_t elapsedUs_ = 0;
  uint32_t baseMs_ = 0;
  bool started_ = false;
  bool network_ = false;
  bool groupStarted_ = false;
  int64_t groupStartNs_ = 0;
  const KENGINE::LocalLockStepLink* paced_ = nullptr;
  std::function<bool(uint32_t)> waitedPeersHeard_;
  int64_t lastTickNs_ = 0;
  // The simulation's frame, and since when it has been.
  int32_t agreedFrame_ = 0;
  int64_t agreedSinceNs_ = 0;
  bool waiting_ = false;
  uint64_t waitedFrames_ = 0;
  static int64_t NowNs() {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  }
};
