/*
 * Computes how drive, road and friction torques turn the two wheels of an axle, and advances wheel
 * and carrier speeds. ComputeTorques writes accelerations for the carrier and both sides;
 * Tire::Integrate picks up its side's result, so the torques must be computed before the tires are
 * integrated. Differential::Integrate then brings carrier and wheel speeds into agreement. A tire
 * without a differential integrates its own torques instead.
 */
#include "kgame/car/drivetrain/Differential.h"

#include <algorithm>
#include <cmath>

#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

// A null differential turns the tire into a free wheel. Side 0 reads leftResult, other values
// rightResult.
void Tire::SetDrive(Differential* differential, int side) {
  drive_ = differential;
  side_ = side;
  input = differential;
}

void Tire::Integrate(float dt) {
  if (drive_) {
    angularAcceleration = side_ == 0 ? drive_->leftResult : drive_->rightResult;
  } else {
    // A free wheel: the road drives it, rolling resistance and brakes hold
    // it, but never past standstill.
    const float resistance = std::fabs(rollingResistanceTorque) + brakeTorque + handBrakeTorque;
    const float drive = roadTorque / inertia;
    float next = angularVelocity + drive * dt;
    const float hold = resistance / inertia * dt;
    // Friction that could reverse the wheel within this step stops it instead: a speed of 0.5 with
    // hold 0.8 becomes 0, while 5 becomes 4.2.
    if (std::fabs(next) <= hold) {
      next = 0.0f;
    } else {
      next -= next > 0.0f ? hold : -hold;
    }
    angularAcceleration = dt > 0.0f ? (next - angularVelocity) / dt : 0.0f;
    angularVelocity = next;
    return;
  }
  angularVelocity += angularAcceleration * dt;
}

Differential::Differential() { inertia = 0.06f; }

void Differential::Configure(const CarPhysicsSetup& setup, bool front) {
  const DifferentialSetup& d = front ? setup.Transmission.Front : setup.Transmission.Rear;
  maxLockTorque = d.MaxTorque;
  inertia = d.Inertia;
  std::copy(d.Throttle, d.Throttle + 11, throttleLock);
  std::copy(d.Brake, d.Brake + 11, brakeLock);
  std::copy(d.Speed, d.Speed + 21, speedLock);
  tractionFactor = setup.Body.TurboSpinMultiplier;
}

// Interpolates in a table whose highest valid index is last: x = 2.5 gives the midpoint of entries
// 2 and 3. Zero, negative and NaN inputs give 0 without reading the table.
float Differential::Lookup(const float* table, int last, float x) {
  if (!(x > 0.0f)) return 0.0f;
  if (x >= static_cast<float>(last)) return table[last];
  const int i = static_cast<int>(x);
  const float t = x - static_cast<float>(i);
  return table[i] + (table[i + 1] - table[i]) * t;
}

float Differential::GetLockTorque() const {
  const DrivetrainHost* host = owner ? owner->GetHost() : nullptr;
  const float throttle = host ? host->GetThrottle() : 0.0f;
  const float brake = host ? host->GetBrake() : 0.0f;
  const float speed = host ? host->GetSpeed() : 0.0f;
  const float a = Lookup(throttleLock, 10, throttle * 10.0f);
  const float c = Lookup(brakeLock, 10, brake * 10.0f);
  const float e = Lookup(speedLock, 20, std::fabs(speed) * 0.36f);
  // The strongest of the three demands wins; they do not add up. Without a host the inputs are
  // zero, and so is the lock.
  return std::max(a, std::max(c, e)) * maxLockTorque;
}

void Differential::ComputeTorques(float dt, float driveTorque, float share, float inputInertia) {
  Tire* left = Left();
  Tire* right = Right();
  // With a wheel missing or no time step, the earlier results stay as they are.
  if (!left || !right || !(dt > 0.0f)) return;
  const float il = left->inertia;
  const float ir = right->inertia;
  const float wl = left->angularVelocity;
  const float wr = right->angularVelocity;
  const float tl = left->roadTorque;
  const float tr = right->roadTorque;
  const float fl = std::fabs(left->rollingResistanceTorque) + left->brakeTorque + left->handBrakeTorque;
  const float fr = std::fabs(right->rollingResistanceTorque) + right->brakeTorque + right->handBrakeTorque;
  const float i = il + ir;
  const float itot = inputInertia + i;
  const float tin = driveTorque * share;
  const float w = angularVelocity;
  // The net torque plus the torque equal to the carrier's momentum spread over this step. If its
  // size is below the total friction f, friction can bring the axle to rest within the step.
  const float x = w * itot / dt + tl + tin + tr;
  const float f = std::fabs(fl) + std::fabs(fr);

  if (mode == kLockLimited) {
    if (std::fabs(x) < f) {
      // Exactly cancels the speed: 1 rad/s with dt 0.01 gives -100, which integrates to 0.
      carrierResult = -w / dt;
      leftResult = -wl / dt;
      rightResult = -wr / dt;
      return;
    }
    const float tl2 = x > 0.0f ? tl - std::fabs(fl) : tl + std::fabs(fl);
    const float tr2 = x > 0.0f ? tr - std::fabs(fr) : tr + std::fabs(fr);
    float traction = 0.0f;
    if (tractionFactor != 0.0f && owner && owner->GetHost()) {
      const DrivetrainHost* host = owner->GetHost();
      const Engine& engine = owner->engine;
      traction = engine.GetTurboAcceleration(std::fabs(host->GetSpeed())) * share *
                 engine.GetTorque(engine.rpm, owner->shaftSpeed * owner->gearbox.DriveWheelRadius, true) *
                 owner->clutch * (host->GetThrottle() * 9.81f) * tractionFactor / left->radius;
    }
    const float alpha = (tin + tl2 + tr2) / itot + traction;
    const float d = (tr2 - tl2) / i;
    const float lock = GetLockTorque();
    // The lock torque that would make both wheels equally fast after this step. Clamping to the
    // available lock leaves the rest as slip. With speeds 10 and 12, dt 0.01, i = 2 and d = 0 it
    // is 400; a lock of 100 narrows the gap from 2 to 1.5.
    const float required = ((wr + (alpha + d) * dt) - (wl + (alpha - d) * dt)) / dt * i;
    const float clamped = std::clamp(required, -lock, lock);
    const float q = d - clamped * 0.5f / i;
    carrierResult = alpha;
    leftResult = alpha - q;
    rightResult = alpha + q;
  } else if (mode == kLocked) {
    float tl2, tr2;
    if (std::fabs(x) < f) {
      // Uses only the part of the friction needed to stop: the two shares add up to -x, which
      // makes alpha equal -w / dt. The test above also guarantees that f is not zero here.
      tl2 = tl + std::fabs(fl) * (-x / f);
      tr2 = tr + std::fabs(fr) * (-x / f);
    } else {
      tl2 = x > 0.0f ? tl - std::fabs(fl) : tl + std::fabs(fl);
      tr2 = x > 0.0f ? tr - std::fabs(fr) : tr + std::fabs(fr);
    }
    const float alpha = (tin + tl2 + tr2) / itot;
    carrierResult = leftResult = rightResult = alpha;
  } else if (mode == kOpen) {
    const float alpha = (tin + (tl + fl) + (tr + fr)) / itot;
    const float d = ((tr + fr) - (tl + fl)) / i;
    carrierResult = alpha;
    leftResult = alpha - d;
    rightResult = alpha + d;
  }
}

void Differential::Integrate(float dt) {
  Tire* left = Left();
  Tire* right = Right();
  // Locked, the carrier leads and overwrites both wheel speeds. Otherwise the wheels lead and the
  // carrier takes their mean, which includes this step only if the tires were integrated first.
  if (mode == kLocked) {
    angularVelocity += angularAcceleration * dt;
    if (left) left->angularVelocity = angularVelocity;
    if (right) right->angularVelocity = angularVelocity;
    return;
  }
  if (left && right) angularVelocity = (left->angularVelocity + right->angularVelocity) * 0.5f;
}

}  // namespace KGAME
