#include "kcollide/math/KcMath.h"

#include "kcore/debug/Debug.h"

#include <atomic>
#include <cfloat>
#include <cmath>

// Floats are computed in float, never kept wider between operations (as the
// x87 unit would): the same bits on every build.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must not use excess precision");

namespace KC {

namespace {
std::atomic<uint32_t> gHits[static_cast<uint32_t>(Limit::Count)];
}

namespace {

// atan(u) for |u| <= tan(pi/8) by its series to the u^33 term: the first term
// left out is below 3e-15 of the result, far under a float's half unit.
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

}  // namespace

float Atan2(float y, float x) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kHalfPi = 1.57079632679489661923;
  if (y != y || x != x) return y + x;
  const double ax = std::fabs(static_cast<double>(x)), ay = std::fabs(static_cast<double>(y));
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
  return static_cast<float>(std::copysign(r, static_cast<double>(y)));
}

void ReportLimit(Limit limit, const char* what) {
  if (gHits[static_cast<uint32_t>(limit)].fetch_add(1, std::memory_order_relaxed) == 0) {
    KCORE::DebugOut("Physics: %s is full; further entries are dropped\n", what);
  }
}

uint32_t LimitHits(Limit limit) { return gHits[static_cast<uint32_t>(limit)].load(std::memory_order_relaxed); }

void ResetLimitHits() {
  for (auto& h : gHits) h.store(0, std::memory_order_relaxed);
}

}  // namespace KC
