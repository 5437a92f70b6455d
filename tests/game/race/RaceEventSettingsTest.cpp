// A race event written into the game's event settings, as the load rules
// then read them.

#include <gtest/gtest.h>

#include "EventSettings.h"
#include "kengine/EngineTestSupport.h"
#include "race/RaceEventSettings.h"

namespace {

class RaceEventSettingsTest : public enginetest::PoolTest {};

// The values go from the pool into the RaceEvent in Load and on into the settings in
// ApplyRaceEvent, so a failed check may come from either step.
TEST_F(RaceEventSettingsTest, TheLoadRulesReadTheEventsModePlayersAndSwitches) {
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.Title"), KCORE::String("Derby"));
  // The mode and the AI mode differ, 4 against 2, so the checks notice if one is read in place of
  // the other.
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.GameMode"), 4);
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.AIGameMode"), 2);
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.AIPlayers"), 3);
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.Countdown"), 2000);
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.ContactTimerEnabled"), true);
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.PlayerStartingGrid"), 2);
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.TrafficDensityScale"), 0.5f);
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.Track"), KCORE::String("Sample.Derby"));
  pool_.SetValue(KCORE::PropertyPath("Events.Derby.Weather"), KCORE::String("Data.Weather.Dusk"));
  KGAME::RaceEvent event;
  ASSERT_TRUE(event.Load(KCORE::PropertyPath("Events.Derby")));

  EventSettings settings("EventSettings");
  EXPECT_EQ(ApplyRaceEvent(event, settings, KCORE::PropertyPath("Client")), 4);
  EXPECT_EQ(settings.GetGameMode(), 4);
  EXPECT_EQ(settings.GetAIGameMode(), 2);
  EXPECT_EQ(settings.GetCountdown(), 2000);
  EXPECT_TRUE(settings.IsContactTimerEnabled());
  EXPECT_EQ(settings.GetEventPath(), KCORE::PropertyPath("Events.Derby"));
  EXPECT_EQ(settings.playerStartingGrid, 2);
  // 0.5 has an exact float value, so plain equality is enough here.
  EXPECT_EQ(settings.trafficDensityScale, 0.5f);
  // The event's three AI players and the one human make four.
  EXPECT_EQ(settings.GetNumPlayers(), 4);
  // The track and weather go where the description keeps them, so the race
  // set-up can resolve the track's paths beside the weather.
  EXPECT_EQ(settings.GetWeatherPath(), KCORE::PropertyPath("Data.Weather.Dusk"));
  // "Sample.Derby" gives the name from its last part and the folder from both parts. The weather
  // path is read before and after this call, because resolving the track must leave it alone.
  settings.ResolveTrackPaths();
  EXPECT_STREQ(settings.GetTrackName().c_str(), "Derby");
  EXPECT_STREQ(settings.GetTrackPath().c_str(), "Data/Art/Levels/Sample/Derby/");
  EXPECT_EQ(settings.GetWeatherPath(), KCORE::PropertyPath("Data.Weather.Dusk"));
  // This has to stop the test on failure, as the indexing below would run past the end of a
  // shorter list.
  ASSERT_EQ(settings.GetPlayers().size(), 4u);
  EXPECT_EQ(settings.CountHumanPlayers(), 1);
  EXPECT_TRUE(settings.GetPlayers()[0]->IsHuman());
  // The human holds slot 0, so the AI players fill slots 1 to 3 with ids equal to their slots.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(settings.GetPlayers()[static_cast<std::size_t>(i)]->GetType(), PlayerEventSettings::AI);
    EXPECT_EQ(settings.GetPlayers()[static_cast<std::size_t>(i)]->GetId(), i);
  }
}

}  // namespace
