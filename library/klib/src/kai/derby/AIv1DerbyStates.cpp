/*
 * Turns the navigation's target into throttle, brake, steering and reverse requests on the shared
 * drive. The car is held on the brake until the race starts, then Driving updates the navigation,
 * steers, and handles reversing, sharp turns and being stuck, in that order. The drive and
 * navigation pointers must be set beforehand, or Update does nothing. The owner reads the shove
 * values after Update.
 */
#include "kai/derby/AIv1DerbyStates.h"

#include <algorithm>

#include "kcore/math/DetMath.h"

namespace KAI {

namespace {

using KCORE::Vector3;

constexpr float kDerbyHalfPi = 1.5707963f;

Vector3 DerbyStateFlatUnit(const Vector3& v) {
  Vector3 f(v.x, 0.0f, v.z);
  if (f.LengthSquared() > 0.0f) f.Normalize();
  return f;
}

}  // namespace

void AIv1DerbyStates::EnterWaiting() {
  drive->profileThrottleCap = settings.throttleLimit;
  drive->ResetControls();
  // Comes after ResetControls so that the reset cannot undo the brake.
  drive->brakeRequest = 1.0f;
  navigation->ResetNavigation();
  startReactionMs = 0;
}

void AIv1DerbyStates::ResetState() {
  if (drive == nullptr || navigation == nullptr) return;
  drive->ResetControls();
  if (state != kWaiting) {
    EnterWaiting();
    state = kWaiting;
  }
  timeInStateMs = 0;
  stunClockMs = 0.0f;
  stunLevel = 0;
  stillMs = 0;
  backOutMs = 0;
}

void AIv1DerbyStates::Disable() {
  if (drive == nullptr) return;
  drive->ResetControls();
  drive->brakeRequest = 1.0f;
  drive->throttleRequest = 0.0f;
}

void AIv1DerbyStates::Update(uint32_t stepMs, const AIv1RacingCar& car, KCORE::RandomMT& random) {
  // Cleared before the early return, so that a tick without a step does not apply the last shove
  // again.
  shoved = false;
  if (stepMs == 0 || drive == nullptr || navigation == nullptr) return;
  if (state == kUnset) ResetState();
  timeInStateMs += static_cast<int32_t>(stepMs);
  if (state == kWaiting) {
    Waiting(car, random);
  } else if (state == kDriving) {
    Driving(stepMs, car, random);
  }
  // An impact counts for one update only, even when the state did not use it.
  momentum = 0.0f;
  momentumSource = -1;
}

void AIv1DerbyStates::Waiting(const AIv1RacingCar& car, KCORE::RandomMT& random) {
  drive->throttleRequest = 1.0f;
  if (!car.raceStarted) {
    // Keeps the clock at zero until the start, so the reaction time is counted from the start and
    // not from entering the state.
    timeInStateMs = 0;
    return;
  }
  if (timeInStateMs <= startReactionMs) return;
  drive->throttleRequest = 1.0f;
  drive->brakeRequest = 0.0f;
  // Off the start spot first: back off towards the far side of the arena.
  navigation->SetMode(AIv1DerbyNav::kBackOff, random);
  state = kDriving;
  timeInStateMs = 0;
}

void AIv1DerbyStates::Driving(uint32_t stepMs, const AIv1RacingCar& car, KCORE::RandomMT& random) {
  // Must come first, since the target read next is what the steering and reversing work from.
  navigation->UpdateNavigation(static_cast<float>(stepMs) * 0.001f, random);
  target = navigation->GetTarget();
  // Backing out overrides the rest of the driving. On its last tick reverse and steering are
  // released, and normal driving resumes at the next one.
  if (backOutMs > 0) {
    backOutMs -= static_cast<int32_t>(stepMs);
    drive->reverseRequest = backOutMs > 0 ? 1 : 0;
    drive->throttleRequest = 1.0f;
    drive->brakeRequest = 0.0f;
    drive->handbrakeRequest = false;
    drive->steerRequest = backOutMs > 0 ? backOutSteer : 0.0f;
    return;
  }
  Steering(static_cast<float>(stepMs), car);
  if (drive->reverseRequest == 0) {
    drive->brakeRequest = 0.0f;
    drive->throttleRequest = 1.0f;
    drive->handbrakeRequest = false;
  }
  Reverse(car);
  if (drive->reverseRequest == 0 && car.speed > kTurnSpeed) {
    const Vector3 d = DerbyStateFlatUnit(target - car.position);
    if (d.Dot(car.flatForward) < kTurnCosine) {
      drive->throttleRequest = 0.0f;
      drive->brakeRequest = kTurnBrake;
    }
  }
  // Counts unbroken time at a standstill; one tick of movement or reversing starts it again from
  // 0.
  stillMs = drive->reverseRequest == 0 && car.speed < 1.0f ? stillMs + static_cast<int32_t>(stepMs) : 0;
  if (stillMs > kStuckMs) {
    stillMs = 0;
    backOutMs = kBackOutMs;
    const Vector3 d = DerbyStateFlatUnit(target - car.position);
    // Steers away from the target's side, because in reverse that swings the nose towards it.
    backOutSteer = d.Dot(car.flatSide) <= 0.0f ? 1.0f : -1.0f;
  }
}

void AIv1DerbyStates::Reverse(const AIv1RacingCar& car) {
  const Vector3 d = DerbyStateFlatUnit(target - car.position);
  const float c = d.Dot(car.flatForward);
  if (drive->reverseRequest != 0) {
    // Reversing starts with the target more than 60 degrees off the nose and ends within about 40
    // (cosine 0.766). The gap keeps the car from switching back and forth.
    if (c <= 0.766f) {
      drive->throttleRequest = 1.0f;
      drive->brakeRequest = 0.0f;
    } else {
      drive->reverseRequest = 0;
    }
    return;
  }
  if (c < 0.5f && car.speed < 1.388889f) {
    drive->reverseRequest = 1;
    drive->throttleRequest = 1.0f;
    drive->brakeRequest = 0.0f;
    drive->steerRequest = d.Dot(car.flatSide) <= 0.0f ? 1.0f : -1.0f;
  }
}

void AIv1DerbyStates::Steering(float ms, const AIv1RacingCar& car) {
  if (drive->reverseRequest != 0) return;
  // The lower bound on the recovery keeps the clock running down even when the setting is 0.
  stunClockMs -= std::max(settings.damageRecovery, AIv1RacingSettings::kMinDamageRecovery) * ms;
  if (stunClockMs < 0.0f) {
    stunClockMs = 0.0f;
    stunLevel = 0;
  }
  const Vector3 f = car.flatForward;
  Vector3 d = DerbyStateFlatUnit(target - car.position);
  if (traffic) {
    const Vector3 l = traffic->leftLimit;
    const Vector3 r = traffic->rightLimit;
    const bool useLeft = traffic->leftBlocked && f.z * l.x - l.z * f.x > 0.0f;
    const bool useRight = traffic->rightBlocked && f.z * r.x - r.z * f.x < 0.0f;
    if (useLeft) d = l;
    if (useRight) d = r;
    if (useLeft && useRight) d = DerbyStateFlatUnit(l + r);
  }
  const Vector3 c = f.Cross(d);
  // Both vectors are flat units, so the length is the sine of the angle between them: 30 degrees
  // gives 0.5 times steeringMul. So does 150 degrees, which is why a target behind is handled
  // apart.
  float e = c.Length() * settings.steeringMul;
  if (c.y < 0.0f) e = -e;
  // A target behind the car steers full lock, not by the sine of a small
  // angle.
  if (d.Dot(f) < 0.0f) e = c.y < 0.0f ? -settings.steeringMul : settings.steeringMul;
  if (traffic) {
    if (traffic->leftBlocked) e += traffic->leftProximity * 0.1f;
    if (traffic->rightBlocked) e -= traffic->rightProximity * 0.1f;
    // Strengthens the turn already chosen: an urgency of 0.4 adds 0.2 in the direction of e.
    if (traffic->impactUrgency > 0.0f) e += e >= 0.0f ? traffic->impactUrgency * 0.5f : -traffic->impactUrgency * 0.5f;
  }

  e = AIv1StartStunReaction(settings, car, momentum, momentumSource, e, stunLevel, stunClockMs, shoveForce,
                             shoveTorque, shoved);

  switch (stunLevel) {
    case 1:
    case 2:
      // The sine sharpens small corrections while full lock stays full: 0.5 becomes about 0.71 and
      // 1 stays 1.
      e = KCORE::DetMath::Sin(e * kDerbyHalfPi);
      break;
    case 3:
      // The clock counts down, so the car steers in the early part of the stun and holds the wheel
      // straight for the last 1500.
      e = stunClockMs > 1500.0f ? KCORE::DetMath::Sin(e * kDerbyHalfPi) : 0.0f;
      if (stunClockMs < 1500.0f) drive->throttleRequest = 1.0f;
      break;
    case 4:
      e = KCORE::DetMath::Sin(e * kDerbyHalfPi);
      if (stunClockMs > 1500.0f && stunClockMs < 2500.0f) drive->handbrakeRequest = true;
      if (stunClockMs < 1500.0f) drive->throttleRequest = 1.0f;
      break;
    case 5:
      e = KCORE::DetMath::Sin(e * kDerbyHalfPi);
      if (stunClockMs > 3500.0f && stunClockMs < 5500.0f) drive->handbrakeRequest = true;
      if (stunClockMs < 3500.0f) drive->throttleRequest = 1.0f;
      break;
    default:
      break;
  }
  drive->steerRequest = e;
}

}  // namespace KAI
