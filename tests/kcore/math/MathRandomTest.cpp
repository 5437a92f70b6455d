/*
 * Compares the random generators and noise functions with independently computed values, then
 * checks their ranges. The Mersenne Twister is held to std::mt19937, and the multiplicative
 * generators to products and float bit patterns worked out in the test. The per-thread functions
 * are called on new threads, because their state outlives a single test on the calling thread.
 */
#include "kcore/math/MathRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

namespace {

using namespace KCORE;

TEST(RandomMT, MatchesTheReferenceSequence) {
  RandomMT unseeded;
  EXPECT_EQ(unseeded.Next(), 3499211612u);  // first output for seed 5489
  for (uint32_t seed : {5489u, 0u, 1u, 0xDEADBEEFu}) {
    RandomMT mt(seed);
    std::mt19937 reference(seed);
    // The generator's state is 624 words, so 2000 draws pass through several rebuilds of the whole
    // block, not just the first.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(mt.Next(), reference()) << "seed " << seed << " draw " << i;
  }
  RandomMT again(42);
  const uint32_t first = again.Next();
  again.Next();
  // Reseeding has to reset the read position as well as the words, or the third draw would follow
  // instead of the first.
  again.Seed(42);
  EXPECT_EQ(again.Next(), first);
}

TEST(RandomMT, UnitFloatsStayBelowOne) {
  RandomMT mt(7);
  for (int i = 0; i < 10000; ++i) {
    const float f = mt.NextFloat();
    ASSERT_GE(f, 0.0f);
    ASSERT_LT(f, 1.0f);
  }
  // An empty index range gives 0 rather than a division by zero.
  EXPECT_EQ(mt.NextIndex(0), 0u);
}

TEST(RandomMultiplicative, FloatsFromTheLow23BitsOfTheState) {
  RandomLCG lcg;
  const uint32_t s1 = 0x60B7A437u * 16807u;
  const float v = lcg.NextOneToTwo();
  EXPECT_EQ(lcg.state, s1);
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  // 0x3F800000 is 1.0f; the 23 low bits fill its mantissa, which gives a value in [1, 2).
  EXPECT_EQ(bits, 0x3F800000u | (s1 & 0x7FFFFFu));
  for (int i = 0; i < 1000; ++i) {
    const float u = lcg.Next();
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }

  RandomMul mul;
  float a, b, c;
  mul.Next(&a, &b, &c);
  const uint32_t s = 0x60B7A437u;
  EXPECT_EQ(mul.state, s * 0x60B7A437u);
  auto expected = [](uint32_t v) {
    // 0x40000000 is 2.0f, so the filled mantissa spans [2, 4) and subtracting 3 gives [-1, 1).
    // Mantissa 0 yields exactly -1.
    const uint32_t fb = 0x40000000u | (v & 0x7FFFFFu);
    float f;
    std::memcpy(&f, &fb, sizeof(f));
    return f - 3.0f;
  };
  // All three outputs come from the old state s, each with its own multiplier, wrapping modulo
  // 2^32. The first product is also the new state.
  EXPECT_EQ(a, expected(s * 0x60B7A437u));
  EXPECT_EQ(b, expected(s * 0x10D63AF1u));
  EXPECT_EQ(c, expected(s * 16807u));
  for (int i = 0; i < 1000; ++i) {
    mul.Next(&a, &b, &c);
    for (float f : {a, b, c}) {
      ASSERT_GE(f, -1.0f);
      ASSERT_LT(f, 1.0f);
    }
  }
}

TEST(RandomMT, EachThreadHasItsOwnGenerator) {
  RandomMT& mine = GetThreadRandomMT();
  mine.Seed(1);
  mine.Next();
  uint32_t otherFirst = 0;
  // The calling thread has already seeded and drawn, so a shared generator would show up here as a
  // different number.
  std::thread t([&] { otherFirst = GetThreadRandomMT().Next(); });
  t.join();
  EXPECT_EQ(otherFirst, 3499211612u);  // fresh, never seeded
  EXPECT_EQ(&GetThreadRandomMT(), &mine);
}

TEST(RandomMultiplicative, ThreadStateStartsAtTheFixedValueInEachThread) {
  float first = 0.0f;
  std::thread t([&] { first = ThreadRandomOneToTwo(); });
  t.join();
  RandomLCG fresh;
  EXPECT_EQ(first, fresh.NextOneToTwo());
  float other = 0.0f, a = 0, b = 0, c = 0;
  std::thread t2([&] {
    // The order matters: this call advances the thread's state word, and ThreadRandom then
    // continues from it.
    ThreadRandomMul(&a, &b, &c);
    other = ThreadRandom();
  });
  t2.join();
  RandomMul mul;
  float ea, eb, ec;
  mul.Next(&ea, &eb, &ec);
  EXPECT_EQ(a, ea);
  RandomLCG after;
  after.state = mul.state;  // one state word per thread
  EXPECT_EQ(other, after.Next());
}

TEST(Noise, FractalNoiseIsBoundedSmoothAndZeroWithoutOctaves) {
  EXPECT_EQ(FractalNoise1D(3.7f, 2.0f, 2.0f, 0), 0.0f);
  EXPECT_EQ(GradientNoise1D(5.0f), 0.0f);
  EXPECT_EQ(FractalNoise1D(1.3f, 2.0f, 2.0f, 1), GradientNoise1D(1.3f));
  // The second octave multiplies x by 3 (1.3 to 3.9) and divides its amplitude by 2.
  EXPECT_NEAR(FractalNoise1D(1.3f, 2.0f, 3.0f, 2), GradientNoise1D(1.3f) + GradientNoise1D(3.9f) / 2.0f, 1e-6f);
  bool varies = false;
  for (float x = -50.0f; x < 50.0f; x += 0.37f) {
    const float n = FractalNoise1D(x, 2.0f, 2.0f, 4);
    ASSERT_LE(std::fabs(n), 1.0f);
    ASSERT_LT(std::fabs(GradientNoise1D(x + 0.001f) - GradientNoise1D(x)), 0.01f);
    if (n != 0.0f) varies = true;
  }
  EXPECT_TRUE(varies);
  EXPECT_EQ(GradientNoise1D(INFINITY), 0.0f);
  // -3e9 lies below the range of a 32-bit integer, so the lattice cell can't simply be a cast to
  // int.
  EXPECT_TRUE(std::isfinite(GradientNoise1D(-3e9f)));
}

}  // namespace
