#pragma once
// The joint of one contact of the current step: a non-penetration row and,
// with friction, two tangent rows bounded by friction times its force.

#include "kcollide/joint/Joint.h"

namespace KC {

class ContactJoint : public Joint {
 public:
  void GetRowCount(JointRowCount& count) override;
  void FillRows(const JointRows& rows, const SolverSettings& settings) override;

  Contact* contact = nullptr;
  float restitution = 0.0f;
  float friction = 0.0f;
};

}  // namespace KC
