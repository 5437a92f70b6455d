#pragma once
// A uniform Catmull-Rom curve through key points, parameterised from 0 at the
// first key point to 1 at the last, with a search for the parameter of the
// curve point nearest to a given point. Owners fill the key points and size
// the sample array (at least two samples for the search); whoever changes the
// key points sets selectedSegment to -1 so that the next selection reloads
// the control points.

#include "kcore/container/Array.h"
#include "kcore/math/Vector.h"

#include <cstdint>

namespace KCORE {

class SplineCurve {
 public:
  SplineCurve();
  virtual ~SplineCurve();

  // Parameter in [0, 1] of the curve point nearest to the point, searched
  // from the segment of the start parameter.
  virtual float FindNearestParameter(const Vector3& point, float start = 0.0f);
  // Loads the control points of segment i (key points i - 1 to i + 2).
  virtual void SelectSegment(int index);

  // Selects the segment holding t and returns the local parameter within it.
  float SelectSegmentForParameter(float t);
  // Parameter of key point i: i / (n - 1), 0 for the first, 1 for the last.
  float PointParameter(int index) const;
  Vector3 Evaluate(float t);
  // Fills the samples with curve points evenly spaced over the window.
  void Resample();
  // Position in [0, 1] of the point along the sample polyline, by pieces.
  float ProjectOntoSamples(const Vector3& point);

  Array<uint32_t> keyValues;
  int searchCursor = 0;
  int searchIterations = 5;
  Array<Vector3> keyPoints;
  float windowStart = 0.0f;
  float windowEnd = 0.0f;
  int selectedSegment = -1;
  Array<Vector3> samples;
  bool controlPresent[4] = {false, false, false, false};
  Vector3 control[4];

 private:
  // The curve point at t of the selected segment, t not limited to 1.
  Vector3 PointAt(float t);
};

}  // namespace KCORE
