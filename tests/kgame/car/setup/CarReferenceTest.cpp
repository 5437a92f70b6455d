// The torque table, shift speeds and performance estimates of the sample
// cars against the double-precision reference of their formulas.

#include <gtest/gtest.h>

#include <cmath>

#include "../CarBench.h"
#include "../CarReference.h"
#include "kgame/car/setup/CarPerformance.h"

namespace {

namespace ref = cartest::reference;

// Allows a relative error of 1e-4, so an expected 200 may be off by 0.02. Below 1e-3 the scale
// stops shrinking, which avoids dividing by zero and leaves an absolute limit of 1e-7. A NaN on
// either side fails, because the comparison is then false.
void ExpectClose(double actual, double expected, const char* what, int index) {
  const double scale = std::fmax(std::fabs(expected), 1e-3);
  EXPECT_LE(std::fabs(actual - expected) / scale, 1e-4) << what << " " << index << ": " << actual << " vs "
                                                        << expected;
}

class CarReferenceTest : public cartest::PoolFixture {};

TEST_F(CarReferenceTest, SampleCarsMatchThePlainFormulas) {
  for (const char* car : {"Data.Cars.Coupe", "Data.Cars.Wagon"}) {
    cartest::CarBench bench;
    ASSERT_TRUE(bench.Load(car)) << car;
    const KGAME::CarPhysicsSetup& s = bench.setup_;
    const auto& e = s.EngineData;
    // Values are matched by position, so their order must follow the fields of EngineKeys.
    const ref::EngineKeys keys{e.ZeroPowerRpm, e.PeakTorqueRpm, e.PeakPowerRpm, e.RedLineRpm, e.AuxLineRpm,
                               e.PeakTorque,   e.PeakPower * 1000.0, e.RedLinePower, e.AuxLinePower, e.RpmLimit};
    const std::vector<double> table = ref::TorqueTable(keys);
    for (int i = 0; i < 128; ++i) ExpectClose(s.Engine.TorqueTable[i], table[i], car, i);

    const KGAME::Engine& engine = bench.drivetrain_.engine;
    // Steps of 37 run from 0 to 8991 in whole numbers, so the cast below reports the exact rpm of
    // a mismatch.
    for (float rpm = 0.0f; rpm < 9000.0f; rpm += 37.0f) {
      ExpectClose(engine.GetNormalizedTorque(rpm, 20.0f, false),
                  ref::NormalizedTorque(table, keys, rpm, 20.0, 1024.0), car, static_cast<int>(rpm));
    }

    ref::Gearing gearing{};
    gearing.gears = s.Gearbox.NumGears;
    // Gears are numbered from 1 and slot 0 keeps its zeros. In each entry x is the ratio, y the
    // shift time and z the inertia.
    for (int g = 1; g <= 6; ++g) {
      gearing.ratio[g] = s.Gearbox.Gears[g].x;
      gearing.inertia[g] = s.Gearbox.Gears[g].z;
      gearing.shiftTime[g] = s.Gearbox.Gears[g].y;
    }
    gearing.finalRatio = s.Gearbox.EndRatio.x;
    gearing.wheelRadius = s.Gearbox.DriveWheelRadius;
    const std::vector<double> speeds = ref::ShiftSpeeds(table, keys, gearing, s.Engine.TorqueScale);
    // Speeds are indexed from 0 and there is one fewer than gears: five gears give upshifts 0 to
    // 3.
    for (int g = 0; g + 1 < gearing.gears; ++g) ExpectClose(s.Gearbox.UpshiftSpeeds[g], speeds[g], car, g);

    const bool rear = s.Transmission.PowerDistributionFR >= 0.5f;
    const KGAME::TireSetup& tire = rear ? s.RearTires.Tire : s.FrontTires.Tire;
    const float f = s.Transmission.PowerDistributionFR;
    // Also filled by position. The last value is the number of driven wheels: a distribution of
    // 0.5 gives 4 with the rear tire, 1.0 gives 2 with the rear tire, and exactly 0.05 still
    // counts as 2.
    const ref::Launch launch{s.Mass,
                             s.Body.AeroDrag,
                             s.Engine.TurboAcceleration,
                             s.Engine.TorqueScale,
                             s.Engine.IdleRpm,
                             tire.Radius,
                             tire.MomentOfInertia,
                             tire.OptimalSlipRatio * 1.1,
                             s.Engine.InertiaEngine,
                             rear ? s.Transmission.Rear.Inertia : s.Transmission.Front.Inertia,
                             f > 0.05f && f < 0.95f ? 4 : 2};
    ExpectClose(KGAME::GetZeroTo100Time(s, bench.drivetrain_), ref::ZeroTo100(table, keys, gearing, launch), car, 0);
    // Wheel circumference times engine rpm over the total ratio gives metres per minute, and 60 *
    // 0.001 turns that into km/h. With radius 0.3, 7000 rpm, a total ratio of 4 and the factor
    // 0.7, the result is about 138.5.
    const double top = (rear ? s.RearTires.Tire.Radius : s.FrontTires.Tire.Radius) * 2.0 * M_PI * e.RedLineRpm /
                       (gearing.ratio[gearing.gears] * gearing.finalRatio) * 0.7 * 60.0 * 0.001;
    if (bench.drivetrain_.driveType == KGAME::Drivetrain::kRear || !rear) {
      ExpectClose(KGAME::GetEstimatedTopSpeed(s, bench.drivetrain_), top, car, 1);
    }
    // Power in kW is torque times angular speed times 0.001; 200 Nm at 6000 rpm gives about 125.7.
    // Zero rpm yields no power, so starting at 100 loses nothing.
    const double maxPower = [&] {
      double best = 0.0;
      for (int rpm = 100; rpm <= e.RedLineRpm; rpm += 100) {
        best = std::fmax(best, ref::NormalizedTorque(table, keys, rpm, 0.0, 1024.0) * e.PeakTorque *
                                   s.Engine.TorqueScale * rpm * 2.0 * M_PI / 60.0 * 0.001);
      }
      return best;
    }();
    ExpectClose(engine.GetMaxPowerKw(), maxPower, car, 2);
  }
}

TEST_F(CarReferenceTest, CarThatNeverReaches100ReportsOnlyTheShiftTerm) {
  cartest::CarBench bench;
  ASSERT_TRUE(bench.Load("Data.Cars.Coupe"));
  const float time = KGAME::RunAccelerationTest(bench.setup_, bench.drivetrain_, 50);
  // Half a second is too short for 100 km/h: only 3 x the shift times of
  // the gears reached.
  bool matched = false;
  float shifts = 0.0f;
  // The gear reached is not known here, so the running sum after each gear is accepted. Shift
  // times of 0.3 and 0.2 would allow 0.9 or 1.5.
  for (int g = 1; g <= bench.setup_.Gearbox.NumGears; ++g) {
    shifts += 3.0f * bench.setup_.Gearbox.Gears[g].y;
    matched = matched || std::fabs(time - shifts) < 1e-5f;
  }
  EXPECT_TRUE(matched) << time;
}

}  // namespace
