#pragma once
// Exact rational time values: the game-time remainder and the time scale are
// kept as reduced fractions so that slowed or sped-up game time never drifts.

#include <cstdint>

namespace KENGINE {

struct Fraction {
  int64_t numerator = 0;
  int64_t denominator = 1;

  Fraction() = default;
  // A zero denominator is not a number; it is stored as 0/1.
  Fraction(int64_t n, int64_t d = 1);

  // Reduced by the greatest common divisor, denominator positive.
  void Reduce();
  bool IsValid() const { return denominator > 0; }
  bool IsZero() const { return numerator == 0; }

  // The value truncated toward zero.
  int64_t Truncated() const { return numerator / denominator; }
  // Smallest integer not below the value.
  int64_t Ceiling() const;
  // The value in microseconds, truncated toward zero to 32 bits.
  int32_t ValueUs32() const { return static_cast<int32_t>(Truncated()); }

  Fraction& operator+=(const Fraction& other);
  Fraction& operator-=(const Fraction& other);
  Fraction& operator*=(const Fraction& other);
  friend Fraction operator+(Fraction a, const Fraction& b) { return a += b; }
  friend Fraction operator-(Fraction a, const Fraction& b) { return a -= b; }
  friend Fraction operator*(Fraction a, const Fraction& b) { return a *= b; }

  // Compares exactly (cross multiplication).
  int Compare(const Fraction& other) const;
  friend bool operator==(const Fraction& a, const Fraction& b) {
    return a.numerator == b.numerator && a.denominator == b.denominator;
  }
  friend bool operator<(const Fraction& a, const Fraction& b) { return a.Compare(b) < 0; }
  friend bool operator>(const Fraction& a, const Fraction& b) { return a.Compare(b) > 0; }
  friend bool operator<=(const Fraction& a, const Fraction& b) { return a.Compare(b) <= 0; }
  friend bool operator>=(const Fraction& a, const Fraction& b) { return a.Compare(b) >= 0; }
};

namespace fraction_detail {
// Products go through 128 bits so that reducing afterwards stays exact.
using Wide = __int128;

inline Fraction FromWide(Wide n, Wide d) {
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
}  // namespace fraction_detail

inline Fraction::Fraction(int64_t n, int64_t d) : numerator(n), denominator(d) {
  if (denominator == 0) {
    numerator = 0;
    denominator = 1;
  }
  Reduce();
}

inline void Fraction::Reduce() { *this = fraction_detail::FromWide(numerator, denominator); }

inline int64_t Fraction::Ceiling() const {
  int64_t q = numerator / denominator;
  if (numerator % denominator != 0 && numerator > 0) ++q;
  return q;
}

inline Fraction& Fraction::operator+=(const Fraction& o) {
  *this = fraction_detail::FromWide(static_cast<fraction_detail::Wide>(numerator) * o.denominator + static_cast<fraction_detail::Wide>(o.numerator) * denominator,
                   static_cast<fraction_detail::Wide>(denominator) * o.denominator);
  return *this;
}

inline Fraction& Fraction::operator-=(const Fraction& o) {
  *this = fraction_detail::FromWide(static_cast<fraction_detail::Wide>(numerator) * o.denominator - static_cast<fraction_detail::Wide>(o.numerator) * denominator,
                   static_cast<fraction_detail::Wide>(denominator) * o.denominator);
  return *this;
}

inline Fraction& Fraction::operator*=(const Fraction& o) {
  *this = fraction_detail::FromWide(static_cast<fraction_detail::Wide>(numerator) * o.numerator, static_cast<fraction_detail::Wide>(denominator) * o.denominator);
  return *this;
}

inline int Fraction::Compare(const Fraction& o) const {
  fraction_detail::Wide l = static_cast<fraction_detail::Wide>(numerator) * o.denominator;
  fraction_detail::Wide r = static_cast<fraction_detail::Wide>(o.numerator) * denominator;
  return l < r ? -1 : (l > r ? 1 : 0);
}

}  // namespace KENGINE
