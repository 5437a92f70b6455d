#pragma once
// A Catmull-Rom curve through world key points with a table of cumulative
// arc lengths, so that a camera can move along the curve by distance.

#include "kcore/container/Array.h"
#include "kcore/math/SplineCurve.h"

namespace KGAME {

class CameraWorldSpline : public KCORE::SplineCurve {
 public:
  // Samples per segment when the table is rebuilt.
  static constexpr int kTableSamples = 500;
  // Samples per segment of the per-frame conversions.
  static constexpr int kWalkSamples = 30;

  int GetKeyCount() const { return static_cast<int>(keyPoints.Size()); }
  // Empties the key points and sizes them to n (zero points); clears the
  // table and the selected segment.
  void SetKeyCount(int n);
  // Sets key point i and rebuilds the table.
  void SetKey(int index, const KCORE::Vector3& point);
  void RebuildLengths(int samplesPerSegment = kTableSamples);

  // Arc length from the start to parameter u (0 before the start).
  float GetDistance(float u, int samples = kWalkSamples);
  // The parameter at arc length s (0 at or before the start, 1 at or past
  // the end).
  float GetParameter(float s, int samples = kWalkSamples);
  float GetTotalLength() const { return lengths_.IsEmpty() ? 0.0f : lengths_.Back(); }
  const KCORE::Array<float>& GetLengths() const { return lengths_; }

 private:
  KCORE::Array<float> lengths_;
};

// A path on the ground (keys with y = 0) and the search for the parameter
// of its point nearest to a car, started from the last answer so that it
// stays local. The search is bounded: a point before the start or beyond
// the end settles on the path's first or last point.
class CameraGroundPath : public KCORE::SplineCurve {
 public:
  float FindNearestParameter(const KCORE::Vector3& point, float start = 0.0f) override;

  struct Projection {
    float position = 0.0f;  // 0 to 1 along the samples
    bool beyondEnd = false;
    int segment = 0;
  };
  // The point's projection onto the sample polyline.
  Projection ProjectOnSamples(const KCORE::Vector3& point) const;
};

}  // namespace KGAME
