// The engine's torque lookup and limiter, the differential's lock torque and
// the driving aids, each on a small hand-made state.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../CarTestData.h"
#include "../CarTestHost.h"
#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarMath.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/setup/CarTireTables.h"

namespace {

using KGAME::Differential;
using KGAME::Drivetrain;
using KGAME::Engine;

// Fills the table with one value, so that a correct blend of neighbouring entries gives 0.5 at
// each rpm and a single altered entry shows up in the result.
void MakeEngine(Engine& engine) {
  engine.ZeroPowerRpm = 800.0f;
  engine.cutOffRpm = 20000.0f;
  for (int i = 0; i < Engine::kTableSize; ++i) engine.table[i] = 0.5f;
  engine.PeakTorque = 100.0f;
}

TEST(EngineTest, TorqueLookupReadsFourEntriesAndStopsAt12500) {
  Engine engine;
  MakeEngine(engine);
  const float flat = engine.GetNormalizedTorque(12499.0f, 0.0f, false);
  EXPECT_NEAR(flat, 0.5f, 1e-6f);
  // 12,499 rpm reads entries 123 to 126: changing 126 changes the result,
  // changing 122 or 127 does not.
  engine.table[126] = 1.5f;
  EXPECT_NE(engine.GetNormalizedTorque(12499.0f, 0.0f, false), flat);
  engine.table[126] = 0.5f;
  // The outsiders get a large value, so that even a small weight on either of them would exceed
  // the tolerance.
  engine.table[122] = 9.0f;
  engine.table[127] = 9.0f;
  EXPECT_NEAR(engine.GetNormalizedTorque(12499.0f, 0.0f, false), flat, 1e-6f);
  EXPECT_EQ(engine.GetNormalizedTorque(12500.0f, 0.0f, false), 0.0f);
  // A huge or negative rpm must give zero instead of leading to an entry outside the table.
  EXPECT_EQ(engine.GetNormalizedTorque(1.0e12f, 0.0f, false), 0.0f);
  EXPECT_EQ(engine.GetNormalizedTorque(-50.0f, 0.0f, false), 0.0f);
  // The test is strict below the zero-power rpm.
  EXPECT_EQ(engine.GetNormalizedTorque(799.0f, 0.0f, false), 0.0f);
  EXPECT_GT(engine.GetNormalizedTorque(800.0f, 0.0f, false), 0.0f);
  // Top-speed fade: half at 1,023 m/s, none at 1,024.
  EXPECT_NEAR(engine.GetNormalizedTorque(3000.0f, 1023.0f, false), 0.25f, 1e-6f);
  EXPECT_EQ(engine.GetNormalizedTorque(3000.0f, 1024.0f, false), 0.0f);
}

TEST(EngineTest, MaxPowerEndsWithTheTable) {
  Engine engine;
  MakeEngine(engine);
  engine.RedLineRpm = 1.0e30f;  // a red line far past the table ends at its last entry
  // 50 N m at 12,400 rpm, with 0.10471976 turning rpm into rad/s and 0.001 turning watts into
  // kilowatts, is about 64.9 kW.
  EXPECT_NEAR(engine.GetMaxPowerKw(), 0.5f * 100.0f * 12400.0f * 0.10471976f * 0.001f, 1e-2f);
  // Torque is zero below 800 rpm, so a red line of 50 leaves no rpm that yields power.
  engine.RedLineRpm = 50.0f;
  EXPECT_EQ(engine.GetMaxPowerKw(), 0.0f);
}

TEST(EngineTest, LimiterHoldsForItsDelayAndEngineBrakesOffThrottle) {
  Engine engine;
  MakeEngine(engine);
  engine.cutOffRpm = 6000.0f;
  engine.IdleRpm = 900.0f;
  engine.minimumRpm = 825.0f;
  engine.EngineFriction = 0.02f;
  engine.RpmLimiterDelay = 0.1f;
  engine.SetRpm(6000.0f);
  engine.Integrate(0.01f);
  EXPECT_TRUE(engine.IsLimiterOn());
  engine.SetRpm(5000.0f);
  // Nine steps use 0.09 s of the 0.1 s delay although the rpm is already below the cut-off. The
  // last step is 0.011 s rather than 0.01, which brings the sum clearly past the delay without
  // depending on float rounding.
  for (int i = 0; i < 9; ++i) engine.Integrate(0.01f);
  EXPECT_TRUE(engine.IsLimiterOn());
  engine.Integrate(0.011f);
  EXPECT_FALSE(engine.IsLimiterOn());
  // Off the throttle at idle the output is the friction at idle.
  engine.SetRpm(900.0f);
  engine.UpdateTorque(0.01f);
  // Friction is 0.02 per rpm, so 900 rpm gives -18; the negative sign means the engine holds the
  // car back.
  EXPECT_FLOAT_EQ(engine.outputTorque, -900.0f * 0.02f);
}

TEST(DifferentialTest, LockTorqueFollowsThrottle) {
  cartest::TestHost host;
  Drivetrain drivetrain;
  drivetrain.SetHost(&host);
  const Differential& d = drivetrain.differentials[0];
  struct Case {
    // The expected values follow 750 times the throttle, capped at 500: half throttle gives 375
    // and 0.03 gives 22.5, while full throttle reaches the cap.
    float throttle, lock;
  } cases[] = {{1.0f, 500.0f}, {0.5f, 375.0f}, {0.03f, 22.5f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    host.throttle = c.throttle;
    EXPECT_NEAR(d.GetLockTorque(), c.lock, 1e-3f) << c.throttle;
  }
}

TEST(DifferentialTest, AtRestFrictionStopsEveryWheelInOneStep) {
  cartest::TestHost host;
  Drivetrain drivetrain;
  drivetrain.SetHost(&host);
  Differential& d = drivetrain.differentials[0];
  d.outputs[0] = &host.tires[2];
  d.outputs[1] = &host.tires[3];
  host.tires[2].angularVelocity = 0.01f;
  host.tires[3].angularVelocity = -0.02f;
  host.tires[2].brakeTorque = host.tires[3].brakeTorque = 1000.0f;
  d.ComputeTorques(0.01f, 50.0f, 1.0f, 0.5f);
  // The results are angular accelerations. Stopping 0.01 rad/s in 0.01 s takes -1 and stopping
  // -0.02 takes 2, so the brake torque of 1,000 is used only as far as needed to reach zero and
  // does not spin the wheels backwards.
  EXPECT_FLOAT_EQ(d.leftResult, -1.0f);
  EXPECT_FLOAT_EQ(d.rightResult, 2.0f);
  // Within the lock limit both wheels end the step at one speed.
  host.tires[2].brakeTorque = host.tires[3].brakeTorque = 0.0f;
  // Loads one wheel alone, so the wheels would drift apart without the lock. Full throttle raises
  // the lock limit to 500, well above what this difference needs.
  host.tires[2].roadTorque = -10.0f;
  host.throttle = 1.0f;
  d.ComputeTorques(0.01f, 200.0f, 1.0f, 0.5f);
  const float left = host.tires[2].angularVelocity + d.leftResult * 0.01f;
  const float right = host.tires[3].angularVelocity + d.rightResult * 0.01f;
  EXPECT_NEAR(left, right, 1e-5f);
}

TEST(DrivingAidsTest, AntiLockAfterResetAndControlStrengths) {
  struct Case {
    float strength;
    // One step lowers the factor from 1 to 0.92, and the strength scales how much of that cut
    // reaches the brake: at 0.5 it is 1,000 x (1 - 0.5 x 0.08) = 960. At strength 0 the factor
    // still moves, but the brake keeps its torque and the aid does not report itself active.
    float brake;  // of 1,000 after one step
  } cases[] = {{1.0f, 920.0f}, {0.5f, 960.0f}, {0.0f, 1000.0f}};
  for (const Case& c : cases) {
    cartest::TestHost host;
    Drivetrain drivetrain;
    drivetrain.SetHost(&host);
    drivetrain.aids.abs.ControlStrength = c.strength;
    drivetrain.aids.tcs.ControlStrength = c.strength;
    drivetrain.aids.Reset();
    for (KGAME::Tire& tire : host.tires) {
      tire.groundSpeed = 10.0f;
      tire.slipRatio = -0.5f;
      tire.maxBrakeTorque = 1000.0f;
      tire.brakeTorque = 1000.0f;
    }
    drivetrain.aids.Update();
    EXPECT_NEAR(drivetrain.aids.absFactor[0], 0.92f, 1e-6f);
    EXPECT_NEAR(host.tires[0].brakeTorque, c.brake, 1e-3f) << c.strength;
    EXPECT_EQ(drivetrain.aids.absActive, c.strength > 0.0f) << c.strength;
  }
  // A slow wheel is never touched and its factor climbs back.
  cartest::TestHost host;
  Drivetrain drivetrain;
  drivetrain.SetHost(&host);
  drivetrain.aids.absFactor[0] = 0.5f;
  host.tires[0].groundSpeed = 0.9f;
  // This slip is stronger than the one that triggered a cut above, so it is the low ground speed
  // that lets the factor rise by 0.08.
  host.tires[0].slipRatio = -0.9f;
  drivetrain.aids.Update();
  EXPECT_NEAR(drivetrain.aids.absFactor[0], 0.58f, 1e-6f);
}

TEST(DrivingAidsTest, FilterMatchesItsDefinition) {
  KGAME::PidController pid;
  EXPECT_NEAR(pid.Update(-0.2f, 1.0f, 0.5f, 1.0f), -0.425f, 1e-6f);
}

TEST(CarMathTest, FixedPolynomialsFollowTheLibrary) {
  // The range covers more than three full turns each way, so the reduction of large angles is
  // tested too, and the odd step keeps the samples from landing on the same phases each turn. The
  // reference is computed in double so that its own rounding does not count.
  for (float x = -20.0f; x <= 20.0f; x += 0.37f) {
    EXPECT_NEAR(KGAME::CarSin(x), std::sin(static_cast<double>(x)), 2e-6) << x;
    EXPECT_NEAR(KGAME::CarCos(x), std::cos(static_cast<double>(x)), 2e-6) << x;
    EXPECT_NEAR(KGAME::CarAtan(x), std::atan(static_cast<double>(x)), 2e-5) << x;
  }
  EXPECT_NEAR(KGAME::CarTan(0.5f), std::tan(0.5), 1e-6);
  // The library function would give NaN here; the fixed version has to return a finite value.
  EXPECT_EQ(KGAME::CarSin(std::numeric_limits<float>::infinity()), 0.0f);
}

TEST(TireTablesTest, StaticLoadAndRefusedZeroDivisors) {
  // 1,000 kg x 9.81 spread over the four tires of two axles is 2,452.5 N each.
  EXPECT_FLOAT_EQ(KGAME::StaticTireLoad(1.0f, 1000.0f, 2), 2452.5f);
  KGAME::CarPhysicsSetup setup;
  setup.CarPath = "Test";
  setup.Mass = 1000.0f;
  setup.CarDrive.CarGravityScale = 1.0f;
  setup.Transmission.AxleCount = 2;
  for (KGAME::AxleTireSetup* axle : {&setup.FrontTires, &setup.RearTires}) {
    axle->Tire = KGAME::TireSetup{0.3f, 0.2f, 15.0f, 1.0f, 0.05f, 1.0f, 1.0f, 1.0f, 1.0f, 0.1f, 6.0f, 1.0f, 1.0f,
                                  {1.0f, 1.0f}, {1.0f, 1.0f}};
    axle->DynamicsCount = 1;
    axle->Dynamics[0] = KGAME::TireDynamicsEntry{1, 1, 1, 1, {1, 1, 1}, {1, 1, 1}, {1, 1}, {1, 1}, {1, 1}, 1, 1};
  }
  KGAME::CarTireTables tables;
  ASSERT_TRUE(tables.ApplyTireSetup(setup));
  EXPECT_EQ(tables.front[0].ZStiffness.x, 0.0f);
  EXPECT_EQ(tables.front[0].XStiffness.z, 0.0f);
  // The same static load appears here scaled by 0.001, as 2.4525.
  EXPECT_FLOAT_EQ(tables.front[0].XStiffness.y, 2452.5f * 0.001f);
  EXPECT_EQ(tables.axles[3].Radius, 0.3f);

  cartest::FatalCapture fatal;
  struct Case {
    float KGAME::TireSetup::*field;
    const char* key;
  } cases[] = {{&KGAME::TireSetup::OptimalSlipRatio, "OptimalSlipRatio"},
               {&KGAME::TireSetup::OptimalSlipAngle, "OptimalSlipAngle"}};
  for (const Case& c : cases) {
    KGAME::TireSetup saved = setup.RearTires.Tire;
    // Zeroes one divisor at a time through the member pointer. The saved setup is put back
    // afterwards, so the next case can fail only for its own field.
    setup.RearTires.Tire.*c.field = 0.0f;
    EXPECT_FALSE(tables.ApplyTireSetup(setup)) << c.key;
    EXPECT_TRUE(fatal.Said(c.key)) << c.key;
    setup.RearTires.Tire = saved;
  }
  setup.Suspension.Front.DefaultCompression = 0.0f;
  // The rear value is valid, so the message has to name the front.
  setup.Suspension.Rear.DefaultCompression = 0.1f;
  EXPECT_FALSE(tables.BuildAxleSuspension(setup));
  EXPECT_TRUE(fatal.Said("FrontDefaultCompression"));
}

}  // namespace
