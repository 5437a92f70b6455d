// The sample coupe on flat ground under scripted inputs: it settles, stands
// still, reaches 100 km/h about as fast as its estimate says, brakes to a
// stop, holds a turn, spins under the hand brake, reverses, and nothing in it
// becomes NaN.

#include <gtest/gtest.h>

#include <cmath>

#include "CarWorld.h"
#include "kgame/car/setup/CarPerformance.h"

namespace {

using cartest::CarWorld;
using cartest::Inputs;
using KCORE::Vector3;

constexpr int kTicksPerSecond = 62;  // 16 ms ticks, rounded down

void ExpectSane(const KGAME::Car& car, int tick) {
  ASSERT_TRUE(cartest::Finite(car.GetPosition())) << tick;
  ASSERT_TRUE(cartest::Finite(car.GetVelocity())) << tick;
  ASSERT_TRUE(cartest::Finite(car.GetAngularVelocity())) << tick;
  ASSERT_TRUE(std::isfinite(car.GetRpm())) << tick;
}

// Heading about +y in radians, 0 along +z.
float Yaw(const KGAME::Car& car) {
  const Vector3 z = car.GetTransform().GetRow3(2);
  return std::atan2(z.x, z.z);
}

TEST(CarDrive, SettlesOnFourWheelsAndStaysStill) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  for (int i = 0; i < kTicksPerSecond + 1; ++i) w.Tick();
  EXPECT_EQ(car->CountWheelsOnGround(), 4);
  EXPECT_LT(car->GetSpeed(), 0.01f);
  const Vector3 settled = car->GetPosition();
  const Vector3 forward = car->GetTransform().GetRow3(2);
  float largestSpeed = 0.0f;
  for (int i = 0; i < 60 * 63; ++i) {
    w.Tick();
    ExpectSane(*car, i);
    largestSpeed = std::max(largestSpeed, car->GetSpeed());
  }
  EXPECT_LT((car->GetPosition() - settled).Length(), 0.01f);
  EXPECT_GT(car->GetTransform().GetRow3(2).Dot(forward), 0.99999f);
  EXPECT_LT(largestSpeed, 0.02f);  // no jitter on the way
  EXPECT_EQ(car->CountWheelsOnGround(), 4);
}

TEST(CarDrive, FullThrottleReaches100KmhNearTheEstimate) {
  CarWorld w;
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, -350.0f));
  const float estimate = KGAME::GetZeroTo100Time(*car->GetSetup(2), car->GetDrivetrain());
  ASSERT_GT(estimate, 1.0f);
  Inputs in;
  in.throttle = 1.0f;
  int tick = 0;
  for (; tick < 30 * kTicksPerSecond && car->GetForwardSpeed() * 3.6f < 100.0f; ++tick) {
    cartest::Drive(*car, in);
    w.Tick();
    ExpectSane(*car, tick);
  }
  const float seconds = static_cast<float>(tick) * 0.016f;
  EXPECT_NEAR(seconds, estimate, estimate * 0.15f);
  EXPECT_GE(car->GetCurrentGear(), 2);
}

// Full throttle on a straight from a rolling start: the symmetric coupe
// keeps its line over 100 m (with the tyres' peak slip angle at 0.1 degree
// the side forces flipped sign between sub-steps and the car crabbed 0.3 m
// sideways from 5 m/s).
TEST(CarDrive, FullThrottleFromARollingStartDrivesStraight) {
  const struct {
    const char* what;
    float speed;  // m/s at the start
  } cases[] = {{"at 5 m/s", 5.0f}, {"at 15 m/s", 15.0f}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CarWorld w;
    KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, -300.0f), 0.0f, k.speed);
    for (int i = 0; i < kTicksPerSecond / 2; ++i) w.Tick();  // settle on the springs
    const Vector3 start = car->GetPosition();
    Inputs in;
    in.throttle = 1.0f;
    int tick = 0;
    for (; tick < 30 * kTicksPerSecond && car->GetPosition().z - start.z < 100.0f; ++tick) {
      cartest::Drive(*car, in);
      w.Tick();
      ExpectSane(*car, tick);
    }
    ASSERT_GE(car->GetPosition().z - start.z, 100.0f);
    EXPECT_LT(std::fabs(car->GetPosition().x - start.x), 0.05f) << "sideways over 100 m";
    EXPECT_NEAR(Yaw(*car), 0.0f, 0.01f);
  }
}

TEST(CarDrive, BrakesToAStop) {
  CarWorld w;
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, -300.0f), 0.0f, 25.0f);
  Inputs in;
  in.brake = 1.0f;
  int tick = 0;
  for (; tick < 10 * kTicksPerSecond && car->GetSpeed() > 0.1f; ++tick) {
    cartest::Drive(*car, in);
    w.Tick();
    ExpectSane(*car, tick);
  }
  EXPECT_LT(car->GetSpeed(), 0.1f);
  // From 90 km/h with full brakes: well under 5 s, in a straight line.
  EXPECT_LT(tick, 5 * kTicksPerSecond);
  EXPECT_NEAR(Yaw(*car), 0.0f, 0.05f);
  EXPECT_EQ(car->CountWheelsOnGround(), 4);
}

TEST(CarDrive, HoldsASteadyTurn) {
  CarWorld w;
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.0f, 12.0f);
  Inputs in;
  in.steering = 0.4f;
  float rates[2] = {0.0f, 0.0f};
  for (int tick = 0; tick < 8 * kTicksPerSecond; ++tick) {
    // Keep about 12 m/s.
    in.throttle = car->GetSpeed() < 12.0f ? 0.4f : 0.0f;
    cartest::Drive(*car, in);
    w.Tick();
    ExpectSane(*car, tick);
    if (tick == 5 * kTicksPerSecond) rates[0] = car->GetAngularVelocity().y;
    if (tick == 8 * kTicksPerSecond - 1) rates[1] = car->GetAngularVelocity().y;
  }
  // Positive steering turns the nose towards +x: a positive yaw rate about +y.
  EXPECT_GT(rates[0], 0.2f);
  EXPECT_NEAR(rates[1], rates[0], std::fabs(rates[0]) * 0.15f);
  EXPECT_EQ(car->CountWheelsOnGround(), 4);
  EXPECT_GT(car->GetSpeed(), 9.0f);
}

TEST(CarDrive, SpinsWithTheHandBrake) {
  CarWorld w;
  KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(0.0f, 0.0f, 0.0f), 0.0f, 20.0f);
  Inputs in;
  in.steering = -1.0f;
  in.handBrake = 1.0f;
  float turned = 0.0f;
  float previous = Yaw(*car);
  for (int tick = 0; tick < 4 * kTicksPerSecond; ++tick) {
    cartest::Drive(*car, in);
    w.Tick();
    ExpectSane(*car, tick);
    float now = Yaw(*car);
    float d = now - previous;
    if (d > 3.14159f) d -= 6.28318f;
    if (d < -3.14159f) d += 6.28318f;
    turned += d;
    previous = now;
  }
  // Well past a quarter turn, towards -x, and the car is not upside down.
  EXPECT_LT(turned, -1.6f);
  EXPECT_GT(car->GetTransform().GetRow3(1).y, 0.9f);
}

TEST(CarDrive, Reverses) {
  CarWorld w;
  KGAME::Car* car = w.AddCar();
  Inputs in;
  in.reverse = true;
  in.throttle = 0.6f;
  for (int tick = 0; tick < 3 * kTicksPerSecond; ++tick) {
    cartest::Drive(*car, in);
    w.Tick();
    ExpectSane(*car, tick);
  }
  EXPECT_EQ(car->GetCurrentGear(), -1);
  EXPECT_LT(car->GetForwardSpeed(), -2.0f);
  EXPECT_NEAR(Yaw(*car), 0.0f, 0.05f);
}

// A car fallen on its roof or its side, or standing on its tail, is put back
// on its four wheels where it is, at rest, facing the way it was heading.
TEST(CarDrive, AResetInPlacePutsAFallenCarBackOnItsWheels) {
  const float heading = 0.6f;  // radians about +y
  const float s = std::sin(heading), c = std::cos(heading);
  const Vector3 side(c, 0.0f, -s), up(0.0f, 1.0f, 0.0f), nose(s, 0.0f, c);
  struct Case {
    const char* what;
    Vector3 rows[3];
    bool fall;  // to the ground first, or reset as it is placed
  } cases[] = {
      {"on its roof", {side * -1.0f, up * -1.0f, nose}, true},
      {"on its side", {up, side * -1.0f, nose}, false},
      {"on its tail", {side, nose * -1.0f, up}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CarWorld w;
    KGAME::Car* car = w.AddCar("Data.Cars.Coupe", Vector3(20.0f, 0.0f, 30.0f), heading);
    KCORE::Matrix4 fallen;
    for (int r = 0; r < 3; ++r) fallen.SetRow3(r, k.rows[r]);
    fallen.SetTranslation(Vector3(20.0f, 2.5f, 30.0f));
    car->GetBody().SetTransform(fallen);
    car->GetBody().stateFlags |= KC::kStateMoved;
    if (k.fall)
      for (int tick = 0; tick < 3 * kTicksPerSecond; ++tick) w.Tick();
    const Vector3 lying = car->GetPosition();
    ASSERT_LT(car->GetTransform().GetRow3(1).y, 0.5f);  // it did not land on its wheels
    car->ResetInPlace();
    for (int tick = 0; tick < kTicksPerSecond; ++tick) w.Tick();
    EXPECT_GT(car->GetTransform().GetRow3(1).y, 0.999f);
    EXPECT_EQ(car->CountWheelsOnGround(), 4);
    EXPECT_LT(car->GetSpeed(), 0.05f);
    EXPECT_NEAR(Yaw(*car), heading, 0.01f);
    const Vector3 moved = car->GetPosition() - lying;
    EXPECT_LT(std::sqrt(moved.x * moved.x + moved.z * moved.z), 0.5f);
  }
}

}  // namespace

