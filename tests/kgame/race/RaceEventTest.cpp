// The race event: reading an event table, writing it into the event
// settings and the players' entries, and generating one from a template.

#include <gtest/gtest.h>

#include <string>

#include "kcore/property/PropertyPool.h"
#include "kgame/race/event/RaceEvent.h"

namespace {

using namespace KGAME;
using KCORE::PropertyPath;

// Exercises the race event against a property pool that lives only as long as one test. A test
// writes a table into the pool, has an event load it or generate itself from a template, then
// checks the event's fields and, after a write, the settings read back from the pool. The second
// half of the tests runs the same load and write over the launcher's sample events.
class RaceEventTest : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  // The pool is a member and dies after this call, so it is taken out of use first; otherwise the
  // current pool would point at a destroyed object.
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }
  // T comes from the argument, so a plain 3 is stored as an int. Text has to be wrapped in a
  // String, since a bare literal would make T a char array.
  template <class T>
  void Set(const char* path, const T& value) {
    pool_.SetValue(PropertyPath(path), value);
  }
  // A missing value fails the test but doesn't stop it: the caller gets a default T, and the path
  // in the message tells which key was absent.
  template <class T>
  T Get(const char* path) {
    const T* value = pool_.GetValuePtr<T>(PropertyPath(path));
    EXPECT_NE(value, nullptr) << path;
    return value ? *value : T();
  }
  void WriteRace(const char* at) {
    const std::string e = at;
    Set((e + ".Title").c_str(), KCORE::String("Sample Race"));
    Set((e + ".Track").c_str(), PropertyPath("Data.Tracks.Sample"));
    Set((e + ".Laps").c_str(), 3);
    Set((e + ".GameMode").c_str(), 1);
    Set((e + ".AIPlayers").c_str(), 3);
    Set((e + ".Countdown").c_str(), 3000);
    pool_.CreateArray(PropertyPath((e + ".PlayerCars").c_str()), KCORE::Array<KCORE::String>{"Data.Cars.Coupe"});
    pool_.CreateArray(PropertyPath((e + ".AICars").c_str()),
                      KCORE::Array<KCORE::String>{"Data.Cars.Wagon", "Data.Cars.Coupe", "Data.Cars.Wagon"});
    // One entry fewer than there are opponents, so that the third opponent has to wrap round to
    // the first override.
    pool_.CreateArray(PropertyPath((e + ".AIProfileOverrides").c_str()), KCORE::Array<int>{5, 6});
    Set((e + ".EventRules.Rule.Value").c_str(), 42);
  }
  KCORE::PropertyPool pool_;
};

TEST_F(RaceEventTest, AnEventWithoutATitleIsNotLoaded) {
  Set("Events.NoTitle.Laps", 3);
  RaceEvent event;
  EXPECT_FALSE(event.Load(PropertyPath("Events.NoTitle")));
  // The table does hold 3 laps; the 0 shows that a refused load leaves the event's fields
  // untouched.
  EXPECT_EQ(event.laps, 0);
  EXPECT_TRUE(event.eventPath.IsEmpty());
}

TEST_F(RaceEventTest, OnlyTheCityCreatorsOwnPathMarksItsEvent) {
  WriteRace("Settings.CityCreator.Event");
  // This table sits beneath the first one, so its path begins with the same text. A prefix
  // comparison would wrongly mark it too.
  WriteRace("Settings.CityCreator.Event.Longer");
  RaceEvent exact;
  RaceEvent longer;
  ASSERT_TRUE(exact.Load(PropertyPath("Settings.CityCreator.Event")));
  ASSERT_TRUE(longer.Load(PropertyPath("Settings.CityCreator.Event.Longer")));
  EXPECT_TRUE(exact.cityCreatorEvent);
  EXPECT_FALSE(longer.cityCreatorEvent);
}

TEST_F(RaceEventTest, TheEventFillsTheSettingsAndEveryPlayer) {
  WriteRace("Events.Race");
  RaceEvent event;
  ASSERT_TRUE(event.Load(PropertyPath("Events.Race")));
  EXPECT_EQ(event.title.Size(), 11u);
  EXPECT_EQ(event.respawns, 3);  // absent optional keys keep their defaults
  EXPECT_TRUE(event.grenadeEnabled);
  // The result counts the entries written: one player and three opponents.
  EXPECT_EQ(event.WriteEventRules(PropertyPath("Game"), PropertyPath("EventSettings")), 4);
  EXPECT_EQ(Get<int>("EventSettings.GameMode"), 1);
  EXPECT_EQ(Get<int>("EventSettings.Laps"), 3);
  EXPECT_EQ(Get<int>("EventSettings.Countdown"), 3000);
  EXPECT_EQ(Get<int>("EventSettings.NumPlayers"), 4);
  EXPECT_EQ(Get<PropertyPath>("EventSettings.EventPath"), PropertyPath("Events.Race"));
  EXPECT_EQ(Get<int>("Game.EventRules.Rule.Value"), 42);
  EXPECT_EQ(Get<int>("EventSettings.Player0.Type"), 0);
  EXPECT_EQ(Get<KCORE::String>("EventSettings.Player0.CarDatabasePath"), KCORE::String("Data.Cars.Coupe"));
  EXPECT_EQ(Get<KCORE::String>("EventSettings.Player0.ProfilePath"), KCORE::String("Data.Profile.Coupe.Class[0]"));
  // Three opponents over a list of two overrides: 0, 1, 0.
  const int overrides[] = {5, 6, 5};
  // Player0 is the human, so opponents start at 1 and opponent i takes override (i - 1) % 2.
  for (int i = 1; i <= 3; ++i) {
    const std::string player = "EventSettings.Player" + std::to_string(i);
    EXPECT_EQ(Get<int>((player + ".Type").c_str()), 1);
    EXPECT_EQ(Get<int>((player + ".AIProfileOverride").c_str()), overrides[i - 1]);
    EXPECT_EQ(Get<int>((player + ".CarSkin").c_str()), 1);
    EXPECT_EQ(Get<KCORE::String>((player + ".CarPath").c_str()), KCORE::String(("Cars.Car" + std::to_string(i)).c_str()));
  }
  EXPECT_EQ(Get<KCORE::String>("EventSettings.Player1.CarDatabasePath"), KCORE::String("Data.Cars.Wagon"));

  // In the editor mode no opponent keeps an override.
  event.gameMode = 3;
  // Writes over the same tables, so the earlier 5, 6, 5 must be replaced by -1 and not merely
  // skipped.
  event.WriteEventRules(PropertyPath("Game"), PropertyPath("EventSettings"));
  for (const char* path : {"EventSettings.Player1.AIProfileOverride", "EventSettings.Player2.AIProfileOverride",
                           "EventSettings.Player3.AIProfileOverride"}) {
    EXPECT_EQ(Get<int>(path), -1);
  }
}

TEST_F(RaceEventTest, TableValuesThatMakeNoRaceAreBounded) {
  WriteRace("Events.Wild");
  Set("Events.Wild.AIPlayers", 100000);
  Set("Events.Wild.Laps", -4);
  Set("Events.Wild.Countdown", -1);
  RaceEvent event;
  ASSERT_TRUE(event.Load(PropertyPath("Events.Wild")));
  EXPECT_EQ(event.aiPlayers, RaceEvent::kMaxOpponents);
  EXPECT_EQ(event.laps, 0);
  EXPECT_EQ(event.countdown, 0);
  // The bounded opponent count is what gets written, plus one for the player, though the table
  // lists just three AI cars.
  EXPECT_EQ(event.ApplyToEventSettings(PropertyPath("EventSettings")), RaceEvent::kMaxOpponents + 1);
}

TEST_F(RaceEventTest, AGeneratedDerbyHasNinetyNineLapsAndDerbyAI) {
  // With one track and one weather to draw from, the title of the generated race is known whatever
  // the random numbers are.
  pool_.CreateArray(PropertyPath("Templates.T.Tracks"), KCORE::Array<KCORE::String>{"Data.Tracks.Docks"});
  pool_.CreateArray(PropertyPath("Templates.T.Weathers"), KCORE::Array<KCORE::String>{"Data.Weather.Sunny"});
  Set("Templates.T.MinLaps", 2);
  Set("Templates.T.MaxLaps", 4);
  // The fixed seed makes a run repeatable. Both events draw from this one generator, so the race's
  // numbers depend on what the derby drew before it.
  KCORE::RandomMT random(7);
  RaceEvent derby;
  derby.Generate(PropertyPath("Events.Generated"), PropertyPath("Templates.T"), 4, 5, random);
  // The template's range of 2 to 4 laps doesn't apply to a derby.
  EXPECT_EQ(derby.laps, 99);
  EXPECT_EQ(derby.aiGameMode, 2);
  EXPECT_EQ(derby.aiPlayers, 5);
  EXPECT_EQ(derby.aiCars.Size(), 5u);
  EXPECT_EQ(derby.countdown, 3000);
  RaceEvent race;
  race.Generate(PropertyPath("Events.Generated"), PropertyPath("Templates.T"), 1, 5, random);
  const char expected[] = "Docks Race (Sunny weather, 5 opponents)";
  // sizeof counts the closing zero, hence the - 1. The size is asserted so that the loop below
  // can't index past a shorter title.
  ASSERT_EQ(race.title.Size(), sizeof expected - 1);
  for (std::size_t i = 0; i + 1 < sizeof expected; ++i) EXPECT_EQ(race.title[i], expected[i]);
  // Laps and class are drawn at random, so only their ranges are checked.
  EXPECT_GE(race.laps, 2);
  EXPECT_LE(race.laps, 4);
  EXPECT_EQ(race.aiGameMode, 1);
  EXPECT_GE(race.classLevel, 1);
  EXPECT_LE(race.classLevel, 3);
}

}  // namespace

// The sample events of the developer launcher, read from the game's XML
// database as the game reads them.
#include "../car/CarTestData.h"

namespace {

class RaceSampleEvents : public cartest::PoolFixture {};

TEST_F(RaceSampleEvents, TheLauncherHoldsARaceADerbyAndTheTitlesDerby) {
  LoadSampleXml("Data.DevLauncher", "Data/DevLauncher.xml");
  struct Case {
    const char* path;
    int mode, laps, opponents;
    const char* car;
  };
  const Case cases[] = {
      {"Data.DevLauncher.Events.SampleRace", 1, 3, 7, "Data.Cars.Coupe"},
      {"Data.DevLauncher.Events.SampleDerby", 4, 99, 3, "Data.Cars.Coupe"},
      // The title's DERBY: a derby a player plays, not an endless demo.
      {"Data.DevLauncher.Events.001-DemoWrecker", 4, 99, 3, "Data.Cars.Coupe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    KGAME::RaceEvent event;
    ASSERT_TRUE(event.Load(KCORE::PropertyPath(c.path)));
    EXPECT_EQ(event.gameMode, c.mode);
    EXPECT_EQ(event.laps, c.laps);
    EXPECT_EQ(event.aiPlayers, c.opponents);
    EXPECT_EQ(event.aiCars.Size(), static_cast<std::size_t>(c.opponents));
    // Asserted, because the next line reads the first car. A failure here ends the whole test and
    // leaves the later cases unchecked.
    ASSERT_EQ(event.playerCars.Size(), 1u);
    EXPECT_EQ(event.playerCars[0], KCORE::String(c.car));
    // A derby's cars are out once wrecked, and it starts with a countdown.
    if (c.mode == 4) {
      EXPECT_EQ(event.respawns, 0);
      EXPECT_GT(event.countdown, 0);
    }
    // Each case writes into the same settings, so only the returned count is compared: 7 opponents
    // give 8, 3 give 4.
    EXPECT_EQ(event.WriteEventRules(KCORE::PropertyPath("Game"), KCORE::PropertyPath("EventSettings")),
              c.opponents + 1);
  }
}

}  // namespace
