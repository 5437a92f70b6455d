#include "kcore/time/Timer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using KCORE::ManualTimeSource;

TEST(Timer, AccumulatesStepsAndCarriesSubMicrosecondRemainders) {
  ManualTimeSource clock;
  clock.SetNanoseconds(5'000'000'000);  // the source's origin does not matter
  KCORE::Timer timer(&clock);
  EXPECT_EQ(timer.GetTotalUs(), 0u);

  clock.AdvanceNs(1'500);
  timer.Update();
  EXPECT_EQ(timer.GetDeltaUs(), 1u);
  clock.AdvanceNs(1'500);
  timer.Update();
  EXPECT_EQ(timer.GetDeltaUs(), 2u);  // the two halves meet
  EXPECT_EQ(timer.GetTotalUs(), 3u);

  clock.AdvanceUs(16'667);
  timer.Update();
  EXPECT_EQ(timer.GetTimeUs(), 16'670u);
  EXPECT_EQ(timer.GetMilliseconds32(), 16u);
  EXPECT_EQ(timer.GetDeltaMs(), 16u);
  EXPECT_FLOAT_EQ(timer.GetDeltaSeconds(), 0.016667f);

  clock.AdvanceUs(16'667);
  timer.Update();
  EXPECT_EQ(timer.GetTotalMs(), 33u);
  EXPECT_EQ(timer.GetDeltaMs(), 17u);  // millisecond steps add up to the total
}

TEST(Timer, ResetSetTimeAndABackwardSource) {
  ManualTimeSource clock;
  KCORE::Timer timer(&clock);
  clock.AdvanceMs(40);
  timer.Update();
  timer.Reset();
  EXPECT_EQ(timer.GetTotalUs(), 0u);
  EXPECT_EQ(timer.GetDeltaUs(), 0u);
  clock.AdvanceMs(5);
  timer.Update();
  EXPECT_EQ(timer.GetTotalMs(), 5u);

  timer.SetTime(1000);
  EXPECT_EQ(timer.GetTotalUs(), 1'000'000u);
  clock.AdvanceMs(2);
  timer.Update();
  EXPECT_EQ(timer.GetTotalMs(), 1002u);

  clock.SetNanoseconds(0);  // going back counts as no time
  timer.Update();
  EXPECT_EQ(timer.GetDeltaUs(), 0u);
  EXPECT_EQ(timer.GetTotalMs(), 1002u);
}

TEST(Timer, TimersBuiltWithoutASourceUseTheDefaultOne) {
  ManualTimeSource clock;
  KCORE::SetDefaultTimeSource(&clock);
  KCORE::Timer timer;
  KCORE::TimeBudget budget(23);
  KCORE::SetDefaultTimeSource(nullptr);  // later timers are not affected...
  EXPECT_EQ(KCORE::GetDefaultTimeSource(), KCORE::GetSystemTimeSource());
  clock.AdvanceMs(30);  // ...but these two keep the manual clock
  timer.Update();
  EXPECT_EQ(timer.GetTotalMs(), 30u);
  EXPECT_TRUE(budget.IsUsedUp());
}

TEST(Timer, MillisecondTotalWrapsAt32Bits) {
  ManualTimeSource clock;
  KCORE::Timer timer(&clock);
  timer.SetTime(0xFFFFFFFFu);
  clock.AdvanceMs(3);
  timer.Update();
  EXPECT_EQ(timer.GetTotalMs(), 2u);
  EXPECT_EQ(timer.GetDeltaMs(), 3u);
  EXPECT_EQ(timer.GetTotalUs(), 0xFFFFFFFFull * 1000u + 3000u);
}

std::vector<uint64_t> Filter(const std::vector<uint64_t>& steps, int64_t* carried = nullptr) {
  ManualTimeSource clock;
  KCORE::Timer timer(&clock);
  KCORE::FrameTimeFilter filter(timer);
  filter.Reset();
  std::vector<uint64_t> out;
  for (uint64_t step : steps) {
    clock.AdvanceUs(step);
    out.push_back(filter.Update());
  }
  if (carried) *carried = filter.GetCarriedUs();
  return out;
}

uint64_t Sum(const std::vector<uint64_t>& values, size_t from = 0) {
  uint64_t sum = 0;
  for (size_t i = from; i < values.size(); ++i) sum += values[i];
  return sum;
}

TEST(FrameTimeFilter, ReturnsRawStepsUntilEightAreKnownThenTheAverage) {
  std::vector<uint64_t> steps = {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 8000};
  int64_t carried = 0;
  auto out = Filter(steps, &carried);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(out[i], steps[i]) << i;
  EXPECT_EQ(out[7], 4500u);  // the average of the first eight
  // Next: the average of steps 2..9 (5375) plus an eighth of the 3500 held
  // back so far, rounded down.
  EXPECT_EQ(out[8], 5812u);
  EXPECT_EQ(carried, 5688);
  EXPECT_EQ(Sum(out) + static_cast<uint64_t>(carried), Sum(steps));
}

TEST(FrameTimeFilter, SteadyFramesPassUnchangedAndUnevenOnesDoNotDrift) {
  auto steady = Filter(std::vector<uint64_t>(40, 16'667));
  for (uint64_t value : steady) EXPECT_EQ(value, 16'667u);

  // Frame times that do not divide by 8, a spike and a stall: the returned
  // times always add up to the measured ones minus a small carried amount,
  // and once the input is steady again the carry runs out.
  std::vector<uint64_t> steps;
  for (int i = 0; i < 20; ++i) steps.push_back(16'667 + (i % 3));
  steps.push_back(100'000);
  steps.push_back(0);
  for (int i = 0; i < 200; ++i) steps.push_back(16'001);
  int64_t carried = 0;
  auto out = Filter(steps, &carried);
  EXPECT_EQ(static_cast<int64_t>(Sum(steps)) - static_cast<int64_t>(Sum(out)), carried);
  EXPECT_LT(carried < 0 ? -carried : carried, 8);
  EXPECT_EQ(out.back(), 16'001u);
  // The spike is spread: no returned frame comes near it.
  for (uint64_t value : out) EXPECT_LT(value, 40'000u);
}

TEST(FrameTimeFilter, ResetClearsTheRingAndTheSource) {
  ManualTimeSource clock;
  KCORE::Timer timer(&clock);
  KCORE::FrameTimeFilter filter(timer);
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceUs(50'000);
    filter.Update();
  }
  filter.Reset();
  EXPECT_EQ(timer.GetTotalUs(), 0u);
  EXPECT_EQ(filter.GetCarriedUs(), 0);
  clock.AdvanceUs(1'000);
  EXPECT_EQ(filter.Update(), 1'000u);  // raw again: fewer than 8 known
}

TEST(TimeBudget, RemainingAndUsedUpFollowTheElapsedMilliseconds) {
  ManualTimeSource clock;
  KCORE::TimeBudget budget(23, &clock);
  EXPECT_EQ(budget.Remaining(), 23u);
  EXPECT_FALSE(budget.IsUsedUp());
  struct Step {
    uint64_t advanceUs;
    uint32_t remaining;
    bool usedUp;
  } steps[] = {
      {10'000, 13, false}, {12'999, 1, false}, {1, 0, true}, {5'000, 0, true},
  };
  for (const Step& step : steps) {
    clock.AdvanceUs(step.advanceUs);
    EXPECT_EQ(budget.Remaining(), step.remaining);
    EXPECT_EQ(budget.IsUsedUp(), step.usedUp);
  }
  budget.Restart();
  EXPECT_EQ(budget.Remaining(), 23u);
  KCORE::TimeBudget none(0, &clock);
  EXPECT_TRUE(none.IsUsedUp());
  EXPECT_EQ(none.Remaining(), 0u);
}

TEST(LocalDateTime, FieldsAreInRangeAndTheLastReadingIsKept) {
  KCORE::LocalDateTime now;
  KCORE::GetLocalDateTime(&now);
  EXPECT_GE(now.year, 2000u);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.day >= 1 && now.day <= 31);
  EXPECT_LE(now.hour, 23u);
  EXPECT_LE(now.minute, 59u);
  EXPECT_LE(now.second, 59u);
  EXPECT_LE(now.millisecond, 999u);
  KCORE::LocalDateTime kept = KCORE::GetLastLocalDateTime();
  EXPECT_EQ(kept.year, now.year);
  EXPECT_EQ(kept.millisecond, now.millisecond);
}

TEST(Timer, SystemClockAndTimerTicksMoveForward) {
  KCORE::Timer timer;
  uint64_t before = KCORE::GetSystemTimeSource()->GetNanoseconds();
  timer.Update();
  EXPECT_GE(KCORE::GetSystemTimeSource()->GetNanoseconds(), before);
  uint32_t a = KCORE::GetTimerTicks();
  uint32_t b = KCORE::GetTimerTicks();
  EXPECT_LE(static_cast<uint32_t>(b - a), 49'875'000u);  // within a second, allowing a wrap
}

}  // namespace
