/*
 * Drives the racing navigation over small synthetic courses and checks its look-ahead distance,
 * its walk along the route, its lateral aim and its mode changes. A fixture wires the navigation
 * to a traffic record whose outputs the tests write by hand, so contact, pressure and bump targets
 * are inputs here. Tests of modes call SetMode first and then step in ticks of 16 ms; nothing but
 * a test itself moves the car. The distance and sight checks call the navigation's functions
 * directly, without ticking.
 */
#include "kai/driver/AIv1RacingNav.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "AIv1Course.h"

namespace {

using KAI::AIv1NavCar;
using KAI::AIv1RacingNav;
using KAI::AIv1Traffic;
using KAI::AIv1TrafficCar;
using KCORE::Vector3;

// The navigation holds a plain pointer to the traffic record beside it, so a copied fixture would
// still read the original's traffic. The random generator has a fixed seed, which makes the draws
// repeat from run to run.
struct NavFixture {
  AIv1Traffic traffic;
  AIv1RacingNav nav;
  AIv1NavCar car;
  AIv1TrafficCar self;
  KCORE::RandomMT random{9};

  NavFixture() {
    traffic.ClearOutputs();  // the outputs a first sensor tick gives with no cars
    nav.traffic = &traffic;
    nav.settings.lookAheadMin = 10.0f;
    nav.settings.lookAheadModifier = 1.0f;
    nav.settings.lookAheadMax = 60.0f;
    self.id = 0;
    self.hasSector = true;
  }
  // The step is 0.016 s, which the mode clocks count as 16 ms; the tick totals expected below
  // depend on it. A null bump means that no target car is supplied.
  void Tick(float routeLength, const AIv1TrafficCar* bump = nullptr) {
    nav.Update(0.016f, car, self, bump, routeLength, random);
  }
};

// With a minimum of 10 m and a modifier of 1, cruising at 30 m/s gives 10 + 30 = 40 m. The
// overtake and bump rows match 10 + 0.66 x 30 = 29.8 and 10 + 0.11 x 30 = 13.3.
TEST(AIv1RacingNav, LookAheadPerMode) {
  NavFixture f;
  f.car.velocity = Vector3(0.0f, 0.0f, 30.0f);
  struct Row {
    int mode;
    float expected;
  } rows[] = {{AIv1RacingNav::kCruise, 40.0f},
              {AIv1RacingNav::kBlock, 40.0f},
              {AIv1RacingNav::kOvertake, 29.8f},
              {AIv1RacingNav::kBump, 13.3f},
              {AIv1RacingNav::kWaypoint, 25.0f}};  // the caller's value
  for (const Row& row : rows) EXPECT_NEAR(f.nav.LookAhead(row.mode, f.car, 25.0f), row.expected, 1e-4f) << row.mode;
  f.traffic.frontContact = 1.0f;
  EXPECT_NEAR(f.nav.LookAhead(AIv1RacingNav::kCruise, f.car, 0.0f), 32.0f, 1e-4f);
  f.traffic.frontContact = 0.0f;
  f.traffic.impactDistance = 12.0f;
  // The nearer limit wins: an impact 12 m away cuts the 40 m down to 12.
  EXPECT_NEAR(f.nav.LookAhead(AIv1RacingNav::kCruise, f.car, 0.0f), 12.0f, 1e-4f);
  f.traffic.impactDistance = 3.0f;  // never below the minimum
  EXPECT_NEAR(f.nav.LookAhead(AIv1RacingNav::kCruise, f.car, 0.0f), 10.0f, 1e-4f);
  f.traffic.impactDistance = 100.0f;
  f.car.velocity = Vector3(0.0f, 0.0f, 90.0f);
  // Speed alone would give 10 + 90 = 100 m and the impact distance is 100 m too, so only the 60 m
  // maximum can bring this down.
  EXPECT_NEAR(f.nav.LookAhead(AIv1RacingNav::kCruise, f.car, 0.0f), 60.0f, 1e-4f);
  // Going backwards counts as standing.
  f.car.velocity = Vector3(0.0f, 0.0f, -5.0f);
  EXPECT_NEAR(f.nav.LookAhead(AIv1RacingNav::kCruise, f.car, 0.0f), 10.0f, 1e-4f);
}

TEST(AIv1RacingNav, AWalkOnAStraightReachesTheFullDistanceAndABendCutsItShort) {
  auto straight = KAI_TEST::MakeStraight(40);
  AIv1NavCar car;
  car.sector = straight->At(2);
  car.position = Vector3(0.0f, 0.0f, 12.0f);
  car.distanceInSector = 2.0f;
  car.velocity = Vector3(0.0f, 0.0f, 10.0f);
  KAI::AIv1RouteWalk walk = AIv1RacingNav::Walk(car, 30.0f);
  // The sectors are 5 m long, so the car at z = 12 is 2 m into sector 2. Thirty metres on is z =
  // 42, which is 2 m into sector 8: a fraction of 2 / 5 = 0.4.
  EXPECT_EQ(walk.sector, straight->At(8));
  EXPECT_NEAR(walk.fraction, 0.4f, 1e-4f);
  EXPECT_FLOAT_EQ(walk.narrowest, 10.0f);

  // Entering a left-hand bend: the sight line leaves the road before 60 m.
  auto bend = KAI_TEST::MakeBend(8, 12, 10);
  car.sector = bend->At(4);
  car.position = Vector3(3.0f, 0.0f, 20.0f);
  car.distanceInSector = 0.0f;
  walk = AIv1RacingNav::Walk(car, 60.0f);
  ASSERT_NE(walk.sector, nullptr);
  const float reached = walk.sector->distance + walk.fraction * walk.sector->length;
  EXPECT_LT(reached, bend->At(4)->distance + 45.0f);
  EXPECT_GT(reached, bend->At(4)->distance + 10.0f);
}

TEST(AIv1RacingNav, TheAimCrossesFromPointTwoToPointEightInAHundredAndTwentyTicks) {
  auto course = KAI_TEST::MakeStraight(60);
  for (int i = 0; i < course->Count(); ++i) course->At(i)->racelineFraction = 0.8f;
  NavFixture f;
  f.car.sector = course->At(3);
  f.car.position = Vector3(-3.0f, 0.0f, 15.0f);
  f.car.lateral = 0.2f;
  f.self.lateral = 0.2f;
  f.self.lateralMin = 0.11f;
  f.self.lateralMax = 0.29f;
  f.nav.SetMode(AIv1RacingNav::kCruise, f.car);
  // Set after SetMode, so the crossing starts from 0.2 whatever SetMode leaves in these fields.
  f.nav.lateralAim = f.nav.lateralGoal = 0.2f;
  int ticks = 0;
  while (f.nav.lateralAim < 0.8f - 1e-4f) {
    f.Tick(course->length);
    ASSERT_LT(++ticks, 500);
  }
  EXPECT_NEAR(f.nav.lateralGoal, 0.8f, 1e-4f);
  // 0.6 of the width in 120 ticks is 0.005 a tick; a change to the aim's speed or to the tick
  // length changes this count.
  EXPECT_EQ(ticks, 120);
  // The target lies ahead at the aimed fraction (x = -5 + 10 x 0.8); it
  // is placed before the aim moves, so one tick later.
  f.Tick(course->length);
  EXPECT_NEAR(f.nav.target.x, 3.0f, 1e-3f);
  EXPECT_GT(f.nav.target.z, 15.0f);
}

TEST(AIv1RacingNav, CruiseTurnsIntoBlockAfterFifteenSecondsWithPressureBehind) {
  auto course = KAI_TEST::MakeStraight(60);
  NavFixture f;
  f.nav.settings.blockAggression = 1.0f;
  f.car.sector = course->At(3);
  f.car.position = Vector3(0.0f, 0.0f, 15.0f);
  f.nav.SetMode(AIv1RacingNav::kCruise, f.car);
  f.traffic.behindPressure = 0.8f;
  int ticks = 0;
  while (f.nav.mode == AIv1RacingNav::kCruise) {
    f.Tick(course->length);
    ASSERT_LT(++ticks, 2000) << "block never starts";
  }
  EXPECT_EQ(f.nav.mode, AIv1RacingNav::kBlock);
  EXPECT_EQ(ticks, 938);  // the first tick past 15 s of cruising (15,008 ms)
  EXPECT_EQ(f.traffic.considerBehind, 1);
  EXPECT_EQ(f.nav.cooldownMs, 5000);
  // The pressure gone, the block ends; the next one needs another 15 s.
  f.traffic.behindPressure = 0.0f;
  f.Tick(course->length);
  EXPECT_EQ(f.nav.mode, AIv1RacingNav::kCruise);
  f.traffic.behindPressure = 0.8f;
  // 900 x 16 = 14,400 ms, still short of the 15 s; had the cruise clock not restarted when the
  // block ended, the mode would have changed within these ticks.
  for (int i = 0; i < 900; ++i) f.Tick(course->length);
  EXPECT_EQ(f.nav.mode, AIv1RacingNav::kCruise);
}

TEST(AIv1RacingNav, BumpEndsAfterFiveSecondsAndBrakesWhenFarFaster) {
  auto course = KAI_TEST::MakeStraight(60);
  NavFixture f;
  f.car.sector = course->At(3);
  f.car.position = Vector3(0.0f, 0.0f, 15.0f);
  f.car.forwardSpeed = 20.0f;
  f.self.routeDistance = 15.0f;
  f.nav.SetMode(AIv1RacingNav::kCruise, f.car);
  AIv1TrafficCar other;
  other.id = 1;
  other.hasSector = true;
  other.routeDistance = 15.5f;
  other.forwardSpeed = 20.0f;
  other.lateral = 0.7f;
  f.traffic.bumpTarget = 1;
  f.traffic.bumpTargetLateral = 0.7f;
  f.traffic.bumpSide = 1;
  f.Tick(course->length, &other);
  ASSERT_EQ(f.nav.mode, AIv1RacingNav::kBump);
  // The aim lies 0.25 beyond the target's 0.7, on the side given by bumpSide, as early as the tick
  // that enters the mode.
  EXPECT_NEAR(f.nav.lateralAim, 0.95f, 1e-5f);
  int ticks = 0;
  while (f.nav.mode == AIv1RacingNav::kBump) {
    f.Tick(course->length, &other);
    ASSERT_LT(++ticks, 1000);
  }
  // The entering tick is not counted. After 312 ticks the clock stands at 4,992 ms, so the 313th
  // is the first past 5 s.
  EXPECT_EQ(ticks, 313);  // 313 x 16 = 5,008 ms
  EXPECT_EQ(f.traffic.bumpTarget, -1);
  // Much faster than the target: brake, and aim at the line.
  f.traffic.bumpTarget = 1;
  f.Tick(course->length, &other);
  other.forwardSpeed = 8.0f;
  f.Tick(course->length, &other);
  EXPECT_TRUE(f.nav.bumpBrake);
  EXPECT_NEAR(f.nav.lateralGoal, 0.5f, 1e-5f);
}

TEST(AIv1RacingNav, StartWaypointLiesFiftyToAHundredAndTenMetresAhead) {
  auto course = KAI_TEST::MakeStraight(60);
  NavFixture f;
  f.nav.useWaypointAtStart = true;
  f.car.sector = course->At(1);
  f.car.position = Vector3(0.0f, 0.0f, 5.0f);
  f.nav.SetMode(AIv1RacingNav::kStart, f.car);
  f.Tick(course->length);
  ASSERT_EQ(f.nav.mode, AIv1RacingNav::kWaypoint);
  const float ahead = f.nav.waypoint.z - 5.0f;
  EXPECT_GE(ahead, 50.0f);
  EXPECT_LT(ahead, 110.0f);
  f.Tick(course->length);
  EXPECT_NEAR(f.nav.target.z, 10.0f, 1e-4f);  // 5 m towards the waypoint
  // Four metres short of the waypoint already counts as reached, and the next tick goes over to
  // cruising.
  f.car.position = f.nav.waypoint + Vector3(0.0f, 0.0f, -4.0f);
  f.Tick(course->length);
  EXPECT_EQ(f.nav.mode, AIv1RacingNav::kCruise);
}

}  // namespace

namespace {

// The closest the flat segment from a to b comes to c.
float NavTestClearance(const Vector3& a, const Vector3& b, const Vector3& c) {
  const Vector3 ab(b.x - a.x, 0.0f, b.z - a.z), ac(c.x - a.x, 0.0f, c.z - a.z);
  float t = ab.LengthSquared() > 0.0f ? ac.Dot(ab) / ab.LengthSquared() : 0.0f;
  t = std::min(std::max(t, 0.0f), 1.0f);
  return (ac - ab * t).Length();
}

TEST(AIv1RacingNav, TheAimStaysInSightPastTheInsideOfABend) {
  // Entering the left-hand bend (inner border: radius 20 m round
  // (-25, 40)): whatever the lateral aim, the line to the target never
  // crosses the inner border.
  auto bend = KAI_TEST::MakeBend(8, 12, 10);
  AIv1NavCar car;
  car.sector = bend->At(4);
  car.position = Vector3(3.0f, 0.0f, 20.0f);
  car.velocity = Vector3(0.0f, 0.0f, 15.0f);
  const KAI::AIv1RouteWalk walk = AIv1RacingNav::Walk(car, 60.0f);
  ASSERT_NE(walk.sector, nullptr);
  const Vector3 centre(-25.0f, 0.0f, 40.0f);
  for (float u : {0.0f, 0.2f, 0.5f, 0.8f}) {
    const float kept = AIv1RacingNav::KeepInSight(car, walk, u);
    const Vector3 target = AIv1RacingNav::SectorPoint(walk.sector, walk.fraction, kept);
    // The inner border is a circle of 20 m round the centre, so a sight line that stays at least
    // 20 m from the centre does not cut across it.
    EXPECT_GE(NavTestClearance(car.position, target, centre), 20.0f) << u;
    EXPECT_GE(kept, u) << u;  // only ever moved away from the inside
  }
  // On a straight every aim is in sight and stays as it is.
  auto straight = KAI_TEST::MakeStraight(40);
  car.sector = straight->At(2);
  car.position = Vector3(0.0f, 0.0f, 12.0f);
  car.distanceInSector = 2.0f;
  const KAI::AIv1RouteWalk ahead = AIv1RacingNav::Walk(car, 30.0f);
  for (float u : {0.0f, 0.3f, 1.0f}) EXPECT_FLOAT_EQ(AIv1RacingNav::KeepInSight(car, ahead, u), u) << u;
}

}  // namespace
