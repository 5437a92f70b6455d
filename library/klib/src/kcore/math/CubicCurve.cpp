/*
 * Evaluates a repeating or ping-pong cubic by Horner's scheme, limited to 0..maximum; a NaN result
 * becomes 0.
 */
#include "kcore/math/CubicCurve.h"

#include <cmath>

namespace KCORE {

float CubicCurve::Evaluate(float x) const {
  const float y = x * repeat;
  float f = y - std::floor(y);
  if (mode == kModePingPong) f = 1.0f - std::fabs(2.0f * f - 1.0f);
  const float p = ((c3 * f + c2) * f + c1) * f + c0;
  if (!(p > 0.0f)) return 0.0f;
  if (!(p < maximum)) return maximum;
  return p;
}

}  // namespace KCORE
