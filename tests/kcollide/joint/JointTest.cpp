/*
 * Checks the constraint rows that joints hand to the solver, along with the plane and angle
 * helpers. The row tests attach bodies, call Reset, set parameters, then have the rows written
 * into a RowBuffer and compare right-hand sides, bounds and Jacobian entries. Resting on a stop is
 * state: TestLimit records it, GetRowCount refreshes it for the universal joint, and FillLimitRow
 * uses what was last recorded, so measuring must come before filling.
 */
#include "kcollide/joint/ContactJoint.h"
#include "kcollide/joint/Joint.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KCORE::Quaternion;
using KCORE::Vector3;

void ExpectVec(const Vector3& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-6f);
  EXPECT_NEAR(v.y, y, 1e-6f);
  EXPECT_NEAR(v.z, z, 1e-6f);
}

TEST(Joint, PlaneSpaceOfAxes) {
  // With the normal n, the results satisfy q = n x p: (0, 0, 1) x (0, -1, 0) = (1, 0, 0).
  Vector3 p, q;
  KC::PlaneSpace(Vector3(0, 0, 1), &p, &q);
  ExpectVec(p, 0, -1, 0);
  ExpectVec(q, 1, 0, 0);
  KC::PlaneSpace(Vector3(1, 0, 0), &p, &q);
  ExpectVec(p, 0, 1, 0);
  ExpectVec(q, 0, 0, 1);
}

TEST(Joint, QuaternionAxisAngleIsMinusTheRotationInMinusPiToPi) {
  const Vector3 axis(0, 1, 0);
  const struct {
    float degrees;
    float expected;
  } cases[] = {{30.0f, -0.5235988f}, {270.0f, 1.5707963f}, {-30.0f, 0.5235988f}, {0.0f, 0.0f}};
  // The 270 degree case shows the wrap: the negated angle is -4.712, and adding 2 pi brings it to
  // 1.5708.
  for (const auto& c : cases) {
    const Quaternion q = Quaternion::FromAxisAngle(axis, c.degrees * 3.1415927f / 180.0f);
    EXPECT_NEAR(KC::QuaternionAxisAngle(q, axis), c.expected, 1e-4f) << c.degrees;
  }
}

// Storage for up to six rows of 16 floats, each split into four blocks of 4: body 1 linear, body 1
// angular, body 2 linear, body 2 angular. Row r therefore starts at jacobian[16 * r].
struct RowBuffer {
  float jacobian[6 * 16] = {};
  float rhs[6] = {}, mixing[6] = {}, low[6] = {}, high[6] = {};
  int32_t friction[6] = {-1, -1, -1, -1, -1, -1};
  // The returned rows point into this buffer, which must outlive them. Mixing and bounds are set
  // afresh on each call, but the Jacobian, right-hand sides and friction indices keep what an
  // earlier fill wrote.
  KC::JointRows View(float rate) {
    for (int i = 0; i < 6; ++i) {
      mixing[i] = KC::kSolverSettings.mixing;
      low[i] = -KC::kFloatMax;
      high[i] = KC::kFloatMax;
    }
    KC::JointRows rows;
    rows.rate = rate;
    rows.errorReduction = KC::kSolverSettings.errorReduction;
    rows.body1Linear = jacobian;
    rows.body1Angular = jacobian + 4;
    rows.body2Linear = jacobian + 8;
    rows.body2Angular = jacobian + 12;
    rows.rightHandSide = rhs;
    rows.mixing = mixing;
    rows.lowBound = low;
    rows.highBound = high;
    rows.frictionIndex = friction;
    return rows;
  }
};

TEST(JointLimitMotor, StopsAndMotor) {
  KC::Body b1, b2;
  KC::HingeJoint joint;
  joint.SetBodies(&b1, &b2);
  joint.Reset();
  KC::JointLimitMotor& l = joint.limit;
  EXPECT_EQ(l.lowStop, -KC::kFloatMax);
  EXPECT_EQ(l.stopErrorReduction, 0.1f);
  l.lowStop = -0.5f;
  l.highStop = 0.5f;
  // Reaching a stop includes equality, so -0.5 counts as the low stop with an error of 0.
  EXPECT_EQ(l.TestLimit(-0.5f), 1);
  EXPECT_EQ(l.limitState, 1);
  EXPECT_EQ(l.limitError, 0.0f);
  EXPECT_EQ(l.TestLimit(0.0f), 0);
  RowBuffer buf;
  // Free and unpowered: no row.
  EXPECT_EQ(l.FillLimitRow(joint, buf.View(62.5f), 0, Vector3(0, 1, 0)), 0);
  // Powered away from the stops: the motor row.
  l.motorSpeed = 2.0f;
  l.motorTorque = 10.0f;
  ASSERT_EQ(l.FillLimitRow(joint, buf.View(62.5f), 0, Vector3(0, 1, 0)), 1);
  EXPECT_EQ(buf.rhs[0], 2.0f);
  EXPECT_EQ(buf.low[0], -10.0f);
  EXPECT_EQ(buf.high[0], 10.0f);
  // Index 5 is the y entry of body 1's angular block and 13 that of body 2's, so the axis enters
  // with opposite signs.
  EXPECT_EQ(buf.jacobian[5], 1.0f);
  EXPECT_EQ(buf.jacobian[13], -1.0f);
  // Speed 0 resting on the low stop: a direct torque without the fudge factor.
  l.motorSpeed = 0.0f;
  l.fudgeFactor = 0.5f;
  // The angle lies 0.1 below the stop. The row may only push back up, hence bounds of 0 and the
  // maximum, and its speed is 0.1 x 62.5 x 0.1 = 0.625. The motor's full 10 goes to the bodies'
  // torques instead of 5.
  l.TestLimit(-0.6f);
  RowBuffer stop;
  ASSERT_EQ(l.FillLimitRow(joint, stop.View(62.5f), 0, Vector3(0, 1, 0)), 1);
  EXPECT_FLOAT_EQ(b1.motion.torque.y, -10.0f);
  EXPECT_FLOAT_EQ(b2.motion.torque.y, 10.0f);
  EXPECT_EQ(stop.low[0], 0.0f);
  EXPECT_EQ(stop.high[0], KC::kFloatMax);
  EXPECT_NEAR(stop.rhs[0], 0.1f * 62.5f * 0.1f, 1e-5f);
  // A locked axis at its stop: unbounded.
  l.motorTorque = 0.0f;
  // Equal stops leave no free range, so the row must hold in both directions. An angle 0.1 above
  // the stop gives a negative right-hand side.
  l.lowStop = l.highStop = 0.2f;
  l.TestLimit(0.3f);
  RowBuffer locked;
  ASSERT_EQ(l.FillLimitRow(joint, locked.View(62.5f), 0, Vector3(0, 1, 0)), 1);
  EXPECT_EQ(locked.low[0], -KC::kFloatMax);
  EXPECT_EQ(locked.high[0], KC::kFloatMax);
  EXPECT_LT(locked.rhs[0], 0.0f);
}

TEST(JointLimitMotor, BounceOnlyWithLowStopRestitution) {
  KC::Body b1;
  KC::HingeJoint joint;
  joint.SetBodies(&b1, nullptr);
  joint.Reset();
  KC::JointLimitMotor& l = joint.limit;
  l.lowStop = -0.5f;
  l.highStop = 0.5f;
  l.highRestitution = 1.0f;
  b1.motion.angularVelocity = Vector3(0, 4, 0);
  l.TestLimit(0.5f);
  RowBuffer a;
  l.FillLimitRow(joint, a.View(62.5f), 0, Vector3(0, 1, 0));
  EXPECT_FLOAT_EQ(a.rhs[0], 0.0f);
  // The limit state from the TestLimit call above still holds. A low restitution above 0 switches
  // the bounce on, while its size at the high stop comes from the high restitution: -1.0 x 4 = -4,
  // not -2.
  l.lowRestitution = 0.5f;
  RowBuffer b;
  l.FillLimitRow(joint, b.View(62.5f), 0, Vector3(0, 1, 0));
  EXPECT_FLOAT_EQ(b.rhs[0], -4.0f);
}

TEST(Joint, RowCounts) {
  KC::Body b1, b2;
  KC::HingeJoint hinge;
  hinge.SetBodies(&b1, &b2);
  hinge.Reset();
  hinge.SetAxis(Vector3(0, 1, 0));
  hinge.StoreRestOrientation();
  KC::JointRowCount count;
  hinge.GetRowCount(count);
  EXPECT_EQ(count.rows, 5u);
  hinge.limit.motorTorque = 1.0f;
  hinge.GetRowCount(count);
  EXPECT_EQ(count.rows, 6u);

  KC::UniversalJoint universal;
  universal.SetBodies(&b1, &b2);
  universal.Reset();
  universal.SetAxis1(Vector3(1, 0, 0));
  universal.SetAxis2(Vector3(0, 0, 1));
  universal.StoreRest();
  universal.GetRowCount(count);
  EXPECT_EQ(count.rows, 4u);
  // Stops beyond pi on both sides: never measured, never limited.
  universal.limits[0].lowStop = -200.0f * 3.1415927f / 180.0f;
  universal.limits[0].highStop = 200.0f * 3.1415927f / 180.0f;
  universal.GetRowCount(count);
  EXPECT_EQ(count.rows, 4u);
  universal.limits[0].motorTorque = 1.0f;
  universal.GetRowCount(count);
  EXPECT_EQ(count.rows, 5u);
  // Stops of +-180 degrees are measured; an angle of 0 sits between them.
  universal.limits[0].motorTorque = 0.0f;
  universal.limits[1].lowStop = -3.1415927f;
  // The rest angle 0 equals this stop, so state 2 adds the fifth row without any motor.
  universal.limits[1].highStop = 0.0f;
  universal.GetRowCount(count);
  EXPECT_EQ(count.rows, 5u);
  EXPECT_EQ(universal.limits[1].limitState, 2);
}

TEST(Joint, FixedJointAtRestHasZeroRightHandSides) {
  KC::Body b1, b2;
  KC::Matrix4 t = KC::Matrix4::RotationY(0.4f);
  t.SetTranslation(Vector3(1, 2, 3));
  b1.SetTransform(t);
  KC::Matrix4 t2 = KC::Matrix4::RotationX(0.3f);
  t2.SetTranslation(Vector3(2, 2, 3));
  b2.SetTransform(t2);
  KC::FixedJoint joint;
  joint.SetBodies(&b1, &b2);
  joint.Reset();
  // Set records the current relative pose as the target, so both transforms must be in place
  // before it.
  joint.Set();
  KC::JointRowCount count;
  joint.GetRowCount(count);
  EXPECT_EQ(count.rows, 6u);
  RowBuffer buf;
  joint.FillRows(buf.View(62.5f), KC::kSolverSettings);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(buf.rhs[i], 0.0f, 1e-4f) << i;
}

TEST(ContactJoint, RightHandSideAndFrictionRows) {
  KC::Body b1;
  KC::Contact contact;
  contact.normal = Vector3(0, 1, 0);
  contact.position = Vector3(0, -0.5f, 0);
  KC::ContactJoint joint;
  joint.SetBodies(&b1, nullptr);
  joint.Reset();
  joint.flags = 7;
  joint.contact = &contact;
  joint.restitution = 0.5f;
  joint.friction = 0.8f;
  // A negative depth counts as 0, and a depth of 2 is capped at 0.5, giving 3.125. In the third
  // case the depth term 0.0625 exceeds the possible bounce of 0.5 x 0.05 = 0.025. With no depth,
  // an approach at 0.06 leaves the bounce 0.5 x 0.06 = 0.03.
  const struct {
    float depth;
    float speed;
    float rhs;
  } cases[] = {
      {-0.1f, 0.0f, 0.0f},
      {2.0f, 0.0f, 0.5f * 62.5f * 0.1f},
      {0.01f, -0.05f, 0.01f * 62.5f * 0.1f},
      {0.0f, -0.06f, 0.03f},
  };
  for (const auto& c : cases) {
    contact.depth = c.depth;
    b1.motion.linearVelocity = Vector3(0, c.speed, 0);
    RowBuffer buf;
    joint.FillRows(buf.View(62.5f), KC::kSolverSettings);
    EXPECT_NEAR(buf.rhs[0], c.rhs, 1e-6f) << c.depth << " " << c.speed;
    EXPECT_EQ(buf.low[0], 0.0f);
    // The friction row refers to row 0, the normal row, and its bound is the bare coefficient 0.8.
    EXPECT_EQ(buf.friction[1], 0);
    EXPECT_EQ(buf.high[2], 0.8f);
    for (int k = 8; k < 16; ++k) EXPECT_EQ(buf.jacobian[16 + k], 0.0f);  // no body-2 blocks
  }
  KC::JointRowCount count;
  joint.GetRowCount(count);
  EXPECT_EQ(count.rows, 3u);
  joint.flags &= ~KC::kJointFriction;
  joint.GetRowCount(count);
  EXPECT_EQ(count.rows, 1u);
}

}  // namespace
