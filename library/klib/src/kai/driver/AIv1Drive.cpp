/*
 * Turns the driver's requests into car inputs. Step clamps the requests, eases the steering, waits
 * out the start delay and then works out the anti-grind push, pedals, hand brake and gear. It sees
 * the car only through the view passed in, and the caller applies the result. Counters and timers
 * carry over between steps, so each car needs its own object.
 */
#include "kai/driver/AIv1Drive.h"

#include <algorithm>
#include <cmath>

#include "kcore/math/DetMath.h"

namespace KAI {

namespace {

float AIv1DriveClamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// Leaves the start delay alone, so a reset does not shorten or restart a running wait.
void AIv1Drive::ResetControls() {
  reverseRequest = 0;
  steerRequest = 0.0f;
  throttleRequest = 0.0f;
  brakeRequest = 0.0f;
  handbrakeRequest = false;
  bendAhead = false;
  steerOutput = 0.0f;
  throttleOutput = 0.0f;
  brakeOutput = 0.0f;
  grindCounter = 0;
  upshiftBlockSeconds = 0.0f;
  downshiftBlockSeconds = 0.0f;
  throttleCap = profileThrottleCap;
}

// Both ends can come up: 100 to 200 has a span of 101, and a draw of 0.5 gives 150. Working in
// double keeps max + 1 from overflowing.
int32_t AIv1Drive::RandomInRange(int32_t min, int32_t max, KCORE::RandomMT& random) {
  const double u = static_cast<double>(random.Next()) / 4294967296.0;
  const double span = static_cast<double>(max) + 1.0 - static_cast<double>(min);
  return min + static_cast<int32_t>(std::floor(u * 0.9999999 * span));
}

void AIv1Drive::RandomizeStartDelay(KCORE::RandomMT& random) {
  startDelayMs = RandomInRange(startDelayMinMs, startDelayMaxMs, random);
}

// The rate grows from 1 per second at gaps up to 0.1 to 5.528 at a gap of 1. With dt 0.01 a gap of
// 0.55 moves by about 0.033. The step is never larger than the gap, so the output does not
// overshoot.
float AIv1Drive::SteerStep(float request, float output, float dt) {
  const float d = request - output;
  const float t = AIv1DriveClamp((std::fabs(d) - 0.1f) * 1.1111112f, 0.0f, 1.0f);
  const float maxStep = dt + (5.528f * dt - dt) * t;
  return AIv1DriveClamp(d, -maxStep, maxStep);
}

// Gives the usable share of full lock. At speed 20 with wheel base 2.5 and lateral acceleration 8
// the angle is about 0.05, which is 0.1 of a maximum of 0.5. Values that are zero, negative or NaN
// leave the full lock.
float AIv1Drive::SteerLimit(float speed, float wheelBase, float maxSteerAngle, float lateralAcceleration) {
  const float v2 = speed * speed;
  if (!(maxSteerAngle > 0.0f) || !(wheelBase > 0.0f) || !(v2 > 0.0f)) return 1.0f;
  // A bicycle's turn: lateral acceleration = v² tan(angle) / wheel base.
  const float angle = KCORE::DetMath::Atan(lateralAcceleration * wheelBase / v2);
  return AIv1DriveClamp(angle / maxSteerAngle, 0.0f, 1.0f);
}

AIv1DriveOutput AIv1Drive::Step(uint32_t stepMs, int32_t aiState, const AIv1DriveCar& car) {
  AIv1DriveOutput out;
  const float dt = static_cast<float>(stepMs) * 0.001f;

  const float lock = AIv1DriveClamp(car.steerLimit, 0.0f, 1.0f);
  steerRequest = AIv1DriveClamp(steerRequest, -lock, lock);
  throttleRequest = AIv1DriveClamp(throttleRequest, 0.0f, 1.0f);
  brakeRequest = AIv1DriveClamp(brakeRequest, 0.0f, 1.0f);
  // Runs before the delay check, so the wheels already turn while the car waits.
  steerOutput += SteerStep(steerRequest, steerOutput, dt);
  throttleOutput = throttleRequest;
  brakeOutput = brakeRequest;

  startDelayMs -= static_cast<int32_t>(stepMs);
  if (startDelayMs > 0) {
    out.delayed = true;
    return out;
  }
  startDelayMs = 0;

  // Anti-grind: a car sliding sideways on its wheels for long is pushed
  // along its side axis at a point ahead of its centre.
  const float speedSq = car.velocity.LengthSquared();
  if (speedSq <= 0.1f || car.wheelsOnGround < 3) {
    grindCounter = 0;
  } else {
    const float s = car.velocity.Normalized().Dot(car.sideAxis);
    if (std::fabs(s) >= grind.dotLimit) {
      ++grindCounter;
    } else {
      grindCounter = 0;
    }
    // The counter counts steps in a row: a limit of 1500 is passed at the 151st.
    if (grindCounter > grind.timeLimitMs / 10) {
      const float magnitude = car.mass * grind.forcePerKg;
      out.force = car.sideAxis * (s < 0.0f ? -magnitude : magnitude);
      out.torque = (car.forwardAxis * 3.0f).Cross(out.force);
      out.pushed = true;
    }
  }

  out.steering = steerOutput;
  float throttle = throttleOutput;
  if (aiState >= 2 && aiState <= 5 && throttleCap < throttle) throttle = throttleCap;
  out.throttle = throttle;
  if (handbrakeRequest) {
    out.handBrake = 1.0f;
    // A request lasts for one step; one made during the start delay waits until the delay is over.
    handbrakeRequest = false;
  }
  out.brake = brakeOutput;

  if (!car.held) {
    upshiftBlockSeconds -= dt;
    downshiftBlockSeconds -= dt;
    // A reverse request suspends normal shifting, and the gear itself is asked for only below
    // speed 10, which is 100 squared.
    if (reverseRequest != 0) {
      if (speedSq < 100.0f) {
        out.gearRequest = -1;
        upshiftBlockSeconds = 0.0f;
        downshiftBlockSeconds = 0.0f;
      }
    } else if (car.wantGear > car.currentGear && upshiftBlockSeconds <= 0.0f) {
      out.gearRequest = car.wantGear;
      // An upshift bars downshifts for 0.6 seconds, and the reverse holds below, so the gearbox
      // does not flip between two gears.
      downshiftBlockSeconds = 0.6f;
    } else if (car.wantGear < car.currentGear && downshiftBlockSeconds <= 0.0f) {
      out.gearRequest = car.wantGear;
      upshiftBlockSeconds = 0.6f;
    }
    upshiftBlockSeconds = std::max(upshiftBlockSeconds, 0.0f);
    downshiftBlockSeconds = std::max(downshiftBlockSeconds, 0.0f);
  }
  return out;
}

}  // namespace KAI
