#pragma once
// The rigid body: a plain record that its owner holds and hands to the world.
// Everything that moves a body, puts it to sleep or wakes it is the world's
// work; the body itself only constructs, destructs, keeps its joints and
// marks owner-written transforms.

#include "kcollide/narrow/Contact.h"
#include "kcore/math/Quaternion.h"

#include <cstdint>
#include <vector>

namespace KENGINE {
struct FrameRecord;
}

namespace KC {

class kpShape;
class Body;
class Joint;
class SoftBody;
struct ImpactRecord;

// The link between a joint and one of its bodies.
struct JointEdge {
  Joint* joint = nullptr;
  Body* other = nullptr;  // null when anchored to the world
  JointEdge* next = nullptr;
  JointEdge* previous = nullptr;
};

// A wake group: members chained through their next-in-group field.
struct LinkedList {
  uint32_t count = 0;
  Body* first = nullptr;
  void PushFront(Body* body);
  void UnlinkAll();
};

// The motion state that the integration routines advance, in field order.
struct alignas(16) MotionState {
  float rotation[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  float position[4] = {0, 0, 0, 1};
  Vector3 linearVelocity;
  Vector3 angularVelocity;
  KCORE::Quaternion orientation;
  Vector3 force;
  Vector3 torque;
  float inverseMass = 0.0f;
  Vector3 inverseInertia;  // body-axis diagonal per unit inverse mass
};

enum BodyState : uint32_t {
  kStateAsleep = 0x1,
  kStateWaking = 0x2,
  kStateActive = 0x4,
  kStatePlaced = 0x10,
  kStateInWorld = 0x20,
  kStateQueued = 0x40,
  kStateTouching = 0x80,
  kStateMoved = 0x100,
};

enum BodyBehaviour : uint32_t {
  kBehaviourStaticWorld = 0x1,
  kBehaviourMaySleep = 0x2,
  kBehaviourPairImpacts = 0x4,
  kBehaviourStaticImpacts = 0x10,
  kBehaviourResetCounts = 0x20,
  kBehaviourNeverSleep = 0x40,
  kBehaviourSensor = 0x100,
  kBehaviourWorldImpacts = 0x400,
  kBehaviourNoIsland = 0x2000,
  kBehaviourNoPairCollide = 0x4000,
  kBehaviourAlwaysWakes = 0x8000,
  kBehaviourCustomCollision = 0x20000,
  kBehaviourUnscaledHit = 0x40000,
  kBehaviourFullSpeedHit = 0x100000,
  kBehaviourSubSteps = 0x200000,
};

class Body {
 public:
  using ContactCallback = void (*)(Body* self, Body* other, const Contact& contact, uint32_t userData);
  using FrameCallback = void (*)(const KENGINE::FrameRecord& frame, uint32_t userData);
  using KnockCallback = void (*)(Body* knocked, uint32_t userData, const Contact& contact);
  using SensorCallback = void (*)(Body* other, uint32_t userData);

  Body();
  ~Body();
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  // Appends the edge unless it is already listed.
  void AddJoint(JointEdge* edge);
  void RemoveJointEdge(JointEdge* edge);
  // Sets moved and placed, clears touching; the owner then updates the body in the world.
  void MarkTransformChanged();

  // The transform as a matrix (axis rows, then the position row).
  Matrix4 GetTransform() const;
  void SetTransform(const Matrix4& transform);
  Vector3 GetPosition() const { return Vector3(motion.position[0], motion.position[1], motion.position[2]); }
  // Velocity of the body's material point at a world position.
  Vector3 PointVelocity(const Vector3& point) const;

  uint32_t collisionCategory = 0;
  uint32_t collisionMask = 0;
  // A body this one never collides with, whatever the filters say (a part
  // that came off a car, while it is still inside that car's box).
  const Body* ignoredBody = nullptr;
  int32_t proxyId = -1;
  kpShape* shape = nullptr;
  MotionState motion;
  Vector3 unitInertia;
  float mass = 0.0f;
  LinkedList* group = nullptr;
  Body* nextInGroup = nullptr;
  uint32_t behaviourFlags = kBehaviourStaticWorld;
  uint32_t stateFlags = kStateAsleep | kStateMoved;
  uint32_t visitMark = 0;
  JointEdge* stepEdges = nullptr;
  float constraintForceSum = 0.0f;
  uint32_t movingSteps = 0;
  int16_t slowSteps = 0;
  int16_t awakeSteps = 0;
  // Deepest contact with the static world in the last contact pass that
  // collided the body (0 without one); the sleep rule reads it.
  float staticDepth = 0.0f;
  float restitution = 0.3f;
  float friction = 0.7f;
  uint32_t surfaceId = 0;
  Body* responsibleBody = nullptr;
  float wakeThreshold = 1.25f;
  float baseWakeThreshold = 1.25f;
  float wakeStrength = 1.0f;
  std::vector<JointEdge*> joints;
  std::vector<SoftBody*> attachedSoftBodies;
  void* impactTarget = nullptr;
  uint32_t userData = 0;
  ContactCallback contactCallback = nullptr;
  FrameCallback preStepCallback = nullptr;
  FrameCallback postStepCallback = nullptr;
  FrameCallback movedCallback = nullptr;
  FrameCallback afterCollisionCallback = nullptr;
  FrameCallback wokenCallback = nullptr;
  FrameCallback startedMovingCallback = nullptr;
  FrameCallback deactivatedCallback = nullptr;
  KnockCallback knockCallback = nullptr;
  SensorCallback sensorCallback = nullptr;
  void* activeListNode = nullptr;
  uint32_t collisionMatrixIndex = 0;
};

// Integration of the motion state. Velocities are clamped per component to
// +-200 and +-3pi, and damped by 0.01/s (linear) and 0.15/s (angular) for the
// next step.
void IntegrateBodyState(MotionState& state, const Vector3& linearVelocity, const Vector3& angularVelocity,
                        float dt);
// worldInverseInertia: three rows of the world-space inverse inertia.
void IntegrateBodyForces(MotionState& state, float dt, const Vector3 worldInverseInertia[3]);
void IntegrateBody(MotionState& state, float dt);
void ResetBodyMotion(MotionState& state);

}  // namespace KC
