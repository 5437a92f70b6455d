/*
 * Builds, copies, empties, steps and draws one soft body made of mass nodes joined by constraints.
 * Nodes come first, and the Add methods then measure rest lengths, altitudes and local anchor
 * points from the current node positions. Each builder also fixes its stiffness from the settings
 * of that moment, so settings must be in place before constraints are added. A two-way anchor is
 * recorded both here and in the rigid body's list of attached soft bodies, and Clear undoes that
 * link. Stepping and resetting pass a view of the vectors to the solver, which wakes rigid bodies
 * through a replaceable global function.
 */
#include "kcollide/softbody/SoftBody.h"

#include "kcollide/body/Body.h"
#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/softbody/SoftBodySolve.h"
#include "kcollide/world/World.h"
#include "kcore/math/DetMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace KC {

namespace {

void WakeInCurrentWorld(Body* body) {
  if (World* world = World::Current()) world->WakeBody(body);
}

// Starts with the handler that wakes in the current world. The release store and acquire loads let
// another thread see whatever was written before a new handler was set; a null handler turns
// waking off.
std::atomic<WakeBodyFunction> gWakeBody{&WakeInCurrentWorld};

}  // namespace

void WakeThroughWorld(Body* body, void*) {
  if (WakeBodyFunction f = gWakeBody.load(std::memory_order_acquire)) f(body);
}

void SetWakeBodyFunction(WakeBodyFunction function) { gWakeBody.store(function, std::memory_order_release); }
WakeBodyFunction GetWakeBodyFunction() { return gWakeBody.load(std::memory_order_acquire); }

void WakeBodies(const WakeList* list) {
  if (!list) return;
  for (uint32_t i = 0; i < list->count; ++i) WakeThroughWorld(list->bodies[i], nullptr);
}

// Turns a stiffness meant for a whole step into one for a single pass, so that repeating the pass
// leaves the same remaining error. For k = 0.75 and 2 iterations it gives 1 - 0.25^0.5 = 0.5, and
// two passes leave 0.5 * 0.5 = 0.25 of the error. k should not exceed 1, or the power gets a
// negative base.
float CorrectStiffness(float k, int32_t iterations) {
  if (iterations <= 0) return k;
  return static_cast<float>(1.0 -
                            KCORE::DetMath::Pow(1.0 - static_cast<double>(k), 1.0 / static_cast<double>(iterations)));
}

SoftBody::SoftBody(uint32_t nodeCount, const Vector4* positions, const float* masses) {
  nodes.reserve(nodeCount);
  restPositions.assign(positions, positions + nodeCount);
  for (uint32_t i = 0; i < nodeCount; ++i) {
    Node n;
    n.position = n.predicted = positions[i];
    n.mass = masses[i];
    // A mass of zero or less gives inverse mass zero, which the solver's weighted corrections
    // treat as pinned.
    n.inverseMass = masses[i] > 0.0f ? Recip(masses[i]) : 0.0f;
    nodes.push_back(n);
  }
}

// Shares the mass equally; the zero case avoids a division by zero nodes. The caller owns the
// returned body.
SoftBody* SoftBody::CreateWithTotalMass(const Vector4* positions, uint32_t nodeCount, float totalMass) {
  std::vector<float> masses(nodeCount, nodeCount ? totalMass / static_cast<float>(nodeCount) : 0.0f);
  return new SoftBody(nodeCount, positions, masses.data());
}

SoftBody::~SoftBody() { Clear(); }

SoftBody& SoftBody::operator=(const SoftBody& other) {
  // Without this test Clear would empty the source before it is copied.
  if (this == &other) return *this;
  Clear();
  settings = other.settings;
  groupMark = other.groupMark;
  timeStep = other.timeStep;
  inverseTimeStep = other.inverseTimeStep;
  nodes = other.nodes;
  restPositions.resize(other.nodes.size());
  // The copy rests where the source's nodes are now, so ResetToRest on it returns to the pose at
  // the time of copying, not to the source's own rest pose.
  for (size_t i = 0; i < other.nodes.size(); ++i) restPositions[i] = other.nodes[i].position;
  distanceConstraints = other.distanceConstraints;
  anchors = other.anchors;
  altitudeConstraints = other.altitudeConstraints;
  return *this;
}

// Must visit the anchors before emptying them. AddAnchor pushes one list entry per two-way anchor,
// so one entry is erased per anchor, even when several hold the same rigid body. Settings are
// kept.
void SoftBody::Clear() {
  for (const Anchor& anchor : anchors) {
    if (!anchor.twoWay || !anchor.body) continue;
    std::vector<SoftBody*>& list = anchor.body->attachedSoftBodies;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) list.erase(it);
  }
  restPositions.clear();
  restPositions.shrink_to_fit();
  nodes.clear();
  anchors.clear();
  altitudeConstraints.clear();
  distanceConstraints.clear();
  collisionPlanes.clear();
}

// The indices are not checked. Nodes 2 apart with a lengthScale of 0.5 get a rest length of 1, so
// the link pulls them together.
void SoftBody::AddDistanceConstraint(uint16_t a, uint16_t b, float lengthScale) {
  Vector4 d = nodes[a].position - nodes[b].position;
  DistanceConstraint c;
  c.nodeA = a;
  c.nodeB = b;
  c.restLength = LengthFromRSqrt(Dot3(d, d)) * lengthScale;
  c.stiffness = CorrectStiffness(settings.distanceStiffness, settings.iterations);
  distanceConstraints.push_back(c);
}

void SoftBody::AddAltitudeConstraint(uint16_t n0, uint16_t n1, uint16_t n2, uint16_t n3, float altitudeScale) {
  AltitudeConstraint c;
  c.nodes[0] = n0;
  c.nodes[1] = n1;
  c.nodes[2] = n2;
  c.nodes[3] = n3;
  ComputeAltitudes(nodes.data(), c.nodes, altitudeScale, c.restAltitude);
  c.stiffness = CorrectStiffness(settings.altitudeStiffness, settings.iterations);
  altitudeConstraints.push_back(c);
}

// The offset is dotted with each rotation row, which undoes what the solver's LeverArm does and
// gives a point fixed in the body's frame. This relies on the rows being orthonormal. The rigid
// body must outlive the anchor, since only its pointer is kept.
void SoftBody::AddAnchor(uint16_t node, Body* body, uint32_t twoWay) {
  Anchor a;
  const float(*r)[4] = body->motion.rotation;
  const Vector4 offset = nodes[node].position -
                         Vector4(body->motion.position[0], body->motion.position[1], body->motion.position[2], 0.0f);
  a.localPoint = Vector4(offset.x * r[0][0] + offset.y * r[0][1] + offset.z * r[0][2],
                         offset.x * r[1][0] + offset.y * r[1][1] + offset.z * r[1][2],
                         offset.x * r[2][0] + offset.y * r[2][1] + offset.z * r[2][2], 1.0f);
  a.node = node;
  a.body = body;
  a.twoWay = twoWay;
  a.stiffness = CorrectStiffness(settings.anchorStiffness, settings.iterations);
  anchors.push_back(a);
  if (twoWay) body->attachedSoftBodies.push_back(this);
}

void SoftBody::AddCollisionPlane(uint16_t node, const Vector4& point, const Vector4& normal) {
  // Planes on pinned nodes are dropped; written this way, the test also rejects a NaN inverse
  // mass.
  if (!(nodes[node].inverseMass > 0.0f)) return;
  CollisionPlane p;
  p.point = point;
  p.normal = normal;
  p.stiffness = CorrectStiffness(settings.collisionStiffness, settings.iterations);
  p.node = node;
  collisionPlanes.push_back(p);
}

void SoftBody::SetNodePosition(uint16_t node, const Vector4& position) {
  if (node >= nodes.size()) return;
  Node& n = nodes[node];
  // The node's own w is kept. Predicted is set too, so that no gap between the two positions is
  // left to be read as motion; the velocity stays as it was.
  n.position = Vector4(position.XYZ(), n.position.w);
  n.predicted = n.position;
}

void SoftBody::AddCollisionPlanes(const PlaneBatchHeader* batch) {
  if (!batch) return;
  // The records lie directly behind the header in memory. Their stiffness is used as stored,
  // without the per-iteration correction that AddCollisionPlane applies.
  const auto* records = reinterpret_cast<const CollisionPlane*>(batch + 1);
  for (uint32_t i = 0; i < batch->count; ++i) {
    // A plane naming a node this body has not got would write past its nodes.
    if (records[i].node < nodes.size()) collisionPlanes.push_back(records[i]);
  }
}

void SoftBody::Step(const Vector4& stepVector) {
  // The view points into the vectors, so it is made afresh here rather than kept across calls that
  // may reallocate them.
  SoftBodyView view = MakeView(*this);
  StepView(view, stepVector, &WakeThroughWorld, nullptr);
}

void SoftBody::ResetToRest() {
  SoftBodyView view = MakeView(*this);
  ResetViewToRest(view);
}

// Bit 0 of flags draws the distance constraints and bit 1 the altitude constraints; a flags value
// of 3 draws both.
void SoftBody::DebugDraw(kpDebugVisualizer& visualizer, const Matrix4& matrix, uint32_t flags) const {
  auto line = [&](uint16_t a, uint16_t b, uint32_t colour) {
    const Vector3 from = TransformPoint(matrix, nodes[a].position.XYZ());
    const Vector3 to = TransformPoint(matrix, nodes[b].position.XYZ());
    const float f[3] = {from.x, from.y, from.z};
    const float t[3] = {to.x, to.y, to.z};
    visualizer.DrawLine(f, t, colour);
  };
  if (flags & 1) {
    for (const DistanceConstraint& c : distanceConstraints) line(c.nodeA, c.nodeB, 0xFF4C5B2Eu);
  }
  if (flags & 2) {
    // The six node pairs are the edges of a tetrahedron.
    static const int kEdges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (const AltitudeConstraint& c : altitudeConstraints)
      for (const auto& e : kEdges) line(c.nodes[e[0]], c.nodes[e[1]], 0xFF707000u);
  }
}

}  // namespace KC
