#pragma once
// Trigonometry of the car's derived values from fixed polynomials: the C
// library's results differ between its versions and between the code paths
// it picks per processor, and every peer must derive the same bits.

#include <cmath>

#include "kcollide/math/KcMath.h"

namespace KGAME {

// sin x: reduced to [-pi, pi], folded to [-pi/2, pi/2], then the odd series to
// the 11th power (error below 1e-7 there).
inline float CarSin(float x) {
  if (!std::isfinite(x)) return 0.0f;
  const float turns = std::floor(x * 0.159154937f + 0.5f);
  float r = x - turns * 6.28318548f;
  if (r > 1.57079637f) r = 3.14159274f - r;
  if (r < -1.57079637f) r = -3.14159274f - r;
  const float s = r * r;
  return r * (1.0f + s * (-1.66666672e-1f +
                          s * (8.33333377e-3f + s * (-1.98412701e-4f + s * (2.75573188e-6f + s * -2.50521079e-8f)))));
}

inline float CarCos(float x) { return CarSin(x + 1.57079637f); }
inline float CarTan(float x) { return CarSin(x) / CarCos(x); }
inline float CarAtan(float x) { return KC::Atan2(x, 1.0f); }

}  // namespace KGAME
