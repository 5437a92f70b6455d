#include "EventSettings.h"

#include <cstdio>
#include <cstring>

#include "kcore/debug/Debug.h"

namespace {
KCORE::PropertyPath Indexed(const char* format, int index) {
  char name[32];
  std::snprintf(name, sizeof name, format, index);
  return KCORE::PropertyPath(name);
}
}  // namespace

PlayerEventSettings::PlayerEventSettings(const KCORE::PropertyPath& eventPath, int index)
    : path_(eventPath + Indexed("Player%i", index)), index_(index) {
  type_.Bind(path_, "Type", Human);
  carPath_.Bind(path_, "CarPath", Indexed("Cars.Car%i", index).ToString());
  id_.Bind(path_, "Id", index);
  carTypePath_.Bind(path_, "CarTypePath", KCORE::String());
  carSkin_.Bind(path_, "CarSkin", 0);
  carTireSkin_.Bind(path_, "CarTireSkin", 0);
  carDatabasePath_.Bind(path_, "CarDatabasePath", KCORE::String());
  aiProfileTable_.Bind(path_, "AIProfileTable", KCORE::String());
  peerId_.Bind(path_, "PeerId", 0);
}

bool PlayerEventSettings::IsValidCarPath(const char* text) {
  if (!text || !*text || std::strchr(text, '*')) return false;
  // No empty part: no leading or trailing dot, no two dots in a row.
  const std::size_t length = std::strlen(text);
  if (text[0] == '.' || text[length - 1] == '.') return false;
  return std::strstr(text, "..") == nullptr;
}

KCORE::PropertyPath PlayerEventSettings::GetCarPath() const {
  const KCORE::PropertyPath fallback = Indexed("Cars.Car%i", index_);
  const KCORE::String text = carPath_.GetOr(fallback.ToString());
  if (IsValidCarPath(text.c_str())) return KCORE::PropertyPath(text.c_str());
  KCORE::DebugOut("EventSettings: player %d's CarPath \"%s\" is refused; %s is used\n", index_, text.c_str(),
                  fallback.ToString().c_str());
  return fallback;
}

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
}

EventSettings::~EventSettings() {
  for (PlayerEventSettings* player : players_) delete player;
}

bool EventSettings::IsUserMadeCity() const {
  const KCORE::String text = GetEventPath().ToString();
  const std::size_t length = std::strlen(kUserMadeCityEventPrefix);
  return std::strncmp(text.c_str(), kUserMadeCityEventPrefix, length) == 0;
}

void EventSettings::CreatePlayerEntries(int count) {
  if (count < 0) count = 0;
  while (players_.size() > static_cast<std::size_t>(count)) {
    delete players_.back();
    players_.pop_back();
  }
  while (players_.size() < static_cast<std::size_t>(count)) {
    players_.push_back(new PlayerEventSettings(path_, static_cast<int>(players_.size())));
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
    if (player->IsHuman() && n-- == 0) return player;
  }
  return nullptr;
}

int EventSettings::GetPlayerIndexInKind(int playerIndex) const {
  if (playerIndex < 0 || static_cast<std::size_t>(playerIndex) >= players_.size()) return -1;
  const bool human = players_[static_cast<std::size_t>(playerIndex)]->IsHuman();
  int position = human ? 0 : CountHumanPlayers();
  for (int i = 0; i < playerIndex; ++i) {
    if (players_[static_cast<std::size_t>(i)]->IsHuman() == human) ++position;
  }
  return position;
}
