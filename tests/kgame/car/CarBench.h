#pragma once
// A car on the bench: the sample car's drivetrain drives four wheels against
// a road load (tire force from slip, rolling resistance and air drag) on a
// body that moves in a straight line. The automatic picks the gears.

#include <cmath>
#include <memory>

#include "CarTestData.h"
#include "CarTestHost.h"
#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace cartest {

class CarBench {
 public:
  static constexpr float kStep = 0.0005f;

  bool Load(const char* car) {
    image_ = BuildDb(SampleListing());
    if (!image_ || !setup_.LoadFrom(image_->GetRoot(), car, 0, "", "") || !setup_.ApplyUpgrades()) return false;
    drivetrain_.SetHost(&host_);
    for (int slot = 0; slot < 4; ++slot) {
      const KGAME::TireSetup& t = slot < 2 ? setup_.FrontTires.Tire : setup_.RearTires.Tire;
      host_.tires[slot].SetWheelProperties(t.Mass, t.MomentOfInertia, t.Radius);
      host_.tires[slot].maxBrakeTorque = setup_.Brakes.BrakeTorque;
    }
    drivetrain_.ConfigureWhole(setup_);
    return true;
  }

  // One step of the bench: road load, drive line, wheels, body.
  void Step(bool automatic) {
    const float dt = kStep;
    const float weight = setup_.Mass * 9.81f;
    const KGAME::TireSetup& front = setup_.FrontTires.Tire;
    const float optimal = front.OptimalSlipRatio * 1.1f;
    float force = 0.0f;
    for (KGAME::Tire& tire : host_.tires) {
      // The slip is taken over at least 3 m/s, which keeps the explicit
      // step stable at a standstill.
      const float denominator = std::fmax(std::fabs(speed_), 3.0f);
      const float slip = (tire.angularVelocity * tire.radius - speed_) / denominator;
      const float x = 0.714f * slip * 2.68f / optimal;
      const float f = weight * 0.25f * std::sin(1.4f * std::atan(1.2f * x - 0.2f * std::atan(x))) * 1.65f;
      tire.roadTorque = -f * tire.radius;
      tire.rollingResistanceTorque = weight * 0.25f * 0.012f * tire.radius;
      tire.brakeTorque = host_.brake * tire.maxBrakeTorque;
      tire.groundSpeed = speed_;
      tire.slipRatio = slip;
      force += f;
    }
    if (automatic) {
      const int want = drivetrain_.gearbox.ShouldShift();
      if (want != drivetrain_.GetTargetGear() && !drivetrain_.IsShifting()) drivetrain_.gearbox.RequestGear(want);
    }
    drivetrain_.DistributeTorque(dt);
    for (KGAME::Tire& tire : host_.tires) tire.Integrate(dt);
    drivetrain_.Integrate(dt);
    const float drag = speed_ * std::fabs(speed_) * setup_.Body.AeroDrag * 0.5f * 1.205f * 2.0f;
    speed_ += dt * (force - drag) / setup_.Mass;
    host_.speed = speed_;
    time_ += dt;
  }

  KGAME::CarPhysicsSetup setup_;
  TestHost host_;
  KGAME::Drivetrain drivetrain_;
  float speed_ = 0.0f;
  float time_ = 0.0f;

 private:
  std::unique_ptr<KCORE::LiteDbImage> image_;
};

}  // namespace cartest
