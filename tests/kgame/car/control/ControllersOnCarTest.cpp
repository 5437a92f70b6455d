// The controllers on the car component: the sample coupe on flat ground,
// ticked in the game's update order with a controller writing its inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../../../kcollide/world/SceneFixture.h"
#include "../CarTestData.h"
#include "kcore/input/InputController.h"
#include "kengine/engine/FrameRecord.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/component/CarForces.h"
#include "kgame/car/control/CarControlController.h"
#include "kgame/car/control/CarPortLink.h"
#include "kgame/car/control/PurePursuitDriver.h"

namespace {

using KCORE::Vector3;

// A loop of 40 m radius about the origin, through the car's start (40, 0, 0),
// as a polygon of the given corners.
std::vector<Vector3> Loop(int corners = 48) {
  std::vector<Vector3> circle;
  for (int i = 0; i < corners; ++i) {
    const double a = 6.283185307179586 * i / corners;
    circle.push_back({static_cast<float>(40.0 * std::cos(a)), 0.0f, static_cast<float>(40.0 * std::sin(a))});
  }
  return circle;
}

class ControllersOnCarTest : public cartest::PoolFixture {
 protected:
  void SetUp() override {
    PoolFixture::SetUp();
    image_ = cartest::BuildDb(cartest::SampleListing());
    auto first = std::make_unique<KGAME::CarPhysicsSetup>();
    auto second = std::make_unique<KGAME::CarPhysicsSetup>();
    ASSERT_TRUE(first->LoadFrom(image_->GetRoot(), "Data.Cars.Coupe", 0, "", ""));
    ASSERT_TRUE(second->LoadFrom(image_->GetRoot(), "Data.Cars.Coupe", 1, "", ""));
    ASSERT_TRUE(first->ApplyUpgrades());
    ASSERT_TRUE(second->ApplyUpgrades());
    car_ = std::make_unique<KGAME::Car>(nullptr, KCORE::PropertyPath("Cars"), KCORE::PropertyPath("Car0"));
    ASSERT_TRUE(car_->Assemble(std::move(first), std::move(second), KGAME::CarShape(), &scene_.world));
    forces_ = std::make_unique<KGAME::CarForces>(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("Forces"));
    forces_->Bind(car_.get(), &scene_.world);
    KCORE::Matrix4 heading;  // along +z
    car_->ResetAt(Vector3(40.0f, 0.0f, 0.0f), heading, 0.0f);
    port_ = KGAME::MakeCarPort(car_.get());
    ASSERT_NE(port_, nullptr);
  }
  void TearDown() override {
    forces_.reset();
    car_.reset();
    PoolFixture::TearDown();
  }
  // One tick after the controllers wrote their inputs.
  void Tick() {
    frame_.gameTicks.tickStepMs = 16;
    frame_.gameTicks.tickTimeMs += 16;
    frame_.gameTicks.tickStepSeconds = 0.016f;
    car_->BeginFrame(frame_);
    forces_->Update(frame_);
    scene_.world.Step(frame_);
    scene_.world.EndFrame(frame_);
    car_->Update(frame_);
    car_->EndFrame(frame_);
  }

  KCTEST::Scene scene_{true, 0.0f, 400.0f};
  std::unique_ptr<KCORE::LiteDbImage> image_;
  std::unique_ptr<KGAME::Car> car_;
  std::unique_ptr<KGAME::CarForces> forces_;
  std::unique_ptr<KGAME::CarControlPort> port_;
  KENGINE::FrameRecord frame_;
};

TEST_F(ControllersOnCarTest, NotACarGivesNoPort) { EXPECT_EQ(KGAME::MakeCarPort(forces_.get()), nullptr); }

// The car turns its front wheels towards +x for positive steering; the
// driver on a loop whose centre lies to the car's left steers negative,
// asks for first gear and full throttle from rest.
TEST_F(ControllersOnCarTest, TheDriverWritesTheCarsInputs) {
  // A fine polygon: on the 48-corner loop the look-ahead point lies on a
  // chord, inside the circle, which asks for 7.5% more steering.
  const std::vector<Vector3> circle = Loop(480);
  KGAME::PurePursuitDriver driver(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
  driver.SetCar(port_.get());
  driver.GetPursuit().line.Set(circle.data(), static_cast<int>(circle.size()), true);
  driver.Drive(16);
  EXPECT_EQ(car_->GetThrottle(), 1.0f);
  EXPECT_EQ(car_->GetBrake(), 0.0f);
  // atan(wheel base / 40) over the outer turn angle, to the left (near it:
  // the car settles at its start a millimetre and a milliradian off the
  // circle's tangent, about 1% of the steering).
  const float expected = -std::atan(port_->GetWheelBase() / 40.0f) / port_->GetTireTurnAngleOut();
  EXPECT_NEAR(car_->GetSteering(), expected, 0.05f * std::fabs(expected));
  for (int tick = 0; tick < 63; ++tick) {
    Tick();
    driver.Drive(16);
    ASSERT_TRUE(std::isfinite(car_->GetPosition().x)) << tick;
  }
  EXPECT_GT(port_->GetWheelBase(), 1.5f);
  EXPECT_GT(port_->GetFrontAxleOffset(), 0.5f);
  EXPECT_EQ(car_->GetCurrentGear(), 1);
}

TEST_F(ControllersOnCarTest, HoldingTheBrakeAtRestReversesTheCar) {
  KGAME::BaseController controller(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
  controller.SetCar(port_.get());
  KGAME::CarControlController control(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("Control"));
  control.SetCar(port_.get());
  control.SetController(&controller);
  control.SetInputMode(1);
  // An analog brake pedal held down.
  struct Pedal final : KCORE::InputController {
    Pedal() { type_ = XInputPad; }
    bool WasActionPressed(uint32_t) const override { return false; }
    uint32_t IsActionActive(uint32_t) const override { return 0; }
    bool GetAxis(uint32_t axis, float* value) const override {
      *value = axis == 3 ? 1.0f : 0.0f;
      return true;
    }
    bool Init(uint32_t) override { return true; }
    void Shutdown() override {}
  } pedal;
  KCORE::InputEvent event;
  event.source = &pedal;
  event.type = KCORE::InputEvent::EndOfInput;
  control.HandleInput(frame_, event);
  for (int tick = 0; tick < 63 * 3; ++tick) {
    control.Update(frame_);
    controller.ApplyControls(16);
    Tick();
  }
  EXPECT_TRUE(control.IsReversing());
  EXPECT_EQ(car_->GetCurrentGear(), -1);
  // The pedals swap: the brake pedal is the reverse gear's throttle.
  EXPECT_EQ(car_->GetThrottle(), 1.0f);
  EXPECT_EQ(car_->GetBrake(), 0.0f);
  EXPECT_LT(car_->GetForwardSpeed(), -1.0f);  // and it rolls backwards
}

TEST_F(ControllersOnCarTest, TheDriverLapsALoopOnTheCar) {
  const std::vector<Vector3> circle = Loop();
  KGAME::PurePursuitDriver driver(nullptr, KCORE::PropertyPath("Cars.Car0"), KCORE::PropertyPath("BaseController"));
  driver.SetCar(port_.get());
  driver.GetPursuit().line.Set(circle.data(), static_cast<int>(circle.size()), true);
  float worst = 0.0f, fastest = 0.0f;
  for (int tick = 0; tick < 63 * 40; ++tick) {
    driver.Drive(16);
    Tick();
    const Vector3 p = car_->GetPosition();
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.z)) << tick;
    if (tick > 63 * 8) worst = std::max(worst, std::fabs(std::sqrt(p.x * p.x + p.z * p.z) - 40.0f));
    fastest = std::max(fastest, car_->GetSpeed());
  }
  // About 16 m/s on a 40 m loop, within a metre of its line.
  EXPECT_GT(fastest, 12.0f);
  EXPECT_LT(worst, 1.5f);
}

}  // namespace
