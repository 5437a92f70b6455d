#include "race/RaceEventSettings.h"

#include "kcore/debug/Debug.h"

bool LoadRaceEvent(const KCORE::PropertyPath& path, KGAME::RaceEvent& event) {
  if (event.Load(path)) return true;
  KCORE::DebugOut("Race event %s has no \"Title\": not loaded\n", path.ToString().c_str());
  return false;
}

int ApplyRaceEvent(const KGAME::RaceEvent& event, EventSettings& settings, const KCORE::PropertyPath& gameBasePath) {
  settings.CreatePlayerEntries(event.aiPlayers + 1);
  const int players = event.WriteEventRules(gameBasePath, settings.GetPath());
  settings.trafficDensityScale = event.trafficDensityScale;
  settings.playerStartingGrid = event.playerStartingGrid;
  return players;
}
