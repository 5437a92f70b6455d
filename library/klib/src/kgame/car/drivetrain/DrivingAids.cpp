/*
 * Adjusts the brake torque of each present tire through two factors per wheel, one that lifts
 * braking off a wheel whose slip ratio falls too low and one that adds braking to a driven wheel
 * whose slip ratio climbs too high. Update copies the tire state from the host, moves both factors
 * by way of PID filters, then writes brakeTorque in a last pass. The factors persist between
 * calls, while brakeTorque is read as the request and overwritten, so a fresh request must be in
 * place before Update runs again.
 */
#include "kgame/car/drivetrain/DrivingAids.h"

#include <algorithm>
#include <cmath>

#include "kgame/car/drivetrain/Drivetrain.h"

namespace KGAME {

namespace {

enum Decision { kIncrease, kHold, kDecrease };

float Step(float factor, Decision decision, const DrivingAidValues& values) {
  // The speeds are added per call with no time step, so the ramp depends on how often Update runs:
  // 0.05 takes 20 calls from 0 to 1.
  if (decision == kIncrease) factor += values.LockSpeed;
  if (decision == kDecrease) factor -= values.UnlockSpeed;
  return std::clamp(factor, 0.0f, 1.0f);
}

}  // namespace

DrivingAidController::DrivingAidController() {
  abs = DrivingAidValues{1.0f, 1.0f, -0.1f, -0.3f, 0.05f, 0.08f, 0.08f, {1.0f, 0.5f, 1.0f}};
  tcs = DrivingAidValues{1.0f, 5.0f, 0.2f, 0.3f, 0.05f, 0.01f, 0.08f, {1.0f, 0.1f, 1.0f}};
  Reset();
}

void DrivingAidController::Reset() {
  for (int i = 0; i < kTires; ++i) {
    absFilters[i].Reset();
    tcsFilters[i].Reset();
    // 1 and 0 are the neutral factors: Update takes min(absFactor, v) and max(tcsFactor, r), which
    // then leave the request unchanged.
    absFactor[i] = 1.0f;
    tcsFactor[i] = 0.0f;
  }
  thirdAidActive = absActive = tcsActive = false;
}

void DrivingAidController::Configure(const CarPhysicsSetup& setup) {
  abs = setup.Esp.Abs;
  tcs = setup.Esp.Tcs;
}

void DrivingAidController::Update() {
  DrivetrainHost* host = owner ? owner->GetHost() : nullptr;
  if (!host) return;
  for (int i = 0; i < kTires; ++i) {
    const Tire* tire = host->GetTire(i);
    tires[i].present = tire && tire->present;
    if (!tires[i].present) continue;
    tires[i].driven = tire->input != nullptr;
    tires[i].groundSpeed = tire->groundSpeed;
    tires[i].slipRatio = tire->slipRatio;
  }
  const float throttle = host->GetThrottle();
  for (int i = 0; i < kTires; ++i) {
    const TireState& t = tires[i];
    if (!t.present) continue;
    const bool active = std::fabs(t.groundSpeed) > abs.ActivationSpeed && t.slipRatio < abs.ActivationSlipRatio;
    const float e = active ? t.slipRatio - abs.TargetSlipRatio : 0.0f;
    const float u = absFilters[i].Update(e, abs.Pid.x, abs.Pid.y, abs.Pid.z);
    Decision decision = kIncrease;
    // A negative filter output means the slip is below the target, so the brake factor falls;
    // outputs inside the tolerance hold it.
    if (active) decision = std::fabs(u) < abs.SlipRatioTolerance ? kHold : u <= 0.0f ? kDecrease : kIncrease;
    absFactor[i] = Step(absFactor[i], decision, abs);
  }
  for (int i = 0; i < kTires; ++i) {
    const TireState& t = tires[i];
    if (!t.present || !t.driven) continue;
    const bool active = throttle > 0.1f && std::fabs(t.groundSpeed) > tcs.ActivationSpeed &&
                        t.slipRatio > tcs.ActivationSlipRatio;
    const float e = active ? t.slipRatio - tcs.TargetSlipRatio : 0.0f;
    const float u = tcsFilters[i].Update(e, tcs.Pid.x, tcs.Pid.y, tcs.Pid.z);
    Decision decision = kDecrease;
    if (active) decision = std::fabs(u) < tcs.SlipRatioTolerance ? kHold : u <= 0.0f ? kDecrease : kIncrease;
    tcsFactor[i] = Step(tcsFactor[i], decision, tcs);
  }
  thirdAidActive = absActive = tcsActive = false;
  for (int i = 0; i < kTires; ++i) {
    if (!tires[i].present) continue;
    Tire* tire = host->GetTire(i);
    // A wheel without brakes has nothing for the aids to scale.
    if (!(tire->maxBrakeTorque > 0.0f)) continue;
    const float r = tire->brakeTorque / tire->maxBrakeTorque;
    float v = std::max(tcsFactor[i], r);
    // ControlStrength blends between request and aid: r 0.2, factor 0.6 and strength 0.5 give v =
    // 0.4.
    v = v * tcs.ControlStrength + (1.0f - tcs.ControlStrength) * r;
    if (std::fabs(v - r) > 0.001f) tcsActive = true;
    float w = std::min(absFactor[i], v);
    w = w * abs.ControlStrength + (1.0f - abs.ControlStrength) * v;
    if (std::fabs(w - v) > 0.001f) absActive = true;
    tire->brakeTorque = w * tire->maxBrakeTorque;
  }
}

}  // namespace KGAME
