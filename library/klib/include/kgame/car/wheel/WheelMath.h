#pragma once
// Exponentials, logarithms, powers and arc cosines of the wheel code from
// plain double arithmetic: the C library's versions pick code paths per
// processor, and every peer must compute the same bits.

#include <cmath>
#include <cstdint>

#include "kcollide/math/KcMath.h"

namespace KGAME {

// ln x for x > 0 (x = m 2^e with m in [sqrt 1/2, sqrt 2), then the atanh
// series of (m - 1) / (m + 1)); -infinity at 0, NaN below.
inline double WheelLog(double x) {
  if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : NAN;
  if (!std::isfinite(x)) return x;
  int e = 0;
  double m = std::frexp(x, &e);  // exact: m in [0.5, 1)
  if (m < 0.70710678118654752) {
    m *= 2.0;
    --e;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double term = s, sum = 0.0;
  for (int k = 1; k <= 29; k += 2) {
    sum += term / static_cast<double>(k);
    term *= s2;
  }
  return 2.0 * sum + static_cast<double>(e) * 0.69314718055994531;
}

// e^y: y = n ln 2 + r with |r| <= ln 2 / 2, then the Taylor series of e^r.
inline double WheelExp(double y) {
  if (std::isnan(y)) return y;
  if (y > 709.0) return HUGE_VAL;
  if (y < -745.0) return 0.0;
  const double n = std::floor(y * 1.4426950408889634 + 0.5);
  const double r = (y - n * 0.693147180369123816490) - n * 1.90821492927058770002e-10;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 20; ++k) {
    term *= r / static_cast<double>(k);
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(n));
}

// x^p for x >= 0 (0^p is 0 for p > 0 and 1 for p = 0).
inline float WheelPow(float x, float p) {
  if (!(x > 0.0f)) return p == 0.0f ? 1.0f : 0.0f;
  return static_cast<float>(WheelExp(static_cast<double>(p) * WheelLog(static_cast<double>(x))));
}

// acos c, c clamped into [-1, 1].
inline float WheelAcos(float c) {
  if (!(c < 1.0f)) return 0.0f;
  if (!(c > -1.0f)) return 3.14159274f;
  return KC::Atan2(std::sqrt(1.0f - c * c), c);
}

}  // namespace KGAME
