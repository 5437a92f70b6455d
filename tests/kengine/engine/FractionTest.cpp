/*
 * Checks that Fraction keeps itself in lowest terms with the sign in the numerator, and that its
 * rounding, comparison and sums are exact.
 */
#include "kcore/time/Fraction.h"

#include <gtest/gtest.h>

namespace {

using KENGINE::Fraction;

TEST(Fraction, StaysReducedWithPositiveDenominator) {
  struct Case {
    Fraction value;
    int64_t n, d;
  } cases[] = {
      {Fraction(6, 4), 3, 2},
      {Fraction(-6, -4), 3, 2},
      {Fraction(6, -4), -3, 2},
      {Fraction(0, -7), 0, 1},
      {Fraction(5, 0), 0, 1},  // no value: stored as zero
      {Fraction(1, 3) + Fraction(1, 6), 1, 2},
      {Fraction(1, 2) - Fraction(3, 4), -1, 4},
      {Fraction(16000) * Fraction(1, 3), 16000, 3},
      {Fraction(16000, 3) * Fraction(3, 2), 8000, 1},
  };
  for (const Case& c : cases) {
    // The fields are compared directly, because equality of fractions could hide an unreduced
    // result: 1/3 + 1/6 is 9/18 and must be stored as 1/2.
    EXPECT_EQ(c.value.numerator, c.n) << c.n << "/" << c.d;
    EXPECT_EQ(c.value.denominator, c.d) << c.n << "/" << c.d;
  }
}

TEST(Fraction, TruncatesTowardZeroAndCompares) {
  EXPECT_EQ(Fraction(7, 2).Truncated(), 3);
  // -3.5 goes to -3 both when truncated and when rounded up; rounding down would give -4.
  EXPECT_EQ(Fraction(-7, 2).Truncated(), -3);
  EXPECT_EQ(Fraction(7, 2).Ceiling(), 4);
  EXPECT_EQ(Fraction(8, 2).Ceiling(), 4);
  EXPECT_EQ(Fraction(-7, 2).Ceiling(), -3);
  EXPECT_TRUE(Fraction(1, 3) < Fraction(1, 2));
  EXPECT_TRUE(Fraction(2, 4) == Fraction(1, 2));
  // Three thirds of a tick add up exactly to the tick.
  Fraction sum;
  for (int i = 0; i < 3; ++i) sum += Fraction(16000, 3);
  EXPECT_EQ(sum, Fraction(16000));
}

TEST(Fraction, LargeProductsReduceWithoutOverflow) {
  // Numerators near the 64-bit range meet through 128-bit intermediates.
  const Fraction big(int64_t{1} << 40, 3);
  // (2^40 / 3) * (3 / 2^20): the threes cancel and 2^40 / 2^20 leaves 2^20 over 1.
  const Fraction product = big * Fraction(3, int64_t{1} << 20);
  EXPECT_EQ(product, Fraction(int64_t{1} << 20));
}

}  // namespace
