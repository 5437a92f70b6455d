/*
 * Estimates a car's performance from its loaded setup and drivetrain. FillPerformanceEstimate
 * flattens the gears, inertias, mass and driven axle's tire into one record; RunAccelerationTest
 * then feeds that record and a launch state through StepLaunch in 0.01 s steps until the car
 * reaches 100 km/h. The top speed is a closed formula that needs no simulation.
 */
#include "kgame/car/setup/CarPerformance.h"

#include <cmath>

#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarMath.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace KGAME {

void FillPerformanceEstimate(const CarPhysicsSetup& setup, const Drivetrain& drivetrain, CarPerformanceEstimate& out) {
  const float f = setup.Transmission.PowerDistributionFR;
  out.gearCount = setup.Gearbox.NumGears;
  // A split strictly between 0.05 and 0.95 counts as four driven wheels: 0.4 gives 4, 1.0 gives 2.
  out.drivenWheels = f > 0.05f && f < 0.95f ? 4 : 2;
  out.ratio[0] = out.inertia[0] = 0.0f;
  for (int g = 1; g <= 6; ++g) {
    out.ratio[g] = setup.Gearbox.Gears[g].x;
    out.inertia[g] = setup.Gearbox.Gears[g].z;
  }
  out.finalRatio = setup.Gearbox.EndRatio.x;
  out.engineInertia = drivetrain.engine.InertiaEngine;
  const bool rear = f >= 0.5f;
  out.differentialInertia = rear ? setup.Transmission.Rear.Inertia : setup.Transmission.Front.Inertia;
  const TireSetup& tire = rear ? setup.RearTires.Tire : setup.FrontTires.Tire;
  out.tireInertia = tire.MomentOfInertia;
  out.tireRadius = tire.Radius;
  out.mass = setup.Mass;
  out.optimalSlip = tire.OptimalSlipRatio * 1.1f;
  out.gripFactor = 1.65f;
  out.dragFactor = 2.0f;
}

float GetEstimatedTopSpeed(const CarPhysicsSetup& setup, const Drivetrain& drivetrain) {
  const float r = drivetrain.driveType == Drivetrain::kRear ? setup.RearTires.Tire.Radius : setup.FrontTires.Tire.Radius;
  const Gearbox& box = drivetrain.gearbox;
  return r * 6.2831855f * drivetrain.engine.RedLineRpm / (box.Ratio(box.NumGears) * box.finalRatio) * 0.7f * 60.0f *
         0.001f;
}

CarLaunchState StepLaunch(const CarPerformanceEstimate& e, const CarPhysicsSetup& setup, const Drivetrain& drivetrain,
                          const CarLaunchState& in, float dt) {
  const Engine& engine = drivetrain.engine;
  const int gear = in.gear < 1 ? 1 : in.gear > e.gearCount ? e.gearCount : in.gear;
  const float g = e.ratio[gear] * e.finalRatio;
  const float w = e.mass * 9.81f;
  // The launch starts rolling; a state at rest would divide by zero.
  const float speed = std::fabs(in.v) > 0.001f ? std::fabs(in.v) : 0.001f;
  // Positive when the wheel turns faster than the car rolls. ReadTires refuses a zero
  // OptimalSlipRatio, which would make this divisor zero.
  const float s = ((in.omega * e.tireRadius - in.v) / speed) * 2.68f / e.optimalSlip;
  const float x = 0.714f * s;
  const float force = w * 0.25f * CarSin(1.4f * CarAtan(1.2f * x - 0.2f * CarAtan(x))) * e.gripFactor;
  const float n = engine.GetNormalizedTorque(in.rpm, in.v * 3.6f, false, 400.0f) * setup.Engine.TorqueScale;
  float torque = n * setup.Engine.PeakTorque * g;
  if (e.drivenWheels == 4) torque *= 0.5f;
  torque -= force * e.tireRadius;
  // Far past the optimal slip, drive torque may no longer speed the wheel up; negative torque
  // still slows it.
  if (s > 3.0f && torque > 0.0f) torque = 0.0f;
  CarLaunchState out;
  out.omega = in.omega + dt * torque /
                             (4.0f * e.tireInertia + g * g * (e.engineInertia + e.inertia[gear]) +
                              e.finalRatio * e.finalRatio * e.differentialInertia);
  out.v = in.v + dt *
                     (w * n * setup.Engine.TurboAcceleration + static_cast<float>(e.drivenWheels) * force -
                      in.v * in.v * setup.Body.AeroDrag * 0.5f * 1.205f * e.dragFactor) /
                     e.mass;
  out.rpm = out.omega * g * 60.0f / 6.2831855f;
  out.gear = gear;
  if (out.rpm < setup.Engine.IdleRpm) {
    out.rpm = setup.Engine.IdleRpm;
  } else if (gear < e.gearCount) {
    // Torque is looked up at the rpm the next gear would bring: 6000 rpm with ratios 3 and 2
    // becomes 4000. Passing the red line shifts up whatever the torque.
    const float next = engine.GetNormalizedTorque(in.rpm * e.ratio[gear + 1] / e.ratio[gear], out.v * 3.6f, false, 400.0f);
    if (next > n || out.rpm > setup.Engine.RedLineRpm) out.gear = gear + 1;
  }
  return out;
}

float RunAccelerationTest(const CarPhysicsSetup& setup, const Drivetrain& drivetrain, int stepLimit) {
  CarPerformanceEstimate e;
  FillPerformanceEstimate(setup, drivetrain, e);
  CarLaunchState state{0.1f, 0.0f, setup.Engine.IdleRpm, 1};
  float time = 0.0f;
  for (int step = 0; step < stepLimit; ++step) {
    state = StepLaunch(e, setup, drivetrain, state, 0.01f);
    if (state.v >= 27.777779f) {
      time = static_cast<float>(step) * 0.01f;
      break;
    }
  }
  // Shift time is added afterwards because StepLaunch changes gear without a pause.
  for (int g = 1; g <= state.gear; ++g) time += 3.0f * drivetrain.gearbox.ShiftTime(g);
  return time;
}

}  // namespace KGAME
