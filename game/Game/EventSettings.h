#pragma once
// The race description the load rules read: the event's modes, whether it is
// a test run, and its players. Each value with a property is read at the
// moment it is asked for, so a change affects later reads only.

#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

// One player of the event, under the event's path as "Player%i".
class PlayerEventSettings {
 public:
  enum PlayerType : int { Human = 0, AI = 1, Remote = 2 };

  PlayerEventSettings(const KCORE::PropertyPath& eventPath, int index);

  const KCORE::PropertyPath& GetPath() const { return path_; }
  int GetIndex() const { return index_; }
  int GetType() const { return type_.GetOr(Human); }
  void SetType(int type) { type_.Set(type); }
  // The path of the player's components ("Cars.Car%i" unless set).
  KCORE::PropertyPath GetCarPath() const;
  void SetCarPath(const char* path) { carPath_.Set(KCORE::String(path)); }

 private:
  KCORE::PropertyPath path_;
  int index_;
  KCORE::Property<int> type_;
  KCORE::Property<KCORE::String> carPath_;
};

class EventSettings {
 public:
  explicit EventSettings(const KCORE::PropertyPath& path);
  EventSettings(const EventSettings&) = delete;
  EventSettings& operator=(const EventSettings&) = delete;
  ~EventSettings();

  const KCORE::PropertyPath& GetPath() const { return path_; }
  int GetGameMode() const { return gameMode_.GetOr(0); }
  int GetAIGameMode() const { return aiGameMode_.GetOr(0); }
  bool GetNetworkMode() const { return networkMode_.GetOr(false); }
  int GetRunMode() const { return runMode_.GetOr(0); }
  void SetGameMode(int mode) { gameMode_.Set(mode); }
  void SetAIGameMode(int mode) { aiGameMode_.Set(mode); }
  void SetNetworkMode(bool network) { networkMode_.Set(network); }
  void SetRunMode(int mode) { runMode_.Set(mode); }

  // A test run; no property, false until set.
  bool IsTestRun = false;

  // Makes the description hold n players (new ones at the end, surplus
  // ones deleted from the end).
  void CreatePlayerEntries(int count);
  const std::vector<PlayerEventSettings*>& GetPlayers() const { return players_; }

 private:
  KCORE::PropertyPath path_;
  KCORE::Property<int> gameMode_;
  KCORE::Property<int> aiGameMode_;
  KCORE::Property<bool> networkMode_;
  KCORE::Property<int> runMode_;
  std::vector<PlayerEventSettings*> players_;
};
