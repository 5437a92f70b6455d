#include "kcore/math/DetMath.h"

#include <cfloat>
#include <cmath>
#include <limits>

// Every routine below uses only operations IEEE 754 rounds exactly (and
// floor, fmod, frexp, ldexp, sqrt, which are exact or correctly rounded), in
// double, never kept wider (FLT_EVAL_METHOD 0) and never contracted
// (-ffp-contract=off on the whole tree).
static_assert(FLT_EVAL_METHOD == 0, "arithmetic must not use excess precision");

namespace KCORE::DetMath {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = 1.57079632679489661923;
constexpr double kTwoPi = 6.28318530717958647692;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
// pi/2 in three parts of 33 bits each: k * part is exact for |k| < 2^20.
constexpr double kPio2Part1 = 1.57079632673412561417e+00;
constexpr double kPio2Part2 = 6.07710050630396597660e-11;
constexpr double kPio2Part3 = 2.02226624871116645580e-21;
// ln 2 with a high part whose products with exponents up to 2^11 are exact.
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kSqrtHalf = 0.70710678118654752440;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The coefficients once, in the order Horner's scheme reads them.
struct Series {
  double sinC[8];   // (-1)^k/(2k+1)! for k = 8 .. 1
  double cosC[9];   // (-1)^k/(2k)! for k = 9 .. 1
  double expC[14];  // 1/k! for k = 14 .. 1
  constexpr Series() : sinC(), cosC(), expC() {
    for (int k = 8; k >= 1; --k) {
      double f = 1.0;
      for (int i = 2; i <= 2 * k + 1; ++i) f *= static_cast<double>(i);
      sinC[8 - k] = ((k % 2) ? -1.0 : 1.0) / f;
    }
    for (int k = 9; k >= 1; --k) {
      double f = 1.0;
      for (int i = 2; i <= 2 * k; ++i) f *= static_cast<double>(i);
      cosC[9 - k] = ((k % 2) ? -1.0 : 1.0) / f;
    }
    for (int k = 14; k >= 1; --k) {
      double f = 1.0;
      for (int i = 2; i <= k; ++i) f *= static_cast<double>(i);
      expC[14 - k] = 1.0 / f;
    }
  }
};

constexpr Series kSeries;
const Series& Coefficients() { return kSeries; }

double SinSmall(double r) {
  const Series& c = Coefficients();
  const double s = r * r;
  double p = 0.0;
  for (double k : c.sinC) p = p * s + k;
  return r + r * (s * p);
}

double CosSmall(double r) {
  const Series& c = Coefficients();
  const double s = r * r;
  double p = 0.0;
  for (double k : c.cosC) p = p * s + k;
  return 1.0 + s * p;
}

// Reduces x to r in about [-pi/4, pi/4] and the quadrant x - r lies in.
double Reduce(double x, int* quadrant) {
  if (std::fabs(x) > 1048576.0) x = std::fmod(x, kTwoPi);
  const double k = std::floor(x * kTwoOverPi + 0.5);
  *quadrant = static_cast<int>(static_cast<long long>(k) & 3);
  return ((x - k * kPio2Part1) - k * kPio2Part2) - k * kPio2Part3;
}

// atan(u) for |u| <= tan(pi/8) by its series to the u^33 term: the first term
// left out is below 3e-15 of the result.
double AtanSmall(double u) {
  constexpr int kTerms = 17;
  const double s = u * u;
  double p = 0.0;
  for (int k = kTerms - 1; k >= 0; --k) {
    const double c = (k % 2 == 0 ? 1.0 : -1.0) / static_cast<double>(2 * k + 1);
    p = p * s + c;
  }
  return u * p;
}

// atan(t) for 0 <= t <= 1.
double AtanUnit(double t) {
  constexpr double kQuarterPi = 0.78539816339744830962;
  if (t <= 0.41421356237309504880) return AtanSmall(t);
  return kQuarterPi + AtanSmall((t - 1.0) / (t + 1.0));
}

double Atan2D(double y, double x) {
  if (y != y || x != x) return y + x;
  const double ax = std::fabs(x), ay = std::fabs(y);
  const bool left = std::signbit(x);
  double r;
  if (ax == ay) {
    // Both zero or both infinite included.
    r = ay == 0.0 ? (left ? kPi : 0.0) : (left ? 3.0 * kPi / 4.0 : kPi / 4.0);
  } else if (ay < ax) {
    const double a = AtanUnit(ay / ax);
    r = left ? kPi - a : a;
  } else {
    const double a = AtanUnit(ax / ay);
    r = left ? kHalfPi + a : kHalfPi - a;
  }
  return std::copysign(r, y);
}

// atan(u) for |u| <= tan(pi/8) by a polynomial of degree 8 in u^2 (a
// Chebyshev fit; within 3e-14 of atan(u) relative), evaluated in Estrin's
// order, so the chain of dependent operations is a third of AtanSmall's. Only
// for results rounded to float, where it is checked (FloatAtan2).
double AtanSmallFast(double u) {
  const double s = u * u;
  const double s2 = s * s;
  const double s4 = s2 * s2;
  const double p01 = 0x1.fffffffffff17p-1 + s * -0x1.55555554e8f3ep-2;
  const double p23 = 0x1.99999914915cap-3 + s * -0x1.2492299b7568dp-3;
  const double p45 = 0x1.c714eb0b76383p-4 + s * -0x1.73dae9c65907dp-4;
  const double p67 = 0x1.35d68206f8062p-4 + s * -0x1.e171769c0c038p-5;
  const double p03 = p01 + s2 * p23;
  const double p47 = p45 + s2 * p67;
  const double p = (p03 + s4 * p47) + (s4 * s4) * 0x1.f6f66d951b10ap-6;
  return u * p;
}

double AtanUnitFast(double t) {
  constexpr double kQuarterPi = 0.78539816339744830962;
  if (t <= 0.41421356237309504880) return AtanSmallFast(t);
  return kQuarterPi + AtanSmallFast((t - 1.0) / (t + 1.0));
}

// Atan2D's steps with AtanSmallFast in place of AtanSmall: within 2^-44 of
// Atan2D's result, relative (the fit's error, both series' rounding and one
// unit of the last step).
double Atan2DFast(double y, double x) {
  if (y != y || x != x) return y + x;
  const double ax = std::fabs(x), ay = std::fabs(y);
  const bool left = std::signbit(x);
  double r;
  if (ax == ay) {
    r = ay == 0.0 ? (left ? kPi : 0.0) : (left ? 3.0 * kPi / 4.0 : kPi / 4.0);
  } else if (ay < ax) {
    const double a = AtanUnitFast(ay / ax);
    r = left ? kPi - a : a;
  } else {
    const double a = AtanUnitFast(ax / ay);
    r = left ? kHalfPi + a : kHalfPi - a;
  }
  return std::copysign(r, y);
}

// Atan2D(y, x) rounded to float, the same bits as the cast of Atan2D: the
// fast form is taken when every double within 2^-38 of it (64 times its
// error) rounds to the same float, so Atan2D's result rounds there too;
// otherwise (about one call in 8,000, and NaN) Atan2D itself.
float FloatAtan2(double y, double x) {
  const double r = Atan2DFast(y, x);
  const double margin = std::fabs(r) * 0x1p-38;
  if (static_cast<float>(r - margin) == static_cast<float>(r + margin)) return static_cast<float>(r);
  return static_cast<float>(Atan2D(y, x));
}

bool IsOddInteger(double y) { return std::fabs(y) < 9007199254740992.0 && std::fabs(std::fmod(y, 2.0)) == 1.0; }

}  // namespace

void SinCos(float x, float* s, float* c) {
  const double d = x;
  if (!std::isfinite(d)) {
    *s = *c = static_cast<float>(d - d);
    return;
  }
  if (d == 0.0) {
    // The series would lose the sign of -0.
    *s = x, *c = 1.0f;
    return;
  }
  int q;
  const double r = Reduce(d, &q);
  const double sr = SinSmall(r), cr = CosSmall(r);
  switch (q) {
    case 0:
      *s = static_cast<float>(sr), *c = static_cast<float>(cr);
      break;
    case 1:
      *s = static_cast<float>(cr), *c = static_cast<float>(-sr);
      break;
    case 2:
      *s = static_cast<float>(-sr), *c = static_cast<float>(-cr);
      break;
    default:
      *s = static_cast<float>(-cr), *c = static_cast<float>(sr);
      break;
  }
}

float Sin(float x) {
  float s, c;
  SinCos(x, &s, &c);
  return s;
}

float Cos(float x) {
  float s, c;
  SinCos(x, &s, &c);
  return c;
}

float Atan2(float y, float x) { return FloatAtan2(y, x); }

float Atan(float x) { return FloatAtan2(x, 1.0); }

float Asin(float x) {
  const double d = x;
  if (!(std::fabs(d) <= 1.0)) return static_cast<float>(kNaN);
  return FloatAtan2(d, std::sqrt((1.0 - d) * (1.0 + d)));
}

float Acos(float x) {
  const double d = x;
  if (!(std::fabs(d) <= 1.0)) return static_cast<float>(kNaN);
  return FloatAtan2(std::sqrt((1.0 - d) * (1.0 + d)), d);
}

double Exp(double x) {
  if (x != x) return x;
  if (x > 709.8) return kInf;
  if (x < -745.2) return 0.0;
  const double k = std::floor(x * kInvLn2 + 0.5);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
  const Series& c = Coefficients();
  double p = 0.0;
  for (double v : c.expC) p = p * r + v;
  return std::ldexp(1.0 + r * p, static_cast<int>(k));
}

double Log(double x) {
  if (x != x) return x;
  if (x < 0.0) return kNaN;
  if (x == 0.0) return -kInf;
  if (x == kInf) return x;
  int e;
  double m = std::frexp(x, &e);
  if (m < kSqrtHalf) {
    m *= 2.0;
    --e;
  }
  // log m = 2 atanh f with |f| <= 0.1716: the series to f^21 leaves out less
  // than 1e-18.
  const double f = (m - 1.0) / (m + 1.0);
  const double s = f * f;
  double p = 0.0;
  for (int k = 10; k >= 1; --k) p = p * s + 1.0 / static_cast<double>(2 * k + 1);
  const double logM = 2.0 * f + 2.0 * f * (s * p);
  const double de = e;
  return de * kLn2Hi + (de * kLn2Lo + logM);
}

double Pow(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;
  if (x != x || y != y) return x + y;
  if (x == -1.0 && std::isinf(y)) return 1.0;
  if (x == 0.0) {
    const bool odd = IsOddInteger(y);
    if (y > 0.0) return odd ? x : 0.0;
    return odd && std::signbit(x) ? -kInf : kInf;
  }
  if (x < 0.0) {
    if (std::isinf(x)) {
      const bool odd = IsOddInteger(y);
      const double m = y > 0.0 ? kInf : 0.0;
      return odd ? -m : m;
    }
    if (std::floor(y) != y) return kNaN;
    const double m = Exp(y * Log(-x));
    return IsOddInteger(y) ? -m : m;
  }
  return Exp(y * Log(x));
}

float Exp(float x) { return static_cast<float>(Exp(static_cast<double>(x))); }
float Log(float x) { return static_cast<float>(Log(static_cast<double>(x))); }
float Pow(float x, float y) { return static_cast<float>(Pow(static_cast<double>(x), static_cast<double>(y))); }

}  // namespace KCORE::DetMath
