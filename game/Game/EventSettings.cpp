/*
 * Holds the set-up of a race as properties under one event path, with an entry for each player
 * under "Player0", "Player1" and so on. CreatePlayerEntries builds the entries; StartRaceLoading
 * then fills in their car data, derives the track's names and folders from the track database
 * path, and lets client and server load their components, in that order. Values pass through the
 * current property pool, so other code can read them by path. Without a pool the text and weather
 * writers do nothing. The settings own the player entries, and a new set of entries ends the old
 * one.
 */
#include "EventSettings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/Unicode.h"
#include "kengine/engine/GameClientServerBase.h"

namespace {
// 32 characters are enough for the formats used here: the longest, "Cars.Car%i", takes at most 8 +
// 11 = 19 with the lowest int.
KCORE::PropertyPath Indexed(const char* format, int index) {
  char name[32];
  std::snprintf(name, sizeof name, format, index);
  return KCORE::PropertyPath(name);
}
}  // namespace

// The index supplies the defaults that tell players apart: player 2 of event "E" lives at
// "E.Player2", with Id 2 and the car path "Cars.Car2".
PlayerEventSettings::PlayerEventSettings(const KCORE::PropertyPath& eventPath, int index)
    : path_(eventPath + Indexed("Player%i", index)), index_(index) {
  type_.Bind(path_, "Type", Human);
  carPath_.Bind(path_, "CarPath", Indexed("Cars.Car%i", index).ToString());
  id_.Bind(path_, "Id", index);
  carTypePath_.Bind(path_, "CarTypePath", KCORE::String());
  carSkin_.Bind(path_, "CarSkin", 1);
  carTireSkin_.Bind(path_, "CarTireSkin", -1);
  carDatabasePath_.Bind(path_, "CarDatabasePath", KCORE::String());
  aiProfileTable_.Bind(path_, "AIProfileTable", KCORE::String());
  peerId_.Bind(path_, "PeerId", 0);
  carDataPath_.Bind(path_, "CarDataPath", KCORE::String());
}

// Copies the database and data paths from the car type's table into the player's own properties. A
// path the table lacks leaves the player's value as it was, and an empty car type changes nothing.
void PlayerEventSettings::Prepare() {
  const KCORE::String type = GetCarTypePath();
  if (type.IsEmpty()) return;
  const KCORE::PropertyPath table(type.c_str());
  KCORE::Property<KCORE::String> database;
  if (database.BindExisting(table + KCORE::PropertyPath("DatabasePath"))) carDatabasePath_.Set(database.Get());
  KCORE::Property<KCORE::String> data;
  if (data.BindExisting(table + KCORE::PropertyPath("DataPath"))) carDataPath_.Set(data.Get());
}

// Looked up on first use and then kept, so a found name stays even if the car type is set anew. An
// empty result isn't kept as an answer: the next call looks again. The reference returned is to
// the member and lasts as long as this entry.
const KCORE::String& PlayerEventSettings::GetMakeAndModel() {
  if (!makeAndModel_.IsEmpty()) return makeAndModel_;
  const KCORE::String type = GetCarTypePath();
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (type.IsEmpty() || !pool) return makeAndModel_;
  const KCORE::PropertyPath path = KCORE::PropertyPath(type.c_str()) + KCORE::PropertyPath("MakeAndModel");
  if (const KCORE::String* text = pool->GetValuePtr<KCORE::String>(path)) {
    // The text may be stored plain or wide; the plain form is tried first and the wide one is
    // converted to UTF-8.
    makeAndModel_ = *text;
  } else if (const KCORE::WString* wide = pool->GetValuePtr<KCORE::WString>(path)) {
    makeAndModel_ = KCORE::WideToUtf8(wide->c_str());
  }
  return makeAndModel_;
}

// The first source that has a name wins: one set on this entry, then for an AI its row in the name
// table, and for a human the career name, the profile name and at last "PLAYER 1". Any other type
// has no name.
KCORE::String PlayerEventSettings::GetDriverName(const char* profileName) const {
  if (driverNameSet_) return driverName_;
  if (GetType() == AI) {
    char name[64];
    // The row is chosen by the Id property and not by the player's index; Id 3 reads
    // "Settings.Gameplay.AINames.3".
    std::snprintf(name, sizeof name, "Settings.Gameplay.AINames.%i", GetId());
    KCORE::Property<KCORE::String> text;
    if (text.BindExisting(KCORE::PropertyPath(name))) return text.Get();
    KCORE::Property<KCORE::WString> wide;
    if (wide.BindExisting(KCORE::PropertyPath(name))) return KCORE::WideToUtf8(wide.Get().c_str());
    return KCORE::String();
  }
  if (GetType() != Human) return KCORE::String();
  KCORE::Property<KCORE::WString> career;
  if (career.BindExisting(KCORE::PropertyPath("Data.Career.DriverName")) && !career.Get().IsEmpty()) {
    // Narrowed character by character, as the name tables hold plain text.
    KCORE::String narrow;
    for (const KCORE::wchar16* c = career.Get().c_str(); *c; ++c) {
      const char ch = static_cast<char>(*c);
      narrow += KCORE::String(&ch, 1);
    }
    return narrow;
  }
  // The same path again, now as plain text, for a career name that is not stored wide.
  KCORE::Property<KCORE::String> careerText;
  if (careerText.BindExisting(KCORE::PropertyPath("Data.Career.DriverName")) && !careerText.Get().IsEmpty()) {
    return careerText.Get();
  }
  if (profileName) return KCORE::String(profileName);
  return KCORE::String("PLAYER 1");
}

// "Cars.Car0" passes, while "Cars..Car0", ".Cars" and "Cars.*" are refused. The empty text has to
// be ruled out first, since the check of the last character reads at length - 1.
bool PlayerEventSettings::IsValidCarPath(const char* text) {
  if (!text || !*text || std::strchr(text, '*')) return false;
  // No empty part: no leading or trailing dot, no two dots in a row.
  const std::size_t length = std::strlen(text);
  if (text[0] == '.' || text[length - 1] == '.') return false;
  return std::strstr(text, "..") == nullptr;
}

// Gives a path that passed IsValidCarPath or else the player's default one, so callers need no
// check of their own. A refused path is logged on each call.
KCORE::PropertyPath PlayerEventSettings::GetCarPath() const {
  const KCORE::PropertyPath fallback = Indexed("Cars.Car%i", index_);
  const KCORE::String text = carPath_.GetOr(fallback.ToString());
  if (IsValidCarPath(text.c_str())) return KCORE::PropertyPath(text.c_str());
  KCORE::DebugOut("EventSettings: player %d's CarPath \"%s\" is refused; %s is used\n", index_, text.c_str(),
                  fallback.ToString().c_str());
  return fallback;
}

const char* const EventSettings::kHeldDatabases[6] = {"Data.Cars",    "Data.Parts",   "Data.Helpers",
                                                      "Data.Helpers.AeroHelper", "Data.Physics",
                                                      "Data.Physics.Steering"};

EventSettings::EventSettings(const KCORE::PropertyPath& path) : path_(path) {
  gameMode_.Bind(path_, "GameMode", 0);
  aiGameMode_.Bind(path_, "AIGameMode", 0);
  networkMode_.Bind(path_, "NetworkMode", false);
  runMode_.Bind(path_, "RunMode", 0);
  eventPath_.Bind(path_, "EventPath", KCORE::PropertyPath());
  countdown_.Bind(path_, "Countdown", kDefaultCountdown);
  startSpeed_.Bind(path_, "StartSpeed", 0.0f);
  trackDatabasePath_.Bind(path_, "TrackDatabasePath", KCORE::PropertyPath());
  boostEnabled_.Bind(path_, "BoostEnabled", false);
  boostGainEnabled_.Bind(path_, "BoostGainEnabled", true);
  contactTimerEnabled_.Bind(path_, "ContactTimerEnabled", false);
  engineBoost_.Bind(path_, "EngineBoost", false);
  skipSplitPoints_.Bind(path_, "SkipSplitPoints", false);
  grenadeEnabled_.Bind(path_, "GrenadeEnabled", false);
  grenadePower_.Bind(path_, "GrenadePower", 0.0f);
  numPlayers_.Bind(path_, "NumPlayers", 0);
  laps_.Bind(path_, "Laps", kDefaultLaps);
  maxRespawns_.Bind(path_, "MaxRespawns", kDefaultMaxRespawns);
  // The cars' and the physics' tables stay loaded for as long as races can
  // be set up.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // With no pool or no database handler nothing is held, and the settings still work.
  KCORE::ResourceHandlerDatabase* handler = pool ? pool->FindResourceHandler() : nullptr;
  if (handler) {
    for (const char* database : kHeldDatabases) {
      KCORE::ResourceHandle held = handler->GetDatabase(KCORE::PropertyPath(database));
      // Keeping the handle is what keeps the database loaded. One that gives no handle is passed
      // over.
      if (held) held_.push_back(std::move(held));
    }
  }
}

EventSettings::~EventSettings() { ReleasePlayers(); }

// The entries are owned through raw pointers, so a pointer got from GetHumanPlayer is dead after
// this.
void EventSettings::ReleasePlayers() {
  for (PlayerEventSettings* player : players_) delete player;
  players_.clear();
}

// Gives an empty string both for a missing property and for an empty one; callers can't tell them
// apart.
KCORE::String EventSettings::ReadText(const char* name) const {
  KCORE::Property<KCORE::String> text;
  return text.BindExisting(path_ + KCORE::PropertyPath(name)) ? text.Get() : KCORE::String();
}

void EventSettings::WriteText(const char* name, const KCORE::String& value) {
  if (!KCORE::PropertyPool::GetCurrent()) return;
  // The bound property is kept by name, so later writes reuse it. If binding fails, the unbound
  // entry stays in the map and the next write tries again.
  KCORE::Property<KCORE::String>& text = writtenTexts_[name];
  if (!text.IsBound() && !text.Bind(path_ + KCORE::PropertyPath(name), value, 0)) return;
  text.Set(value);
}

KCORE::PropertyPath EventSettings::GetWeatherPath() const {
  KCORE::Property<KCORE::PropertyPath> weather;
  return weather.BindExisting(path_ + KCORE::PropertyPath("Track.WeatherPath")) ? weather.Get() : KCORE::PropertyPath();
}

// Works as WriteText does, with a single member in place of the map.
void EventSettings::SetWeatherPath(const KCORE::PropertyPath& weather) {
  if (!KCORE::PropertyPool::GetCurrent()) return;
  const KCORE::PropertyPath at = path_ + KCORE::PropertyPath("Track.WeatherPath");
  if (!weatherPath_.IsBound() && !weatherPath_.Bind(at, weather, 0)) return;
  weatherPath_.Set(weather);
}

namespace {

// One table is enough, either at the path itself (the empty part) or at one of the three below it.
// A path with a slash is a folder and can't name a table.
bool EventSettingsHasLevelTables(const KCORE::PropertyPool& pool, const std::string& path) {
  if (path.empty() || path.find('/') != std::string::npos) return false;
  for (const char* part : {"", ".Trigger", ".Group", ".Effect"}) {
    if (pool.FindTable(KCORE::PropertyPath((path + part).c_str()))) return true;
  }
  return false;
}

}  // namespace

// Finds the path under which the level's tables lie. A database path that has them is returned as
// it is; otherwise the track's name is tried under "Levels", so "data/levels/sample/" leads to
// "Levels.sample". If that has no tables either, the database path comes back unchanged.
KCORE::PropertyPath EventSettings::GetLevelDatabasePath() const {
  const KCORE::PropertyPath database = GetTrackDatabasePath();
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  std::string text = database.ToString().c_str();
  if (!pool || EventSettingsHasLevelTables(*pool, text)) return database;
  // The track's name: the last folder of a records folder, else the part
  // after the set's name.
  while (!text.empty() && text.back() == '/') text.pop_back();
  std::string track;
  if (text.find('/') != std::string::npos) {
    track = text.substr(text.find_last_of('/') + 1);
  } else if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
    // In "City.Downtown.Day" the dots are at 4 and 13, so 13 - 4 - 1 = 8 characters give
    // "Downtown". Without a second dot the count becomes huge and substr stops at the end of the
    // text.
    track = text.substr(dot + 1, text.find('.', dot + 1) - dot - 1);
  }
  const std::string levels = "Levels." + track;
  if (track.empty() || !EventSettingsHasLevelTables(*pool, levels)) return database;
  return KCORE::PropertyPath(levels.c_str());
}

// Splits a dotted path into set and track: "City.Downtown.Day" gives the set "City", the track
// "Downtown" and the path "Data/Art/Levels/City/Downtown/". A path with a slash is a folder and is
// handled by ResolveTrackFolder, which writes the same six properties.
void EventSettings::ResolveTrackPaths() {
  const KCORE::String database = GetTrackDatabasePath().ToString();
  const char* text = database.c_str();
  if (std::strchr(text, '/')) {
    ResolveTrackFolder(text);
    return;
  }
  const char* dot = std::strchr(text, '.');
  const KCORE::String set = dot ? KCORE::String(text, static_cast<std::size_t>(dot - text)) : KCORE::String(text);
  KCORE::String track;
  if (dot) {
    // Only the second part names the track.
    const char* end = std::strchr(dot + 1, '.');
    track = end ? KCORE::String(dot + 1, static_cast<std::size_t>(end - dot - 1)) : KCORE::String(dot + 1);
  }
  WriteText("Track.SetName", set);
  WriteText("Track.Name", track);
  WriteText("Track.StageName", KCORE::String("A"));
  const KCORE::String gfx = KCORE::String("Data/Art/Levels/") + set + KCORE::String("/");
  const KCORE::String trackPath = gfx + track + KCORE::String("/");
  WriteText("Track.GfxSetPath", gfx);
  WriteText("Track.Path", trackPath);
  WriteText("Track.StagePath", trackPath + KCORE::String("A/"));
}

// For "data/levels/sample/" the name is "sample", the set name "levels", the set path
// "data/levels/" and the stage path "data/levels/sample/A/".
void EventSettings::ResolveTrackFolder(const char* folder) {
  // A folder of converted records ("data/levels/sample/"): the track is the
  // folder, its scene "<folder>/<name>.scne", the set the folder above.
  std::string path = folder;
  while (!path.empty() && path.back() == '/') path.pop_back();
  const std::size_t cut = path.find_last_of('/');
  const std::string set = cut == std::string::npos ? std::string() : path.substr(0, cut);
  const std::string track = cut == std::string::npos ? path : path.substr(cut + 1);
  // The set is itself a path; only its last folder is the set's name. Without a slash in it the
  // whole text is used.
  const std::size_t setCut = set.find_last_of('/');
  WriteText("Track.SetName", KCORE::String(setCut == std::string::npos ? set.c_str() : set.c_str() + setCut + 1));
  WriteText("Track.Name", KCORE::String(track.c_str()));
  WriteText("Track.StageName", KCORE::String("A"));
  // An empty set stays empty, as adding the slash would turn it into the root folder.
  WriteText("Track.GfxSetPath", KCORE::String((set.empty() ? set : set + "/").c_str()));
  WriteText("Track.Path", KCORE::String((path + "/").c_str()));
  WriteText("Track.StagePath", KCORE::String((path + "/A/").c_str()));
}

// The car and track properties are written before any component loads, so that components can read
// them while loading. Either side may be null, as when only one of them runs here.
void EventSettings::StartRaceLoading(KENGINE::GameClientServerBase* client, KENGINE::GameClientServerBase* server) {
  for (PlayerEventSettings* player : players_) player->Prepare();
  ResolveTrackPaths();
  if (client) client->LoadComponents(KCORE::PropertyPath(kClientTemplates));
  if (server) server->LoadComponents(KCORE::PropertyPath(kServerTemplates));
}

bool EventSettings::IsUserMadeCityPath(const char* eventPath) {
  // A string_view can't be made from null, so the caller must pass a real string.
  return std::string_view(eventPath).starts_with(kUserMadeCityEventPrefix);
}

bool EventSettings::IsUserMadeCity() const {
  const KCORE::String text = GetEventPath().ToString();
  return IsUserMadeCityPath(text.c_str());
}

// Replaces all earlier entries. A negative count is taken as 0, which just empties the list.
void EventSettings::CreatePlayerEntries(int count) {
  ReleasePlayers();
  if (count < 0) count = 0;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  for (int i = 0; i < count; ++i) {
    if (pool) {
      // Both tables are created before the entry below binds its properties to them.
      pool->CreateTable(path_ + Indexed("Player%i", i), nullptr, 0);
      pool->CreateTable(Indexed("Cars.Car%i", i), nullptr, 0);
    }
    players_.push_back(new PlayerEventSettings(path_, i));
  }
}

int EventSettings::CountHumanPlayers() const {
  int count = 0;
  for (const PlayerEventSettings* player : players_) count += player->IsHuman() ? 1 : 0;
  return count;
}

PlayerEventSettings* EventSettings::GetHumanPlayer(int n) const {
  if (n < 0) return nullptr;
  for (PlayerEventSettings* player : players_) {
    // n goes down only at human players, because the right side isn't evaluated for others. With
    // human, AI, human, n = 1 passes the first and returns the third.
    if (player->IsHuman() && n-- == 0) return player;
  }
  return nullptr;
}

// Gives the player's place in an order with all humans first and the rest after them, each kind in
// list order. For human, AI, human, AI the indices 0 to 3 give 0, 2, 1 and 3. An index outside the
// list gives -1.
int EventSettings::GetPlayerIndexInKind(int playerIndex) const {
  if (playerIndex < 0 || static_cast<std::size_t>(playerIndex) >= players_.size()) return -1;
  const bool human = players_[static_cast<std::size_t>(playerIndex)]->IsHuman();
  int position = human ? 0 : CountHumanPlayers();
  for (int i = 0; i < playerIndex; ++i) {
    if (players_[static_cast<std::size_t>(i)]->IsHuman() == human) ++position;
  }
  return position;
}
