/*
 * Checks the deterministic math functions in three ways: sweeps against the C library, a table of
 * special values and a hash over arc tangent results. The float sweeps accept a difference of one
 * unit in the last place, while the hash accepts no changed bit. A rewritten series can therefore
 * pass the sweeps and still fail the hash. UlpDiff measures the distance for the float sweeps, and
 * ExpectWithinOneUlp runs those with one argument.
 */
#include "kcore/math/DetMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

namespace DM = KCORE::DetMath;

// DetMathTestArcTangentHash: FNV-1a over the float arc tangents of a sweep that
// crosses every exponent, the series' switch at tan(pi/8), both octants'
// border and the special values.
inline uint64_t DetMathTestArcTangentHash() {
  // The pinned result depends on this start value and on the order and number of mix calls, so
  // changing a range or step below changes the hash even if the functions stay the same.
  uint64_t h = 1469598103934665603ull;
  // Takes the float's bits from the lowest byte up by shifting, so the hash does not depend on the
  // machine's byte order. Bits are hashed, not values, so 0 and -0 count as different.
  auto mix = [&h](float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    for (int i = 0; i < 4; ++i) h = (h ^ ((b >> (8 * i)) & 0xffu)) * 1099511628211ull;
  };
  // Copies the pattern, as a cast would convert the number instead. The sweep that uses it counts
  // in 64 bits because its limit, 2^32, does not fit in 32; steps of 4099 make about 1.05 million
  // samples.
  auto bits = [](uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  };
  // Every 4,099th bit pattern: all exponents, both signs, NaNs and infinities.
  for (uint64_t i = 0; i < (1ull << 32); i += 4099) mix(DM::Atan(bits(static_cast<uint32_t>(i))));
  // Dense around the switches (tan(pi/8), 1) and on a grid of quotients.
  for (int i = -20000; i <= 20000; ++i) {
    // d runs from -0.02 to 0.02 in steps of a millionth, while i * 5e-5 takes Asin and Acos from
    // -1 to 1.
    const float d = static_cast<float>(i) * 1e-6f;
    mix(DM::Atan(0.41421356f + d));
    mix(DM::Atan(1.0f + d));
    mix(DM::Atan2(1.0f + d, 1.0f));
    mix(DM::Asin(static_cast<float>(i) * 5e-5f));
    mix(DM::Acos(static_cast<float>(i) * 5e-5f));
  }
  for (int i = -300; i <= 300; ++i)
    for (int j = -300; j <= 300; ++j) mix(DM::Atan2(static_cast<float>(i) * 0.37f, static_cast<float>(j) * 0.53f));
  // Paired with each other these give 81 calls. Both zeros are listed because the sign of a zero
  // matters to Atan2: (0, 0) gives 0, but (0, -0) gives pi.
  const float specials[] = {0.0f, -0.0f, 1e-45f, -1e-45f, 1e-38f, 3.4e38f, -3.4e38f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (float y : specials)
    for (float x : specials) mix(DM::Atan2(y, x));
  return h;
}

// Distance in units in the last place between two finite floats of one sign
// (or zeros).
int64_t UlpDiff(float a, float b) {
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  // A negative float has its top bit set, and its integer grows as the value falls. The
  // subtraction turns that round: -0 becomes 0, the same as +0, and the smallest negative float
  // becomes -1, so neighbours differ by 1 across zero too.
  if (ia < 0) ia = INT32_MIN - ia;
  if (ib < 0) ib = INT32_MIN - ib;
  // Widened to 64 bits first, since the gap between large values of opposite sign can exceed 32
  // bits.
  return std::llabs(static_cast<int64_t>(ia) - ib);
}

// The reference: the C library in double, rounded once to float.
template <class F, class R>
void ExpectWithinOneUlp(const char* name, float from, float to, int steps, F ours, R reference) {
  int worst = 0;
  float worstAt = from;
  for (int i = 0; i <= steps; ++i) {
    // x is rounded to float before either side sees it, so both work on the same number and the
    // rounding of the grid does not count as an error.
    const float x = from + (to - from) * static_cast<float>(i) / static_cast<float>(steps);
    const float want = static_cast<float>(reference(static_cast<double>(x)));
    const float got = ours(x);
    const int d = static_cast<int>(UlpDiff(got, want));
    // Keeps the worst point only, so a bad function gives one failure with its position instead of
    // one for each sample.
    if (d > worst) worst = d, worstAt = x;
  }
  EXPECT_LE(worst, 1) << name << " worst at " << worstAt;
}

TEST(DetMath, UnaryFunctionsStayWithinOneUnitOfTheCLibrary) {
  ExpectWithinOneUlp(
      "sin", -10.0f, 10.0f, 200001, [](float x) { return DM::Sin(x); }, [](double x) { return std::sin(x); });
  ExpectWithinOneUlp(
      "cos", -10.0f, 10.0f, 200001, [](float x) { return DM::Cos(x); }, [](double x) { return std::cos(x); });
  ExpectWithinOneUlp(
      "sin large", -60000.0f, 60000.0f, 100001, [](float x) { return DM::Sin(x); },
      [](double x) { return std::sin(x); });
  ExpectWithinOneUlp(
      "sin tiny", -1e-6f, 1e-6f, 20001, [](float x) { return DM::Sin(x); }, [](double x) { return std::sin(x); });
  ExpectWithinOneUlp(
      "atan", -50.0f, 50.0f, 100001, [](float x) { return DM::Atan(x); }, [](double x) { return std::atan(x); });
  ExpectWithinOneUlp(
      "asin", -1.0f, 1.0f, 100001, [](float x) { return DM::Asin(x); }, [](double x) { return std::asin(x); });
  ExpectWithinOneUlp(
      "acos", -1.0f, 1.0f, 100001, [](float x) { return DM::Acos(x); }, [](double x) { return std::acos(x); });
  // At -100 the result, about 3.7e-44, is below the smallest normal float; 88 is just short of
  // overflow.
  ExpectWithinOneUlp(
      "exp", -100.0f, 88.0f, 200001, [](float x) { return DM::Exp(x); }, [](double x) { return std::exp(x); });
  ExpectWithinOneUlp(
      "log", 1e-30f, 1e4f, 200001, [](float x) { return DM::Log(x); }, [](double x) { return std::log(x); });
  // The logarithm crosses zero at 1, where a unit in the last place becomes tiny, and the wide
  // sweep, with steps of about 0.05, hardly samples this stretch.
  ExpectWithinOneUlp(
      "log near 1", 0.9f, 1.1f, 100001, [](float x) { return DM::Log(x); }, [](double x) { return std::log(x); });
}

TEST(DetMath, TwoArgumentFunctionsStayWithinOneUnitOfTheCLibrary) {
  int worstAtan2 = 0, worstPow = 0;
  for (int i = -200; i <= 200; ++i) {
    for (int j = -200; j <= 200; ++j) {
      const float y = static_cast<float>(i) * 0.37f, x = static_cast<float>(j) * 0.53f;
      const float want = static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
      worstAtan2 = std::max(worstAtan2, static_cast<int>(UlpDiff(DM::Atan2(y, x), want)));
    }
  }
  // i starts at 1 to keep the base above zero. The largest result, 12.44 to the power 17.3, is
  // near 1e19 and still finite as a float.
  for (int i = 1; i <= 400; ++i) {
    for (int j = -100; j <= 100; ++j) {
      const float x = static_cast<float>(i) * 0.0311f, y = static_cast<float>(j) * 0.173f;
      const float want = static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
      worstPow = std::max(worstPow, static_cast<int>(UlpDiff(DM::Pow(x, y), want)));
    }
  }
  EXPECT_LE(worstAtan2, 1);
  EXPECT_LE(worstPow, 1);
  // Double forms, used where the simulation computes in double.
  for (double x : {1e-300, 1e-5, 0.25, 0.999999, 1.0000001, 2.0, 7.5, 1e10, 1e300}) {
    // The tolerance scales with the result, as the logarithms here range in size from about 1e-7
    // to 691.
    EXPECT_NEAR(DM::Log(x), std::log(x), std::fabs(std::log(x)) * 4e-16 + 1e-300) << x;
  }
  for (double x : {-700.0, -20.0, -1e-9, 0.5, 1.0, 10.0, 300.0, 709.0}) {
    EXPECT_NEAR(DM::Exp(x), std::exp(x), std::exp(x) * 4e-16) << x;
  }
  EXPECT_NEAR(DM::Pow(0.9, 1.0 / 6.0), std::pow(0.9, 1.0 / 6.0), 1e-15);
}

TEST(DetMath, SpecialValuesFollowTheCLibrary) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float got, want;
  };
  const Case cases[] = {
      {"sin(-0)", DM::Sin(-0.0f), -0.0f},
      {"cos(0)", DM::Cos(0.0f), 1.0f},
      {"sin(inf)", DM::Sin(inf), nan},
      {"cos(nan)", DM::Cos(nan), nan},
      {"atan2(0,-0)", DM::Atan2(0.0f, -0.0f), static_cast<float>(M_PI)},
      {"atan2(-0,0)", DM::Atan2(-0.0f, 0.0f), -0.0f},
      {"atan2(inf,inf)", DM::Atan2(inf, inf), static_cast<float>(M_PI / 4)},
      {"asin(1.5)", DM::Asin(1.5f), nan},
      {"acos(-1)", DM::Acos(-1.0f), static_cast<float>(M_PI)},
      {"exp(inf)", DM::Exp(inf), inf},
      {"exp(-inf)", DM::Exp(-inf), 0.0f},
      {"exp(100)", DM::Exp(100.0f), inf},
      {"log(0)", DM::Log(0.0f), -inf},
      {"log(-1)", DM::Log(-1.0f), nan},
      {"log(inf)", DM::Log(inf), inf},
      {"pow(nan,0)", DM::Pow(nan, 0.0f), 1.0f},
      {"pow(1,nan)", DM::Pow(1.0f, nan), 1.0f},
      {"pow(-2,3)", DM::Pow(-2.0f, 3.0f), -8.0f},
      {"pow(-2,2)", DM::Pow(-2.0f, 2.0f), 4.0f},
      {"pow(-2,0.5)", DM::Pow(-2.0f, 0.5f), nan},
      {"pow(0,-1)", DM::Pow(0.0f, -1.0f), inf},
      {"pow(-0,-1)", DM::Pow(-0.0f, -1.0f), -inf},
      {"pow(-0,3)", DM::Pow(-0.0f, 3.0f), -0.0f},
      {"pow(0.5,inf)", DM::Pow(0.5f, inf), 0.0f},
      {"pow(2,-inf)", DM::Pow(2.0f, -inf), 0.0f},
      {"pow(-1,inf)", DM::Pow(-1.0f, inf), 1.0f},
      {"pow(-inf,3)", DM::Pow(-inf, 3.0f), -inf},
  };
  for (const Case& c : cases) {
    // NaN is unequal to itself, so EXPECT_EQ could not pass for these rows.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(c.got)) << c.what;
    } else {
      EXPECT_EQ(c.got, c.want) << c.what;
      // 0 and -0 compare equal, so rows such as sin(-0) and pow(-0,3) need the sign checked
      // separately.
      EXPECT_EQ(std::signbit(c.got), std::signbit(c.want)) << c.what;
    }
  }
}

// The float arc tangents take a shorter series where its result provably
// rounds to the same float as the full one: lockstep peers and stored hash
// logs rely on those bits, pinned here as the full series gave them.
TEST(DetMath, FloatArcTangentsKeepTheFullSeriesBits) { EXPECT_EQ(DetMathTestArcTangentHash(), 0x8c87013dcba82f97ull); }

}  // namespace
