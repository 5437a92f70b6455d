#pragma once
// The race description the load rules read: the event's modes, whether it is
// a test run, its switches and its players. Each value with a property is
// read at the moment it is asked for, so a change affects later reads only.
// It keeps the car and physics databases loaded while it exists, derives the
// track's paths from its database path and starts the loading of a race.

#include <map>
#include <string>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"

namespace KENGINE {
class GameClientServerBase;
}

// One player of the event, under the event's path as "Player%i".
class PlayerEventSettings {
 public:
  enum PlayerType : int { Human = 0, AI = 1, Remote = 2 };

  struct Upgrade {
    KCORE::String name;
    float durability = 0.0f;
  };

  PlayerEventSettings(const KCORE::PropertyPath& eventPath, int index);

  const KCORE::PropertyPath& GetPath() const { return path_; }
  int GetIndex() const { return index_; }
  int GetType() const { return type_.GetOr(Human); }
  void SetType(int type) { type_.Set(type); }
  bool IsHuman() const { return GetType() == Human; }
  // The path of the player's components ("Cars.Car%i" unless set). A value
  // holding '*' or an empty part would let removal patterns and joined
  // paths reach other cars: it is refused with a message and the default
  // taken instead.
  KCORE::PropertyPath GetCarPath() const;
  void SetCarPath(const char* path) { carPath_.Set(KCORE::String(path)); }
  // True when the text may serve as a car path: non-empty, no '*', no
  // empty part.
  static bool IsValidCarPath(const char* text);

  int GetId() const { return id_.GetOr(index_); }
  void SetId(int id) { id_.Set(id); }
  int GetPeerId() const { return peerId_.GetOr(0); }
  void SetPeerId(int id) { peerId_.Set(id); }
  int GetCarSkin() const { return carSkin_.GetOr(1); }
  void SetCarSkin(int skin) { carSkin_.Set(skin < 1 ? 1 : skin); }
  int GetCarTireSkin() const { return carTireSkin_.GetOr(-1); }
  KCORE::String GetCarTypePath() const { return carTypePath_.GetOr(KCORE::String()); }
  void SetCarTypePath(const char* path) { carTypePath_.Set(KCORE::String(path)); }
  KCORE::String GetCarDataPath() const { return carDataPath_.GetOr(KCORE::String()); }
  KCORE::String GetAIProfileTable() const { return aiProfileTable_.GetOr(KCORE::String()); }
  // Copies the car type's "DatabasePath" and "DataPath" into the player's
  // car database and data paths (the type's table is "CarTypePath").
  void Prepare();
  // The driver's display name: the one set explicitly; for an AI player
  // "Settings.Gameplay.AINames.<id>"; for a human "Data.Career.DriverName",
  // else the signed-in profile's name, else "PLAYER 1"; empty otherwise.
  KCORE::String GetDriverName(const char* profileName = nullptr) const;
  void SetDriverName(const char* name) {
    driverName_ = KCORE::String(name ? name : "");
    driverNameSet_ = true;
  }
  // The car's make and model: "MakeAndModel" of the car type's table, kept
  // once found; empty (and looked up again next time) while it is missing.
  const KCORE::String& GetMakeAndModel();
  KCORE::String GetCarDatabasePath() const { return carDatabasePath_.GetOr(KCORE::String()); }
  void SetCarDatabasePath(const char* path) { carDatabasePath_.Set(KCORE::String(path)); }

  // The properties of the entry, for settings bound to them.
  KCORE::PropertyPath TypePath() const { return path_ + KCORE::PropertyPath("Type"); }
  KCORE::PropertyPath IdPath() const { return path_ + KCORE::PropertyPath("Id"); }
  KCORE::PropertyPath CarTypePathPath() const { return path_ + KCORE::PropertyPath("CarTypePath"); }
  KCORE::PropertyPath CarSkinPath() const { return path_ + KCORE::PropertyPath("CarSkin"); }
  KCORE::PropertyPath CarTireSkinPath() const { return path_ + KCORE::PropertyPath("CarTireSkin"); }
  KCORE::PropertyPath CarDatabasePathPath() const { return path_ + KCORE::PropertyPath("CarDatabasePath"); }
  KCORE::PropertyPath AIProfileTablePath() const { return path_ + KCORE::PropertyPath("AIProfileTable"); }
  KCORE::PropertyPath PeerIdPath() const { return path_ + KCORE::PropertyPath("PeerId"); }

  // Installed upgrades, in installation order.
  std::vector<Upgrade> upgrades;
  // The AI profile override chosen by the race set-up; -1 for none.
  int aiOverrideIndex = -1;

 private:
  KCORE::PropertyPath path_;
  int index_;
  KCORE::Property<int> type_;
  KCORE::Property<KCORE::String> carPath_;
  KCORE::Property<int> id_;
  KCORE::Property<KCORE::String> carTypePath_;
  KCORE::Property<int> carSkin_;
  KCORE::Property<int> carTireSkin_;
  KCORE::Property<KCORE::String> carDatabasePath_;
  KCORE::Property<KCORE::String> aiProfileTable_;
  KCORE::Property<int> peerId_;
  KCORE::Property<KCORE::String> carDataPath_;
  KCORE::String driverName_;
  bool driverNameSet_ = false;
  KCORE::String makeAndModel_;
};

class EventSettings {
 public:
  static constexpr int kDefaultCountdown = 3000;  // milliseconds
  static constexpr const char* kUserMadeCityEventPrefix = "Settings.CityCreator.Event";
  static constexpr int kDefaultLaps = 1;
  static constexpr int kDefaultMaxRespawns = 3;
  // The databases the description holds while it exists.
  static const char* const kHeldDatabases[6];
  // The databases the client's and the server's race loads start from.
  static constexpr const char* kClientTemplates = "ClientTemplates";
  static constexpr const char* kServerTemplates = "ServerTemplates";

  // Binds the description's properties under the table and holds the six
  // databases through the current pool's database handler, when there is
  // one.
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

  KCORE::PropertyPath GetEventPath() const { return eventPath_.GetOr(KCORE::PropertyPath()); }
  void SetEventPath(const KCORE::PropertyPath& path) { eventPath_.Set(path); }
  int GetCountdown() const { return countdown_.GetOr(kDefaultCountdown); }
  void SetCountdown(int milliseconds) { countdown_.Set(milliseconds); }
  float GetStartSpeed() const { return startSpeed_.GetOr(0.0f); }
  KCORE::PropertyPath GetTrackDatabasePath() const { return trackDatabasePath_.GetOr(KCORE::PropertyPath()); }
  bool IsBoostEnabled() const { return boostEnabled_.GetOr(false); }
  bool IsBoostGainEnabled() const { return boostGainEnabled_.GetOr(true); }
  bool IsContactTimerEnabled() const { return contactTimerEnabled_.GetOr(false); }
  bool IsEngineBoost() const { return engineBoost_.GetOr(false); }
  bool IsSkipSplitPoints() const { return skipSplitPoints_.GetOr(false); }
  bool IsGrenadeEnabled() const { return grenadeEnabled_.GetOr(false); }
  float GetGrenadePower() const { return grenadePower_.GetOr(0.0f); }
  // True when the race event (or the event path given) lives under the
  // user-made cities' events.
  static bool IsUserMadeCityPath(const char* eventPath);
  bool IsUserMadeCity() const;

  // "NumPlayers" once written; the count of player records before that.
  int GetNumPlayers() const {
    return numPlayers_.IsBound() && !numPlayers_.IsPlaceholder() ? numPlayers_.Get()
                                                                 : static_cast<int>(players_.size());
  }
  void SetNumPlayers(int count) { numPlayers_.Set(count); }
  int GetLaps() const { return laps_.GetOr(kDefaultLaps); }
  void SetLaps(int laps) { laps_.Set(laps); }
  int GetMaxRespawns() const { return maxRespawns_.GetOr(kDefaultMaxRespawns); }
  void SetStartSpeed(float speed) { startSpeed_.Set(speed); }
  void SetTrackDatabasePath(const KCORE::PropertyPath& path) { trackDatabasePath_.Set(path); }
  // The track's values are written by the race set-up: until then they do
  // not exist, so settings bound to them stay unbound (and are reported).
  KCORE::PropertyPath GetWeatherPath() const;
  void SetWeatherPath(const KCORE::PropertyPath& path);
  KCORE::String GetTrackPath() const { return ReadText("Track.Path"); }
  KCORE::String GetStagePath() const { return ReadText("Track.StagePath"); }
  KCORE::String GetGfxSetPath() const { return ReadText("Track.GfxSetPath"); }
  KCORE::String GetSetName() const { return ReadText("Track.SetName"); }
  KCORE::String GetTrackName() const { return ReadText("Track.Name"); }
  KCORE::String GetStageName() const { return ReadText("Track.StageName"); }
  // From "TrackDatabasePath" S.T: set name S, track name T, stage "A", and
  // the paths "Data/Art/Levels/S/", ".../S/T/", ".../S/T/A/". A path with
  // a "/" names a folder of converted records: that folder is the track.
  void ResolveTrackPaths();
  // Where the level's own tables (triggers, effects, object groups) live:
  // the track database path when it holds them; a track given as a folder
  // of converted records ("data/levels/sample/") or under another set's name
  // ("TestRun.sample") keeps them under "Levels.<track>" ("Levels.sample").
  // Without such tables, the track database path.
  KCORE::PropertyPath GetLevelDatabasePath() const;
  // Prepares every player, resolves the track paths and asks the client to
  // load from the database holding "ClientTemplates" and the server from
  // the one holding "ServerTemplates". Either owner may be null.
  void StartRaceLoading(KENGINE::GameClientServerBase* client, KENGINE::GameClientServerBase* server);
  // Deletes every player record.
  void ReleasePlayers();
  bool IsHoldingDatabases() const { return !held_.empty(); }

 private:
  void ResolveTrackFolder(const char* folder);

 public:

  // Flags the race states read and clear: the race skips the pre-race
  // phase, restarts a user-made city, runs on a user-made city.
  bool skipPreRace = false;
  bool secondCityFlag = false;
  bool userMadeCity = false;

  // The path of one of the description's properties ("GameMode",
  // "Countdown", ...), for settings bound to it.
  KCORE::PropertyPath PropertyAt(const char* name) const { return path_ + KCORE::PropertyPath(name); }

  // A test run; no property, false until set.
  bool IsTestRun = false;
  // A test run's race between copies of the program (or its journal
  // replayed): loaded as a local race, but shared by several machines'
  // players, so no one player's knock-out fails it for the others; its
  // rules close it. No property, false until set.
  bool sharedTestRun = false;
  // The user-made city to load and the save it comes from; empty for none.
  KCORE::String cityName;
  KCORE::String saveName;
  float trafficDensityScale = 1.0f;
  int playerStartingGrid = -1;
  int currentEventScore = 0;
  int editorTrackIndex = 0;
  // Automatic tests: 0 none; 1 and 2 select the test compositions.
  int testMode = 0;
  bool testHotLoad = false;
  bool testCarHotLoad = false;
  bool testStayInRace = false;

  // Releases the players, then makes n fresh ones, creating "Player<i>"
  // and "Cars.Car<i>" in the property tree for each.
  void CreatePlayerEntries(int count);
  const std::vector<PlayerEventSettings*>& GetPlayers() const { return players_; }
  // The number of human players.
  int CountHumanPlayers() const;
  // The n-th human player (from 0, in list order); null when there are fewer.
  PlayerEventSettings* GetHumanPlayer(int n) const;
  // The player's position with the humans first and the others after
  // them, each group in list order; -1 for an index outside the list.
  int GetPlayerIndexInKind(int playerIndex) const;

 private:
  KCORE::String ReadText(const char* name) const;
  void WriteText(const char* name, const KCORE::String& value);

  KCORE::PropertyPath path_;
  // The texts WriteText made, held so they outlive the frame they were
  // written in: a value nothing else referenced went with the pool's next
  // change dispatch, before the race's components could bind it.
  std::map<std::string, KCORE::Property<KCORE::String>> writtenTexts_;
  // Held for the same reason: the weather is read when the level loads.
  KCORE::Property<KCORE::PropertyPath> weatherPath_;
  KCORE::Property<int> gameMode_;
  KCORE::Property<int> aiGameMode_;
  KCORE::Property<bool> networkMode_;
  KCORE::Property<int> runMode_;
  KCORE::Property<KCORE::PropertyPath> eventPath_;
  KCORE::Property<int> countdown_;
  KCORE::Property<float> startSpeed_;
  KCORE::Property<KCORE::PropertyPath> trackDatabasePath_;
  KCORE::Property<bool> boostEnabled_;
  KCORE::Property<bool> boostGainEnabled_;
  KCORE::Property<bool> contactTimerEnabled_;
  KCORE::Property<bool> engineBoost_;
  KCORE::Property<bool> skipSplitPoints_;
  KCORE::Property<bool> grenadeEnabled_;
  KCORE::Property<float> grenadePower_;
  KCORE::Property<int> numPlayers_;
  KCORE::Property<int> laps_;
  KCORE::Property<int> maxRespawns_;
  std::vector<PlayerEventSettings*> players_;
  std::vector<KCORE::ResourceHandle> held_;
};
