#pragma once
// The AIv1 derby state machine: the driver of an AI car in a demolition
// derby. It waits for the start like the racing machine, then has a single
// driving state: follow the derby navigation's target flat out, reverse
// when the target is behind, and react to heavy hits with the racing
// machine's stun reactions. There is no braking model, no road edge and no
// car reset in an arena; a car pinned in place backs out, and a fast car
// brakes into a sharp turn.

#include <cstdint>

#include "kai/derby/AIv1DerbyNav.h"
#include "kai/driver/AIv1Drive.h"
#include "kai/driver/AIv1RacingStates.h"
#include "kai/driver/AIv1Traffic.h"

namespace KAI {

class AIv1DerbyStates {
 public:
  enum State : int32_t { kWaiting = 0, kDriving = 6, kUnset = 7 };

  int32_t state = kUnset;
  float momentum = 0.0f;
  int32_t momentumSource = -1;
  KCORE::Vector3 target;
  int32_t timeInStateMs = 0;
  int32_t stunLevel = 0;
  float stunClockMs = 0.0f;
  int32_t startReactionMs = 0;
  // A car pinned against something with its target ahead never meets the
  // reversing condition: after standing this long it backs out for a while.
  static constexpr int32_t kStuckMs = 2500;
  // Flat out everywhere would carry a fast car in a wide arc out of the
  // arena: with the target this far off the nose above this speed the car
  // lifts and brakes into the turn.
  static constexpr float kTurnCosine = 0.7f;
  static constexpr float kTurnSpeed = 14.0f;
  static constexpr float kTurnBrake = 0.4f;
  static constexpr int32_t kBackOutMs = 1500;
  int32_t stillMs = 0;
  int32_t backOutMs = 0;
  float backOutSteer = 0.0f;
  // Set on a tick where the wreck reaction shoves the body.
  bool shoved = false;
  KCORE::Vector3 shoveForce, shoveTorque;

  // The stun thresholds, the steering gain, the recovery rate and the
  // throttle limit; the PID gains and the braking values are not used.
  AIv1RacingSettings settings;
  AIv1Drive* drive = nullptr;
  AIv1DerbyNav* navigation = nullptr;
  AIv1Traffic* traffic = nullptr;  // optional: side blocks and urgency

  void OnMomentum(float value, int32_t source) {
    momentum = value;
    momentumSource = source;
  }
  // Back to waiting for the start (Init and Reset).
  void ResetState();
  // One tick of stepMs; the navigation's field must be set for this tick.
  void Update(uint32_t stepMs, const AIv1RacingCar& car, KCORE::RandomMT& random);
  // The car stops (pause) and goes again.
  void Disable();

  // Pieces, public for tests.
  void Steering(float ms, const AIv1RacingCar& car);
  void Reverse(const AIv1RacingCar& car);

 private:
  void EnterWaiting();
  void Waiting(const AIv1RacingCar& car, KCORE::RandomMT& random);
  void Driving(uint32_t stepMs, const AIv1RacingCar& car, KCORE::RandomMT& random);
};

}  // namespace KAI
