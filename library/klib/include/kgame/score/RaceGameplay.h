#pragma once
// A race's gameplay beside its cars in a headless race: every car's boost,
// slipstream, drift and airtime measurements, score record and collectables
// on the client and the server, the race's scoring and score order, linked
// as the load rules link them, with the boost and scoring tables from the
// property pool. The drivers' boost policy: a car boosts on straights
// (steering near 0, above a speed) when its boost can start.

#include <memory>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kgame/race/session/HeadlessRace.h"

namespace KENGINE {
class GameComponent;
class GameServer;
}  // namespace KENGINE

namespace KGAME {

class CarBoost;
class CollectableField;
class CollectableManager;
class DriftingAmount;
class AirtimeAmount;
class PlayerRaceScore;
class RaceGameplayField;
class ServerCarBoost;
class ServerPlayerRaceScore;
class ServerRaceScore;
class ServerScoreList;
class SlipstreamAmount;
class SlipstreamCatchup;

struct RaceGameplayCarStats {
  int boostsStarted = 0;     // the server's boost starts
  int boostTicks = 0;        // ticks the car boosted
  int slipstreamTicks = 0;   // ticks with an amount above 0
  int collectables = 0;      // touches of the level's collectables
  int awards = 0;            // awards announced (reports included)
  int bestMultiplierTenths = 10;
  int combinedScore = 0;     // at the end
  int scorePosition = -1;    // the server's score order at the end, 0 the best
};

class RaceGameplay : public HeadlessRaceCompanions {
 public:
  // The tables' paths in the current pool.
  explicit RaceGameplay(const KCORE::PropertyPath& boostTable = KCORE::PropertyPath("Data.Boost.RacingBoost"),
                        bool derby = false);
  ~RaceGameplay() override;

  bool Attach(KENGINE::GameClient* client, const std::vector<HeadlessRaceCarParts>& cars) override;
  void Tick(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) override;
  void Detach() override;

  const std::vector<RaceGameplayCarStats>& GetStats() const { return stats_; }
  // The server's score order at the end (car ids, best first).
  const std::vector<int>& GetScoreOrder() const { return scoreOrder_; }
  int GetCollectablesOnLevel() const { return collectablesOnLevel_; }

  struct Parts;  // one car's components

 private:
  void Link();
  void UpdateOrder();

  KCORE::PropertyPath boostTable_;
  bool derby_;
  KENGINE::GameClient* client_ = nullptr;
  KENGINE::GameServer* server_ = nullptr;
  std::vector<HeadlessRaceCarParts> cars_;
  std::vector<std::unique_ptr<Parts>> parts_;
  std::vector<KENGINE::GameComponent*> components_;
  ServerRaceScore* raceScore_ = nullptr;
  ServerScoreList* scoreList_ = nullptr;
  std::unique_ptr<CollectableField> field_;
  std::unique_ptr<RaceGameplayField> order_;
  std::vector<RaceGameplayCarStats> stats_;
  std::vector<int> scoreOrder_;
  int collectablesOnLevel_ = 0;
};

}  // namespace KGAME
