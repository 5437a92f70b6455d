/*
 * Moves race events between tables of the current property pool and RaceEvent objects. Load fills
 * an event from its table, LoadIfPresent lays a second table over it, and Generate draws a random
 * event from a template. WriteEventRules and WriteEventRulesForCity both end in WriteRules, which
 * has ApplyToEventSettings write the shared settings and then fills in each player and copies the
 * rule tables. Without a current pool, the read helpers find no values and the write helper does
 * nothing.
 */
#include "kgame/race/event/RaceEvent.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

KCORE::PropertyPool* RaceEventPool() { return KCORE::PropertyPool::GetCurrent(); }

KCORE::PropertyPath RaceEventKey(const KCORE::PropertyPath& table, const char* key) {
  return table + KCORE::PropertyPath(key);
}

// A placeholder block counts as absent, so a path that merely has a block in the pool is not taken
// for a value.
bool RaceEventHas(const KCORE::PropertyPath& path) {
  const KCORE::PropertyPool* pool = RaceEventPool();
  const KCORE::PropertyBlockBase* block = pool ? pool->FindBlock(path) : nullptr;
  return block && !block->IsPlaceholder();
}

// Reads a key: present -> its value; missing and required -> the default of
// the type; missing and optional -> unchanged.
template <class T>
void RaceEventRead(const KCORE::PropertyPath& table, const char* key, bool optional, T& field) {
  const KCORE::PropertyPath path = RaceEventKey(table, key);
  const KCORE::PropertyPool* pool = RaceEventPool();
  const T* value = pool && RaceEventHas(path) ? pool->GetValuePtr<T>(path) : nullptr;
  // A value that cannot be fetched as T is handled like a missing key, so a required field is
  // reset even though its key is there.
  if (value) {
    field = *value;
  } else if (!optional) {
    field = T();
  }
}

// Booleans written as whole numbers are read too.
void RaceEventReadBool(const KCORE::PropertyPath& table, const char* key, bool& field) {
  // There is no optional flag here: a missing key leaves the field as it was, on a full Load too.
  // A whole number 2 reads as true.
  const KCORE::PropertyPath path = RaceEventKey(table, key);
  const KCORE::PropertyPool* pool = RaceEventPool();
  if (!pool || !RaceEventHas(path)) return;
  if (const bool* value = pool->GetValuePtr<bool>(path)) {
    field = *value;
  } else if (const int* number = pool->GetValuePtr<int>(path)) {
    field = *number != 0;
  }
}

// A path written as a path or as text.
void RaceEventReadPath(const KCORE::PropertyPath& table, const char* key, bool optional, KCORE::PropertyPath& field) {
  const KCORE::PropertyPath path = RaceEventKey(table, key);
  const KCORE::PropertyPool* pool = RaceEventPool();
  if (pool && RaceEventHas(path)) {
    if (const KCORE::PropertyPath* typed = pool->GetValuePtr<KCORE::PropertyPath>(path)) {
      field = *typed;
      return;
    }
    if (const KCORE::String* text = pool->GetValuePtr<KCORE::String>(path)) {
      field = KCORE::PropertyPath(text->c_str());
      return;
    }
  }
  // A value that is neither a path nor text also ends up here and is treated as missing.
  if (!optional) field = KCORE::PropertyPath();
}

template <class T>
void RaceEventReadArray(const KCORE::PropertyPath& table, const char* key, bool optional, KCORE::Array<T>& field) {
  const KCORE::PropertyPath path = RaceEventKey(table, key);
  const KCORE::PropertyPool* pool = RaceEventPool();
  const KCORE::PropertyBlockBase* block = pool && RaceEventHas(path) ? pool->FindBlock(path) : nullptr;
  // The block's type must match T exactly. A block of another type clears a required field and
  // leaves an optional one alone, just as a missing key does.
  if (!block || block->GetType() != KCORE::PropertyTypeOf<T>::value) {
    if (!optional) field.Clear();
    return;
  }
  field.Clear();
  // A single value is accepted as a list of one, so a plain 7 reads as an array holding just 7.
  const int count = block->IsArray() ? block->GetElementCount() : 1;
  for (int i = 0; i < count; ++i) {
    if (const T* value = pool->GetValuePtr<T>(path, i)) field.PushBack(*value);
  }
}

KCORE::WString RaceEventWiden(const char* text) {
  KCORE::WString wide;
  // The step through unsigned char stops sign extension: where char is signed, byte 0xE9 would
  // otherwise become 0xFFE9 instead of 0x00E9. Each byte becomes one character, so multi-byte
  // sequences are not decoded.
  for (const char* c = text; c && *c; ++c) wide.PushBack(static_cast<KCORE::wchar16>(static_cast<unsigned char>(*c)));
  return wide;
}

template <class T>
void RaceEventWrite(const KCORE::PropertyPath& settings, const char* key, const T& value) {
  if (KCORE::PropertyPool* pool = RaceEventPool()) pool->SetValue(RaceEventKey(settings, key), value);
}

// Copies a table and everything below it; values already there take the
// source's.
void RaceEventCopyTable(KCORE::PropertyPool& pool, const KCORE::PropertyBlockTable& source,
                        const KCORE::PropertyPath& destination) {
  // Nothing is removed from the destination: properties and subtables that the source lacks stay
  // as they were.
  pool.CreateTable(destination);
  for (const KCORE::PropertyBlockBase* property : source.GetProperties()) {
    const KCORE::PropertyPath target = destination + property->GetPath().GetLast();
    bool existed = false;
    KCORE::PropertyBlockBase* copy = property->CreateCopy(pool, target, &existed, 0);
    // A property that was already there needs its value copied over. It is marked as changed only
    // when CopyValueFrom returns true.
    if (copy && existed && copy->CopyValueFrom(*property)) copy->MarkChanged();
  }
  for (const KCORE::PropertyBlockTable* table : source.GetTables()) {
    RaceEventCopyTable(pool, *table, destination + table->GetPath().GetLast());
  }
}

// Rule tables are optional. An empty source path or a missing table returns false and leaves the
// destination untouched, and the callers here carry on regardless.
bool RaceEventCopyRules(const KCORE::PropertyPath& source, const KCORE::PropertyPath& destination) {
  KCORE::PropertyPool* pool = RaceEventPool();
  const KCORE::PropertyBlockTable* table = pool && !source.IsEmpty() ? pool->FindTable(source) : nullptr;
  if (!table) return false;
  RaceEventCopyTable(*pool, *table, destination);
  return true;
}

// "Data.Profile.<car name>.Class[<n>]".
KCORE::String RaceEventProfile(const KCORE::String& carPath, int carClass) {
  // Takes the part after the last dot or slash, whichever comes later. "Data.Cars.Coupe" with
  // class 2 gives "Data.Profile.Coupe.Class[2]", and "a.b/Coupe" gives the same name because its
  // slash follows the dot.
  const char* text = carPath.c_str();
  const char* dot = std::strrchr(text, '.');
  const char* slash = std::strrchr(text, '/');
  const char* last = dot && (!slash || dot > slash) ? dot + 1 : (slash ? slash + 1 : text);
  char profile[256];
  std::snprintf(profile, sizeof profile, "Data.Profile.%s.Class[%d]", last, carClass);
  return KCORE::String(profile);
}

// Index 0 is the human player and the indices from 1 up are the AI players; WriteRules relies on
// this split.
KCORE::PropertyPath RaceEventPlayer(const KCORE::PropertyPath& settings, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "Player%d", index);
  return settings + KCORE::PropertyPath(name);
}

}  // namespace

bool RaceEvent::Load(const KCORE::PropertyPath& path) {
  // Set before the title check, so this flag changes even when Load returns false. The other
  // fields are untouched in that case.
  cityCreatorEvent = path.ToString() == KCORE::String(kCityCreatorEventPath);
  const KCORE::PropertyPath titlePath = RaceEventKey(path, "Title");
  KCORE::PropertyPool* pool = RaceEventPool();
  // The title decides whether the path holds an event at all: without one nothing is loaded.
  if (!pool || !RaceEventHas(titlePath)) return false;
  eventPath = path;
  if (const KCORE::WString* wide = pool->GetValuePtr<KCORE::WString>(titlePath)) {
    title = *wide;
  } else {
    title = RaceEventWiden(pool->GetString(titlePath, KCORE::String()).c_str());
  }
  // Only the paths of the rule tables are kept. WriteRules looks the tables up later, so they must
  // still be in the pool by then.
  eventRules = RaceEventKey(path, "EventRules");
  playerEventRules = RaceEventKey(path, "PlayerEventRules");
  aiEventRules = RaceEventKey(path, "AIEventRules");
  ReadFields(path, false);
  return true;
}

// Keys absent from this table keep the event's current values. The title, eventPath and the three
// rule paths are not touched, so rules still come from the event first loaded.
void RaceEvent::LoadIfPresent(const KCORE::PropertyPath& path) {
  const KCORE::PropertyPool* pool = RaceEventPool();
  if (pool && pool->FindTable(path)) ReadFields(path, true);
}

// The optional flag applies only to the keys that pass it on. Those given a fixed true, and the
// booleans, keep the field's earlier value when missing, so on a full Load their defaults are
// whatever the object already held.
void RaceEvent::ReadFields(const KCORE::PropertyPath& table, bool optional) {
  RaceEventReadPath(table, "Track", optional, track);
  RaceEventReadPath(table, "Weather", optional, weather);
  RaceEventRead(table, "Icon", true, icon);
  RaceEventRead(table, "Laps", optional, laps);
  RaceEventRead(table, "GameMode", optional, gameMode);
  RaceEventRead(table, "AIPlayers", optional, aiPlayers);
  RaceEventRead(table, "AIGameMode", optional, aiGameMode);
  RaceEventRead(table, "Countdown", optional, countdown);
  RaceEventRead(table, "Tutorial", true, tutorial);
  RaceEventRead(table, "SkipSplitPoints", true, skipSplitPoints);
  RaceEventRead(table, "PlayerStartingGrid", true, playerStartingGrid);
  RaceEventRead(table, "Respawns", true, respawns);
  RaceEventReadBool(table, "BoostEnabled", boostEnabled);
  RaceEventReadBool(table, "BoostGainEnabled", boostGainEnabled);
  RaceEventReadBool(table, "EngineBoost", engineBoost);
  RaceEventReadBool(table, "ContactTimerEnabled", contactTimerEnabled);
  RaceEventReadBool(table, "GrenadeEnabled", grenadeEnabled);
  RaceEventRead(table, "GrenadePower", true, grenadePower);
  RaceEventRead(table, "TrafficDensityScale", true, trafficDensityScale);
  RaceEventRead(table, "StartSpeed", optional, startSpeed);
  RaceEventRead(table, "EditorTrack", true, editorTrack);
  RaceEventReadArray(table, "PlayerCars", optional, playerCars);
  RaceEventReadArray(table, "AICars", optional, aiCars);
  RaceEventReadArray(table, "AISkins", optional, aiSkins);
  RaceEventReadArray(table, "AIProfileOverrides", true, aiProfileOverrides);
  RaceEventReadArray(table, "CarProfileOverrides", true, carProfileOverrides);
  // A table can hold anything: counts that would make no race are bounded.
  if (aiPlayers < 0) aiPlayers = 0;
  // The player loops in ApplyToEventSettings and WriteRules run up to this count, so the bounds
  // are applied after every read, including an overlay.
  if (aiPlayers > kMaxOpponents) aiPlayers = kMaxOpponents;
  if (laps < 0) laps = 0;
  if (countdown < 0) countdown = 0;
}

// Returns the number of players, the human included. With aiPlayers 5 it writes NumPlayers 6 and
// the tables Player0 to Player5, tied to Cars.Car0 to Cars.Car5.
int RaceEvent::ApplyToEventSettings(const KCORE::PropertyPath& settings) const {
  // An event without a path leaves any EventPath already in the settings as it is.
  if (!eventPath.IsEmpty()) RaceEventWrite(settings, "EventPath", eventPath);
  // The settings keep their track values in a table "Track" (the race
  // set-up writes the paths resolved from the database path there).
  RaceEventWrite(settings, "TrackDatabasePath", track);
  RaceEventWrite(settings, "Track.WeatherPath", weather);
  RaceEventWrite(settings, "Laps", laps);
  RaceEventWrite(settings, "GameMode", gameMode);
  RaceEventWrite(settings, "AIGameMode", aiGameMode);
  const int players = aiPlayers + 1;
  RaceEventWrite(settings, "NumPlayers", players);
  for (int i = 0; i < players; ++i) {
    const KCORE::PropertyPath player = RaceEventPlayer(settings, i);
    char car[32];
    std::snprintf(car, sizeof car, "Cars.Car%d", i);
    RaceEventWrite(player, "CarPath", KCORE::String(car));
    RaceEventWrite(player, "Id", i);
  }
  RaceEventWrite(settings, "Countdown", countdown);
  RaceEventWrite(settings, "StartSpeed", startSpeed);
  RaceEventWrite(settings, "Tutorial", tutorial);
  RaceEventWrite(settings, "TrafficDensityScale", trafficDensityScale);
  // The event holds this as a number, while the settings take a boolean.
  RaceEventWrite(settings, "SkipSplitPoints", skipSplitPoints != 0);
  RaceEventWrite(settings, "CityCreator", cityCreatorEvent);
  RaceEventWrite(settings, "PlayerStartingGrid", playerStartingGrid);
  RaceEventWrite(settings, "MoneyPool", moneyPool);
  RaceEventWrite(settings, "MaxRespawns", respawns);
  RaceEventWrite(settings, "BoostEnabled", boostEnabled);
  RaceEventWrite(settings, "BoostGainEnabled", boostGainEnabled);
  RaceEventWrite(settings, "EngineBoost", engineBoost);
  RaceEventWrite(settings, "ContactTimerEnabled", contactTimerEnabled);
  RaceEventWrite(settings, "GrenadeEnabled", grenadeEnabled);
  RaceEventWrite(settings, "GrenadePower", grenadePower);
  return players;
}

// The empty path tells WriteRules to use the event's own AI overrides.
int RaceEvent::WriteEventRules(const KCORE::PropertyPath& gameBasePath, const KCORE::PropertyPath& settings) const {
  return WriteRules(gameBasePath, settings, KCORE::PropertyPath());
}

// Event types 0 and 1 choose their list by difficulty; type 4 has a single list and ignores it.
const char* RaceEvent::CityProfileList(int cityEventType, int difficulty) {
  if (cityEventType == 0 || cityEventType == 1) {
    switch (difficulty) {
      case 0: return "Data.UGCAIProfiles.CombatRacingV2Easy";
      case 1: return "Data.UGCAIProfiles.CombatRacingV2Medium";
      case 2: return "Data.UGCAIProfiles.CombatRacingV2Hard";
      default: return "";
    }
  }
  return cityEventType == 4 ? "Data.UGCAIProfiles.DuelMedium" : "";
}

int RaceEvent::WriteEventRulesForCity(const KCORE::PropertyPath& gameBasePath, const KCORE::PropertyPath& settings,
                                      int cityEventType, int difficulty) const {
  return WriteRules(gameBasePath, settings, KCORE::PropertyPath(CityProfileList(cityEventType, difficulty)));
}

int RaceEvent::WriteRules(const KCORE::PropertyPath& gameBasePath, const KCORE::PropertyPath& settings,
                          const KCORE::PropertyPath& cityProfiles) const {
  // Runs first because it yields the player count that bounds the AI loop below.
  const int players = ApplyToEventSettings(settings);
  RaceEventCopyRules(eventRules, gameBasePath + KCORE::PropertyPath("EventRules"));

  // The human player, first.
  const KCORE::PropertyPath human = RaceEventPlayer(settings, 0);
  KCORE::String humanCar;
  // A selection outside the list leaves humanCar empty, and the car paths are then written as
  // empty strings.
  if (selectedPlayerCar >= 0 && static_cast<std::size_t>(selectedPlayerCar) < playerCars.Size()) {
    humanCar = playerCars[static_cast<std::size_t>(selectedPlayerCar)];
  }
  RaceEventWrite(human, "Type", 0);
  RaceEventWrite(human, "CarTypePath", humanCar);
  RaceEventWrite(human, "CarDatabasePath", humanCar);
  RaceEventWrite(human, "ProfilePath", RaceEventProfile(humanCar, 0));
  // Skin numbers start at 1, so zero and negative values are raised to it, here and for the AI
  // players.
  RaceEventWrite(human, "CarSkin", playerSkin < 1 ? 1 : playerSkin);
  RaceEventCopyRules(playerEventRules, human + KCORE::PropertyPath("EventRules"));

  // The AI overrides: the city's list when it has one, else the event's.
  KCORE::Array<int> overrides = aiProfileOverrides;
  if (!cityProfiles.IsEmpty()) {
    KCORE::Array<int> city;
    // The array reader wants a table and a key, so the list's path is split into its parent and
    // its last part.
    RaceEventReadArray(cityProfiles.GetParent(), cityProfiles.GetLastPartName().c_str(), true, city);
    // A city list that is named but absent from the pool gives an empty list, not the event's own,
    // and each AI player then gets the override -1.
    overrides = RaceEventHas(cityProfiles) ? city : KCORE::Array<int>();
  }
  for (int i = 1; i < players; ++i) {
    // Player numbers of the AI start at 1 but their arrays at 0, so Player1 takes aiCars[0] and
    // aiSkins[0].
    const std::size_t k = static_cast<std::size_t>(i - 1);
    const KCORE::PropertyPath ai = RaceEventPlayer(settings, i);
    const KCORE::String car = k < aiCars.Size() ? aiCars[k] : KCORE::String();
    const int skin = k < aiSkins.Size() ? aiSkins[k] : 1;
    // Overrides repeat when there are more opponents than entries: with three entries, the fourth
    // opponent (k = 3) takes entry 0 again. The editor mode gets -1 whatever the list holds.
    const int aiOverride =
        !overrides.IsEmpty() && gameMode != GameModesEditor ? overrides[k % overrides.Size()] : -1;
    // Besides being stored, this number picks the class in the profile path below. Without a list
    // it is 0, the class the human player uses.
    const int carOverride = !carProfileOverrides.IsEmpty() ? carProfileOverrides[k % carProfileOverrides.Size()] : 0;
    RaceEventWrite(ai, "Type", 1);
    RaceEventWrite(ai, "CarTypePath", car);
    RaceEventWrite(ai, "CarDatabasePath", car);
    RaceEventWrite(ai, "CarSkin", skin < 1 ? 1 : skin);
    RaceEventWrite(ai, "AIProfileOverride", aiOverride);
    RaceEventWrite(ai, "CarProfileOverride", carOverride);
    RaceEventWrite(ai, "ProfilePath", RaceEventProfile(car, carOverride));
    // Each AI player receives its own copy of the rules, so changing one player's table later does
    // not alter another's.
    RaceEventCopyRules(aiEventRules, ai + KCORE::PropertyPath("EventRules"));
  }
  RaceEventWrite(settings, "Icon", icon);
  return players;
}

// Every random choice comes from the generator passed in, in a fixed order: track, class level,
// money, opponents, laps. Adding or moving a draw changes the events that a given generator state
// produces. The three rule paths are not set here and keep their earlier values.
void RaceEvent::Generate(const KCORE::PropertyPath& path, const KCORE::PropertyPath& templatePath, int mode,
                         int opponents, KCORE::RandomMT& random) {
  // r in [0, 1): the float just below 1 keeps the top end out.
  auto draw = [&random]() {
    return static_cast<double>(random.Next()) * (1.0 / 4294967296.0) * static_cast<double>(0.99999988f);
  };
  auto between = [&draw](int lo, int hi) {
    if (hi < lo) return lo;
    // Both ends are included. For 1 to 3, a draw of 0.5 gives 1 + int(1.5) = 2 and a draw of 0.99
    // gives 1 + int(2.97) = 3. When hi is below lo, lo is returned and no draw is used up.
    return lo + static_cast<int>(draw() * static_cast<double>(hi + 1 - lo));
  };
  const KCORE::PropertyPool* pool = RaceEventPool();
  auto readInt = [&](const char* key, int fallback) {
    const int* value = pool ? pool->GetValuePtr<int>(RaceEventKey(templatePath, key)) : nullptr;
    return value ? *value : fallback;
  };

  eventPath = path;
  gameMode = mode;
  startSpeed = 0.0f;
  countdown = 3000;

  KCORE::Array<KCORE::String> tracks;
  KCORE::Array<KCORE::String> weathers;
  RaceEventReadArray(templatePath, "Tracks", false, tracks);
  RaceEventReadArray(templatePath, "Weathers", false, weathers);
  if (!tracks.IsEmpty()) {
    const std::size_t i = static_cast<std::size_t>(draw() * static_cast<double>(tracks.Size()));
    track = KCORE::PropertyPath(tracks[i].c_str());
    // One draw picks both, so the two lists must run in parallel: the weather at position i
    // belongs to the track at position i. A shorter weather list leaves the path empty for the
    // tracks beyond it.
    weather = i < weathers.Size() ? KCORE::PropertyPath(weathers[i].c_str()) : KCORE::PropertyPath();
  }
  classLevel = between(1, 3);
  // The drawn part is rounded down to a multiple of ten. With a bonus of 500, class level 3 and a
  // drawn 1234, the pool is 500 * 2 + 1230 = 2230.
  moneyPool = readInt("CarClassLevelBonus", 0) * (classLevel - 1) +
              10 * (between(readInt("MinMoneyPool", 0), readInt("MaxMoneyPool", 0)) / 10);
  // A negative count asks for a draw from the template's range, while 0 is kept as a race without
  // opponents.
  aiPlayers = opponents >= 0 ? opponents : between(readInt("MinAI", 0), readInt("MaxAI", 0));
  if (aiPlayers > kMaxOpponents) aiPlayers = kMaxOpponents;

  char text[256];
  // Built only now because the text needs the chosen track and weather and the capped opponent
  // count. snprintf cuts it at 255 characters.
  std::snprintf(text, sizeof text, "%s %s (%s weather, %d opponents)", track.GetLastPartName().c_str(),
                mode == GameModesRacing ? "Race" : "Derby", weather.GetLastPartName().c_str(), aiPlayers);
  title = RaceEventWiden(text);

  if (mode == GameModesRacing) {
    // Only the racing mode draws its laps, so other modes use one draw fewer.
    laps = between(readInt("MinLaps", 1), readInt("MaxLaps", 1));
    aiGameMode = 1;
  } else {
    laps = 99;
    aiGameMode = 2;
  }
  const KCORE::PropertyPath ai = RaceEventKey(templatePath, "AI");
  // Read as required, so a list missing from the template is emptied and does not keep entries
  // from an earlier event.
  RaceEventReadArray(ai, "AICars", false, aiCars);
  RaceEventReadArray(ai, "AISkins", false, aiSkins);
  RaceEventReadArray(ai, "AIProfileOverrides", false, aiProfileOverrides);
  RaceEventReadArray(ai, "CarProfileOverrides", false, carProfileOverrides);
  const std::size_t size = static_cast<std::size_t>(aiPlayers);
  // Gives each list exactly one entry per opponent, and longer lists are cut. WriteRules therefore
  // never has to repeat overrides for an event left as generated.
  aiCars.Resize(size);
  aiSkins.Resize(size);
  aiProfileOverrides.Resize(size);
  carProfileOverrides.Resize(size);
}

}  // namespace KGAME
