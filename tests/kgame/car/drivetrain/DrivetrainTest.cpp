/*
 * Drives a Drivetrain configured from the sample coupe through power distribution, gear shifts,
 * clutch behaviour, network state and automatic gear choice. The setup is loaded and upgraded
 * first, then configures the drivetrain, whose effects appear in the host's tires, event counts
 * and body torque. Timed shifts start with RequestGear and finish through repeated Integrate
 * calls, while a shift out of neutral completes at once. Tests set fields of the drivetrain and
 * host directly to reach a state, so the order of those writes and the calls after them matters.
 */
#include "kgame/car/drivetrain/Drivetrain.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../CarTestData.h"
#include "../CarTestHost.h"
#include "kcore/math/MathRandom.h"
#include "kgame/car/setup/CarPhysicsSetup.h"

namespace {

using KGAME::CarPhysicsSetup;
using KGAME::Drivetrain;

// The sample coupe with its drivetrain, engine and gearbox configured.
class DrivetrainTest : public cartest::PoolFixture {
 protected:
  // The order is fixed: the base fixture comes first, the setup must be loaded before its upgrades
  // are applied, and the host must be set before configuring, because that step attaches
  // differentials to the host's tires.
  void SetUp() override {
    PoolFixture::SetUp();
    image_ = cartest::BuildDb(cartest::SampleListing());
    ASSERT_TRUE(setup_.LoadFrom(image_->GetRoot(), "Data.Cars.Coupe", 0, "", ""));
    ASSERT_TRUE(setup_.ApplyUpgrades());
    drivetrain_.SetHost(&host_);
    ConfigureAll();
  }
  void ConfigureAll() {
    drivetrain_.ConfigureWhole(setup_);
  }

  std::unique_ptr<KCORE::LiteDbImage> image_;
  CarPhysicsSetup setup_;
  cartest::TestHost host_;
  Drivetrain drivetrain_;
};

TEST_F(DrivetrainTest, PowerDistributionChoosesTheDrivenDifferentials) {
  struct Case {
    float fr;
    int type, count;
    float share0, share1;
    int rearSlot;  // differential slot of the rear axle, -1 when undriven
  } cases[] = {{0.04f, Drivetrain::kFront, 1, 1.0f, 0.0f, -1},
               {0.5f, Drivetrain::kAll, 2, 0.5f, 0.5f, 1},
               {0.97f, Drivetrain::kRear, 1, 1.0f, 0.0f, 0}};
  for (const Case& c : cases) {
    setup_.Transmission.PowerDistributionFR = c.fr;
    // The same drivetrain is configured again for each row, so links left from the previous layout
    // must be cleared: the front tires are driven in the second row and must have no drive in the
    // third.
    drivetrain_.Configure(setup_);
    EXPECT_EQ(drivetrain_.driveType, c.type) << c.fr;
    EXPECT_EQ(drivetrain_.drivenCount, c.count) << c.fr;
    EXPECT_FLOAT_EQ(drivetrain_.share[0], c.share0) << c.fr;
    if (c.count == 2) {
      EXPECT_FLOAT_EQ(drivetrain_.share[1], c.share1) << c.fr;
    }
    // Front wheels are driven only by slot 0 when the front is driven.
    EXPECT_EQ(host_.tires[0].GetDrive() != nullptr, c.type != Drivetrain::kRear) << c.fr;
    if (c.rearSlot >= 0) {
      EXPECT_EQ(host_.tires[2].GetDrive(), &drivetrain_.differentials[c.rearSlot]) << c.fr;
      EXPECT_EQ(host_.tires[3].GetDrive(), &drivetrain_.differentials[c.rearSlot]) << c.fr;
    } else {
      EXPECT_EQ(host_.tires[2].GetDrive(), nullptr) << c.fr;
    }
  }
}

TEST_F(DrivetrainTest, GearRequestsShiftFromNeutralAtOnceAndTimedOtherwise) {
  // First gear from neutral: the wheels take the engine's speed at once.
  drivetrain_.RequestGear(1, false);
  EXPECT_EQ(drivetrain_.GetCurrentGear(), 1);
  EXPECT_FALSE(drivetrain_.IsShifting());
  // The wheels turn slower than the engine by the gear ratio times the end ratio.
  const float expected = drivetrain_.engine.angularVelocity / (setup_.Gearbox.Gears[1].x * setup_.Gearbox.EndRatio.x);
  EXPECT_FLOAT_EQ(host_.tires[2].angularVelocity, expected);
  EXPECT_FLOAT_EQ(host_.tires[0].angularVelocity, 0.0f);  // undriven

  // A timed upshift; a request during it only changes the target.
  drivetrain_.RequestGear(2, false);
  EXPECT_TRUE(drivetrain_.IsShifting());
  drivetrain_.RequestGear(3, false);
  EXPECT_EQ(drivetrain_.GetTargetGear(), 3);
  drivetrain_.RequestGear(3, false);  // already targeted: nothing
  // The time comes from the gear being left, first, and stays valid although the target changes
  // from 2 to 3 during the shift.
  const float shiftTime = setup_.Gearbox.Gears[1].y;
  // At most 1 s is simulated, so a shift that never ends fails the checks below instead of looping
  // forever.
  for (int i = 0; i < 200 && drivetrain_.IsShifting(); ++i) drivetrain_.Integrate(0.005f);
  EXPECT_EQ(drivetrain_.GetCurrentGear(), 3);
  EXPECT_GE(drivetrain_.shiftTimer, shiftTime);
  EXPECT_EQ(host_.events[0], 2);  // shift starts: neutral to 1, then 1 to 2
  EXPECT_EQ(host_.events[1], 2);  // gear changes: to 1, then to 3

  // Requests out of range are ignored.
  drivetrain_.RequestGear(-2, false);
  drivetrain_.RequestGear(6, false);
  EXPECT_EQ(drivetrain_.GetTargetGear(), 3);
}

TEST_F(DrivetrainTest, ReverseFromRestEndsBetweenIdleAndPeakTorque) {
  drivetrain_.RequestGear(1, false);
  // Engaging first gear has just spun the wheels up to match the engine, so the shaft must be
  // stopped to get a car at rest.
  drivetrain_.SetShaftSpeed(0.0f);
  drivetrain_.RequestGear(-1, false);
  ASSERT_TRUE(drivetrain_.IsShifting());
  for (int i = 0; i < 400 && drivetrain_.IsShifting(); ++i) drivetrain_.Integrate(0.0025f);
  EXPECT_EQ(drivetrain_.GetCurrentGear(), -1);
  const float middle = (setup_.Engine.PeakTorqueRpm + setup_.Engine.IdleRpm) * 0.5f;
  EXPECT_NEAR(drivetrain_.engine.GetRpm(), middle, 1.0f);
  EXPECT_LT(drivetrain_.shaftSpeed, 0.0f);  // the wheels turn backwards
}

TEST_F(DrivetrainTest, HeldCarOpensTheClutchAndTheEngineRevsFreely) {
  drivetrain_.RequestGear(1, false);
  drivetrain_.SetShaftSpeed(0.0f);
  host_.brake = 1.0f;
  host_.throttle = 1.0f;
  drivetrain_.DistributeTorque(0.0025f);
  // With brake and throttle both applied at standstill, a closed clutch would tie the engine to
  // the stopped wheels. Open, it lets the engine accelerate, and the body still feels a torque.
  EXPECT_EQ(drivetrain_.clutch, 0.0f);
  EXPECT_GT(drivetrain_.engine.angularAcceleration, 0.0f);
  EXPECT_NE(host_.bodyTorque, 0.0f);
}

TEST_F(DrivetrainTest, NetworkStateWithFullProgressStaysFinite) {
  drivetrain_.RequestGear(2, false);
  // At a progress of 1 or 3 no shift time is left, the case in which working back to the start of
  // the shift could break down. The state must stay finite and still count as shifting.
  for (float progress : {0.0f, 0.5f, 1.0f, 3.0f}) {
    drivetrain_.ApplyNetworkState(300.0f, 2, 3, progress);
    EXPECT_TRUE(std::isfinite(drivetrain_.shiftStartSpeed)) << progress;
    EXPECT_TRUE(drivetrain_.IsShifting());
    drivetrain_.DistributeTorque(0.0025f);
    EXPECT_TRUE(std::isfinite(drivetrain_.engine.angularVelocity)) << progress;
  }
  // Gears beyond the box are kept to the gears there are.
  drivetrain_.ApplyNetworkState(300.0f, 40, -9, 0.5f);
  EXPECT_EQ(drivetrain_.GetCurrentGear(), setup_.Gearbox.NumGears);
  EXPECT_EQ(drivetrain_.GetTargetGear(), -1);
}

TEST_F(DrivetrainTest, WornGearboxMissesSomeShiftsRepeatably) {
  // The generator is shared by whatever runs on this thread, so its state is kept here and put
  // back at the end.
  const KCORE::RandomMT saved = KCORE::GetThreadRandomMT();
  auto run = [&](float chance) {
    drivetrain_.gearbox.ShiftSuccessChance = chance;
    KCORE::GetThreadRandomMT().Seed(1234);
    int missed = 0;
    for (int i = 0; i < 200; ++i) {
      drivetrain_.Reset();
      drivetrain_.RequestGear(1, false);
      drivetrain_.gearbox.RequestGear(2);
      // A missed shift leaves the target at first gear, which is how it is recognised.
      missed += drivetrain_.GetTargetGear() == 1 ? 1 : 0;
      // Reverse, neutral and first are never missed.
      drivetrain_.Reset();
      drivetrain_.gearbox.RequestGear(-1);
      EXPECT_EQ(drivetrain_.GetTargetGear(), -1);
    }
    return missed;
  };
  const int first = run(0.8f);
  // A chance of 0.8 over 200 tries misses about 40 shifts. The limits lie more than four standard
  // deviations away on either side.
  EXPECT_GT(first, 15);
  EXPECT_LT(first, 70);
  EXPECT_EQ(run(0.8f), first);  // same seed, same draws

  // A chance of 1 draws nothing from the generator.
  KCORE::GetThreadRandomMT().Seed(99);
  KCORE::RandomMT copy = KCORE::GetThreadRandomMT();
  EXPECT_EQ(run(1.0f), 0);
  // The run above reseeded the generator itself, so it must be set to 99 again to match the copy.
  // After one request the next numbers agree only if nothing was drawn.
  KCORE::GetThreadRandomMT().Seed(99);
  drivetrain_.gearbox.ShiftSuccessChance = 1.0f;
  drivetrain_.RequestGear(1, false);
  drivetrain_.gearbox.RequestGear(2);
  EXPECT_EQ(KCORE::GetThreadRandomMT().Next(), copy.Next());
  KCORE::GetThreadRandomMT() = saved;
}

TEST_F(DrivetrainTest, ShiftSpeedsAndGearForSpeed) {
  const auto& box = drivetrain_.gearbox;
  // Each shift point must be higher than the one before, or the gear for a speed would not be
  // unique.
  for (int g = 1; g + 1 < box.NumGears; ++g) {
    EXPECT_GT(box.upshiftSpeed[g], 10.0f) << g;
    EXPECT_LT(box.upshiftSpeed[g], box.upshiftSpeed[g + 1]) << g;
  }
  EXPECT_EQ(box.GearboxPeakTorqueRpm, setup_.Engine.PeakTorqueRpm);
  struct Case {
    float kmh;
    int gear;
  } cases[] = {{-1.0f, -1}, {0.0f, 0}, {box.upshiftSpeed[1] - 1.0f, 1}, {box.upshiftSpeed[1] + 1.0f, 2}, {399.0f, 5}};
  for (const Case& c : cases) EXPECT_EQ(box.GearForSpeed(c.kmh * 0.2777778f), c.gear) << c.kmh;

  // No shift point below 400 km/h: the speed is 400, never left unset.
  CarPhysicsSetup& s = setup_;
  // NaN equals nothing, itself included, so an entry that is not written fails the comparison
  // below. Equal ratios and an unreachable red line remove any reason to shift up.
  for (float& speed : s.Gearbox.UpshiftSpeeds) speed = std::numeric_limits<float>::quiet_NaN();
  for (int g = 2; g <= 5; ++g) s.Gearbox.Gears[g].x = s.Gearbox.Gears[1].x;  // every gear the same
  drivetrain_.engine.RedLineRpm = 1.0e9f;
  drivetrain_.gearbox.Configure(s);
  drivetrain_.gearbox.ComputeShiftSpeeds(s);
  for (int g = 0; g < 4; ++g) EXPECT_EQ(s.Gearbox.UpshiftSpeeds[g], 400.0f) << g;
}

TEST_F(DrivetrainTest, AutomaticKeepsAGearUntilFiveBelowItsEntrySpeed) {
  auto& box = drivetrain_.gearbox;
  box.upshiftSpeed[1] = 50.0f;
  box.upshiftSpeed[2] = 90.0f;
  box.upshiftSpeed[3] = 130.0f;
  box.upshiftSpeed[4] = 170.0f;
  drivetrain_.targetGear = 3;
  struct Case {
    float kmh;
    // Third gear is entered at 90 km/h, so it is kept down to 85: 86 holds it and 80 drops to
    // second. At 200, above the last point of 170, the answer skips fourth.
    int answer;
  } cases[] = {{80.0f, 2}, {86.0f, 3}, {200.0f, 5}};
  for (const Case& c : cases) {
    host_.speed = c.kmh * 0.2777778f;
    // Matches the shaft to the road speed, as if the wheels rolled without slip.
    drivetrain_.shaftSpeed = host_.speed / box.DriveWheelRadius;
    EXPECT_EQ(box.ShouldShift(), c.answer) << c.kmh;
  }
  // In neutral: first as soon as the engine passes its peak-torque rpm.
  drivetrain_.targetGear = 0;
  drivetrain_.engine.SetRpm(setup_.Engine.PeakTorqueRpm + 1.0f);
  EXPECT_EQ(box.ShouldShift(), 1);
  // Exactly at the peak-torque rpm the gearbox stays in neutral; the comparison is strict.
  drivetrain_.engine.SetRpm(setup_.Engine.PeakTorqueRpm);
  EXPECT_EQ(box.ShouldShift(), 0);
}

}  // namespace
