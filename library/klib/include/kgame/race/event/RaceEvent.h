#pragma once
// The description of one race or derby as the menus, the career and the
// city editor choose it: track and weather, laps, opponents and their cars,
// the game mode and countdown, the switches, and the load-rule tables the
// event adds for the game, the human player and each AI player. Read from
// a table of the property tree (or generated from a template table), it is
// written into the game's event settings before the game loads.

#include <cstdint>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

namespace KGAME {

class RaceEvent {
 public:
  static constexpr const char* kCityCreatorEventPath = "Settings.CityCreator.Event";
  // The most opponents an event may ask for (the car table's limit less the human).
  static constexpr int kMaxOpponents = 31;
  static constexpr int GameModesRacing = 1;
  static constexpr int GameModesEditor = 3;

  RaceEvent() = default;
  // A value type: a copy owns its own arrays (the game context keeps a
  // list of events and moves them as it inserts and erases).
  RaceEvent(const RaceEvent&) = default;
  RaceEvent& operator=(const RaceEvent&) = default;
  RaceEvent(RaceEvent&&) = default;
  RaceEvent& operator=(RaceEvent&&) = default;
  virtual ~RaceEvent() = default;

  // Reads the event at the path; false (nothing read) when it has no "Title".
  virtual bool Load(const KCORE::PropertyPath& path);
  // When a table exists at the path, reads only the keys present there.
  virtual void LoadIfPresent(const KCORE::PropertyPath& path);
  // Reads the keys of the table; with `optional` false the required keys
  // are taken whether present or not (their defaults when missing).
  virtual void ReadFields(const KCORE::PropertyPath& table, bool optional);

  // Writes the event into the event settings at the path (the game's
  // "EventSettings" table, property names as the settings class reads
  // them), with "Player%i" entries for the human and the AI opponents.
  // Returns the number of player entries written.
  int ApplyToEventSettings(const KCORE::PropertyPath& settingsPath) const;
  // ApplyToEventSettings, then the event's rule tables copied under the
  // game's base path ("EventRules") and each player's ("Player%i.EventRules"
  // of the settings), the players' cars, skins, profiles and overrides.
  int WriteEventRules(const KCORE::PropertyPath& gameBasePath, const KCORE::PropertyPath& settingsPath) const;
  // The same for an event of a user-made city: the AI profile overrides come
  // from the list chosen by the city's event type and difficulty.
  int WriteEventRulesForCity(const KCORE::PropertyPath& gameBasePath, const KCORE::PropertyPath& settingsPath,
                             int cityEventType, int difficulty) const;
  // Fills the event at random from a template table (career events).
  void Generate(const KCORE::PropertyPath& eventPath, const KCORE::PropertyPath& templatePath, int gameMode,
                int opponents, KCORE::RandomMT& random);

  // The profile list of a user-made city's event type and difficulty ("" when none).
  static const char* CityProfileList(int cityEventType, int difficulty);

  // Fields, in their order, with their defaults.
  KCORE::WString title;
  KCORE::PropertyPath track;
  KCORE::String icon;
  KCORE::PropertyPath weather;
  KCORE::PropertyPath eventPath;
  KCORE::String editorTrack;
  int laps = 0;
  int gameMode = 0;
  int classLevel = 1;
  int moneyPool = 3000;
  int aiPlayers = 0;
  KCORE::Array<KCORE::String> aiCars;
  KCORE::Array<int> aiSkins;
  KCORE::Array<int> aiProfileOverrides;
  KCORE::Array<int> carProfileOverrides;
  KCORE::Array<KCORE::String> playerCars;
  int aiGameMode = 0;
  // Kept and copied with the event; nothing reads it yet.
  KCORE::PropertyPath extraPath;
  int countdown = 0;
  float startSpeed = 0.0f;
  int tutorial = -1;
  float trafficDensityScale = 1.0f;
  int skipSplitPoints = 0;
  int playerStartingGrid = -1;
  KCORE::PropertyPath eventRules;
  KCORE::PropertyPath playerEventRules;
  KCORE::PropertyPath aiEventRules;
  int selectedPlayerCar = 0;
  int playerSkin = 1;
  int respawns = 3;
  bool boostEnabled = true;
  bool boostGainEnabled = true;
  bool engineBoost = false;
  bool contactTimerEnabled = false;
  bool grenadeEnabled = true;
  float grenadePower = 1.0f;
  bool cityCreatorEvent = false;

 private:
  int WriteRules(const KCORE::PropertyPath& gameBasePath, const KCORE::PropertyPath& settingsPath,
                 const KCORE::PropertyPath& cityProfiles) const;
};

}  // namespace KGAME
