#pragma once
// The wheel code's powers and arc cosines over the deterministic math
// functions, with the domains the wheel code relies on.

#include "kcore/math/DetMath.h"

namespace KGAME {

// x^p for x >= 0; 0^p is 0 for p > 0 and 1 for p = 0, and so is any x below 0.
inline float WheelPow(float x, float p) {
  if (!(x > 0.0f)) return p == 0.0f ? 1.0f : 0.0f;
  return KCORE::DetMath::Pow(x, p);
}

// acos c, c clamped into [-1, 1] (NaN reads as 1).
inline float WheelAcos(float c) {
  if (!(c < 1.0f)) return 0.0f;
  if (!(c > -1.0f)) return 3.14159274f;
  return KCORE::DetMath::Acos(c);
}

}  // namespace KGAME
