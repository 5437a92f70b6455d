/*
 * Checks the race description EventSettings through its public calls, with no race loaded. A test
 * fills in player entries, types or paths and then reads back the values the description derives
 * from them: the defaults, the order of humans and AI players, the car path in use, and the
 * database path that holds a level's tables. Player entries have to be created before their types
 * or car paths can be set. The pool fixture supplies the property tree the descriptions live in.
 */
#include "EventSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kengine/EngineTestSupport.h"

namespace {

using Event = enginetest::PoolTest;

TEST_F(Event, DefaultsOfAFreshDescription) {
  EventSettings event("EventSettings");
  EXPECT_EQ(event.GetCountdown(), 3000);
  EXPECT_TRUE(event.IsBoostGainEnabled());
  EXPECT_FALSE(event.IsContactTimerEnabled());
  EXPECT_FLOAT_EQ(event.trafficDensityScale, 1.0f);
  EXPECT_EQ(event.playerStartingGrid, -1);
  EXPECT_EQ(event.testMode, 0);
  EXPECT_FALSE(event.IsUserMadeCity());
  // The answer follows the path set last: it turns true for a path under CityCreator and false
  // again for the Career one, so nothing sticks from the earlier path.
  event.SetEventPath("Settings.CityCreator.Event.Mine");
  EXPECT_TRUE(event.IsUserMadeCity());
  event.SetEventPath("Settings.Career.Event1");
  EXPECT_FALSE(event.IsUserMadeCity());
  event.CreatePlayerEntries(1);
  EXPECT_EQ(event.GetPlayers()[0]->aiOverrideIndex, -1);
}

TEST_F(Event, HumansAreCountedAndOrderedFirst) {
  EventSettings event("EventSettings");
  event.CreatePlayerEntries(4);
  const int types[] = {PlayerEventSettings::AI, PlayerEventSettings::Human, PlayerEventSettings::AI,
                       PlayerEventSettings::Human};
  for (int i = 0; i < 4; ++i) event.GetPlayers()[static_cast<std::size_t>(i)]->SetType(types[i]);
  EXPECT_EQ(event.CountHumanPlayers(), 2);
  EXPECT_EQ(event.GetHumanPlayer(0), event.GetPlayers()[1]);
  EXPECT_EQ(event.GetHumanPlayer(1), event.GetPlayers()[3]);
  EXPECT_EQ(event.GetHumanPlayer(2), nullptr);
  EXPECT_EQ(event.GetHumanPlayer(-1), nullptr);
  std::vector<int> inKind;
  // Humans are numbered first and AI players after them, both in list order. With AI, Human, AI,
  // Human the humans at 1 and 3 get 0 and 1, and the AI players at 0 and 2 get 2 and 3. The loop
  // also asks for -1 and 4, just outside the list, which give -1.
  for (int i = -1; i <= 4; ++i) inKind.push_back(event.GetPlayerIndexInKind(i));
  EXPECT_EQ(inKind, (std::vector<int>{-1, 2, 0, 3, 1, -1}));

  EventSettings aiOnly("AIOnly");
  aiOnly.CreatePlayerEntries(2);
  for (PlayerEventSettings* p : aiOnly.GetPlayers()) p->SetType(PlayerEventSettings::AI);
  EXPECT_EQ(aiOnly.CountHumanPlayers(), 0);
  EXPECT_EQ(aiOnly.GetHumanPlayer(0), nullptr);
}

TEST_F(Event, ACarPathThatCouldReachOtherCarsFallsBack) {
  struct Case {
    const char* carPath;
    const char* used;
  };
  // A wildcard, an empty path or an empty part between, before or after dots gives the entry's own
  // default, here Cars.Car2 for index 2. The folder name is not restricted: Vehicles.Mine is kept.
  const Case cases[] = {
      {"Cars.Car7", "Cars.Car7"},  {"Vehicles.Mine", "Vehicles.Mine"}, {"Cars.*", "Cars.Car2"},
      {"*Boost", "Cars.Car2"},     {"", "Cars.Car2"},                  {"Cars..Car1", "Cars.Car2"},
      {".Cars.Car1", "Cars.Car2"}, {"Cars.Car1.", "Cars.Car2"},
  };
  EventSettings event("EventSettings");
  event.CreatePlayerEntries(3);
  PlayerEventSettings& player = *event.GetPlayers()[2];
  EXPECT_STREQ(player.GetCarPath().ToString().c_str(), "Cars.Car2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.carPath);
    player.SetCarPath(c.carPath);
    EXPECT_STREQ(player.GetCarPath().ToString().c_str(), c.used);
  }
}

}  // namespace

namespace {

// Where the level's own tables are looked for: the track database path when
// it holds them, else "Levels.<track>" for a records folder or a track under
// another set's name (once a test run's "TestRun.sample" left the level's
// triggers, and with them its traffic, unread).
TEST_F(Event, TheLevelsTablesAreFoundUnderLevelsForARecordsFolderOrAnotherSet) {
  // These two tables decide the cases below. Nothing is made for "elsewhere", so its paths come
  // back unchanged, even the one with a trailing slash.
  KCORE::PropertyBlockBase* held[] = {pool_.CreateTable("Levels.sample.Trigger"),
                                      pool_.CreateTable("Data.Tracks.Own.Group")};
  EventSettings event("EventSettings");
  const struct {
    const char* track;
    const char* level;
  } kCases[] = {{"TestRun.sample", "Levels.sample"},
                {"data/levels/sample/", "Levels.sample"},
                {"data/levels/sample", "Levels.sample"},
                {"Data.Tracks.Own", "Data.Tracks.Own"},
                {"TestRun.elsewhere", "TestRun.elsewhere"},
                {"data/levels/elsewhere/", "data/levels/elsewhere/"}};
  for (const auto& c : kCases) {
    event.SetTrackDatabasePath(KCORE::PropertyPath(c.track));
    EXPECT_STREQ(event.GetLevelDatabasePath().ToString().c_str(), c.level) << c.track;
  }
  for (KCORE::PropertyBlockBase* block : held) block->Release();
}

}  // namespace
