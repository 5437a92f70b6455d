#include "kai/driver/AIv1RacingStates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kcore/math/DetMath.h"
#include "kcore/math/MathRandom.h"
#include "kgame/track/RouteSector.h"

namespace KAI {

namespace {

using KCORE::Vector3;
using KGAME::RouteSector;

constexpr float kRacingHalfPi = 1.5707963f;

Vector3 RacingFlatUnit(const Vector3& v) {
  Vector3 f(v.x, 0.0f, v.z);
  if (f.LengthSquared() > 0.0f) f.Normalize();
  return f;
}


Vector3 RacingSectorCentre(const RouteSector* s) {
  const RouteSector* n = s->next ? s->next : s;
  return (s->left + s->right + n->left + n->right) * 0.25f;
}

}  // namespace

int32_t AIv1RacingStates::StunLevelFor(float hit) const {
  const float* t = settings.stunThresholds;
  if (hit > t[4]) return 3;
  if (hit > t[3]) return 4;
  if (hit > t[2]) return 2;
  if (hit > t[1]) return 1;
  if (hit > t[0]) return 1;
  return 0;
}

float AIv1StartStunReaction(const AIv1RacingSettings& settings, const AIv1RacingCar& car, float momentum,
                            int32_t momentumSource, float e, int32_t& stunLevel, float& stunClockMs,
                            KCORE::Vector3& shoveForce, KCORE::Vector3& shoveTorque, bool& shoved) {
  if (stunLevel == 0 && car.speed > 5.0f && settings.useStunReactions) {
    float side = 0.0f;
    float hit = momentum;
    if (momentumSource < 0) {
      hit = 0.0f;
    } else {
      // Only a human's hit stuns an AI driver.
      if (!car.sourceHuman) hit = 0.0f;
      const Vector3 own = car.position, src = car.sourcePosition;
      side = car.forwardAxis.x * (own.z - src.z) - car.forwardAxis.z * (own.x - src.x) > 0.0f ? 1.0f : -1.0f;
    }
    const float scale = settings.stunReactionScale;
    const float* t = settings.stunThresholds;
    if (car.raceStatus == 3 && stunLevel != 5) {
      stunLevel = 5;
      stunClockMs = 6500.0f;
      e = 1.0f;
      float a, b, cc;
      KCORE::ThreadRandomMul(&a, &b, &cc);
      shoveTorque = Vector3(a, b, cc) * 65000.0f;
      KCORE::ThreadRandomMul(&a, &b, &cc);
      shoveForce = Vector3(a, b, cc) * 1500000.0f;
      shoved = true;
    } else if (hit > t[4]) {
      stunLevel = 3, stunClockMs = 2500.0f, e = side * 0.5f * scale;
    } else if (hit > t[3]) {
      stunLevel = 4, stunClockMs = 3000.0f, e = side * 0.65f * scale;
    } else if (hit > t[2]) {
      stunLevel = 2, stunClockMs = 1500.0f, e = side * -0.3f * scale;
    } else if (hit > t[1]) {
      stunLevel = 1, stunClockMs = 1500.0f, e = side * -0.3f * scale;
    } else if (hit > t[0]) {
      // The lightest reaction covers the band above T0 up to T1.
      stunLevel = 1, stunClockMs = 1000.0f, e = side * 0.1f * scale;
    }
  }
  return e;
}

void AIv1RacingStates::EnterWaiting() {
  // The driver's own throttle limit survives the reset of the controls.
  drive->profileThrottleCap = settings.throttleLimit;
  drive->ResetControls();
  drive->brakeRequest = 1.0f;
  navigation->ResetNavigation();
  startReactionMs = 0;
}

void AIv1RacingStates::StartRace(const AIv1RacingCar& car) {
  stuckMs = 0;
  stuckAnchor = car.position;
  drive->throttleRequest = 1.0f;
  drive->brakeRequest = 0.0f;
  navigation->SetMode(AIv1RacingNav::kStart, navCar);
}

void AIv1RacingStates::ResetState(const AIv1RacingCar& car) {
  drive->ResetControls();
  if (state != kWaiting) {
    if (state == kOffRoute) navigation->SetMode(AIv1RacingNav::kCruise, navCar);
    if (state == kRecovering) navigation->ClearLateralOverride();
    EnterWaiting();
    state = kWaiting;
  }
  (void)car;
  runOutSide = -1.0f;
  stuckMs = 0;
  stuckAnchor = Vector3();
  timeInStateMs = 0;
  stunLevel = 0;
  stunClockMs = 0.0f;
  pidIndex = 0;
  airborneRestingMs = 0;
  std::fill(pidHistory, pidHistory + 16, 0.0f);
}

void AIv1RacingStates::SwitchTo(int32_t s, const AIv1RacingCar& car) {
  if (state == kWaiting) StartRace(car);
  if (state == kOffRoute) navigation->SetMode(AIv1RacingNav::kCruise, navCar);
  if (state == kRecovering) navigation->ClearLateralOverride();
  if (s == kRecovering) EnterRecovery(car);
  state = s;
  timeInStateMs = 0;
  airborneRestingMs = 0;
}

void AIv1RacingStates::ResetForRecovery(const AIv1RacingCar& car) {
  drive->ResetControls();
  if (traffic) traffic->ClearOutputs();
  stunLevel = 0;
  stunClockMs = 0.0f;
  pidIndex = 0;
  offRouteTicks = 0;
  std::fill(pidHistory, pidHistory + 16, 0.0f);
  stuckMs = 0;
  stuckAnchor = car.position;
  timeInStateMs = 0;
}

void AIv1RacingStates::EnterRecovery(const AIv1RacingCar& car) {
  recoveryPhase = 0;
  recoverySide = car.lateral >= 0.5f ? 1.0f : 0.0f;
  navigation->SetMode(AIv1RacingNav::kCruise, navCar);
  navigation->SetLateralOverride(recoverySide);
  recoveryExitSector = car.sector ? car.sector->next : nullptr;
  if (car.sector) {
    const RouteSector* back = car.sector->previous ? car.sector->previous : car.sector;
    back = back->previous ? back->previous : back;
    target = RacingSectorCentre(back);
  }
  drive->reverseRequest = 1;
}

bool AIv1RacingStates::StuckFor(int32_t limitMs, const AIv1RacingCar& car) {
  if ((car.position - stuckAnchor).LengthSquared() > 1.0f) {
    stuckMs = 0;
    stuckAnchor = car.position;
  }
  return stuckMs > limitMs;
}

void AIv1RacingStates::Update(uint32_t stepMs, const AIv1RacingCar& in, KCORE::RandomMT& random) {
  if (stepMs == 0) return;
  // A car past its own finish asks for no reset any more, as after the
  // close of the race.
  AIv1RacingCar car = in;
  if (car.carFinished) car.raceFinished = true;
  stepMs_ = static_cast<float>(stepMs);
  timeInStateMs += static_cast<int32_t>(stepMs);
  stuckMs += static_cast<int32_t>(stepMs);
  blockedSteer = 0;
  shoved = false;
  const float seconds = static_cast<float>(stepMs) * 0.001f;
  switch (state) {
    case kWaiting:
      drive->throttleRequest = 1.0f;
      if (!car.raceStarted) {
        timeInStateMs = 0;
      } else if (timeInStateMs > startReactionMs) {
        SwitchTo(kRacing, car);
      }
      break;
    case kRacing:
      Racing(seconds, car, random);
      break;
    case kAirborne:
      Airborne(seconds, car, random);
      break;
    case kOffRoute:
      OffRoute(car);
      break;
    case kRecovering:
      Recovering(seconds, car, random);
      break;
    default:
      break;
  }
  if (car.carFinished && state != kWaiting) RunOut(car);
  momentum = 0.0f;
  momentumSource = -1;
}

// Steering still follows the road, towards the side outside the racing
// band; speed goes, so the finished car comes to rest past the line instead
// of lapping on among the cars still racing.
void AIv1RacingStates::RunOut(const AIv1RacingCar& car) {
  if (runOutSide < 0.0f) {
    // The middle of the wider strip outside the racing band.
    const float a = car.sector ? car.sector->leftRaceline : 0.5f;
    const float b = car.sector ? car.sector->rightRaceline : 0.5f;
    runOutSide = a >= 1.0f - b ? std::max(a * 0.5f, 1.0f - kFinishedSide) : std::min((1.0f + b) * 0.5f, kFinishedSide);
  }
  navigation->SetLateralOverride(runOutSide);
  drive->reverseRequest = 0;
  drive->throttleRequest = 0.0f;
  drive->handbrakeRequest = false;
  drive->brakeRequest = car.speed > kFinishedStopSpeed ? kFinishedBrake : 1.0f;
}

void AIv1RacingStates::NavigationStep(float seconds, const AIv1RacingCar& car, KCORE::RandomMT& random) {
  navigation->Update(seconds, navCar, trafficSelf, bumpTargetCar, car.routeLength, random);
  target = navigation->target;
}

void AIv1RacingStates::Racing(float seconds, const AIv1RacingCar& car, KCORE::RandomMT& random) {
  offRouteTicks = car.sector ? 0 : offRouteTicks + 1;
  if (car.sector) {
    NavigationStep(seconds, car, random);
    Steering(stepMs_, car);
    Braking(car);
    ReverseDecision(car);
    AvoidTraffic(car);
    RoadEdge(car);
  }
  const bool stuck = StuckFor(5000, car);
  if (car.wheelsOnGround > 0) {
    if (!car.sector) {
      SwitchTo(kOffRoute, car);
    } else if (stuck) {
      if (!car.raceFinished) {
        ResetForRecovery(car);
        RequestReset();
      } else {
        SwitchTo(kRecovering, car);
      }
    }
  } else {
    SwitchTo(kAirborne, car);
  }
}

void AIv1RacingStates::Airborne(float seconds, const AIv1RacingCar& car, KCORE::RandomMT& random) {
  if (car.sector) NavigationStep(seconds, car, random);
  drive->reverseRequest = 0;
  drive->steerRequest = 0.0f;
  drive->throttleRequest = 0.8f;
  drive->brakeRequest = 0.0f;
  drive->handbrakeRequest = false;
  // A long flight asks for a reset; a car lying still leaves the first go
  // to the automatic reset, which is free: paid resets run out.
  airborneRestingMs = car.speed < kAirborneRestingSpeed ? airborneRestingMs + static_cast<int32_t>(stepMs_) : 0;
  // A car high-centred on another rocks onto a wheel for a tick now and
  // then, which restarts the lying clock (and the automatic reset's); the
  // stuck clock only a metre of travel restarts, so it bounds the wait.
  const bool lyingTooLong = airborneRestingMs >= kAirborneResetMs ||
                            (car.speed < kAirborneRestingSpeed && StuckFor(kAirborneResetMs, car));
  const bool flyingTooLong = timeInStateMs >= kAirborneResetMs && airborneRestingMs == 0;
  if ((flyingTooLong || lyingTooLong) && !car.raceFinished) {
    ResetForRecovery(car);
    RequestReset();
    SwitchTo(kRacing, car);
  } else if (car.wheelsOnGround > 0) {
    SwitchTo(car.sector ? kRacing : kOffRoute, car);
  }
}

void AIv1RacingStates::OffRoute(const AIv1RacingCar& car) {
  if (timeInStateMs > 1500 && car.lastValidSector) target = RacingSectorCentre(car.lastValidSector);
  Steering(stepMs_, car);
  Braking(car);
  ReverseDecision(car);
  drive->throttleRequest = std::min(drive->throttleRequest, 0.55f);
  if ((timeInStateMs < 1500 && !StuckFor(1500, car)) || car.raceFinished) {
    if (car.wheelsOnGround > 0) {
      if (car.sector) SwitchTo(kRacing, car);
    } else {
      SwitchTo(kAirborne, car);
    }
  } else {
    ResetForRecovery(car);
    RequestReset();
    SwitchTo(kRacing, car);
  }
}

void AIv1RacingStates::Recovering(float seconds, const AIv1RacingCar& car, KCORE::RandomMT& random) {
  if (timeInStateMs > 2000) recoveryPhase = 1;
  if (car.sector) {
    if (recoveryPhase == 1) NavigationStep(seconds, car, random);
    if (drive->reverseRequest == 0 || recoveryPhase == 1) {
      Steering(stepMs_, car);
    } else {
      const Vector3 f = car.flatForward;
      const Vector3 d = RacingFlatUnit(target - car.position);
      const Vector3 c = f.Cross(d);
      const float s = 3.0f * c.Length();
      drive->steerRequest = c.y < 0.0f ? -s : s;
    }
    Braking(car);
    ReverseDecision(car);
    AvoidTraffic(car);
    RoadEdge(car);
    if (recoveryPhase == 0) {
      drive->throttleRequest = 1.0f;
      if (timeInStateMs > 1500) {
        drive->throttleRequest = 0.0f;
        drive->steerRequest = 0.0f;
        drive->brakeRequest = 1.0f;
      }
    }
  }
  if (StuckFor(1500, car) && !car.raceFinished) {
    ResetForRecovery(car);
    RequestReset();
    SwitchTo(kRacing, car);
  } else if (car.wheelsOnGround == 0) {
    SwitchTo(kAirborne, car);
  } else if (!car.sector) {
    SwitchTo(kOffRoute, car);
  } else if (car.sector == recoveryExitSector) {
    SwitchTo(kRacing, car);
  }
}

void AIv1RacingStates::Steering(float ms, const AIv1RacingCar& car) {
  if (drive->reverseRequest != 0) return;
  stunClockMs -= std::max(settings.damageRecovery, AIv1RacingSettings::kMinDamageRecovery) * ms;
  if (stunClockMs < 0.0f) {
    stunClockMs = 0.0f;
    stunLevel = 0;
  }
  const Vector3 f = car.flatForward;
  Vector3 d = RacingFlatUnit(target - car.position);
  if (traffic) {
    const Vector3 l = traffic->leftLimit;
    const Vector3 r = traffic->rightLimit;
    const bool useLeft = traffic->leftBlocked && f.z * l.x - l.z * f.x > 0.0f;
    const bool useRight = traffic->rightBlocked && f.z * r.x - r.z * f.x < 0.0f;
    if (useLeft) {
      d = l;
      blockedSteer |= 1;
    }
    if (useRight) {
      d = r;
      blockedSteer |= 2;
    }
    if (useLeft && useRight) d = RacingFlatUnit(l + r);
  }
  const Vector3 c = f.Cross(d);
  float e = c.Length() * settings.steeringMul;
  if (c.y < 0.0f) e = -e;
  if (traffic) {
    if (traffic->leftBlocked) e += traffic->leftProximity * 0.1f;
    if (traffic->rightBlocked) e -= traffic->rightProximity * 0.1f;
    if (traffic->impactUrgency > 0.0f) e += e >= 0.0f ? traffic->impactUrgency * 0.5f : -traffic->impactUrgency * 0.5f;
  }
  float p = settings.coefP, i = settings.coefI, dd = settings.coefD;

  e = AIv1StartStunReaction(settings, car, momentum, momentumSource, e, stunLevel, stunClockMs, shoveForce,
                             shoveTorque, shoved);

  switch (stunLevel) {
    case 1:
      p *= 2.0f, i *= 2.0f, e = KCORE::DetMath::Sin(e * kRacingHalfPi);
      break;
    case 2:
      p *= 4.0f, i *= 2.0f, e = KCORE::DetMath::Sin(e * kRacingHalfPi);
      break;
    case 3:
      if (stunClockMs <= 1500.0f) {
        p = 0.1f, i = 2.15f, dd = 0.125f, e = 0.0f;
      } else {
        p = 5.0f, i = 0.0f, dd = 1000.0f, e = KCORE::DetMath::Sin(e * kRacingHalfPi);
      }
      if (stunClockMs < 1500.0f) drive->throttleRequest = 1.0f;
      break;
    case 4:
      p = 4.0f, i = 0.0f, dd = 1000.0f, e = KCORE::DetMath::Sin(e * kRacingHalfPi);
      if (stunClockMs > 1500.0f && stunClockMs < 2500.0f) drive->handbrakeRequest = true;
      if (stunClockMs < 1500.0f) drive->throttleRequest = 1.0f;
      break;
    case 5:
      p = 4.0f, i = 0.0f, dd = 1000.0f, e = KCORE::DetMath::Sin(e * kRacingHalfPi);
      if (stunClockMs > 3500.0f && stunClockMs < 5500.0f) drive->handbrakeRequest = true;
      if (stunClockMs < 3500.0f) drive->throttleRequest = 1.0f;
      break;
    default:
      break;
  }

  const float prev = pidHistory[(pidIndex + 15) % 16];
  pidHistory[pidIndex] = e;
  pidIndex = (pidIndex + 1) % 16;
  float sum = 0.0f;
  for (float h : pidHistory) sum += h;
  const float integral = sum * ms;
  drive->steerRequest = dd * (e - prev) / ms + i * integral + p * e;
}

void AIv1RacingStates::Braking(const AIv1RacingCar& car) {
  drive->bendAhead = false;
  if (drive->reverseRequest != 0) return;
  drive->handbrakeRequest = false;
  if (!car.sector) {
    drive->brakeRequest = 0.0f;
    drive->throttleRequest = 0.7f;
    if (car.speed <= 3.0f) drive->throttleRequest = settings.throttleLimit;
  } else {
    const float brakeBias = 0.0f;
    const float frictionBias = 0.0f;
    const float adj = 2.0f * settings.frictionAdjust * (frictionBias - 0.5f);
    const float v = car.velocity.Length();
    const float slide = std::max(std::fabs(car.velocity.Dot(car.sideAxis)),
                                 std::fabs(car.velocity.Dot(car.forwardAxis)) * settings.slidingCoefficient);
    const float extra = std::min(slide * 0.101936795f * car.slideTerm * car.aeroFactor, car.aeroLimit);
    const float gripScale = std::max(settings.slideFrictionScale + adj, AIv1RacingSettings::kMinFrictionScale);
    const float brakeScale = std::max(settings.brakeFrictionScale + adj, AIv1RacingSettings::kMinFrictionScale);
    float need = 0.0f;
    // No bend is taken faster than the steering allows the car to turn
    // (the controller's limit), whatever the tyres would hold.
    const float lateralGrip =
        std::min((extra + gripScale * car.gripFactor) * 9.81f, AIv1Drive::kSteerLateralAcceleration) * kBendRadiusShare;
    const RouteSector* s = car.sector;
    bool inBendTooFast = false;
    // The bend the car is in: its curvature here lies between the one at
    // the sector's start (the predecessor's radius) and at its end. Faster
    // than that takes, the car sheds speed now rather than run wide.
    if (s->previous && s->length > 0.0f && v > 0.0f && s->previous->curveRadius > 0.0f && s->curveRadius > 0.0f) {
      const float f = std::min(std::max(car.distanceInSector / s->length, 0.0f), 1.0f);
      const float k0 = 1.0f / s->previous->curveRadius, k1 = 1.0f / s->curveRadius;
      const float here = 1.0f / (k0 + (k1 - k0) * f);
      const float vhere = std::sqrt(std::max(here * lateralGrip, 0.0f));
      const float decel = (brakeScale * car.brakeFactor + car.brakeTerm) * 9.81f;
      if (vhere < v && decel > 0.0f) need = std::max(need, (v - vhere) / (kBendReactionSeconds * decel));
      inBendTooFast = vhere < v;
    }
    // A car ahead in the own path, closing in: the closing speed goes
    // before the contact, as for a bend (a car on full power into a
    // slower one climbs it and tips over).
    if (traffic && traffic->impactTime < 2.0f && traffic->impactClosingSpeed > 0.0f) {
      const float decel = (brakeScale * car.brakeFactor + car.brakeTerm) * 9.81f;
      const float t = std::max(traffic->impactTime, kImpactMinSeconds);
      if (decel > 0.0f) need = std::max(need, traffic->impactClosingSpeed / (t * decel));
    }
    // The brakes look 1.5 s ahead; the boost's look goes on further, so a
    // boost never starts or runs into a bend the car must slow for.
    bool beyondBrakes = false;
    for (int k = 0; k < 32 && v > 0.0f && s->next; ++k) {
      const RouteSector* n = s->next;
      float dist = n->distance - car.routeDistance;
      if (car.routeLength > 0.0f) {
        while (dist < 0.0f) dist += car.routeLength;
      }
      const float t = dist / v;
      if (t >= kBoostLookAheadSeconds) break;
      // A sector's radius is the racing line's turn at its end, which is
      // where the successor starts: the current sector's own turn (the
      // apex ahead of a car already in the bend's last sector) is the
      // first to pass.
      const float vmax = std::sqrt(std::max(s->curveRadius * lateralGrip, 0.0f));
      if (vmax < v * kBoostSpeedRatio) drive->bendAhead = true;
      if (t >= 1.5f) beyondBrakes = true;
      if (beyondBrakes) {
        s = n;
        continue;
      }
      if (vmax < v && t > 0.0f) {
        const float decel = (brakeScale * car.brakeFactor + car.brakeTerm) * 9.81f;
        if (decel > 0.0f) need = std::max(need, (v - vmax) / (t * decel));
      }
      s = n;
    }
    float point = settings.neutralBrakePoint;
    if (brakeBias < 0.5f) point += 2.0f * (settings.earlyBrakePoint - settings.neutralBrakePoint) * (0.5f - brakeBias);
    if (brakeBias > 0.5f) point += 2.0f * (settings.lateBrakePoint - settings.neutralBrakePoint) * (brakeBias - 0.5f);
    if (need <= point) {
      drive->brakeRequest = 0.0f;
      // Too fast for the bend it is in: no more power until the bend opens.
      drive->throttleRequest = inBendTooFast ? 0.0f : settings.throttleLimit;
    } else {
      drive->brakeRequest = std::min(need, 1.0f);
      drive->throttleRequest = need <= 0.5f ? settings.throttleLimit : 0.0f;
    }
  }
  if (blockedSteer != 0) drive->throttleRequest *= 0.75f;
  BlockedInBend(car);
}

// A car alongside on the side the road turns to holds the steering to the
// own heading: going on at speed would carry the car straight off the
// outside of the bend, so it brakes and drops in behind instead.
void AIv1RacingStates::BlockedInBend(const AIv1RacingCar& car) {
  if (blockedSteer == 0 || car.speed < kBlockedBendMinSpeed) return;
  const Vector3 f = car.flatForward;
  const Vector3 d = RacingFlatUnit(target - car.position);
  const float turn = f.Cross(d).y;  // below 0: the target lies to the left
  const bool intoBlock = ((blockedSteer & 1) != 0 && turn < -kBlockedBendTurn) ||
                         ((blockedSteer & 2) != 0 && turn > kBlockedBendTurn);
  if (!intoBlock) return;
  drive->throttleRequest = 0.0f;
  drive->brakeRequest = std::max(drive->brakeRequest, kBlockedBendBrake);
}

// Each traffic vehicle ahead within the considered distance and 2.5 m of
// the car's line of travel pushes the steering away from its side, the
// more the closer it is and the faster the car closes in on it.
void AIv1RacingStates::AvoidTraffic(const AIv1RacingCar& car) {
  if (!settings.wantAvoidTraffic || car.trafficBodies == nullptr) return;
  const float range = settings.avoidTrafficConsideredDistance;
  if (range <= 0.0f) return;
  const Vector3 f = car.forwardAxis;
  const Vector3 ff = car.flatForward;
  const float speed = car.speed;
  const Vector3 travel = speed > 0.0f ? RacingFlatUnit(car.velocity) : ff;
  for (int32_t i = 0; i < car.trafficBodyCount; ++i) {
    const AIv1TrafficBody& body = car.trafficBodies[i];
    const Vector3 d = body.position - car.position;
    if (d.Length() > range) continue;
    const Vector3 flat(d.x, 0.0f, d.z);
    if (flat.Dot(ff) < 0.0f) continue;
    const float sideways = std::fabs(flat.x * travel.z - flat.z * travel.x);
    if (sideways > 2.5f) continue;
    const float near = 1.0f - flat.Length() / range;
    float w = near * near * settings.avoidTrafficDistanceImportance;
    if (speed > 0.0f) {
      w += ((car.velocity - body.velocity).Dot(f) / speed) * settings.avoidTrafficRelativeVelocityImportance;
    }
    w *= settings.avoidTrafficReactionStrength;
    if (body.forward.x * d.z - body.forward.z * d.x <= 0.0f) w = -w;
    if (car.velocity.Dot(body.velocity) < 0.0f) w = -w;
    drive->steerRequest += w;
  }
}

void AIv1RacingStates::ReverseDecision(const AIv1RacingCar& car) {
  const Vector3 d = RacingFlatUnit(target - car.position);
  const float c = d.Dot(car.flatForward);
  if (drive->reverseRequest != 0) {
    if (c <= 0.766f) {
      drive->throttleRequest = 1.0f;
      drive->brakeRequest = 0.0f;
    } else {
      drive->reverseRequest = 0;
    }
    return;
  }
  if (c < 0.5f && car.speed < 1.388889f) {
    if (car.sector && car.roomAhead < 1.5f) return;
    drive->reverseRequest = 1;
    drive->throttleRequest = 1.0f;
    drive->brakeRequest = 0.0f;
    drive->steerRequest = d.Dot(car.flatSide) <= 0.0f ? 1.0f : -1.0f;
  }
}

void AIv1RacingStates::RoadEdge(const AIv1RacingCar& car) {
  if (drive->reverseRequest != 0 || !car.edgeKnown) return;
  if (!car.predictedOnRoad) {
    drive->brakeRequest = 1.0f;
    drive->throttleRequest = 0.0f;
    drive->steerRequest = 0.0f;
    return;
  }
  const float dl = std::max(car.edgeLeft, 0.0f);
  const float dr = std::max(car.edgeRight, 0.0f);
  // Positive steering turns towards the right border.
  if (dl < 0.5f && car.towardsLeft) {
    drive->steerRequest += 1.0f - 2.0f * dl;
  } else if (dr < 0.5f && car.towardsRight) {
    drive->steerRequest -= 1.0f - 2.0f * dr;
  }
}

}  // namespace KAI
