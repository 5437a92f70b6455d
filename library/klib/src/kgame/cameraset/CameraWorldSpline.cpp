/*
 * Converts between spline parameter and distance travelled, and finds the place on a ground path
 * near a given point. RebuildLengths stores a running length per key in lengths_; GetDistance and
 * GetParameter start from that table and refine within one segment by summing chords, in opposite
 * directions. Both answer 0 while the table's size differs from the key count.
 * FindNearestParameter alternates Resample and ProjectOnSamples, moving or narrowing its window
 * between passes.
 */
#include "kgame/cameraset/CameraWorldSpline.h"

#include <algorithm>

namespace KGAME {

// Dropping the lengths makes GetDistance and GetParameter return 0 until RebuildLengths has run
// for the new keys. A negative count gives an empty spline.
void CameraWorldSpline::SetKeyCount(int n) {
  keyPoints.Clear();
  keyPoints.Resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  lengths_.Clear();
  selectedSegment = -1;
}

void CameraWorldSpline::SetKey(int index, const KCORE::Vector3& point) {
  if (index < 0 || index >= GetKeyCount()) return;
  keyPoints[index] = point;
  selectedSegment = -1;
  // The whole table is rebuilt for one key, so setting n keys through here costs n rebuilds.
  RebuildLengths();
}

void CameraWorldSpline::RebuildLengths(int samplesPerSegment) {
  const int n = GetKeyCount();
  lengths_.Clear();
  if (n == 0) return;
  lengths_.Resize(static_cast<std::size_t>(n));
  lengths_[0] = 0.0f;
  // Two samples at least, because the step divides by samples - 1.
  const int samples = std::max(samplesPerSegment, 2);
  for (int segment = 0; segment + 1 < n; ++segment) {
    const float u0 = PointParameter(segment);
    const float width = PointParameter(segment + 1) - u0;
    KCORE::Vector3 previous = Evaluate(u0);
    float length = 0.0f;
    for (int k = 1; k < samples; ++k) {
      const KCORE::Vector3 point = Evaluate(u0 + width * (static_cast<float>(k) / static_cast<float>(samples - 1)));
      length += (point - previous).Length();
      previous = point;
    }
    lengths_[segment + 1] = lengths_[segment] + length;
  }
}

float CameraWorldSpline::GetDistance(float u, int samples) {
  const int n = GetKeyCount();
  if (u < 0.0f || n == 0 || static_cast<int>(lengths_.Size()) != n) return 0.0f;
  const int i = std::min(static_cast<int>(u * static_cast<float>(n - 1)), n - 1);
  if (i >= n - 1) return lengths_[n - 1];
  samples = std::max(samples, 2);
  const float u0 = PointParameter(i);
  const float width = PointParameter(i + 1) - u0;
  const float tau = (u - u0) / width;
  float sum = lengths_[i];
  KCORE::Vector3 previous = Evaluate(u0);
  const float last = static_cast<float>(samples - 1);
  for (int k = 1; k < samples; ++k) {
    const float local = static_cast<float>(k) / last;
    const KCORE::Vector3 point = Evaluate(u0 + width * local);
    const float chord = (point - previous).Length();
    previous = point;
    // The chord that passes tau counts in part. With 5 samples and tau 0.3, the chord ending at
    // 0.25 counts whole and the one ending at 0.5 counts 1 - 0.2 * 4 = 0.2 of its length.
    if (local > tau) return sum + chord * std::clamp(1.0f - (local - tau) * last, 0.0f, 1.0f);
    sum += chord;
  }
  return sum;
}

float CameraWorldSpline::GetParameter(float s, int samples) {
  const int n = GetKeyCount();
  if (s <= 0.0f || n == 0 || static_cast<int>(lengths_.Size()) != n) return 0.0f;
  int i = 0;
  while (i + 1 < n && s >= lengths_[i + 1]) ++i;
  // The >= above steps over segments of no length, as between two equal keys; an s at or past the
  // total length ends here.
  if (i >= n - 1) return 1.0f;
  samples = std::max(samples, 2);
  const float step = (1.0f / static_cast<float>(n - 1)) / static_cast<float>(samples - 1);
  const float u0 = PointParameter(i);
  float sum = lengths_[i];
  KCORE::Vector3 previous = Evaluate(u0);
  for (int k = 1; k < samples; ++k) {
    const KCORE::Vector3 point = Evaluate(u0 + step * static_cast<float>(k));
    const float chord = (point - previous).Length();
    previous = point;
    if (sum + chord > s) {
      // Linear within the chord: with step 0.1, sum 5, chord 2 and s 5.5 the result lies 0.1 * 0.5
      // / 2 = 0.025 past the chord's start.
      return u0 + step * static_cast<float>(k - 1) + (chord > 0.0f ? step * (s - sum) / chord : 0.0f);
    }
    sum += chord;
  }
  return i + 1 >= n - 1 ? 1.0f : static_cast<float>(i + 1) / static_cast<float>(n - 1);
}

CameraGroundPath::Projection CameraGroundPath::ProjectOnSamples(const KCORE::Vector3& point) const {
  Projection result;
  const int m = static_cast<int>(samples.Size());
  if (m < 2) return result;
  const float share = 1.0f / static_cast<float>(m - 1);
  double sum = 0.0;
  for (int s = 0; s + 1 < m; ++s) {
    const KCORE::Vector3 d = samples[s + 1] - samples[s];
    const float length2 = d.x * d.x + d.y * d.y + d.z * d.z;
    const KCORE::Vector3 offset = point - samples[s];
    result.segment = s;
    // Dividing by so small a length would blow up w, so the search stops at this segment's start.
    if (length2 < 0.00001f) {
      result.position = static_cast<float>(sum);
      return result;
    }
    const float w = (d.x * offset.x + d.y * offset.y + d.z * offset.z) / length2;
    if (w <= 1.0f) {
      result.position = static_cast<float>(w >= 0.0f ? sum + static_cast<double>(w * share) : sum);
      return result;
    }
    sum += static_cast<double>(share);
  }
  result.position = static_cast<float>(sum);
  result.beyondEnd = true;
  return result;
}

float CameraGroundPath::FindNearestParameter(const KCORE::Vector3& point, float start) {
  const int n = static_cast<int>(keyPoints.Size());
  const int m = static_cast<int>(samples.Size());
  if (n <= 1 || m < 2) return 0.0f;
  // With 5 keys, start 0.6 gives k = 3 and the window from key 2 to key 3; start 1 gives 5, pulled
  // back to 4.
  int k = static_cast<int>(std::clamp(start, 0.0f, 1.0f) * static_cast<float>(n - 1)) + 1;
  if (k >= n) k = n - 1;
  windowStart = PointParameter(k - 1);
  windowEnd = PointParameter(k);
  if (searchIterations <= 0) return 0.0f;
  float candidate = 0.0f;
  int counted = 0;
  // Forward moves stop at the last key, so this bound is never reached on a
  // sound path; it keeps a degenerate one from spinning.
  for (int passes = 0; counted < searchIterations && passes < 4 * (n + searchIterations); ++passes) {
    windowStart = std::max(windowStart, 0.0f);
    windowEnd = std::min(windowEnd, 1.0f);
    Resample();
    const Projection projection = ProjectOnSamples(point);
    const float width = windowEnd - windowStart;
    const float step = width / static_cast<float>(m - 1);
    candidate = windowStart + width * projection.position;
    if (projection.beyondEnd) {
      // The next window begins one step before the old end, so the two overlap. Moving on to
      // another key does not count as an iteration.
      windowStart += static_cast<float>(m - 2) * step;
      if (k >= n - 1) {
        windowEnd = 1.0f;
        candidate = std::max(candidate, 1.0f);
        ++counted;
      } else {
        ++k;
        windowEnd = PointParameter(k);
      }
      continue;
    }
    ++counted;
    // Two steps either side of the segment's first sample hold the whole segment; with 9 samples
    // that is half the old width. The window may pass 0 or 1, which the next pass clamps.
    const float centre = windowStart + static_cast<float>(projection.segment) * step;
    windowStart = centre - 2.0f * step;
    windowEnd = centre + 2.0f * step;
  }
  return std::clamp(candidate, 0.0f, 1.0f);
}

}  // namespace KGAME
