#pragma once
// The position-based soft body: mass points held by distance and four-node
// altitude constraints, optionally anchored to rigid bodies and pushed out of
// one-sided planes, integrated with a fixed step and relaxed by a fixed number
// of Gauss-Seidel iterations. Ropes are stepped by the world; a car's
// deformable body is stepped by the deformation jobs.

#include "kcollide/math/KcMath.h"

#include <cstdint>
#include <vector>

namespace KC {

using KCORE::Vector4;
class Body;
class kpDebugVisualizer;

// The settings record; copied whole by assignment and by the jobs (ten words
// and two spare ones).
struct alignas(16) SoftBodySettings {
  Vector4 acceleration;
  int32_t iterations = 4;
  float anchorStiffness = 0.99f;
  float distanceStiffness = 1.0f;
  float altitudeStiffness = 1.0f;
  float collisionStiffness = 1.0f;
  float damping = 0.0f;
  uint32_t spare[2] = {0, 0};
};
static_assert(sizeof(SoftBodySettings) == 48);

struct alignas(16) SoftBodyNode {
  Vector4 position;
  Vector4 predicted;
  Vector4 velocity;
  Vector4 force;
  float inverseMass = 0.0f;
  float mass = 0.0f;
  float collisionExclusion = 0.0f;
  uint32_t spare = 0;
};
static_assert(sizeof(SoftBodyNode) == 80);

struct SoftBodyDistance {
  uint16_t nodeA = 0;
  uint16_t nodeB = 0;
  float restLength = 0.0f;
  float referenceLength = 0.0f;
  float stiffness = 0.0f;
};
static_assert(sizeof(SoftBodyDistance) == 16);

struct SoftBodyAltitude {
  uint16_t nodes[4] = {0, 0, 0, 0};
  float restAltitude[4] = {0, 0, 0, 0};
  float referenceAltitude[4] = {0, 0, 0, 0};
  float stiffness = 0.0f;
};
static_assert(sizeof(SoftBodyAltitude) == 44);

// The body pointer makes this record 208 bytes on 64-bit builds; the job
// segments use the record's own size.
struct alignas(16) SoftBodyAnchor {
  float response[4][4] = {};
  float worldInverseInertia[4][4] = {};
  Vector4 anchorPoint;
  Vector4 localPoint;
  Vector4 nodeFactor;
  Body* body = nullptr;
  uint16_t node = 0;
  uint32_t twoWay = 0;
  float stiffness = 0.0f;
};

struct alignas(16) SoftBodyPlane {
  Vector4 point;
  Vector4 normal;
  float stiffness = 0.0f;
  uint16_t node = 0;
};
static_assert(sizeof(SoftBodyPlane) == 48);

// A batch of planes handed over by a collision job: a count word, three spare
// words, then the records.
struct alignas(16) PlaneBatchHeader {
  uint32_t count = 0;
  uint32_t spare[3] = {0, 0, 0};
};
static_assert(sizeof(PlaneBatchHeader) == 16);

// A list of bodies to wake: a count, then that many pointers.
struct WakeList {
  uint32_t count = 0;
  uint32_t spare = 0;
  Body* bodies[1];
};
// Body entries a wake list of the given byte size holds.
constexpr uint32_t WakeListCapacity(uint32_t bytes) {
  return bytes < 8 ? 0 : (bytes - 8) / static_cast<uint32_t>(sizeof(Body*));
}

// What wakes a body: by default the current world's WakeBody (nothing without
// a world); tests install their own. Called on the main thread only.
using WakeBodyFunction = void (*)(Body* body);
void SetWakeBodyFunction(WakeBodyFunction function);
WakeBodyFunction GetWakeBodyFunction();
// Wakes every body of the list through the installed function.
void WakeBodies(const WakeList* list);

// k' = 1 - (1 - k)^(1/n), in double precision; n of 0 or less keeps k.
float CorrectStiffness(float k, int32_t iterations);

class SoftBody {
 public:
  using Node = SoftBodyNode;
  using DistanceConstraint = SoftBodyDistance;
  using AltitudeConstraint = SoftBodyAltitude;
  using Anchor = SoftBodyAnchor;
  using CollisionPlane = SoftBodyPlane;

  SoftBody(uint32_t nodeCount, const Vector4* positions, const float* masses);
  static SoftBody* CreateWithTotalMass(const Vector4* positions, uint32_t nodeCount, float totalMass);
  // A rope from start to end; see the group and rope operations.
  static SoftBody* CreateRope(const Vector4& start, const Vector4& end, float lengthScale, float totalMass,
                              uint32_t nodeCount, uint32_t bendingLevels, uint32_t pinFirst, uint32_t pinLast);
  virtual ~SoftBody();
  SoftBody(const SoftBody&) = delete;
  SoftBody& operator=(const SoftBody& other);

  void Clear();

  void ReserveDistanceConstraints(uint32_t n) { distanceConstraints.reserve(n + 1); }
  void ReserveAltitudeConstraints(uint32_t n) { altitudeConstraints.reserve(n + 1); }
  void ReserveAnchors(uint32_t n) { anchors.reserve(n); }
  void ReserveCollisionPlanes(uint32_t n) { collisionPlanes.reserve(n); }

  void AddDistanceConstraint(uint16_t a, uint16_t b, float lengthScale);
  void AddAltitudeConstraint(uint16_t n0, uint16_t n1, uint16_t n2, uint16_t n3, float altitudeScale);
  void AddAnchor(uint16_t node, Body* body, uint32_t twoWay);
  void AddCollisionPlane(uint16_t node, const Vector4& point, const Vector4& normal);
  // A batch as a collision job leaves it (header, then records).
  void AddCollisionPlanes(const PlaneBatchHeader* batch);
  void ClearCollisionPlanes() { collisionPlanes.clear(); }
  // Moves one node (its prediction with it); its w lane and velocity stay.
  void SetNodePosition(uint16_t node, const Vector4& position);

  void Step(const Vector4& stepVector);
  void ResetToRest();
  // Relaxes a new rope into its hanging shape, which becomes its rest state.
  void Settle(const Vector4& stepVector, int32_t steps);
  // One step of soft bodies sharing rigid bodies (interleaved iterations,
  // no collision planes).
  static void StepGroup(SoftBody* const* bodies, uint32_t count, const Vector4& stepVector);

  // Bit 0 distance constraints, bit 1 altitude constraints.
  void DebugDraw(kpDebugVisualizer& visualizer, const Matrix4& matrix, uint32_t flags) const;

  uint32_t NodeCount() const { return static_cast<uint32_t>(nodes.size()); }

  SoftBodySettings settings;
  int32_t groupMark = 0;
  Vector4 timeStep;
  Vector4 inverseTimeStep;
  std::vector<Node> nodes;
  std::vector<Vector4> restPositions;
  std::vector<Anchor> anchors;
  std::vector<AltitudeConstraint> altitudeConstraints;
  std::vector<DistanceConstraint> distanceConstraints;
  std::vector<CollisionPlane> collisionPlanes;

 protected:
  SoftBody() = default;
};

// Steps every soft body of the world's list, group by group: soft bodies
// anchored two-way to a shared rigid body are solved together. The world step
// calls it with its soft-body list.
void StepSoftBodies(SoftBody* const* list, uint32_t count, const Vector4& stepVector);
constexpr uint32_t kMaxSoftBodyGroup = 1024;

}  // namespace KC
