// Whole races on the sample level, without a window: eight cars driven by
// the test driver race three laps from the event through the countdown and
// the grid to the results; a derby and a demo run the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kgame/car/CarTestData.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kvisual/LevelFixture.h"

namespace {

using namespace KGAME;

class HeadlessRaceTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    KCORE::PropertyPool::MakeCurrent(&pool_);
    image_ = cartest::BuildDb(cartest::SampleListing());
    ASSERT_TRUE(image_);
    track_ = std::make_unique<Track>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
    track_->SetWorld(world_.get());
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track_->LoadScenes(&entry, 1));
    ASSERT_TRUE(track_->BuildCourse()) << track_->GetCourseError();
  }
  void TearDown() override {
    track_.reset();
    image_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    LevelFixture::TearDown();
  }
  HeadlessRaceResult Run(const HeadlessRaceOptions& options) {
    return RunHeadlessRace(options, image_->GetRoot(), world_.get(), track_.get(), [this](KENGINE::FrameRecord& frame) {
      world_->Step(frame);
      world_->EndFrame(frame);
    });
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  std::unique_ptr<Track> track_;
};

TEST_F(HeadlessRaceTest, EightCarsRaceThreeLapsToTheResults) {
  HeadlessRaceOptions options;
  const HeadlessRaceResult result = Run(options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.raceStarted);
  EXPECT_EQ(result.finishCalls, 1);
  // The countdown of 3 s: 188 ticks of 16 ms, and the command's tick.
  EXPECT_NEAR(result.countdownTicks, 3000 / 16, 3);
  ASSERT_EQ(result.cars.size(), 8u);
  ASSERT_EQ(result.results.size(), 8u);

  // Every record complete; one place each.
  std::set<int> places;
  for (const RaceResults& r : result.results) {
    EXPECT_FALSE(r.carName.IsEmpty());
    EXPECT_EQ(r.players, 8);
    EXPECT_EQ(r.gameMode, 1);
    EXPECT_EQ(r.eventPath, KCORE::PropertyPath("Data.Events.Headless"));
    EXPECT_GT(r.raceTime, 0u);
    EXPECT_FALSE(r.notCompleted);
    places.insert(r.position);
  }
  EXPECT_EQ(places, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));

  // The human (car 0) finished; the race closed then.
  ASSERT_TRUE(result.cars[0].finished);
  int finishers = 0;
  for (const HeadlessRaceCar& car : result.cars) {
    const RaceResults& record = result.results[static_cast<std::size_t>(car.carId)];
    EXPECT_EQ(record.position, car.position) << "car " << car.carId;
    if (!car.finished) continue;
    ++finishers;
    // Places follow the crossing order; lap times add up to the finish time.
    EXPECT_EQ(car.position, car.crossing) << "car " << car.carId;
    ASSERT_EQ(car.lapTimes.size(), 3u) << "car " << car.carId;
    EXPECT_EQ(static_cast<uint32_t>(std::accumulate(car.lapTimes.begin(), car.lapTimes.end(), 0)), car.finishTimeMs);
    EXPECT_EQ(record.finishTime, car.finishTimeMs);
    // "RankPosition" 3, 2, 1: the winner meets all three.
    EXPECT_EQ(record.rank, car.position <= 3 ? 4 - car.position : 0);
  }
  // Cars still on their way come after every finisher, by distance.
  for (const HeadlessRaceCar& a : result.cars)
    for (const HeadlessRaceCar& b : result.cars) {
      if (a.finished && !b.finished) {
        EXPECT_LT(a.position, b.position);
      }
      if (!a.finished && !b.finished && a.raceDistance > b.raceDistance + 1.0f) {
        EXPECT_LT(a.position, b.position);
      }
    }
  EXPECT_GE(finishers, 1);
  // Every car's race time is its own: a finisher's clock stopped at its
  // finish, one still on its way ran until the close; no car finished after
  // the close, and a later crossing never shows an earlier time.
  const uint32_t raceMs = static_cast<uint32_t>(result.raceTicks) * 16u;
  ASSERT_GT(raceMs, 0u);
  std::vector<std::pair<int, uint32_t>> byCrossing;
  for (const HeadlessRaceCar& car : result.cars) {
    const RaceResults& record = result.results[static_cast<std::size_t>(car.carId)];
    EXPECT_EQ(record.raceTime, car.raceTimeMs) << "car " << car.carId;
    if (car.finished) {
      EXPECT_EQ(car.raceTimeMs, car.finishTimeMs) << "car " << car.carId;
      EXPECT_LE(car.finishTimeMs, raceMs) << "car " << car.carId;
      byCrossing.push_back({car.crossing, car.finishTimeMs});
    } else {
      EXPECT_EQ(car.raceTimeMs, raceMs) << "car " << car.carId;
      EXPECT_GT(record.finishTime, raceMs) << "an estimate lies ahead, car " << car.carId;
    }
  }
  std::sort(byCrossing.begin(), byCrossing.end());
  for (std::size_t i = 1; i < byCrossing.size(); ++i) EXPECT_LE(byCrossing[i - 1].second, byCrossing[i].second);
  const std::string table = FormatResultsTable(result);
  EXPECT_EQ(table.find('~') != std::string::npos, finishers < 8) << table;
  std::printf("%s", table.c_str());
}

TEST_F(HeadlessRaceTest, ADerbyRunsToItsClockWithItsDropOuts) {
  HeadlessRaceOptions options;
  options.gameMode = 4;
  options.cars = 4;
  options.derbyTimerMs = 8000;
  options.derbyKills = {{1000, 2}, {2000, 1}};
  const HeadlessRaceResult result = Run(options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.finishCalls, 1);
  EXPECT_EQ(result.deathOrder, (std::vector<int>{9999, 2, 1, 9999}));
  ASSERT_EQ(result.results.size(), 4u);
  std::vector<int> places;
  for (const RaceResults& r : result.results) places.push_back(r.position);
  // The two cars still in lead; the later drop-out before the earlier.
  EXPECT_GT(places[2], places[1]);
  EXPECT_LT(std::max(places[0], places[3]), places[1]);
}

TEST_F(HeadlessRaceTest, TheDemoNeverEndsByItself) {
  HeadlessRaceOptions options;
  options.gameMode = 6;
  options.cars = 4;
  options.derbyTimerMs = 1000;  // not counted down in the demo
  options.demoMs = 6000;
  const HeadlessRaceResult result = Run(options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(result.raceFinished);
  EXPECT_EQ(result.finishCalls, 0);
  EXPECT_TRUE(result.results.empty());
}

}  // namespace
