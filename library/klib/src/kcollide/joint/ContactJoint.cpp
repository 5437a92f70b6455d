/*
 * Turns one contact into solver rows: row 0 along the normal and, with friction, rows 1 and 2
 * along two tangents. GetRowCount and FillRows read the same friction flag, so it must not change
 * between the two calls. Without a second body the contact is against the static world and the
 * body 2 blocks are left untouched.
 */
#include "kcollide/joint/ContactJoint.h"

#include "kcore/math/MathGeometry.h"

namespace KC {

namespace {

void Store(float* out, const Vector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

void ContactJoint::GetRowCount(JointRowCount& count) {
  count.rows = (flags & kJointFriction) ? 3 : 1;
  count.unboundedRows = 0;
}

void ContactJoint::FillRows(const JointRows& rows, const SolverSettings& settings) {
  const Body* b1 = Body1();
  const Body* b2 = Body2();
  const float erp = settings.contactErrorReduction;
  const Vector3 p = contact->position;
  const Vector3 n = contact->normal;
  const Vector3 r1 = p - b1->GetPosition();
  const Vector3 r2 = b2 ? p - b2->GetPosition() : Vector3();
  const Vector3 c1 = r1.Cross(n);
  const Vector3 c2 = r2.Cross(-n);
  Store(rows.J1L(0), n);
  Store(rows.J1A(0), c1);
  if (b2) {
    Store(rows.J2L(0), -n);
    Store(rows.J2A(0), c2);
  }
  float depth = contact->depth;
  // Capping the depth at 0.5 bounds the speed at which a deep overlap is pushed apart.
  depth = depth < 0.0f ? 0.0f : (depth > 0.5f ? 0.5f : depth);
  float rhs = depth * rows.rate * erp;
  if (flags & kJointRestitution) {
    float v = n.Dot(b1->motion.linearVelocity) + c1.Dot(b1->motion.angularVelocity);
    if (b2) v += (-n).Dot(b2->motion.linearVelocity) + c2.Dot(b2->motion.angularVelocity);
    // A negative v means the bodies approach along the normal, and approaches slower than 0.05 do
    // not bounce. With v = -2 and restitution 0.5 the candidate is 1, used only if it exceeds the
    // depth correction.
    if (v < -0.05f) {
      const float candidate = -restitution * v;
      if (candidate > rhs) rhs = candidate;
    }
  }
  rows.Rhs(0) = rhs;
  rows.Low(0) = 0.0f;
  rows.High(0) = kFloatMax;
  if (!(flags & kJointFriction)) return;
  Vector3 t[2];
  KCORE::MakeOrthonormalBasis(n, &t[0], &t[1]);
  for (int i = 0; i < 2; ++i) {
    const int row = 1 + i;
    Store(rows.J1L(row), t[i]);
    Store(rows.J1A(row), r1.Cross(t[i]));
    if (b2) {
      Store(rows.J2L(row), -t[i]);
      Store(rows.J2A(row), r2.Cross(-t[i]));
    }
    rows.Low(row) = -friction;
    rows.High(row) = friction;
    rows.Friction(row) = 0;
  }
}

}  // namespace KC
