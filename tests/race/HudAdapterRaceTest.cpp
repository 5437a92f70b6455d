// The HUD's adapters on a whole headless race: made on the race's client for
// car 0, they read what the race publishes (the game rules' flags, the race
// rules' totals and order, car 0's place, lap and times) and nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "kengine/engine/GameClient.h"
#include "kgame/car/CarTestData.h"
#include "kgame/hud/HudAdapters.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kvisual/LevelFixture.h"

namespace {

using namespace KGAME;

// Samples the adapters every tick of the race.
class HudAdapterCompanion final : public HeadlessRaceCompanions {
 public:
  bool Attach(KENGINE::GameClient* client, const std::vector<HeadlessRaceCarParts>& cars) override {
    cars_ = static_cast<int>(cars.size());
    race = std::make_unique<HudEnvironmentAdapter>(client, KCORE::PropertyPath("Cars.Car0"), false, 3);
    others = race->GetOthers().size();
    entities = race->GetEntityAdapters().size();
    mapSize = race->GetMapBounds()[2];
    return true;
  }
  void Tick(const KENGINE::FrameRecord&, bool raceStarted, bool raceFinished) override {
    if (!race) return;
    if (!raceStarted) {
      startedEarly = startedEarly || race->IsRaceStarted();
      return;
    }
    if (raceFinished) {
      sawFinished = sawFinished || race->IsRaceFinished();
      return;
    }
    sawStarted = sawStarted || race->IsRaceStarted();
    const HudPlayer* me = race->GetLocalPlayer();
    totals.insert(race->GetTotalPlayers());
    laps.insert(me->GetLap());
    positions.insert(me->GetRacePosition());
    lastRaceTime = me->GetRaceTime();
    std::set<int> ids;
    for (int i = 0; i < cars_; ++i) ids.insert(race->GetSortedPlayer(i));
    orderComplete = orderComplete && static_cast<int>(ids.size()) == cars_;
    // The list's place of car 0 is the place its tracker publishes.
    if (race->GetSortedIndex(me->GetId()) + 1 != me->GetRacePosition()) ++placeMismatches;
    // The map's markers: the other cars still racing, each where its body is.
    std::vector<MinimapEntityInfo> markers;
    race->GetEntities(&markers, MinimapEnvironment::kCarLayer);
    markerCounts.insert(markers.size());
    for (std::size_t k = 0; k < race->GetEntityAdapters().size(); ++k) {
      const MinimapPoint at = race->GetEntityAdapters()[k]->GetMapPosition();
      const MinimapPoint body = HudMapPosition(race->GetOthers()[k]->GetCar()->GetPosition());
      if (at.x != body.x || at.y != body.y) ++markerMismatches;
    }
    ++samples;
  }
  void Detach() override { race.reset(); }

  std::unique_ptr<HudEnvironmentAdapter> race;
  std::size_t others = 0, entities = 0;
  float mapSize = 0.0f;
  std::set<std::size_t> markerCounts;
  int markerMismatches = 0;
  bool startedEarly = false, sawStarted = false, sawFinished = false, orderComplete = true;
  std::set<int> totals, laps, positions;
  uint32_t lastRaceTime = 0;
  int placeMismatches = 0, samples = 0;

 private:
  int cars_ = 0;
};

class HudAdapterRaceTest : public kvisual_test::LevelFixture {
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

  KCORE::PropertyPool pool_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  std::unique_ptr<Track> track_;
};

TEST_F(HudAdapterRaceTest, TheAdaptersReadWhatTheRacePublishes) {
  HudAdapterCompanion hud;
  HeadlessRaceOptions options;
  options.cars = 4;
  options.laps = 3;
  options.companions = &hud;
  const HeadlessRaceResult result =
      RunHeadlessRace(options, image_->GetRoot(), world_.get(), track_.get(), [this](KENGINE::FrameRecord& frame) {
        world_->Step(frame);
        world_->EndFrame(frame);
      });
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(hud.others, 3u);
  EXPECT_EQ(hud.entities, 3u);
  // The map spans the track's bounding circle.
  EXPECT_EQ(hud.mapSize, 2.0f * track_->GetRadius());
  EXPECT_GT(track_->GetRadius(), 10.0f);
  EXPECT_EQ(hud.markerCounts, (std::set<std::size_t>{3})) << "nobody leaves a race of four";
  EXPECT_EQ(hud.markerMismatches, 0);
  EXPECT_FALSE(hud.startedEarly);
  EXPECT_TRUE(hud.sawStarted);
  ASSERT_GT(hud.samples, 100);
  EXPECT_EQ(hud.totals, (std::set<int>{4}));
  EXPECT_TRUE(hud.orderComplete);
  // Laps from 1 to the last, never past the race's laps.
  EXPECT_EQ(*hud.laps.begin(), 1);
  EXPECT_EQ(*hud.laps.rbegin(), 3);
  for (int place : hud.positions) {
    EXPECT_GE(place, 1);
    EXPECT_LE(place, 4);
  }
  EXPECT_GT(hud.lastRaceTime, 10000u);
  // The order and the tracker may disagree for a tick while places change.
  EXPECT_LT(hud.placeMismatches, hud.samples / 10);
}

}  // namespace
