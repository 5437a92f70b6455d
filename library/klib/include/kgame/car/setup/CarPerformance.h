#pragma once
// The figures a race event shows of a car, computed from its setup and its
// configured drivetrain without running the car's physics: a top speed from
// the gearing and a 0-100 km/h time from a one-dimensional launch.

#include <cstdint>

namespace KGAME {

class CarPhysicsSetup;
class Drivetrain;

struct CarPerformanceEstimate {
  int32_t gearCount;
  int32_t drivenWheels;
  float ratio[7];    // [1..6]
  float inertia[7];  // [1..6]
  float finalRatio;
  float engineInertia;
  float differentialInertia;
  float tireInertia;
  float tireRadius;
  float mass;
  float optimalSlip;
  float gripFactor;
  float dragFactor;
};

struct CarLaunchState {
  float v;
  float omega;
  float rpm;
  int32_t gear;
};

void FillPerformanceEstimate(const CarPhysicsSetup& setup, const Drivetrain& drivetrain, CarPerformanceEstimate& out);
// km/h.
float GetEstimatedTopSpeed(const CarPhysicsSetup& setup, const Drivetrain& drivetrain);
// One step of the launch simulation.
CarLaunchState StepLaunch(const CarPerformanceEstimate& e, const CarPhysicsSetup& setup, const Drivetrain& drivetrain,
                          const CarLaunchState& in, float dt);
// Seconds to 100 km/h plus three times the shift times of the gears used; only
// the shift term when the limit of 0.01 s steps runs out first.
float RunAccelerationTest(const CarPhysicsSetup& setup, const Drivetrain& drivetrain, int stepLimit);
inline float GetZeroTo100Time(const CarPhysicsSetup& setup, const Drivetrain& drivetrain) {
  return RunAccelerationTest(setup, drivetrain, 1500);
}

}  // namespace KGAME
