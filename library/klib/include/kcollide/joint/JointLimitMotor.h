#pragma once
// Stops and a motor on one rotational axis of a hinge or universal joint.

#include "kcollide/joint/JointRows.h"
#include "kcollide/math/KcMath.h"

#include <cstdint>

namespace KC {

class Joint;

struct JointLimitMotor {
  float lowStop = -kFloatMax;
  float highStop = kFloatMax;
  float motorSpeed = 0.0f;
  float motorTorque = 0.0f;
  float lowRestitution = 0.0f;  // > 0 also switches bounce on for both stops
  float highRestitution = 0.0f;
  float freeMixing = 1e-5f;
  float stopMixing = 1e-5f;
  float stopErrorReduction = 0.1f;
  float fudgeFactor = 1.0f;
  int32_t limitState = 0;  // 0 free, 1 at or below the low stop, 2 at or above the high stop
  float limitError = 0.0f;

  void Reset();
  // 1 when a stop is reached (equality counts).
  int TestLimit(float angle);
  // Fills `row` about a world unit axis; 0 when the axis needs no row.
  int FillLimitRow(Joint& joint, const JointRows& rows, int row, const Vector3& axis);
  bool Powered() const { return motorTorque > 0.0f; }
};
static_assert(sizeof(JointLimitMotor) == 48, "twelve words");

}  // namespace KC
