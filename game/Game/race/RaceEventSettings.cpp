#include "race/RaceEventSettings.h"

int ApplyRaceEvent(const KGAME::RaceEvent& event, EventSettings& settings, const KCORE::PropertyPath& gameBasePath) {
  settings.CreatePlayerEntries(event.aiPlayers + 1);
  const int players = event.WriteEventRules(gameBasePath, settings.GetPath());
  settings.trafficDensityScale = event.trafficDensityScale;
  settings.playerStartingGrid = event.playerStartingGrid;
  return players;
}
