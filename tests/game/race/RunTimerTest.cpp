// The wall-clock run timer after a stall: a network race hands the stalled
// time out over the next frames (its frames keep the group's time), a race
// alone loses it. No frame is longer than the engine's longest.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "RunTimer.h"

namespace {

uint64_t TimeAfterAStall(bool network) {
  RunTimer timer(0, 0);
  if (network) timer.SetNetwork();
  timer.GetFrameTimeUs();
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  uint64_t total = 0;
  for (int frame = 0; frame < 6; ++frame) {
    const uint32_t us = timer.GetFrameTimeUs();
    EXPECT_LE(us, timer.GetMaxFrameTimeUs());
    total += us;
  }
  return total;
}

TEST(RunTimerTest, ANetworkRaceCatchesUpAStallAndARaceAloneDropsIt) {
  EXPECT_GE(TimeAfterAStall(true), 450000u) << "the stall's time comes back over the next frames";
  EXPECT_LT(TimeAfterAStall(false), 300000u) << "alone, one frame of the longest length and the rest short";
}

}  // namespace
