// The sample coupe on the sample level (its ground and road loop, the
// buildings and the falling crates in the same world): it settles on four
// wheels, stays still, reaches 100 km/h down the road's straight and brakes
// to a stop.

#include <gtest/gtest.h>

#include "CarWorld.h"
#include "kgame/car/setup/CarPerformance.h"
#include "kvisual/LevelFixture.h"

namespace {

using cartest::Inputs;
using KCORE::Vector3;

class CarSampleLevel : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    Load();
    cars_ = std::make_unique<cartest::CarWorld>(*world_, [this](KENGINE::FrameRecord& frame) {
      frame_ = frame;
      frame_.gameTicks.tickTimeMs -= 16;  // Tick advances it again
      Tick();
    });
  }
  void TearDown() override {
    cars_.reset();
    LevelFixture::TearDown();
  }
  std::unique_ptr<cartest::CarWorld> cars_;
};

// The road loop's straight at x = 75 runs along z from -80 to 80.
TEST_F(CarSampleLevel, SettlesOnFourWheelsAndStaysStill) {
  KGAME::Car* car = cars_->AddCar("Data.Cars.Coupe", Vector3(75.0f, 0.0f, -40.0f));
  for (int i = 0; i < 63; ++i) cars_->Tick();
  EXPECT_EQ(car->CountWheelsOnGround(), 4);
  const Vector3 settled = car->GetPosition();
  float largest = 0.0f;
  for (int i = 0; i < 60 * 63; ++i) {
    cars_->Tick();
    ASSERT_TRUE(cartest::Finite(car->GetPosition())) << i;
    largest = std::max(largest, car->GetSpeed());
  }
  EXPECT_LT((car->GetPosition() - settled).Length(), 0.01f);
  EXPECT_LT(largest, 0.02f);
  EXPECT_EQ(car->CountWheelsOnGround(), 4);
}

TEST_F(CarSampleLevel, AcceleratesTo100AndBrakesToAStop) {
  KGAME::Car* car = cars_->AddCar("Data.Cars.Coupe", Vector3(75.0f, 0.0f, -95.0f));
  const float estimate = KGAME::GetZeroTo100Time(*car->GetSetup(2), car->GetDrivetrain());
  Inputs in;
  in.throttle = 1.0f;
  int tick = 0;
  for (; tick < 20 * 62 && car->GetForwardSpeed() * 3.6f < 100.0f; ++tick) {
    cartest::Drive(*car, in);
    cars_->Tick();
    ASSERT_TRUE(cartest::Finite(car->GetVelocity())) << tick;
  }
  EXPECT_NEAR(static_cast<float>(tick) * 0.016f, estimate, estimate * 0.15f);
  in = Inputs();
  in.brake = 1.0f;
  for (tick = 0; tick < 10 * 62 && car->GetSpeed() > 0.1f; ++tick) {
    cartest::Drive(*car, in);
    cars_->Tick();
  }
  EXPECT_LT(car->GetSpeed(), 0.1f);
  EXPECT_EQ(car->CountWheelsOnGround(), 4);
  EXPECT_NEAR(car->GetPosition().x, 75.0f, 4.0f);  // still on the 10 m road
}

}  // namespace
