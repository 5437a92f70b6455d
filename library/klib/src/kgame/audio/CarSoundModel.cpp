/*
 * Turns car state into values and one-shot triggers for the sound engine, without calling that
 * engine itself. The player's engine model keeps state between steps, so gear shifts, landings and
 * their after-effects trigger once and then fade. Smaller helpers cover the AI engine's load, the
 * crash cool-down, smoothed relative speed and the skid values of the tyres. Timers advance with
 * the step time they are given, while the state effect and the relative speed change by a fixed
 * amount or share per call.
 */
#include "kgame/audio/CarSoundModel.h"

#include <algorithm>
#include <cmath>

namespace KGAME {
namespace CARSOUND {

namespace {

float CarSoundClamp(float value, float low, float high) { return std::min(std::max(value, low), high); }

// The order must match GearCurveIndex: reverse first, then gears 1 to 6.
const char* const kCarSoundGearKeys[kGearCurves] = {
    "RpmCurveGear_Rev", "RpmCurveGear_01", "RpmCurveGear_02", "RpmCurveGear_03",
    "RpmCurveGear_04",  "RpmCurveGear_05", "RpmCurveGear_06",
};

}  // namespace

float RawRpm(float rpm, float idleRpm, float redlineRpm) {
  const float span = redlineRpm - idleRpm;
  // A car whose data puts the redline at or below idle would divide by zero
  // (or flip the scale): it plays idle.
  if (!(span > 1e-3f) || !std::isfinite(span) || !std::isfinite(rpm)) return 1000.0f;
  // Maps idle to 1000 and redline to 10000. With idle 1000 and redline 7000, 4000 rpm gives 5500.
  // Nothing is clamped, so revs beyond the redline go above 10000.
  return 1000.0f + 9000.0f * (rpm - idleRpm) / span;
}

// The curve works in thousands on both axes: 5500 is looked up at 5.5, and a result of 6 becomes
// 6000.
float ShapedRpm(const KCORE::HermiteCurve& curve, float rawRpm) { return curve.Evaluate(rawRpm * 0.001f) * 1000.0f; }

int GearCurveIndex(int gear) {
  if (gear == -1) return 0;
  if (gear >= 1 && gear <= 5) return gear;
  // Gear 0 and gears from 6 upwards share the last curve.
  return 6;
}

const char* GearCurveKey(int gear) { return kCarSoundGearKeys[GearCurveIndex(gear)]; }

// Nothing is triggered here; the next Step reports the start. A shift during a shift starts the
// curve again from time 0.
void EngineSoundModel::OnGearShift(int gear, int direction, float duration) {
  shifting_ = true;
  shiftGear_ = gear;
  shiftDirection_ = direction;
  shiftDuration_ = duration;
  shiftTime_ = 0.0f;
  shiftStartSent_ = false;
}

void EngineSoundModel::Reset() { *this = EngineSoundModel(); }

EngineSoundFrame EngineSoundModel::Step(const EngineSoundTuning& tuning, const EngineSoundInput& in) {
  EngineSoundFrame out;
  // The throttle counts as 0 during a shift. With throttle 0.5 and engine load 1000 the result is
  // 0.5 + 0.2 = 0.7, but 0.2 while shifting.
  const float base = shifting_ ? 0.0f : in.throttle;
  out.load = CarSoundClamp(base + CarSoundClamp(in.engineLoad * 0.0002f, -1.0f, 1.0f), -1.0f, 1.0f);

  // Has to be worked out before previousGear_ is overwritten.
  out.downshift = IsDownshift(in.gear, previousGear_);
  previousGear_ = in.gear;

  out.rpm = ShapedRpm(tuning.gearCurves[GearCurveIndex(in.gear)], RawRpm(in.rpm, in.idleRpm, in.redlineRpm));

  if (!in.anyTyreInContact) {
    airborne_ = true;
  } else {
    // Reported once, on the first step with contact after a step without any.
    if (airborne_) out.postLanding = true;
    airborne_ = false;
    flyTime_ = 0.0f;
    out.setFlyTime = true;
  }

  if (shifting_) {
    if (!shiftStartSent_) {
      out.postShiftStart = true;
      shiftStartSent_ = true;
    }
    out.rpm += tuning.shiftRpmCurve.Evaluate(shiftTime_) * 1000.0f;
    shiftTime_ += in.dt;
    // Arms the phase that follows the shift. It starts with the first step in which shifting_ is
    // no longer set.
    postShiftActive_ = true;
    postShiftTime_ = 0.0f;
    postShiftSent_ = false;
  } else {
    shiftTime_ = 0.0f;
    shiftStartSent_ = false;
    if (postShiftActive_) {
      if (postShiftTime_ <= tuning.postShiftTime) {
        if (!postShiftSent_) {
          out.postPostShiftStart = true;
          postShiftSent_ = true;
          stateEffect_ = 1.0f;
        }
        out.rpm += tuning.postShiftRpmCurve.Evaluate(postShiftTime_) * 1000.0f;
        postShiftTime_ += in.dt;
      } else {
        postShiftActive_ = false;
        postShiftTime_ = 0.0f;
      }
    }
  }

  // Falls per step, not per second. With a drop of 0.25 the step that sets it to 1 already reports
  // 0.75, then 0.5, 0.25 and 0.
  stateEffect_ = stateEffect_ >= 0.1f ? stateEffect_ - tuning.stateEffectDrop : 0.0f;
  out.stateEffect = stateEffect_;

  if (!in.anyTyreInContact) {
    flyTime_ += in.dt;
    out.setFlyTime = true;
  }
  out.flyTime = flyTime_;

  out.postBackfire = Backfires(tuning.backfireEnabled, out.downshift, tuning.backfireProbability, in.backfireDraw);
  return out;
}

// Delays a rising load but lets it fall at once when no hold is running. With load 0.3, throttle
// 0.8 and a transition time of 0.5 s, the load stays at 0.3 for half a second and then jumps to
// the throttle of that moment, with 0.1 as the floor.
float AiEngineLoad::Step(float dt, float throttle, float transitionTime, float loadMin, float loadMax) {
  if (hold_ > 0.0f) {
    // The hold only delays a rise: once it runs out the load takes the
    // throttle (holding again at once would never let the load rise).
    hold_ -= dt;
    if (hold_ <= 0.0f) {
      hold_ = 0.0f;
      load_ = std::max(throttle, 0.1f);
    }
  } else if (transitionTime > 0.0f && load_ > 0.0f && throttle > load_) {
    hold_ = transitionTime;
  } else {
    hold_ = 0.0f;
    load_ = std::max(throttle, 0.1f);
  }
  if (std::fabs(load_ - loadMin) <= 0.0001f) {
    load_ = loadMin;
  } else if (std::fabs(load_ - loadMax) <= 0.0001f) {
    load_ = loadMax;
  }
  return load_;
}

bool CrashReaction::OnCrash(float coolDown) {
  length_ = coolDown;
  // A crash during the count neither restarts it nor reports a new reaction.
  if (counting_ && left_ > 0.0f) return false;
  left_ = length_;
  counting_ = true;
  return true;
}

// Returns true once, on the step in which the time runs out.
bool CrashReaction::Step(float dt) {
  if (!counting_) return false;
  left_ -= dt;
  if (left_ > 0.0f) return false;
  counting_ = false;
  return true;
}

float RelativeSpeedStep(const KCORE::Vector3& position, const KCORE::Vector3& velocity,
                        const KCORE::Vector3& referencePosition, const KCORE::Vector3& referenceVelocity,
                        float previous) {
  const KCORE::Vector3 d = velocity - referenceVelocity;
  const float sign = (referencePosition - position).Dot(d) >= 0.0f ? 1.0f : -1.0f;
  // Positive while moving towards the reference. From 0, closing at 10 m/s (36 km/h) gives 5.4 on
  // the first call and 9.99 on the second.
  return sign * d.Length() * 3.6f * 0.15f + previous * 0.85f;
}

SurfaceSkid AggregateSkids(const SkidPair* pairs, int count) {
  SurfaceSkid out;
  if (!pairs || count <= 0) return out;
  float spin = pairs[0].longitudinal;
  float brake = pairs[0].longitudinal;
  float maxLateral = pairs[0].lateral;
  float minLateral = pairs[0].lateral;
  for (int i = 1; i < count; ++i) {
    const float value = pairs[i].longitudinal;
    const float previous = pairs[i - 1].longitudinal;
    if (value > previous && value > 0.0f) spin = value;
    if (value < previous && value < 0.0f) brake = value;
    maxLateral = std::max(maxLateral, pairs[i].lateral);
    minLateral = std::min(minLateral, pairs[i].lateral);
  }
  out.wheelSpin = spin / 12.0f;
  out.brake = -brake / 12.0f;
  // Takes the strongest sideways speed in either direction: -8 and 3 give 8 * 0.05 = 0.4.
  out.slide = std::max(maxLateral, -minLateral) * 0.05f;
  out.generalSkid = std::min(out.wheelSpin + out.brake + out.slide, 1.0f);
  return out;
}

}  // namespace CARSOUND
}  // namespace KGAME
