#pragma once
// When a tire lays skid marks: per surface a skid set (0 none, 1 to 4 the
// level's sets) gives the thresholds and scales of spin and slide; a tire
// marks while either is strictly above its threshold, with an intensity of
// the larger excess times its scale (at most 1). Any tick a tire does not
// mark ends its strip; a slot without a tire leaves its strip alone.

#include <cstdint>

#include "kcore/math/Vector.h"

namespace KVISUAL {

class SkidMarkTrail;

struct SkidMarkSet {
  float widthFactor = 2.1f;
  float spinThreshold = 4.0f;
  float spinScale = 0.33333334f;
  float slideThreshold = 8.0f;
  float slideScale = 0.25f;
};

// Sets 1 to 4 of the level environment; null for 0 or out of range.
const SkidMarkSet* GetSkidMarkSet(int set);

struct SkidMarkTire {
  bool present = false;
  bool onGround = false;
  int skidSet = 0;  // of the surface under the tire
  float spinRatio = 0.0f;
  float spinSpeed = 0.0f;
  float lateralSpeed = 0.0f;
  KCORE::Vector3 contactPoint;
  KCORE::Vector3 contactNormal;
};

struct SkidMarkDecision {
  bool mark = false;
  float intensity = 0.0f;
  KCORE::Vector3 point;
};

// The decision for one tire slot (slots 0 and 1 count a spin with |ratio|
// under 0.8 at 40 %).
SkidMarkDecision DecideSkidMark(int slot, const SkidMarkTire& tire);

// One tick of a car's tires: slot i adds to trails[i] (null trails are
// skipped). fallbackSide: the car's side axis for strips of one point.
void UpdateSkidMarks(const SkidMarkTire* tires, SkidMarkTrail* const* trails, int slots, const float* fallbackSide);

}  // namespace KVISUAL
