/*
 * Checks a curve of timed keys, each with a value and an in and out slope, between its keys and
 * beyond both ends. SampleCurve builds the three-key curve that the interpolation, mode,
 * non-finite input and copy tests share, so their expected numbers all follow from those keys and
 * change with them. The step, jump and single-key tests build their own curves to isolate one rule
 * each.
 */
#include "kcore/math/HermiteCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace {

using KCORE::HermiteCurve;
using KCORE::HermiteKey;

// Keys (time, value, in, out): (0, 0, 1, 1), (2, 2, 1, 0), (4, 1, -2, -2).
// Span 4; the last value is 1 above the first.
HermiteCurve SampleCurve(uint32_t preMode, uint32_t postMode) {
  HermiteCurve c;
  c.AddKey(4, 1, -2, -2);  // out of order on purpose: keys sort by time
  c.AddKey(0, 0, 1, 1);
  c.AddKey(2, 2, 1, 0);
  c.preMode = preMode;
  c.postMode = postMode;
  return c;
}

TEST(HermiteCurve, LayoutAndDefaults) {
  // The size and the offset of time are fixed at compile time, so a reordered or added member
  // stops the build here.
  static_assert(sizeof(HermiteKey) == 20);
  static_assert(offsetof(HermiteKey, time) == 4);
  const HermiteCurve empty;
  EXPECT_TRUE(empty.keys.IsEmpty());
  EXPECT_EQ(empty.preMode, 0u);
  EXPECT_EQ(empty.postMode, 0u);
  // With no key to read, both the member and the static form give 0 instead of indexing into an
  // empty array.
  EXPECT_EQ(empty.Evaluate(3.0f), 0.0f);
  EXPECT_EQ(HermiteCurve::Evaluate(empty, -1.0f), 0.0f);
}

TEST(HermiteCurve, InterpolatesBetweenKeysAndHitsThemExactly) {
  const HermiteCurve c = SampleCurve(0, 0);
  ASSERT_EQ(c.keys.Size(), 3u);
  EXPECT_EQ(c.keys[0].time, 0.0f);
  EXPECT_EQ(c.keys[2].time, 4.0f);
  const struct {
    float x, expected;
  } cases[] = {
      {0.0f, 0.0f}, {2.0f, 2.0f}, {4.0f, 1.0f},  // at keys
      {1.0f, 1.0f},                              // tangents of slope 1 keep the line
      {3.0f, 2.0f},                              // h00*2 + h01*1 + h11*h*(-2) at s = 0.5
      {2.5f, 2.03125f},                          // s = 0.25
  };
  // A segment uses the out slope of its left key and the in slope of its right one. For x = 2.5: h
  // = 2, s = 0.25, h00 = 0.84375, h01 = 0.15625, h11 = -0.046875, so 0.84375*2 + 0.15625*1 +
  // (-0.046875)*2*(-2) = 2.03125.
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.x);
    EXPECT_NEAR(c.Evaluate(c2.x), c2.expected, 1e-5f);
  }
}

TEST(HermiteCurve, StepKeysHoldTheirValueUpToTheNextKey) {
  HermiteCurve c;
  c.AddKey(0, 1, 0, 0, HermiteKey::kStep);
  c.AddKey(1, 5, 9, 9);
  c.AddKey(2, 3, 0, 0);
  EXPECT_EQ(c.Evaluate(0.0f), 1.0f);
  EXPECT_EQ(c.Evaluate(0.99f), 1.0f);
  // The step ends exactly at the next key's time; the slopes of 9 there have no effect before it.
  EXPECT_EQ(c.Evaluate(1.0f), 5.0f);
  EXPECT_NE(c.Evaluate(1.5f), 5.0f);  // the second key is smooth
}

TEST(HermiteCurve, KeysOfEqualTimeMakeAJumpToTheLaterOne) {
  HermiteCurve c;
  c.AddKey(0, 0);
  c.AddKey(1, 5);
  c.AddKey(1, 7);  // inserted after the key of equal time
  c.AddKey(2, 0);
  EXPECT_EQ(c.keys[1].value, 5.0f);
  EXPECT_EQ(c.keys[2].value, 7.0f);
  // At the shared time the last inserted key wins, while just before it the curve still heads for
  // the first one. Insertion order among equal times therefore matters.
  EXPECT_EQ(c.Evaluate(1.0f), 7.0f);
  EXPECT_NEAR(c.Evaluate(0.9999f), 5.0f, 1e-3f);
}

TEST(HermiteCurve, ModesDecideOutsideTheKeys) {
  const struct {
    const char* name;
    uint32_t mode;
    bool before;
    float x, expected;
  } cases[] = {
      {"constant before", HermiteCurve::kLoopConstant, true, -1.0f, 0.0f},
      {"constant after", HermiteCurve::kLoopConstant, false, 5.0f, 1.0f},
      {"cycle before", HermiteCurve::kLoopCycle, true, -3.0f, 1.0f},
      {"cycle after", HermiteCurve::kLoopCycle, false, 5.0f, 1.0f},
      {"cycle two periods on", HermiteCurve::kLoopCycle, false, 10.5f, 2.03125f},
      {"cycle at a period start", HermiteCurve::kLoopCycle, false, 8.0f, 0.0f},
      {"offset before", HermiteCurve::kLoopCycleOffset, true, -3.0f, 0.0f},
      {"offset after", HermiteCurve::kLoopCycleOffset, false, 5.0f, 2.0f},
      {"offset two periods on", HermiteCurve::kLoopCycleOffset, false, 9.0f, 3.0f},
      {"offset at a period start", HermiteCurve::kLoopCycleOffset, false, 8.0f, 2.0f},
      {"linear before", HermiteCurve::kLoopLinear, true, -1.0f, -1.0f},
      {"linear after", HermiteCurve::kLoopLinear, false, 5.0f, -1.0f},
      {"oscillate before mirrors", HermiteCurve::kLoopOscillate, true, -1.0f, 1.0f},
      {"oscillate after mirrors", HermiteCurve::kLoopOscillate, false, 5.0f, 2.0f},
      {"oscillate second period forwards", HermiteCurve::kLoopOscillate, false, 9.0f, 1.0f},
      {"oscillate end of backward period", HermiteCurve::kLoopOscillate, false, 8.0f, 0.0f},
      {"unknown mode holds", 7, false, 5.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The other side gets a mode that would give something else.
    const HermiteCurve curve = c.before ? SampleCurve(c.mode, HermiteCurve::kLoopLinear)
                                        : SampleCurve(HermiteCurve::kLoopLinear, c.mode);
    // The period is 4. Cycling maps 10.5 to 2.5, and 8 to the first key, not the last. The offset
    // form adds 1 per period: 9 maps to 1 and gives 1 + 2 = 3, while -3 gives 1 - 1 = 0.
    // Oscillation mirrors odd periods, so 5 reads x = 3. Linear uses the in slope before the keys
    // and the out slope after them: 1 + 1*(-2) = -1.
    EXPECT_NEAR(curve.Evaluate(c.x), c.expected, 1e-5f);
  }
}

TEST(HermiteCurve, DegenerateSpansAndInputsStayFinite) {
  HermiteCurve one;
  one.AddKey(2, 3, 0.5f, -1.0f);
  // One key makes a span of 0, so there is no period to divide by; these modes hold the key's
  // value on both sides.
  for (uint32_t mode : {0u, 1u, 2u, 4u}) {
    one.preMode = one.postMode = mode;
    EXPECT_EQ(one.Evaluate(-10.0f), 3.0f);
    EXPECT_EQ(one.Evaluate(10.0f), 3.0f);
  }
  one.preMode = one.postMode = HermiteCurve::kLoopLinear;
  EXPECT_EQ(one.Evaluate(0.0f), 2.0f);  // 3 + (0 - 2) * 0.5
  EXPECT_EQ(one.Evaluate(4.0f), 1.0f);  // 3 + 2 * -1

  const HermiteCurve cyc = SampleCurve(HermiteCurve::kLoopCycleOffset, HermiteCurve::kLoopOscillate);
  // An infinite x has no place within a period, so the curve holds the end key's value on that
  // side, even in the repeating modes.
  EXPECT_EQ(cyc.Evaluate(std::numeric_limits<float>::infinity()), 1.0f);
  EXPECT_EQ(cyc.Evaluate(-std::numeric_limits<float>::infinity()), 0.0f);
  EXPECT_TRUE(std::isfinite(cyc.Evaluate(std::nanf(""))));
  EXPECT_TRUE(std::isfinite(cyc.Evaluate(1e30f)));
}

TEST(HermiteCurve, CopiesCarryKeysAndModes) {
  const HermiteCurve a = SampleCurve(1, 4);
  HermiteCurve b;
  b = a;
  EXPECT_EQ(a, b);
  // Changing a key of the copy must leave the source at 2, so the two curves can't share key
  // storage.
  b.keys[1].value = 9.0f;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.keys[1].value, 2.0f);
}

}  // namespace
