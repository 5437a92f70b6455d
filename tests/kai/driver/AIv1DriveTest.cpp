/*
 * Checks how a driver's requests become the steering, pedals, gear, handbrake and sideways push a
 * car receives. Each test sets requests on a drive, describes the car in a plain struct and calls
 * Step with a tick length in milliseconds and a state number. Results are read from the returned
 * output or from fields the drive keeps. Steering, start delay, grind count and shift lock carry
 * over from one step to the next, so the number and order of the calls matter.
 */
#include "kai/driver/AIv1Drive.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KAI::AIv1Drive;
using KAI::AIv1DriveCar;
using KAI::AIv1DriveOutput;

TEST(AIv1Drive, SteeringMovesFastForLargeDifferencesAndOnePerSecondForSmallOnes) {
  AIv1Drive drive;
  drive.steerRequest = 1.0f;
  AIv1DriveCar car;
  drive.Step(16, 2, car);
  EXPECT_NEAR(drive.steerOutput, 0.088448f, 1e-6f);
  float last = drive.steerOutput;
  int ticks = 1;
  // Runs until the gap to the request is 0.1 or less. Even at the slowest allowed step of 0.016
  // that takes under 60 ticks, so the bound of 100 only stops a stuck output.
  while (1.0f - drive.steerOutput > 0.1f + 1e-6f) {
    drive.Step(16, 2, car);
    const float step = drive.steerOutput - last;
    EXPECT_GT(step, 0.016f - 1e-6f);
    EXPECT_LT(step, 0.088448f + 1e-6f);
    last = drive.steerOutput;
    ASSERT_LT(++ticks, 100);
  }
  // Inside the last 0.1 the rate is one per second, which is 0.016 for a 16 ms tick.
  drive.Step(16, 2, car);
  EXPECT_NEAR(drive.steerOutput - last, 0.016f, 1e-5f);
  // A request outside [-1, 1] is clamped first.
  drive.steerRequest = -7.0f;
  // The clamped values are written back to the request fields, and the pedals are held to [0, 1]
  // where steering has [-1, 1].
  drive.throttleRequest = 3.0f;
  drive.brakeRequest = -2.0f;
  drive.Step(16, 2, car);
  EXPECT_EQ(drive.steerRequest, -1.0f);
  EXPECT_EQ(drive.throttleRequest, 1.0f);
  EXPECT_EQ(drive.brakeRequest, 0.0f);
}

TEST(AIv1Drive, StartDelayHoldsTheCarAndIsDrawnInItsRange) {
  KCORE::RandomMT random(7);
  AIv1Drive drive;
  drive.RandomizeStartDelay(random);
  EXPECT_EQ(drive.startDelayMs, 0);
  // With equal ends the draw can only give 500, which makes the tick count below exact.
  drive.startDelayMinMs = drive.startDelayMaxMs = 500;
  drive.RandomizeStartDelay(random);
  EXPECT_EQ(drive.startDelayMs, 500);
  drive.throttleRequest = 1.0f;
  AIv1DriveCar car;
  int held = 0;
  while (drive.Step(16, 2, car).delayed) ++held;
  EXPECT_EQ(held, 31);  // 31 x 16 = 496 ms held; the 32nd tick drives
  drive.startDelayMinMs = 100;
  drive.startDelayMaxMs = 300;
  for (int i = 0; i < 200; ++i) {
    drive.RandomizeStartDelay(random);
    EXPECT_GE(drive.startDelayMs, 100);
    EXPECT_LE(drive.startDelayMs, 300);
  }
}

TEST(AIv1Drive, SidewaysGrindGetsAPushFromTheHundredAndFiftyFirstTick) {
  AIv1Drive drive;
  AIv1DriveCar car;
  car.velocity = KCORE::Vector3(-4.0f, 0.0f, 0.0f);  // sliding to the left
  car.mass = 1200.0f;
  // 150 ticks of 16 ms are 2.4 s of sliding without a push.
  for (int tick = 1; tick <= 150; ++tick) ASSERT_FALSE(drive.Step(16, 2, car).pushed) << tick;
  const AIv1DriveOutput out = drive.Step(16, 2, car);
  ASSERT_TRUE(out.pushed);
  // 1200 kg times 1.5 m/s² gives 1800 N, along the slide. The torque is the 3 m arm times that
  // force: 3 x -1800 = -5400.
  EXPECT_FLOAT_EQ(out.force.x, -1800.0f);
  // Pushed 3 m ahead of the centre: the nose turns into the slide.
  EXPECT_FLOAT_EQ(out.torque.y, -5400.0f);
  EXPECT_TRUE(drive.Step(16, 2, car).pushed);
  // Two wheels in the air end it.
  car.wheelsOnGround = 2;
  EXPECT_FALSE(drive.Step(16, 2, car).pushed);
  // The count returns to zero, so a new slide has to build up from the start.
  EXPECT_EQ(drive.grindCounter, 0);
}

TEST(AIv1Drive, ReverseEngagesOnlyBelowTenMetresPerSecond) {
  AIv1Drive drive;
  AIv1DriveCar car;
  // Set once for all the steps: the refusal at 12 m/s leaves the request standing, and it takes
  // effect at 9.9.
  drive.reverseRequest = 1;
  car.velocity = KCORE::Vector3(0.0f, 0.0f, 12.0f);
  EXPECT_EQ(drive.Step(16, 2, car).gearRequest, AIv1DriveOutput::kNoGear);
  car.velocity = KCORE::Vector3(0.0f, 0.0f, 9.9f);
  EXPECT_EQ(drive.Step(16, 2, car).gearRequest, -1);
  // The countdown's hold skips the gears.
  car.held = true;
  EXPECT_EQ(drive.Step(16, 2, car).gearRequest, AIv1DriveOutput::kNoGear);
}

TEST(AIv1Drive, AShiftLocksTheOtherDirectionOutForSixTenthsOfASecond) {
  AIv1Drive drive;
  AIv1DriveCar car;
  car.velocity = KCORE::Vector3(0.0f, 0.0f, 20.0f);
  car.currentGear = 2;
  car.wantGear = 3;
  EXPECT_EQ(drive.Step(20, 2, car).gearRequest, 3);
  // The test plays the gearbox and sets the current gear by hand, as Step only returns a request.
  car.currentGear = 3;
  car.wantGear = 2;
  int refused = 0;
  while (drive.Step(20, 2, car).gearRequest == AIv1DriveOutput::kNoGear) ASSERT_LT(++refused, 100);
  EXPECT_EQ(refused, 29);  // 30 x 20 ms = 0.6 s
  car.currentGear = 2;
  car.wantGear = 3;
  // The downshift just granted now locks out the upshift in the same way.
  EXPECT_EQ(drive.Step(20, 2, car).gearRequest, AIv1DriveOutput::kNoGear);
}

TEST(AIv1Drive, ThrottleCapAppliesInTheDrivingStatesAndSurvivesTheReset) {
  AIv1Drive drive;
  drive.profileThrottleCap = 0.7f;
  // ResetControls takes the working cap from the profile's cap, so a reset cannot lose it.
  drive.ResetControls();
  EXPECT_FLOAT_EQ(drive.throttleCap, 0.7f);
  AIv1DriveCar car;
  const int states[] = {0, 2, 3, 4, 5};
  const float expected[] = {1.0f, 0.7f, 0.7f, 0.7f, 0.7f};
  for (int i = 0; i < 5; ++i) {
    drive.throttleRequest = 1.0f;
    EXPECT_FLOAT_EQ(drive.Step(16, states[i], car).throttle, expected[i]) << states[i];
  }
  // The handbrake is one-shot.
  drive.handbrakeRequest = true;
  EXPECT_EQ(drive.Step(16, 2, car).handBrake, 1.0f);
  EXPECT_EQ(drive.Step(16, 2, car).handBrake, 0.0f);
}

}  // namespace

namespace {

TEST(AIv1Drive, AFastCarIsNotSteeredBeyondWhatItsTyresTake) {
  // Wheel base 2.6 m, full lock 0.6 rad, 9 m/s² sideways.
  struct Row {
    float speed;
    float limit;
  };
  // The limits agree with atan(wheel base x sideways acceleration / speed²) / full lock. At 12 m/s
  // that is atan(23.4 / 144) / 0.6 = 0.268. At 3 m/s it would be about 2, so it is cut to 1.
  const Row rows[] = {{0.0f, 1.0f}, {3.0f, 1.0f}, {12.0f, 0.2684f}, {25.0f, 0.0624f}};
  for (const Row& row : rows) {
    EXPECT_NEAR(AIv1Drive::SteerLimit(row.speed, 2.6f, 0.6f, 9.0f), row.limit, 1e-3f) << row.speed;
  }
  // A car without steering data is not limited.
  EXPECT_EQ(AIv1Drive::SteerLimit(20.0f, 0.0f, 0.6f, 9.0f), 1.0f);
  EXPECT_EQ(AIv1Drive::SteerLimit(20.0f, 2.6f, 0.0f, 9.0f), 1.0f);
  // Full lock asked at 12 m/s: the output settles at the limit, either way.
  for (float request : {1.0f, -1.0f}) {
    AIv1Drive drive;
    AIv1DriveCar car;
    car.steerLimit = AIv1Drive::SteerLimit(12.0f, 2.6f, 0.6f, 9.0f);
    for (int i = 0; i < 200; ++i) {
      drive.steerRequest = request;
      drive.Step(16, 2, car);
      // Checked on every tick, so an overshoot on the way to the limit fails too.
      EXPECT_LE(std::fabs(drive.steerOutput), car.steerLimit + 1e-6f);
    }
    EXPECT_NEAR(drive.steerOutput, request * car.steerLimit, 1e-5f);
  }
}

}  // namespace
