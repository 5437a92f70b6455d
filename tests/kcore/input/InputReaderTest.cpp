/*
 * Checks how the reader turns timed samples into the state for one tick. ChoosePair picks two
 * samples around the tick and a factor between them, and the Blend functions combine the two by
 * that factor. Other tests cover the offset between the reader's clock and the application's, and
 * the timing of passes. All but the last work without the reader's thread; that one starts it and
 * stops it again.
 */
#include "kcore/input/InputReader.h"

#include <gtest/gtest.h>

#include <vector>

#include "kcore/time/FrameRecord.h"

namespace {

using KCORE::InputReader;
using KCORE::InputReaderBase;
using KCORE::SamplePair;
using KCORE::SampleRing;
using KCORE::XInputSample;

// The smallest sample ChoosePair can work with here: it needs nothing but a time.
struct Stamp {
  uint32_t time = 0;
};

// Times must be given oldest first; index 0 in a chosen pair is then the oldest sample.
SampleRing<Stamp> RingOf(const std::vector<uint32_t>& times) {
  SampleRing<Stamp> ring;
  for (uint32_t t : times) ring.Push(Stamp{t});
  return ring;
}

TEST(InputReaderTest, ChoosingTheSamplesOfATick) {
  struct Case {
    const char* what;
    std::vector<uint32_t> times;
    uint32_t tick;
    uint32_t last;
    bool found;
    uint32_t previous, next;
    double factor;
  };
  // The factor is the tick's place in the span: for tick 24 between 16 and 32 it is 8 / 16 = 0.5,
  // for tick 40 it is 24 / 16 = 1.5. Tick 48 would reach 2.0 and gets nothing.
  const std::vector<Case> cases = {
      {"between two", {0, 16, 32}, 24, 0, true, 1, 2, 0.5},
      {"on a sample: N with f = 1", {0, 16, 32}, 16, 0, true, 0, 1, 1.0},
      {"after the newest: extrapolate", {0, 16, 32}, 40, 0, true, 1, 2, 1.5},
      {"a whole span beyond: nothing", {0, 16, 32}, 48, 0, false, 0, 0, 0},
      {"one sample before the tick", {10}, 20, 0, false, 0, 0, 0},
      {"empty", {}, 20, 0, false, 0, 0, 0},
      {"oldest after the tick: taken whole", {30, 46}, 20, 0, true, 0, 0, 1.0},
      {"not newer than the accepted pair", {0, 16, 32}, 24, 24, false, 0, 0, 0},
  };
  InputReader reader;
  for (const Case& c : cases) {
    SampleRing<Stamp> ring = RingOf(c.times);
    uint32_t last = c.last;
    SamplePair pair;
    ASSERT_EQ(reader.ChoosePair(ring, c.tick, &last, &pair), c.found) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(pair.previous, c.previous) << c.what;
    EXPECT_EQ(pair.next, c.next) << c.what;
    EXPECT_DOUBLE_EQ(pair.factor, c.factor) << c.what;
    // Success moves the mark forward, which is what makes a repeated tick come back empty.
    EXPECT_GT(last, c.last);
  }
}

TEST(InputReaderTest, TheSameTickTwiceGetsNothingNewTheSecondTime) {
  InputReader reader;
  SampleRing<Stamp> ring = RingOf({0, 16, 32});
  uint32_t last = 0;
  SamplePair pair;
  EXPECT_TRUE(reader.ChoosePair(ring, 20, &last, &pair));
  EXPECT_FALSE(reader.ChoosePair(ring, 20, &last, &pair));
}

TEST(InputReaderTest, TheClockOffsetMapsReaderTimesToTheApplication) {
  KCORE::ManualTimeSource clock;
  InputReader reader(&clock);
  clock.SetNanoseconds(1000 * 1000000ull);
  reader.Sync(400);  // the reader runs 600 ms ahead
  // 1000 - 400 gives an offset of 600, so 700 becomes 100. Times before the offset stop at 0
  // instead of wrapping round to a huge unsigned number.
  EXPECT_EQ(reader.ToMainClock(700), 100u);
  EXPECT_EQ(reader.ToMainClock(600), 0u);
  EXPECT_EQ(reader.ToMainClock(500), 0u);
}

TEST(InputReaderTest, PadBlendsRoundAwayFromZeroAndTakeButtonsFromTheNearerSample) {
  XInputSample p, n;
  p.result = n.result = 0;
  p.state.Gamepad.wButtons = 1;
  n.state.Gamepad.wButtons = 2;
  p.state.Gamepad.sThumbLX = -1;
  n.state.Gamepad.sThumbLX = -2;
  p.state.Gamepad.bLeftTrigger = 0;
  n.state.Gamepad.bLeftTrigger = 255;
  p.state.Gamepad.sThumbRY = 30000;
  n.state.Gamepad.sThumbRY = 32000;
  PLATFORM::XINPUT_STATE out;
  EXPECT_EQ(InputReader::BlendXInput(p, n, 0.5, &out), 0u);
  // A factor of exactly 0.5 still counts the older sample as the nearer one.
  EXPECT_EQ(out.Gamepad.wButtons, 1);
  EXPECT_EQ(out.Gamepad.sThumbLX, -2);  // -1.5 rounds away from zero
  // 255 * 0.5 = 127.5, rounded up to 128.
  EXPECT_EQ(out.Gamepad.bLeftTrigger, 128);
  EXPECT_EQ(InputReader::BlendXInput(p, n, 1.5, &out), 0u);
  EXPECT_EQ(out.Gamepad.wButtons, 2);
  EXPECT_EQ(out.Gamepad.bLeftTrigger, 255);    // clamped
  EXPECT_EQ(out.Gamepad.sThumbRY, 32767);      // 33000 clamped
  n.result = PLATFORM::ERROR_DEVICE_NOT_CONNECTED;
  // The newer sample's error decides, even at 0.5, where the buttons would come from the older
  // one.
  EXPECT_EQ(InputReader::BlendXInput(p, n, 0.5, &out), PLATFORM::ERROR_DEVICE_NOT_CONNECTED);
}

TEST(InputReaderTest, DirectInputBlendsOvershootAndTreatPointOfViewAsNumbers) {
  PLATFORM::DIJOYSTATE2 p, n, out;
  p.lX = 0;
  n.lX = 1000;
  p.rgdwPOV[0] = 0xFFFFFFFFu;  // centred
  n.rgdwPOV[0] = 9000;
  p.rgbButtons[3] = 0x80;
  p.lFX = 2147483000;
  n.lFX = 2147483600;
  InputReader::BlendDirectInput(p, n, 0.5, &out);
  EXPECT_EQ(out.lX, 500);
  // Half way between 4294967295 and 9000 is 2147488147.5, rounded up.
  EXPECT_EQ(out.rgdwPOV[0], 2147488148u);  // an intermediate number, not centred
  EXPECT_EQ(out.rgbButtons[3], 0x80);      // from the nearer sample
  InputReader::BlendDirectInput(p, n, 1.5, &out);
  EXPECT_EQ(out.lX, 1500);  // half the last change beyond N
  EXPECT_EQ(out.rgbButtons[3], 0);
  // 2147483000 + 1.5 * 600 = 2147483900, which no longer fits a signed 32-bit value.
  EXPECT_EQ(out.lFX, 2147483647);  // saturated
}

TEST(InputReaderTest, TheScheduleGivesUpCatchingUpAfterAHundredMilliseconds) {
  struct Case {
    uint32_t next, now;
    uint32_t newNext, wait;
  };
  // With a period of 16, next moves from 0 to 16 and the wait is what remains: 16 - 10 = 6. At 116
  // the lag is 100 and the schedule holds; at 300 it is 284, so next jumps to now.
  const std::vector<Case> cases = {
      {0, 0, 16, 16},      // on time
      {0, 10, 16, 6},      // the pass took 10 ms
      {0, 50, 16, 0},      // behind: the next pass runs at once
      {0, 116, 16, 0},     // exactly 100 ms behind: still catching up
      {0, 300, 300, 0},    // a 300 ms stall: one pass, then the schedule restarts
  };
  for (const Case& c : cases) {
    // The odd starting value of wait shows up if Schedule fails to write it.
    uint32_t next = c.next, wait = 99;
    InputReaderBase::Schedule(c.now, 16, &next, &wait);
    EXPECT_EQ(next, c.newNext) << c.now;
    EXPECT_EQ(wait, c.wait) << c.now;
  }
}

TEST(InputReaderTest, TheThreadSamplesUntilStopped) {
  KCORE::ManualTimeSource clock;
  InputReader reader(&clock);
  clock.SetNanoseconds(1000 * 1000000ull);  // every pass stamps 1000 ms
  reader.Start();
  // Waits for a count of passes, not for a length of time, so a slow machine does not break the
  // test.
  reader.WaitForPasses(3);
  reader.Stop();
  const uint64_t passes = reader.GetPassCount();
  EXPECT_GE(passes, 3u);
  reader.Stop();  // again: nothing
  EXPECT_EQ(reader.GetPassCount(), passes);
  // The keyboard ring was filled: a tick within the samples gets a state.
  uint8_t keys[256];
  KENGINE::FrameRecord frame;
  // Both clocks read 1000, so the offset is 0 and the samples' stamps match the tick below.
  reader.Sync(1000);
  frame.realTicks.tickTimeMs = 1000;
  EXPECT_TRUE(reader.TakeKeyboardSample(frame, keys));
}

}  // namespace
