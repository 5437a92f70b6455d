// The chase tracker's frame: heading and angle springs, key offsets bent by
// the driving state, blending, shakes, walls and the field of view.

#include <algorithm>
#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/shape/Shape.h"
#include "kcore/math/MathRandom.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/car/component/Car.h"
#include "kgame/chasecam/CameraMath.h"
#include "kgame/chasecam/CarClassicCameraTracker.h"

namespace KGAME {

namespace {

using KCORE::Vector3;

// RotX(a) and RotY(a) for row vectors.
Vector3 ChaseRotX(const Vector3& v, float a) {
  // A quarter turn takes (0, 0, 1) to (0, -1, 0), so a positive angle lowers the Z axis.
  const float c = std::cos(a), s = std::sin(a);
  return Vector3(v.x, v.y * c - v.z * s, v.y * s + v.z * c);
}
Vector3 ChaseRotY(const Vector3& v, float a) {
  // A quarter turn takes (0, 0, 1) to (1, 0, 0), which matches yaw angles made with atan2(x, z).
  const float c = std::cos(a), s = std::sin(a);
  return Vector3(v.x * c + v.z * s, v.y, -v.x * s + v.z * c);
}

// A zero vector comes back unchanged instead of being divided by zero.
Vector3 ChaseNormalized(const Vector3& v) {
  const float l = v.Length();
  return l > 0.0f ? v * (1.0f / l) : v;
}

// How far ahead a camera without a target object looks.
constexpr float kChaseLookAhead = 10.0f;
// The camera keeps at least this far from the aim point horizontally.
constexpr float kChaseMinAimDistance = 3.0f;

}  // namespace

// The values one update passes between its steps.
struct CarClassicCameraTracker::Frame {
  float dt = 0.0f;
  Vector3 R, U, F, P, v, w;
  // O starts as the camera offset in the key's own axes and is later turned into world axes; G is
  // the aim point in the world.
  Vector3 O, G;
  // Signed speed along the nose, times 3.6 and negative in reverse, whereas v keeps the body's own
  // unit.
  float speed = 0.0f;
  bool boosting = false;
  bool throttleOn = false;
  bool shifting = false;
  float shiftDuration = 0.0f;
  float averageSpeedChange = 0.0f;
};

// Open when the time scale is at least one: 1/1 passes, 1/2 does not. Shakes are held back while
// it is shut.
bool CarClassicCameraTracker::IsFrameGateOpen(const CameraFrameContext& context) {
  const KENGINE::Fraction& scale = context.frame.timeScale;
  return scale.denominator <= scale.numerator;
}

bool CarClassicCameraTracker::TrackAirborne(float dt, int airborneWheels, int tireCount, float contactHeightSum) {
  ChaseCameraState& s = state;
  const float before = s.airFall;
  s.airborneWheels = airborneWheels;
  s.avgTireContactHeight = tireCount > 0 ? contactHeightSum / static_cast<float>(tireCount) : 0.0f;
  if (tireCount > 0 && airborneWheels == tireCount) {
    s.allWheelsAirborne = true;
    s.airFallRate += dt * 12.5f;
  } else {
    s.allWheelsAirborne = false;
    // Reads airFall before it is cleared below. A fall of 0.2 gives the minimum impulse of 2500,
    // one of 1.0 gives 7500; ProcessShakes uses it up.
    if (s.airFall > 0.1f) {
      s.landingImpulse = std::max(s.airFall * 7500.0f, 2500.0f);
      // Puts a running pulse past its end so that ApplyPulses finishes it at its next run.
      if (s.pulseTimer > 0.0f) s.pulseTimer = s.pulseDuration + 0.0001f;
    }
    s.airFallRate = 0.0f;
    s.airFall = 0.0f;
  }
  s.airFall = s.airFall + dt * s.airFallRate;
  if (s.airFall < 0.0f) s.airFall = 0.0f;
  if (s.airFall > 8.0f) s.airFall = 8.0f;
  return before <= 0.00001f && s.airFall >= 0.00001f;
}

// The summed differences cancel down to newest minus oldest, and the factor is 1/11. Speeds of 22
// and 0 at the two ends give 2.
float CarClassicCameraTracker::PushSpeed(float speed) {
  float* h = state.speedHistory;
  for (int i = ChaseCameraState::kSpeedHistory - 1; i > 0; --i) h[i] = h[i - 1];
  h[0] = speed;
  float sum = 0.0f;
  for (int i = 0; i + 1 < ChaseCameraState::kSpeedHistory; ++i) sum += h[i] - h[i + 1];
  return sum * 0.09090909f;
}

// Changes the offset, aim point and up vector before Update turns the offset into world axes. The
// easing weights apply per update and do not depend on dt.
void CarClassicCameraTracker::ApplyOffsetModifiers(Frame& f) {
  ChaseCameraState& s = state;
  // Acceleration offset.
  float a = f.averageSpeedChange;
  if (a < -2.0f) a = -2.0f;
  if (a > 2.0f) a = 2.0f;
  float goal = 0.0f;
  if (a >= 0.0f) {
    // Gaining speed moves the offset at any throttle. Losing speed does so only with the throttle
    // on; otherwise the goal is zero and the offset eases out.
    goal = a * GetSetting(kAccelerationOffsetXZAccelerating);
  } else if (f.throttleOn) {
    goal = a * GetSetting(kAccelerationOffsetXZBraking);
  }
  const float as = GetSetting(kAccelerationOffsetChangeSpeed);
  s.accelOffset = (1.0f - as) * s.accelOffset + as * goal;
  f.O.z -= s.accelOffset;

  // Drift: how much the car moves sideways to its nose, faded in below 90.
  const float sm = f.v.Length() * 3.6f;
  float drift = 0.0f;
  if (s.airFall < 0.2f) {
    // A total speed of 45 with 36 along the nose gives 0.2, halved to 0.1 by the fade. Reversing,
    // or being in the air for a while, gives no drift.
    drift = (sm > 6.0f && f.speed > 0.0f) ? 1.0f - f.speed / sm : 0.0f;
    if (sm < 90.0f) drift = drift * sm * 0.011111111f;
  }
  float x = GetSetting(kPositionOffsetDrifting) * drift;
  const float mx = GetSetting(kPositionOffsetDriftingMax);
  // The side depends on which way the car slides along its X row; the limit applies on both sides.
  if (f.R.Dot(f.v) < 0.0f) {
    x = std::min(x, mx);
  } else {
    x = std::max(-x, -mx);
  }
  s.driftX = s.firstFrame ? x : 0.97f * s.driftX + 0.03f * x;
  f.O.x += s.driftX;

  const float z = GetSetting(kZOffsetDrifting) * drift;
  s.driftZ = 0.97f * s.driftZ + 0.03f * z;
  f.O.z -= s.driftZ;
  if (s.firstFrame) s.driftZ = z;

  const float y = std::min(GetSetting(kYOffsetDrifting) * drift, GetSetting(kYOffsetDriftingMax));
  s.driftY = 0.99f * s.driftY + 0.01f * y;
  f.O.y -= s.driftY;
  if (s.firstFrame) s.driftY = y;
  if (!lookActive) f.G.y -= s.driftY;

  const float t = std::min(GetSetting(kTargetOffsetDrifting) * drift, GetSetting(kTargetOffsetDriftingMax));
  s.driftTarget = s.firstFrame ? t : 0.97f * s.driftTarget + 0.03f * t;
  // The yaw is the heading plus half a turn, so subtracting its sine and cosine moves the aim
  // point forward along the heading. The look view leaves the aim point alone.
  if (!lookActive) {
    f.G.x -= std::sin(s.yaw) * s.driftTarget;
    f.G.z -= std::cos(s.yaw) * s.driftTarget;
    f.G.y -= s.driftTarget * 0.2f;
  }

  float tiltGoal = (s.airFall < 0.2f ? GetSetting(kTiltSuspension) * 0.2f : 0.0f) + GetSetting(kTiltDrifting) * drift;
  // The limit covers the suspension and drift parts together, not the drift part alone.
  tiltGoal = std::min(tiltGoal, GetSetting(kTiltDriftingMax));
  const float c = GetSetting(kTiltChangeSpeed);
  s.tilt = s.firstFrame ? tiltGoal : c * tiltGoal + (1.0f - c) * s.tilt;
  if (!lookActive) {
    up.x = -std::sin(s.yaw) * s.tilt;
    up.z = -std::cos(s.yaw) * s.tilt;
  } else {
    up.x = up.z = 0.0f;
  }
}

// One pulse runs at a time, and a new one replaces it. The order of the tests sets the priority
// when several begin in the same update. A positive timer means running.
void CarClassicCameraTracker::ApplyPulses(Frame& f, bool airStarted, bool boostStarted) {
  ChaseCameraState& s = state;
  const float sm = f.v.Length();
  // Here sm is without the factor 3.6, unlike in ApplyOffsetModifiers.
  if (airStarted && sm > 20.0f && f.v.y > 7.0f) {
    s.pulseKind = kPulseTakeOff;
    s.pulseDuration = 1.0f;
    s.pulseTimer = 0.01f;
  } else if (boostStarted) {
    s.pulseKind = kPulseBoost;
    s.pulseDuration = 1.2f;
    // Allows the wider view in Update; a hit pulse clears it again, which also ends the boost
    // view.
    s.boostPulse = true;
    s.pulseTimer = 0.01f;
  } else if (f.throttleOn && s.prevSpeedMagnitude > sm && s.prevSpeedMagnitude > 2.0f && f.speed > 2.0f) {
    // There is no test for a first time here, so each update that goes on losing speed under
    // throttle restarts the pulse.
    s.pulseKind = kPulseHit;
    s.pulseDuration = 1.2f;
    s.boostPulse = false;
    s.pulseTimer = 0.01f;
  } else if (f.shifting && !s.prevShifting && f.F.Dot(f.v) > 0.1f && !f.boosting) {
    s.pulseKind = kPulseGearChange;
    s.pulseDuration = f.shiftDuration * 2.4f;
    s.pulseTimer = 0.01f;
  }
  if (s.pulseTimer > 0.0f) {
    s.pulseTimer += f.dt;
    const float t = s.pulseTimer;
    const float d = s.pulseDuration > 0.0f ? s.pulseDuration : 1.0f;
    // Rises from 0 to 2 at half time and back to 0, so the pulse joins smoothly at both ends. At
    // its peak a hit lifts the offset by 0.14 and a boost lowers it by 0.44.
    const float c = 1.0f - std::cos(kTwoPi * t / d);
    if (s.pulseKind == kPulseHit) {
      f.O.y += c * 0.07f;
    } else if (s.pulseKind == kPulseBoost) {
      f.O.y -= c * 0.22f;
    } else if (s.pulseKind == kPulseTakeOff || s.pulseKind == kPulseGearChange) {
      const float half = d * 0.5f;
      const float zs = GetSetting(kGearChangeZShift);
      // The shift grows along a sine to its full size at half time, then falls in a straight line
      // and is gone after three quarters. With d 1 and zs 0.3 it is 0.3 at 0.5, 0.15 at 0.625 and
      // 0 at 0.75.
      if (t < half) {
        f.O.z += std::sin(t * kPi / d) * zs;
      } else {
        f.O.z += std::max(zs - (2.0f / half) * zs * (t - half), 0.0f);
      }
    }
    if (t >= s.pulseDuration) {
      s.boostPulse = false;
      s.pulseTimer = -1.0f;
    }
  }
  s.prevSpeedMagnitude = sm;
  s.prevShifting = f.shifting;
}

void CarClassicCameraTracker::SmoothLookAngles(float dt) {
  const float r = dt * 3.0f;
  const Vector3& goal = state.requestedLookAngles;
  // A gap this large comes from an angle that wrapped around, such as 6.2 to 0.1. Easing over it
  // would swing the view nearly all the way round.
  if (std::fabs(lookAngles.y - goal.y) > 5.0f) lookAngles.y = goal.y;
  lookAngles.x += (goal.x - lookAngles.x) * r;
  lookAngles.y += (goal.y - lookAngles.y) * r;
  lookAngles.z += (goal.z - lookAngles.z) * r;
}

// Looks from beside the car towards the camera, at the camera's height, and pulls c in if
// something is in the way. Without a world nothing is hit and c stays unchanged.
bool CarClassicCameraTracker::ProbeWall(const KC::World* world, Vector3& c, const Vector3& carPosition) {
  Vector3 d(c.x - carPosition.x, 0.0f, c.z - carPosition.z);
  if (d.x * d.x + d.z * d.z > 0.0001f) d = ChaseNormalized(d);
  const Vector3 start(carPosition.x + 1.2f * d.x, c.y, carPosition.z + 1.2f * d.z);
  Vector3 e = c - start;
  const float length = e.Length();
  // The probe reaches 1.5 past the camera, so a wall just behind it already counts.
  const float total = length + 1.5f;
  if (length * length > 0.0001f) e = e * (1.0f / length);
  float fraction = 1.0f;
  CameraMath::ProbeSegment(world, start, start + e * total, fraction, nullptr);
  if (fraction < 1.0f) {
    // Scaling only the real length keeps a gap to the wall. With length 4.5 the probe is 6 long; a
    // hit at 0.5 is 3 away, and the camera goes to 2.25. At least 0.1 is kept from the start
    // point.
    c = start + e * std::max((total - 1.5f) * fraction, 0.1f);
    return true;
  }
  return false;
}

void CarClassicCameraTracker::ReadShakeInput(ChaseShakeInput& input, float& engineSpeed, float& largestSlip) const {
  engineSpeed = 0.0f;
  largestSlip = 0.0f;
  if (!car_) return;
  const Car::CameraImpacts impacts = car_->TakeCameraImpacts();
  for (int i = 0; i < 4; ++i) {
    // Impacts with a value of 1000 or less are dropped, so light contact does not shake the
    // camera.
    input.channels[i] = impacts.values[i] > 1000.0f ? impacts.vectors[i] : Vector3();
  }
  input.reference = impacts.reference;
  engineSpeed = car_->GetRpm();
  for (int slot = 0; slot < Car::kTireSlots; ++slot) {
    const TireModel& tire = car_->GetTireModel(slot);
    if (!tire.inUse) continue;
    const float slip = std::min(std::fabs(tire.slipRatio), 10.0f);
    if (slip > largestSlip) largestSlip = slip;
  }
}

void CarClassicCameraTracker::ProcessShakes(float dt, const ChaseShakeInput& input, const KCORE::Matrix4& rotation,
                                            float carSpeed, float engineSpeed, float largestSlip) {
  ChaseCameraState& s = state;
  const Vector3 R = rotation.GetRow3(0), U = rotation.GetRow3(1), F = rotation.GetRow3(2);
  // Uses the count from before this call. After enough slow updates in a row the springs take no
  // new kicks but still ring out.
  const bool kickAllowed = s.slowFrames < kSlowFramesLimit;
  KCORE::RandomMT& random = CameraMath::CameraRandom();
  for (auto& owned : shakes_) {
    CameraSpring& spring = *owned;
    const bool triggered = spring.IsTriggered();
    const bool enabled = spring.IsEnabled();
    if (triggered) spring.Reset();
    // Input is taken when exactly one of the two flags is set; with both or neither the spring is
    // merely stepped.
    if (triggered != enabled) {
      const uint32_t type = spring.GetInputType();
      if (type & (kInputImpacts | kInputCarHits | kInputLanding)) {
        Vector3 v;
        if (type & kInputImpacts) {
          v = v + input.channels[0] + input.channels[3];
          const float m = v.Length();
          // Brings noticeable impacts into 3000 to 15000: a length of 1200 becomes 3000 and 40000
          // becomes 15000. Up to 1 the vector is left as it is.
          if (m > 1.0f && m < 3000.0f) {
            v = v * (3000.0f / m);
          } else if (m > 15000.0f) {
            v = v * (15000.0f / m);
          }
        }
        if (type & kInputCarHits) v = v + input.channels[1];
        if (type & kInputLanding) {
          if (s.avgTireContactHeight < input.reference.y) v = v + input.channels[2];
          if (s.landingImpulse > 1.0f) {
            v.y += s.landingImpulse;
            // The first spring in the list that takes landings uses up the impulse, so the order
            // of the springs decides which one gets it.
            s.landingImpulse = 0.0f;
          }
        }
        if (std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z) > 0.00001f && kickAllowed) {
          const Vector3 scales = spring.GetInputScales();
          // While a landing impulse is still waiting, the vector goes in without the swizzle.
          const Vector3 m = s.landingImpulse == 0.0f ? spring.Swizzle(v) : v;
          const Vector3 w(scales.x * m.x, scales.y * m.y, scales.z * m.z);
          // The scaled parts lie along the car's axes; its rows turn them into a world direction.
          spring.AddShake(R * w.x + U * w.y + F * w.z);
        }
      } else if (type & (kInputEngine | kInputTireSlip)) {
        // One word is drawn per spring that gets here, and about one draw in ten gives a kick.
        // Engine speed takes precedence if the type has both bits.
        const float u = CameraMath::UniformFromWord(random.Next());
        Vector3 v;
        if (u > 0.9f) {
          const float k = spring.ApplyInputModifier((type & kInputEngine) ? engineSpeed : largestSlip);
          v = Vector3(k, k, k);
        }
        if (std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z) > 0.0001f && kickAllowed) {
          const Vector3 scales = spring.GetInputScales();
          const Vector3 m = spring.Swizzle(v);
          const Vector3 w(scales.x * m.x, scales.y * m.y, scales.z * m.z);
          spring.AddShake(R * w.x + U * w.y + F * w.z);
        }
      }
    }
    spring.Step(dt, s.shakePositionOffset, s.shakeTargetOffset);
  }
  // Leans the up vector against the shake. Setting y to 1 before normalising rebuilds the vector
  // from the tilt that ApplyOffsetModifiers put in x and z.
  up.x -= s.shakePositionOffset.x * 0.25f;
  up.z -= s.shakePositionOffset.z * 0.25f;
  up.y = 1.0f;
  up = ChaseNormalized(up);
  s.slowFrames = carSpeed >= 3.0f ? 0 : s.slowFrames + 1;
}

// Shakes the camera on request by posing as a landing: three random parts of 1000 to 1500 times
// the strength go into channel 2. The reference height of 999 is there to pass the contact height
// test in ProcessShakes.
void CarClassicCameraTracker::Shake(const CameraFrameContext& context, float strength) {
  state.shakePositionOffset = state.shakeTargetOffset = Vector3();
  if (!IsFrameGateOpen(context)) return;
  KCORE::RandomMT& random = CameraMath::CameraRandom();
  float axes[3];
  for (float& axis : axes) {
    const float magnitude = (CameraMath::UniformFromWord(random.Next()) * 500.0f + 1000.0f) * strength;
    axis = magnitude * CameraMath::SignFromLowestBit(random.Next());
  }
  ChaseShakeInput input;
  input.channels[2] = Vector3(axes[0], axes[1], axes[2]);
  input.reference = Vector3(0.0f, 999.0f, 0.0f);
  const KCORE::Matrix4 rotation = car_ ? car_->GetTransform() : KCORE::Matrix4::Identity();
  const float speed = car_ ? car_->GetVelocity().Length() : 0.0f;
  ProcessShakes(0.01f, input, rotation, speed, car_ ? car_->GetRpm() : 0.0f, 0.0f);
}

void CarClassicCameraTracker::Update(const CameraFrameContext& context, KCORE::Camera* camera) {
  // Without a car the published body is followed (no wheels, drivetrain or
  // hits to read).
  const KC::Body* followed = car_ ? &car_->GetBody() : GetCameraPublished().body2;
  if (!followed || !camera) return;
  // During a reload the camera and the tracker's state both stay as they are.
  if (car_ && car_->GetReloadState() != 0) return;
  ChaseCameraState& s = state;
  Frame f;
  f.dt = context.stepSeconds;
  const KCORE::Matrix4 body = followed->GetTransform();
  f.R = body.GetRow3(0);
  f.U = body.GetRow3(1);
  f.F = body.GetRow3(2);
  f.P = body.GetTranslation();
  f.v = followed->motion.linearVelocity;
  f.w = followed->motion.angularVelocity;
  Vector3 e(1.0f, 1.0f, 1.0f);
  if (const KC::kpShape* shape = followed->shape) {
    e = Vector3(shape->boundsHalfExtents[0], shape->boundsHalfExtents[1], shape->boundsHalfExtents[2]);
  }

  const bool fixedSetting = IsFixedMovement();
  const int cameraIndex = carTarget_ ? carTarget_->GetCurrentIndex() : 0;
  // Camera index 1 or 2 only changes the up vector. The setting itself also turns off the angle
  // springs, the offset changes and the pulses.
  const bool fixed = fixedSetting || cameraIndex == 1 || cameraIndex == 2;

  // Restore of a captured start pose ("Play_pre_race_camera" waits for the
  // audio event system).
  if (s.startState == 2) {
    // The pose was saved at the end of an earlier update. The state returns to 0 even without a
    // slot, so this is tried once.
    if (cameraSlot) {
      KCORE::Camera previous = cameraSlot->GetPreviousCamera();
      previous.matrix = s.savedMatrix;
      previous.matrix.SetTranslation(s.savedPosition);
      previous.fov = s.savedFov;
      cameraSlot->SetPreviousCamera(previous);
    }
    s.startState = 0;
  }

  // Must be read before the new value is written, since the result is eased from it.
  const float fov0 = camera->fov;
  const Vector3 blend = GetSetting(kBoundingBoxPositionBlend);
  // The half extents are normalised, so they give proportions rather than size. Extents of (1, 2,
  // 2) with the fallback blend raise the anchor by about 0.53.
  const Vector3 en = ChaseNormalized(e);
  const Vector3 T = f.P + Vector3(en.x * blend.x, en.y * blend.y, en.z * blend.z);

  // Heading goal: the car's nose at low speed, blended towards the direction
  // of travel as the horizontal speed grows.
  const float h2 = f.v.x * f.v.x + f.v.z * f.v.z;
  const float ts = GetSetting(kLinearVelocityThresholdStart), te = GetSetting(kLinearVelocityThresholdEnd);
  const float s2 = ts * ts, n2 = te * te;
  const float k = GetSetting(kZAxisInterpolationRatio);
  Vector3 goal = f.F;
  if (h2 >= s2) {
    const Vector3 travel = ChaseNormalized(f.v);
    float r = k;
    if (h2 < n2) {
      // Thresholds are compared as squares. With the fallbacks 2 and 8 and a speed of 5, t is 0.35
      // and the nose keeps about 0.85 of the weight. The n2 test avoids dividing by zero when both
      // thresholds are equal.
      const float t = n2 > s2 ? (h2 - s2) / (n2 - s2) : 1.0f;
      const float ease = std::pow(std::sin(t * 3.141592f * 0.5f), 1.5f);
      r = ease * k + (1.0f - ease);
    }
    goal = travel * (1.0f - r) + f.F * r;
  }
  const float cz = GetSetting(kChangeSpeedZAxis);
  s.heading = ChaseNormalized(s.heading * (1.0f - cz) + ChaseNormalized(goal) * cz);
  const Vector3 n = s.heading;
  if (fixed) up = ChaseNormalized(f.R.Cross(n));

  float p = std::atan2(s.heading.y, std::sqrt(s.heading.x * s.heading.x + s.heading.z * s.heading.z));
  // With one to three wheels off the ground, a rising heading is not followed.
  if (s.airborneWheels >= 1 && s.airborneWheels <= 3 && p > 0.0f) p = 0.0f;
  if (IsJumpRotationValid()) {
    if (s.airFall > 0.2f) {
      // With the fallbacks the view tips by 0.3 per second down to -0.25, then returns to 0 at 0.6
      // per second. It is added to the pitch goal, so the pitch spring still smooths it.
      s.jumpRotation = std::max(s.jumpRotation - GetSetting(kJumpRotationXIncreaseVelocity) * f.dt,
                                -GetSetting(kJumpRotationXMax));
    } else {
      s.jumpRotation = std::min(s.jumpRotation + GetSetting(kJumpRotationXDecreaseVelocity) * f.dt, 0.0f);
    }
    p += s.jumpRotation;
  }
  const float yGoal = std::atan2(n.x, n.z) + kPi;
  const float ep = p - s.pitch;
  float ey = yGoal - s.yaw;
  // Takes the shorter way round: a goal of 6.2 from a yaw of 0.1 is a turn of about -0.18, not
  // 6.1.
  if (std::fabs(ey) > kPi) ey = ey > 0.0f ? ey - kTwoPi : ey + kTwoPi;
  const float er = -s.roll;
  if (fixedSetting) {
    s.pitch = p;
    s.yaw = yGoal;
    s.roll = 0.0f;
  } else {
    // Each angle moves by a share of its error plus a share of the error's change since the last
    // update, so the previous errors must be stored afterwards.
    const Vector3 P3 = GetSetting(kStiffnessP), D3 = GetSetting(kStiffnessD);
    s.pitch += P3.x * ep + D3.x * (ep - s.prevAngleError.x);
    s.yaw += P3.y * ey + D3.y * (ey - s.prevAngleError.y);
    s.roll += P3.z * er + D3.z * (er - s.prevAngleError.z);
    s.prevAngleError = Vector3(ep, ey, er);
  }
  // The sign is taken before fmod, which keeps it, so that non-positive angles can be lifted by a
  // full turn: -0.5 becomes about 5.78. This keeps the error above within one wrap.
  const bool yawNotPositive = s.yaw <= 0.0f;
  s.yaw = static_cast<float>(std::fmod(static_cast<double>(s.yaw), 6.283185482025146));
  if (yawNotPositive) s.yaw += kTwoPi;

  // Keys: 0 the normal view, 1 the look view.
  AnimatedCameraObjects::PositionObject* position = owner ? owner->GetPosition() : nullptr;
  AnimatedCameraObjects::TargetObject* targetObject = owner ? owner->GetTargetObject() : nullptr;
  // Key 1 is used only if it exists. With fewer than two keys the look view works from key 0.
  const bool lookKeyPos = lookActive && position && position->GetNumFrames() >= 2;
  const bool lookKeyTgt = lookActive && targetObject && targetObject->GetNumFrames() >= 2;
  float keyHeight = 0.0f;
  if (position) {
    position->frameIndex = lookKeyPos ? 1 : 0;
    position->fraction = 0.0f;
    position->GetLocalOffset(f.O);
    // Kept before drift and pulses change O.y, because the up vector is later applied to the key's
    // height alone.
    keyHeight = f.O.y;
  }
  if (targetObject) {
    targetObject->frameIndex = lookKeyTgt ? 1 : 0;
    targetObject->fraction = 0.0f;
    // The anchor goes in first, since GetTarget receives the aim point by reference.
    f.G = T;
    targetObject->GetTarget(f.G);
  }

  const float vf = f.v.Dot(f.F);
  f.speed = (f.F * vf).Length() * 3.6f;
  if (vf < 0.0f) f.speed = -f.speed;
  f.boosting = boost_ && boost_->IsBoosting();
  fovAdd = IsFovModValid() ? fovMod_.Get().Evaluate(f.speed) * kDegrees : 0.0f;

  int airborne = 0, tires = 0;
  float contactSum = 0.0f;
  for (int slot = 0; car_ && slot < Car::kTireSlots; ++slot) {
    const TireModel& tire = car_->GetTireModel(slot);
    if (!tire.inUse) continue;
    ++tires;
    if (tire.contact) {
      contactSum += tire.wheelFrame.GetTranslation().y - tire.effectiveRadius;
    } else {
      ++airborne;
    }
  }
  // Has to run before the offset changes, which read airFall. The jump pitch above still used the
  // value of the previous update.
  const bool airStarted = TrackAirborne(f.dt, airborne, tires, contactSum);
  f.averageSpeedChange = PushSpeed(f.speed);

  if (!fixedSetting) {
    if (car_) {
      f.throttleOn = car_->GetThrottle() > 0.001f;
      const Drivetrain& drivetrain = car_->GetDrivetrain();
      f.shifting = drivetrain.IsShifting();
      const int gear = drivetrain.GetCurrentGear();
      f.shiftDuration = gear >= -1 && gear <= 6 ? drivetrain.gearbox.ShiftTime(gear) : 0.0f;
    }
    ApplyOffsetModifiers(f);
    ApplyPulses(f, airStarted, f.boosting && !s.prevBoosting);
  }
  SmoothLookAngles(f.dt);

  if (s.startTimer > 0.0f) {
    // q runs from 0 to 1 along a sine as the timer falls, so the pull-back starts at 15 and the
    // drop of the aim point at 4.5. Halfway, q is about 0.71 and the pull-back about 4.4.
    const float q = std::sin(-((s.startTimer - s.startDuration) / s.startDuration) * 1.5707964f);
    const float kb = 15.0f * (1.0f - q);
    const float j = (1.0f - q) * 4.5f;
    f.O.z -= kb;
    f.G = f.G - f.F * kb - Vector3(0.0f, j, 0.0f);
  }

  // The yaw contains an extra half turn, and negating x and z cancels it: an offset of z -5 ends
  // up behind the car. A look view without its own key skips this, which puts the camera on the
  // opposite side.
  if (!lookActive || lookKeyPos) {
    f.O.x = -f.O.x;
    f.O.z = -f.O.z;
  }
  // Pitch has to be applied before yaw, while the offset is still in its own axes.
  f.O = ChaseRotY(ChaseRotX(f.O, s.pitch), s.yaw);
  if (!targetObject) f.G = T + f.O + n * kChaseLookAhead;
  if (lookActive) {
    const float ly = lookAngles.y;
    // Both the aim point and the offset turn about the anchor, so the camera orbits the car
    // without changing its distance.
    f.G = T + ChaseRotY(f.G - T, ly);
    f.O = ChaseRotY(f.O, ly);
  }

  // With the previous values set to the new ones, the blend below has no effect on the first
  // frame.
  if (s.firstFrame) {
    s.prevPositionOffset = f.O;
    s.prevTargetOffset = f.G;
  }
  Vector3 cs = GetSetting(kChangeSpeed);
  if (s.allWheelsAirborne) {
    // Spinning in the air slows the following so the view does not whip around: a rate of 2.5
    // leaves 0.675 of the speed, and above 4 it is 0.35.
    const float a = f.w.Length();
    if (a > 4.0f) {
      cs = cs * 0.35f;
    } else if (a >= 1.0f) {
      cs = cs * (1.0f - (a - 1.0f) * 0.33333334f * 0.65f);
    }
  }
  // The start transition has its own easing, so the normal blend is switched off for it.
  if (s.startTimer > 0.0f) cs = Vector3(1.0f, 1.0f, 1.0f);
  f.O = Vector3(s.prevPositionOffset.x * (1.0f - cs.x) + f.O.x * cs.x,
                s.prevPositionOffset.y * (1.0f - cs.y) + f.O.y * cs.y,
                s.prevPositionOffset.z * (1.0f - cs.z) + f.O.z * cs.z);
  f.G = Vector3(s.prevTargetOffset.x * (1.0f - cs.x) + f.G.x * cs.x,
                s.prevTargetOffset.y * (1.0f - cs.y) + f.G.y * cs.y,
                s.prevTargetOffset.z * (1.0f - cs.z) + f.G.z * cs.z);
  const Vector3 C = T + f.O;

  // Shakes.
  s.shakePositionOffset = s.shakeTargetOffset = Vector3();
  if (IsFrameGateOpen(context)) {
    ChaseShakeInput input;
    float engineSpeed = 0.0f, slip = 0.0f;
    ReadShakeInput(input, engineSpeed, slip);
    ProcessShakes(f.dt, input, body, f.v.Length(), engineSpeed, slip);
  }

  // Swaps the key's height straight up for the same height along the up vector, so a tilt also
  // moves the camera sideways.
  s.workingPosition = C - Vector3(0.0f, keyHeight, 0.0f) + up * keyHeight;
  s.workingTarget = f.G;
  s.wallPushed = ProbeWall(car_ ? car_->GetWorld() : nullptr, s.workingPosition, f.P);
  if (s.wallPushed) {
    // A shake could carry the camera back into the wall, so it is dropped. The minimum aim
    // distance is skipped too, as it would undo the push.
    s.shakePositionOffset = s.shakeTargetOffset = Vector3();
  } else {
    CameraMath::KeepDistanceXZ(s.workingPosition, s.workingTarget, kChaseMinAimDistance);
  }

  s.finalPosition = s.workingPosition + s.shakePositionOffset;
  s.finalTarget = s.workingTarget + s.shakeTargetOffset;
  s.finalUp = up;
  ApplyLookAt(s.finalPosition, s.finalTarget, *camera, s.finalUp);
  float fov = fieldOfView;

  if (f.boosting && s.boostPulse) {
    const float boostAdd = GetSetting(kBoostFovAdd);
    // The widened value is fixed when the boost view begins and held until it ends, so the
    // addition is not applied again in each update.
    if (s.boostFov < 0.001f && boostAdd > 0.001f) s.boostFov = boostAdd * kDegrees + fov;
    if (s.boostFov > 0.001f) fov = s.boostFov;
  } else {
    s.boostFov = 0.0f;
  }
  // Starts once the boost view is over. For 1.3 seconds the angle returns by 1.5 percent of the
  // gap per update instead of 7.
  if (s.prevBoosting && (!f.boosting || !s.boostPulse) && s.boostFovReturnTimer < 0.0f) {
    s.boostFovReturnTimer = 1.3f;
  }
  const float m = s.boostFovReturnTimer > 0.0f ? 0.015f : 0.07f;
  const float out = s.firstFrame ? fov : m * fov + (1.0f - m) * fov0;
  camera->fov = out;
  fieldOfView = out;

  // The timers run on below zero, and the test above relies on a negative value meaning idle.
  s.boostFovReturnTimer -= f.dt;
  s.startTimer -= f.dt;
  // The blended values are stored, not the raw goals, so the next update goes on from what was
  // used here.
  s.prevPositionOffset = f.O;
  s.prevTargetOffset = f.G;
  s.firstFrame = false;
  s.prevBoosting = f.boosting;

  // The pose is saved after the camera has been written, and state 2 lets a later update put it
  // back.
  if (s.startState == 1) {
    s.savedMatrix = camera->matrix;
    s.savedPosition = camera->matrix.GetTranslation();
    s.savedFov = camera->fov;
    s.startState = 2;
    if (cameraSlot) {
      if (IngameDirector* ingame = cameraSlot->GetIngameDirector()) cameraSlot->SetActiveDirectorKeepCamera(ingame);
      cameraSlot->SetFlags(kSlotFlagStartCaptured);
    }
  }
}

}  // namespace KGAME
