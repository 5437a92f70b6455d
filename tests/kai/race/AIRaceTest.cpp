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
#include "kvisual/LevelFixture.h"

namespace {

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

TEST_F(AIRaceTest, EightAIsRaceThreeLapsAndEveryCarFinishes) {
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
    EXPECT_TRUE(car.finished) << "car " << car.carId;
    EXPECT_EQ(car.lapTimes.size(), 3u) << "car " << car.carId;
    // Nobody stands longer than the stuck time and the reset after it.
    EXPECT_LT(r.longestStillMs, 7000) << "car " << car.carId;
    // The bends of the sample track need the brakes.
    EXPECT_GT(r.brakingTicks, 0) << "car " << car.carId;
  }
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
