/*
 * Solves soft bodies by moving predicted node positions until constraints are nearly met, then
 * reading velocities back from the movement. PredictStep must run first: it stores the time step,
 * applies forces and damping, and prepares the anchors for the passes that follow. The Solve
 * functions work in place, so each constraint sees the corrections made before it, and FinishStep
 * commits the result. Corrections are weighted by inverse mass, which leaves pinned nodes still,
 * except where a plane or a following anchor places a node directly. Two-way anchors also change
 * the rigid body's velocities during the passes.
 */
#include "kcollide/softbody/SoftBodySolve.h"

#include "kcollide/body/Body.h"

#include <cmath>

namespace KC {

namespace {

using Mat3 = float[3][3];

// Inverse through cofactors and the refined reciprocal of the determinant;
// false (out untouched) when the determinant is zero or not finite.
bool Invert3(const Mat3 m, Mat3 out) {
  const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (det == 0.0f || !std::isfinite(det)) return false;
  const float r = Recip(det);
  // The inverse is the transposed cofactor matrix over the determinant, so row 0's cofactors land
  // in column 0. m is still read while out is being written, so the two must be different arrays.
  out[0][0] = c00 * r;
  out[1][0] = c01 * r;
  out[2][0] = c02 * r;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * r;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * r;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * r;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * r;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * r;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * r;
  return true;
}

float Det3(const Mat3 m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) + m[0][1] * (m[1][2] * m[2][0] - m[1][0] * m[2][2]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Multiplies by the upper 3x3 part only; v.w is ignored and the result's w is zero.
Vector4 Apply3(const float m[][4], const Vector4& v) {
  return Vector4(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                 m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z, 0.0f);
}

Vector4 FromV3(const Vector3& v) { return Vector4(v.x, v.y, v.z, 0.0f); }

// The local point carried by the body's axis rows (no translation).
Vector4 LeverArm(const Body& body, const Vector4& local) {
  const float(*r)[4] = body.motion.rotation;
  return Vector4(local.x * r[0][0] + local.y * r[1][0] + local.z * r[2][0],
                 local.x * r[0][1] + local.y * r[1][1] + local.z * r[2][1],
                 local.x * r[0][2] + local.y * r[1][2] + local.z * r[2][2], 0.0f);
}

Vector4 BodyPosition(const Body& body) {
  return Vector4(body.motion.position[0], body.motion.position[1], body.motion.position[2], 0.0f);
}

// True when the node is simply carried along and the rigid body feels nothing back: a one-way
// anchor, or a body flagged to stay out of islands.
bool FollowsBody(const SoftBodyAnchor& anchor) {
  return anchor.twoWay == 0 || (anchor.body->behaviourFlags & kBehaviourNoIsland) != 0;
}

// Computes what stays fixed during the passes of one step. For a following anchor that is the
// world point; otherwise it is the lever arm and the matrix that turns a position error into an
// impulse.
void PrepareAnchor(SoftBodyView& view, SoftBodyAnchor& anchor, AnchorWake wake, void* wakeContext) {
  Body& body = *anchor.body;
  const Vector4 r = LeverArm(body, anchor.localPoint);
  if (FollowsBody(anchor)) {
    anchor.anchorPoint = BodyPosition(body) + r;
    anchor.anchorPoint.w = 0.0f;
    return;
  }
  if (wake) wake(&body, wakeContext);
  // For a two-way anchor anchorPoint holds the rotated lever arm, not a world point; SolveAnchors
  // adds the body position itself.
  anchor.anchorPoint = r;
  const float wb = body.motion.inverseMass;
  float(*W)[4] = anchor.worldInverseInertia;
  // The inverse inertia is scaled by the inverse mass before being rotated into world axes, so a
  // body with inverse mass zero does not turn either.
  CongruentDiagonal(body.motion.rotation, body.motion.inverseInertia * wb, W);
  for (int j = 0; j < 4; ++j) W[3][j] = 0.0f;
  const float wn = view.nodes[anchor.node].inverseMass;
  // Cross-product matrix: X times a vector v equals r x v.
  const Mat3 X = {{0.0f, -r.z, r.y}, {r.z, 0.0f, -r.x}, {-r.y, r.x, 0.0f}};
  Mat3 XW;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) XW[i][j] = X[i][0] * W[0][j] + X[i][1] * W[1][j] + X[i][2] * W[2][j];
  // K = (wn + wb)E - X W X says how far node and body part per unit of impulse, from the node's
  // mass, the body's mass and the body's turning. With r = 0, wn = 1 and wb = 0.25 it is 1.25 on
  // the diagonal, so its inverse is 0.8.
  Mat3 K;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      K[i][j] = (i == j ? wn + wb : 0.0f) - (XW[i][0] * X[0][j] + XW[i][1] * X[1][j] + XW[i][2] * X[2][j]);
  Mat3 inv = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  Invert3(K, inv);  // a singular system leaves a zero response: nothing moves
  // Dividing by the step makes the response take a distance and return an impulse. Only x is used,
  // so the step vector should have equal x, y and z.
  const float invDt = view.inverseTimeStep->x;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) anchor.response[i][j] = (i < 3 && j < 3) ? inv[i][j] * invDt : 0.0f;
  anchor.nodeFactor = *view.timeStep * wn;
}

}  // namespace

// The view borrows pointers into the body's vectors. It goes stale once the body is destroyed or a
// vector reallocates, for example when a constraint is added.
SoftBodyView MakeView(SoftBody& body) {
  SoftBodyView v;
  v.settings = &body.settings;
  v.timeStep = &body.timeStep;
  v.inverseTimeStep = &body.inverseTimeStep;
  v.nodes = body.nodes.data();
  v.nodeCount = static_cast<uint32_t>(body.nodes.size());
  v.restPositions = body.restPositions.data();
  v.anchors = body.anchors.data();
  v.anchorCount = static_cast<uint32_t>(body.anchors.size());
  v.altitudes = body.altitudeConstraints.data();
  v.altitudeCount = static_cast<uint32_t>(body.altitudeConstraints.size());
  v.distances = body.distanceConstraints.data();
  v.distanceCount = static_cast<uint32_t>(body.distanceConstraints.size());
  v.planes = body.collisionPlanes.data();
  v.planeCount = static_cast<uint32_t>(body.collisionPlanes.size());
  return v;
}

// The direction follows the winding: (0,0,0), (1,0,0), (0,1,0) gives +z. Points on one line have
// no normal, so the result is false and normal is left as it was.
bool PlaneNormal(const Vector4& a, const Vector4& b, const Vector4& c, Vector4& normal) {
  const Vector4 n = Cross3(b - a, c - a);
  const float length = std::sqrt(Dot3(n, n));
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  normal = n * Recip(length);
  return true;
}

// Each turn takes three consecutive nodes as a face and stores the signed height of the fourth
// under that node's own index. For corners at the origin and at 1 on x, y and z, s = 1 gives
// out[3] = 1, while s = 2 gives out[0] of about -0.577, as the winding flips. SolveAltitudes must
// walk the faces in the same order, or the signs would not match. A flat face stores 0.
void ComputeAltitudes(const SoftBodyNode* nodes, const uint16_t* indices, float scale, float* out) {
  for (int s = 1; s <= 4; ++s) {
    const Vector4& p0 = nodes[indices[(s - 1) & 3]].position;
    const Vector4& p1 = nodes[indices[s & 3]].position;
    const Vector4& p2 = nodes[indices[(s + 1) & 3]].position;
    const Vector4& p3 = nodes[indices[(s + 2) & 3]].position;
    Vector4 n;
    out[(s + 2) & 3] = PlaneNormal(p0, p1, p2, n) ? Dot3(p3 - p0, n) * scale : 0.0f;
  }
}

// Draws each node's velocity towards the rigid motion of the whole body, so wobble fades while its
// overall travel and spin remain.
void DampRigidMotion(SoftBodyView& view, float factor) {
  float total = 0.0f;
  Vector4 weighted, momentum;
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    const SoftBodyNode& n = view.nodes[i];
    total += n.mass;
    weighted += n.position * n.mass;
    momentum += n.velocity * n.mass;
  }
  // With no mass there is no centre to divide out.
  if (!(total > 0.0f)) return;
  const float inv = Recip(total);
  const Vector4 centre = weighted * inv;
  const Vector4 meanVelocity = momentum * inv;
  Vector4 angular;
  Mat3 I = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    const SoftBodyNode& n = view.nodes[i];
    Vector4 r = n.position - centre;
    r.w = 0.0f;
    angular += Cross3(r, n.velocity * n.mass);
    // R R^T of the cross-product matrix: |r|^2 E - r r^T.
    const float rr[3] = {r.x, r.y, r.z};
    const float r2 = r.x * r.x + r.y * r.y + r.z * r.z;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) I[a][b] += n.mass * ((a == b ? r2 : 0.0f) - rr[a] * rr[b]);
  }
  // Nodes on a straight line have no inertia about that line, so no spin can be solved and damping
  // is skipped. The limit is absolute, so small or light bodies are skipped too: a diagonal of
  // 0.09 three times gives 0.000729.
  if (std::fabs(Det3(I)) < 0.001f) return;
  Mat3 Iinv;
  if (!Invert3(I, Iinv)) return;
  const Vector4 omega(Iinv[0][0] * angular.x + Iinv[0][1] * angular.y + Iinv[0][2] * angular.z,
                      Iinv[1][0] * angular.x + Iinv[1][1] * angular.y + Iinv[1][2] * angular.z,
                      Iinv[2][0] * angular.x + Iinv[2][1] * angular.y + Iinv[2][2] * angular.z, 0.0f);
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    SoftBodyNode& n = view.nodes[i];
    Vector4 r = n.position - centre;
    r.w = 0.0f;
    const Vector4 target = meanVelocity + Cross3(omega, r);
    // The product of mass and inverse mass is about 1 for free nodes and 0 for pinned ones, which
    // therefore keep their velocity. With factor 0.25, a velocity of 4 and a target of 2, the node
    // ends at 3.5.
    n.velocity += (target - n.velocity) * (n.inverseMass * n.mass) * factor;
  }
}

void PredictStep(SoftBodyView& view, const Vector4& dt, AnchorWake wake, void* wakeContext) {
  *view.timeStep = dt;
  *view.inverseTimeStep = Vector4(Recip(dt.x), Recip(dt.y), Recip(dt.z), Recip(dt.w));
  const Vector4 acceleration = view.settings->acceleration;
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    SoftBodyNode& n = view.nodes[i];
    // Acceleration is multiplied by mass and then by inverse mass, so it acts equally on free
    // nodes and not at all on pinned ones. Forces last one step and are cleared once used.
    n.velocity += Mul(acceleration * n.mass + n.force, dt * n.inverseMass);
    n.force = Vector4();
  }
  // Damping comes before prediction so that the predicted positions already use the damped
  // velocities.
  if (view.settings->damping > 0.0f) DampRigidMotion(view, view.settings->damping);
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    SoftBodyNode& n = view.nodes[i];
    n.predicted = n.position + Mul(n.velocity, dt);
  }
  // Preparing anchors reads the time step and its inverse, so those must be stored first.
  for (uint32_t i = 0; i < view.anchorCount; ++i) PrepareAnchor(view, view.anchors[i], wake, wakeContext);
}

// Acts only on nodes behind their plane. At s = -0.2 with stiffness 0.5 the node moves 0.1 along
// the normal, which must have unit length for s to be a distance.
void SolvePlanes(SoftBodyView& view) {
  for (uint32_t i = 0; i < view.planeCount; ++i) {
    const SoftBodyPlane& plane = view.planes[i];
    Vector4& p = view.nodes[plane.node].predicted;
    const float s = Dot3(p - plane.point, plane.normal);
    if (s < 0.0f) p -= plane.normal * (plane.stiffness * s);
  }
}

// Velocities are read from the rigid body again for each anchor, so several anchors on one body
// build on each other's changes. The body's position stays fixed here; only its velocities change.
void SolveAnchors(SoftBodyView& view) {
  const Vector4 dt = *view.timeStep;
  for (uint32_t i = 0; i < view.anchorCount; ++i) {
    SoftBodyAnchor& anchor = view.anchors[i];
    SoftBodyNode& node = view.nodes[anchor.node];
    if (FollowsBody(anchor)) {
      // The node is placed exactly on the body's point, whatever its stiffness or mass; only its w
      // is kept.
      node.predicted = Vector4(anchor.anchorPoint.x, anchor.anchorPoint.y, anchor.anchorPoint.z, node.predicted.w);
      continue;
    }
    Body& body = *anchor.body;
    const Vector4 r = anchor.anchorPoint;
    const Vector4 v = FromV3(body.motion.linearVelocity);
    const Vector4 w = FromV3(body.motion.angularVelocity);
    Vector4 a = BodyPosition(body) + r;
    a.w = node.predicted.w;
    // The error is how far the body's point will travel in this step, less how far the node has
    // travelled, plus a stiffness-scaled share of the gap between them at the start of the pass.
    const Vector4 e = Mul(v + Cross3(w, r), dt) - (node.predicted - node.position) + (a - node.predicted) * anchor.stiffness;
    const Vector4 lambda = Apply3(anchor.response, e);
    // Node and body take opposite shares of one impulse. With wn = 1, wb = 0.25, r = 0 and a step
    // of 0.02, an error of 0.1 gives an impulse of 4: the node moves 0.08 and the body's velocity
    // changes by 1, which is 0.02 over the step, closing the whole 0.1.
    node.predicted += Mul(anchor.nodeFactor, lambda);
    const Vector4 dv = lambda * body.motion.inverseMass;
    const Vector4 dw = Apply3(anchor.worldInverseInertia, Cross3(r, lambda));
    body.motion.linearVelocity = Vector3(v.x - dv.x, v.y - dv.y, v.z - dv.z);
    body.motion.angularVelocity = Vector3(w.x - dw.x, w.y - dw.y, w.z - dw.z);
  }
}

// Holds each node of a tetrahedron at its rest height over the opposite face. Heights are signed,
// so a tetrahedron turned inside out is pushed back through itself.
void SolveAltitudes(SoftBodyView& view) {
  for (uint32_t i = 0; i < view.altitudeCount; ++i) {
    SoftBodyAltitude& c = view.altitudes[i];
    for (int s = 1; s <= 4; ++s) {
      SoftBodyNode& n0 = view.nodes[c.nodes[(s - 1) & 3]];
      SoftBodyNode& n1 = view.nodes[c.nodes[s & 3]];
      SoftBodyNode& n2 = view.nodes[c.nodes[(s + 1) & 3]];
      SoftBodyNode& n3 = view.nodes[c.nodes[(s + 2) & 3]];
      const float wsum = n0.inverseMass + n1.inverseMass + n2.inverseMass + n3.inverseMass;
      if (!(wsum > 0.0f)) continue;  // every node pinned: nothing can move
      Vector4 n;
      // A flattened face gives no direction to push along, so this height is left for a later
      // pass.
      if (!PlaneNormal(n0.predicted, n1.predicted, n2.predicted, n)) continue;
      const float h = Dot3(n3.predicted - n0.predicted, n) - c.restAltitude[(s + 2) & 3];
      // The fourth node moves against the error and the face moves with it, each node by its share
      // of the inverse mass. With four equal nodes, an error of 0.4 and stiffness 1, each moves
      // 0.1, so one visit closes 0.2 of it.
      const Vector4 delta = n * (h * c.stiffness);
      const float q = 1.0f / wsum;
      n3.predicted -= delta * (q * n3.inverseMass);
      n0.predicted += delta * (q * n0.inverseMass);
      n1.predicted += delta * (q * n1.inverseMass);
      n2.predicted += delta * (q * n2.inverseMass);
    }
  }
}

void SolveDistances(SoftBodyView& view) {
  for (uint32_t i = 0; i < view.distanceCount; ++i) {
    const SoftBodyDistance& c = view.distances[i];
    SoftBodyNode& a = view.nodes[c.nodeA];
    SoftBodyNode& b = view.nodes[c.nodeB];
    Vector4 d = a.predicted - b.predicted;
    d.w = 0.0f;
    const float l = LengthFromRSqrt(Dot3(d, d));
    const float denominator = (a.inverseMass + b.inverseMass) * l;
    // Both nodes pinned, or coinciding: no direction to push along.
    if (!(denominator > 0.0f) || !std::isfinite(denominator)) continue;
    // d is not normalised, so the extra division by l, held in the denominator, makes it a unit
    // direction. With nodes at x = 3 and x = 0, rest length 2, inverse masses of 1 and stiffness
    // 1, delta is 3 * 1/6 = 0.5, and they end at 2.5 and 0.5. Links resist both stretching and
    // squeezing.
    const Vector4 delta = d * ((l - c.restLength) * (1.0f / denominator) * c.stiffness);
    a.predicted -= delta * a.inverseMass;
    b.predicted += delta * b.inverseMass;
  }
}

void FinishStep(SoftBodyView& view) {
  const Vector4 inv = *view.inverseTimeStep;
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    SoftBodyNode& n = view.nodes[i];
    // Must be read before position is overwritten. Taking velocity from the movement carries each
    // constraint's correction into the next step.
    n.velocity = Mul(n.predicted - n.position, inv);
    n.position = n.predicted;
  }
}

// Distances are solved last in each pass, so link lengths are the freshest correction when the
// step ends. With zero iterations the nodes simply follow their predicted motion.
void StepView(SoftBodyView& view, const Vector4& stepVector, AnchorWake wake, void* wakeContext) {
  PredictStep(view, stepVector, wake, wakeContext);
  for (int32_t k = 0; k < view.settings->iterations; ++k) {
    SolvePlanes(view);
    SolveAnchors(view);
    SolveAltitudes(view);
    SolveDistances(view);
  }
  FinishStep(view);
}

// Needs one rest position per node. Constraints and anchors are untouched.
void ResetViewToRest(SoftBodyView& view) {
  for (uint32_t i = 0; i < view.nodeCount; ++i) {
    SoftBodyNode& n = view.nodes[i];
    n.position = n.predicted = view.restPositions[i];
    n.velocity = n.force = Vector4();
    n.collisionExclusion = 0.0f;
  }
}

}  // namespace KC
