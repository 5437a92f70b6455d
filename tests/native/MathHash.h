#pragma once
// A hash of the deterministic math functions' results over a fixed sweep of
// arguments, for comparing two builds of the core math sources.

#include "kcore/math/DetMath.h"

#include <cstdint>
#include <cstring>

namespace KCTEST {

inline uint64_t DetMathHash() {
  namespace DM = KCORE::DetMath;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  auto mixF = [&mix](float v) { mix(&v, sizeof v); };
  auto mixD = [&mix](double v) { mix(&v, sizeof v); };
  for (int i = -20000; i <= 20000; ++i) {
    const float x = static_cast<float>(i) * 0.00731f;
    mixF(DM::Sin(x));
    mixF(DM::Cos(x));
    mixF(DM::Atan2(x, 0.37f - x));
    mixF(DM::Asin(x * 0.006f));
    mixF(DM::Acos(x * 0.006f));
    mixF(DM::Exp(x * 0.5f));
    mixF(DM::Log(x * x + 1e-3f));
    mixF(DM::Pow(x * x + 0.01f, x * 0.1f));
    const double d = static_cast<double>(i) * 0.0173;
    mixD(DM::Exp(d));
    mixD(DM::Log(d * d + 1e-9));
    mixD(DM::Pow(d * d + 0.5, 0.25 * d));
  }
  return h;
}

}  // namespace KCTEST
