#pragma once
// The drivetrain couples the engine, the gearbox and one or two differentials
// to the driven wheels (slots 0 to 3), and owns the clutch and the gear state.
// Gear numbers: -1 reverse, 0 neutral, 1 to NumGears forward.

#include <cstdint>

#include "kgame/car/drivetrain/Differential.h"
#include "kgame/car/drivetrain/DrivingAids.h"
#include "kgame/car/drivetrain/Engine.h"
#include "kgame/car/drivetrain/Gearbox.h"

namespace KGAME {

// What the drivetrain needs of its car.
class DrivetrainHost {
 public:
  static constexpr int kTireSlots = 12;
  virtual ~DrivetrainHost() = default;
  virtual float GetThrottle() const = 0;
  virtual float GetBrake() const = 0;
  virtual float GetHandBrake() const = 0;
  // Body velocity: its length and its part along the body's forward axis.
  virtual float GetSpeed() const = 0;
  virtual float GetForwardSpeed() const = 0;
  // The wheel of a slot, or null when the slot is not in use.
  virtual Tire* GetTire(int slot) = 0;
  // 0 a shift starts, 1 a shift is done.
  virtual void OnDrivetrainEvent(int /*kind*/) {}
  // The engine's reaction torque about the body's forward axis.
  virtual void AddBodyTorque(float /*torque*/) {}
  // The physics world's step time.
  virtual float GetStepTime() const { return 0.016f / 6.0f; }
};

class Drivetrain {
 public:
  enum DriveType : int { kRear = 1, kFront = 2, kAll = 3 };

  Drivetrain();
  Drivetrain(const Drivetrain&) = delete;
  Drivetrain& operator=(const Drivetrain&) = delete;

  void SetHost(DrivetrainHost* host) { host_ = host; }
  DrivetrainHost* GetHost() const { return host_; }

  void Configure(const CarPhysicsSetup& setup);
  // The drive line, engine and gearbox configured from one setup, whose
  // shift speeds are computed on the way, then reset.
  void ConfigureWhole(CarPhysicsSetup& setup);
  void Reset();

  int GetCurrentGear() const { return currentGear; }
  int GetTargetGear() const { return targetGear; }
  bool IsShifting() const { return shifting != 0; }
  float GetShiftProgress() const;
  void SetCurrentGear(int gear);
  void SetShaftSpeed(float omega);
  void RequestGear(int gear, bool missed);
  void ResetToSpeed(float speed);
  void ApplyNetworkState(float engineOmega, int current, int target, float progress);
  void Integrate(float dt);
  void DistributeTorque(float dt);

  DrivetrainHost* host_ = nullptr;
  DriveLineComponent* first = nullptr;
  DrivingAidController aids;
  Engine engine;
  Gearbox gearbox;
  Differential differentials[2];
  int32_t driveType = kRear;
  int32_t axleCount = 2;
  int32_t drivenCount = 0;
  float share[2] = {0.0f, 0.0f};
  float shaftSpeed = 0.0f;
  int32_t shifting = 0;
  int32_t currentGear = 0;
  float clutch = 0.0f;
  int32_t targetGear = 0;
  float shiftTimer = 0.0f;
  float shiftDuration = 0.0f;
  float shiftStartSpeed = 0.0f;
};

}  // namespace KGAME
