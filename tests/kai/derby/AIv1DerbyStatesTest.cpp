// The derby state machine on its own: revving on the brake before the
// start, backing off first on the start, flat out while driving, reversing
// out when the target is behind at walking pace, and the pause's stop.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kai/derby/AIv1DerbyStates.h"

namespace {

using KAI::AIv1DerbyCar;
using KAI::AIv1DerbyNav;
using KAI::AIv1DerbyStates;
using KCORE::Vector3;

// Drives the derby state machine against a real drive and a real navigation, with no world behind
// them. Each test sets the car's speed and target by hand, steps the machine through Update or
// calls one stage such as Reverse or Steering directly, then reads the result from the requests
// left in the shared drive. ResetState also acts on the navigation, so SetUp hooks up both
// pointers before calling it. The car's nose points along +z and its side along +x, so a target's
// x and z give its side and its distance ahead.
class AIv1DerbyStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies the thread's generator so TearDown can put it back; numbers drawn from it during a
    // test then don't shift the sequence for later tests.
    saved_ = KCORE::GetThreadRandomMT();
    states.drive = &drive;
    states.navigation = &nav;
    nav.settings.arenaRadius = 40.0f;
    self.id = 0;
    other.id = 1;
    other.position = Vector3(0.0f, 0.0f, 30.0f);
    field = {self, other};
    nav.SetField(field[0], field);
    car.flatForward = Vector3(0.0f, 0.0f, 1.0f);
    car.flatSide = Vector3(1.0f, 0.0f, 0.0f);
    car.forwardAxis = car.flatForward;
    states.ResetState();
  }
  void TearDown() override { KCORE::GetThreadRandomMT() = saved_; }

  AIv1DerbyStates states;
  KAI::AIv1Drive drive;
  AIv1DerbyNav nav;
  AIv1DerbyCar self, other;
  std::vector<AIv1DerbyCar> field;
  KAI::AIv1RacingCar car;
  // Fixed seed, so the choices made with the generator passed to Update repeat from run to run.
  KCORE::RandomMT random{7};
  KCORE::RandomMT saved_;
};

TEST_F(AIv1DerbyStatesTest, BeforeTheStartTheCarRevsOnTheBrakeAndOnTheStartBacksOffFirst) {
  EXPECT_EQ(states.state, AIv1DerbyStates::kWaiting);
  for (int i = 0; i < 10; ++i) states.Update(16, car, random);
  EXPECT_EQ(states.state, AIv1DerbyStates::kWaiting);
  EXPECT_EQ(drive.throttleRequest, 1.0f);
  EXPECT_EQ(drive.brakeRequest, 1.0f);
  // Waiting doesn't run the state clock: ten steps of 16 ms leave it at 0.
  EXPECT_EQ(states.timeInStateMs, 0);
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kIdle);
  car.raceStarted = true;
  states.Update(16, car, random);
  EXPECT_EQ(states.state, AIv1DerbyStates::kDriving);
  EXPECT_EQ(drive.brakeRequest, 0.0f);
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kBackOff);
  // A zero step does nothing.
  states.Update(0, car, random);
  // The step that switched to driving also left the clock at 0, so time in the state counts from
  // the following step.
  EXPECT_EQ(states.timeInStateMs, 0);
}

TEST_F(AIv1DerbyStatesTest, AFastCarBrakesIntoASharpTurnOnly) {
  states.state = AIv1DerbyStates::kDriving;
  // With no victim the navigation leaves its target alone, so the one set for each case reaches
  // the machine.
  nav.mode = AIv1DerbyNav::kNoVictim;
  struct Case {
    const char* what;
    float speed;
    Vector3 target;
    bool brakes;
  };
  // The second target has a cosine of 5 / 10 = 0.5, the first about 0.995. The same 60 degrees
  // brakes at 20 m/s but not at 13.
  const Case cases[] = {
      {"fast, target ahead", 20.0f, Vector3(1.0f, 0.0f, 10.0f), false},
      {"fast, target 60 degrees off", 20.0f, Vector3(8.66f, 0.0f, 5.0f), true},
      {"slow, target 60 degrees off", 13.0f, Vector3(8.66f, 0.0f, 5.0f), false},
  };
  for (const Case& c : cases) {
    nav.SetTarget(c.target);
    car.speed = c.speed;
    states.Update(16, car, random);
    EXPECT_EQ(drive.brakeRequest > 0.0f, c.brakes) << c.what;
    EXPECT_EQ(drive.throttleRequest, c.brakes ? 0.0f : 1.0f) << c.what;
  }
}

TEST_F(AIv1DerbyStatesTest, DrivingIsFlatOutAndNeverBrakes) {
  car.raceStarted = true;
  states.Update(16, car, random);
  car.speed = 10.0f;  // below the turning speed
  car.velocity = Vector3(0.0f, 0.0f, 10.0f);
  for (int i = 0; i < 50; ++i) {
    // Spoils both requests before every step, so the checks prove that Update writes them and
    // doesn't just leave them untouched.
    drive.brakeRequest = 0.7f;
    drive.handbrakeRequest = true;
    states.Update(16, car, random);
    EXPECT_EQ(drive.throttleRequest, 1.0f);
    EXPECT_EQ(drive.brakeRequest, 0.0f);
    EXPECT_FALSE(drive.handbrakeRequest);
    EXPECT_EQ(drive.reverseRequest, 0);
  }
}

TEST_F(AIv1DerbyStatesTest, ATargetFarOffTheNoseAtWalkingPaceReversesWithOppositeLockUntilWithinForty) {
  states.state = AIv1DerbyStates::kDriving;
  // More than 60 degrees off (the forward cosine below 0.5).
  const float a = 70.0f * 3.14159265f / 180.0f;
  // cos 70 is about 0.34, below the 0.5 that starts a reverse.
  states.target = Vector3(10.0f * std::sin(a), 0.0f, 10.0f * std::cos(a));  // to the right
  car.speed = 1.0f;
  states.Reverse(car);
  EXPECT_EQ(drive.reverseRequest, 1);
  EXPECT_EQ(drive.throttleRequest, 1.0f);
  EXPECT_EQ(drive.steerRequest, -1.0f);  // backing, the wheel turns the other way
  // 50 degrees off at walking pace is still driven forward.
  {
    KAI::AIv1Drive fresh;
    AIv1DerbyStates other = states;
    // The copy still points at the first drive, where reverseRequest is already 1. At 50 degrees a
    // reverse under way would go on, so starting one can only be tested on a fresh drive.
    other.drive = &fresh;
    const float f = 50.0f * 3.14159265f / 180.0f;
    other.target = Vector3(10.0f * std::sin(f), 0.0f, 10.0f * std::cos(f));
    other.Reverse(car);
    EXPECT_EQ(fresh.reverseRequest, 0);
  }
  // Still 45 degrees off: keeps reversing.
  const float b = 45.0f * 3.14159265f / 180.0f;
  // cos 45 is about 0.71, too far ahead to start a reverse but not to end one. The gap between 60
  // and 40 degrees stops the car flipping between directions.
  states.target = Vector3(10.0f * std::sin(b), 0.0f, 10.0f * std::cos(b));
  states.Reverse(car);
  EXPECT_EQ(drive.reverseRequest, 1);
  // Within 40 degrees: forward again.
  const float c = 39.0f * 3.14159265f / 180.0f;
  states.target = Vector3(10.0f * std::sin(c), 0.0f, 10.0f * std::cos(c));
  states.Reverse(car);
  EXPECT_EQ(drive.reverseRequest, 0);
  // At speed the car never starts reversing.
  drive.reverseRequest = 0;
  states.target = Vector3(0.0f, 0.0f, -10.0f);
  car.speed = 2.0f;
  states.Reverse(car);
  EXPECT_EQ(drive.reverseRequest, 0);
}

TEST_F(AIv1DerbyStatesTest, SteeringTurnsTowardsTheTargetAndFullLockForOneBehind) {
  states.settings.steeringMul = 3.0f;
  states.target = Vector3(1.0f, 0.0f, 10.0f);
  states.Steering(16.0f, car);
  const float right = drive.steerRequest;
  states.target = Vector3(-1.0f, 0.0f, 10.0f);
  states.Steering(16.0f, car);
  EXPECT_EQ(drive.steerRequest, -right);
  EXPECT_NE(right, 0.0f);
  // Nearly straight behind: full lock, not the sine of the small angle.
  states.target = Vector3(0.5f, 0.0f, -10.0f);
  states.Steering(16.0f, car);
  // The sine here is about 0.05, which times 3 would steer only 0.15; full lock is the whole
  // steeringMul.
  EXPECT_EQ(std::fabs(drive.steerRequest), 3.0f);
}

TEST_F(AIv1DerbyStatesTest, AHumansHardHitStunsAndAnAIsDoesNot) {
  states.state = AIv1DerbyStates::kDriving;
  states.target = Vector3(0.0f, 0.0f, 10.0f);
  car.speed = 10.0f;
  states.OnMomentum(20000.0f, 1);
  car.sourceHuman = false;
  states.Steering(16.0f, car);
  EXPECT_EQ(states.stunLevel, 0);
  states.OnMomentum(20000.0f, 1);
  // OnMomentum only notes the hit. Steering judges it by the car's source fields, so these must be
  // set before Steering runs.
  car.sourceHuman = true;
  car.sourcePosition = Vector3(-3.0f, 0.0f, 0.0f);
  states.Steering(16.0f, car);
  EXPECT_EQ(states.stunLevel, 3);
  EXPECT_GT(states.stunClockMs, 1500.0f);
}

TEST_F(AIv1DerbyStatesTest, DisableStopsTheCarAndResetGoesBackToWaiting) {
  car.raceStarted = true;
  states.Update(16, car, random);
  ASSERT_EQ(states.state, AIv1DerbyStates::kDriving);
  states.Disable();
  EXPECT_EQ(drive.brakeRequest, 1.0f);
  EXPECT_EQ(drive.throttleRequest, 0.0f);
  // Planted so that the reset has a stun to clear.
  states.stunLevel = 2;
  states.ResetState();
  EXPECT_EQ(states.state, AIv1DerbyStates::kWaiting);
  EXPECT_EQ(states.stunLevel, 0);
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kIdle);
  EXPECT_EQ(drive.brakeRequest, 1.0f);
}

TEST_F(AIv1DerbyStatesTest, ACarPinnedWithItsTargetAheadBacksOutAfterStandingAWhile) {
  car.raceStarted = true;
  states.Update(16, car, random);
  ASSERT_EQ(states.state, AIv1DerbyStates::kDriving);
  // Standing, the target straight ahead (a wall in between): no reversing
  // by the angle, so the machine backs out once it has stood long enough.
  nav.mode = AIv1DerbyNav::kNoVictim;
  // About 11 degrees off the nose, so the angle rule can't start the reverse and only the standing
  // time can.
  nav.SetTarget(Vector3(2.0f, 0.0f, 10.0f));
  car.speed = 0.0f;
  int firstReverse = -1;
  int reversing = 0;
  for (int t = 0; t < 400; ++t) {
    states.Update(16, car, random);
    if (drive.reverseRequest != 0) {
      ++reversing;
      if (firstReverse < 0) firstReverse = t;
    }
  }
  // t counts from zero, so the first reverse comes on update kStuckMs / 16 + 2 of this loop.
  EXPECT_EQ(firstReverse, AIv1DerbyStates::kStuckMs / 16 + 1);
  // Looks at the last step only: if the car is still backing out then, its wheels are straight,
  // unlike the opposite lock of a reverse started by angle.
  EXPECT_EQ(drive.steerRequest == 0.0f || drive.reverseRequest == 0, true);
  EXPECT_GT(reversing, AIv1DerbyStates::kBackOutMs / 16 - 2);
  // A moving car never backs out.
  AIv1DerbyStates moving = states;
  KAI::AIv1Drive fresh;
  moving.drive = &fresh;
  // The copy carries over both timers from the loop above; left running, they could make the
  // moving car reverse.
  moving.backOutMs = 0;
  moving.stillMs = 0;
  car.speed = 5.0f;
  for (int t = 0; t < 400; ++t) {
    moving.Update(16, car, random);
    EXPECT_EQ(fresh.reverseRequest, 0);
  }
}

}  // namespace
