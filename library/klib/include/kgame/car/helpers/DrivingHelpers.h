#pragma once
// The arcade helpers on top of the car's simulation, run once in every force
// phase after the suspension and brakes and before the tire forces: air
// control, the drift helper, slide control, surface slow-down, the arcade
// brake, the rear grip factor, the steering helper, anti-spin, the turbo
// drive force and the handicap push.

#include <cstdint>

#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/text/String.h"
#include "kgame/car/drivetrain/DrivingAids.h"

namespace KC {
class Body;
}

namespace KGAME {

class CarPhysicsSetup;
class Drivetrain;
class TireModel;

// n_c / n_u, and 0 when no slot is in use.
float ContactFraction(int32_t inUse, int32_t inContact);

// The helper values of the applied setup, turn angles in radians.
struct DrivingHelperSettings {
  KCORE::Vector3 rollPid, pitchPid, headingPid;
  float minCosAngleToActive = 0.0f, maxAngularVelToBeActive = 0.0f, minSpeedToActiveKmh = 0.0f,
        minSpeedForMaxCorrectionKmh = 0.0f;
  KCORE::Vector2 helperActivationSpeedKmh;
  float slideControlMultiplier = 0.0f, slideControlMaxMultiplier = 0.0f;
  float arcadeBrakePower = 0.0f;
  float tireTurnAngleIn = 0.0f, tireTurnAngleOut = 0.0f;
  KCORE::Vector3 speedFactor, turnRate;
  float smoothing = 1.0f;
  float fadeStartKmh = 0.0f, fadeStartStrength = 0.0f, fadeEndKmh = 0.0f, fadeEndStrength = 0.0f,
        offThrottleStrength = 0.0f, velocityBias = 0.0f, linearTerm = 0.0f, squareTerm = 0.0f, maxValue = 0.0f;
  int32_t useRearGrip = 0;

  // Copies the values; the setup keeps its turn angles in degrees.
  void FromSetup(const CarPhysicsSetup& setup);
};

// The drift helper's table ("<DatabasePath>.DriftHelper"). Curves return
// percentages, the drift vector angle curve degrees. A curve without keys
// leaves its factor at its neutral value (100 % for grips, viscous damping
// and anti-spin, 0 for the force and the vector angle).
struct DriftHelperSettings {
  float minSpeed = 0.0f;
  float driftVectorSteeringAngle = 0.0f;
  float driftPower = 0.0f;
  KCORE::HermiteCurve driftVectorAngleCurve, antiSpinScaleCurve, driftForceCurve, viscousForceCurve,
      rearWheelGripCurve, handBrakeGripCurve;

  // Reads the table under the database path from the current property pool;
  // absent values read 0 and absent curves stay empty.
  void Read(const KCORE::String& databasePath);
};

// State the helpers keep between calls.
struct DrivingHelperState {
  int32_t drifting = 0;
  int32_t handbrakeTimeMs = 0;
  float rearGripFactor = 1.0f;
  PidController pitch, heading, roll;
  float handicapAcceleration[2] = {0.0f, 0.0f};

  // What a car reset clears (the handicaps stay, the AI owns them).
  void Reset();
};

// What one call reads of the car.
struct DrivingHelperInputs {
  const TireModel* tires = nullptr;  // the twelve slots
  float mass = 0.0f;
  float unitInertiaY = 0.0f;  // body inertia per unit mass about its up axis
  float throttle = 0.0f, brake = 0.0f, handbrake = 0.0f, steering = 0.0f;
  int32_t worldStepMs = 16;
  const Drivetrain* drivetrain = nullptr;  // null: no turbo drive force
};

// Runs the ten helpers once, adding to the body's accumulators (air control
// writes the angular velocity); sets state.rearGripFactor for the tires.
void ApplyDrivingHelpers(KC::Body& body, const DrivingHelperInputs& car, const DrivingHelperSettings& settings,
                         const DriftHelperSettings& drift, DrivingHelperState& state);

}  // namespace KGAME
