#pragma once
// The deformable body's tuning under "<car path>.SbDeform": the eight values
// every deformation job reads and the five the car's contact processing
// reads; and the three values of each stiffness group, under
// "<car path>.SbDeform.<group>". Values that would stall or blow up the
// solver are refused.

#include <cstdint>
#include <string>

#include "kcollide/deform/DeformJobKernels.h"
#include "kcore/property/PropertyPath.h"

namespace KCORE {
class MappedTable;
}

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
  // The same checks on the values as they are; the error names the first
  // bad key.
  bool Check(std::string* error) const;
  // Binds the thirteen keys of the table (the "SbDeform" table itself) to
  // these fields in the calling thread's pool, which writes them now and
  // again at each of its change dispatches: nothing checks them there, so
  // bind a copy and Check it before use. Null without the table. A key
  // stored with another type stays unbound (the pool would stop the program
  // on it) and is named in `error`.
  KCORE::MappedTable* Map(const KCORE::PropertyPath& table, std::string* error);
  // The block the jobs read.
  KC::DeformSettingsBlock ToSettingsBlock() const;
};

// A stiffness group's values; 0 leaves that kind of constraint in the
// group's box as the body has it.
struct DeformGroupTuning {
  float distanceStiffness = 0.0f;
  float altitudeStiffness = 0.0f;
  float anchorStiffness = 0.0f;

  // A non-finite or negative value is refused; the error names the key.
  bool Check(std::string* error) const;
  // As DeformTuning::Map, for the group's table.
  KCORE::MappedTable* Map(const KCORE::PropertyPath& table, std::string* error);
};

}  // namespace KGAME
