/*
 * Adds driver assistance to a car's body: air control, drifting, slide control, arcade braking,
 * steering yaw, anti-spin, turbo drive and a handicap push. ApplyDrivingHelpers runs them in a
 * fixed order, and the contact fraction, speed fade and drift factors found early scale later
 * steps. FromSetup and Read supply the tuning values, while DrivingHelperState carries the drift
 * flag, hand brake time and air control filters from call to call. Air control changes the angular
 * velocity directly; the other helpers add to the force and torque already gathered on the body.
 */
#include "kgame/car/helpers/DrivingHelpers.h"

#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/math/KcMath.h"
#include "kcore/property/Property.h"
#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarMath.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/wheel/TireModel.h"
#include "kgame/car/wheel/WheelMath.h"

namespace KGAME {

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;

constexpr float kGravity = 9.81f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.2957795f;

float HelperClamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// A curve's value, or the neutral value when the table gave it no keys.
float CurveOr(const KCORE::HermiteCurve& curve, float x, float neutral) {
  return curve.keys.Size() == 0 ? neutral : curve.Evaluate(x);
}

// Force and arm are both in world axes, with the arm measured from the body's reference point; a
// force off that point also turns the car.
void AddForceAt(KC::Body& body, const Vector3& force, const Vector3& arm) {
  body.motion.force = body.motion.force + force;
  body.motion.torque = body.motion.torque + arm.Cross(force);
}

float ReadFloat(const KCORE::String& table, const char* name) {
  KCORE::Property<float> p;
  KCORE::String path = table;
  // The name is appended as is, so the table path must already end in a dot.
  path += name;
  p.BindExisting(KCORE::PropertyPath(path.c_str()));
  return p.GetOr(0.0f);
}

KCORE::HermiteCurve ReadCurve(const KCORE::String& table, const char* name) {
  KCORE::Property<KCORE::HermiteCurve> p;
  KCORE::String path = table;
  path += name;
  p.BindExisting(KCORE::PropertyPath(path.c_str()));
  return p.GetOr(KCORE::HermiteCurve());
}

}  // namespace

float ContactFraction(int32_t inUse, int32_t inContact) {
  // Three of four wheels touching give 0.75; a car with no wheels in use gives 0 instead of
  // dividing by zero.
  return inUse > 0 ? static_cast<float>(inContact) / static_cast<float>(inUse) : 0.0f;
}

void DrivingHelperSettings::FromSetup(const CarPhysicsSetup& s) {
  rollPid = s.AeroHelper.RollPid;
  pitchPid = s.AeroHelper.PitchPid;
  headingPid = s.AeroHelper.HeadingPid;
  minCosAngleToActive = s.AeroHelper.MinCosAngleToActive;
  maxAngularVelToBeActive = s.AeroHelper.MaxAngularVelToBeActive;
  minSpeedToActiveKmh = s.AeroHelper.MinSpeedToActive;
  minSpeedForMaxCorrectionKmh = s.AeroHelper.MinSpeedForMaxCorrection;
  helperActivationSpeedKmh = s.Body.HelperActivationSpeedKmh;
  slideControlMultiplier = s.Body.SlideControlMultiplier;
  slideControlMaxMultiplier = s.Body.SlideControlMaxMultiplier;
  arcadeBrakePower = s.Brakes.ArcadeBrakePower;
  // The setup gives the tire angles in degrees and the helpers work in radians. The speeds whose
  // names end in Kmh stay in km/h and are compared with kmh.
  tireTurnAngleIn = s.Steering.TireTurnAngleIn * kDegToRad;
  tireTurnAngleOut = s.Steering.TireTurnAngleOut * kDegToRad;
  speedFactor = s.Steering.SpeedFactor;
  turnRate = s.Steering.TurnRate;
  smoothing = s.Steering.Smoothing;
  fadeStartKmh = s.AntiSpin.FadeStartKmh;
  fadeStartStrength = s.AntiSpin.FadeStartStrength;
  fadeEndKmh = s.AntiSpin.FadeEndKmh;
  fadeEndStrength = s.AntiSpin.FadeEndStrength;
  offThrottleStrength = s.AntiSpin.OffThrottleStrength;
  velocityBias = s.AntiSpin.VelocityBias;
  linearTerm = s.AntiSpin.LinearTerm;
  squareTerm = s.AntiSpin.SquareTerm;
  maxValue = s.AntiSpin.MaxValue;
  useRearGrip = s.AntiSpin.UseRearGrip;
}

void DriftHelperSettings::Read(const KCORE::String& databasePath) {
  KCORE::String table = databasePath;
  // Accepts a path with or without its final dot: "A" and "A." both lead to
  // "A.DriftHelper.MinSpeed". An empty path gets no leading dot.
  if (table.Size() > 0 && table.c_str()[table.Size() - 1] != '.') table += ".";
  table += "DriftHelper.";
  minSpeed = ReadFloat(table, "MinSpeed");
  driftVectorSteeringAngle = ReadFloat(table, "DriftVectorSteeringAngle");
  driftPower = ReadFloat(table, "DriftPower");
  driftVectorAngleCurve = ReadCurve(table, "DriftVectorAngleCurve");
  antiSpinScaleCurve = ReadCurve(table, "AntiSpinScaleCurve");
  driftForceCurve = ReadCurve(table, "DriftForceCurve");
  viscousForceCurve = ReadCurve(table, "ViscousForceCurve");
  rearWheelGripCurve = ReadCurve(table, "RearWheelGripCurve");
  handBrakeGripCurve = ReadCurve(table, "HandBrakeGripCurve");
}

// Leaves handicapAcceleration as it is, so a reset does not remove a handicap.
void DrivingHelperState::Reset() {
  drifting = 0;
  handbrakeTimeMs = 0;
  rearGripFactor = 1.0f;
  pitch.Reset();
  heading.Reset();
  roll.Reset();
}

void ApplyDrivingHelpers(KC::Body& body, const DrivingHelperInputs& car, const DrivingHelperSettings& S,
                         const DriftHelperSettings& drift, DrivingHelperState& state) {
  const TireModel* tires = car.tires;
  if (!tires) {
    // Without tires no helper acts; the rear grip goes back to neutral, while the drift flag, hand
    // brake time and filters keep their values.
    state.rearGripFactor = 1.0f;
    return;
  }
  const Matrix4 R = body.GetTransform();
  // The rows of the transform are the car's side, up and forward axes in world space.
  const Vector3 x = KC::Row(R, 0), y = KC::Row(R, 1), z = KC::Row(R, 2);
  const Vector3 v = body.motion.linearVelocity;
  const float m = car.mass;
  const float speed2 = v.LengthSquared();
  const float speed = std::sqrt(speed2);
  const float kmh = speed * 3.6f;

  // 1. Which wheels touch, and the mean surface values under them.
  int32_t used = 0, touching = 0, surfaced = 0;
  float slide = 0.0f, slow = 0.0f;
  for (int i = 0; i < 12; ++i) {
    if (!tires[i].inUse) continue;
    ++used;
    if (!tires[i].contact) continue;
    ++touching;
    if (const TireDynamicsEntry* e = tires[i].dynamics) {
      slide += e->SlideControl;
      slow += e->SlowDown;
      // Tires without surface data are left out of the mean instead of counting as zero: values 2
      // and 4 on two of four touching wheels average 3.
      ++surfaced;
    }
  }
  const float kc = ContactFraction(used, touching);
  if (surfaced > 0) {
    slide /= static_cast<float>(surfaced);
    slow /= static_cast<float>(surfaced);
  }

  // 2. Air control straightens the car in flight through its spin.
  bool steered = false;
  // y.y is the cosine of the car's tilt, so a minimum of 0.5 allows up to 60 degrees. A fast
  // tumble is left alone by the angular velocity limit.
  if (touching == 0 && y.y > S.minCosAngleToActive &&
      body.motion.angularVelocity.LengthSquared() < S.maxAngularVelToBeActive * S.maxAngularVelToBeActive &&
      kmh > S.minSpeedToActiveKmh) {
    const Vector3 xh = KC::NormalizeOr(Vector3(x.x, 0.0f, x.z), Vector3());
    const Vector3 zh = KC::NormalizeOr(Vector3(z.x, 0.0f, z.z), Vector3());
    const float sh = std::sqrt(v.x * v.x + v.z * v.z);
    // Sine of the horizontal angle between heading and travel. When the car flies backwards the
    // sign is flipped below, so it is lined up tail first rather than turned right round.
    float e = sh > 0.01f ? (zh.x * v.z - v.x * zh.z) / sh : 0.0f;
    if (zh.Dot(v) < 0.0f) e = -e;
    const float span = S.minSpeedForMaxCorrectionKmh - S.minSpeedToActiveKmh;
    // Correction grows with speed: limits of 50 and 150 km/h give half strength at 100. It cannot
    // be negative, as the speed already passed the lower limit.
    float f = span > 0.0f ? (kmh - S.minSpeedToActiveKmh) / span : 1.0f;
    if (f > 1.0f) f = 1.0f;
    const float pitch = state.pitch.Update(z.y, S.pitchPid.x, S.pitchPid.y, S.pitchPid.z) * f;
    const float heading = state.heading.Update(-e, S.headingPid.x, S.headingPid.y, S.headingPid.z) * f;
    const float roll = state.roll.Update(-x.y, S.rollPid.x, S.rollPid.y, S.rollPid.z) * f;
    // The filter outputs are added straight to the spin, with no mass, inertia or time step, so
    // the gains depend on the step rate.
    body.motion.angularVelocity = body.motion.angularVelocity + xh * pitch + zh * roll + Vector3(0.0f, heading, 0.0f);
    steered = true;
  }
  if (!steered) {
    // Clearing the filters outside air control keeps the history of one flight from affecting the
    // next.
    state.pitch.Reset();
    state.heading.Reset();
    state.roll.Reset();
  }
  // Read after air control, so the steps below see the corrected spin.
  const Vector3 omega = body.motion.angularVelocity;

  // 3. Speed fade of slide control and anti-spin.
  const KCORE::Vector2 band = S.helperActivationSpeedKmh;
  float fade = 0.0f;
  // Testing the upper bound first also covers a band of zero width, which would otherwise divide
  // by zero. A band of 20 to 60 gives 0.5 at 40 km/h.
  if (kmh >= band.y) {
    fade = 1.0f;
  } else if (kmh > band.x) {
    fade = (kmh - band.x) / (band.y - band.x);
  }

  // 4. The drift helper.
  float viscous = 1.0f, rearGrip = 1.0f, antiSpinScale = 1.0f;
  const float zRear = tires[2].mountPoint.z;
  const float zFront = tires[0].mountPoint.z;
  if (touching > 0) {
    // A drift starts with the hand brake at half or more and goes on after its release, until the
    // speed falls below minSpeed or the rear grip recovers. Here minSpeed is compared in m/s, not
    // km/h. The flag is left alone while no wheel touches.
    if (!state.drifting && car.handbrake >= 0.5f && speed > drift.minSpeed) {
      state.drifting = 1;
    } else if (speed < drift.minSpeed) {
      state.drifting = 0;
    }
    if (state.drifting) {
      const float vz = z.Dot(v), vx = x.Dot(v);
      const float sh = std::sqrt(vx * vx + vz * vz);
      // Angle between heading and horizontal travel: 0 straight ahead, 90 degrees sideways, 180
      // backwards.
      const float theta = sh > 0.0f ? WheelAcos(vz / sh) : 0.0f;
      const float deg = theta * kRadToDeg;
      const float D = CurveOr(drift.driftForceCurve, deg, 0.0f) * 0.01f;
      // The curves hold percentages. An empty one counts as 100 and so changes nothing, except for
      // the drift force, where empty means no push.
      viscous = CurveOr(drift.viscousForceCurve, deg, 100.0f) * 0.01f;
      rearGrip = CurveOr(drift.rearWheelGripCurve, deg, 100.0f) * 0.01f;
      antiSpinScale = CurveOr(drift.antiSpinScaleCurve, deg, 100.0f) * 0.01f;
      // The vector angle curve is read at the angle in radians times pi/180.
      const float delta = CurveOr(drift.driftVectorAngleCurve, theta * kDegToRad, 0.0f) * kDegToRad;
      const float steer = drift.driftVectorSteeringAngle * car.steering * kDegToRad;
      // The curve's angle takes the sign of the sideways motion, so left and right drifts mirror
      // each other.
      const float phi = vx >= 0.0f ? steer + delta : steer - delta;
      // With a positive minSpeed the push is a share of the weight: throttle, contact and power of
      // 1, D = 0.5 and 1000 kg give 4905 N. Otherwise horizontal speed takes the place of gravity.
      const float F = car.throttle * kc * drift.driftPower * D * m * (drift.minSpeed > 0.0f ? kGravity : sh);
      // The push acts at the rear axle, so it yaws the car as well as moving it.
      AddForceAt(body, (x * CarSin(phi) + z * CarCos(phi)) * F, KC::RotateVector(R, Vector3(0.0f, 0.0f, zRear)));
      // Checked after the push, so the step that ends a drift still gets its force. With an empty
      // grip curve the drift ends in the step it began.
      if (rearGrip > 0.998f) state.drifting = 0;
    }

    // 5. Slide control against the sideways speed, at most a few g.
    float side = -(fade * slide * S.slideControlMultiplier * x.Dot(v) * kc * m) * viscous;
    // The cap is in multiples of the car's weight: 2 for 1000 kg limits the force to 19620 N
    // either way.
    const float most = S.slideControlMaxMultiplier * kGravity * m;
    if (side > most) side = most;
    if (side < -most) side = -most;
    body.motion.force = body.motion.force + x * side;

    // 6. Surface slow-down.
    body.motion.force = body.motion.force - v * (m * slow);

    // 7. Arcade brake.
    if (car.brake > 0.05f && speed2 > 1.0f) {
      // v / speed is the direction of travel, so full brake at power 1 with three of four wheels
      // down slows the car by 0.75 g. The speed test above keeps the divisor above 1.
      body.motion.force =
          body.motion.force + v * (m * -kGravity * S.arcadeBrakePower * car.brake * kc / speed);
    }
  }

  // 8. Rear grip, held down by the hand brake over time.
  if (car.handbrake >= 0.5f) {
    // The curve is read before the time is advanced, so the first step with the hand brake on uses
    // its value at 0 ms. The lower of drift grip and held grip wins.
    const float held = CurveOr(drift.handBrakeGripCurve, static_cast<float>(state.handbrakeTimeMs), 100.0f) * 0.01f;
    state.rearGripFactor = rearGrip < held ? rearGrip : held;
    state.handbrakeTimeMs += car.worldStepMs;
  } else {
    state.rearGripFactor = rearGrip;
    state.handbrakeTimeMs = 0;
  }

  // Lateral speeds at an axle point along a wheel's side axis.
  const Vector3 frontSide = KC::RotateVector(R, tires[0].wheelFrame.GetRow3(0));
  const Vector3 frontAhead = KC::RotateVector(R, tires[0].wheelFrame.GetRow3(2));
  // Velocity of the axle's middle: the body's own plus what the spin adds at that arm.
  const Vector3 uFront = v + omega.Cross(KC::RotateVector(R, Vector3(0.0f, 0.0f, zFront)));

  // 9. Steering helper: yaw towards the rate the steering asks for.
  if (speed > S.speedFactor.x) {
    const float as = frontSide.Dot(uFront), af = frontAhead.Dot(uFront);
    const float norm = std::sqrt(as * as + af * af);
    const float beta = norm > 0.0f ? WheelAcos(std::fabs(af) / norm) : 0.0f;
    const float T = (S.tireTurnAngleIn + S.tireTurnAngleOut) * 0.5f;
    // Help builds up with the front wheels' slip angle and its input is full once that angle
    // reaches the mean turn angle T; a T of 0 or less feeds in 0.
    const float strength = WheelPow(T > 0.0f ? HelperClamp01(beta / T) : 0.0f, S.smoothing);
    float sigma = car.steering * T;
    if (std::fabs(sigma) <= 0.001f) sigma = 0.0f;
    const float rate = S.turnRate.x + S.turnRate.y * speed + S.turnRate.z * speed2;
    // The target is only ever scaled down: a rate of 4 quarters it, while a rate below 1 leaves it
    // alone.
    const float g = rate > 1.0f ? 1.0f / rate : 1.0f;
    const float target = g * sigma * z.Dot(v);
    float err = target - omega.Dot(y);
    if (target * err <= 0.0f) err = 0.0f;  // adds yaw towards the target, never brakes it
    const float over = speed - S.speedFactor.x;
    // The gain grows with the speed above speedFactor.x, and a full hand brake leaves a quarter of
    // it. Unit inertia times mass turns the wanted angular acceleration into a torque.
    const float tau = (S.speedFactor.z * over + S.speedFactor.y) * over * err * kc * (1.0f - 0.75f * car.handbrake) *
                      strength * car.unitInertiaY * m;
    body.motion.torque = body.motion.torque + y * tau;
  }

  // 10. Anti-spin against a rear axle sliding more than the front one.
  if (speed > 5.0f) {
    const float vf = uFront.Dot(frontSide);
    const Vector3 uRear = v + omega.Cross(KC::RotateVector(R, Vector3(0.0f, 0.0f, zRear)));
    const float vr = uRear.Dot(KC::RotateVector(R, tires[2].wheelFrame.GetRow3(0)));
    // Acts when the axles slide to opposite sides or the rear slides faster: rear 3 and front 1
    // give 2, rear 1 and front 3 give 0, since the car is then not swinging its tail out.
    const float e = (vr * vf < 0.0f || std::fabs(vf) < std::fabs(vr)) ? vr - vf : 0.0f;
    if (std::fabs(e) > S.velocityBias) {
      const float span = S.fadeEndKmh - S.fadeStartKmh;
      // Equal start and end speeds become a plain step instead of a division by zero.
      const float t = span != 0.0f ? HelperClamp01((kmh - S.fadeStartKmh) / span) : (kmh >= S.fadeEndKmh ? 1.0f : 0.0f);
      const float on = (1.0f - t) * S.fadeStartStrength + t * S.fadeEndStrength;
      // Lifting off the throttle never weakens the help below its on-throttle strength.
      const float off = S.offThrottleStrength > on ? S.offThrottleStrength : on;
      const float over = std::fabs(e) - S.velocityBias;
      // Only the part beyond the bias counts: 2 m/s over it with square term 0.5 and linear term 1
      // gives 4, before the cap.
      float k = S.squareTerm * over * over + S.linearTerm * over;
      if (k > S.maxValue) k = S.maxValue;
      if (e < 0.0f) k = -k;
      float T = m * k * 0.5f * kc * fade * antiSpinScale * (car.throttle * on + (1.0f - car.throttle) * off);
      float lever = zFront;
      if (S.useRearGrip) {
        // With the rear axle at negative z, the sign and the lever flip together and the yaw keeps
        // its direction; just its size follows the rear lever.
        T = -T;
        lever = zRear;
      }
      body.motion.torque = body.motion.torque + y * (lever * T);
    }
  }

  // 11. Turbo drive force along the car's forward axis.
  if (const Drivetrain* dt = car.drivetrain) {
    const Engine& engine = dt->engine;
    // The limiter is respected here, so the turbo push vanishes with the engine's torque.
    // effectiveRpm is the value left by the engine's last UpdateTorque.
    float F = car.throttle * kc * m * (engine.boostInput + engine.GetTurboAcceleration(speed)) *
              engine.GetNormalizedTorque(engine.effectiveRpm, dt->shaftSpeed * dt->gearbox.DriveWheelRadius, true) *
              dt->clutch;
    if (dt->GetCurrentGear() == -1) F = -F;
    F *= kGravity;
    body.motion.force = body.motion.force + KC::NormalizeOr(z, Vector3()) * F;
  }

  // 12. Handicap push along the velocity.
  const float push = (state.handicapAcceleration[0] + state.handicapAcceleration[1]) * m;
  if (speed > 0.0f && push != 0.0f) body.motion.force = body.motion.force + v * (push / speed);
}

}  // namespace KGAME
