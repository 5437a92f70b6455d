#pragma once
// The engine: throttle to torque from the normalised torque table, its own
// speed and rpm, engine braking off the throttle and a rev limiter.

#include <cstdint>

#include "kcore/math/HermiteCurve.h"
#include "kgame/car/drivetrain/DriveLine.h"

namespace KGAME {

struct EngineSetup;

class Engine final : public DriveLineComponent {
 public:
  static constexpr int kTableSize = 128;

  void Configure(const EngineSetup& setup);
  void Reset() override;
  void Integrate(float dt) override;
  void UpdateTorque(float dt);

  void SetRpm(float value) {
    rpm = value;
    angularVelocity = value * 0.10471976f;
  }
  // The table at (rpm, road speed in m/s), Catmull-Rom between entries.
  float GetNormalizedTorque(float atRpm, float speed, bool respectLimiter) const {
    return GetNormalizedTorque(atRpm, speed, respectLimiter, topSpeedLimit);
  }
  // The same against another top-speed limit (the estimates use 400 km/h).
  float GetNormalizedTorque(float atRpm, float speed, bool respectLimiter, float speedLimit) const;
  float GetTorque(float atRpm, float speed, bool respectLimiter) const;
  float GetMaxTorque() const { return PeakTorque * TorqueScale; }
  float GetMaxPowerKw() const;
  float GetTurboAcceleration(float x) const;
  float GetRpm() const { return rpm; }
  float GetCutOffRpm() const { return cutOffRpm; }
  bool IsLimiterOn() const { return limiterOn != 0; }

  float EngineFriction = 0.015f;
  float InertiaEngine = 0.0f;
  float minimumRpm = 0.0f;
  float IdleRpm = 1200.0f;
  float PeakTorque = 0.0f;
  float TorqueScale = 1.0f;
  float RpmLimiterDelay = 0.0f;
  float ClutchSlipRpm = 0.0f;
  float PeakPowerRpm = 0.0f;
  float PeakTorqueRpm = 0.0f;
  float RedLineRpm = 0.0f;
  float ZeroPowerRpm = 0.0f;
  float table[kTableSize] = {};
  float boostInput = 0.0f;
  float TurboAcceleration = 0.0f;
  float ReverseTurboScale = 1.0f;
  float effectiveRpm = 0.0f;
  float effectiveRpmRate = 0.0f;
  float rpm = 0.0f;
  int32_t limiterOn = 0;
  float limiterTimer = 0.0f;
  float outputTorque = 0.0f;
  float cutOffRpm = 6500.0f;
  float topSpeedLimit = 1024.0f;
  KCORE::HermiteCurve turboCurve;
  KCORE::HermiteCurve baseTurboCurve;
};

}  // namespace KGAME
