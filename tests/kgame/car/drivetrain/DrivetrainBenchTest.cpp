// The sample cars on the bench: through every gear from rest at full
// throttle, the limiter, engine braking, and the 0-100 km/h time against the
// launch estimate.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../CarBench.h"
#include "kgame/car/setup/CarPerformance.h"

namespace {

class DrivetrainBenchTest : public cartest::PoolFixture {};

TEST_F(DrivetrainBenchTest, FullThrottleRunsThroughEveryGear) {
  for (const char* car : {"Data.Cars.Coupe", "Data.Cars.Wagon"}) {
    cartest::CarBench bench;
    ASSERT_TRUE(bench.Load(car)) << car;
    bench.host_.throttle = 1.0f;
    std::vector<float> shiftStarts;
    std::vector<int> gears;
    float to100 = -1.0f;
    bool wasShifting = false;
    while (bench.time_ < 90.0f && (int)gears.size() < bench.setup_.Gearbox.NumGears) {
      bench.Step(true);
      if (bench.drivetrain_.IsShifting() && !wasShifting) shiftStarts.push_back(bench.time_);
      wasShifting = bench.drivetrain_.IsShifting();
      const int gear = bench.drivetrain_.GetCurrentGear();
      if (gear > 0 && (gears.empty() || gears.back() != gear)) gears.push_back(gear);
      if (to100 < 0.0f && bench.speed_ >= 27.777779f) to100 = bench.time_;
      ASSERT_TRUE(std::isfinite(bench.speed_)) << car;
    }
    // Every forward gear in order, each shift taking its shift time.
    ASSERT_EQ((int)gears.size(), bench.setup_.Gearbox.NumGears) << car;
    for (std::size_t i = 0; i < gears.size(); ++i) EXPECT_EQ(gears[i], (int)i + 1) << car;
    EXPECT_GE(shiftStarts.size(), gears.size() - 1) << car;
    EXPECT_LE(bench.drivetrain_.engine.GetRpm(), bench.drivetrain_.engine.GetCutOffRpm() + 100.0f) << car;

    // 0-100 km/h within 10 % of the estimate.
    ASSERT_GT(to100, 0.0f) << car;
    const float estimate = KGAME::GetZeroTo100Time(bench.setup_, bench.drivetrain_);
    EXPECT_NEAR(to100, estimate, 0.1f * estimate) << car << " bench " << to100 << " s, estimate " << estimate;
  }
}

TEST_F(DrivetrainBenchTest, LimiterCutsInAndEngineBrakes) {
  cartest::CarBench bench;
  ASSERT_TRUE(bench.Load("Data.Cars.Coupe"));
  bench.host_.throttle = 1.0f;
  bench.drivetrain_.RequestGear(1, false);
  bool limited = false;
  float peakRpm = 0.0f;
  for (int i = 0; i < 40000 && !limited; ++i) {
    bench.Step(false);
    peakRpm = std::fmax(peakRpm, bench.drivetrain_.engine.GetRpm());
    limited = bench.drivetrain_.engine.IsLimiterOn();
  }
  ASSERT_TRUE(limited);
  const float cutOff = bench.setup_.Engine.RedLineRpm + bench.setup_.Engine.RpmLimit;
  EXPECT_GE(peakRpm, cutOff);
  EXPECT_LE(peakRpm, cutOff + 100.0f);
  // Held on the limiter, the rpm stays at the cut-off.
  for (int i = 0; i < 4000; ++i) bench.Step(false);
  EXPECT_NEAR(bench.drivetrain_.engine.GetRpm(), cutOff, 150.0f);

  // Off the throttle in gear the engine slows the car more than rolling in
  // neutral does.
  const float speed = bench.speed_;
  bench.host_.throttle = 0.0f;
  for (int i = 0; i < 2000; ++i) bench.Step(false);
  const float inGear = speed - bench.speed_;
  EXPECT_GT(inGear, 0.0f);
  EXPECT_LT(bench.drivetrain_.engine.outputTorque, 0.0f);

  cartest::CarBench coast;
  ASSERT_TRUE(coast.Load("Data.Cars.Coupe"));
  coast.speed_ = coast.host_.speed = speed;
  for (KGAME::Tire& tire : coast.host_.tires) tire.angularVelocity = speed / tire.radius;
  for (int i = 0; i < 2000; ++i) coast.Step(false);
  EXPECT_GT(inGear, speed - coast.speed_);
}

}  // namespace
