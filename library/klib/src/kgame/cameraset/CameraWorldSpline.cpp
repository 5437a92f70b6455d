#include "kgame/cameraset/CameraWorldSpline.h"

#include <algorithm>

namespace KGAME {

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
  RebuildLengths();
}

void CameraWorldSpline::RebuildLengths(int samplesPerSegment) {
  const int n = GetKeyCount();
  lengths_.Clear();
  if (n == 0) return;
  lengths_.Resize(static_cast<std::size_t>(n));
  lengths_[0] = 0.0f;
  const int samples = std::max(samplesPerSegment, 2);
  for (int segment = 0; segment + 1 < n; ++segment) {
    const float u0 = PointParameter(segment);
    const float width = PointParameter(segment + 1) - u0;
    KCORE::Vector3 previous = Evaluate(u0);
    float length = 0.0f;
    for (int k = 1; k < samples; ++k) {
      const KCORE::Vector3 point =
          Evaluate(u0 + width * (static_cast<float>(k) / static_cast<float>(samples - 1)));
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
      return u0 + step * static_cast<float>(k - 1) + (chord > 0.0f ? step * (s - sum) / chord : 0.0f);
    }
    sum += chord;
  }
  return i + 1 >= n - 1 ? 1.0f : static_cast<float>(i + 1) / static_cast<float>(n - 1);
}

}  // namespace KGAME
