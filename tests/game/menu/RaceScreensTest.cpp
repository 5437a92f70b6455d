// The race's post-race and results screens in their master menu, over the
// screens' movie: the post-race place and time or frags of the player's
// result; the results list with one row per car in place order (equal
// places and cars without a place keep their own rows), the race's name,
// and the network countdown in whole seconds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventSettings.h"
#include "Game.h"
#include "kengine/EngineTestSupport.h"
#include "kgame/car/component/Car.h"
#include "kgame/menu/MenuScreenTestSupport.h"
#include "kgame/race/results/ResultsTracker.h"
#include "menu/MenuPostRace.h"
#include "menu/MenuResults.h"

namespace {

// A car's tracker whose result the test writes.
class RaceScreensTracker : public KGAME::ResultsTracker {
 public:
  using ResultsTracker::ResultsTracker;
  // Writes straight into the results the tracker hands out, so a test needs no race to be run;
  // only the place and the time are set, the other fields stay as constructed.
  void Set(int position, uint32_t raceTime) {
    results_.position = position;
    results_.raceTime = raceTime;
  }
};

// Each test first calls Race() to fill the event, the pool and the components, then pushes or
// refreshes a screen, and only then reads it back: Rows() from the screen's own rows, ListLabel(),
// Text() and Visible() from the movie.
class RaceScreensTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    game_ = new Game(nullptr, "Client", nullptr);
    event_ = std::make_unique<EventSettings>("EventSettings");
    game_->SetEventSettings(event_.get());
    scene_.SetUp(game_);
    postRace_ = scene_.AddScreen<MenuPostRace>("MenuPostRace", "postrace.swf");
    results_ = scene_.AddScreen<MenuResults>("MenuResults", "results.swf");
    scene_.Load();
  }
  // The order matters: the scene goes while the game it was set up with still exists, the
  // components are released before that game is deleted, and the game drops its raw pointer to the
  // event before the event is destroyed.
  void TearDown() override {
    scene_.TearDown();
    for (KENGINE::GameComponent* component : made_) component->Release();
    made_.clear();
    game_->SetEventSettings(nullptr);
    event_.reset();
    delete game_;
    PoolTest::TearDown();
  }
  // Cars 0..n-1 with drivers "Driver<i>" (car 0 the human), each with a
  // tracker at the place given (0: no tracker).
  void Race(int gameMode, const std::vector<int>& places) {
    event_->SetGameMode(gameMode);
    // The entries must exist before the loop below indexes GetPlayers().
    event_->CreatePlayerEntries(static_cast<int>(places.size()));
    // One value is enough for the car column, since every player gets the same car type path.
    pool_.SetValue(KCORE::PropertyPath("Data.Cars.Coupe.MakeAndModel"), KCORE::String("Sample Coupe"));
    for (std::size_t i = 0; i < places.size(); ++i) {
      PlayerEventSettings* player = event_->GetPlayers()[i];
      player->SetType(i == 0 ? PlayerEventSettings::Human : PlayerEventSettings::AI);
      player->SetDriverName(("Driver" + std::to_string(i)).c_str());
      player->SetCarTypePath("Data.Cars.Coupe");
      const std::string car = "Car" + std::to_string(i);
      made_.push_back(new KGAME::Car(game_, "Cars", car.c_str()));
      // A car at place 0 is still made and still has its player entry, so it must get a row even
      // though no result can be found for it.
      if (places[i] > 0) {
        auto* tracker = new RaceScreensTracker(game_, ("Cars." + car).c_str(), "RaceResults");
        // One minute per place plus 1234 ms, so each time tells its place: place 3 gives 181234
        // ms, shown as 03:01.23 with the last digit cut off.
        tracker->Set(places[i], 60000u * static_cast<uint32_t>(places[i]) + 1234u);
        made_.push_back(tracker);
      }
    }
  }
  // "place driver" of each row, in list order.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const MenuResults::Row& row : results_->GetRows()) rows.push_back(std::to_string(row.place) + " " + row.driver);
    return rows;
  }
  std::string ListLabel(int index, const char* member) {
    KFLASH::Value item = results_->GetList().GetItem(index);
    KFLASH::Value label;
    item.GetMember(member, &label);
    return label.GetString();
  }
  std::string Text(KGAME::MenuComponent* screen, const char* path) {
    std::string text;
    screen->GetContentMember(path).GetText(&text);
    return text;
  }
  // False means either hidden or that the display info could not be read; the call comes first so
  // that info.visible is read only after it has been filled.
  bool Visible(KGAME::MenuComponent* screen, const char* path) {
    PLATFORM::KIT::KitDisplayInfo info;
    return screen->GetContentMember(path).GetDisplayInfo(&info) && info.visible;
  }

  Game* game_ = nullptr;
  // Owned here; the game is given only the raw pointer.
  std::unique_ptr<EventSettings> event_;
  menutest::MenuScreenScene scene_;
  MenuPostRace* postRace_ = nullptr;
  MenuResults* results_ = nullptr;
  // Cars and trackers in the order made, each held until TearDown() releases it.
  std::vector<KENGINE::GameComponent*> made_;
};

TEST_F(RaceScreensTest, ResultRowsFollowThePlacesWhateverTheCarOrder) {
  ASSERT_FALSE(HasFatalFailure());
  Race(KGAME::kGameModeRacing, {3, 1, 4, 2});
  KGAME::RaceResults mine;
  // Agrees with the place Race() gave car 0, the human, so the result and the tracker point to the
  // same row.
  mine.position = 3;
  results_->OnRaceResults(mine);
  scene_.Menu()->PushComponent(KGAME::IngameMasterMenu::Results);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Driver1", "2 Driver3", "3 Driver0", "4 Driver2"}));
  ASSERT_EQ(results_->GetList().GetItemCount(), 4);
  EXPECT_EQ(ListLabel(0, "label0"), "1");
  EXPECT_EQ(ListLabel(0, "label1"), "Driver1");
  EXPECT_EQ(ListLabel(0, "label2"), "Sample Coupe");
  EXPECT_EQ(ListLabel(0, "label3"), "01:01.23");
  EXPECT_EQ(ListLabel(3, "label3"), "04:01.23");
  // The drawn text: the four columns in the fixed font.
  EXPECT_EQ(ListLabel(2, "label"), "3   Driver0          Sample Coupe      03:01.23    ");
  EXPECT_EQ(Text(results_, "results.header"), "POS DRIVER           CAR               TIME        ");
  // The local player's row is selected.
  EXPECT_EQ(results_->GetList().GetSelectedIndex(), 2);
  EXPECT_TRUE(Visible(results_, "results.retryButton"));
  EXPECT_TRUE(Visible(results_, "results.continueButton"));
  EXPECT_FALSE(Visible(results_, "multiplayerCounter"));
}

TEST_F(RaceScreensTest, EqualPlacesAndCarsWithoutAPlaceKeepARowEach) {
  ASSERT_FALSE(HasFatalFailure());
  // Two cars in second place, one without a tracker, one first.
  Race(KGAME::kGameModeRacing, {2, 0, 2, 1});
  scene_.Menu()->PushComponent(KGAME::IngameMasterMenu::Results);
  // Place 0 sorts last although it is the smallest number, and the two second places stay in car
  // order, car 0 before car 2.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Driver3", "2 Driver0", "2 Driver2", "0 Driver1"}));
  ASSERT_EQ(results_->GetList().GetItemCount(), 4);
  EXPECT_EQ(ListLabel(3, "label0"), "-");
  EXPECT_EQ(ListLabel(3, "label3"), "");
  // No result was handed to the screen in this test, yet the human's row, "2 Driver0", is the one
  // selected.
  EXPECT_EQ(results_->GetList().GetSelectedIndex(), 1);
  // A second refresh replaces the rows rather than adding to them.
  scene_.Menu()->RefreshComponent(KGAME::IngameMasterMenu::Results);
  EXPECT_EQ(results_->GetList().GetItemCount(), 4);
}

TEST_F(RaceScreensTest, ADerbyShowsFragsAsIntegers) {
  ASSERT_FALSE(HasFatalFailure());
  // The places still order the rows: car 1 is first, so its 12 frags are expected in row 0 and car
  // 0's 3 in row 1.
  Race(4, {2, 1});
  pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.FragTracker.Frags"), 3);
  pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car1.FragTracker.Frags"), 12);
  scene_.Menu()->PushComponent(KGAME::IngameMasterMenu::Results);
  EXPECT_EQ(ListLabel(0, "label3"), "12");
  EXPECT_EQ(Text(results_, "results.header"), "POS DRIVER           CAR               FRAGS       ");
  EXPECT_EQ(ListLabel(1, "label3"), "3");
}

TEST_F(RaceScreensTest, TheRaceNameComesFromTheEventElseTheTrack) {
  ASSERT_FALSE(HasFatalFailure());
  Race(KGAME::kGameModeRacing, {1});
  event_->SetEventPath(KCORE::PropertyPath("Data.DevLauncher.Events.SampleRace"));
  pool_.SetValue(KCORE::PropertyPath("Data.DevLauncher.Events.SampleRace.Title"), KCORE::String("Sample Race"));
  // Set together with the event's title, so the first check shows that the title wins when both
  // are there.
  pool_.SetValue(KCORE::PropertyPath("EventSettings.Track.Name"), KCORE::String("sample"));
  scene_.Menu()->PushComponent(KGAME::IngameMasterMenu::Results);
  EXPECT_EQ(Text(results_, "results.nameOfTheRace"), "Sample Race");
  // With the event path cleared the title can no longer be reached, and the refresh falls back to
  // the track's name.
  event_->SetEventPath(KCORE::PropertyPath());
  scene_.Menu()->RefreshComponent(KGAME::IngameMasterMenu::Results);
  EXPECT_EQ(Text(results_, "results.nameOfTheRace"), "sample");
}

TEST_F(RaceScreensTest, ANetworkGameCountsDownInWholeSeconds) {
  ASSERT_FALSE(HasFatalFailure());
  Race(KGAME::kGameModeRacing, {1});
  // Set before the push, because the counter and the buttons are checked right after it.
  event_->SetNetworkMode(true);
  scene_.Menu()->PushComponent(KGAME::IngameMasterMenu::Results);
  EXPECT_TRUE(Visible(results_, "multiplayerCounter"));
  EXPECT_FALSE(Visible(results_, "results.retryButton"));
  EXPECT_FALSE(Visible(results_, "results.continueButton"));
  // Milliseconds are cut down to seconds, not rounded: 10999 shows 10.
  results_->OnCountdownTick(10999);
  EXPECT_EQ(Text(results_, "multiplayerCounter.timeText"), "10");
  // The same second again writes nothing.
  scene_.Menu()->GetComponent(KGAME::IngameMasterMenu::Results)->GetContentMember("multiplayerCounter.timeText").SetText("x");
  // Still second 10, so the "x" put in the field must survive; a rewrite would replace it.
  results_->OnCountdownTick(10000);
  EXPECT_EQ(Text(results_, "multiplayerCounter.timeText"), "x");
  // One millisecond less crosses into second 9, and the text is written again.
  results_->OnCountdownTick(9999);
  EXPECT_EQ(Text(results_, "multiplayerCounter.timeText"), "9");
  EXPECT_EQ(results_->GetShownSecond(), 9u);
}

TEST_F(RaceScreensTest, PostRaceShowsThePlaceAndTheTimeOrTheFrags) {
  ASSERT_FALSE(HasFatalFailure());
  Race(KGAME::kGameModeRacing, {1, 2});
  // Nothing before a result arrives.
  scene_.Menu()->PushComponent(KGAME::IngameMasterMenu::PostRace);
  EXPECT_EQ(postRace_->GetPositionText(), "");
  EXPECT_EQ(postRace_->GetTimeText(), "");
  KGAME::RaceResults mine;
  mine.position = 1;
  // 83456 ms is 1 minute, 23 seconds and 456 ms, shown to hundredths as 01:23.45.
  mine.raceTime = 83456;
  mine.gameMode = KGAME::kGameModeRacing;
  postRace_->OnRaceResults(mine);
  scene_.Menu()->RefreshComponent(KGAME::MasterMenu::kTopIndex);
  EXPECT_EQ(postRace_->GetPositionText(), "1ST PLACE");
  EXPECT_EQ(postRace_->GetTimeText(), "01:23.45");
  // Another game mode: the first human's frags.
  pool_.SetValue(KCORE::PropertyPath("Client.Cars.Car0.FragTracker.Frags"), 7);
  // Checks the ending for a number above twenty: 22 takes ND, as 2 does. The place is shown as
  // given, though the race has only two cars.
  mine.position = 22;
  mine.gameMode = 4;
  postRace_->OnRaceResults(mine);
  scene_.Menu()->RefreshComponent(KGAME::MasterMenu::kTopIndex);
  EXPECT_EQ(postRace_->GetPositionText(), "22ND PLACE");
  // The 7 comes from car 0's frag value in the pool; the race time still held in the result is not
  // shown in this mode.
  EXPECT_EQ(postRace_->GetTimeText(), "FRAGS: 7");
}

}  // namespace
