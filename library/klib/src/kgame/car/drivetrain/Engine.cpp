/*
 * Turns engine speed and throttle into torque from a table with one entry per 100 rpm, and
 * integrates the crank speed under an rpm limiter. Configure has to run before Reset, which starts
 * the engine at the configured idle. Integrate moves the speed and sets or clears the limiter;
 * UpdateTorque then reads both. GetNormalizedTorque is the lookup shared by UpdateTorque,
 * GetTorque and the peak power search.
 */
#include "kgame/car/drivetrain/Engine.h"

#include <cmath>

#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

void Engine::Configure(const EngineSetup& setup) {
  limiterOn = 0;
  TurboAcceleration = setup.TurboAcceleration;
  ReverseTurboScale = setup.ReverseTurboScale;
  baseTurboCurve = setup.TurboCurve.IsBound() ? setup.TurboCurve.Get() : KCORE::HermiteCurve();
  turboCurve = baseTurboCurve;
  IdleRpm = setup.IdleRpm;
  // The floor lies above ZeroPowerRpm so that a running engine stays where the torque lookup does
  // not return 0 for low speed.
  minimumRpm = setup.ZeroPowerRpm + 25.0f;
  EngineFriction = setup.EngineFriction;
  InertiaEngine = setup.InertiaEngine;
  inertia = setup.InertiaEngine;
  PeakPowerRpm = setup.PeakPowerRpm;
  PeakTorqueRpm = setup.PeakTorqueRpm;
  PeakTorque = setup.PeakTorque;
  RedLineRpm = setup.RedLineRpm;
  ZeroPowerRpm = setup.ZeroPowerRpm;
  // RpmLimit is an offset from the red line: 7000 and 300 put the cut-off at 7300.
  cutOffRpm = setup.RpmLimit + setup.RedLineRpm;
  TorqueScale = setup.TorqueScale;
  ClutchSlipRpm = setup.ClutchSlipRpm;
  RpmLimiterDelay = setup.RpmLimiterDelay;
  for (int i = 0; i < kTableSize; ++i) table[i] = setup.TorqueTable[i];
}

void Engine::Reset() {
  DriveLineComponent::Reset();
  rpm = IdleRpm;
  angularVelocity = IdleRpm * 0.10471976f;
  limiterOn = 0;
  effectiveRpm = IdleRpm;
  effectiveRpmRate = 0.0f;
  boostInput = 0.0f;
}

float Engine::GetNormalizedTorque(float atRpm, float speed, bool respectLimiter, float speedLimit) const {
  const float absSpeed = std::fabs(speed);
  // NaN fails every comparison below and gives 0 as well.
  if (!(atRpm >= ZeroPowerRpm) || !(atRpm >= 0.0f) || atRpm > cutOffRpm || (respectLimiter && limiterOn) ||
      !(absSpeed < speedLimit)) {
    return 0.0f;
  }
  float fade = 1.0f;
  // Torque fades out over the last 2 units of speed: 1 below the limit gives 0.5.
  if (absSpeed > speedLimit - 2.0f) fade = (speedLimit - absSpeed) * 0.5f;
  if (!(atRpm < 12500.0f)) return 0.0f;
  const int n = static_cast<int>(atRpm);
  const int i = n / 100;
  if (i >= 125) return 0.0f;
  // Fractions of an rpm are dropped: 3250.7 gives i = 32 and t = 0.5. The four points form a
  // Catmull-Rom spline that passes through the table's entries.
  const float t = static_cast<float>(n % 100) * 0.01f;
  const float p0 = table[i == 0 ? 0 : i - 1];
  const float p1 = table[i];
  const float p2 = table[i + 1];
  // i is at most 124 here, so the table must be readable up to index 126.
  const float p3 = table[i + 2];
  const float value = p1 + t * (0.5f * p2 - 0.5f * p0) + t * t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
                      t * t * t * (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3);
  return value * fade;
}

float Engine::GetTorque(float atRpm, float speed, bool respectLimiter) const {
  if (atRpm > cutOffRpm || (respectLimiter && limiterOn)) return 0.0f;
  return GetNormalizedTorque(atRpm, speed, respectLimiter) * PeakTorque * TorqueScale;
}

float Engine::GetMaxPowerKw() const {
  float best = 0.0f;
  // The table ends at 12,500 rpm: a red line beyond it adds nothing.
  for (int step = 1; step <= 125 && static_cast<float>(step) * 100.0f <= RedLineRpm; ++step) {
    const float at = static_cast<float>(step) * 100.0f;
    const float torque = at <= cutOffRpm ? GetNormalizedTorque(at, 0.0f, false) * PeakTorque * TorqueScale : 0.0f;
    const float power = torque * at * 0.10471976f * 0.001f;
    if (power > best) best = power;
  }
  return best;
}

float Engine::GetTurboAcceleration(float x) const {
  float value = turboCurve.Evaluate(x) * TurboAcceleration;
  if (owner && owner->GetCurrentGear() == -1) value *= ReverseTurboScale;
  return value;
}

void Engine::Integrate(float dt) {
  angularVelocity += angularAcceleration * dt;
  rpm = angularVelocity * 9.549296f;
  if (rpm < minimumRpm) {
    rpm = minimumRpm;
    angularVelocity = minimumRpm * 0.10471976f;
  }
  if (rpm >= cutOffRpm) {
    limiterOn = 1;
    limiterTimer = RpmLimiterDelay;
    // Returning before the countdown keeps the timer full while the speed is at or above the
    // cut-off, so the torque cut lasts RpmLimiterDelay after the speed drops below it.
    return;
  }
  if (limiterOn) {
    limiterTimer -= dt;
    if (limiterTimer <= 0.0f) {
      limiterOn = 0;
      limiterTimer = 0.0f;
    }
  }
}

void Engine::UpdateTorque(float dt) {
  DrivetrainHost* host = owner ? owner->GetHost() : nullptr;
  float u = host ? host->GetThrottle() : 0.0f;
  const float speed = owner ? std::fabs(owner->shaftSpeed * owner->gearbox.DriveWheelRadius) : 0.0f;
  float e = rpm;
  if (rpm < IdleRpm) {
    const float s = ClutchSlipRpm * u;
    // A setup whose idle equals its zero-power rpm has no slip range.
    if (rpm >= ZeroPowerRpm && IdleRpm > ZeroPowerRpm) {
      // The slipping clutch lets the engine act faster than its shaft. With zero power at 500,
      // idle at 1000, ClutchSlipRpm 2000 and full throttle, 750 rpm gives 750 + 2000 * 250 / 500 =
      // 1750.
      e = rpm + s * (IdleRpm - rpm) / (IdleRpm - ZeroPowerRpm);
    } else {
      e = ZeroPowerRpm + s;
    }
    if (e < IdleRpm) e = IdleRpm;
  }
  effectiveRpmRate = dt > 0.0f ? (e - effectiveRpm) / dt : 0.0f;
  effectiveRpm = e;
  if (limiterOn) u = 0.0f;
  float drive = 0.0f;
  if (!(e > cutOffRpm) && !limiterOn) drive = GetNormalizedTorque(e, speed, true) * PeakTorque * TorqueScale;
  // Closed throttle brings in friction that grows with speed; at the minimum speed it is left out,
  // as Integrate holds the engine there anyway.
  outputTorque = rpm > minimumRpm ? drive * u - (1.0f - u) * e * EngineFriction : drive * u;
}

}  // namespace KGAME
