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

}  // namespace KENGINE
