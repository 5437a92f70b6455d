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
  // The description holds the weather itself, as it does its track paths: a
  // value only written into the pool has no holder and is gone before the
  // level reads it (the race was drawn unlit).
  settings.SetWeatherPath(event.weather);
  settings.trafficDensityScale = event.trafficDensityScale;
  settings.playerStartingGrid = event.playerStartingGrid;
  return players;
}
