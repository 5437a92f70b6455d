// The derby navigation on a fixture arena away from the world origin:
// victim choice, the hunt's bounds measured from the arena centre, the
// intercept in the ground plane, steering around other cars, the ramming
// run and backing off across the arena.

#include <gtest/gtest.h>

#include <vector>

#include "kai/derby/AIv1DerbyNav.h"
#include "kai/driver/AIv1Drive.h"

namespace {

using KAI::AIv1DerbyCar;
using KAI::AIv1DerbyNav;
using KCORE::Vector3;

// An arena of radius 40 centred far from the origin, so a measure taken
// from the origin instead of the centre shows.
const Vector3 kCentre(300.0f, 0.0f, -200.0f);

AIv1DerbyCar DerbyCar(int id, Vector3 offset, Vector3 velocity = Vector3(), float health = 1.0f, int status = 1) {
  AIv1DerbyCar c;
  c.id = id;
  c.position = kCentre + offset;
  c.velocity = velocity;
  c.speed = velocity.Length();
  c.forward = Vector3(0.0f, 0.0f, 1.0f);
  c.heading = c.speed > 1.0f ? velocity * (1.0f / c.speed) : c.forward;
  c.health = health;
  c.raceStatus = status;
  return c;
}

class AIv1DerbyNavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nav.settings.arenaCentre = kCentre;
    nav.settings.arenaRadius = 40.0f;
    nav.settings.favourCentre = 0.5f;
    nav.settings.exitCruiseSpeed = 12.0f;
    nav.drive = &drive;
  }
  void Field(const AIv1DerbyCar& self, std::vector<AIv1DerbyCar> others) {
    cars = std::move(others);
    cars.insert(cars.begin(), self);
    nav.SetField(cars[0], cars);
  }

  AIv1DerbyNav nav;
  KAI::AIv1Drive drive;
  std::vector<AIv1DerbyCar> cars;
  KCORE::RandomMT random{99};
};

TEST_F(AIv1DerbyNavTest, VictimScoresFavourDamagedSlowCarsBehindStandingOnesNearAndTheCurrentVictim) {
  // A wide arena first; own car at the centre, nose along +z, at 10 m/s.
  nav.settings.arenaRadius = 300.0f;
  const AIv1DerbyCar self = DerbyCar(0, Vector3(), Vector3(0.0f, 0.0f, 10.0f));
  struct Case {
    const char* what;
    std::vector<AIv1DerbyCar> others;
    int current;
    int expected;
  };
  const Case cases[] = {
      {"healthy moving cars score nothing",
       {DerbyCar(1, Vector3(0, 0, -50), Vector3(8, 0, 0)), DerbyCar(2, Vector3(10, 0, -45), Vector3(0, 0, 7))},
       -1, -1},
      {"the more damaged of two cars behind wins",
       {DerbyCar(1, Vector3(0, 0, -50), Vector3(8, 0, 0), 0.5f), DerbyCar(2, Vector3(0, 0, -50), Vector3(8, 0, 0), 0.2f)},
       -1, 2},
      {"a car ahead does not face the attacker's scoring side",
       {DerbyCar(1, Vector3(0, 0, 50), Vector3(8, 0, 0), 0.1f)}, -1, -1},
      {"a standing car within the far circle earns a bonus, one beyond it none",
       {DerbyCar(1, Vector3(0, 0, 60)), DerbyCar(2, Vector3(0, 0, 130))}, -1, 1},
      {"a car inside the near circle is skipped", {DerbyCar(1, Vector3(0, 0, -20), Vector3(), 0.0f)}, -1, -1},
      {"a wrecked car (status 3) is skipped", {DerbyCar(1, Vector3(0, 0, -50), Vector3(), 0.0f, 3)}, -1, -1},
      {"the current victim keeps its 0.35 over a slightly better car",
       {DerbyCar(1, Vector3(0, 0, -50), Vector3(8, 0, 0), 0.6f), DerbyCar(2, Vector3(0, 0, -50), Vector3(8, 0, 0), 0.4f)},
       1, 1},
  };
  for (const Case& c : cases) {
    Field(self, c.others);
    nav.victim = c.current;
    EXPECT_EQ(nav.ChooseVictim(40.0f, 120.0f), c.expected) << c.what;
  }
  // Victims are hunted inside the arena only (2 m inside its edge).
  nav.settings.arenaRadius = 51.9f;
  nav.victim = -1;
  Field(self, {DerbyCar(1, Vector3(0, 0, -50), Vector3(8, 0, 0), 0.2f)});
  EXPECT_EQ(nav.ChooseVictim(40.0f, 120.0f), -1);
  EXPECT_EQ(nav.RandomVictim(random), -1);
  nav.settings.arenaRadius = 52.1f;
  EXPECT_EQ(nav.ChooseVictim(40.0f, 120.0f), 1);
}

TEST_F(AIv1DerbyNavTest, RandomVictimTakesOnlyCarsInTheRaceAndNoneWhenAlone) {
  Field(DerbyCar(0, Vector3()), {});
  EXPECT_EQ(nav.RandomVictim(random), AIv1DerbyNav::kNone);
  Field(DerbyCar(0, Vector3()), {DerbyCar(1, Vector3(5, 0, 0), Vector3(), 1.0f, 3), DerbyCar(2, Vector3(9, 0, 0))});
  for (int i = 0; i < 20; ++i) EXPECT_EQ(nav.RandomVictim(random), 2);
}

TEST_F(AIv1DerbyNavTest, HuntKeepsAVictimInsideTheArenaAndDropsOneThatLeavesIt) {
  // Measured from the arena's centre: a victim near the centre stays (a
  // measure from the world origin would put it 360 m out and drop it).
  const AIv1DerbyCar self = DerbyCar(0, Vector3(0, 0, 5), Vector3(0, 0, 10));
  // Car 2: behind, slow and damaged, the victim once victims are chosen
  // again.
  const AIv1DerbyCar second = DerbyCar(2, Vector3(0, 0, -32), Vector3(3, 0, 0), 0.5f);
  Field(self, {DerbyCar(1, Vector3(0, 0, 20), Vector3(8, 0, 0)), second});
  nav.mode = AIv1DerbyNav::kHunt;
  nav.victim = 1;
  nav.retargetAtMs = AIv1DerbyNav::kRetargetMs;
  nav.modeTimeMs = 0;
  for (int i = 0; i < 100; ++i) nav.UpdateNavigation(0.016f, random);
  EXPECT_EQ(nav.victim, 1);
  EXPECT_EQ(nav.retargetAtMs, AIv1DerbyNav::kRetargetMs);
  // Just outside R - 2 from the centre: dropped on the next tick.
  Field(self, {DerbyCar(1, Vector3(38.5f, 0, 0), Vector3(8, 0, 0)), second});
  nav.UpdateNavigation(0.016f, random);
  EXPECT_EQ(nav.victim, 2);
  EXPECT_EQ(nav.retargetAtMs, nav.modeTimeMs + AIv1DerbyNav::kRetargetMs);
}

TEST_F(AIv1DerbyNavTest, HuntRechoosesAfterEightSecondsAndGivesUpWithNobodyLeft) {
  const AIv1DerbyCar self = DerbyCar(0, Vector3(), Vector3(0, 0, 10));
  Field(self, {DerbyCar(1, Vector3(0, 0, 15), Vector3(2, 0, 0))});
  nav.victim = 1;
  nav.mode = AIv1DerbyNav::kHunt;
  nav.retargetAtMs = AIv1DerbyNav::kRetargetMs;
  nav.modeTimeMs = AIv1DerbyNav::kRetargetMs;
  nav.UpdateNavigation(0.016f, random);  // past the retarget time: re-chosen (randomly, the only car)
  EXPECT_EQ(nav.victim, 1);
  EXPECT_EQ(nav.retargetAtMs, AIv1DerbyNav::kRetargetMs + 16 + AIv1DerbyNav::kRetargetMs);
  // Nobody eligible: mode 13, the target stays where it was.
  nav.SetTarget(Vector3(1, 2, 3));
  Field(self, {DerbyCar(1, Vector3(0, 0, 15), Vector3(), 0.0f, 3)});
  nav.modeTimeMs = nav.retargetAtMs + 1;
  nav.UpdateNavigation(0.016f, random);
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kNoVictim);
  EXPECT_EQ(nav.victim, AIv1DerbyNav::kNone);
  EXPECT_EQ(nav.GetTarget().y, 2.0f);
}

TEST_F(AIv1DerbyNavTest, InterceptSolvesInTheGroundPlane) {
  // The victim crosses 20 m ahead along x at 10 m/s; the own car does 20.
  // |delta + v t| = 20 t gives t = 20 / sqrt(300) = 1.1547 s, so the aim
  // lies 11.547 m along x (a solution taken over x and height would see no
  // offset and aim at the victim's present position).
  const AIv1DerbyCar self = DerbyCar(0, Vector3(), Vector3(0, 0, 20));
  Field(self, {DerbyCar(1, Vector3(0, 1.0f, 20), Vector3(10, 0, 0))});
  nav.victim = 1;
  nav.Intercept();
  EXPECT_NEAR(nav.aimPoint.x - kCentre.x, 11.547f, 0.01f);
  EXPECT_NEAR(nav.aimPoint.z - kCentre.z, 20.0f, 1e-4f);
  EXPECT_EQ(nav.aimPoint.y, 0.0f);
  EXPECT_FALSE(drive.handbrakeRequest);
  // Equal speeds: t = 1. Far away: t = 1 too.
  Field(DerbyCar(0, Vector3(), Vector3(0, 0, 10)), {DerbyCar(1, Vector3(0, 0, 20), Vector3(10, 0, 0))});
  nav.Intercept();
  EXPECT_NEAR(nav.aimPoint.x - kCentre.x, 10.0f, 1e-4f);
  Field(DerbyCar(0, Vector3(), Vector3(0, 0, 20)), {DerbyCar(1, Vector3(0, 0, 60), Vector3(5, 0, 0))});
  nav.Intercept();
  EXPECT_NEAR(nav.aimPoint.x - kCentre.x, 5.0f, 1e-4f);
  // A slow victim the own car can never meet ahead in time: no lead.
  Field(DerbyCar(0, Vector3(), Vector3(0, 0, 5)), {DerbyCar(1, Vector3(0, 0, 20), Vector3(0, 0, 30))});
  nav.Intercept();
  EXPECT_NEAR(nav.aimPoint.z - kCentre.z, 20.0f, 1e-4f);
}

TEST_F(AIv1DerbyNavTest, InterceptPullsTheHandbrakeForAnAimFarOffTheNoseAtSpeed) {
  Field(DerbyCar(0, Vector3(), Vector3(0, 0, 16)), {DerbyCar(1, Vector3(30, 0, 0))});
  nav.victim = 1;
  nav.Intercept();
  EXPECT_TRUE(drive.handbrakeRequest);
  Field(DerbyCar(0, Vector3(), Vector3(0, 0, 14)), {DerbyCar(1, Vector3(30, 0, 0))});
  nav.Intercept();
  EXPECT_FALSE(drive.handbrakeRequest);
}

TEST_F(AIv1DerbyNavTest, SteerAroundPushesAwayFromACarInTheWayAndIgnoresTheVictim) {
  const AIv1DerbyCar self = DerbyCar(0, Vector3(), Vector3(0, 0, 10));
  const Vector3 goal = kCentre + Vector3(0, 0, 30);
  Field(self, {});
  nav.SteerAround(goal, -1);
  EXPECT_NEAR(nav.target.x - kCentre.x, 0.0f, 1e-5f);
  EXPECT_NEAR(nav.target.z - kCentre.z, 5.0f, 1e-5f);
  // A car 6 m dead ahead, slightly right: the target swings left and back.
  Field(self, {DerbyCar(1, Vector3(0.3f, 0, 6))});
  nav.SteerAround(goal, -1);
  EXPECT_LT(nav.target.x - kCentre.x, -0.5f);
  EXPECT_LT(nav.target.z - kCentre.z, 5.0f);
  // The same car as the skipped victim does not deflect.
  nav.SteerAround(goal, 1);
  EXPECT_NEAR(nav.target.x - kCentre.x, 0.0f, 1e-5f);
  // Closer than a metre to the goal: the target keeps its value.
  nav.SetTarget(Vector3(7, 7, 7));
  nav.SteerAround(self.position + Vector3(0.5f, 0, 0), -1);
  EXPECT_EQ(nav.target.x, 7.0f);
}

TEST_F(AIv1DerbyNavTest, AFastCarLinedUpOnASlowOneRamsItAndTheRamEndsBelowSevenMetresASecond) {
  const AIv1DerbyCar self = DerbyCar(0, Vector3(0, 0, -25), Vector3(0, 0, 26));
  Field(self, {DerbyCar(1, Vector3(0, 0, -5), Vector3(1, 0, 0)), DerbyCar(2, Vector3(10, 0, 20), Vector3(5, 0, 0))});
  nav.mode = AIv1DerbyNav::kHunt;
  nav.victim = 2;
  nav.retargetAtMs = AIv1DerbyNav::kRetargetMs;
  nav.UpdateNavigation(0.016f, random);
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kRam);
  EXPECT_EQ(nav.victim, 1);
  nav.UpdateNavigation(0.016f, random);
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kRam);
  EXPECT_EQ(nav.GetTarget().x, nav.aimPoint.x);  // straight at it, no avoidance
  // At 25 m/s (not above) or with the car outside the cone, no ram.
  AIv1DerbyNav other = nav;
  other.mode = AIv1DerbyNav::kHunt;
  std::vector<AIv1DerbyCar> slow = {DerbyCar(0, Vector3(0, 0, -25), Vector3(0, 0, 25)),
                                    DerbyCar(1, Vector3(0, 0, -5), Vector3(1, 0, 0))};
  other.SetField(slow[0], slow);
  other.UpdateNavigation(0.016f, random);
  EXPECT_EQ(other.mode, AIv1DerbyNav::kHunt);
  std::vector<AIv1DerbyCar> wide = {DerbyCar(0, Vector3(0, 0, -25), Vector3(0, 0, 26)),
                                    DerbyCar(1, Vector3(9, 0, -5), Vector3(1, 0, 0))};
  other.SetField(wide[0], wide);
  EXPECT_EQ(other.RamCandidate(), AIv1DerbyNav::kNone);
  // Slowed by the hit: back to hunting.
  Field(DerbyCar(0, Vector3(0, 0, -7), Vector3(0, 0, 6.9f)), {DerbyCar(1, Vector3(0, 0, -5))});
  nav.UpdateNavigation(0.016f, random);
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kHunt);
  EXPECT_EQ(nav.modeTimeMs, 0);
}

TEST_F(AIv1DerbyNavTest, BackOffHeadsAcrossTheArenaCentreAndEndsBySpeedTimeOrArrival) {
  // 20 m east of the centre: the point lies (1 - 0.5) x 40 = 20 m west of it.
  Field(DerbyCar(0, Vector3(20, 0, 0)), {DerbyCar(1, Vector3(-30, 0, 20))});
  nav.SetMode(AIv1DerbyNav::kBackOff, random);
  EXPECT_NEAR(nav.aimPoint.x - kCentre.x, -20.0f, 1e-4f);
  EXPECT_NEAR(nav.aimPoint.z - kCentre.z, 0.0f, 1e-4f);
  nav.UpdateNavigation(0.016f, random);
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kBackOff);
  EXPECT_LT(nav.GetTarget().x, cars[0].position.x);
  struct Case {
    const char* what;
    Vector3 offset;
    float speed;
    int32_t timeMs;
    int32_t mode;
  };
  const Case cases[] = {
      {"slow, early, far: stays", Vector3(20, 0, 0), 12.0f, 4000, AIv1DerbyNav::kBackOff},
      {"cruising speed reached", Vector3(20, 0, 0), 12.5f, 1000, AIv1DerbyNav::kHunt},
      {"five seconds passed", Vector3(20, 0, 0), 3.0f, 5001, AIv1DerbyNav::kHunt},
      {"within 5 m of the point", Vector3(-15.5f, 0, 0), 3.0f, 1000, AIv1DerbyNav::kHunt},
  };
  for (const Case& c : cases) {
    nav.mode = AIv1DerbyNav::kBackOff;
    nav.modeTimeMs = c.timeMs - 16;
    nav.aimPoint = kCentre + Vector3(-20, 0, 0);
    Field(DerbyCar(0, c.offset, Vector3(0, 0, c.speed)), {DerbyCar(1, Vector3(-30, 0, 20))});
    nav.UpdateNavigation(0.016f, random);
    EXPECT_EQ(nav.mode, c.mode) << c.what;
  }
}

TEST_F(AIv1DerbyNavTest, ASlowHunterBacksOffAndKeepsItsBackOffPoint) {
  Field(DerbyCar(0, Vector3(10, 0, 0), Vector3(0, 0, 2)), {DerbyCar(1, Vector3(-20, 0, 0))});
  nav.victim = 1;
  nav.mode = AIv1DerbyNav::kHunt;
  nav.retargetAtMs = AIv1DerbyNav::kRetargetMs;
  nav.UpdateNavigation(0.016f, random);
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kBackOff);
  EXPECT_NEAR(nav.aimPoint.x - kCentre.x, -20.0f, 1e-4f);
  nav.ResetNavigation();
  EXPECT_EQ(nav.mode, AIv1DerbyNav::kIdle);
  EXPECT_EQ(nav.victim, AIv1DerbyNav::kNone);
}

}  // namespace
