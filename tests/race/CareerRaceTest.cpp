// A career from start to the next race, without a window or menus: the calls
// the front end makes (new career, pick an event, store, garage, save) and a
// short race of two cars on the sample level between them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kengine/engine/GameClient.h"
#include "kengine/profile/ProfileSaveManager.h"
#include "kgame/award/PlayerStatistics.h"
#include "kgame/car/CarTestData.h"
#include "kgame/car/component/Car.h"
#include "kgame/car/upgrade/CarUpgradeDatabase.h"
#include "kgame/career/Career.h"
#include "kgame/career/CareerTestSupport.h"
#include "kgame/career/Challenges.h"
#include "kgame/career/GarageStatistics.h"
#include "kgame/career/UpgradeStore.h"
#include "kgame/level/Track.h"
#include "kgame/race/session/HeadlessRace.h"
#include "kvisual/LevelFixture.h"

namespace {

using KCORE::PropertyPath;
using KCORE::String;

// What the player's side sees of a race: the garage's parts fitted to car 0
// on the grid (the car's figures read there), its distance counted by the
// statistics and fed into the challenges every tick.
class CareerRaceCompanion : public KGAME::HeadlessRaceCompanions {
 public:
  CareerRaceCompanion(KGAME::Career& career, KGAME::PlayerStatisticsTracker& statistics,
                      KGAME::ChallengeTracker& challenges)
      : career_(career), statistics_(statistics), challenges_(challenges) {}

  bool Attach(KENGINE::GameClient*, const std::vector<KGAME::HeadlessRaceCarParts>& cars) override {
    if (cars.empty() || !cars[0].car) return false;
    car_ = cars[0].car;
    fitted = KGAME::Garage::UpdateFromGarageCar(career_, car_, true, figures);
    for (std::size_t i = 0; i < car_->GetSetup(0)->Parts.Size(); ++i)
      parts.push_back(car_->GetSetup(0)->Parts.parts[i].Name.c_str());
    return !stopOnGrid;
  }
  void Tick(const KENGINE::FrameRecord&, bool raceStarted, bool raceFinished) override {
    if (!car_ || !raceStarted || raceFinished) return;
    const KCORE::Vector3 v = car_->GetVelocity();
    const float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    statistics_.Step(speed, kTickMs);
    KGAME::ChallengeTracker::TickInput tick;
    tick.dtMs = static_cast<float>(kTickMs);
    tick.speed = speed;
    challenges_.Update(tick);
  }
  void Detach() override { car_ = nullptr; }

  static constexpr uint32_t kTickMs = 16;
  bool stopOnGrid = false;
  bool fitted = false;
  KGAME::CarStatistics figures;
  std::vector<std::string> parts;

 private:
  KGAME::Career& career_;
  KGAME::PlayerStatisticsTracker& statistics_;
  KGAME::ChallengeTracker& challenges_;
  KGAME::Car* car_ = nullptr;
};

class CareerRaceTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    KCORE::PropertyPool::MakeCurrent(&props_);
    for (const auto& [path, file] : {std::pair{"Data.UpgradeParts", "Data/UpgradeParts.xml"},
                                     std::pair{"Data.UpgradeBundles", "Data/UpgradeBundles.xml"},
                                     std::pair{"Data.Career", "Data/Career.xml"}}) {
      LoadXml(path, file);
    }
    catalogue_.Init();
    catalogue_.Rebuild();
    image_ = cartest::BuildDb(cartest::SampleListing());
    ASSERT_TRUE(image_);
    track_ = std::make_unique<KGAME::Track>(nullptr, PropertyPath(), PropertyPath("Track"));
    track_->SetWorld(world_.get());
    KVISUAL::SceneEntry entry;
    entry.scene = kvisual_test::kSampleScene;
    ASSERT_TRUE(track_->LoadScenes(&entry, 1));
    ASSERT_TRUE(track_->BuildCourse()) << track_->GetCourseError();

    client_ = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Front"));
    career_ = new KGAME::Career(client_.get(), PropertyPath("Game"), PropertyPath("Career"));
    career_->SetUpgradeDatabase(&catalogue_);
    career_->SetClock([] { return int64_t{1700000000}; });
    career_->Init();
    challenges_ = new KGAME::ChallengeManager(client_.get(), PropertyPath("Game"), PropertyPath("ChallengeManager"));
    challenges_->SetGameModeSource([] { return int32_t{KGAME::kChallengeRaceMode}; });
    challenges_->Init();
    store_ = new KGAME::LocalCarUpgradeStore(client_.get(), PropertyPath("Game"), PropertyPath("UpgradeStore"));
    store_->SetCareer(career_);
    store_->SetUpgradeDatabase(&catalogue_);
    store_->Init();
    statistics_ = new KGAME::PlayerStatisticsTracker(client_.get(), PropertyPath("Player"),
                                                     PropertyPath("StatisticsTracker"));
    statistics_->Init();
  }
  void TearDown() override {
    for (KENGINE::GameComponent* c : std::initializer_list<KENGINE::GameComponent*>{
             statistics_, store_, challenges_, career_}) {
      if (c) c->Release();
    }
    client_.reset();
    track_.reset();
    image_.reset();
    handles_.clear();
    KGAME::CarUpgradeDatabase::ClearGlobalSlots();
    KGAME::CareerCarInfo::ResetUniqueCounterForTests();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    LevelFixture::TearDown();
  }

  void LoadXml(const char* path, const char* file) {
    KCORE::ResourceHandlerDatabase* handler = props_.GetResourceHandler();
    handler->SetFolder(KLIB_TEST_DATA_DIR "/database");
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handles_.push_back(handler->LoadDatabase(PropertyPath(path), file));
    for (long pass = 0; pass < 10000000 && !handler->IsAllLoaded(); ++pass) {
      handler->Update(handler->GetLoadingLocker());
      std::this_thread::yield();
    }
    ASSERT_TRUE(handler->IsAllLoaded()) << file;
  }

  // Each race in a property pool of its own, as a race needs; the career's
  // pool is current again afterwards.
  KGAME::HeadlessRaceResult Race(const KGAME::RaceEvent& event, KGAME::HeadlessRaceCompanions* companion) {
    KCORE::PropertyPool racePool;
    KCORE::PropertyPool::MakeCurrent(&racePool);
    KGAME::HeadlessRaceResult result = RaceInCurrentPool(event, companion);
    KCORE::PropertyPool::MakeCurrent(&props_);
    return result;
  }
  KGAME::HeadlessRaceResult RaceInCurrentPool(const KGAME::RaceEvent& event,
                                              KGAME::HeadlessRaceCompanions* companion) {
    KGAME::HeadlessRaceOptions options;
    options.gameMode = event.gameMode;
    options.cars = 2;
    options.laps = 1;
    options.companions = companion;
    return KGAME::RunHeadlessRace(options, image_->GetRoot(), world_.get(), track_.get(),
                                  [this](KENGINE::FrameRecord& frame) {
                                    world_->Step(frame);
                                    world_->EndFrame(frame);
                                  });
  }

  // The store's answer to one operation (delivered on its next tick).
  bool StoreSays(const std::function<void(const KGAME::StoreCallback&)>& op, std::string* message) {
    bool success = false;
    op([&](bool ok, const String& text) {
      success = ok;
      *message = text.c_str();
    });
    KENGINE::FrameRecord frame{};
    store_->Update(frame);
    return success;
  }

  float Progress(const char* challenge, const char* value) {
    const float* v = props_.GetValuePtr<float>(PropertyPath("Save.Career.Challenges") + PropertyPath(challenge) +
                                               PropertyPath(value));
    return v ? *v : -1.0f;
  }
  bool Completed(const char* challenge) {
    const bool* v = props_.GetValuePtr<bool>(PropertyPath("Save.Career.Challenges") + PropertyPath(challenge) +
                                             PropertyPath("Completed"));
    return v && *v;
  }

  KCORE::PropertyPool props_;
  std::vector<KCORE::ResourceHandle> handles_;
  KGAME::CarUpgradeDatabase catalogue_;
  std::unique_ptr<KCORE::LiteDbImage> image_;
  std::unique_ptr<KGAME::Track> track_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::Career* career_ = nullptr;
  KGAME::ChallengeManager* challenges_ = nullptr;
  KGAME::LocalCarUpgradeStore* store_ = nullptr;
  KGAME::PlayerStatisticsTracker* statistics_ = nullptr;
};

TEST_F(CareerRaceTest, ARacedEventPaysTheCareerAndABoughtPartReachesTheNextRace) {
  careertest::UserFolderScope folder("career_race");
  KGAME::Career& career = *career_;
  // Four active challenges: the long distance one joins the three the data
  // selects, and the manager reloads on the change.
  props_.SetValue(PropertyPath("Data.Career.Challenges.NumActiveChallenges"), 4);
  props_.DispatchChanges();
  ASSERT_EQ(challenges_->GetActive().size(), 4u);

  career.StartNewCareer();
  const int money0 = career.GetMoney();
  EXPECT_EQ(money0, 10000);
  EXPECT_EQ(career.GetExperience(), 0);
  // A challenge left completed by an earlier career does not survive a new one.
  EXPECT_FALSE(Completed("Racing.Podium"));

  // The first racing event on offer, on the sample track.
  int picked = -1;
  for (std::size_t i = 0; i < career.GetEvents().size() && picked < 0; ++i) {
    if (career.GetEvents()[i].gameMode == KGAME::RaceEvent::GameModesRacing) picked = static_cast<int>(i);
  }
  ASSERT_GE(picked, 0);
  const KGAME::CareerEvent event = career.GetEvents()[static_cast<std::size_t>(picked)];
  ASSERT_TRUE(career.StartEvent(picked));

  KGAME::ChallengeTracker tracker;
  tracker.Init(challenges_);
  CareerRaceCompanion stock(career, *statistics_, tracker);
  const KGAME::HeadlessRaceResult first = Race(event, &stock);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(stock.fitted);
  ASSERT_EQ(first.results.size(), 2u);
  const KGAME::RaceResults& mine = first.results[0];
  ASSERT_FALSE(mine.notCompleted);

  // The human's results reach the career and the challenges (the links the
  // player's rules write), then the garage pays what was completed.
  career.OnResultsReady(mine);
  challenges_->OnRaceResults(mine);
  const int prize = KGAME::Career::RaceMoney(event, mine);
  EXPECT_GT(prize, 0);
  EXPECT_EQ(career.GetMoney(), money0 + prize);
  EXPECT_EQ(career.GetExperience(), KGAME::Career::RaceExperience(mine));
  EXPECT_GT(career.GetExperience(), 0);
  // A second human's results of the same race pay nothing more.
  career.OnResultsReady(mine);
  EXPECT_EQ(career.GetMoney(), money0 + prize);

  EXPECT_GT(statistics_->GetFloat("DrivenDistance"), 100.0f);
  const float driven = Progress("Racing.LongHaul", "CurrentDrivenDistance");
  EXPECT_NEAR(driven, statistics_->GetFloat("DrivenDistance"), 1.0f);
  EXPECT_FALSE(Completed("Racing.LongHaul"));
  EXPECT_TRUE(Completed("Racing.Podium"));  // two cars: any place is a podium
  EXPECT_TRUE(KGAME::Garage::PayRaceRewards(career));
  const int paid = money0 + prize + 250;
  EXPECT_EQ(career.GetMoney(), paid);
  EXPECT_FALSE(KGAME::Garage::PayRaceRewards(career));  // once
  // The global distance goal keeps its progress past the payment.
  EXPECT_EQ(Progress("Racing.LongHaul", "CurrentDrivenDistance"), driven);

  // The store sells the sport cams; the garage fits them in place of the
  // engine part, which goes back into the inventory.
  store_->parts.Add(*catalogue_.FindPart(String("sport_cams")));
  std::string message;
  ASSERT_TRUE(StoreSays([&](const KGAME::StoreCallback& cb) { store_->BuyPart(String("sport_cams"), cb); }, &message))
      << message;
  EXPECT_EQ(career.GetMoney(), paid - 6500);
  KGAME::CareerWrapper& wrapper = *career.GetCurrentWrapper();
  const KGAME::CarUpgradePart* inInventory = wrapper.inventory.FindByName(String("sport_cams"));
  ASSERT_NE(inInventory, nullptr);
  const KGAME::CarUpgradePart bought = *inInventory;
  KGAME::CarPartList& fitted = wrapper.GetSelectedCar()->car.defaultParts;
  KGAME::CarUpgradePart* engine = nullptr;
  for (std::size_t i = 0; i < fitted.Size(); ++i) {
    if (fitted.parts[i].Slot.View() == bought.Slot.View()) engine = &fitted.parts[i];
  }
  ASSERT_NE(engine, nullptr) << "the starting car has no part in the cams' slot";
  const KGAME::CarUpgradePart removed = *engine;
  *engine = bought;
  ASSERT_TRUE(wrapper.inventory.Remove(inInventory));
  wrapper.inventory.Add(removed);

  // Saved, changed, loaded again: the saved career comes back.
  // Through the profile's save manager, as the game saves.
  KENGINE::ProfileSaveManagerPC saves;
  career.SetSaveManager(&saves);
  auto request = [&saves](const std::function<void(std::function<void(bool)>)>& call) {
    int result = -1;
    call([&result](bool ok) { result = ok ? 1 : 0; });
    EXPECT_TRUE(saves.WaitIdle(20000));
    saves.Pump();
    return result == 1;
  };
  ASSERT_TRUE(request([&](std::function<void(bool)> done) { career.RequestProfileSave(std::move(done)); }))
      << saves.GetLastMessage();
  const int savedMoney = career.GetMoney();
  const int savedExperience = career.GetExperience();
  ASSERT_TRUE(career.SpendMoney(1000));
  career.ExperienceProperty().Set(0);
  ASSERT_TRUE(request([&](std::function<void(bool)> done) { career.RequestProfileLoad(std::move(done)); }))
      << career.GetProfileMessage();
  career.SetSaveManager(nullptr);
  EXPECT_EQ(career.GetMoney(), savedMoney);
  EXPECT_EQ(career.GetExperience(), savedExperience);
  EXPECT_EQ(Progress("Racing.LongHaul", "CurrentDrivenDistance"), driven);
  ASSERT_NE(career.GetCurrentWrapper()->GetSelectedCar(), nullptr);
  EXPECT_NE(career.GetCurrentWrapper()->GetSelectedCar()->car.defaultParts.FindByName(String("sport_cams")), nullptr);

  // The next race: the car on the grid carries the fitted part and is the
  // stronger for it.
  CareerRaceCompanion tuned(career, *statistics_, tracker);
  tuned.stopOnGrid = true;
  Race(event, &tuned);
  ASSERT_TRUE(tuned.fitted);
  EXPECT_EQ(std::count(tuned.parts.begin(), tuned.parts.end(), "sport_cams"), 1);
  EXPECT_EQ(std::count(stock.parts.begin(), stock.parts.end(), "sport_cams"), 0);
  EXPECT_GT(tuned.figures.torqueFactor, stock.figures.torqueFactor);
  EXPECT_GT(tuned.figures.power, stock.figures.power);
}

}  // namespace
