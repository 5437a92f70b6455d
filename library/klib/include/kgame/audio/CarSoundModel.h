#pragma once
// What a car's sounds compute from the car each frame, apart from the
// components that read the car and talk to the sound engine: the rpm the
// engine sound plays, the per-gear curve, the shift phases, backfires, the
// AI engine's load hold and the tyre noise of a set of wheels. Kept free of
// the engine so that tests drive it with plain numbers.

#include <cstdint>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"

namespace KGAME {
namespace CARSOUND {

// The rpm the sound banks expect: 1000 at idle, 10,000 at the redline. A car
// whose redline is not above its idle rpm (or whose numbers are not finite)
// plays idle instead of dividing by zero.
float RawRpm(float rpm, float idleRpm, float redlineRpm);
// The curve's value at raw × 0.001, times 1000.
float ShapedRpm(const KCORE::HermiteCurve& curve, float rawRpm);

// Index of the engine table's rpm curve for a gear: 0 reverse, 1 to 5 the
// forward gears, 6 neutral and every gear above 5.
int GearCurveIndex(int gear);
// The table's key of that curve.
const char* GearCurveKey(int gear);
constexpr int kGearCurves = 7;

// A gear change counts as a downshift into a forward gear only.
inline bool IsDownshift(int gear, int previousGear) { return gear > 0 && gear < previousGear; }
// A backfire on a downshift when backfires are on and the draw in [0, 1)
// lies below the probability.
inline bool Backfires(bool enabled, bool downshift, float probability, float draw) {
  return enabled && downshift && draw < probability;
}

// The player engine's settings beside its curves.
struct EngineSoundTuning {
  KCORE::HermiteCurve gearCurves[kGearCurves];
  KCORE::HermiteCurve shiftRpmCurve;      // thousands over the time since the shift began
  KCORE::HermiteCurve postShiftRpmCurve;  // thousands over the post-shift time
  float postShiftTime = 0.0f;
  float stateEffectDrop = 0.0f;
  bool backfireEnabled = false;
  float backfireProbability = 0.0f;
};

// One frame of the car as the player engine sound reads it.
struct EngineSoundInput {
  float dt = 0.0f;
  float rpm = 0.0f, idleRpm = 0.0f, redlineRpm = 0.0f;
  float throttle = 0.0f;    // the controllers' fourth control value
  float engineLoad = 0.0f;  // the engine's load reading
  int gear = 0;
  bool anyTyreInContact = true;
  float backfireDraw = 1.0f;  // uniform in [0, 1)
};

// What one frame asks the sound engine for.
struct EngineSoundFrame {
  float rpm = 0.0f;
  float load = 0.0f;
  float stateEffect = 0.0f;
  float flyTime = 0.0f;
  bool postShiftStart = false;
  bool postPostShiftStart = false;
  bool postLanding = false;
  bool setFlyTime = false;  // the global fly-time parameter gets flyTime
  bool postBackfire = false;
  bool downshift = false;
};

// The player engine's state between frames: shift phases, the engine-state
// effect, airborne time.
class EngineSoundModel {
 public:
  // The drivetrain's calls.
  void OnGearShift(int gear, int direction, float duration);
  void OnShiftDone() { shifting_ = false; }

  EngineSoundFrame Step(const EngineSoundTuning& tuning, const EngineSoundInput& in);
  void Reset();

  bool IsShifting() const { return shifting_; }
  bool IsAirborne() const { return airborne_; }
  int GetShiftGear() const { return shiftGear_; }
  int GetShiftDirection() const { return shiftDirection_; }
  float GetShiftDuration() const { return shiftDuration_; }

 private:
  bool shifting_ = false;
  int shiftGear_ = 0, shiftDirection_ = 0;
  float shiftDuration_ = 0.0f;
  float shiftTime_ = 0.0f;
  bool shiftStartSent_ = false;
  bool postShiftActive_ = false;
  float postShiftTime_ = 0.0f;
  bool postShiftSent_ = false;
  float stateEffect_ = 0.0f;
  int previousGear_ = 0;
  bool airborne_ = false;
  float flyTime_ = 0.0f;
};

// The AI engine's load: held for a while when the throttle rises above it,
// then following the throttle (at least 0.1), snapped onto the limits.
class AiEngineLoad {
 public:
  float Step(float dt, float throttle, float transitionTime, float loadMin, float loadMax);
  float GetLoad() const { return load_; }
  float GetHold() const { return hold_; }

 private:
  float load_ = 0.0f;
  float hold_ = 0.0f;
};

// The AI engine's crash reaction: raised once per cool-down.
class CrashReaction {
 public:
  // True when the reaction parameter is to be raised to 1.
  bool OnCrash(float coolDown);
  // True when the reaction parameter is to fall back to 0.
  bool Step(float dt);
  bool IsCounting() const { return counting_; }

 private:
  float left_ = 0.0f;
  float length_ = 0.0f;
  bool counting_ = false;
};

// Speed towards (+) or away from (-) the reference car in km/h, smoothed:
// sign × |d| × 3.6 × 0.15 + previous × 0.85 with d the velocity difference.
float RelativeSpeedStep(const KCORE::Vector3& position, const KCORE::Vector3& velocity,
                        const KCORE::Vector3& referencePosition, const KCORE::Vector3& referenceVelocity,
                        float previous);

// Tyre noise from the wheels of a car.
struct SkidPair {
  float longitudinal = 0.0f;  // clamped to [-12, 12]
  float lateral = 0.0f;
};
struct SurfaceSkid {
  float wheelSpin = 0.0f;
  float brake = 0.0f;
  float slide = 0.0f;
  float generalSkid = 0.0f;
};
// Walks the wheels in slot order (a wheel not in contact gives (0, 0)).
SurfaceSkid AggregateSkids(const SkidPair* pairs, int count);

}  // namespace CARSOUND
}  // namespace KGAME
