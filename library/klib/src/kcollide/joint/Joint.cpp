/*
 * Builds the solver rows for ball, fixed, hinge and universal joints between body 1 and an
 * optional body 2; without body 2 the second anchor or axis is kept in world space. Setup calls
 * turn world anchors, axes and rest poses into body space, so the bodies must already stand in the
 * wanted pose. In a step GetRowCount must run before FillRows, because hinge and universal joints
 * measure their angles there and store the limit states that FillRows uses. Rows are written as
 * body 1 minus body 2, and the right-hand side is the relative speed that closes the error.
 */
#include "kcollide/joint/Joint.h"

#include <cmath>

namespace KC {

namespace {

using KCORE::Quaternion;

Vector3 V3(const float* v) { return Vector3(v[0], v[1], v[2]); }
void Store(float* out, const Vector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

Vector3 ToWorld(const Body& b, const Vector3& local) { return RotateVector(b.GetTransform(), local); }
Vector3 ToBody(const Body& b, const Vector3& world) { return InverseRotateVector(b.GetTransform(), world); }
const Quaternion& Orientation(const Body& b) { return b.motion.orientation; }

// Row i of the angular block of a point at offset r: r x e_i, so that the row
// gives component i of w x r.
void CrossRows(const JointRows& rows, bool body2, const Vector3& r, float sign) {
  const Vector3 e[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  for (int i = 0; i < 3; ++i) Store(body2 ? rows.J2A(i) : rows.J1A(i), r.Cross(e[i]) * sign);
}

// Writes only the diagonal, so the other entries of these rows must already be zero.
void IdentityRows(float* (JointRows::*block)(int) const, const JointRows& rows, int first, float sign) {
  for (int i = 0; i < 3; ++i) {
    float* j = (rows.*block)(first + i);
    j[i] = sign;
  }
}

// A frame whose rows are a, t and a x t, with t the part of b across a.
Quaternion FrameOf(const Vector3& a, const Vector3& b) {
  const Vector3 t = NormalizeOr(b - a * a.Dot(b), Vector3(0, 1, 0));
  Matrix4 m;
  m.SetRow3(0, a);
  m.SetRow3(1, t);
  m.SetRow3(2, a.Cross(t));
  return Quaternion::FromMatrix(m);
}

}  // namespace

void PlaneSpace(const Vector3& n, Vector3* p, Vector3* q) {
  // The branch keeps the squared length a at about 0.5 or more for a unit n, so RSqrt never gets a
  // value near zero. For example, n = (0, 0, 1) gives p = (0, -1, 0) and q = (1, 0, 0).
  if (std::fabs(n.z) > 0.70710677f) {
    const float a = n.y * n.y + n.z * n.z;
    const float k = RSqrt(a);
    *p = Vector3(0.0f, -n.z * k, n.y * k);
    *q = Vector3(a * k, -n.x * n.y * k, -n.x * n.z * k);
  } else {
    const float a = n.x * n.x + n.y * n.y;
    const float k = RSqrt(a);
    *p = Vector3(-n.y * k, n.x * k, 0.0f);
    *q = Vector3(-n.x * n.z * k, -n.y * n.z * k, a * k);
  }
}

// The axis must have unit length. Flipping w when the vector part points against the axis measures
// the turn about the axis itself, and the result lies in [-pi, pi). A quarter turn about the axis
// gives a = pi/2 and returns -pi/2; the opposite turn gives a = 3pi/2, wrapped to -pi/2, and
// returns pi/2.
float QuaternionAxisAngle(const Quaternion& q, const Vector3& axis) {
  const Vector3 v(q.x, q.y, q.z);
  const float w = v.Dot(axis) < 0.0f ? -q.w : q.w;
  float a = 2.0f * Atan2(v.Length(), w);
  if (a > kPi) a -= 2.0f * kPi;
  return -a;
}

void Joint::Reset() {
  type = kJointBallOrContact;
  flags = kJointEnabled;
  islandMark = 0;
  for (float& s : scale) s = 1.0f;
  Body* b1 = Body1();
  Body* b2 = Body2();
  // Each edge names the body at the other end: body2Edge goes to body 2 and holds body 1. Both
  // edges are overwritten here, so an attached joint has to be detached first.
  body2Edge = JointEdge{this, b1, nullptr, nullptr};
  body1Edge = JointEdge{this, b2, nullptr, nullptr};
  breakRecord = nullptr;
}

void Joint::Attach() {
  body1Edge.joint = this;
  body2Edge.joint = this;
  if (Body1()) Body1()->AddJoint(&body1Edge);
  if (Body2()) Body2()->AddJoint(&body2Edge);
}

void Joint::Detach() {
  if (Body1()) Body1()->RemoveJointEdge(&body1Edge);
  if (Body2()) Body2()->RemoveJointEdge(&body2Edge);
}

// --- ball and socket -------------------------------------------------------

void BallSocketJoint::SetAnchor(const Vector3& world) {
  const Body* b1 = Body1();
  // Both anchors come from the same world point, so the joint starts with no error in this pose.
  Store(anchor1, ToBody(*b1, world - b1->GetPosition()));
  if (const Body* b2 = Body2()) {
    Store(anchor2, ToBody(*b2, world - b2->GetPosition()));
  } else {
    Store(anchor2, world);
  }
}

void BallSocketJoint::GetRowCount(JointRowCount& count) {
  count.rows = 3;
  count.unboundedRows = 3;
}

// Rows 0 to 2 hold the velocity of body 1's anchor minus that of body 2's. Hinge and universal
// joints call this first and add their own rows from row 3 on.
void BallSocketJoint::FillPointRows(const JointRows& rows, const SolverSettings& settings) const {
  const Body* b1 = Body1();
  const Body* b2 = Body2();
  const Vector3 r1 = ToWorld(*b1, V3(anchor1));
  const Vector3 p1 = b1->GetPosition() + r1;
  IdentityRows(&JointRows::J1L, rows, 0, 1.0f);
  CrossRows(rows, false, r1, 1.0f);
  Vector3 p2 = V3(anchor2);
  if (b2) {
    const Vector3 r2 = ToWorld(*b2, V3(anchor2));
    p2 = b2->GetPosition() + r2;
    IdentityRows(&JointRows::J2L, rows, 0, -1.0f);
    CrossRows(rows, true, r2, -1.0f);
  }
  // If p2 lies 0.1 ahead of p1 in x, a rate of 60 and an error reduction of 0.2 ask for a speed of
  // 1.2 along x.
  const Vector3 err = (p2 - p1) * (rows.rate * settings.jointErrorReduction);
  rows.Rhs(0) = err.x;
  rows.Rhs(1) = err.y;
  rows.Rhs(2) = err.z;
}

void BallSocketJoint::FillRows(const JointRows& rows, const SolverSettings& settings) {
  FillPointRows(rows, settings);
}

// --- fixed ------------------------------------------------------------------

void FixedJoint::Reset() {
  Joint::Reset();
  restRotation = Quaternion::Identity();
  for (float& v : restOffset) v = 0.0f;
  // Has to follow the base Reset, which sets a type of its own.
  type = kJointFixed;
}

void FixedJoint::Set() {
  const Body* b1 = Body1();
  const Body* b2 = Body2();
  if (b2) {
    // Kept in body 1's frame, the offset turns with body 1. FillRows adds it back in world space,
    // which gives zero error in the rest pose.
    Store(restOffset, ToBody(*b1, b1->GetPosition() - b2->GetPosition()));
    restOffset[3] = 0.0f;
    restRotation = Orientation(*b1).Conjugate() * Orientation(*b2);
  } else {
    Store(restOffset, b1->GetPosition());
    restOffset[3] = 1.0f;
    restRotation = Orientation(*b1).Conjugate();
  }
}

void FixedJoint::GetRowCount(JointRowCount& count) {
  count.rows = 6;
  count.unboundedRows = 6;
}

void FixedJoint::FillRows(const JointRows& rows, const SolverSettings& settings) {
  const Body* b1 = Body1();
  const Body* b2 = Body2();
  const float k = rows.rate * settings.fixedErrorReduction;
  for (int i = 0; i < 6; ++i) rows.Mixing(i) = settings.fixedMixing;
  IdentityRows(&JointRows::J1L, rows, 0, 1.0f);
  Vector3 err;
  if (b2) {
    const Vector3 a = ToWorld(*b1, V3(restOffset));
    IdentityRows(&JointRows::J2L, rows, 0, -1.0f);
    // Body 2 sits at -a from body 1: the rows of the point -a.
    CrossRows(rows, false, a, -1.0f);
    err = (b2->GetPosition() - b1->GetPosition() + a) * k;
  } else {
    // Against the world the rows pin body 1's own centre, so they need no angular part.
    err = (V3(restOffset) - b1->GetPosition()) * k;
  }
  rows.Rhs(0) = err.x;
  rows.Rhs(1) = err.y;
  rows.Rhs(2) = err.z;
  IdentityRows(&JointRows::J1A, rows, 3, 1.0f);
  if (b2) IdentityRows(&JointRows::J2A, rows, 3, -1.0f);
  const Quaternion q2 = b2 ? Orientation(*b2) : Quaternion::Identity();
  const Quaternion e = (Orientation(*b1).Conjugate() * q2) * restRotation.Conjugate();
  Vector3 v(e.x, e.y, e.z);
  // e is the identity in the rest pose, and e and -e are the same rotation, so a non-negative w
  // picks the shorter way back. For small turns twice the vector part is close to the angle: 0.1
  // rad gives 2 sin(0.05) = 0.09996.
  if (e.w < 0.0f) v = -v;
  const Vector3 w = ToWorld(*b1, v) * (2.0f * k);
  rows.Rhs(3) = w.x;
  rows.Rhs(4) = w.y;
  rows.Rhs(5) = w.z;
}

// --- hinge -------------------------------------------------------------------

void HingeJoint::Reset() {
  Joint::Reset();
  limit.Reset();
  type = kJointHinge;
}

void HingeJoint::SetAxis(const Vector3& world) {
  const Vector3 a = NormalizeOr(world, Vector3(1, 0, 0));
  Store(axis1, ToBody(*Body1(), a));
  axis1[3] = 0.0f;
  Store(axis2, Body2() ? ToBody(*Body2(), a) : a);
  axis2[3] = 0.0f;
}

// The pose at the time of this call becomes angle zero for MeasureAngle.
void HingeJoint::StoreRestOrientation() {
  restRotation = Body2() ? Orientation(*Body1()).Conjugate() * Orientation(*Body2())
                         : Orientation(*Body1()).Conjugate();
}

float HingeJoint::MeasureAngle() const {
  const Quaternion q2 = Body2() ? Orientation(*Body2()) : Quaternion::Identity();
  const Quaternion rel = (Orientation(*Body1()).Conjugate() * q2) * restRotation.Conjugate();
  return QuaternionAxisAngle(rel, V3(axis1));
}

void HingeJoint::GetRowCount(JointRowCount& count) {
  angle = MeasureAngle();
  count.unboundedRows = 5;
  count.rows = 5;
  // TestLimit stands first so that the short circuit cannot skip it: it refreshes the limitState
  // and limitError that FillLimitRow reads.
  if (limit.TestLimit(angle) || limit.Powered()) count.rows = 6;
}

void HingeJoint::FillRows(const JointRows& rows, const SolverSettings& settings) {
  FillPointRows(rows, settings);
  const Body* b2 = Body2();
  const Vector3 a1 = ToWorld(*Body1(), V3(axis1));
  const Vector3 a2 = b2 ? ToWorld(*b2, V3(axis2)) : V3(axis2);
  Vector3 p, q;
  PlaneSpace(a1, &p, &q);
  Store(rows.J1A(3), p);
  Store(rows.J1A(4), q);
  if (b2) {
    Store(rows.J2A(3), -p);
    Store(rows.J2A(4), -q);
  }
  const float k = rows.rate * settings.hingeAxisErrorReduction;
  // u points along the turn that brings a1 onto a2. It is at right angles to a1, so p and q
  // describe it fully and the spin about a1 stays free.
  const Vector3 u = a1.Cross(a2);
  rows.Rhs(3) = k * u.Dot(p);
  rows.Rhs(4) = k * u.Dot(q);
  limit.FillLimitRow(*this, rows, 5, a1);
}

// --- universal ---------------------------------------------------------------

void UniversalJoint::Reset() {
  Joint::Reset();
  limits[0].Reset();
  limits[1].Reset();
  type = kJointUniversal;
}

void UniversalJoint::SetAxis1(const Vector3& world) {
  Store(axis1, ToBody(*Body1(), NormalizeOr(world, Vector3(1, 0, 0))));
}

void UniversalJoint::SetAxis2(const Vector3& world) {
  const Vector3 a = NormalizeOr(world, Vector3(0, 1, 0));
  Store(axis2, Body2() ? ToBody(*Body2(), a) : a);
}

void UniversalJoint::WorldAxes(Vector3* a1, Vector3* a2) const {
  *a1 = ToWorld(*Body1(), V3(axis1));
  *a2 = Body2() ? ToWorld(*Body2(), V3(axis2)) : V3(axis2);
}

void UniversalJoint::StoreRest() {
  Vector3 a1, a2;
  WorldAxes(&a1, &a2);
  // Each frame is built from both axes. Seen from body 1, f1 can turn only about axis 1, so its
  // change from rest gives that angle; f2 does the same for axis 2 seen from body 2.
  const Quaternion f1 = FrameOf(a1, a2);
  const Quaternion f2 = FrameOf(a2, a1);
  restFrame1 = Orientation(*Body1()).Conjugate() * f1;
  restFrame2 = Body2() ? Orientation(*Body2()).Conjugate() * f2 : f2;
}

void UniversalJoint::MeasureAngles(float* angle1, float* angle2) const {
  Vector3 a1, a2;
  WorldAxes(&a1, &a2);
  const Quaternion f1 = FrameOf(a1, a2);
  const Quaternion f2 = FrameOf(a2, a1);
  const Quaternion l1 = Orientation(*Body1()).Conjugate() * f1;
  const Quaternion l2 = Body2() ? Orientation(*Body2()).Conjugate() * f2 : f2;
  *angle1 = QuaternionAxisAngle(l1 * restFrame1.Conjugate(), V3(axis1));
  *angle2 = -QuaternionAxisAngle(l2 * restFrame2.Conjugate(), V3(axis2));
}

bool UniversalJoint::AxisMeasured(int axis) const {
  const JointLimitMotor& l = limits[axis];
  // A measured angle stays between -pi and pi, so stops at -4 and 4 can never be reached and need
  // no measuring.
  return l.highStop > l.lowStop && !(l.lowStop < -kPi && l.highStop > kPi);
}

bool UniversalJoint::AxisNeedsRow(int axis, float angleValue) {
  JointLimitMotor& l = limits[axis];
  int atStop = 0;
  if (AxisMeasured(axis)) {
    atStop = l.TestLimit(angleValue);
  } else {
    // Clears a stop left over from an earlier step, which FillLimitRow would otherwise still act
    // on.
    l.limitState = 0;
  }
  return atStop != 0 || l.Powered();
}

void UniversalJoint::GetRowCount(JointRowCount& count) {
  float angles[2] = {0.0f, 0.0f};
  if (AxisMeasured(0) || AxisMeasured(1)) MeasureAngles(&angles[0], &angles[1]);
  // Kept as members so that FillRows writes the same rows that are counted here.
  rowFor_[0] = AxisNeedsRow(0, angles[0]);
  rowFor_[1] = AxisNeedsRow(1, angles[1]);
  count.unboundedRows = 4;
  count.rows = 4 + (rowFor_[0] ? 1 : 0) + (rowFor_[1] ? 1 : 0);
}

void UniversalJoint::FillRows(const JointRows& rows, const SolverSettings& settings) {
  FillPointRows(rows, settings);
  Vector3 a1, a2;
  WorldAxes(&a1, &a2);
  const Vector3 u = NormalizeOr(a1.Cross(a2), Vector3());
  Store(rows.J1A(3), u);
  if (Body2()) Store(rows.J2A(3), -u);
  // The dot product is zero while the axes are at right angles and grows with relative turn about
  // u, hence the minus sign. Axes 80 degrees apart give 0.17 and are driven apart.
  rows.Rhs(3) = -rows.rate * settings.universalTwistErrorReduction * a1.Dot(a2);
  int row = 4;
  // The second axis takes row 5 if the first one wrote row 4, and row 4 otherwise.
  if (rowFor_[0]) row += limits[0].FillLimitRow(*this, rows, row, a1);
  if (rowFor_[1]) limits[1].FillLimitRow(*this, rows, row, a2);
}

}  // namespace KC
