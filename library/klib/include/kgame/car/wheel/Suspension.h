#pragma once
// Suspension and ground contact of a car's wheels. Each sub-step one box
// query gathers the static ground around the car (at most 128 triangles) and
// every wheel sweeps a sphere down along the body's up axis against that
// list: the body is lifted and tilted out of ground it has sunk into, each
// wheel's vertical travel is integrated as a small mass on its spring and
// damper, and the wheel's contact (normal, point, surface, tire-dynamics
// entry) is recorded for the tire model. The force phase turns the travel
// into body forces and wheel loads and evens the loads out across axles.

#include <cstdint>

#include "kcollide/mesh/MeshQuery.h"
#include "kcollide/narrow/Contact.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

namespace KC {
class Body;
class World;
}  // namespace KC

namespace KVISUAL {
class SurfaceTable;
}

namespace KGAME {

class TireModel;
class CarTireTables;
class CarPhysicsSetup;
struct AxleSuspension;
struct TireDynamicsEntry;

// One probe's answer. normals[0] points from the contact toward the sphere's
// centre, normals[1] is the face normal of the triangle touched.
struct GroundHit {
  float fraction = 1.0f;
  KCORE::Vector3 point;
  KCORE::Vector3 normals[2];
  uint32_t surface = 0;
};

// The candidate ground of one sub-step and the sphere probes against it.
class GroundProbe {
 public:
  static constexpr uint32_t kCapacity = 128;

  // Gathers the static triangles inside the oriented box (centre and half
  // extents in the frame of the transform); returns their number.
  uint32_t Gather(const KC::World& world, const KC::QueryBox& box, const KCORE::Matrix4& transform);
  // Sweeps a sphere from start along motion over the gathered list.
  bool Sweep(const KCORE::Vector3& start, const KCORE::Vector3& motion, float radius, GroundHit& hit) const;
  // The candidates around a segment, widened on every side.
  uint32_t GatherSegment(const KC::World& world, const KCORE::Vector3& start, const KCORE::Vector3& motion,
                         float widen);
  // A sphere at rest against the gathered list.
  bool Touch(const KCORE::Vector3& centre, float radius, GroundHit& hit) const;
  uint32_t Count() const { return count_; }

 private:
  uint32_t SurfaceOf(uint32_t material) const;

  const KC::World* world_ = nullptr;
  uint32_t count_ = 0;
  KC::TriangleRecord candidates_[kCapacity];
};

// One wheel's suspension: its parameters (rebuilt whenever a setup is
// applied) and its travel state (kept between sub-steps).
struct WheelSuspension {
  KCORE::Vector3 mount;  // in the body frame
  float springRate = 0.0f;
  float damperKnee = 0.0f, damperLargest = 0.0f;
  float bumpLow = 0.0f, reboundLow = 0.0f, bumpHigh = 0.0f, reboundHigh = 0.0f;
  float restLength = 0.0f, minLength = 0.0f, maxLength = 0.0f;
  float length = 0.0f;     // state: mount height - wheel height
  float wheelSpeed = 0.0f;  // state: vertical speed of the wheel in the body frame
  float rideLength = 0.0f;
  float progressiveRate = 0.0f, progressivePower = 0.0f;
  float bumperLength = 0.0f, bumperConst = 0.0f;
  float bottomingDepth = 0.0f;  // state
  float bumperRestitution = 0.0f;

  // Parameters from one 22-float wheel block of the car's tire tables (mount
  // 0-2, spring 3, damper 4-9, lengths 10-12, ride 15, progressive 16-17,
  // bumper 18-19, restitution 21); the travel state is kept.
  void LoadBlock(const float* block);
  // Spring, progressive spring and bumper at a length.
  float SpringForce(float atLength) const;
  // Damper force at a compression speed (positive: compressing).
  float DamperForce(float speed) const;
};

// Per-wheel contact as the car keeps it (world frame).
struct WheelGroundContact {
  KCORE::Vector3 normal{0.0f, 1.0f, 0.0f};
  KCORE::Vector3 point;
  uint32_t surface = 0;
};

// The tables the suspension reads; the car owns them.
struct SuspensionTables {
  const AxleSuspension* axles = nullptr;  // six
  const TireDynamicsEntry* evenEntries = nullptr;
  int32_t evenCount = 0;
  const TireDynamicsEntry* oddEntries = nullptr;
  int32_t oddCount = 0;
  // Maps a surface to its tire-dynamics number; null: the surface number is
  // the entry number.
  const KVISUAL::SurfaceTable* surfaces = nullptr;
  float probeRadius = 0.1f;  // half the front tire's width
  float frontRadius = 0.3f;
  float loadEqualizerRoll = 0.0f;
  float loadEqualizerDive = 0.0f;
};

class CarSuspension {
 public:
  static constexpr int kSlots = 12;
  static constexpr int kAxles = 6;

  // Points at the car's tables and loads every wheel block; copies each
  // wheel's mount into its tire. tires: the twelve slots.
  void Configure(const CarTireTables& tables, const CarPhysicsSetup& setup, const KVISUAL::SurfaceTable* surfaces,
                 TireModel* tires);
  void Configure(const SuspensionTables& tables) { tables_ = tables; }
  const SuspensionTables& GetTables() const { return tables_; }

  // Ground probes, body lift and tilt, wheel travel and contact records of
  // one sub-step of length h. The body is marked moved when lifted; the car
  // updates it in the world.
  void Update(const KC::World& world, KC::Body& body, TireModel* tires, float h);
  // Suspension forces on the body and the wheel loads, then the equalizers.
  void ApplyForces(KC::Body& body, TireModel* tires);
  // A cheap contact for cars moved by keyframes: a small sphere 5 cm above
  // the bottom of each wheel against the static ground. The car updates its
  // body in the world first.
  void RefreshContacts(const KC::World& world, const KC::Body& body, TireModel* tires);
  // For a car put down somewhere: lowers the body by what the lowest wheel's
  // probe (15 m down) finds, less that axle's ride length and the front
  // tire radius; marks the body moved. Returns the distance lowered.
  float DropToGround(const KC::World& world, KC::Body& body, TireModel* tires);
  // Sets each wheel in use from a fresh probe at rest: on the ground where
  // it reaches it, hanging at full travel where it does not; speeds, slip
  // speeds and brakes cleared.
  void PlaceWheels(const KC::World& world, const KC::Body& body, TireModel* tires);

  WheelSuspension wheels[kSlots];
  WheelGroundContact contacts[kSlots];
  float antiRoll[kSlots] = {};
  GroundProbe probe;

 private:
  const TireDynamicsEntry* EntryFor(int slot, uint32_t surface) const;
  // Lifts and tilts the body out of ground it has sunk into; true when it
  // moved. Each wheel's sweep lands in hits; swept marks the wheels whose
  // travel probe is that same sweep (1 a miss, 2 a touch).
  bool Lift(KC::Body& body, TireModel* tires, GroundHit* hits, uint8_t* swept);
  // A sphere of radius 0.05 swept from 5 cm above a wheel's mount along the
  // body's -y axis, against candidates gathered around the segment.
  bool RestProbe(const KC::World& world, const KCORE::Matrix4& pose, const TireModel& tire, float length,
                 GroundHit& hit);

  SuspensionTables tables_;
  float rememberedLength_[kSlots] = {};
};

}  // namespace KGAME
