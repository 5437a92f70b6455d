#pragma once
// The clock a race runs by when it is not the application's own.

#include <chrono>
#include <cstdint>

#include "NetworkRaceDriver.h"
#include "kcore/time/Timer.h"
#include "kengine/engine/ApplicationTimer.h"

// Fast time: every frame is the same whole number of engine ticks long, and
// nothing waits for the wall clock, so the ticks fall the same way in every
// run. Single-player synchronisation: once started, the timer reports itself
// synchronised when the engine's start delay has passed, with the reference
// at the moment it started, so the engine starts its ticks from there.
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
      if (!started_ || groupStartNs_ == 0) return false;
      const int64_t lateNs = NowNs() - groupStartNs_;
      if (lateNs < 0) return false;
      if (!groupStarted_) {
        groupStarted_ = true;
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
  uint32_t GetFrameTimeUs() override {
    uint64_t us = frameUs_;
    if (us == 0) {
      const auto now = std::chrono::steady_clock::now();
      us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count());
      last_ = now;
      if (us > kMaxRealFrameUs) us = kMaxRealFrameUs;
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

 private:
  static constexpr uint32_t kMaxRealFrameUs = 100000;
  uint32_t frameUs_;
  uint32_t startDelayMs_;
  std::chrono::steady_clock::time_point last_;
  uint64_t elapsedUs_ = 0;
  uint32_t baseMs_ = 0;
  bool started_ = false;
  bool network_ = false;
  bool groupStarted_ = false;
  int64_t groupStartNs_ = 0;
  static int64_t NowNs() {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  }
};
