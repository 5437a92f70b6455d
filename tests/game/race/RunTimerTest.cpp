// The wall-clock run timer after a stall: a network race hands the stalled
// time out over the next frames (its frames keep the group's time), a race
// alone loses it; time owed from before the group's start (loading) is not
// handed out, as the start's reference counts lateness itself. No frame is
// longer than the engine's longest.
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

TEST(RunTimerTest, TimeOwedFromBeforeTheGroupsStartIsNotHandedOut) {
  RunTimer timer(0, 0);
  timer.SetNetwork();
  timer.GetFrameTimeUs();
  timer.StartSync();
  // Loading takes a while; the group starts as it ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  timer.SetGroupStart(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  ASSERT_TRUE(timer.IsSynchronized());
  uint64_t total = 0;
  for (int frame = 0; frame < 6; ++frame) total += timer.GetFrameTimeUs();
  EXPECT_LT(total, 300000u);
}

}  // namespace
