#pragma once
// The server's referee of a lap race: which cars are still in, which have
// finished, the order of the cars, the pending resets of each tick, and
// when the race is over (every human finished, the time limit after the
// first human finisher, one car left, or none at all). With humans in the
// race only they are waited for, and a human out of the race without
// finishing holds it open until one car is left. A race of AI cars alone
// closes when every car has finished or is out, or at the time limit after
// its first finisher; the cars still racing keep their places.

#include <memory>

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"
#include "kgame/race/rules/RaceAuthority.h"
#include "kgame/race/standing/RaceStanding.h"

namespace KGAME {

class ServerRacePositionTracker;

class ServerRaceRules : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerRaceRules";
  // The time limit after the first finisher (the first human's when there
  // are humans) when the settings give none.
  static constexpr int kDefaultRaceTimeoutMs = 60000;

  ServerRaceRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~ServerRaceRules() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  void OnRaceStarted();
  void OnRespawned(int carId);
  void OnOutOfRespawns(int carId);

  // Views the rules work through; found in Init unless given before (the
  // rules then do not own them).
  void SetGameView(RaceGameView* view) { game_ = view; }
  void SetCarAuthority(int carId, RaceCarAuthority* authority);

  const KCORE::Array<int>& GetSortedPlayerList() const { return order_; }
  int GetTotalPlayers() const { return totalPlayers_.GetOr(0); }
  int GetRaceTimeLeft() const { return raceTimeLeft_.GetOr(0); }
  bool IsTimeoutRunning() const { return timeoutRunning_; }
  int GetLaps() const { return laps_; }
  std::size_t GetCarCount() const { return players_.Size(); }
  ServerRacePositionTracker* GetTracker(int carId) const;

 private:
  struct Player {
    ServerRacePositionTracker* tracker = nullptr;
    RaceCarAuthority* authority = nullptr;
    bool ownsAuthority = false;
    bool human = false;
    int carId = -1;
  };

  void ResetRace();
  void Sort();
  void PublishOrder();
  void FinishRace();
  void StartTimeout();
  bool IsRaceStarted() const { return game_ && game_->IsRaceStarted(); }
  bool IsRaceFinished() const { return game_ && game_->IsRaceFinished(); }
  Player* Find(int carId);

  KCORE::Array<Player> players_;  // indexed by car id
  RaceGameView* game_ = nullptr;
  bool ownsGame_ = false;
  LocalArray<int> sortedPlayerList_;
  Local<int> totalPlayers_;
  Local<int> raceTimeLeft_;
  KCORE::Property<int> raceTimeout_;
  KCORE::Array<int> order_;
  KCORE::Array<int> newOrder_;
  KCORE::Array<RaceOrderCar> standings_;
  int laps_ = 0;
  bool timeoutRunning_ = false;
};

}  // namespace KGAME
