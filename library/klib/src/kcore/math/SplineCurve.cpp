/*
 * Evaluates a Catmull-Rom curve through keyPoints, with parameters 0 to 1 spread evenly over the
 * keys, and searches for the parameter nearest a point. Evaluation picks a segment, caches its
 * four control points and blends them. The search samples a window of the curve, projects the
 * point onto the straight pieces between samples, then moves or narrows the window and repeats.
 * The window, samples, cursor and control points are shared members, so even evaluating changes
 * the object.
 */
#include "kcore/math/SplineCurve.h"

#include <algorithm>

namespace KCORE {
namespace {

float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

SplineCurve::SplineCurve() = default;

SplineCurve::~SplineCurve() = default;

float SplineCurve::PointParameter(int index) const {
  const int n = static_cast<int>(keyPoints.Size());
  // Testing this end first also keeps curves of no or one key away from the division by n - 1.
  if (index <= 0) return 0.0f;
  if (index >= n - 1) return 1.0f;
  return static_cast<float>(index) / static_cast<float>(n - 1);
}

void SplineCurve::SelectSegment(int index) {
  // The cached control points stay in use while the index is unchanged, so code that edits
  // keyPoints must make selectedSegment differ before the edit can show.
  if (index == selectedSegment) return;
  selectedSegment = index;
  for (bool& present : controlPresent) present = false;
  const int n = static_cast<int>(keyPoints.Size());
  // Only key points that exist are read: an index off the curve leaves the
  // control points it does not reach empty.
  if (index < 0 || index >= n) return;
  if (index >= 1) {
    control[0] = keyPoints[index - 1];
    controlPresent[0] = true;
  }
  control[1] = keyPoints[index];
  controlPresent[1] = true;
  if (index + 1 >= n) return;
  control[2] = keyPoints[index + 1];
  controlPresent[2] = true;
  if (index + 2 < n) {
    control[3] = keyPoints[index + 2];
    controlPresent[3] = true;
  }
}

float SplineCurve::SelectSegmentForParameter(float t) {
  const int n = static_cast<int>(keyPoints.Size());
  int i = static_cast<int>(static_cast<float>(n - 1) * t);
  // With 5 keys, t = 0.6 gives 2.4 and so segment 2, which spans 0.5 to 0.75; the returned local
  // position is 0.1 / 0.25 = 0.4.
  i = std::clamp(i, 0, std::max(n - 1, 0));
  SelectSegment(i);
  if (i + 1 >= n) return 0.0f;
  return (t - PointParameter(i)) / (PointParameter(i + 1) - PointParameter(i));
}

Vector3 SplineCurve::PointAt(float t) {
  const float u = SelectSegmentForParameter(t);
  if (!controlPresent[1]) return Vector3();
  // At t = 1 the last key is selected and has no successor, so the curve ends exactly on it.
  if (!controlPresent[2]) return control[1];
  // End segments lack an outer neighbour, so one is mirrored through the end key. Its present flag
  // stays false, and it is worked out again on the next call.
  if (!controlPresent[0]) control[0] = control[1] * 2.0f - control[2];
  if (!controlPresent[3]) control[3] = control[2] * 2.0f - control[1];
  const Vector3& p0 = control[0];
  const Vector3& p1 = control[1];
  const Vector3& p2 = control[2];
  const Vector3& p3 = control[3];
  const float u2 = u * u;
  const float u3 = u2 * u;
  return p1 + (p2 * 0.5f - p0 * 0.5f) * u + (p0 - p1 * 2.5f + p2 * 2.0f - p3 * 0.5f) * u2 +
         (p0 * -0.5f + p1 * 1.5f - p2 * 1.5f + p3 * 0.5f) * u3;
}

// Only the upper end is limited: a negative t extends the first segment backwards.
Vector3 SplineCurve::Evaluate(float t) { return PointAt(std::min(t, 1.0f)); }

void SplineCurve::Resample() {
  const int m = static_cast<int>(samples.Size());
  if (m == 0) return;
  // One sample covers the window's start; there is no spacing to divide.
  const float step = m > 1 ? (windowEnd - windowStart) / static_cast<float>(m - 1) : 0.0f;
  float t = windowStart;
  for (int i = 0; i < m; ++i) {
    samples[i] = PointAt(t);
    t += step;
  }
}

float SplineCurve::ProjectOntoSamples(const Vector3& point) {
  searchCursor = 0;
  const int m = static_cast<int>(samples.Size());
  if (m < 2) return 0.0f;
  const float w = 1.0f / static_cast<float>(m - 1);
  float position = 0.0f;
  for (;;) {
    const Vector3& a = samples[searchCursor];
    const Vector3 d = samples[searchCursor + 1] - a;
    const float length2 = Dot(d, d);
    // A piece this short has no usable direction, and dividing by its length would blow up.
    if (length2 < 0.00001f) return position;
    const float s = Dot(point - a, d) / length2;
    // The walk stops at the first piece the point does not lie beyond. A negative s means it fell
    // before this piece, so the shared corner is taken. With 5 samples, s = 0.5 on piece 2 gives
    // 0.5 + 0.125 = 0.625.
    if (s <= 1.0f) return s >= 0.0f ? position + s * w : position;
    ++searchCursor;
    position += w;
    if (searchCursor == m - 1) return position;
  }
}

float SplineCurve::FindNearestParameter(const Vector3& point, float start) {
  const int n = static_cast<int>(keyPoints.Size());
  const int m = static_cast<int>(samples.Size());
  if (n <= 1 || m < 2) return 0.0f;
  int k = static_cast<int>(static_cast<float>(n - 1) * std::clamp(start, 0.0f, 1.0f)) + 1;
  if (k >= n) k = n - 1;
  windowStart = PointParameter(k - 1);
  windowEnd = PointParameter(k);
  float candidate = 0.0f;
  int counted = 0;
  while (counted < searchIterations) {
    windowStart = std::max(windowStart, 0.0f);
    windowEnd = std::min(windowEnd, 1.0f);
    Resample();
    const float s = ProjectOntoSamples(point);
    const float range = windowEnd - windowStart;
    candidate = windowStart + range * s;
    const float step = range / static_cast<float>(m - 1);
    // The projection passed every piece when it stopped at the last sample.
    // Deciding by the cursor, not by the float sum of the piece widths ending
    // above 1, lets the search move on for every sample count.
    if (searchCursor == m - 1) {
      // Restarting at the second-last sample keeps the final piece in the next window, so a
      // nearest point close to the join is not skipped.
      windowStart += static_cast<float>(m - 2) * step;
      ++k;
      if (k > m) {
        --k;
        windowEnd = 1.0f;
        ++counted;
      } else {
        windowEnd = PointParameter(k);
      }
    } else {
      ++counted;
      const float centre = windowStart + static_cast<float>(searchCursor) * step;
      // The new window is 4 / (m - 1) of the old width, half of it for 9 samples. Limits outside 0
      // to 1 are cut at the top of the loop.
      windowStart = centre - 2.0f * step;
      windowEnd = centre + 2.0f * step;
    }
  }
  return std::clamp(candidate, 0.0f, 1.0f);
}

}  // namespace KCORE
