#include "kai/driver/AIv1RacingStates.h"

#include <gtest/gtest.h>

#include "AIv1Course.h"
#include "kai/driver/AIv1Profile.h"

namespace {

using KAI::AIv1RacingStates;
using KCORE::Vector3;

struct RacingFixture {
  std::unique_ptr<KAI_TEST::AIv1Course> course = KAI_TEST::MakeStraight(60);
  KAI::AIv1Drive drive;
  KAI::AIv1Traffic traffic;
  KAI::AIv1RacingNav nav;
  AIv1RacingStates states;
  KAI::AIv1RacingCar car;
  KCORE::RandomMT random{4};

  RacingFixture() {
    traffic.ClearOutputs();
    nav.traffic = &traffic;
    states.drive = &drive;
    states.navigation = &nav;
    states.traffic = &traffic;
    PlaceAt(4, 0.5f);
    car.routeLength = course->length;
    states.ResetState(car);
  }
  // On the straight at sector i, lateral fraction u, heading +z.
  void PlaceAt(int i, float u) {
    car.sector = course->At(i);
    car.lastValidSector = car.sector;
    car.lateral = u;
    car.position = Vector3(-5.0f + 10.0f * u, 0.0f, 5.0f * static_cast<float>(i) + 1.0f);
    car.routeDistance = car.position.z;
    states.navCar.sector = car.sector;
    states.navCar.position = car.position;
    states.navCar.distanceInSector = 1.0f;
    states.navCar.lateral = u;
    states.trafficSelf.hasSector = true;
  }
  void Tick() { states.Update(16, car, random); }
  void StartRacing() {
    car.raceStarted = true;
    Tick();
    ASSERT_EQ(states.state, AIv1RacingStates::kRacing);
  }
};

TEST(AIv1RacingStates, WaitsRevvingForTheStartAndKeepsTheDriversThrottleLimit) {
  RacingFixture f;
  f.states.settings.throttleLimit = 0.6f;
  f.states.state = AIv1RacingStates::kRacing;
  f.states.ResetState(f.car);
  EXPECT_EQ(f.states.state, AIv1RacingStates::kWaiting);
  EXPECT_FLOAT_EQ(f.drive.throttleCap, 0.6f);
  EXPECT_EQ(f.drive.brakeRequest, 1.0f);
  for (int i = 0; i < 10; ++i) f.Tick();
  EXPECT_EQ(f.states.state, AIv1RacingStates::kWaiting);
  EXPECT_EQ(f.drive.throttleRequest, 1.0f);
  f.StartRacing();
  EXPECT_EQ(f.nav.mode, KAI::AIv1RacingNav::kStart);
  // The airborne state asks for 0.8; the driver's limit caps it.
  f.car.wheelsOnGround = 0;
  f.Tick();
  ASSERT_EQ(f.states.state, AIv1RacingStates::kAirborne);
  f.Tick();
  EXPECT_FLOAT_EQ(f.drive.Step(16, f.states.state, KAI::AIv1DriveCar()).throttle, 0.6f);
}

TEST(AIv1RacingStates, StuckForFiveSecondsResetsTheCarOrReversesAfterTheFinish) {
  for (bool finished : {false, true}) {
    RacingFixture f;
    f.StartRacing();
    f.car.raceFinished = finished;
    int ticks = 1;
    while (f.states.resetRequests == 0 && f.states.state == AIv1RacingStates::kRacing) {
      f.Tick();
      ASSERT_LT(++ticks, 1000);
    }
    EXPECT_EQ(ticks, 5008 / 16 + 1) << finished;  // stuck clock past 5,000 ms
    if (!finished) {
      EXPECT_EQ(f.states.resetRequests, 1);
      EXPECT_EQ(f.states.state, AIv1RacingStates::kRacing);
    } else {
      EXPECT_EQ(f.states.resetRequests, 0);
      EXPECT_EQ(f.states.state, AIv1RacingStates::kRecovering);
      EXPECT_EQ(f.drive.reverseRequest, 1);
    }
  }
}

TEST(AIv1RacingStates, RecoveryReversesThenBrakesThenDrivesOut) {
  RacingFixture f;
  f.StartRacing();
  f.states.SwitchTo(AIv1RacingStates::kRecovering, f.car);
  EXPECT_EQ(f.nav.lateralOverride, 1);
  int t = 0;
  for (; t < 2000; t += 16) {
    // Creep backwards so the stuck clock keeps restarting.
    f.car.position.z -= 0.1f;
    f.Tick();
    const int inState = t + 16;
    ASSERT_EQ(f.states.state, AIv1RacingStates::kRecovering) << inState;
    if (inState <= 1500) {
      EXPECT_EQ(f.drive.throttleRequest, 1.0f) << inState;
      EXPECT_EQ(f.drive.brakeRequest, 0.0f) << inState;
    } else {
      EXPECT_EQ(f.drive.throttleRequest, 0.0f) << inState;
      EXPECT_EQ(f.drive.brakeRequest, 1.0f) << inState;
    }
    EXPECT_EQ(f.states.recoveryPhase, 0);
  }
  f.Tick();
  EXPECT_EQ(f.states.recoveryPhase, 1);
  // Reaching the sector after the one where the recovery began ends it.
  f.PlaceAt(5, 0.5f);
  f.Tick();
  EXPECT_EQ(f.states.state, AIv1RacingStates::kRacing);
  EXPECT_EQ(f.nav.lateralOverride, 0);

  // Stuck for 1.5 s while recovering: reset.
  f.states.SwitchTo(AIv1RacingStates::kRecovering, f.car);
  int ticks = 0;
  while (f.states.resetRequests == 0) {
    f.Tick();
    ASSERT_LT(++ticks, 500);
  }
  EXPECT_LE(ticks, 1504 / 16 + 1);
  EXPECT_EQ(f.states.state, AIv1RacingStates::kRacing);
}

TEST(AIv1RacingStates, OffTheRouteForOneAndAHalfSecondsOrAirborneForSixResets) {
  struct Row {
    const char* name;
    bool onRoute;
    int wheels;
    int expectedState;
    int resetAfterMs;
  } rows[] = {{"off route", false, 4, AIv1RacingStates::kOffRoute, 1500},
              {"airborne", true, 0, AIv1RacingStates::kAirborne, 6000}};
  for (const Row& row : rows) {
    RacingFixture f;
    f.StartRacing();
    if (!row.onRoute) f.car.sector = nullptr;
    f.car.wheelsOnGround = row.wheels;
    f.Tick();
    ASSERT_EQ(f.states.state, row.expectedState) << row.name;
    int ms = 0;
    while (f.states.resetRequests == 0) {
      f.car.position.z += 0.2f;  // moving: never stuck
      f.Tick();
      ms += 16;
      ASSERT_LT(ms, 20000) << row.name;
    }
    EXPECT_GE(ms, row.resetAfterMs) << row.name;
    EXPECT_LT(ms, row.resetAfterMs + 16) << row.name;
    EXPECT_EQ(f.states.state, AIv1RacingStates::kRacing) << row.name;
  }
}

// A car that has come to rest without wheel contact (on its side, its roof,
// high-centred) is not flying: the car's automatic reset puts it back for
// free after 4 s of that, so the driver's paid reset waits 6 s of rest
// however long the car flew before; moving again, the flight's limit holds.
TEST(AIv1RacingStates, ACarLyingStillWithoutWheelContactWaitsSixSecondsOfRestForItsReset) {
  RacingFixture f;
  f.StartRacing();
  f.car.wheelsOnGround = 0;
  f.car.speed = 12.0f;
  int ms = 0;
  for (; ms < 4000; ms += 16) {  // rolling over for 4 s
    f.car.position.z += 0.2f;
    f.Tick();
  }
  ASSERT_EQ(f.states.state, AIv1RacingStates::kAirborne);
  f.car.speed = 0.2f;  // lying still
  int rest = 0;
  while (f.states.resetRequests == 0) {
    f.Tick();
    rest += 16;
    ASSERT_LT(rest, 20000);
  }
  EXPECT_GE(rest, 6000);
  EXPECT_LT(rest, 6016);
  EXPECT_EQ(f.states.state, AIv1RacingStates::kRacing);

  // Lying for 5 s, then sliding on: the flight's 6 s in the state hold.
  f.Tick();
  ASSERT_EQ(f.states.state, AIv1RacingStates::kAirborne);
  for (ms = 16; ms < 5000; ms += 16) f.Tick();
  f.car.speed = 3.0f;
  while (f.states.resetRequests == 1) {
    f.Tick();
    ms += 16;
    ASSERT_LT(ms, 20000);
  }
  EXPECT_NEAR(ms, 6000, 32);
}

// A car high-centred on another rocks onto a wheel for a tick now and then,
// which starts the lying clock afresh; it has not moved a metre all along,
// so its reset comes six seconds after it stopped, not six after the last
// rock.
TEST(AIv1RacingStates, ACarRockingOntoAWheelNowAndThenStillGetsItsResetSixSecondsAfterItStopped) {
  RacingFixture f;
  f.StartRacing();
  f.car.speed = 0.2f;
  int ms = 0;
  while (f.states.resetRequests == 0) {
    f.car.wheelsOnGround = ms > 0 && ms <= 4000 && ms % 1008 == 0 ? 1 : 0;
    f.Tick();
    ms += 16;
    ASSERT_LT(ms, 20000);
  }
  EXPECT_GE(ms, 6000);
  EXPECT_LT(ms, 6100);
}

TEST(AIv1RacingStates, StunLevelsByHitStrength) {
  struct Row {
    float hit;
    bool human;
    int level;
    float clockMs;
  } rows[] = {
      {500.0f, true, 0, 0.0f},       {1000.0f, true, 0, 0.0f},    // T0 itself does not stun
      {1500.0f, true, 1, 1000.0f},   // the band above T0 up to T1
      {3000.0f, true, 1, 1500.0f},   {5000.0f, true, 2, 1500.0f}, {10000.0f, true, 4, 3000.0f},
      {20000.0f, true, 3, 2500.0f},  {20000.0f, false, 0, 0.0f},  // an AI car's hit never stuns
  };
  for (const Row& row : rows) {
    RacingFixture f;
    f.StartRacing();
    f.car.speed = 10.0f;
    f.car.sourceHuman = row.human;
    f.car.sourcePosition = f.car.position + Vector3(-2.0f, 0.0f, 0.0f);
    f.states.OnMomentum(row.hit, 1);
    f.states.Steering(16.0f, f.car);
    EXPECT_EQ(f.states.stunLevel, row.level) << row.hit;
    EXPECT_FLOAT_EQ(f.states.stunClockMs, row.clockMs) << row.hit;
  }
  // Slow cars are not stunned; a wrecked car gets the heaviest reaction.
  RacingFixture f;
  f.StartRacing();
  f.car.speed = 4.0f;
  f.car.sourceHuman = true;
  f.states.OnMomentum(20000.0f, 1);
  f.states.Steering(16.0f, f.car);
  EXPECT_EQ(f.states.stunLevel, 0);
  f.car.speed = 10.0f;
  f.car.raceStatus = 3;
  f.states.Steering(16.0f, f.car);
  EXPECT_EQ(f.states.stunLevel, 5);
  EXPECT_TRUE(f.states.shoved);
}

TEST(AIv1RacingStates, ATargetFarOffTheNoseAtWalkingPaceStartsAReverseWithOppositeLock) {
  RacingFixture f;
  f.StartRacing();
  f.car.speed = 1.0f;
  // 50 degrees off is not enough (the turn starts beyond 60 degrees);
  // 70 degrees to the right of the nose is.
  f.states.target = f.car.position + Vector3(0.766f, 0.0f, 0.643f) * 10.0f;
  f.states.ReverseDecision(f.car);
  EXPECT_EQ(f.drive.reverseRequest, 0);
  f.states.target = f.car.position + Vector3(0.940f, 0.0f, 0.342f) * 10.0f;
  f.states.ReverseDecision(f.car);
  EXPECT_EQ(f.drive.reverseRequest, 1);
  EXPECT_EQ(f.drive.steerRequest, -1.0f);
  // Still more than 40 degrees off: keep reversing; within 40: stop.
  f.states.ReverseDecision(f.car);
  EXPECT_EQ(f.drive.reverseRequest, 1);
  f.states.target = f.car.position + Vector3(0.5f, 0.0f, 0.866f) * 10.0f;
  f.states.ReverseDecision(f.car);
  EXPECT_EQ(f.drive.reverseRequest, 0);
  // At 3 m/s or less off the route: the driver's throttle, no brake.
  f.car.sector = nullptr;
  f.car.speed = 3.0f;
  f.states.settings.throttleLimit = 0.9f;
  f.states.Braking(f.car);
  EXPECT_EQ(f.drive.brakeRequest, 0.0f);
  EXPECT_FLOAT_EQ(f.drive.throttleRequest, 0.9f);
}

TEST(AIv1RacingStates, BrakesBeforeATightBendAndNotOnAStraight) {
  RacingFixture f;
  f.course = KAI_TEST::MakeBend(8, 12, 10);
  f.PlaceAt(6, 0.5f);
  f.car.routeLength = f.course->length;
  f.car.routeDistance = f.car.sector->distance + 1.0f;
  f.car.velocity = Vector3(0.0f, 0.0f, 30.0f);
  f.car.speed = 30.0f;
  f.states.settings.frictionAdjust = 0.1f;  // grip 0.9 g: a 25 m bend at 14.9 m/s
  f.states.Braking(f.car);
  EXPECT_GT(f.drive.brakeRequest, 0.0f);
  f.car.velocity = Vector3(0.0f, 0.0f, 10.0f);
  f.car.speed = 10.0f;
  f.states.Braking(f.car);
  EXPECT_EQ(f.drive.brakeRequest, 0.0f);
}

}  // namespace

namespace {

// The profile's defaults as the state machine receives them.
KAI::AIv1RacingSettings AIv1DefaultProfileSettings() {
  const KAI::AIv1ProfileValues profile;
  KAI::AIv1RacingSettings s;
  s.damageRecovery = profile.damageRecovery;
  s.frictionAdjust = profile.frictionAdjust;
  s.slidingCoefficient = profile.slidingCoefficient;
  s.slideFrictionScale = profile.slideFrictionScale;
  s.brakeFrictionScale = profile.brakeFrictionScale;
  s.neutralBrakePoint = profile.neutralBrakePoint;
  s.earlyBrakePoint = profile.earlyBrakePoint;
  s.lateBrakePoint = profile.lateBrakePoint;
  return s;
}

TEST(AIv1RacingStates, EveryProfileBrakesBeforeATightBend) {
  // The default profile, and profiles whose adjustment takes all the grip
  // (equal to or beyond the slide and brake scales).
  struct Row {
    const char* name;
    float adjust, slideScale, brakeScale;
    bool defaults;
  };
  const Row rows[] = {
      {"default profile", 0.0f, 0.0f, 0.0f, true},
      {"adjust = scales", 1.0f, 1.0f, 1.0f, false},
      {"adjust beyond the scales", 1.5f, 1.0f, 0.8f, false},
  };
  for (const Row& row : rows) {
    RacingFixture f;
    f.course = KAI_TEST::MakeBend(8, 12, 10);
    f.PlaceAt(6, 0.5f);
    f.car.routeLength = f.course->length;
    f.car.routeDistance = f.car.sector->distance + 1.0f;
    f.states.settings = AIv1DefaultProfileSettings();
    if (!row.defaults) {
      f.states.settings.frictionAdjust = row.adjust;
      f.states.settings.slideFrictionScale = row.slideScale;
      f.states.settings.brakeFrictionScale = row.brakeScale;
    }
    f.car.velocity = Vector3(0.0f, 0.0f, 30.0f);
    f.car.speed = 30.0f;
    f.states.Braking(f.car);
    EXPECT_GT(f.drive.brakeRequest, 0.0f) << row.name;
    EXPECT_EQ(f.drive.throttleRequest, 0.0f) << row.name;
  }
  // The default profile takes a 25 m bend at 10 m/s without braking.
  RacingFixture f;
  f.course = KAI_TEST::MakeBend(8, 12, 10);
  f.PlaceAt(6, 0.5f);
  f.car.routeLength = f.course->length;
  f.car.routeDistance = f.car.sector->distance + 1.0f;
  f.states.settings = AIv1DefaultProfileSettings();
  f.car.velocity = Vector3(0.0f, 0.0f, 10.0f);
  f.car.speed = 10.0f;
  f.states.Braking(f.car);
  EXPECT_EQ(f.drive.brakeRequest, 0.0f);
}

TEST(AIv1RacingStates, AStunEndsAfterTheTimeItWasGiven) {
  // Level 3 is given 2.5 s. The default profile recovers at game time; a
  // recovery rate of 0 still lets the stun end.
  struct Row {
    const char* name;
    float recovery;
    int maxTicks;
  };
  const Row rows[] = {
      {"default profile", KAI::AIv1ProfileValues().damageRecovery, 2500 / 16 + 2},
      {"no recovery", 0.0f, 2500 * 4 / 16 + 2},
  };
  for (const Row& row : rows) {
    RacingFixture f;
    f.StartRacing();
    f.states.settings.damageRecovery = row.recovery;
    f.car.speed = 10.0f;
    f.car.sourceHuman = true;
    f.car.sourcePosition = f.car.position + Vector3(-2.0f, 0.0f, 0.0f);
    f.states.OnMomentum(20000.0f, 1);
    f.states.Steering(16.0f, f.car);
    ASSERT_EQ(f.states.stunLevel, 3) << row.name;
    f.states.OnMomentum(0.0f, -1);
    int ticks = 1;
    while (f.states.stunLevel != 0 && ticks < 100000) {
      f.states.Steering(16.0f, f.car);
      ++ticks;
    }
    EXPECT_LE(ticks, row.maxTicks) << row.name;
    EXPECT_GE(ticks, 2500 / 16) << row.name;
  }
}

}  // namespace

namespace {

// A straight whose racing line turns at the end of sector 10 (the apex,
// radius 20 m), straight again after it.
struct ApexFixture : RacingFixture {
  ApexFixture() {
    course->At(10)->curveRadius = 20.0f;
    car.routeLength = course->length;
    states.settings = AIv1DefaultProfileSettings();
  }
  void DriveAt(int sector, float intoSector, float speed) {
    PlaceAt(sector, 0.5f);
    car.distanceInSector = intoSector;
    car.routeDistance = car.sector->distance + intoSector;
    car.velocity = Vector3(0.0f, 0.0f, speed);
    car.speed = speed;
    states.Braking(car);
  }
};

TEST(AIv1RacingStates, SlowsForTheApexAtTheEndOfItsOwnSectorAndInsideTheBend) {
  struct Row {
    const char* where;
    int sector;
    float intoSector, speed;
    bool brakes;
  };
  const Row rows[] = {
      // The apex 4 m ahead at 20 m/s: the sector's own turn is the first
      // the car meets (the walk of the successors alone never sees it).
      {"before the apex", 10, 1.0f, 20.0f, true},
      // Just past the apex, a little too fast: no power, no brake yet.
      {"past the apex", 11, 0.5f, 11.0f, false},
  };
  for (const Row& row : rows) {
    ApexFixture f;
    f.DriveAt(row.sector, row.intoSector, row.speed);
    EXPECT_EQ(f.drive.throttleRequest, 0.0f) << row.where;
    EXPECT_EQ(f.drive.brakeRequest > 0.0f, row.brakes) << row.where;
  }
  // Well out of the bend the car drives on at full power.
  ApexFixture f;
  f.DriveAt(14, 1.0f, 11.0f);
  EXPECT_EQ(f.drive.brakeRequest, 0.0f);
  EXPECT_EQ(f.drive.throttleRequest, f.states.settings.throttleLimit);
}

}  // namespace

namespace {

// A car ahead closing in: the brakes shed the closing speed before the
// bumpers meet; with time enough, or no impact, the car drives on.
TEST(AIv1RacingStates, BrakesForACarAheadItClosesInOn) {
  struct Row {
    const char* what;
    float impactTime, closing;
    bool brakes;
  } rows[] = {
      {"0.3 s to the bumper, 5 m/s closing", 0.3f, 5.0f, true},
      {"touching, 3 m/s closing", 0.0f, 3.0f, true},
      {"1.9 s away, 1 m/s closing", 1.9f, 1.0f, false},
      {"no impact", 2.0f, 0.0f, false},
  };
  for (const Row& row : rows) {
    RacingFixture f;
    f.states.settings = AIv1DefaultProfileSettings();
    f.car.velocity = Vector3(0.0f, 0.0f, 15.0f);
    f.car.speed = 15.0f;
    f.traffic.impactTime = row.impactTime;
    f.traffic.impactClosingSpeed = row.closing;
    f.states.Braking(f.car);
    EXPECT_EQ(f.drive.brakeRequest > 0.0f, row.brakes) << row.what;
  }
}

}  // namespace

// Traffic ahead within the considered distance and 2.5 m of the line of
// travel steers the car away from its side; traffic behind, aside or out
// of range changes nothing, and a vehicle coming the other way turns the
// push round.
TEST(AIv1RacingStates, AvoidsTrafficAheadByItsSideAndNotOtherwise) {
  struct Case {
    const char* what;
    Vector3 offset;      // the vehicle from the car (the car heads +z at 20 m/s)
    Vector3 velocity;    // the vehicle's
    Vector3 forward;     // the vehicle's
    int sign;            // of the steering change: -1 left, +1 right, 0 none
  };
  const Vector3 north(0.0f, 0.0f, 1.0f), south(0.0f, 0.0f, -1.0f);
  const Case cases[] = {
      {"ahead on the right, same way: steer left", {1.0f, 0.0f, 10.0f}, north * 10.0f, north, -1},
      {"ahead on the left, same way: steer right", {-1.0f, 0.0f, 10.0f}, north * 10.0f, north, 1},
      {"behind", {1.0f, 0.0f, -10.0f}, north * 10.0f, north, 0},
      {"beside the line of travel", {3.0f, 0.0f, 10.0f}, north * 10.0f, north, 0},
      {"beyond the considered distance", {1.0f, 0.0f, 31.0f}, north * 10.0f, north, 0},
      {"oncoming on the right: still steer left", {1.0f, 0.0f, 10.0f}, south * 10.0f, south, -1},
  };
  for (const Case& c : cases) {
    RacingFixture f;
    f.states.settings.wantAvoidTraffic = true;
    f.states.settings.avoidTrafficConsideredDistance = 30.0f;
    f.states.settings.avoidTrafficReactionStrength = 0.5f;
    f.states.settings.avoidTrafficRelativeVelocityImportance = 0.5f;
    f.states.settings.avoidTrafficDistanceImportance = 1.0f;
    f.car.velocity = Vector3(0.0f, 0.0f, 20.0f);
    f.car.speed = 20.0f;
    const KAI::AIv1TrafficBody body{f.car.position + c.offset, c.velocity, c.forward};
    f.car.trafficBodies = &body;
    f.car.trafficBodyCount = 1;
    f.drive.steerRequest = 0.0f;
    f.states.AvoidTraffic(f.car);
    const float change = f.drive.steerRequest;
    if (c.sign == 0) {
      EXPECT_EQ(change, 0.0f) << c.what;
    } else {
      EXPECT_GT(change * static_cast<float>(c.sign), 0.0f) << c.what;
    }
    // Switched off, nothing happens.
    f.states.settings.wantAvoidTraffic = false;
    f.drive.steerRequest = 0.0f;
    f.states.AvoidTraffic(f.car);
    EXPECT_EQ(f.drive.steerRequest, 0.0f) << c.what;
  }
}

// Held straight by a car alongside while the road turns towards it, the
// car brakes to drop in behind; a block on the other side, a target ahead
// or walking pace leave the controls alone.
TEST(AIv1RacingStates, BrakesWhenACarAlongsideBlocksTheTurnOfTheBend) {
  struct Case {
    const char* what;
    int32_t blocked;  // bit 0 left, bit 1 right
    float targetX;    // the target 20 m ahead, this far to the side (-x left)
    float speed;
    bool brakes;
  };
  const Case cases[] = {
      {"blocked left, turning left", 1, -10.0f, 20.0f, true},
      {"blocked right, turning right", 2, 10.0f, 20.0f, true},
      {"blocked left, turning right", 1, 10.0f, 20.0f, false},
      {"blocked left, target ahead", 1, -1.0f, 20.0f, false},
      {"nothing alongside", 0, -10.0f, 20.0f, false},
      {"blocked left at walking pace", 1, -10.0f, 2.0f, false},
  };
  for (const Case& c : cases) {
    RacingFixture f;
    f.car.speed = c.speed;
    f.car.velocity = Vector3(0.0f, 0.0f, c.speed);
    f.states.target = f.car.position + Vector3(c.targetX, 0.0f, 20.0f);
    f.states.blockedSteer = c.blocked;
    f.drive.throttleRequest = 1.0f;
    f.drive.brakeRequest = 0.0f;
    f.states.BlockedInBend(f.car);
    if (c.brakes) {
      EXPECT_EQ(f.drive.throttleRequest, 0.0f) << c.what;
      EXPECT_EQ(f.drive.brakeRequest, AIv1RacingStates::kBlockedBendBrake) << c.what;
    } else {
      EXPECT_EQ(f.drive.throttleRequest, 1.0f) << c.what;
      EXPECT_EQ(f.drive.brakeRequest, 0.0f) << c.what;
    }
  }
}
