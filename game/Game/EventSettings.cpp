#include "EventSettings.h"

#include <cstdio>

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
}

KCORE::PropertyPath PlayerEventSettings::GetCarPath() const {
  return KCORE::PropertyPath(carPath_.GetOr(Indexed("Cars.Car%i", index_).ToString()).c_str());
}

EventSettings::EventSettings(const KCORE::PropertyPath& path) : path_(path) {
  gameMode_.Bind(path_, "GameMode", 0);
  aiGameMode_.Bind(path_, "AIGameMode", 0);
  networkMode_.Bind(path_, "NetworkMode", false);
  runMode_.Bind(path_, "RunMode", 0);
}

EventSettings::~EventSettings() {
  for (PlayerEventSettings* player : players_) delete player;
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
