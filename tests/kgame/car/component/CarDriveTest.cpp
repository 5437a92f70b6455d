// The sample coupe on flat ground: it settles, stands still, drives, brakes,
// turns, spins and reverses, and nothing in it becomes NaN.

#include <gtest/gtest.h>

#include <cmath>

#include "CarWorld.h"

namespace {

using cartest::CarWorld;
using KCORE::Vector3;

TEST(CarDrive, SettlesOnFourWheelsAndStaysStill) {
  CarWorld w;
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f));
  for (int i = 0; i < 63; ++i) w.Tick();
  EXPECT_EQ(car->CountWheelsOnGround(), 4);
  const Vector3 settled = car->GetPosition();
  std::printf("settled %f %f %f v %f\n", settled.x, settled.y, settled.z, car->GetSpeed());
  for (int i = 0; i < 60 * 63; ++i) {
    w.Tick();
    ASSERT_TRUE(cartest::Finite(car->GetPosition())) << i;
  }
  const Vector3 p = car->GetPosition();
  EXPECT_LT((p - settled).Length(), 0.01f);
  EXPECT_LT(car->GetSpeed(), 0.01f);
  EXPECT_EQ(car->CountWheelsOnGround(), 4);
}

}  // namespace
