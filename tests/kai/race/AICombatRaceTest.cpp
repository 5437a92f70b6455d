// A combat race on the sample level with the game-level AI beside the
// AIv1 drivers: the human's car (car 0, the calmest driver from the back
// of the grid) drives alone, so the server appoints the nearest AI car
// ahead as a speed matcher, whose handicap brings it back to the human's
// pace; every AI car boosts once it has gone straight long enough.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "../../kgame/car/CarTestData.h"
#include "SampleProfiles.h"
#include "kai/behaviour/AIBehaviours.h"
#include "kai/game/AISpeedMatcherRoles.h"
#include "kai/race/AIRaceDrivers.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/MathRandom.h"
#include "kcollide/world/World.h"
#include "kengine/engine/GameClient.h"
#include "kgame/car/component/Car.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kvisual/LevelFixture.h"

namespace {

using KCORE::PropertyPath;

// The client master's and the matchers' work for a headless race: the
// role word from the race distances, each matcher's handicap into its car,
// and each AI car's straight-boost decisions (a boost pushes the car).
class CombatPacer : public KGAME::HeadlessRaceCompanions {
 public:
  static constexpr float kBoostAcceleration = 3.0f;

  explicit CombatPacer(const KAI::AIRaceDrivers* drivers) : drivers_(drivers) {
    KAI::AISpeedMatcherSettings& m = matchers.settings;
    m.aloneFront = 60.0f;
    m.aloneBack = 40.0f;
    m.aloneMaxTimeMs = 2000;
    m.maxMatchers = 1;
    m.disableBackDistance = 80.0f;
    m.noMatchersPosition = 1;
    handicap.maxPositive = 0.5f;
    handicap.maxNegative = 3.0f;
    handicap.speedFactor = 0.3f;
    handicap.distanceFactor = 0.03f;
    handicap.requiredSpeed = 8.0f;
    boostSettings.useStraightBoost = true;
    boostSettings.straightTimeMs = 1200;
    boostSettings.straightChance = 0.05f;
    boostSettings.straightBoostMinMs = 600;
    boostSettings.straightBoostMaxMs = 1200;
  }

  bool Attach(KENGINE::GameClient* client, const std::vector<KGAME::HeadlessRaceCarParts>& cars) override {
    cars_.clear();
    trackers_.clear();
    boosts_.clear();
    for (std::size_t i = 0; i < cars.size(); ++i) {
      char path[48];
      std::snprintf(path, sizeof path, "Cars.Car%zu.RacePositionTracker", i);
      auto* tracker = dynamic_cast<KGAME::RacePositionTracker*>(client->GetComponent(PropertyPath(path)));
      if (cars[i].car == nullptr || tracker == nullptr) return false;
      cars_.push_back(cars[i].car);
      trackers_.push_back(tracker);
      KAI::AIBoostDecider decider;
      decider.settings = boostSettings;
      boosts_.push_back(decider);
    }
    straightMs_.assign(cars.size(), 0);
    boostTicks.assign(cars.size(), 0);
    crookedBoostStarts = 0;
    return true;
  }

  void Tick(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) override {
    const int32_t step = static_cast<int32_t>(frame.gameTicks.tickStepMs);
    for (KGAME::Car* car : cars_) car->GetHelperState().handicapAcceleration[0] = 0.0f;
    for (KGAME::Car* car : cars_) car->GetHelperState().handicapAcceleration[1] = 0.0f;
    if (!raceStarted || raceFinished || cars_.empty()) return;
    const float human = trackers_[0]->GetRacePosition();
    std::vector<float> ai;
    int place = 1;
    for (std::size_t k = 1; k < cars_.size(); ++k) {
      ai.push_back(trackers_[k]->GetRacePosition());
      if (ai.back() > human) ++place;
    }
    matchers.Step(step, human, place, ai);
    const float humanSpeed = cars_[0]->GetVelocity().Length();
    for (std::size_t k = 0; k < ai.size(); ++k) {
      KGAME::Car* car = cars_[k + 1];
      const bool matcher = ((matchers.roles >> k) & 1u) != 0;
      if (matcher) {
        bool applies = false;
        const float h = KAI::AISpeedMatchingHandicap(handicap, car->GetVelocity().Length(), humanSpeed,
                                                     ai[k] - human, &applies);
        if (applies) car->GetHelperState().handicapAcceleration[1] = h;
        if (firstMatcher < 0) {
          firstMatcher = static_cast<int>(k);
          leadAtAppointment = ai[k] - human;
        }
        if (static_cast<int>(k) == firstMatcher) {
          ++matcherTicks;
          leadNow = ai[k] - human;
          if (h < 0.0f) ++slowedTicks;
        }
      }
      // Straight boosts (charge always there in this race).
      KAI::AIBoostInputs in;
      in.charge = 1.0f;
      in.steering = drivers_->GetSteering(static_cast<int>(k + 1));
      in.bendAhead = gateBends && drivers_->GetBendAhead(static_cast<int>(k + 1));
      bendTicks += in.bendAhead ? 1 : 0;
      straightMs_[k + 1] = std::fabs(in.steering) < 0.1f ? straightMs_[k + 1] + step : 0;
      const bool wasOn = boosts_[k + 1].boostLeftMs >= 1;
      const bool on = boosts_[k + 1].Step(step, in, KCORE::GetThreadRandomMT());
      if (on) {
        ++boostTicks[k + 1];
        car->GetHelperState().handicapAcceleration[0] = kBoostAcceleration;
        if (!wasOn && straightMs_[k + 1] <= boostSettings.straightTimeMs) ++crookedBoostStarts;
        if (in.bendAhead) ++boostTicksTowardsBends;
      }
    }
  }

  KAI::AISpeedMatcherRoles matchers;
  KAI::AISpeedMatchingSettings handicap;
  KAI::AIBoostSettings boostSettings;
  int firstMatcher = -1;
  float leadAtAppointment = 0.0f;
  float leadNow = 0.0f;
  int matcherTicks = 0;
  int slowedTicks = 0;
  std::vector<int> boostTicks;
  int crookedBoostStarts = 0;
  int bendTicks = 0;
  int boostTicksTowardsBends = 0;
  bool gateBends = false;

 private:
  const KAI::AIRaceDrivers* drivers_;
  std::vector<KGAME::Car*> cars_;
  std::vector<KGAME::RacePositionTracker*> trackers_;
  std::vector<KAI::AIBoostDecider> boosts_;
  std::vector<int32_t> straightMs_;
};

class AICombatRaceTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    savedRandom_ = KCORE::GetThreadRandomMT();
    KCORE::PropertyPool::MakeCurrent(&pool_);
    image_ = cartest::BuildDb(cartest::SampleListing());
    ASSERT_TRUE(image_);
    profiles_ = kai_test::LoadSampleProfiles();
  }
  void TearDown() override {
    image_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    KCORE::GetThreadRandomMT() = savedRandom_;
    LevelFixture::TearDown();
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  std::vector<KAI::AIv1ProfileValues> profiles_;
  KCORE::RandomMT savedRandom_;
};

TEST_F(AICombatRaceTest, ALonelyHumanGetsAMatcherThatComesBackToItsPaceAndTheAIBoostsOnStraights) {
  ASSERT_FALSE(profiles_.empty());
  KAI::AIRaceDrivers::Settings settings;
  settings.profiles = profiles_;
  // The human's seat: a slow driver, so the field leaves it alone. With
  // tyres that grip, a car held to 0.6 throttle corners as fast as the AI
  // and stays among the AI cars that lose time at the bends, never alone;
  // with the AI braking for the car ahead, 0.55 is not alone either, and at
  // 0.45 the matcher is held up behind slower cars (0.4 and 0.5 pass).
  settings.profiles[0].throttleLimit = 0.4f;
  KAI::AIRaceDrivers drivers(settings);
  CombatPacer pacer(&drivers);
  KGAME::HeadlessRaceOptions options;
  options.laps = 2;
  options.cars = 6;
  options.drivers = &drivers;
  options.companions = &pacer;
  KGAME::HeadlessRaceResult result;
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KC::World world;
    world.SetStepLength(0.016f);
    world.SetStepRate(62.5f);
    world.SetStepLengthMs(16);
    KGAME::Track track(nullptr, PropertyPath(), PropertyPath("Track"));
    track.SetWorld(&world);
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track.LoadScenes(&entry, 1) && track.BuildCourse());
    KCORE::GetThreadRandomMT().Seed(2024);
    result = KGAME::RunHeadlessRace(options, image_->GetRoot(), &world, &track, [&world](KENGINE::FrameRecord& f) {
      world.Step(f);
      world.EndFrame(f);
    });
  }
  KCORE::PropertyPool::MakeCurrent(&pool_);
  ASSERT_TRUE(result.ok) << result.error;
  std::printf("matcher car %d: lead %.1f m when appointed, %.1f m last, %d ticks a matcher, %d slowed\n",
              pacer.firstMatcher + 1, pacer.leadAtAppointment, pacer.leadNow, pacer.matcherTicks, pacer.slowedTicks);
  ASSERT_GE(pacer.firstMatcher, 0) << "nobody was appointed";
  EXPECT_GT(pacer.leadAtAppointment, 0.0f);
  EXPECT_GT(pacer.slowedTicks, 0);
  // The matcher came back towards the human (or was passed and released).
  EXPECT_LT(pacer.leadNow, pacer.leadAtAppointment);
  int boosting = 0;
  for (std::size_t i = 1; i < pacer.boostTicks.size(); ++i) boosting += pacer.boostTicks[i] > 0 ? 1 : 0;
  std::printf("AI cars that boosted: %d, boost starts off a straight: %d\n", boosting, pacer.crookedBoostStarts);
  EXPECT_GE(boosting, 3);
  EXPECT_EQ(pacer.crookedBoostStarts, 0);
}

// The straight boosts as the sample data has them (re-rolled at 2 % a frame
// once straight for 1.2 s), gated by the drivers' look-ahead: the AI still
// boosts on the loop's straights, and no boost runs towards a bend the
// driver must slow for (ungated, boosts carried cars into the bends).
TEST_F(AICombatRaceTest, StraightBoostsNeverRunTowardsABendTheDriverSeesComing) {
  ASSERT_FALSE(profiles_.empty());
  KAI::AIRaceDrivers::Settings settings;
  settings.profiles = profiles_;
  KAI::AIRaceDrivers drivers(settings);
  CombatPacer pacer(&drivers);
  pacer.gateBends = true;
  pacer.boostSettings.straightChance = 0.02f;
  pacer.boostSettings.straightBoostMinMs = 800;
  pacer.boostSettings.straightBoostMaxMs = 1600;
  KGAME::HeadlessRaceOptions options;
  options.laps = 1;
  options.cars = 4;
  options.drivers = &drivers;
  options.companions = &pacer;
  KGAME::HeadlessRaceResult result;
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KC::World world;
    world.SetStepLength(0.016f);
    world.SetStepRate(62.5f);
    world.SetStepLengthMs(16);
    KGAME::Track track(nullptr, PropertyPath(), PropertyPath("Track"));
    track.SetWorld(&world);
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track.LoadScenes(&entry, 1) && track.BuildCourse());
    KCORE::GetThreadRandomMT().Seed(7);
    result = KGAME::RunHeadlessRace(options, image_->GetRoot(), &world, &track, [&world](KENGINE::FrameRecord& f) {
      world.Step(f);
      world.EndFrame(f);
    });
  }
  KCORE::PropertyPool::MakeCurrent(&pool_);
  ASSERT_TRUE(result.ok) << result.error;
  int boosting = 0;
  for (std::size_t i = 1; i < pacer.boostTicks.size(); ++i) boosting += pacer.boostTicks[i] > 0 ? 1 : 0;
  std::printf("AI cars that boosted: %d, ticks with a bend in sight: %d, boost ticks towards one: %d\n", boosting,
              pacer.bendTicks, pacer.boostTicksTowardsBends);
  EXPECT_GT(pacer.bendTicks, 0) << "the drivers never saw a bend coming";
  EXPECT_GE(boosting, 1) << "nobody boosted on a straight";
  EXPECT_EQ(pacer.boostTicksTowardsBends, 0);
  EXPECT_EQ(pacer.crookedBoostStarts, 0);
}

}  // namespace
