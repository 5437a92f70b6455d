/*
 * Connects engine, gearbox and up to two differentials to the car's tires, and moves torque down
 * and speed back up that chain. DistributeTorque sets the clutch and works out accelerations;
 * Integrate finishes due shifts, advances the parts and, with the clutch closed, ties engine speed
 * to the wheels. Shifts run on a timer started by RequestGear, during which the clutch is open and
 * the engine speed is blended towards the new gear. Configuration must come first, since it
 * decides which differentials are in use. ResetToSpeed and ApplyNetworkState overwrite the running
 * state from outside values.
 */
#include "kgame/car/drivetrain/Drivetrain.h"

#include <algorithm>
#include <cmath>

#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

namespace {
// Shift progress is kept below 1 so the blend start speed stays finite.
constexpr float kMaxNetworkProgress = 0.999f;
}  // namespace

// The parts point at each other and at this object, so a memberwise copy would still refer to the
// original.
Drivetrain::Drivetrain() {
  first = &engine;
  engine.outputs[0] = &gearbox;
  gearbox.input = &engine;
  aids.owner = this;
  engine.owner = this;
  gearbox.owner = this;
  differentials[0].owner = this;
  differentials[1].owner = this;
}

void Drivetrain::ConfigureWhole(CarPhysicsSetup& setup) {
  Configure(setup);
  engine.Configure(setup.Engine);
  gearbox.Configure(setup);
  // The shift speeds need the configured engine and gearbox; the gearbox
  // then takes them up.
  gearbox.ComputeShiftSpeeds(setup);
  gearbox.Configure(setup);
  // Leaves the drivetrain in neutral with the clutch open. Configure alone keeps gear, clutch and
  // shaft speed.
  Reset();
}

void Drivetrain::Configure(const CarPhysicsSetup& setup) {
  // The rear axle's share of the power. Shares near either end snap to a single driven axle: 0.97
  // becomes 1, rear only, while 0.3 drives the front with 0.7 and the rear with 0.3.
  float f = setup.Transmission.PowerDistributionFR;
  if (f < 0.05f) f = 0.0f;
  if (f > 0.95f) f = 1.0f;
  axleCount = setup.Transmission.AxleCount;
  driveType = 1.0f - f <= 0.01f ? kRear : f > 0.01f ? kAll : kFront;
  // Frees the tires before linking, so that a wheel whose axle is no longer driven does not keep
  // its old differential.
  for (int slot = 0; slot < 4; ++slot) {
    if (Tire* tire = host_ ? host_->GetTire(slot) : nullptr) tire->SetDrive(nullptr, 0);
  }
  drivenCount = 0;
  auto link = [&](bool front, int leftSlot, float power) {
    // Differentials are filled in order of driven axles, not by position: with rear drive, index 0
    // holds the rear axle and tires 2 and 3.
    Differential& d = differentials[drivenCount];
    d.Configure(setup, front);
    Tire* left = host_ ? host_->GetTire(leftSlot) : nullptr;
    Tire* right = host_ ? host_->GetTire(leftSlot + 1) : nullptr;
    d.outputs[0] = left;
    d.outputs[1] = right;
    if (left) {
      left->SetDrive(&d, 0);
      left->owner = this;
    }
    if (right) {
      right->SetDrive(&d, 1);
      right->owner = this;
    }
    share[drivenCount] = power;
    ++drivenCount;
  };
  if (1.0f - f > 0.01f) link(true, 0, 1.0f - f);
  if (f > 0.01f) link(false, 2, f);
  float sum = 0.0f;
  for (int k = 0; k < drivenCount; ++k) sum += share[k];
  for (int k = 0; k < drivenCount; ++k) share[k] /= sum;
  aids.Configure(setup);
}

void Drivetrain::Reset() {
  aids.Reset();
  engine.Reset();
  gearbox.Reset();
  for (int k = 0; k < drivenCount; ++k) differentials[k].Reset();
  currentGear = 0;
  targetGear = 0;
  clutch = 0.0f;
  shifting = 0;
  shaftSpeed = 0.0f;
}

// Fraction of the shift done, from 0 to 1: 0.1 s of 0.4 s gives 0.25. A shift without duration
// counts as complete once the timer is above zero.
float Drivetrain::GetShiftProgress() const {
  if (!(shiftDuration > 0.0f)) return shiftTimer > 0.0f ? 1.0f : 0.0f;
  const float p = shiftTimer / shiftDuration;
  if (!(p > 0.0f)) return 0.0f;
  return p >= 1.0f ? 1.0f : p;
}

void Drivetrain::SetCurrentGear(int gear) {
  if (gear == currentGear) return;
  currentGear = gear;
  if (host_) host_->OnDrivetrainEvent(1);
}

// Forces one speed on the driven wheels and carries it up to the engine: 50 rad/s with final ratio
// 4 and gear ratio 2 gives an engine speed of 400. Undriven wheels are left alone.
void Drivetrain::SetShaftSpeed(float omega) {
  for (int k = 0; k < drivenCount; ++k) {
    Differential& d = differentials[k];
    d.angularVelocity = omega;
    if (Tire* left = d.Left()) left->angularVelocity = omega;
    if (Tire* right = d.Right()) right->angularVelocity = omega;
  }
  shaftSpeed = omega;
  gearbox.angularVelocity = omega * gearbox.finalRatio;
  engine.angularVelocity = omega * gearbox.finalRatio * gearbox.Ratio(currentGear);
}

void Drivetrain::RequestGear(int gear, bool missed) {
  if (gear < -1 || gear > gearbox.NumGears || gear == targetGear) return;
  // A missed shift to a gear above first keeps the current gear as its target, so the shift time
  // passes and the old gear returns.
  targetGear = missed && gear > 1 ? currentGear : gear;
  // A request during a shift only changes the target; the timer, duration and blend start carry
  // on.
  if (shifting) return;
  if (host_) host_->OnDrivetrainEvent(0);
  if (currentGear == 0) {
    SetCurrentGear(gear);
    // Leaving neutral takes no shift time. The driven wheels are set to match the engine speed,
    // not the other way round.
    SetShaftSpeed(engine.angularVelocity / (gearbox.Ratio(gear) * gearbox.finalRatio));
    return;
  }
  shiftDuration = gearbox.ShiftTime(currentGear);
  if (targetGear >= 0 && targetGear < currentGear) shiftDuration *= gearbox.DownShiftTimeScale;
  shifting = 1;
  shiftTimer = 0.0f;
  // Starting point of the engine speed blend in DistributeTorque.
  shiftStartSpeed = engine.angularVelocity;
}

void Drivetrain::Integrate(float dt) {
  const float r = gearbox.finalRatio;
  if (shifting) {
    shiftTimer += dt;
    if (shiftTimer >= shiftDuration) {
      SetCurrentGear(targetGear);
      shifting = 0;
      const float a = gearbox.Ratio(targetGear) * r;
      const float s = shaftSpeed * a;
      if (targetGear == -1) {
        // Midway between idle and peak torque speed, converted from rpm to rad/s: 1000 and 5000
        // rpm give 3000 rpm, about 314 rad/s. Engaging reverse raises the engine to at least this
        // speed, and the wheels with it.
        const float m = (engine.PeakTorqueRpm + engine.IdleRpm) * 0.5f * 6.2831855f * 0.016666668f;
        if (m > s) SetShaftSpeed(m / a);
      } else if (targetGear >= 1 && s < 0.0f) {
        SetShaftSpeed(engine.angularVelocity / a);
      }
    }
  }
  engine.Integrate(dt);
  gearbox.Integrate(dt);
  for (int k = 0; k < drivenCount; ++k) differentials[k].Integrate(dt);
  shaftSpeed = 0.0f;
  // Recomputed after the differentials, because the gearbox and engine speeds below derive from
  // it.
  for (int k = 0; k < drivenCount; ++k) shaftSpeed += share[k] * differentials[k].angularVelocity;
  gearbox.angularVelocity = shaftSpeed * r;
  bool engaged = false;
  if (clutch >= 0.5f) {
    engaged = true;
    const float rpm = gearbox.angularVelocity * gearbox.Ratio(currentGear) * 9.549296f;
    // The wheels would turn the engine backwards, so the driven line is stopped instead.
    if (rpm < 0.0f) {
      SetShaftSpeed(0.0f);
    } else {
      engine.SetRpm(rpm);
    }
  }
  const float limit = engine.cutOffRpm + 100.0f;
  if (engine.angularVelocity * 9.549296f > limit) {
    // With the clutch closed the wheels must slow down too, or they would drive the engine past
    // the limit again in the next step. With it open only the engine is capped.
    if (engaged) SetShaftSpeed(limit * 0.10471976f / (gearbox.Ratio(currentGear) * r));
    engine.SetRpm(limit);
  }
}

void Drivetrain::DistributeTorque(float dt) {
  aids.Update();
  engine.UpdateTorque(dt);
  const float te = engine.outputTorque;
  const int g = currentGear;
  bool still = drivenCount > 0;
  for (int k = 0; k < drivenCount; ++k) still = still && std::fabs(differentials[k].angularVelocity) < 0.000001f;
  // Braking at standstill opens the clutch, so the engine does not push against the brakes.
  const bool held = still && host_ && (host_->GetBrake() > 0.05f || host_->GetHandBrake() > 0.05f);
  const float c = shifting || g == 0 || held ? 0.0f : 1.0f;
  // Stored before the differentials run, because their traction term reads it.
  clutch = c;
  if (c == 0.0f && host_) host_->AddBodyTorque(te);
  const float rg = gearbox.Ratio(g);
  const float r = gearbox.finalRatio;
  // Inertia as felt at the wheels grows with the square of the ratios. Gear plus engine 0.2, gear
  // ratio 3, final inertia 0.1 and final ratio 4 give (1.8 + 0.1) × 16 = 30.4; with the clutch
  // open only 1.6 remains.
  const float inputInertia = (c * (gearbox.GearInertia(g) + engine.InertiaEngine) * rg * rg + gearbox.finalInertia) * r * r;
  for (int k = 0; k < drivenCount; ++k) {
    Differential& d = differentials[k];
    // Passes the undivided torque; ComputeTorques applies the axle's share itself.
    d.ComputeTorques(dt, c * te * rg * r, share[k], inputInertia);
    d.angularAcceleration = d.carrierResult;
  }
  shaftSpeed = 0.0f;
  float shaftAcceleration = 0.0f;
  for (int k = 0; k < drivenCount; ++k) {
    shaftSpeed += share[k] * differentials[k].angularVelocity;
    shaftAcceleration += share[k] * differentials[k].angularAcceleration;
  }
  if (c > 0.0f) {
    engine.angularAcceleration = shaftAcceleration * rg * r;
  } else if (!shifting) {
    engine.angularAcceleration = te / engine.InertiaEngine;
  } else {
    engine.angularAcceleration = 0.0f;
    const float p = shiftDuration > 0.0f ? shiftTimer / shiftDuration : 1.0f;
    const float m = std::max(0.0f, gearbox.Ratio(targetGear) * shaftSpeed * r);
    // Moves linearly from the speed at the start of the shift to the one the target gear needs:
    // from 600 to 400 at a quarter of the way gives 550. The acceleration is zeroed because the
    // speed is set directly.
    engine.angularVelocity = (m - shiftStartSpeed) * p + shiftStartSpeed;
  }
}

// Puts the car at a road speed as if it had been rolling there: wheels first, then shaft, gear and
// engine. The gear is assigned directly, so the host gets no shift event. Tire radii must not be
// zero.
void Drivetrain::ResetToSpeed(float speed) {
  if (host_) {
    for (int slot = 0; slot < DrivetrainHost::kTireSlots; ++slot) {
      if (Tire* tire = host_->GetTire(slot)) tire->angularVelocity = speed / tire->radius;
    }
  }
  shaftSpeed = 0.0f;
  for (int k = 0; k < drivenCount; ++k) {
    Differential& d = differentials[k];
    d.angularVelocity = d.Left() ? d.Left()->angularVelocity : 0.0f;
    shaftSpeed += share[k] * d.angularVelocity;
  }
  gearbox.angularVelocity = shaftSpeed * gearbox.finalRatio;
  const int gear = gearbox.GearForSpeed(speed);
  currentGear = targetGear = gear;
  engine.angularVelocity = gearbox.Ratio(gear) * gearbox.angularVelocity;
  engine.angularAcceleration = 0.0f;
  engine.Integrate(host_ ? host_->GetStepTime() : 0.0f);
}

void Drivetrain::ApplyNetworkState(float engineOmega, int current, int target, float progress) {
  // A peer's gears index the gear tables: keep them to the gears there are.
  current = std::clamp(current, -1, static_cast<int>(gearbox.NumGears));
  target = std::clamp(target, -1, static_cast<int>(gearbox.NumGears));
  // A value that is not finite would spread into the engine and shift speeds, so the present
  // engine speed is kept instead.
  if (!std::isfinite(engineOmega)) engineOmega = engine.angularVelocity;
  if (!std::isfinite(progress)) progress = 0.0f;
  shaftSpeed = 0.0f;
  for (int k = 0; k < drivenCount; ++k) {
    Differential& d = differentials[k];
    // The tires' present speeds are the source here, so they must be up to date before the call.
    const float l = d.Left() ? d.Left()->angularVelocity : 0.0f;
    const float rr = d.Right() ? d.Right()->angularVelocity : 0.0f;
    d.angularVelocity = (l + rr) * 0.5f;
    d.angularAcceleration = 0.0f;
    shaftSpeed += share[k] * d.angularVelocity;
  }
  gearbox.angularVelocity = shaftSpeed * gearbox.finalRatio;
  gearbox.angularAcceleration = 0.0f;
  gearbox.SetCurrentGear(current);
  if (current == target) {
    shifting = 0;
    engine.angularVelocity = current == 0 ? engineOmega : gearbox.Ratio(current) * gearbox.angularVelocity;
  } else {
    const float p = std::clamp(progress, 0.0f, kMaxNetworkProgress);
    targetGear = target;
    shifting = 1;
    shiftDuration = gearbox.ShiftTime(current);
    shiftTimer = shiftDuration * p;
    const float m = std::max(0.0f, shaftSpeed * gearbox.finalRatio * gearbox.Ratio(target));
    // Solves the blend in DistributeTorque for its start, so that the blend passes through the
    // received speed: 550 at progress 0.25 with m = 400 gives (550 - 100) / 0.75 = 600.
    shiftStartSpeed = (engineOmega - m * p) / (1.0f - p);
    engine.angularVelocity = engineOmega;
  }
  engine.angularAcceleration = 0.0f;
  engine.Integrate(host_ ? host_->GetStepTime() : 0.0f);
}

}  // namespace KGAME
