// The game-level behaviours: the server's choice of speed matchers and the
// matchers' handicap, aggression near the first player, boost use on
// straights and for ramming, and the chill while the AI drives a human's
// car.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kai/behaviour/AIBehaviours.h"
#include "kai/game/AIOverrides.h"
#include "kai/game/IndividualAI.h"
#include "kai/observe/AICarObservers.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"

namespace {

using KAI::AISpeedMatcherRoles;
using KCORE::PropertyPath;

// ------------------------------------------------------------ speed matchers

AISpeedMatcherRoles Matchers(int noMatchersPosition) {
  // Positions in these tests are metres along the track with the player at 1000. The alone zone
  // then reaches from 970 to 1050, and a matcher loses its role once it drops below 900.
  AISpeedMatcherRoles m;
  m.settings.aloneFront = 50.0f;
  m.settings.aloneBack = 30.0f;
  m.settings.aloneMaxTimeMs = 1000;
  m.settings.maxMatchers = 2;
  m.settings.disableBackDistance = 100.0f;
  m.settings.noMatchersPosition = noMatchersPosition;
  return m;
}

// Ticks of 16 ms until the roles change or a limit passes.
int TicksToAppoint(AISpeedMatcherRoles& m, float human, int place, const std::vector<float>& ai) {
  // 200 ticks are 3,200 ms, over three times the alone limit, so -1 means the appointment is not
  // coming rather than that it is late. Step also returns true when a role is lost, so callers
  // that expect an appointment check the roles as well.
  for (int t = 1; t <= 200; ++t) {
    if (m.Step(16, human, place, ai)) return t;
  }
  return -1;
}

TEST(AISpeedMatcherRoles, TheTimerRunsOnlyBehindTheNoMatchersPositionAndEachMatcherRaisesIt) {
  // Each car is at least 100 ahead, outside the 50 of the front extent, so the player counts as
  // alone in every case and only the place and the existing roles decide.
  const std::vector<float> ai = {1100.0f, 1200.0f, 1300.0f};
  struct Case {
    const char* what;
    int noMatchers;
    int place;
    uint16_t rolesBefore;
    bool appoints;
  };
  // The place must be greater than noMatchersPosition plus the matchers already at work: 1 > 0 + 0
  // passes, 1 > 0 + 1 does not, 2 > 0 + 1 does. In the last case 5 > 0 + 2 would pass, so only
  // maxMatchers = 2 holds the appointment back.
  const Case cases[] = {
      {"first place with position 0 and no matcher: 1 > 0", 0, 1, 0, true},
      {"first place with position 1: no timer", 1, 1, 0, false},
      {"one matcher: first place no longer qualifies", 0, 1, 0x1, false},
      {"one matcher: second place does", 0, 2, 0x1, true},
      {"two matchers: the most", 0, 5, 0x3, false},
  };
  for (const Case& c : cases) {
    AISpeedMatcherRoles m = Matchers(c.noMatchers);
    m.roles = c.rolesBefore;
    const int ticks = TicksToAppoint(m, 1000.0f, c.place, ai);
    EXPECT_EQ(ticks > 0, c.appoints) << c.what;
    if (c.appoints) {
      // Appointed on the tick the alone time passes 1,000 ms (63 x 16).
      EXPECT_EQ(ticks, 63) << c.what;
      // The alone time starts over with an appointment, so a second matcher needs another full
      // period and cannot follow on the next tick.
      EXPECT_EQ(m.aloneTimeMs, 0) << c.what;
    }
  }
}

TEST(AISpeedMatcherRoles, TheAloneZoneIsStrictOnBothSides) {
  struct Case {
    const char* what;
    float lead;
    bool alone;
  };
  // The lead is the AI car's position less the player's. The player is alone when it is at least
  // 50 or at most -30: a car at 1050 is outside the zone, one at 1049.99 inside. A float near 1000
  // still resolves the 0.01 that separates the pairs.
  const Case cases[] = {
      {"exactly the front extent ahead", 50.0f, true},
      {"a hair nearer ahead", 49.99f, false},
      {"exactly the back extent behind", -30.0f, true},
      {"a hair nearer behind", -29.99f, false},
      {"level", 0.0f, false},
  };
  const AISpeedMatcherRoles m = Matchers(0);
  for (const Case& c : cases) EXPECT_EQ(m.PlayerAlone(1000.0f, {1000.0f + c.lead}), c.alone) << c.what;
  EXPECT_TRUE(m.PlayerAlone(1000.0f, {})) << "no AI car at all";
}

TEST(AISpeedMatcherRoles, TheNearestCarAheadIsAppointedNeverOneLevelOrBehind) {
  // Cars level or behind can leave the player alone and so let the timer run, yet they are no
  // candidates. Among leads of 300, 200 and -100 the smallest positive one wins, which is index 1
  // and therefore bit 0x2.
  AISpeedMatcherRoles m = Matchers(0);
  // Ahead by 300 and 200 (both outside the zone), one behind.
  EXPECT_GT(TicksToAppoint(m, 1000.0f, 3, {1300.0f, 1200.0f, 900.0f}), 0);
  EXPECT_EQ(m.roles, 0x2);
  // Only a car level with the player (lead 0, outside the zone when the
  // front extent is 0) or behind: nobody.
  AISpeedMatcherRoles level = Matchers(0);
  // With both extents at 0, leads of 0 and -50 lie outside the zone, so the timer is free to run
  // and the -1 below comes from the choice of car.
  level.settings.aloneFront = 0.0f;
  level.settings.aloneBack = 0.0f;
  EXPECT_EQ(TicksToAppoint(level, 1000.0f, 3, {1000.0f, 950.0f}), -1);
  EXPECT_EQ(level.roles, 0);
}

TEST(AISpeedMatcherRoles, AMatcherExactlyTheDisableDistanceBehindKeepsItsRoleAHairFurtherLosesIt) {
  // The player is in first place with one matcher, and 1 > 0 + 1 fails, so no appointment can mix
  // in: a change reported by Step can only be the lost role.
  AISpeedMatcherRoles m = Matchers(0);
  m.roles = 0x1;
  EXPECT_FALSE(m.Step(16, 1000.0f, 1, {900.0f}));
  EXPECT_EQ(m.roles, 0x1);
  EXPECT_TRUE(m.Step(16, 1000.0f, 1, {899.99f}));
  EXPECT_EQ(m.roles, 0);
}

TEST(AISpeedMatcherRoles, NoCarPastTheSixteenthIsEverAppointed) {
  // Seventeen AI cars, only the last one ahead of the player: it has no
  // bit in the 16-bit word, so nobody is appointed and nothing spills.
  std::vector<float> ai(17, 500.0f);
  // The other sixteen cars are 500 behind, outside the zone and no candidates, which leaves index
  // 16 as the one car that could be picked.
  ai[16] = 1400.0f;
  AISpeedMatcherRoles m = Matchers(0);
  EXPECT_EQ(TicksToAppoint(m, 1000.0f, 9, ai), -1);
  EXPECT_EQ(m.roles, 0);
  // The sixteenth (index 15) still can be.
  ai[15] = 1300.0f;
  // The same roles object carries on with whatever alone time the 200 ticks before left in it, so
  // only the appointment is checked here and not its tick.
  EXPECT_GT(TicksToAppoint(m, 1000.0f, 9, ai), 0);
  EXPECT_EQ(m.roles, 1u << 15);
}

TEST(AISpeedMatching, TheHandicapPullsToThePlayersPaceWithinItsClampAndTheCarsSpeedLimitStays) {
  KAI::AISpeedMatchingSettings s;
  s.maxPositive = 0.5f;
  s.maxNegative = 2.0f;
  s.speedFactor = 0.1f;
  s.distanceFactor = 0.01f;
  s.requiredSpeed = 10.0f;
  struct Case {
    const char* what;
    float own, first, distance;
    bool applies;
    float accel;
  };
  // The expected values fit (first - own) * 0.1 - distance * 0.01, held between -maxNegative and
  // maxPositive. Far ahead: -1 - 3 = -4, clamped to -2. Far behind: 1 + 3 = 4, clamped to 0.5. A
  // little ahead: 0 - 0.5 = -0.5, inside the clamp. The last case needs a speed above
  // requiredSpeed, and 10 is not above 10.
  const Case cases[] = {
      {"far ahead and faster: the full deceleration", 40.0f, 30.0f, 300.0f, true, -2.0f},
      {"far behind and slower: the full push", 30.0f, 40.0f, -300.0f, true, 0.5f},
      {"a little ahead at the same pace", 30.0f, 30.0f, 50.0f, true, -0.5f},
      {"at the required speed: nothing, not even the clamp", 10.0f, 40.0f, -300.0f, false, 0.0f},
  };
  for (const Case& c : cases) {
    // The flag tells a handicap that is not in force from one that merely works out at 0, which
    // the returned number alone cannot do.
    bool applies = false;
    const float h = KAI::AISpeedMatchingHandicap(s, c.own, c.first, c.distance, &applies);
    EXPECT_EQ(applies, c.applies) << c.what;
    EXPECT_FLOAT_EQ(h, c.accel) << c.what;
    float h1 = 0.0f, h2 = 0.0f, limit = 0.0f;
    // The handicap reaches the car as an acceleration only. The limit starts at 0 here, so the
    // check below shows that Apply writes it, and that it comes out the same for a push, a brake
    // and no handicap.
    KAI::AIHandicapApplier::Apply(0.0f, h, 0.0f, c.own, &h1, &h2, &limit);
    EXPECT_FLOAT_EQ(h2, c.accel) << c.what;
    EXPECT_EQ(limit, 284.44446f) << c.what;
  }
}

// --------------------------------------------------------------- aggression

TEST(AIAggression, AggressiveOnlyInsideTheStrictWindowAndScaledByPlace) {
  KAI::AIAggressionSettings s;
  s.windowFront = 30.0f;
  s.windowBack = 20.0f;
  s.towardsAI = 0.8f;
  s.towardsHuman = 0.6f;
  s.overtakeAI = 0.3f;
  s.overtakeHuman = 0.4f;
  s.riskLevel = 0.2f;
  s.positionCurve = KCORE::CubicCurve(0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0);  // m = x
  struct Case {
    const char* what;
    bool active;
    float d;
    int place, players;
    float bump, humanBump;
  };
  // The curve's input is x = (place - 1) / (players - 1). Third of five gives 2 / 4 = 0.5, so bump
  // is 0.8 * 0.5 = 0.4 and humanBump 0.6 * 0.5 = 0.3. Second of two would give 1, which is held at
  // 0.999.
  const Case cases[] = {
      {"exactly the front extent ahead: calm", true, 30.0f, 3, 5, 0.0f, 0.0f},
      {"a hair nearer: aggressive", true, 29.99f, 3, 5, 0.4f, 0.3f},
      {"exactly the back extent behind: calm", true, -20.0f, 3, 5, 0.0f, 0.0f},
      {"the leader: x = 0", true, 0.0f, 1, 5, 0.0f, 0.0f},
      {"second of two: x clamped to 0.999", true, 0.0f, 2, 2, 0.8f * 0.999f, 0.6f * 0.999f},
      {"chilled: calm", false, 0.0f, 3, 5, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const KAI::AIAggressionValues v = KAI::AIAggressionFor(s, c.active, c.d, c.place, c.players);
    EXPECT_FLOAT_EQ(v.bump, c.bump) << c.what;
    EXPECT_FLOAT_EQ(v.block, c.bump) << c.what;
    EXPECT_FLOAT_EQ(v.humanBump, c.humanBump) << c.what;
    EXPECT_FLOAT_EQ(v.humanBlock, c.humanBump) << c.what;
    // The risk level and the overtaking values come straight from the settings: neither the
    // window, the place nor the chill changes them, so a calm car still overtakes as configured.
    EXPECT_EQ(v.aggression, 0.2f) << c.what;
    EXPECT_EQ(v.overtake, 0.3f) << c.what;
    EXPECT_EQ(v.humanOvertake, 0.4f) << c.what;
  }
  // The default curve (all coefficients 0): never aggressive.
  s.positionCurve = KCORE::CubicCurve(0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0);
  // Fourth of five, level with the first player, is x = 0.75 and would give 0.8 * 0.75 = 0.6 on
  // the curve above. The flat curve alone brings it to 0.
  EXPECT_EQ(KAI::AIAggressionFor(s, true, 0.0f, 4, 5).bump, 0.0f);
}

// -------------------------------------------------------------------- boost

class AIBoostDeciderTest : public ::testing::Test {
 protected:
  // Both options stay as they are by default; each test switches on the kind of boost it is about.
  // Chances of 1 keep the yes-or-no draws out of the way, which leaves the drawn durations to be
  // checked as ranges.
  void SetUp() override {
    KAI::AIBoostSettings& s = boost.settings;
    s.straightTimeMs = 1000;
    s.straightChance = 1.0f;
    s.straightBoostMinMs = 500;
    s.straightBoostMaxMs = 800;
    s.ramChanceAI = 1.0f;
    s.ramChanceHuman = 1.0f;
    s.ramChargeThreshold = 0.3f;
    s.decisionMinMs = 400;
    s.decisionMaxMs = 600;
    s.ramBoostMinMs = 200;
    s.ramBoostMaxMs = 300;
    s.ramFront = 15.0f;
    s.ramBack = 5.0f;
  }
  KAI::AIBoostDecider boost;
  // The fixed seed gives each test the same draws on every run.
  KCORE::RandomMT random{3};
};

TEST_F(AIBoostDeciderTest, AStraightBoostsOnceTheCarHasGoneStraightLongEnoughAndUntilItSteers) {
  boost.settings.useStraightBoost = true;
  KAI::AIBoostInputs in;
  in.charge = 1.0f;
  int firstOn = -1;
  for (int t = 0; t < 100; ++t) {
    if (boost.Step(16, in, random) && firstOn < 0) firstOn = t;
  }
  // firstOn counts from 0, so 62 is the 63rd tick: 63 * 16 = 1,008 ms, while 62 * 16 = 992 is
  // still short.
  EXPECT_EQ(firstOn, 62);  // straight for more than 1,000 ms
  // The boost has been on for 38 ticks, or 608 ms, by now. A single draw of at most 800 would be
  // down to 192, so 484 or more shows that the length is drawn anew while the car stays straight.
  EXPECT_GE(boost.boostLeftMs, 500 - 16);
  // Steering: no more re-rolls, the running boost runs out.
  in.steering = 0.5f;
  int on = 0;
  for (int t = 0; t < 100; ++t) on += boost.Step(16, in, random) ? 1 : 0;
  // Between 484 and 784 ms are left when steering begins, and a boost counts as on for each tick
  // it starts with time remaining: 31 to 49 ticks, inside both bounds.
  EXPECT_GE(on, 500 / 16);
  EXPECT_LE(on, 800 / 16 + 1);
  EXPECT_FALSE(boost.Step(16, in, random));
  // Braking for a bend ends a running boost at once.
  in.steering = 0.0f;
  for (int t = 0; t < 100; ++t) boost.Step(16, in, random);
  ASSERT_GE(boost.boostLeftMs, 1);
  in.braking = true;
  EXPECT_FALSE(boost.Step(16, in, random));
  EXPECT_EQ(boost.boostLeftMs, 0);
  // Braking also clears the straight time, so a full 1,000 ms must pass again before the next
  // straight boost.
  EXPECT_EQ(boost.straightForMs, 0);
}

// A bend within the boost's reach (the racing states' look-ahead): no
// straight boost starts however long the car has gone straight, a running
// straight boost stops, and the straight starts again past the bend; a ram
// boost is not the straight's to stop.
TEST_F(AIBoostDeciderTest, ABendWithinReachHoldsAndStopsStraightBoostsButNotRams) {
  boost.settings.useStraightBoost = true;
  KAI::AIBoostInputs in;
  in.charge = 1.0f;
  in.bendAhead = true;
  // 200 ticks are 3,200 ms, far past the 1,000 ms a straight needs, so it is the bend that holds
  // the boost back.
  for (int t = 0; t < 200; ++t) EXPECT_FALSE(boost.Step(16, in, random)) << t;
  EXPECT_EQ(boost.straightForMs, 0);
  in.bendAhead = false;
  int firstOn = -1;
  for (int t = 0; t < 100 && firstOn < 0; ++t) {
    if (boost.Step(16, in, random)) firstOn = t;
  }
  // The same tick as for a fresh decider: no time spent before the bend is carried over.
  EXPECT_EQ(firstOn, 62) << "straight for more than 1,000 ms past the bend";
  EXPECT_TRUE(boost.straightBoost);
  in.bendAhead = true;
  // Unlike steering, which lets the running boost use up its time, a bend ahead cuts a straight
  // boost off in the same step.
  EXPECT_FALSE(boost.Step(16, in, random)) << "the bend comes within reach";
  EXPECT_EQ(boost.boostLeftMs, 0);
  // A ram boost runs on towards a bend.
  KAI::AIBoostDecider ram = boost;
  // The copy keeps the bend in its inputs and swaps the options, so a boost it reports can only be
  // a ram.
  ram.settings.useStraightBoost = false;
  ram.settings.useRamBoost = true;
  // A negative timer means that a decision is due, which spares the test the 400 to 600 ms between
  // two decisions.
  ram.decisionTimerMs = -1;
  in.others.push_back({4.0f, true});
  EXPECT_TRUE(ram.Step(16, in, random));
  EXPECT_FALSE(ram.straightBoost);
  in.others.clear();
  // The target is gone, yet the boost goes on: its length was fixed at the decision, at least 200
  // ms, and does not depend on a car staying in reach.
  EXPECT_TRUE(ram.Step(16, in, random));
}

TEST_F(AIBoostDeciderTest, NoChargeBlocksDecisionsButARunningBoostRunsOut) {
  boost.settings.useStraightBoost = true;
  boost.settings.useRamBoost = true;
  // Everything but the charge is ready: the straight is long enough, a decision is due and a car
  // is in reach. The 48 ms already running last exactly three ticks.
  boost.straightForMs = 5000;
  boost.decisionTimerMs = -1;
  boost.boostLeftMs = 48;
  KAI::AIBoostInputs in;
  in.charge = 0.0f;
  in.others.push_back({3.0f, true});
  EXPECT_TRUE(boost.Step(16, in, random));
  EXPECT_TRUE(boost.Step(16, in, random));
  EXPECT_TRUE(boost.Step(16, in, random));
  EXPECT_FALSE(boost.Step(16, in, random));
  // The timer runs on without charge and is not drawn again, here to -65, so a decision is still
  // due when the charge comes back.
  EXPECT_EQ(boost.decisionTimerMs, -1 - 4 * 16);
}

TEST_F(AIBoostDeciderTest, RamBoostNeedsTheOptionTheTimerTheChargeAndACarInReach) {
  KAI::AIBoostInputs in;
  in.charge = 0.5f;
  in.others.push_back({30.0f, false});  // out of reach
  in.others.push_back({4.0f, false});
  // Without the option no decision is drawn: the timer only counts down.
  boost.decisionTimerMs = -1;
  EXPECT_FALSE(boost.Step(16, in, random));
  EXPECT_EQ(boost.decisionTimerMs, -17);
  boost.settings.useRamBoost = true;
  EXPECT_TRUE(boost.Step(16, in, random));
  // The drawn length and the drawn timer both lose their first 16 ms in the step that draws them,
  // hence the 16 taken off each bound.
  EXPECT_GE(boost.boostLeftMs, 200 - 16);
  EXPECT_LE(boost.boostLeftMs, 300 - 16);
  EXPECT_GE(boost.decisionTimerMs, 400 - 16);
  EXPECT_LE(boost.decisionTimerMs, 600 - 16);
  // Below the attack threshold: no decision.
  KAI::AIBoostDecider low = boost;
  low.decisionTimerMs = -1;
  // The copy brings along the boost started above. Left running, it would make Step return true
  // without any decision.
  low.boostLeftMs = 0;
  // Exactly the threshold is not enough: the charge has to be above it.
  in.charge = 0.3f;
  EXPECT_FALSE(low.Step(16, in, random));
  // A configured window the car is outside of: no ram checks.
  KAI::AIBoostDecider windowed = boost;
  windowed.decisionTimerMs = -1;
  windowed.boostLeftMs = 0;
  windowed.settings.ramWindowConfigured = true;
  windowed.settings.windowFront = 50.0f;
  windowed.settings.windowBack = 50.0f;
  in.charge = 0.5f;
  // The window is strict like the others: 50 from the first player is outside an extent of 50, 49
  // is inside.
  in.distanceToFirst = 50.0f;
  EXPECT_FALSE(windowed.Step(16, in, random));
  in.distanceToFirst = 49.0f;
  // Made due again, so that the result does not hang on what the step outside the window did to
  // the timer.
  windowed.decisionTimerMs = -1;
  EXPECT_TRUE(windowed.Step(16, in, random));
}

TEST(AIBehaviourDraws, RangesStayInsideTheirBounds) {
  KCORE::RandomMT random(11);
  for (int i = 0; i < 2000; ++i) {
    // Both ends belong to the range.
    const int32_t v = KAI::AIBehaviourDrawRange(400, 600, random);
    EXPECT_GE(v, 400);
    EXPECT_LE(v, 600);
    const float r = KAI::AIBehaviourDraw(random);
    EXPECT_GE(r, 0.0001f);
    // A draw may come out slightly above 1, so code comparing it with a chance must not count on 1
    // as the upper limit.
    EXPECT_LT(r, 1.0002f);
  }
  // A range without width has to give its one value, a case that arithmetic on max - min can
  // easily get wrong.
  EXPECT_EQ(KAI::AIBehaviourDrawRange(5, 5, random), 5);
}

// ------------------------------------------------- components in a client

class AIBehaviourComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool becomes current before the client and the components exist and is withdrawn only
    // after they are gone, so they have it for their whole life.
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  }
  void TearDown() override {
    // Released in the reverse order of creation: tests make parents before their children, so a
    // child goes before the component it hangs on.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)->Release();
    made_.clear();
    client.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  T* Make(const char* parent, const char* name) {
    // The test keeps the reference from new and TearDown gives it back, so a test must not release
    // what it gets from here.
    T* c = new T(client.get(), PropertyPath(parent), PropertyPath(name));
    made_.push_back(c);
    return c;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client;
  std::vector<KENGINE::GameComponent*> made_;
};

TEST_F(AIBehaviourComponentsTest, BoostSettingsWithoutARamWindowStillComeFromTheDatabase) {
  const char* base = "Data.CurrentAI.GameModes.DerbyV2";
  pool_.SetValue(PropertyPath(base) + PropertyPath("Boost.BoostAggressivityTowardsAI"), 0.4f);
  pool_.SetValue(PropertyPath(base) + PropertyPath("Boost.BoostChargeThresholdForAttack"), 0.25f);
  pool_.SetValue(PropertyPath(base) + PropertyPath("Boost.BoostDecisionTimeMin"), 700);
  pool_.SetValue(PropertyPath(base) + PropertyPath("Boost.BoostDecisionTimeMax"), 900);
  pool_.SetValue(PropertyPath(base) + PropertyPath("Boost.AttackBoostDurationMin"), 1200);
  pool_.SetValue(PropertyPath(base) + PropertyPath("Boost.AttackBoostDurationMax"), 1400);
  // Neither window extent is in the database yet. That may only leave the window unconfigured; the
  // threshold, the times and the durations must still be read.
  const KAI::AIBoostSettings s = KAI::AIBoostUsage::ReadSettings(PropertyPath(base));
  EXPECT_FALSE(s.ramWindowConfigured);
  EXPECT_EQ(s.ramChargeThreshold, 0.25f);
  EXPECT_EQ(s.decisionMinMs, 700);
  EXPECT_EQ(s.decisionMaxMs, 900);
  EXPECT_EQ(s.ramBoostMinMs, 1200);
  EXPECT_EQ(s.ramBoostMaxMs, 1400);
  // Nothing in the database: the stated defaults, never undefined values.
  const KAI::AIBoostSettings none = KAI::AIBoostUsage::ReadSettings(PropertyPath("Data.Nowhere"));
  const KAI::AIBoostSettings defaults;
  EXPECT_EQ(none.ramChargeThreshold, defaults.ramChargeThreshold);
  EXPECT_EQ(none.decisionMinMs, defaults.decisionMinMs);
  EXPECT_EQ(none.ramBoostMaxMs, defaults.ramBoostMaxMs);
  EXPECT_FALSE(none.ramWindowConfigured);
  // Both window extents in the database and a chance: configured.
  pool_.SetValue(PropertyPath(base) + PropertyPath("Aggressivity.AggressivityDistanceFront"), 40.0f);
  pool_.SetValue(PropertyPath(base) + PropertyPath("Aggressivity.AggressivityDistanceBack"), 10.0f);
  // The chance this needs is the BoostAggressivityTowardsAI of 0.4 set at the top; the two extents
  // just added complete the window.
  const KAI::AIBoostSettings windowed = KAI::AIBoostUsage::ReadSettings(PropertyPath(base));
  EXPECT_TRUE(windowed.ramWindowConfigured);
  EXPECT_EQ(windowed.windowFront, 40.0f);
}

TEST_F(AIBehaviourComponentsTest, TheClientMasterFollowsTheRolesAndTheMatcherReadsItsTable) {
  const char* base = "Data.CurrentAI.GameModes.CombatRacingV2";
  pool_.SetValue(PropertyPath(base) + PropertyPath("SpeedMatching.MaxPositiveHandicap"), 0.5f);
  pool_.SetValue(PropertyPath(base) + PropertyPath("SpeedMatching.MaxNegativeHandicap"), 2.0f);
  pool_.SetValue(PropertyPath(base) + PropertyPath("SpeedMatching.SpeedDifferenceHandicapMultiplier"), 0.1f);
  pool_.SetValue(PropertyPath(base) + PropertyPath("SpeedMatching.DistanceHandicapMultiplier"), 0.01f);
  pool_.SetValue(PropertyPath(base) + PropertyPath("SpeedMatching.RequiredSpeedForSpeedMatching"), 10.0f);
  for (const char* car : {"Client.Cars.Car1", "Client.Cars.Car2"}) {
    pool_.SetValue(PropertyPath(car) + PropertyPath("IndividualAI.DatabasePath"), PropertyPath(base));
  }
  // Car 2 drives with profile 3, which has no speed-matching table.
  pool_.SetValue(PropertyPath("Client.Cars.Car2.IndividualAI.OverrideIndex"), 3);
  KCORE::PropertyArray<KCORE::String> list;
  // A car's index in this list is its bit in AIRoles. The names are relative to the client,
  // whereas the pool values above carry the "Client." prefix.
  list.Bind(PropertyPath("Client.AI.MasterAI.IndividualAIs"),
            KCORE::Array<KCORE::String>({KCORE::String("Cars.Car1.IndividualAI"), KCORE::String("Cars.Car2.IndividualAI")}),
            0u);
  auto* master = Make<KAI::MasterAICombatRacingV2>("AI", "MasterAI");
  KAI::IndividualAICombatRacingV2* individuals[2];
  KAI::AISpeedMatching* matching[2];
  KAI::AIHandicapCollector* collectors[2];
  const char* cars[2] = {"Cars.Car1", "Cars.Car2"};
  const char* parents[2] = {"Cars.Car1.IndividualAI", "Cars.Car2.IndividualAI"};
  for (int i = 0; i < 2; ++i) {
    collectors[i] = Make<KAI::AIHandicapCollector>(cars[i], "AIHandicapCollector");
    individuals[i] = Make<KAI::IndividualAICombatRacingV2>(cars[i], "IndividualAI");
    matching[i] = Make<KAI::AISpeedMatching>(parents[i], "SpeedMatching");
  }
  // All components are made before the first Init, so a link such as the one from an individual AI
  // to its matcher has its target whichever Init sets it up.
  master->Init();
  for (int i = 0; i < 2; ++i) {
    collectors[i]->Init();
    individuals[i]->Init();
    matching[i]->Init();
    ASSERT_EQ(individuals[i]->GetSpeedMatching(), matching[i]);
    // The profile without its own table falls back to the game mode's.
    EXPECT_EQ(matching[i]->settings.maxNegative, 2.0f) << i;
  }
  KENGINE::FrameRecord frame;
  frame.gameTicks.tickStepMs = 16;
  // No AIRoles value has been written so far, which must count as no roles at all.
  master->BeginFrame(frame);
  EXPECT_FALSE(matching[0]->enabled);
  EXPECT_FALSE(matching[1]->enabled);
  // The server's word arrives: car 2 (bit 1) matches, car 1 does not.
  pool_.SetValue(PropertyPath("Client.AI.MasterAI.AIRoles"), 2);
  // The roles in the pool reach the matchers through BeginFrame; writing the value does not switch
  // anything by itself.
  master->BeginFrame(frame);
  EXPECT_FALSE(matching[0]->enabled);
  EXPECT_TRUE(matching[1]->enabled);
  // The matcher's frame: 300 m ahead and faster, the full deceleration.
  KAI::AIObserverCarSpeed own(client.get(), PropertyPath("Cars.Car2"), PropertyPath("Speed"));
  KAI::AIObserverCarSpeed first(client.get(), PropertyPath("Cars.Car0"), PropertyPath("Speed"));
  own.speed = 40.0f;
  first.speed = 30.0f;
  individuals[1]->ownSpeed = &own;
  individuals[1]->firstSpeed = &first;
  individuals[1]->distanceToFirst = 300.0f;
  // Emptied first, so that accelB holds this one frame's contribution: (30 - 40) * 0.1 - 300 *
  // 0.01 = -4, clamped to -2.
  collectors[1]->Clear();
  matching[1]->UpdateAI(frame);
  EXPECT_FLOAT_EQ(collectors[1]->accelB, -2.0f);
  // The observers are locals of this test, while the individual AI lives until TearDown, so its
  // pointers must be cleared before they dangle.
  individuals[1]->ownSpeed = nullptr;
  individuals[1]->firstSpeed = nullptr;
  // Back to no roles on reset.
  master->Reset(frame);
  // Reset switches the matcher off by itself, without waiting for another BeginFrame.
  EXPECT_FALSE(matching[1]->enabled);
}

TEST_F(AIBehaviourComponentsTest, TheChillCalmsTheChildrenWhileTheAIDrivesAHumansCar) {
  auto* chill = Make<KAI::AIChill>("", "AIChill");
  auto* aggression = Make<KAI::AIAggressivityNearPlayer>("Cars.Car1.IndividualAI", "Aggressivity");
  auto* boost = Make<KAI::AIBoostUsage>("Cars.Car1.IndividualAI", "BoostUsage");
  chill->Init();
  aggression->Init();
  boost->Init();
  // The two subscriptions are made by hand and go to the handler of the shared base class, so both
  // kinds of child take the chill in the same way.
  chill->chillChanged.Subscribe(KENGINE::Event::Bind(aggression, &KAI::AIChildComponent::OnChillChanged));
  chill->chillChanged.Subscribe(KENGINE::Event::Bind(boost, &KAI::AIChildComponent::OnChillChanged));
  // An empty update mask: the chill does no work per frame and acts only when control is taken or
  // returned.
  EXPECT_EQ(chill->GetUpdateMask(), 0);
  chill->OnControlTaken();
  EXPECT_FALSE(aggression->active);
  EXPECT_FALSE(boost->active);
  // The boost component keeps the flag twice, and the copy in the decider is the one its Step can
  // see, so the two have to change together.
  EXPECT_FALSE(boost->decider.active);
  chill->OnControlReturned();
  EXPECT_TRUE(aggression->active);
  EXPECT_TRUE(boost->decider.active);
}

}  // namespace
