// Whole races of AI drivers on the sample level: eight cars leave the grid
// after their start delays, race three laps and all finish; the same seed
// drives the same race bit for bit, another seed another race.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "../../kgame/car/CarTestData.h"
#include "SampleProfiles.h"
#include "kai/race/AIRaceDrivers.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/math/MathRandom.h"
#include "kcollide/world/World.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kvisual/LevelFixture.h"

namespace {

// Each car's speed from its own finish on, one sample a tick.
class FinishWatch : public KGAME::HeadlessRaceCompanions {
 public:
  bool Attach(KENGINE::GameClient* client, const std::vector<KGAME::HeadlessRaceCarParts>& cars) override {
    cars_.clear();
    trackers_.clear();
    speedsAfterFinish.assign(cars.size(), {});
    for (std::size_t i = 0; i < cars.size(); ++i) {
      char path[48];
      std::snprintf(path, sizeof path, "Cars.Car%zu.RacePositionTracker", i);
      auto* tracker = dynamic_cast<KGAME::RacePositionTracker*>(client->GetComponent(KCORE::PropertyPath(path)));
      if (cars[i].car == nullptr || tracker == nullptr) return false;
      cars_.push_back(cars[i].car);
      trackers_.push_back(tracker);
    }
    return true;
  }
  void Tick(const KENGINE::FrameRecord&, bool, bool) override {
    for (std::size_t i = 0; i < cars_.size(); ++i)
      if (trackers_[i]->HasFinished()) speedsAfterFinish[i].push_back(cars_[i]->GetSpeed());
  }
  std::vector<std::vector<float>> speedsAfterFinish;

 private:
  std::vector<KGAME::Car*> cars_;
  std::vector<KGAME::RacePositionTracker*> trackers_;
};

class AIRaceTest : public kvisual_test::LevelFixture {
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
  // A race in a pool and on a level of its own (a race moves the level's
  // crates), the thread's generator seeded first.
  KGAME::HeadlessRaceResult Run(KGAME::HeadlessRaceOptions options, KAI::AIRaceDrivers& drivers, uint32_t seed) {
    KGAME::HeadlessRaceResult result;
    KCORE::PropertyPool pool;
    KCORE::PropertyPool::MakeCurrent(&pool);
    {
      KC::World world;
      world.SetStepLength(0.016f);
      world.SetStepRate(62.5f);
      world.SetStepLengthMs(16);
      KGAME::Track track(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
      track.SetWorld(&world);
      KVISUAL::SceneEntry entry;
      entry.scene = kvisual_test::kSampleScene;
      if (!track.LoadScenes(&entry, 1) || !track.BuildCourse()) {
        result.error = "the sample level did not load";
      } else {
        KCORE::GetThreadRandomMT().Seed(seed);
        options.drivers = &drivers;
        result = KGAME::RunHeadlessRace(options, image_->GetRoot(), &world, &track, [&world](KENGINE::FrameRecord& f) {
          world.Step(f);
          world.EndFrame(f);
        });
      }
    }
    KCORE::PropertyPool::MakeCurrent(&pool_);
    return result;
  }
  KAI::AIRaceDrivers::Settings DriverSettings(bool trace) const {
    KAI::AIRaceDrivers::Settings s;
    s.profiles = profiles_;
    // Car 0 holds the human's seat, whose finish closes the race: the
    // calmest driver, from the back of the grid.
    if (!s.profiles.empty()) s.profiles[0].throttleLimit = std::min(s.profiles[0].throttleLimit, 0.8f);
    s.trace = trace;
    return s;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  std::vector<KAI::AIv1ProfileValues> profiles_;
  KCORE::RandomMT savedRandom_;
};

// The race closes on the finish of car 0, the human's seat, as a race with
// one human does: the others have finished by then or are on their last lap
// (their finish estimated), none put out of the race or left standing.
TEST_F(AIRaceTest, EightAIsRaceThreeLapsAndTheHumanSeatsFinishClosesTheRace) {
  ASSERT_EQ(profiles_.size(), 4u);
  KAI::AIRaceDrivers drivers(DriverSettings(false));
  KGAME::HeadlessRaceOptions options;
  const KGAME::HeadlessRaceResult result = Run(options, drivers, 1234);
  ASSERT_TRUE(result.ok) << result.error;
  std::printf("%s", KGAME::FormatResultsTable(result).c_str());
  ASSERT_EQ(result.cars.size(), 8u);
  ASSERT_EQ(result.results.size(), 8u);
  std::set<int> places;
  for (const KGAME::RaceResults& r : result.results) {
    EXPECT_FALSE(r.notCompleted);
    places.insert(r.position);
  }
  EXPECT_EQ(places, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  const auto& records = drivers.GetRecords();
  ASSERT_EQ(records.size(), 8u);
  for (const KGAME::HeadlessRaceCar& car : result.cars) {
    const KAI::AIRaceDrivers::CarRecord& r = records[static_cast<std::size_t>(car.carId)];
    std::printf("car %d: finished %d at %u ms, laps %zu, resets %d, longest stand %d ms, braking ticks %d\n",
                car.carId, car.finished ? 1 : 0, car.finishTimeMs, car.lapTimes.size(), r.resets, r.longestStillMs,
                r.brakingTicks);
    if (car.carId == 0) EXPECT_TRUE(car.finished);
    if (car.finished) {
      EXPECT_EQ(car.lapTimes.size(), 3u) << "car " << car.carId;
    } else {
      EXPECT_EQ(car.lapTimes.size(), 2u) << "car " << car.carId << " is not on its last lap";
    }
    // Nobody stands longer than the stuck time and the reset after it.
    EXPECT_LT(r.longestStillMs, 7000) << "car " << car.carId;
    // A reset puts the car back clear of the others: never into a heap of
    // cars put back at the same bend, which needs a reset again.
    EXPECT_LE(r.resets, 2) << "car " << car.carId;
    // The bends of the sample track need the brakes.
    EXPECT_GT(r.brakingTicks, 0) << "car " << car.carId;
  }
}

// A car past its own finish must not lap on at racing speed among the cars
// still racing (nor leave the level): it slows down and comes to rest. Cars
// finishing later may still nudge a car that stands, so rest is judged over
// the whole stretch from ten seconds after the finish on.
TEST_F(AIRaceTest, AFinishedCarSlowsDownAndStops) {
  constexpr std::size_t kSettleTicks = 10000 / 16;  // 10 s after its finish
  constexpr float kRestSpeed = 1.0f;                 // m/s
  // Car 0 slower still: with tyres that grip, a car held to 0.8 throttle
  // keeps up with a field that loses time at the bends, and closes the race
  // before any leader has stood ten seconds past the line.
  KAI::AIRaceDrivers::Settings settings = DriverSettings(false);
  if (!settings.profiles.empty()) settings.profiles[0].throttleLimit = std::min(settings.profiles[0].throttleLimit, 0.6f);
  KAI::AIRaceDrivers drivers(settings);
  FinishWatch watch;
  KGAME::HeadlessRaceOptions options;
  options.companions = &watch;
  const KGAME::HeadlessRaceResult result = Run(options, drivers, 1234);
  ASSERT_TRUE(result.ok) << result.error;
  int watched = 0;
  for (std::size_t c = 0; c < watch.speedsAfterFinish.size(); ++c) {
    const std::vector<float>& speeds = watch.speedsAfterFinish[c];
    if (speeds.size() <= kSettleTicks) continue;
    ++watched;
    const auto late = speeds.begin() + static_cast<std::ptrdiff_t>(kSettleTicks);
    const auto resting = std::count_if(late, speeds.end(), [](float v) { return v < kRestSpeed; });
    const double restShare = static_cast<double>(resting) / static_cast<double>(speeds.end() - late);
    std::printf("car %zu: %.1f m/s at its finish; from 10 s on at rest %.0f%% of %zu ticks\n", c,
                static_cast<double>(speeds.front()), restShare * 100.0, speeds.size() - kSettleTicks);
    EXPECT_GT(speeds.front(), 5.0f) << "car " << c << " crossed the line at speed";
    EXPECT_GE(restShare, 0.9) << "car " << c;
  }
  // The calm car 0 closes the race well after the field's leaders.
  EXPECT_GE(watched, 2);
}

TEST_F(AIRaceTest, TheSameSeedDrivesTheSameRaceAndAnotherSeedAnother) {
  KGAME::HeadlessRaceOptions options;
  options.laps = 1;
  std::vector<std::vector<uint64_t>> traces;
  for (uint32_t seed : {77u, 77u, 78u}) {
    KAI::AIRaceDrivers drivers(DriverSettings(true));
    const KGAME::HeadlessRaceResult result = Run(options, drivers, seed);
    ASSERT_TRUE(result.ok) << result.error;
    traces.push_back(drivers.GetTrace());
  }
  ASSERT_GT(traces[0].size(), 100u);
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_NE(traces[0], traces[2]);
}

}  // namespace
