#pragma once
// The gearbox: ratios, shift times and inertias of the current setup, the
// upshift speeds, the automatic's choice and gear requests, which a worn
// gearbox may miss.

#include <cstdint>

#include "kgame/car/drivetrain/DriveLine.h"

namespace KGAME {

class CarPhysicsSetup;
class Engine;

class Gearbox final : public DriveLineComponent {
 public:
  static constexpr int kMaxGears = 6;

  void Configure(const CarPhysicsSetup& setup);
  // Writes the setup's upshift speeds and peak torque rpm, with the engine
  // and this gearbox configured from that setup.
  void ComputeShiftSpeeds(CarPhysicsSetup& setup) const;
  int ShouldShift() const;
  void RequestGear(int gear);
  // -1 below 0, 0 at 0, else the first gear whose upshift speed lies above
  // the speed (m/s) in km/h, or the top gear.
  int GearForSpeed(float speed) const;
  void Integrate(float dt) override { angularVelocity += angularAcceleration * dt; }

  int GetCurrentGear() const;
  int GetTargetGear() const;
  bool IsShifting() const;
  float GetShiftProgress() const;
  void SetCurrentGear(int gear);

  // Tables by gear g at [g + 1]: reverse, neutral, gears 1 to 6.
  float Ratio(int gear) const { return ratio[gear + 1]; }
  float ShiftTime(int gear) const { return shiftTime[gear + 1]; }
  float GearInertia(int gear) const { return gearInertia[gear + 1]; }

  float DriveWheelRadius = 0.0f;
  int32_t NumGears = 0;
  float ratio[8] = {};
  float shiftTime[8] = {};
  float GearboxPeakTorqueRpm = 0.0f;
  float upshiftSpeed[kMaxGears + 1] = {};  // [g] for gear g, 1 to 6
  float gearInertia[8] = {};
  float finalInertia = 0.0f;
  float finalRatio = 0.0f;
  float DownShiftTimeScale = 1.0f;
  float ShiftSuccessChance = 1.0f;

 private:
  const Engine& GetEngine() const;
};

}  // namespace KGAME
