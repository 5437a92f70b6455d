/*
 * Checks a default curve, then curves whose x is scaled by repeat and folded into 0 to 1 according
 * to the mode, with the result held between 0 and the maximum.
 */
#include "kcore/math/CubicCurve.h"

#include <gtest/gtest.h>

namespace {

using KCORE::CubicCurve;

TEST(CubicCurve, DefaultsAndLayout) {
  const CubicCurve c;
  EXPECT_EQ(c.c3, 0.0f);
  EXPECT_EQ(c.c0, 0.0f);
  EXPECT_EQ(c.maximum, 1.0f);
  EXPECT_EQ(c.repeat, 1.0f);
  EXPECT_EQ(c.mode, 0u);
  EXPECT_EQ(c.Evaluate(0.5f), 0.0f);
}

TEST(CubicCurve, EvaluatesRepeatedOrMirroredAndClamps) {
  // p(f) = f^2 (c2 = 1) up to a maximum of 0.5.
  const CubicCurve square(0, 1, 0, 0, 0.5f, 2.0f, CubicCurve::kModeDefault);
  const CubicCurve mirrored(0, 1, 0, 0, 0.5f, 2.0f, CubicCurve::kModePingPong);
  // Arguments run from c3 down to c0, then maximum, repeat and mode. Here x = 0.1 gives 2 * 0.1 -
  // 0.5 = -0.3, and 0.75 gives 1.0, well below the maximum of 10.
  const CubicCurve line(0, 0, 2, -0.5f, 10.0f, 1.0f, CubicCurve::kModeDefault);
  const struct {
    const CubicCurve* curve;
    float x;
    float expected;
  } cases[] = {
      {&square, 0.1f, 0.04f},     // y = 0.2
      {&square, 0.6f, 0.04f},     // y = 1.2, repeats
      {&square, 0.45f, 0.5f},     // 0.81 lowered to the maximum
      {&mirrored, 0.1f, 0.16f},   // f = 0.2 -> 1 - |0.4 - 1| = 0.4
      {&mirrored, 0.4f, 0.16f},   // f = 0.8 -> 0.4
      {&mirrored, 0.25f, 0.5f},   // f = 0.5 -> 1
      {&line, 0.1f, 0.0f},        // negative raised to 0
      {&line, 0.75f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(c.curve->Evaluate(c.x), c.expected, 1e-5f);
  }
}

}  // namespace
