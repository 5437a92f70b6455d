#pragma once
// Career challenges: goals (frags, a finishing position, distances driven,
// drifted or flown) that pay money once completed, optionally limited to a
// game mode, a car maker or cars fitted with one maker's parts. The manager
// owns the records and their saved progress; the tracker feeds a race's
// distances into the active ones. The tracker keeps only the active
// challenges' data paths and finds the records through the manager on every
// tick, because a reload of the data replaces every record.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

struct FragInfo;

class Car;
class Career;
struct RaceResults;

enum ChallengeGameMode : int32_t { kChallengeAnyMode = 0, kChallengeRaceMode = 1, kChallengeDerbyMode = 4 };

struct Challenge {
  KCORE::PropertyPath dataPath;
  KCORE::WString title;
  KCORE::WString description;
  int32_t money = 0;
  bool global = false;
  int32_t sortKey = 0;
  int32_t gameMode = kChallengeAnyMode;
  KCORE::String carManufacturer;
  KCORE::String partManufacturer;
  std::vector<KCORE::String> manufacturerSlots;
  int32_t manufacturerPartCount = -1;
  int32_t frags = -1;
  int32_t maxDeaths = -1;
  int32_t minPosition = -1;
  int32_t specificPosition = -1;
  float totalDrivenDistance = 0.0f;
  float totalDriftingDistance = 0.0f;
  float totalAirtimeDistance = 0.0f;
  float longestDriftingDistance = 0.0f;
  float longestAirtimeDistance = 0.0f;
  bool fastestLap = false;

  // Progress, saved with the profile under <SavePath>.<group>.<challenge>.
  KCORE::Property<bool> completed;
  KCORE::Property<int> currentFrags;
  KCORE::Property<float> currentDrivenDistance;
  KCORE::Property<float> currentDriftingDistance;
  KCORE::Property<float> currentAirtimeDistance;

  void BindProgress(const KCORE::PropertyPath& progressTable);
  void ResetProgress();
  bool IsCompleted() const { return completed.IsBound() && completed.Get(); }
  bool HasDistanceGoal() const;
};

// "Game.ChallengeManager": one per game. Its settings "DataPath" and
// "SavePath" name the challenge tables and the progress in the save; a
// reload of the challenge data (the database, or "NumActiveChallenges"
// created or changed) loads every record again.
class ChallengeManager : public KENGINE::ClientComponent, public KCORE::PropertyListener {
 public:
  static constexpr const char* kClassName = "ChallengeManager";
  // "Race" and "Derby" name a mode; any other text, or none, means any mode.
  static int32_t GameModeFromText(const KCORE::String& text);

  ChallengeManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  // Apart from a game (tools and tests): the paths given, nothing placed.
  ChallengeManager(const KCORE::PropertyPath& dataPath, const KCORE::PropertyPath& savePath);
  ~ChallengeManager() override;

  // Finds the career at "Game.Career", listens to the data and loads it.
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void OnPropertyCreated(KCORE::PropertyBlockBase& block, const void* argument) override;
  void OnPropertyChanged(KCORE::PropertyBlockBase& block, const void* argument) override;
  void OnDataChanged();

  void SetCareer(Career* career) { career_ = career; }
  Career* GetCareer() const { return career_; }
  // The current game's mode number (see ChallengeGameMode); the race's
  // "EventSettings.GameMode" unless set.
  void SetGameModeSource(std::function<int32_t()> source) { gameMode_ = std::move(source); }
  const KCORE::PropertyPath& GetDataPath() const { return dataPath_; }
  const KCORE::PropertyPath& GetSavePath() const { return savePath_; }

  // Destroys every record and reads them again from the data; the progress
  // is bound again and the active challenges are selected anew.
  void LoadChallenges();
  void SelectActiveChallenges();
  bool IsChallengeApplicable(const Challenge& challenge) const;
  // Position and deaths -1, air and drift -1.0 when not supplied.
  void CheckChallenge(Challenge& challenge, int32_t position, int32_t deaths, bool fastestLap, float air,
                      float drift);
  // A frag scored by the car with this id (0 is the career player).
  void OnFrag(int32_t attackerCarId);
  // The frag tracker's "FragAdded" event.
  void OnFrag(const FragInfo& frag);
  void OnRaceResults(int32_t position, int32_t deaths, bool fastestLap);
  // The player's results tracker's event.
  void OnRaceResults(const RaceResults& results);
  void PayCompletedRewards();
  void ResetAllChallenges();
  void Reset() { rewardsPending_ = false; }

  Challenge* Find(const KCORE::PropertyPath& dataPath);
  const std::vector<std::unique_ptr<Challenge>>& GetRecords() const { return records_; }
  const std::vector<Challenge*>& GetActive() const { return active_; }
  std::vector<KCORE::PropertyPath> GetActivePaths() const;
  bool AreRewardsPending() const { return rewardsPending_; }
  int GetLoadCount() const { return loads_; }

  // Called with each challenge a check completes (the HUD's notice), as is
  // the event (const Challenge&).
  std::function<void(const Challenge&)> onCompleted;
  KENGINE::Event challengeUpdated;

 private:
  void ListenToData();

  KCORE::ResourceHandle data_;
  KCORE::PropertyTableConnection dataConnection_;
  bool initialised_ = false;
  bool listening_ = false;
  KCORE::PropertyPath dataPath_;
  KCORE::PropertyPath savePath_;
  Career* career_ = nullptr;
  std::function<int32_t()> gameMode_;
  std::vector<std::unique_ptr<Challenge>> records_;
  std::vector<Challenge*> active_;
  bool rewardsPending_ = false;
  int loads_ = 0;
};

// "<player>.ChallengeTracker": feeds one player's distances into the
// active challenges each tick.
class ChallengeTracker : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "ChallengeTracker";
  ChallengeTracker(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  // Apart from a game: fed by hand through Update(TickInput).
  ChallengeTracker();

  // Finds the car at the player's path and "Game.ChallengeManager", binds
  // the player's airtime, drift and statistics values.
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  struct TickInput {
    float dtMs = 0.0f;
    float speed = 0.0f;          // |car velocity|, m/s
    bool airborne = false;       // "AirtimeAmount.Status"
    float drift = 0.0f;          // "DriftingAmount.Drift"
    float currentAirtime = 0.0f; // "StatisticsTracker.CurrentAirtimeDistance"
    float currentDrifting = 0.0f;// "StatisticsTracker.CurrentDriftingDistance"
  };

  // Takes the active list as it is now (its data paths).
  void Init(ChallengeManager* manager);
  void Update(const TickInput& in);
  ChallengeManager* GetManager() const { return manager_; }

 private:
  ChallengeManager* manager_ = nullptr;
  const Car* car_ = nullptr;
  KCORE::Property<bool> airborne_;
  KCORE::Property<float> drift_;
  KCORE::Property<float> currentAirtime_;
  KCORE::Property<float> currentDrifting_;
  std::vector<KCORE::PropertyPath> active_;
};

}  // namespace KGAME
