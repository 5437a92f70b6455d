#pragma once
// The deformable body's tuning under "<car path>.SbDeform": the eight values
// every deformation job reads and the five the car's contact processing
// reads. Values that would stall or blow up the solver are refused.

#include <cstdint>
#include <string>

#include "kcollide/deform/DeformJobKernels.h"
#include "kcore/property/PropertyPath.h"

namespace KGAME {

struct DeformTuning {
  float damping = 0.6f;
  float distanceStiffness = 0.3f;
  float altitudeStiffness = 0.3f;
  float collisionStiffness = 1.0f;
  int32_t qualityIteration = 7;
  int32_t stiffnessIteration = 3;
  float impactRadius = 0.273f;
  float impactMaxMovement = 1.0f;
  float minMomentum = 1000.0f;
  float contactUpAmount = 0.0f;
  float contactUpClampPoint = 0.3f;
  float deformLimitNormal = 0.1f;
  float deformLimitWreck = 0.6f;

  static constexpr int32_t kMaxIterations = 64;

  // Reads the keys present under "<car path>.SbDeform" over the current
  // values. A non-finite or negative value, iterations outside 1..64 or an
  // impact radius that is not above 0 refuses the table whole: false, the
  // values kept, and the error names the key.
  bool Load(const KCORE::PropertyPath& carPath, std::string* error);
  // The block the jobs read.
  KC::DeformSettingsBlock ToSettingsBlock() const;
};

}  // namespace KGAME
