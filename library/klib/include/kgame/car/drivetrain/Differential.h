#pragma once
// The differential splits the torque that reaches it between its two wheels,
// holds the car still when friction can, and limits the speed difference of
// its wheels with a lock torque that grows with throttle, brake and speed.

#include "kgame/car/drivetrain/DriveLine.h"

namespace KGAME {

class CarPhysicsSetup;

class Differential final : public DriveLineComponent {
 public:
  enum Mode : int { kLocked = 0, kOpen = 2, kLockLimited = 3 };

  Differential();

  // The front or the rear block of the setup and the traction factor.
  void Configure(const CarPhysicsSetup& setup, bool front);
  // One torque step: drive torque (clutch x engine torque x gear x final
  // ratio), this differential's share of it and the inertia behind it.
  void ComputeTorques(float dt, float driveTorque, float share, float inputInertia);
  float GetLockTorque() const;
  void Integrate(float dt) override;

  Tire* Left() const { return static_cast<Tire*>(outputs[0]); }
  Tire* Right() const { return static_cast<Tire*>(outputs[1]); }

  // Linear lookup over a table of `last + 1` entries at x (0 below 0, the
  // last entry from `last` on).
  static float Lookup(const float* table, int last, float x);

  int mode = kLockLimited;
  float maxLockTorque = 500.0f;
  float tractionFactor = 0.0f;
  float carrierResult = 0.0f;
  float leftResult = 0.0f;
  float rightResult = 0.0f;
  float throttleLock[11] = {0.0f, 0.15f, 0.3f, 0.45f, 0.6f, 0.75f, 0.9f, 1.0f, 1.0f, 1.0f, 1.0f};
  float brakeLock[11] = {0.0f, 0.15f, 0.3f, 0.45f, 0.6f, 0.75f, 0.9f, 1.0f, 1.0f, 1.0f, 1.0f};
  float speedLock[21] = {};
};

}  // namespace KGAME
