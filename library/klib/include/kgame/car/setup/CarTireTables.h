#pragma once
// The values the tire and suspension models work with, derived from a
// physics setup: the tire-dynamics tables scaled by the load on one tire and
// the axle's tire record, the wheel dimensions of the six axles, and the
// mass-dependent suspension values of every axle and wheel.

#include <cstdint>

#include "kcore/math/Vector.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

class Tire;

// W = gravity scale x mass x 9.81 x 0.5 / axle count: the static load of one
// tire in newtons.
float StaticTireLoad(float gravityScale, float mass, int32_t axleCount);

struct WheelDimensions {
  float Radius, Width, Mass, MomentOfInertia, SuspensionLift;
};

// One axle's suspension record: stiffness and damping already scaled for the
// setup's mass, and its static length last.
struct AxleSuspension {
  float CompressionToleranceSpeed, CompressionMaxCorrection, DecompressionSpeed, ForcedPushToGround;
  int32_t Independent;
  float MinLength, MaxLength, RestLength;
  float Stiffness;
  KCORE::Vector2 DamperLimits;
  float BumpRate[2], ReboundRate[2];
  float BumperLength, BumperConst, BumperRestitution, ProgressiveRate, ProgressivePower, RollbarStiffness;
  float CamberAngle, CamberChangeUp, CamberChangeDown, CamberChangeIn, CamberChangeOut;
  float StaticLength;
};

class CarTireTables {
 public:
  static constexpr int kAxles = 6;
  static constexpr int kSlots = 12;
  static constexpr int kBlockSize = 22;

  // Scales the setup's tire dynamics into the two axle tables and copies the
  // wheel dimensions (front values to even axles, rear to odd ones). False,
  // with a fatal report naming the key, for an optimal slip ratio or angle of
  // zero or an axle count below 1.
  bool ApplyTireSetup(const CarPhysicsSetup& setup);
  // The per-axle suspension records for the setup's mass; false for a
  // default compression of zero.
  bool BuildAxleSuspension(const CarPhysicsSetup& setup);
  // Recomputes centre of mass, static lengths and the suspension block of
  // every wheel in use from the current mass. `tires` holds the twelve slots
  // (null when unused); `attachHeight` the height of each slot's mount.
  void UpdateMassDependentValues(const CarPhysicsSetup& setup, float currentMass, Tire* const* tires,
                                 const float* attachHeight);

  TireDynamicsEntry front[AxleTireSetup::kMaxDynamics] = {};
  TireDynamicsEntry rear[AxleTireSetup::kMaxDynamics] = {};
  int32_t frontCount = 0;
  int32_t rearCount = 0;
  WheelDimensions axles[kAxles] = {};
  AxleSuspension suspension[kAxles] = {};
  float blocks[kSlots][kBlockSize] = {};
  KCORE::Vector3 centerOfMassShift;
  KCORE::Vector3 centerOfMass;
  float massRatio = 1.0f;
};

}  // namespace KGAME
