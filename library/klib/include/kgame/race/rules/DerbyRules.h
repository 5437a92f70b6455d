#pragma once
// Derby and demo rules. A derby is won by staying in: the rules carry out
// the respawns of wrecked, idle and killed cars each tick, record the order
// in which cars drop out, run the derby's clock and close the derby when
// fewer than two cars are in or the clock runs out. The demo only respawns
// killed cars and never ends. The team divider splits a team derby's cars
// into two teams; the client's derby rules mirror the server's values.

#include "kcore/container/Array.h"
#include "kcore/property/Property.h"
#include "kengine/component/GameComponent.h"
#include "kgame/race/rules/RaceAuthority.h"

namespace KGAME {

class ServerDerbyRules : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerDerbyRules";
  static constexpr int kDefaultGameTimerMs = 1800000;
  static constexpr int kStillIn = 9999;

  ServerDerbyRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                   const KCORE::PropertyPath& name);
  ~ServerDerbyRules() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // Every car racing, contact timers restarted.
  void OnRaceStarted();
  // A disconnected car is handled through its race status.
  void OnPlayerDisconnected(int carId);

  void SetGameView(RaceGameView* view);
  void SetCarAuthority(int carId, RaceCarAuthority* authority);

  int GetGameTimer() const { return gameTimer_.GetOr(0); }
  int GetTotalPlayers() const { return totalPlayers_.GetOr(0); }
  const KCORE::Array<int>& GetDeathOrder() const { return deathOrderList_; }
  const KCORE::Array<int>& GetSortedPlayerList() const { return order_; }
  int GetDeaths() const { return deaths_; }
  // How often the rules closed the race (once per race).
  int GetFinishCalls() const { return finishCalls_; }

 protected:
  struct Player {
    RaceCarAuthority* authority = nullptr;
    bool ownsAuthority = false;
    int carId = -1;
  };
  // The respawn step of one car whose reset was asked for.
  void RespawnStep(Player& player);
  // A car whose contact time ran out or that was killed: wrecked, or reset.
  void KnockOut(Player& player);
  void FinishRaceOnce();
  bool IsRaceStarted() const { return game_ && game_->IsRaceStarted(); }
  bool IsRaceFinished() const { return game_ && game_->IsRaceFinished(); }

  KCORE::Array<Player> players_;

 private:
  void ResetDerby();
  void PublishDeathOrder();

  RaceGameView* game_ = nullptr;
  bool ownsGame_ = false;
  Local<int> gameTimer_;
  Local<int> totalPlayers_;
  LocalArray<int> sortedPlayerList_;
  LocalArray<int> deathOrder_;
  KCORE::Array<int> order_;
  KCORE::Array<int> deathOrderList_;
  int deaths_ = 0;
  int finishCalls_ = 0;
  bool closed_ = false;
};

// The attract-mode demo: respawns killed cars, never counts down, never ends.
class ServerDemoRules : public ServerDerbyRules {
 public:
  static constexpr const char* kClassName = "ServerDemoRules";
  using ServerDerbyRules::ServerDerbyRules;
  void Update(const KENGINE::FrameRecord& frame) override;
};

// The client's mirror of the derby values.
class DerbyRules : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "DerbyRules";

  DerbyRules(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
             const KCORE::PropertyPath& name);
  void Init() override;

  KCORE::Array<int> GetDeathOrder() const;
  KCORE::Array<int> GetSortedPlayerList() const;
  int GetGameTimer() const;

 private:
  RemoteArray<int> sortedPlayerList_;
  RemoteArray<int> deathOrder_;
  Remote<int> gameTimer_;
};

// Splits the cars of a team derby: the car teams found in collection order
// get the team ids 2, 1, 2, 1, ...
class ServerTeamDivider : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerTeamDivider";
  using ServerComponent::ServerComponent;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  // The team id of a position in the collection order.
  static int TeamOf(std::size_t index) { return index % 2 == 1 ? 1 : 2; }
};

}  // namespace KGAME
