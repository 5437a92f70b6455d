/*
 * Does exact fraction arithmetic, passing each result through FromWide, which leaves a positive
 * denominator and no common factor. Ceiling and Compare rely on that sign.
 */
#include "kengine/Fraction.h"

namespace KENGINE {

namespace {
// Products go through 128 bits so that reducing afterwards stays exact.
using Wide = __int128;

// Euclid's algorithm finds the common factor: 6/-8 becomes -6/8, the factor is 2 and the result
// -3/4. Zero over d becomes 0/1. The reduced parts must fit 64 bits.
Fraction FromWide(Wide n, Wide d) {
  if (d < 0) {
    n = -n;
    d = -d;
  }
  Wide a = n < 0 ? -n : n;
  Wide b = d;
  while (b != 0) {
    Wide t = a % b;
    a = b;
    b = t;
  }
  if (a > 1) {
    n /= a;
    d /= a;
  }
  Fraction f;
  f.numerator = static_cast<int64_t>(n);
  f.denominator = static_cast<int64_t>(d);
  return f;
}
}  // namespace

Fraction::Fraction(int64_t n, int64_t d) : numerator(n), denominator(d) {
  // A zero denominator makes the value 0/1, whatever the numerator.
  if (denominator == 0) {
    numerator = 0;
    denominator = 1;
  }
  Reduce();
}

void Fraction::Reduce() { *this = FromWide(numerator, denominator); }

int64_t Fraction::Ceiling() const {
  int64_t q = numerator / denominator;
  // Division truncates toward zero, so only positives need the step up: 7/2 gives 4, -7/2 gives
  // -3.
  if (numerator % denominator != 0 && numerator > 0) ++q;
  return q;
}

Fraction& Fraction::operator+=(const Fraction& o) {
  *this = FromWide(static_cast<Wide>(numerator) * o.denominator + static_cast<Wide>(o.numerator) * denominator,
                   static_cast<Wide>(denominator) * o.denominator);
  return *this;
}

Fraction& Fraction::operator-=(const Fraction& o) {
  *this = FromWide(static_cast<Wide>(numerator) * o.denominator - static_cast<Wide>(o.numerator) * denominator,
                   static_cast<Wide>(denominator) * o.denominator);
  return *this;
}

Fraction& Fraction::operator*=(const Fraction& o) {
  *this = FromWide(static_cast<Wide>(numerator) * o.numerator, static_cast<Wide>(denominator) * o.denominator);
  return *this;
}

int Fraction::Compare(const Fraction& o) const {
  Wide l = static_cast<Wide>(numerator) * o.denominator;
  Wide r = static_cast<Wide>(o.numerator) * denominator;
  return l < r ? -1 : (l > r ? 1 : 0);
}

}  // namespace KENGINE
