// The sample race with its gameplay: eight cars boost on the straights,
// ride in each other's slipstream, drive over the level's collectables,
// score and build combos; the results carry the scores and the server keeps
// the cars in the order of their scores.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/thread/LoadingLocker.h"
#include "kgame/car/CarTestData.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kgame/score/RaceGameplay.h"
#include "kvisual/LevelFixture.h"

namespace {

using namespace KGAME;

class GameplayRaceTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    KCORE::PropertyPool::MakeCurrent(&pool_);
    image_ = cartest::BuildDb(cartest::SampleListing());
    ASSERT_TRUE(image_);
    // The sample boost and scoring tables.
    KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Data.Boost"), "Data/Boost.xml");
    handler->AddDatabase(KCORE::PropertyPath("Settings.Gameplay.Scoring"), "Settings/Scoring.xml");
    boostDb_ = handler->GetDatabase(KCORE::PropertyPath("Data.Boost"));
    scoringDb_ = handler->GetDatabase(KCORE::PropertyPath("Settings.Gameplay.Scoring"));
    for (long k = 0; k < 2000000 && !handler->IsAllLoaded(); ++k) handler->Update(&KCORE::LoadingLockerDummy::Instance());
    ASSERT_TRUE(handler->IsAllLoaded());
    track_ = std::make_unique<Track>(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
    track_->SetWorld(world_.get());
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track_->LoadScenes(&entry, 1));
    ASSERT_TRUE(track_->BuildCourse()) << track_->GetCourseError();
  }
  void TearDown() override {
    track_.reset();
    boostDb_ = KCORE::ResourceHandle();
    scoringDb_ = KCORE::ResourceHandle();
    image_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    LevelFixture::TearDown();
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  KCORE::ResourceHandle boostDb_, scoringDb_;
  std::unique_ptr<Track> track_;
};

TEST_F(GameplayRaceTest, CarsBoostDraftCollectAndScoreAndTheResultsCarryTheScores) {
  RaceGameplay gameplay;
  HeadlessRaceOptions options;
  options.laps = 1;
  options.companions = &gameplay;
  const HeadlessRaceResult result =
      RunHeadlessRace(options, image_->GetRoot(), world_.get(), track_.get(), [this](KENGINE::FrameRecord& frame) {
        world_->Step(frame);
        world_->EndFrame(frame);
      });
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.results.size(), 8u);
  // The level's four pick-ups were found.
  EXPECT_EQ(gameplay.GetCollectablesOnLevel(), 4);
  const std::vector<RaceGameplayCarStats>& stats = gameplay.GetStats();
  ASSERT_EQ(stats.size(), 8u);
  int boosting = 0, drafting = 0, collecting = 0, scoring = 0, combos = 0;
  for (const RaceGameplayCarStats& s : stats) {
    boosting += s.boostsStarted > 0 && s.boostTicks > 0;
    drafting += s.slipstreamTicks > 0;
    collecting += s.collectables > 0;
    scoring += s.combinedScore > 0;
    combos += s.bestMultiplierTenths > 10;
  }
  EXPECT_EQ(boosting, 8);
  EXPECT_GE(drafting, 4);
  // The four pick-ups lie on the road's centre line; which cars cross one in
  // a lap depends on the lines they drive (three of eight on street tyres).
  EXPECT_GE(collecting, 2);
  EXPECT_GE(scoring, 4);
  EXPECT_GE(combos, 4);
  // The results carry each car's combined score; the server's score order
  // puts them best first, every place once.
  std::vector<int> order = gameplay.GetScoreOrder();
  ASSERT_EQ(order.size(), 8u);
  std::set<int> places;
  int recorded = 0;
  for (std::size_t k = 0; k < result.results.size(); ++k) {
    const RaceResults& r = result.results[k];
    const int id = std::atoi(r.carName.c_str() + 3);
    ASSERT_GE(id, 0);
    ASSERT_LT(id, 8);
    const RaceGameplayCarStats& s = stats[static_cast<std::size_t>(id)];
    // The record was made at the close; a combo may have been banked since.
    EXPECT_LE(r.combinedScore, s.combinedScore) << r.carName.c_str();
    EXPECT_GE(r.combinedScore, 0) << r.carName.c_str();
    recorded += r.combinedScore > 0;
    places.insert(s.scorePosition);
  }
  EXPECT_GE(recorded, 4);
  EXPECT_EQ(places, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  for (std::size_t j = 1; j < order.size(); ++j) {
    EXPECT_GE(stats[static_cast<std::size_t>(order[j - 1])].combinedScore,
              stats[static_cast<std::size_t>(order[j])].combinedScore);
  }
}

}  // namespace
