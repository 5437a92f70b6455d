/*
 * Compares KC::Atan2 with the C library: special values must match exactly, sign of zero included,
 * and a large set of generated points must stay within one unit in the last place of the
 * double-precision result rounded to float.
 */
#include "kcollide/math/KcMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Distance in units in the last place between two finite floats.
int64_t UlpDistance(float a, float b) {
  // Maps the bits to integers that rise with the float's value. Both zeros map to 0, so this
  // distance cannot see the sign of a zero. The 64-bit type keeps differences between large values
  // of opposite sign from overflowing.
  auto ordered = [](float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    return i < 0 ? static_cast<int64_t>(INT32_MIN) - i : static_cast<int64_t>(i);
  };
  const int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

// The correctly rounded value.
float Reference(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

TEST(Atan2, SpecialValuesAreTheCLibrarys) {
  const float inf = std::numeric_limits<float>::infinity();
  const float cases[][2] = {{0.0f, 0.0f},  {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {1.0f, 0.0f},
                            {-1.0f, 0.0f}, {1.0f, -0.0f}, {0.0f, 1.0f},  {-0.0f, 1.0f},  {0.0f, -1.0f},
                            {-0.0f, -1.0f}, {inf, inf},   {-inf, inf},   {inf, -inf},    {-inf, -inf},
                            {1.0f, inf},   {-1.0f, inf},  {1.0f, -inf},  {-1.0f, -inf},  {inf, 1.0f},
                            {-inf, -1.0f}, {1.0f, 1.0f},  {-1.0f, -1.0f}, {3.0f, -3.0f}, {1e-45f, 1.0f}};
  for (const auto& c : cases) {
    const float ours = KC::Atan2(c[0], c[1]), libm = std::atan2(c[0], c[1]);
    EXPECT_EQ(ours, libm) << c[0] << ", " << c[1];
    // EXPECT_EQ treats 0 and -0 as equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(ours), std::signbit(libm)) << c[0] << ", " << c[1];
  }
  EXPECT_TRUE(std::isnan(KC::Atan2(std::nanf(""), 1.0f)));
  EXPECT_TRUE(std::isnan(KC::Atan2(1.0f, std::nanf(""))));
}

// A sweep around the circle at many radii, and pairs of very different
// sizes: within one unit of the correctly rounded value, nearly always equal.
TEST(Atan2, WithinOneUlpEverywhere) {
  // The fixed seed and the wrap modulo 2^32 give the same number sequence on each run.
  uint32_t state = 12345u;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  int64_t worst = 0;
  int differ = 0, total = 0;
  double worstRadians = 0.0;
  auto check = [&](float y, float x) {
    const float ours = KC::Atan2(y, x), reference = Reference(y, x);
    const int64_t d = UlpDistance(ours, reference);
    worst = d > worst ? d : worst;
    const double e = std::fabs(static_cast<double>(ours) - std::atan2(static_cast<double>(y), static_cast<double>(x)));
    worstRadians = e > worstRadians ? e : worstRadians;
    differ += d != 0;
    ++total;
  };
  // The angles run slightly past pi at both ends, so points fall on both sides of the cut along
  // negative x. Radii are powers of two from 2^-20 to 2^19.
  for (int i = 0; i < 100000; ++i) {
    const double angle = -3.2 + 6.4 * static_cast<double>(i) / 100000.0;
    const float r = std::ldexp(1.0f, static_cast<int>(next() % 40) - 20);
    check(static_cast<float>(r * std::sin(angle)), static_cast<float>(r * std::cos(angle)));
  }
  for (int i = 0; i < 100000; ++i) {
    const float a = std::ldexp(static_cast<float>(next() % 1000000 + 1), static_cast<int>(next() % 60) - 40);
    const float b = std::ldexp(static_cast<float>(next() % 1000000 + 1), static_cast<int>(next() % 60) - 40);
    // Modulo 4 the generator adds 3 per call, and this loop makes five calls per pass, so the two
    // low bits step through all four sign pairs. Four calls per pass would leave the signs fixed.
    const uint32_t signs = next();
    check(signs & 1 ? -a : a, signs & 2 ? -b : b);
  }
  EXPECT_LE(worst, 1);
  EXPECT_LT(worstRadians, 4e-7);  // half a float's unit at pi, plus the rounding
  // For 200000 points the limit is 20, so at most 19 may differ.
  EXPECT_LT(differ, total / 10000) << differ << " of " << total;
}

}  // namespace
