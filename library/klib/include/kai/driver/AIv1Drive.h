#pragma once
// The AIv1 driver's hands: what turns the state machine's requests into car
// inputs each fixed tick. Requests are clamped, the steering is rate
// limited, the throttle is capped in the driving states, a car grinding
// sideways along a wall gets a push that turns its nose into the slide, a
// start delay holds the car after the green light, and an automatic
// gearbox with a shift lockout picks the gear. The arithmetic lives here
// without the component tree so it can be driven and tested on its own;
// AIv1FullController feeds it from the car.

#include <cstdint>

#include "kcore/math/MathRandom.h"
#include "kcore/math/Vector.h"

namespace KAI {

// The three values of "Settings.CollisionHelpers" the push reads.
struct AIv1GrindSettings {
  int32_t timeLimitMs = 1500;  // "GrinderTimeLimit"
  float dotLimit = 0.9f;       // "GrinderDotLimit"
  float forcePerKg = 1.5f;     // "GrinderForcePerKg"
};

// The car as the controller sees it on one tick.
struct AIv1DriveCar {
  KCORE::Vector3 velocity;
  // The largest steering the car takes at its speed (SteerLimit).
  float steerLimit = 1.0f;
  KCORE::Vector3 sideAxis{1.0f, 0.0f, 0.0f};     // the body's first axis
  KCORE::Vector3 forwardAxis{0.0f, 0.0f, 1.0f};  // the body's third axis
  float mass = 1000.0f;
  int32_t wheelsOnGround = 4;
  bool held = false;        // the base controller holds the car (countdown)
  int32_t wantGear = 1;     // the automatic's choice
  int32_t currentGear = 1;
};

// What one tick sends to the car.
struct AIv1DriveOutput {
  bool delayed = false;  // the start delay ended the tick: nothing is written
  float steering = 0.0f;
  float throttle = 0.0f;
  float brake = 0.0f;
  float handBrake = 0.0f;
  static constexpr int32_t kNoGear = -100;
  int32_t gearRequest = kNoGear;
  bool pushed = false;  // force and torque below are to be added to the body
  KCORE::Vector3 force;
  KCORE::Vector3 torque;
};

class AIv1Drive {
 public:
  // Requests (written by the state machines).
  int32_t reverseRequest = 0;
  float steerRequest = 0.0f;
  float throttleRequest = 0.0f;
  float brakeRequest = 0.0f;
  bool handbrakeRequest = false;
  // Written by the racing states each tick: a bend lies within a few
  // seconds that the car must slow for even at its present speed plus a
  // boost's gain. Straight boosts wait for the road beyond it.
  bool bendAhead = false;

  // Outputs and timers.
  float steerOutput = 0.0f;
  float throttleOutput = 0.0f;
  float brakeOutput = 0.0f;
  int32_t grindCounter = 0;
  float throttleCap = 1.0f;
  float upshiftBlockSeconds = 0.0f;
  float downshiftBlockSeconds = 0.0f;
  int32_t startDelayMs = 0;
  int32_t startDelayMinMs = 0;
  int32_t startDelayMaxMs = 0;

  // The cap the driving states run under. The requests' reset puts the cap
  // back to 1.0 on every state change; the driver's own limit is kept here
  // and restored right after, so a profile's "ThrottleLimit" below 1.0 does
  // hold while racing.
  float profileThrottleCap = 1.0f;

  AIv1GrindSettings grind;

  // Clears requests, outputs, the grind counter and the shift timers; the
  // throttle cap becomes the driver's own cap (1.0 unless set).
  void ResetControls();
  // Draws the start delay, uniform over [startDelayMinMs, startDelayMaxMs].
  void RandomizeStartDelay(KCORE::RandomMT& random);
  static int32_t RandomInRange(int32_t min, int32_t max, KCORE::RandomMT& random);

  // One tick of stepMs; aiState is the state machine's current state (the
  // cap applies in states 2 to 5).
  AIv1DriveOutput Step(uint32_t stepMs, int32_t aiState, const AIv1DriveCar& car);

  // The steering rate limit alone: the step taken towards request from
  // output over dt seconds.
  static float SteerStep(float request, float output, float dt);
  // The steering (fraction of full lock) whose turn at this speed stays
  // within the lateral acceleration: a driver steering by its heading
  // error alone puts a fast car on full lock, where it slides or tips
  // over instead of turning.
  static float SteerLimit(float speed, float wheelBase, float maxSteerAngle, float lateralAcceleration);
  // The lateral acceleration the steering limit allows (m/s²).
  static constexpr float kSteerLateralAcceleration = 9.0f;
};

}  // namespace KAI
