/*
 * Keeps a rigid body's group links, joint edges and transform, and advances its motion by one time
 * step. A step runs from IntegrateBody, which turns the inverse inertia into world space, through
 * IntegrateBodyForces, which adds force and torque to the velocities, to IntegrateBodyState, which
 * moves and turns the body. The quaternion is the master copy of the orientation, and the rotation
 * rows are rebuilt from it at each step.
 */
#include "kcollide/body/Body.h"

#include <algorithm>

namespace KC {

// The link lives in the body itself, so a body can be in one list at a time; pushing it while it
// is still in another would cut that list short.
void LinkedList::PushFront(Body* body) {
  body->group = this;
  body->nextInGroup = first;
  first = body;
  ++count;
}

void LinkedList::UnlinkAll() {
  Body* b = first;
  while (b) {
    // Read before the link is cleared, or the walk would end after the first body.
    Body* next = b->nextInGroup;
    b->group = nullptr;
    b->nextInGroup = nullptr;
    b = next;
  }
  first = nullptr;
  count = 0;
}

Body::Body() { ResetBodyMotion(motion); }

Body::~Body() {
  attachedSoftBodies.clear();
  joints.clear();
}

// Adding the same edge twice keeps one entry, so a single RemoveJointEdge is enough. The edges are
// not owned; the destructor only forgets them.
void Body::AddJoint(JointEdge* edge) {
  if (std::find(joints.begin(), joints.end(), edge) == joints.end()) joints.push_back(edge);
}

void Body::RemoveJointEdge(JointEdge* edge) {
  const auto it = std::find(joints.begin(), joints.end(), edge);
  if (it != joints.end()) joints.erase(it);
}

// SetTransform leaves these flags alone, so a caller that needs them updated must call this as
// well.
void Body::MarkTransformChanged() {
  stateFlags |= kStateMoved | kStatePlaced;
  stateFlags &= ~kStateTouching;
}

Matrix4 Body::GetTransform() const {
  Matrix4 m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.m[r * 4 + c] = motion.rotation[r][c];
    m.m[r * 4 + 3] = 0.0f;
  }
  m.m[12] = motion.position[0];
  m.m[13] = motion.position[1];
  m.m[14] = motion.position[2];
  m.m[15] = 1.0f;
  return m;
}

void Body::SetTransform(const Matrix4& transform) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) motion.rotation[r][c] = transform.m[r * 4 + c];
    motion.rotation[r][3] = 0.0f;
  }
  motion.position[0] = transform.m[12];
  motion.position[1] = transform.m[13];
  motion.position[2] = transform.m[14];
  motion.position[3] = 1.0f;
  // The quaternion has to follow the new rows, because the next integration rebuilds the rotation
  // from it and would otherwise undo the change.
  KCORE::Quaternion::FromMatrix(motion.orientation, transform);
}

// Linear velocity plus the spin about the body's position: turning at (0, 0, 2), a point at offset
// (1, 0, 0) gains (0, 2, 0).
Vector3 Body::PointVelocity(const Vector3& point) const {
  return motion.linearVelocity + motion.angularVelocity.Cross(point - GetPosition());
}

namespace {

float Clamp(float v, float limit) { return v < -limit ? -limit : (v > limit ? limit : v); }

// Limits each axis by itself, so the direction can change: (400, 100, 0) with limit 200 becomes
// (200, 100, 0).
Vector3 Clamp(const Vector3& v, float limit) { return Vector3(Clamp(v.x, limit), Clamp(v.y, limit), Clamp(v.z, limit)); }

}  // namespace

void IntegrateBodyState(MotionState& state, const Vector3& linearVelocity, const Vector3& angularVelocity,
                        float dt) {
  const Vector3 v = Clamp(linearVelocity, 200.0f);
  const Vector3 w = Clamp(angularVelocity, 9.424778f);
  state.position[0] += dt * v.x;
  state.position[1] += dt * v.y;
  state.position[2] += dt * v.z;
  KCORE::Quaternion& q = state.orientation;
  const float h = 0.5f * dt;
  // All four increments, half of dt times the angular velocity times q, are worked out before q
  // changes, since each one needs the old components.
  const float dx = h * (w.x * q.w + w.y * q.z - w.z * q.y);
  const float dy = h * (w.y * q.w + w.z * q.x - w.x * q.z);
  const float dz = h * (w.z * q.w + w.x * q.y - w.y * q.x);
  const float dw = h * (-w.x * q.x - w.y * q.y - w.z * q.z);
  q.x += dx;
  q.y += dy;
  q.z += dz;
  q.w += dw;
  const float l2 = q.LengthSquared();
  // The added increment stretches the quaternion, so it is scaled back to unit length. A zero or
  // non-finite length cannot be scaled and falls back to no rotation.
  if (l2 > 0.0f && std::isfinite(l2)) {
    const float inv = RSqrt(l2);
    q.x *= inv; q.y *= inv; q.z *= inv; q.w *= inv;
  } else {
    q = KCORE::Quaternion::Identity();
  }
  const float x = q.x, y = q.y, z = q.z, qw = q.w;
  const float rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * qw), 2 * (x * z - y * qw)},
                            {2 * (x * y - z * qw), 1 - 2 * (x * x + z * z), 2 * (y * z + x * qw)},
                            {2 * (x * z + y * qw), 2 * (y * z - x * qw), 1 - 2 * (x * x + y * y)}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) state.rotation[r][c] = rows[r][c];
    state.rotation[r][3] = 0.0f;
  }
  // Damping acts after the move, on the velocities kept for the next step. At dt = 1/60 the
  // angular factor is 1 - 0.15/60 = 0.9975.
  state.linearVelocity = v * (1.0f - 0.01f * dt);
  state.angularVelocity = w * (1.0f - 0.15f * dt);
}

void IntegrateBodyForces(MotionState& state, float dt, const Vector3 worldInverseInertia[3]) {
  const Vector3 v = state.linearVelocity + state.force * (dt * state.inverseMass);
  const Vector3 t = state.torque * dt;
  const Vector3 w = state.angularVelocity +
                    Vector3(worldInverseInertia[0].Dot(t), worldInverseInertia[1].Dot(t), worldInverseInertia[2].Dot(t));
  // Forces last for one step; whatever should keep pushing must be added again before the next.
  state.force = Vector3();
  state.torque = Vector3();
  IntegrateBodyState(state, v, w, dt);
}

void IntegrateBody(MotionState& state, float dt) {
  // R^T D R with D the inverse inertia diagonal times the inverse mass.
  float rows[3][4];
  // The inertia is stored per unit of mass, so a zero inverseMass stops torque as well as force
  // from changing the velocities. The rotation used is the one from before this step.
  CongruentDiagonal(state.rotation, state.inverseInertia * state.inverseMass, rows);
  const Vector3 inertia[3] = {Vector3(rows[0][0], rows[0][1], rows[0][2]), Vector3(rows[1][0], rows[1][1], rows[1][2]),
                              Vector3(rows[2][0], rows[2][1], rows[2][2])};
  IntegrateBodyForces(state, dt, inertia);
}

void ResetBodyMotion(MotionState& state) { state = MotionState(); }

}  // namespace KC
