/*
 * Checks the description of a race as it is kept in the property pool, and the race events that
 * fill it. An EventSettings is built on the name of its block and publishes values below it, so
 * the tests set them through the object and read them back from the shared pool. Track paths
 * appear only when ResolveTrackPaths follows SetTrackDatabasePath, and players only after
 * CreatePlayerEntries. At the end an event goes the whole way: LoadRaceEvent reads it from a table
 * and ApplyRaceEvent writes it into the settings.
 */
#include <gtest/gtest.h>

#include "EventSettings.h"
#include "flow/GameContext.h"
#include "race/RaceEventSettings.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/EngineTestSupport.h"

namespace {

class RaceDescription : public enginetest::PoolTest {
 protected:
  std::string Text(const char* path) { return pool_.GetString(path, "<none>").c_str(); }
};

// A dotted path gives the set and then the track, and further parts are dropped: "Set.Track.Extra"
// ends as Set and Track. In a path with slashes the last folder is the track, the one before it
// the set, and all that precedes the track becomes the gfx path. A trailing slash changes nothing
// in "data/levels/sample/", but it is what makes "sample/" a folder with no set, where "Sample"
// alone is a set with no track and leaves a double slash.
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
      // A folder of converted records is the track itself.
      {"data/levels/sample/", "levels", "sample", "data/levels/", "data/levels/sample/", "data/levels/sample/A/"},
      {"data/levels/sample", "levels", "sample", "data/levels/", "data/levels/sample/", "data/levels/sample/A/"},
      {"sample/", "", "sample", "", "sample/", "sample/A/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    EventSettings event("EventSettings");
    event.SetTrackDatabasePath(KCORE::PropertyPath(c.database));
    event.ResolveTrackPaths();
    EXPECT_EQ(Text("EventSettings.Track.SetName"), c.set);
    EXPECT_EQ(Text("EventSettings.Track.Name"), c.track);
    // The same in each row: the stage does not come from the database path, and it supplies the
    // last folder of the stage path.
    EXPECT_EQ(Text("EventSettings.Track.StageName"), "A");
    EXPECT_EQ(Text("EventSettings.Track.GfxSetPath"), c.gfx);
    EXPECT_EQ(Text("EventSettings.Track.Path"), c.trackPath);
    EXPECT_EQ(Text("EventSettings.Track.StagePath"), c.stagePath);
    // The getter and the published property have to agree, since callers may use either.
    EXPECT_STREQ(event.GetStagePath().c_str(), c.stagePath);
  }
}

// The program dispatches the pool's changes every frame; the race's
// components bind the track's paths on the loading thread some frames later.
TEST_F(RaceDescription, ResolvedTrackPathsOutliveTheNextChangeDispatch) {
  // Reads the values only after a dispatch, because a value that nobody holds on to could be gone
  // by then even though it was right just after ResolveTrackPaths.
  EventSettings event("EventSettings");
  event.SetTrackDatabasePath(KCORE::PropertyPath("Sample.Derby"));
  event.ResolveTrackPaths();
  pool_.DispatchChanges();
  EXPECT_EQ(Text("EventSettings.Track.Path"), "Data/Art/Levels/Sample/Derby/");
  EXPECT_EQ(Text("EventSettings.Track.StagePath"), "Data/Art/Levels/Sample/Derby/A/");
  EXPECT_EQ(Text("EventSettings.Track.Name"), "Derby");
  // A second resolution writes over the held values.
  event.SetTrackDatabasePath(KCORE::PropertyPath("Set.Track"));
  event.ResolveTrackPaths();
  pool_.DispatchChanges();
  EXPECT_EQ(Text("EventSettings.Track.Path"), "Data/Art/Levels/Set/Track/");
}

// Sets the path twice with a dispatch after each, so the value has to survive the dispatch and
// must still give way to a later one.
TEST_F(RaceDescription, TheWeatherPathOutlivesTheNextChangeDispatch) {
  EventSettings event("EventSettings");
  event.SetWeatherPath(KCORE::PropertyPath("Data.Weather.Rain"));
  pool_.DispatchChanges();
  EXPECT_EQ(event.GetWeatherPath(), KCORE::PropertyPath("Data.Weather.Rain"));
  event.SetWeatherPath(KCORE::PropertyPath("Data.Weather.Fog"));
  pool_.DispatchChanges();
  EXPECT_EQ(event.GetWeatherPath(), KCORE::PropertyPath("Data.Weather.Fog"));
}

// Nothing has been written to the pool, so each getter has to supply its own default instead of
// failing on the missing property.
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
  // Checked after GetTrackPath on purpose: reading a missing value must not create its block.
  EXPECT_EQ(pool_.FindBlock("EventSettings.Track.Path"), nullptr);
  event.CreatePlayerEntries(2);
  EXPECT_EQ(event.GetNumPlayers(), 2);
  // With two entries this is the second, and its id, skin and car path all follow from index 1.
  // The reference is used only before the entries are made anew below.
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

// The numbering runs on across the kinds and does not start again at 0. The humans at 0 and 2 get
// 0 and 1, then the AI players at 1 and 3 get 2 and 3, which in list order reads 0, 2, 1, 3.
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

// An AI player's name is looked up by its id, so 7 finds "Rusty" and 8, with no entry, gives an
// empty string. A remote player's stays empty even when a profile name is passed. For a human a
// name set on the player wins over the career name, then comes the profile name, and last "PLAYER
// 1", counted from one for the first entry.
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
  // The test created these two blocks itself and so gives them back to the pool itself.
  pool_.Release(ai);
  pool_.Release(career);
}

// Changes the source after it has been copied: arrays shared between the copies would show
// "changed" and three skins in the list's record.
TEST_F(RaceDescription, ACopiedEventKeepsItsOwnArrays) {
  KGAME::RaceEvent source;
  source.aiCars.PushBack(KCORE::String("coupe"));
  source.aiCars.PushBack(KCORE::String("wagon"));
  source.aiSkins.PushBack(1);
  source.aiSkins.PushBack(2);
  source.laps = 4;
  source.extraPath = KCORE::PropertyPath("Kept.By.The.Event");
  // The context's list moves its records as it inserts and erases.
  GameContext context(nullptr, nullptr, nullptr);
  std::vector<KGAME::RaceEvent>& events = context.GetRaceEvents();
  events.push_back(source);
  // Inserting at the front pushes the copy from index 0 to 1 and may move the whole storage, so
  // the record has to survive being moved as well as copied.
  events.insert(events.begin(), KGAME::RaceEvent());
  source.aiCars[0] = KCORE::String("changed");
  source.aiSkins.PushBack(3);
  ASSERT_EQ(events[1].aiCars.Size(), 2u);
  EXPECT_STREQ(events[1].aiCars[0].c_str(), "coupe");
  EXPECT_EQ(events[1].aiSkins.Size(), 2u);
  EXPECT_EQ(events[1].laps, 4);
  EXPECT_EQ(events[1].extraPath, KCORE::PropertyPath("Kept.By.The.Event"));
  // Erasing shifts the record back to index 0, and its second car must still be there after the
  // move.
  events.erase(events.begin());
  EXPECT_STREQ(events[0].aiCars[1].c_str(), "wagon");
}

// One race-event class serves the front end and the race rules: read from
// its table and applied, the race description reads what the event says.
TEST_F(RaceDescription, AnEventIsReadFromItsTableAndAppliedToTheDescription) {
  const char* table = "Settings.CityCreator.Event";
  // The title is what makes the table an event; without it LoadRaceEvent refuses, however many
  // other values are set.
  pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.Title"), KCORE::String("City"));
  pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.Laps"), 6);
  pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.AIPlayers"), 2);
  pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.Countdown"), 2500);
  pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.BoostEnabled"), false);
  pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.Track"), KCORE::String("Levels.Sample"));
  pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event.Weather"), KCORE::String("Data.Weather.Rain"));
  KGAME::RaceEvent event;
  ASSERT_TRUE(LoadRaceEvent(KCORE::PropertyPath(table), event));
  EXPECT_EQ(event.laps, 6);
  EXPECT_FALSE(event.boostEnabled);
  EXPECT_TRUE(event.grenadeEnabled) << "a switch the table leaves out keeps its default";
  EXPECT_EQ(event.respawns, 3);
  EXPECT_TRUE(event.cityCreatorEvent);

  EventSettings settings("EventSettings");
  EXPECT_EQ(ApplyRaceEvent(event, settings, KCORE::PropertyPath("Client")), 3);
  EXPECT_EQ(settings.GetLaps(), 6);
  EXPECT_EQ(settings.GetCountdown(), 2500);
  EXPECT_EQ(settings.GetMaxRespawns(), 3);
  EXPECT_EQ(settings.GetTrackDatabasePath(), KCORE::PropertyPath("Levels.Sample"));
  EXPECT_EQ(settings.GetWeatherPath(), KCORE::PropertyPath("Data.Weather.Rain"));
  // The settings remember the table the event was read from, so the path has to travel inside the
  // event from LoadRaceEvent to here.
  EXPECT_EQ(settings.GetEventPath(), KCORE::PropertyPath(table));
  // Only the human is counted; the two AI players of the table are left out.
  EXPECT_EQ(settings.CountHumanPlayers(), 1);

  // Only the exact city-creator path marks the event; a table without a
  // title is no event at all.
  pool_.SetValue(KCORE::PropertyPath("Settings.CityCreator.Event1.Title"), KCORE::String("Longer"));
  KGAME::RaceEvent longer;
  ASSERT_TRUE(LoadRaceEvent(KCORE::PropertyPath("Settings.CityCreator.Event1"), longer));
  EXPECT_FALSE(longer.cityCreatorEvent);
  pool_.SetValue(KCORE::PropertyPath("Data.Untitled.Laps"), 9);
  KGAME::RaceEvent untitled;
  EXPECT_FALSE(LoadRaceEvent(KCORE::PropertyPath("Data.Untitled"), untitled));
  // The table does hold 9 laps, so the 0 shows that the refusal comes before this value is copied
  // into the event.
  EXPECT_EQ(untitled.laps, 0);
}

}  // namespace
