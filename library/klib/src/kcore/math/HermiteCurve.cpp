/*
 * Evaluates a keyed curve at any time, using cubic Hermite segments between keys and a loop mode
 * beyond them. Evaluate picks the path, and the repeating modes fold an outside time back into the
 * key range before calling EvaluateInside. Keys must be sorted by time, since the segment is found
 * by binary search.
 */
#include "kcore/math/HermiteCurve.h"

#include <cmath>

namespace KCORE {

float HermiteCurve::EvaluateInside(float x) const {
  const std::size_t n = keys.Size();
  // The last key whose time is not after x; the next key is then strictly
  // later, so the segment has a positive length.
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (keys[mid].time > x) hi = mid;
    else lo = mid + 1;
  }
  if (lo == 0) return keys[0].value;
  const std::size_t i = lo - 1;
  // On or past the last key there is no next segment. A NaN time also lands here, because each
  // comparison with it fails.
  if (i + 1 >= n) return keys[n - 1].value;
  const HermiteKey& k0 = keys[i];
  const HermiteKey& k1 = keys[i + 1];
  if (k0.continuity == HermiteKey::kStep) return k0.value;
  const float h = k1.time - k0.time;
  const float s = (x - k0.time) / h;
  const float s2 = s * s, s3 = s2 * s;
  const float h00 = 2.0f * s3 - 3.0f * s2 + 1.0f;
  const float h10 = s3 - 2.0f * s2 + s;
  const float h01 = -2.0f * s3 + 3.0f * s2;
  const float h11 = s3 - s2;
  // Tangents are slopes per unit of time, so h scales them to the segment's 0 to 1 parameter.
  return h00 * k0.value + h10 * h * k0.outTangent + h01 * k1.value + h11 * h * k1.inTangent;
}

float HermiteCurve::EvaluateOutside(float x, bool before) const {
  const HermiteKey& first = keys[0];
  const HermiteKey& last = keys.Back();
  const HermiteKey& end = before ? first : last;
  const uint32_t mode = before ? preMode : postMode;
  if (mode == kLoopLinear) return end.value + (x - end.time) * (before ? end.inTangent : end.outTangent);
  if (mode != kLoopCycle && mode != kLoopCycleOffset && mode != kLoopOscillate) return end.value;

  const float span = last.time - first.time;
  if (!(span > 0.0f)) return end.value;
  // With keys from 0 to 10, x = 23 gives periods 2 and local 3, while x = -3 gives periods -1 and
  // local 7.
  const float periods = std::floor((x - first.time) / span);
  if (!std::isfinite(periods)) return end.value;
  float local = (x - first.time) - periods * span;
  // Rounding in the subtraction can push local slightly outside the span.
  if (local < 0.0f) local = 0.0f;
  if (local > span) local = span;

  if (mode == kLoopOscillate) {
    // Odd periods run backwards, so the curve meets itself at both ends.
    const bool odd = std::fmod(std::fabs(periods), 2.0f) == 1.0f;
    return EvaluateInside(odd ? last.time - local : first.time + local);
  }
  const float value = EvaluateInside(first.time + local);
  // Each whole period adds the curve's net rise, so the value continues across the seam instead of
  // jumping back.
  if (mode == kLoopCycleOffset) return value + periods * (last.value - first.value);
  return value;
}

float HermiteCurve::Evaluate(float x) const {
  if (keys.IsEmpty()) return 0.0f;
  if (x < keys[0].time) return EvaluateOutside(x, true);
  if (x > keys.Back().time) return EvaluateOutside(x, false);
  return EvaluateInside(x);
}

}  // namespace KCORE
