#include <gtest/gtest.h>

#include "EventSettings.h"
#include "flow/GameContext.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/EngineTestSupport.h"

namespace {

class RaceDescription : public enginetest::PoolTest {
 protected:
  std::string Text(const char* path) { return pool_.GetString(path, "<none>").c_str(); }
};

TEST_F(RaceDescription, TrackPathsComeFromTheDatabasePath) {
  struct Case {
    const char* database;
    const char* set;
    const char* track;
    const char* gfx;
    const char* trackPath;
    const char* stagePath;
  } cases[] = {
      {"Sample.Derby", "Sample", "Derby", "Data/Art/Levels/Sample/", "Data/Art/Levels/Sample/Derby/",
       "Data/Art/Levels/Sample/Derby/A/"},
      {"Sample", "Sample", "", "Data/Art/Levels/Sample/", "Data/Art/Levels/Sample//",
       "Data/Art/Levels/Sample//A/"},
      {"Set.Track.Extra", "Set", "Track", "Data/Art/Levels/Set/", "Data/Art/Levels/Set/Track/",
       "Data/Art/Levels/Set/Track/A/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    EventSettings event("EventSettings");
    event.SetTrackDatabasePath(KCORE::PropertyPath(c.database));
    event.ResolveTrackPaths();
    EXPECT_EQ(Text("EventSettings.Track.SetName"), c.set);
    EXPECT_EQ(Text("EventSettings.Track.Name"), c.track);
    EXPECT_EQ(Text("EventSettings.Track.StageName"), "A");
    EXPECT_EQ(Text("EventSettings.Track.GfxSetPath"), c.gfx);
    EXPECT_EQ(Text("EventSettings.Track.Path"), c.trackPath);
    EXPECT_EQ(Text("EventSettings.Track.StagePath"), c.stagePath);
    EXPECT_STREQ(event.GetStagePath().c_str(), c.stagePath);
  }
}

TEST_F(RaceDescription, MissingPropertiesReadTheirDefaults) {
  EventSettings event("EventSettings");
  EXPECT_EQ(event.GetLaps(), 1);
  EXPECT_EQ(event.GetCountdown(), 3000);
  EXPECT_EQ(event.GetMaxRespawns(), 3);
  EXPECT_EQ(event.GetRunMode(), 0);
  EXPECT_FLOAT_EQ(event.GetStartSpeed(), 0.0f);
  EXPECT_FALSE(event.GetNetworkMode());
  // Before a race is set up the track's values do not exist.
  EXPECT_TRUE(event.GetTrackPath().IsEmpty());
  EXPECT_EQ(pool_.FindBlock("EventSettings.Track.Path"), nullptr);
  event.CreatePlayerEntries(2);
  EXPECT_EQ(event.GetNumPlayers(), 2);
  const PlayerEventSettings& player = *event.GetPlayers()[1];
  EXPECT_EQ(player.GetType(), PlayerEventSettings::Human);
  EXPECT_EQ(player.GetId(), 1);
  EXPECT_EQ(player.GetCarSkin(), 1);
  EXPECT_EQ(player.GetCarTireSkin(), -1);
  EXPECT_STREQ(player.GetCarPath().ToString().c_str(), "Cars.Car1");
  // The entries of the property tree exist for each player.
  EXPECT_NE(pool_.FindBlock("EventSettings.Player1"), nullptr);
  EXPECT_NE(pool_.FindBlock("Cars.Car1"), nullptr);
  // A new count starts from fresh players.
  event.GetPlayers()[0]->aiOverrideIndex = 4;
  event.CreatePlayerEntries(1);
  ASSERT_EQ(event.GetPlayers().size(), 1u);
  EXPECT_EQ(event.GetPlayers()[0]->aiOverrideIndex, -1);
  event.ReleasePlayers();
  EXPECT_TRUE(event.GetPlayers().empty());
}

TEST_F(RaceDescription, HumansComeFirstInTheirKind) {
  EventSettings event("EventSettings");
  event.CreatePlayerEntries(4);
  const int types[] = {PlayerEventSettings::Human, PlayerEventSettings::AI, PlayerEventSettings::Human,
                       PlayerEventSettings::AI};
  for (int i = 0; i < 4; ++i) event.GetPlayers()[i]->SetType(types[i]);
  std::vector<int> inKind;
  for (int i = 0; i < 4; ++i) inKind.push_back(event.GetPlayerIndexInKind(i));
  EXPECT_EQ(inKind, (std::vector<int>{0, 2, 1, 3}));
}

TEST_F(RaceDescription, DriverNamesByKind) {
  EventSettings event("EventSettings");
  event.CreatePlayerEntries(4);
  PlayerEventSettings& human = *event.GetPlayers()[0];
  PlayerEventSettings& named = *event.GetPlayers()[1];
  PlayerEventSettings& unnamed = *event.GetPlayers()[2];
  PlayerEventSettings& other = *event.GetPlayers()[3];
  named.SetType(PlayerEventSettings::AI);
  named.SetId(7);
  unnamed.SetType(PlayerEventSettings::AI);
  unnamed.SetId(8);
  other.SetType(PlayerEventSettings::Remote);
  KCORE::PropertyBlock<KCORE::String>* ai =
      pool_.Create<KCORE::String>("Settings.Gameplay.AINames.7", KCORE::String("Rusty"));
  EXPECT_STREQ(named.GetDriverName().c_str(), "Rusty");
  EXPECT_STREQ(unnamed.GetDriverName().c_str(), "");
  EXPECT_STREQ(other.GetDriverName("Profile").c_str(), "");
  // Human: no career name and no profile, then the profile, then the career.
  EXPECT_STREQ(human.GetDriverName().c_str(), "PLAYER 1");
  EXPECT_STREQ(human.GetDriverName("Ada").c_str(), "Ada");
  KCORE::PropertyBlock<KCORE::WString>* career =
      pool_.Create<KCORE::WString>("Data.Career.DriverName", KCORE::WString(u"Vera"));
  EXPECT_STREQ(human.GetDriverName("Ada").c_str(), "Vera");
  human.SetDriverName("Set");
  EXPECT_STREQ(human.GetDriverName("Ada").c_str(), "Set");
  pool_.Release(ai);
  pool_.Release(career);
}

TEST_F(RaceDescription, ACopiedEventKeepsItsOwnArrays) {
  RaceEvent source;
  source.aiCars = {KCORE::String("coupe"), KCORE::String("wagon")};
  source.aiSkins = {1, 2};
  source.laps = 4;
  std::vector<RaceEvent> events;
  events.push_back(source);
  events.insert(events.begin(), RaceEvent());  // moves the first record
  source.aiCars[0] = KCORE::String("changed");
  source.aiSkins.push_back(3);
  ASSERT_EQ(events[1].aiCars.size(), 2u);
  EXPECT_STREQ(events[1].aiCars[0].c_str(), "coupe");
  EXPECT_EQ(events[1].aiSkins.size(), 2u);
  EXPECT_EQ(events[1].laps, 4);
}

TEST_F(RaceDescription, AnEventIsReadFromItsTable) {
  KCORE::PropertyBlock<int>* laps = pool_.Create<int>("Settings.CityCreator.Event1.Laps", 6);
  KCORE::PropertyBlock<bool>* boost = pool_.Create<bool>("Settings.CityCreator.Event1.BoostEnabled", true);
  RaceEvent event;
  event.Read(KCORE::PropertyPath("Settings.CityCreator.Event1"));
  EXPECT_EQ(event.laps, 6);
  EXPECT_EQ(event.boostEnabled, 1);
  EXPECT_EQ(event.countdown, 3000);
  EXPECT_EQ(event.cityCreator, 1);
  RaceEvent builtIn;
  builtIn.Read(KCORE::PropertyPath("Data.DevLauncher.Events"));
  EXPECT_EQ(builtIn.cityCreator, 0);
  pool_.Release(laps);
  pool_.Release(boost);
}

}  // namespace
