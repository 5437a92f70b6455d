/*
 * Limits and drives the rotation about one joint axis with a single solver row. TestLimit has to
 * run first in a step, as it records which stop is reached and by how much; FillLimitRow then
 * combines that state with the motor settings. It returns 1 when it writes the row and 0 when
 * there is nothing to do, which lets a caller place its next row.
 */
#include "kcollide/joint/JointLimitMotor.h"

#include "kcollide/joint/Joint.h"

namespace KC {

void JointLimitMotor::Reset() {
  *this = JointLimitMotor();
  freeMixing = kSolverSettings.mixing;
  stopMixing = kSolverSettings.mixing;
  stopErrorReduction = kSolverSettings.errorReduction;
}

int JointLimitMotor::TestLimit(float angle) {
  if (angle <= lowStop) {
    limitState = 1;
    limitError = angle - lowStop;
    return 1;
  }
  if (angle >= highStop) {
    limitState = 2;
    limitError = angle - highStop;
    return 1;
  }
  limitState = 0;
  return 0;
}

int JointLimitMotor::FillLimitRow(Joint& joint, const JointRows& rows, int row, const Vector3& axis) {
  const bool powered = Powered();
  const bool limited = limitState != 0;
  if (!powered && !limited) return 0;
  Body* b1 = joint.Body1();
  Body* b2 = joint.Body2();
  float* a1 = rows.J1A(row);
  a1[0] = axis.x; a1[1] = axis.y; a1[2] = axis.z;
  if (b2) {
    float* a2 = rows.J2A(row);
    a2[0] = -axis.x; a2[1] = -axis.y; a2[2] = -axis.z;
  }
  if (powered && !(limited && lowStop == highStop)) {
    rows.Mixing(row) = freeMixing;
    if (!limited) {
      rows.Rhs(row) = motorSpeed;
      rows.Low(row) = -motorTorque;
      rows.High(row) = motorTorque;
      return 1;
    }
    // One row cannot both hold the stop and drive: the motor pushes directly.
    float fm = motorSpeed > 0.0f ? -motorTorque : motorTorque;
    if ((limitState == 1 && motorSpeed > 0.0f) || (limitState == 2 && motorSpeed < 0.0f)) fm *= fudgeFactor;
    // This adds to torque already gathered on the bodies, so a second call in the same step would
    // apply the motor twice.
    b1->motion.torque = b1->motion.torque - axis * fm;
    if (b2) b2->motion.torque = b2->motion.torque + axis * fm;
  }
  // An angle 0.1 below the low stop has limitError -0.1; a rate of 60 and a reduction of 0.2 then
  // give +1.2, back into the range.
  rows.Rhs(row) = -(stopErrorReduction * rows.rate * limitError);
  rows.Mixing(row) = stopMixing;
  // Equal stops lock the axis, so the row may push both ways.
  if (lowStop == highStop) {
    rows.Low(row) = -kFloatMax;
    rows.High(row) = kFloatMax;
    return 1;
  }
  if (limitState == 1) {
    rows.Low(row) = 0.0f;
    rows.High(row) = kFloatMax;
  } else {
    rows.Low(row) = -kFloatMax;
    rows.High(row) = 0.0f;
  }
  if (lowRestitution > 0.0f) {
    float v = b1->motion.angularVelocity.Dot(axis);
    if (b2) v -= b2->motion.angularVelocity.Dot(axis);
    if (limitState == 1) {
      if (v < 0.0f) {
        const float candidate = -lowRestitution * v;
        if (candidate > rows.Rhs(row)) rows.Rhs(row) = candidate;
      }
    } else if (v > 0.0f) {
      const float candidate = -highRestitution * v;
      if (candidate < rows.Rhs(row)) rows.Rhs(row) = candidate;
    }
  }
  return 1;
}

}  // namespace KC
