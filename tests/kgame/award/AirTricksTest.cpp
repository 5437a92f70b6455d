// Air tricks: jump tiers, flips/rolls/spins, landing bonus, the per-tick jump
// tracking and the top-speed bonus, with the sample tuning values.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/Quaternion.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/award/AirTricks.h"

namespace {

using KCORE::PropertyPath;
using KGAME::AirTrickJump;
using KGAME::AirTrickSettings;

constexpr float kAirTricksTestDegToRad = 3.14159265f / 180.0f;

class AirTricksTest : public testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    Fill(true);
  }
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }

  void Fill(bool flip720Deg) {
    Float("LandingRequired.Goodness", 50.0f);
    Float("LandingGood.Goodness", 80.0f);
    Int("LandingGood.Points", 50);
    Float("LandingPerfect.Goodness", 95.0f);
    Int("LandingPerfect.Points", 100);
    Tier("JumpSmall", 500, 1, 10, 100);
    Tier("JumpMedium", 1000, 2, 20, 250);
    Tier("JumpMega", 2000, 4, 40, 500);
    Turns("Flip", 150, 400, 1000, flip720Deg);
    Turns("Roll", 100, 300, 800);
    Turns("Spin", 50, 150, 400);
    Int("TopSpeed.Points", 50);
    Float("TopSpeed.SpeedNeeded", 200.0f);
    Float("TopSpeed.TimeMs", 5000.0f);
  }

  static std::string Key(const std::string& k) { return "Settings.Gameplay.Tricks." + k; }
  static void Int(const std::string& k, int v) {
    KCORE::PropertyPool::GetCurrent()->SetValue(PropertyPath(Key(k).c_str()), v);
  }
  static void Float(const std::string& k, float v) {
    KCORE::PropertyPool::GetCurrent()->SetValue(PropertyPath(Key(k).c_str()), v);
  }
  void Tier(const std::string& n, int ms, int h, int l, int p) {
    Int(n + ".AirTimeRequired", ms);
    Int(n + ".HeightRequired", h);
    Int(n + ".LengthRequired", l);
    Int(n + ".Points", p);
  }
  void Turns(const std::string& kind, int p180, int p360, int p720, bool with720Deg = true) {
    Float(kind + "180.DegNeeded", 150.0f);
    Int(kind + "180.Points", p180);
    Float(kind + "360.DegNeeded", 330.0f);
    Int(kind + "360.Points", p360);
    if (with720Deg) Float(kind + "720.DegNeeded", 690.0f);
    Int(kind + "720.Points", p720);
  }

  KCORE::PropertyPool pool_;
};

TEST_F(AirTricksTest, JumpTiersTakeTheFirstTierWhoseThreeRequirementsHold) {
  const AirTrickSettings s = AirTrickSettings::Read();
  struct Case { int ms; KCORE::Vector3 d; int points; } cases[] = {
      {499, {0, 1, 10}, 0},       // too short
      {500, {0, 1, 10}, 100},     // small, each requirement met exactly
      {600, {6, 2, 8}, 100},      // length counts all three components (10.2)
      {1000, {0, 2, 20}, 250},    // medium
      {2000, {0, 4, 40}, 500},    // mega
      {2000, {0, 3, 40}, 250},    // mega's height missed: medium
      {2000, {0, 0.5f, 40}, 0},   // no height: no tier
      {1000, {0, -1, 30}, 0},     // a drop is no jump
  };
  for (const Case& c : cases) {
    AirTrickJump j;
    j.timeMs = c.ms;
    j.displacement = c.d;
    EXPECT_EQ(KGAME::AirTrickJumpPoints(s, j), c.points) << c.ms << " ms, y " << c.d.y << ", z " << c.d.z;
  }
}

TEST_F(AirTricksTest, TurnsAreTakenGreedilySubtractingTheNominalAngle) {
  const AirTrickSettings s = AirTrickSettings::Read();
  struct Case { float deg; int flip, roll, spin; } cases[] = {
      {0, 0, 0, 0},
      {149, 0, 0, 0},             // just below the half turn
      {150.5f, 150, 100, 50},
      {-200, 150, 100, 50},       // direction does not matter
      {330.5f, 400, 300, 150},
      {500, 400, 300, 150},       // 140 left after the full turn: not a half
      {510.5f, 550, 400, 200},    // full turn needed + 180: full and half
      {690.5f, 1000, 800, 400},
      {1080, 1400, 1100, 550},    // double then full
  };
  // Angles sit just past the thresholds: degrees through radians do not round-trip exactly.
  for (const Case& c : cases) {
    const float rad = c.deg * kAirTricksTestDegToRad;
    EXPECT_EQ(KGAME::AirTrickRotationPoints(s.flip, rad), c.flip) << c.deg;
    EXPECT_EQ(KGAME::AirTrickRotationPoints(s.roll, rad), c.roll) << c.deg;
    EXPECT_EQ(KGAME::AirTrickRotationPoints(s.spin, rad), c.spin) << c.deg;
  }
}

TEST_F(AirTricksTest, ATurnWithoutDegNeededIsSkipped) {
  // Flip720 has points but no angle: it must not score every rotation.
  KCORE::PropertyPool untuned;
  KCORE::PropertyPool::MakeCurrent(&untuned);
  Fill(false);
  const AirTrickSettings s = AirTrickSettings::Read();
  KCORE::PropertyPool::MakeCurrent(&pool_);
  EXPECT_FALSE(s.flip.turn720.present);
  EXPECT_TRUE(s.flip.turn360.present);
  EXPECT_EQ(KGAME::AirTrickRotationPoints(s.flip, 10.0f * kAirTricksTestDegToRad), 0);
  EXPECT_EQ(KGAME::AirTrickRotationPoints(s.flip, 200.0f * kAirTricksTestDegToRad), 150);
  EXPECT_EQ(KGAME::AirTrickRotationPoints(s.flip, 720.0f * kAirTricksTestDegToRad), 800);  // two full turns
}

TEST_F(AirTricksTest, LandingsNeedTheRequiredGoodnessAndAddABonusOnlyToPoints) {
  const AirTrickSettings s = AirTrickSettings::Read();
  struct Case { float goodness; float spinDeg; int points; } cases[] = {
      {50, 0, 0},      // not above the required goodness
      {60, 0, 100},    // the small jump alone
      {80, 0, 100},    // equal to good: no bonus
      {81, 0, 150},
      {95, 0, 150},    // equal to perfect: the good bonus
      {96, 0, 200},
      {96, 150.5f, 250},  // spin points join the jump's
  };
  for (const Case& c : cases) {
    AirTrickJump j;
    j.timeMs = 500;
    j.displacement = {0, 1, 10};
    j.goodness = c.goodness;
    j.spin = c.spinDeg * kAirTricksTestDegToRad;
    EXPECT_EQ(KGAME::AirTrickScoreJump(s, j), c.points) << c.goodness << " / " << c.spinDeg;
  }
  AirTrickJump none;  // no tier, a spin just short of a half turn: no bonus either
  none.goodness = 100;
  none.spin = 149.0f * kAirTricksTestDegToRad;
  EXPECT_EQ(KGAME::AirTrickScoreJump(s, none), 0);
}

// Ticks of 20 ms: `air` airborne ticks turning `degPerTick` about the side
// axis, moving to `landing`, then one grounded tick.
void AirTricksTestFly(KGAME::AirTrickTracker& t, int air, float degPerTick, KCORE::Vector3 landing,
                      bool contactMidway = false) {
  KGAME::AirTrickTracker::Tick k;
  k.dtMs = 20;
  for (int i = 0; i < air; ++i) {
    k.airtimeMs = 20 * (i + 1);
    k.orientation = KCORE::Quaternion::FromAxisAngle({1, 0, 0}, i * degPerTick * kAirTricksTestDegToRad);
    k.anyContact = contactMidway && i == air / 2;
    k.position = {0, 0, 0};
    t.Step(k);
  }
  // Wheels down, body clear: the landing is evaluated.
  k.airtimeMs = 0;
  k.anyContact = false;
  k.position = landing;
  k.landingFound = true;
  k.landingGoodness = 100.0f;
  t.Step(k);
}

TEST_F(AirTricksTest, TheTrackerScoresAFlippedJumpAndDropsEarlyOrTouchedLandings) {
  KGAME::AirTrickTracker t(AirTrickSettings::Read());
  // 60 airborne ticks: 1,180 ms of jump time, 59 x 6 = 354 degrees of flip.
  AirTricksTestFly(t, 60, 6.0f, {0, 2, 25});
  EXPECT_NEAR(t.GetLastJump().flip, 354.0f * kAirTricksTestDegToRad, 1e-3f);
  EXPECT_NEAR(t.GetLastJump().spin, 0.0f, 1e-4f);
  EXPECT_EQ(t.GetLastJump().timeMs, 1180);
  EXPECT_EQ(t.GetScore(), 250 + 400 + 100);  // medium, full flip, perfect
  EXPECT_FALSE(t.IsJumping());

  // Landing 620 ms after the scored one: nothing.
  AirTricksTestFly(t, 30, 6.0f, {0, 2, 25});
  EXPECT_EQ(t.GetScore(), 750);

  // A contact in the air restarts the jump from there: only the second half counts.
  KGAME::AirTrickTracker u(AirTrickSettings::Read());
  AirTricksTestFly(u, 80, 6.0f, {0, 2, 25}, true);
  EXPECT_NEAR(u.GetLastJump().flip, 39 * 6.0f * kAirTricksTestDegToRad, 1e-3f);
  EXPECT_EQ(u.GetLastJump().timeMs, 780);

  t.ResetScore();
  EXPECT_EQ(t.GetScore(), 0);
}

TEST_F(AirTricksTest, HoldingTopSpeedPaysOncePerPeriodAndADipRestarts) {
  KGAME::AirTrickTracker t(AirTrickSettings::Read());
  KGAME::AirTrickTracker::Tick k;
  k.dtMs = 20;
  k.speed = 60.0f;  // 216 km/h
  for (int i = 0; i < 3 * 250; ++i) t.Step(k);
  EXPECT_EQ(t.GetScore(), 150);
  for (int i = 0; i < 249; ++i) t.Step(k);
  k.speed = 50.0f;  // 180 km/h
  t.Step(k);
  k.speed = 60.0f;
  for (int i = 0; i < 249; ++i) t.Step(k);
  EXPECT_EQ(t.GetScore(), 150);
  t.Step(k);
  EXPECT_EQ(t.GetScore(), 200);
}

TEST(AirTricksLanding, TheGroundNormalComesFromFourSamplesAndNoGroundFails) {
  KCORE::Vector3 n;
  ASSERT_TRUE(KGAME::AirTrickGroundNormal(4.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, &n));
  EXPECT_FLOAT_EQ(n.y, 1.0f);
  EXPECT_FLOAT_EQ(KGAME::AirTrickLandingGoodness({0, 1, 0}, n), 100.0f);
  // Ground rising 1 m over the 2 m between the samples (a gradient of 0.5): the normal leans back; a car tilted
  // nose-up to match it lands perfectly.
  ASSERT_TRUE(KGAME::AirTrickGroundNormal(4.0f, 2.0f, 0.5f, -0.5f, 0.0f, 0.0f, &n));
  EXPECT_NEAR(n.z, -4.0f / std::sqrt(80.0f), 1e-6f);
  EXPECT_NEAR(n.y, 8.0f / std::sqrt(80.0f), 1e-6f);
  EXPECT_NEAR(KGAME::AirTrickLandingGoodness({0, 1, 0}, n), 100.0f * 8.0f / std::sqrt(80.0f), 1e-4f);
  EXPECT_NEAR(KGAME::AirTrickLandingGoodness({0, 8.0f / std::sqrt(80.0f), -4.0f / std::sqrt(80.0f)}, n), 100.0f,
              1e-3f);
  ASSERT_TRUE(KGAME::AirTrickGroundNormal(4.0f, 2.0f, 0.0f, 0.0f, -0.5f, 0.5f, &n));
  EXPECT_LT(n.x, 0.0f);  // rising towards +x
  for (int i = 0; i < 4; ++i) {
    float h[4] = {0, 0, 0, 0};
    h[i] = 1e37f;
    EXPECT_FALSE(KGAME::AirTrickGroundNormal(4.0f, 2.0f, h[0], h[1], h[2], h[3], &n)) << i;
  }
}

TEST(AirTricksSampleData, EveryTrickIsTunedInTheSampleSettings) {
  KCORE::PropertyPool pool{"air-tricks-sample"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(PropertyPath("Settings.Gameplay"), "Settings/Gameplay.xml");
    KCORE::ResourceHandle handle = handler->GetDatabase(PropertyPath("Settings.Gameplay"));
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
    }
    ASSERT_TRUE(handler->IsAllLoaded());
    const AirTrickSettings s = AirTrickSettings::Read();
    for (const KGAME::AirTrickJumpTier* t : {&s.small, &s.medium, &s.mega}) EXPECT_TRUE(t->present);
    for (const KGAME::AirTrickRotation* r : {&s.flip, &s.roll, &s.spin}) {
      EXPECT_TRUE(r->turn180.present && r->turn360.present && r->turn720.present);
      EXPECT_LT(r->turn180.degNeeded, r->turn360.degNeeded);
      EXPECT_LT(r->turn360.degNeeded, r->turn720.degNeeded);
    }
    EXPECT_EQ(s.mega.points, 500);
    EXPECT_FLOAT_EQ(s.landingPerfectGoodness, 95.0f);
    EXPECT_FLOAT_EQ(s.topSpeedTimeMs, 5000.0f);
    handle = KCORE::ResourceHandle();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
