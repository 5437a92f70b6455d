/*
 * Runs the boost and scoring side of a headless race: it builds a server and a client component
 * set for each car, wires their events together and steps the client set each tick. Attach has to
 * succeed before Tick does anything useful, and Detach, which the destructor also calls, takes the
 * final scores before it releases the components. Awards travel from the per-car server records to
 * the boosts and to small counters, which fill one statistics entry per car. The race order read
 * from the position trackers is refreshed at the start of a tick and shared by the slipstream
 * components.
 */
#include "kgame/score/RaceGameplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kgame/boost/CarBoost.h"
#include "kgame/boost/DrivingStyle.h"
#include "kgame/boost/ServerBoost.h"
#include "kgame/car/component/Car.h"
#include "kgame/race/standing/RacePositionTracker.h"
#include "kgame/race/state/ServerGameRules.h"
#include "kgame/score/Collectables.h"
#include "kgame/score/RaceScore.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// The format must hold exactly one %d: "Cars.Car%d" with index 3 gives "Cars.Car3". Text beyond 63
// characters would be cut off, giving a different path.
PropertyPath RaceGameplayPath(const char* format, int index) {
  char text[64];
  std::snprintf(text, sizeof text, format, index);
  return PropertyPath(text);
}

// Steering this small and a speed this high count as a straight.
constexpr float kRaceGameplayStraightSteering = 0.08f;
constexpr float kRaceGameplayBoostSpeed = 12.0f;

}  // namespace

// Counts what the server's records and boosts announce. Outside the
// anonymous namespace: RaceGameplay::Parts, which has linkage, holds one.
struct RaceGameplayEar {
  RaceGameplayCarStats* stats = nullptr;
  void OnBoostStarted() { ++stats->boostsStarted; }
  void OnScore(int, int) { ++stats->awards; }
  void OnCollected(int, int kind) {
    // Only pickups of kind 1 are counted; other kinds pass without a trace in the statistics.
    if (kind == 1) ++stats->collectables;
  }
};

// The race order from the server's position trackers.
class RaceGameplayField final : public SlipstreamField {
 public:
  // trackers and cars are indexed by car and may hold null. byPlace goes the other way, from a
  // zero-based place to a car index, and is only as fresh as the last Refresh.
  std::vector<ServerRacePositionTracker*> trackers;
  std::vector<Car*> cars;
  std::vector<int> byPlace;
  // Sorts pairs of place and car index. A car with no tracker or no positive position gets 1000
  // plus its index, so it lands behind the placed cars, in index order. With positions 2, 0, 1 the
  // pairs are (2,0), (1001,1), (1,2), and byPlace becomes 2, 0, 1.
  void Refresh() {
    byPlace.assign(trackers.size(), -1);
    std::vector<std::pair<int, int>> order;
    for (std::size_t i = 0; i < trackers.size(); ++i) {
      const int place = trackers[i] ? trackers[i]->GetPosition() : 0;
      order.push_back({place > 0 ? place : 1000 + static_cast<int>(i), static_cast<int>(i)});
    }
    std::sort(order.begin(), order.end());
    for (std::size_t p = 0; p < order.size(); ++p) byPlace[p] = order[p].second;
  }
  // Returns a place counted from 1, whereas GetCarAtPlace takes one counted from 0. A car not
  // found in byPlace, as before the first Refresh, is reported as first.
  int GetRacePosition(int car) const override {
    for (std::size_t p = 0; p < byPlace.size(); ++p)
      if (byPlace[p] == car) return static_cast<int>(p) + 1;
    return 1;
  }
  int GetCarAtPlace(int place) const override {
    return place >= 0 && static_cast<std::size_t>(place) < byPlace.size() ? byPlace[static_cast<std::size_t>(place)]
                                                                            : -1;
  }
  bool GetCarMotion(int car, KCORE::Vector3& position, KCORE::Vector3& velocity) const override {
    if (car < 0 || static_cast<std::size_t>(car) >= cars.size() || !cars[static_cast<std::size_t>(car)]) return false;
    position = cars[static_cast<std::size_t>(car)]->GetPosition();
    velocity = cars[static_cast<std::size_t>(car)]->GetVelocity();
    return true;
  }
};

// The component pointers here are borrowed: components_ is the list that gets released. The ear is
// held by value and events keep its address, so each Parts is allocated on its own and must not
// move while attached.
struct RaceGameplay::Parts {
  CarBoost* boost = nullptr;
  SlipstreamAmount* slipstream = nullptr;
  SlipstreamCatchup* catchup = nullptr;
  DriftingAmount* drift = nullptr;
  AirtimeAmount* airtime = nullptr;
  PlayerRaceScore* score = nullptr;
  CollectableManager* collectables = nullptr;
  ServerCarBoost* serverBoost = nullptr;
  ServerPlayerRaceScore* record = nullptr;
  RaceGameplayEar ear;
};

RaceGameplay::RaceGameplay(const PropertyPath& boostTable, bool derby) : boostTable_(boostTable), derby_(derby) {}

RaceGameplay::~RaceGameplay() { Detach(); }

// Builds everything in three passes: construct all components, Init them in the order of
// construction, then Link their events. It returns false when there is no client or no current
// server, before any component has been created.
bool RaceGameplay::Attach(KENGINE::GameClient* client, const std::vector<HeadlessRaceCarParts>& cars) {
  client_ = client;
  server_ = KENGINE::GameServer::GetCurrent();
  if (!client_ || !server_) return false;
  cars_ = cars;
  const int n = static_cast<int>(cars.size());
  stats_.assign(cars.size(), RaceGameplayCarStats());
  order_ = std::make_unique<RaceGameplayField>();
  field_ = std::make_unique<CollectableField>();
  collectablesOnLevel_ = field_->AddLevelObjects(nullptr);
  // Each component goes through keep, because components_ drives both the Init pass and the
  // release in Detach. One created without it would get neither.
  auto keep = [&](auto* component) {
    components_.push_back(component);
    return component;
  };
  // The server's side first: the client's requests find their receivers.
  for (int i = 0; i < n; ++i) {
    const PropertyPath car = RaceGameplayPath("Cars.Car%d", i);
    auto parts = std::make_unique<Parts>();
    parts->serverBoost = keep(new ServerRageBoost(server_, car, PropertyPath("Boost")));
    parts->record = keep(new ServerPlayerRaceScore(server_, car, PropertyPath("RaceScore")));
    keep(new ServerSlipstreamAmount(server_, car, PropertyPath("SlipstreamAmount")));
    keep(new ServerDriftingAmount(server_, car, PropertyPath("DriftingAmount")));
    keep(new ServerAirtimeAmount(server_, car, PropertyPath("AirtimeAmount")));
    auto* collect = keep(new ServerCollectableManager(server_, car, PropertyPath("CollectableManager")));
    (void)collect;
    parts_.push_back(std::move(parts));
  }
  if (derby_) {
    raceScore_ = keep(new ServerDerbyRaceScore(server_, PropertyPath("GameMode"), PropertyPath("RaceScore")));
  } else {
    raceScore_ = keep(new ServerRacingRaceScore(server_, PropertyPath("GameMode"), PropertyPath("RaceScore")));
  }
  scoreList_ = keep(new ServerScoreList(server_, PropertyPath(), PropertyPath("ServerScoreList")));
  for (int i = 0; i < n; ++i) {
    const PropertyPath car = RaceGameplayPath("Cars.Car%d", i);
    Parts& p = *parts_[static_cast<std::size_t>(i)];
    p.boost = keep(new RageBoost(client_, car, PropertyPath("Boost")));
    p.slipstream = keep(new SlipstreamAmount(client_, car, PropertyPath("SlipstreamAmount")));
    p.catchup = keep(new SlipstreamCatchup(client_, car, PropertyPath("SlipstreamCatchup")));
    p.drift = keep(new DriftingAmount(client_, car, PropertyPath("DriftingAmount")));
    p.airtime = keep(new AirtimeAmount(client_, car, PropertyPath("AirtimeAmount")));
    p.score = keep(new PlayerRaceScore(client_, car, PropertyPath("RaceScore")));
    p.collectables = keep(new CollectableManager(client_, car, PropertyPath("CollectableManager")));
    // The car index and the field are set before the Init pass below; PlayerRaceScore::Init looks
    // an index up in the properties only if none has been set.
    p.slipstream->SetCarIndex(i);
    p.slipstream->SetField(order_.get());
    p.score->SetCarIndex(i);
    order_->cars.push_back(cars[static_cast<std::size_t>(i)].car);
    // A car without a tracker still adds a null entry, which keeps trackers in step with parts_.
    // Refresh and Link both test for it.
    order_->trackers.push_back(dynamic_cast<ServerRacePositionTracker*>(
        server_->GetComponent(RaceGameplayPath("Cars.Car%d.RacePositionTracker", i))));
  }
  // Init waits until every component exists, so one that looks up another by path does not depend
  // on which was constructed first.
  for (KENGINE::GameComponent* c : components_) c->Init();
  Link();
  return true;
}

void RaceGameplay::Link() {
  using E = KENGINE::Event;
  if (auto* rules = dynamic_cast<ServerGameRules*>(server_->GetComponent(PropertyPath("GameRules")))) {
    rules->raceStarted.Subscribe(E::Bind(raceScore_, &ServerRaceScore::OnRaceStarted));
    rules->raceFinished.Subscribe(E::Bind(raceScore_, &ServerRaceScore::OnRaceFinished));
  }
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    Parts& p = *parts_[i];
    // The ear points into stats_, so that vector must not be resized while the events are
    // connected; Attach gives it its final size beforehand.
    p.ear.stats = &stats_[i];
    ServerPlayerRaceScore* record = p.record;
    record->activationsUpdated.Subscribe(E::Bind(raceScore_, &ServerRaceScore::OnActivationsUpdated));
    record->activationsUpdated.Subscribe(E::Bind(p.serverBoost, &ServerCarBoost::OnActivationsUpdated));
    record->collisionAwarded.Subscribe(E::Bind(raceScore_, &ServerRaceScore::OnCollisionAwarded));
    record->scoreAdded.Subscribe(E::Bind(p.serverBoost, &ServerCarBoost::OnScoreAdded));
    record->scoreAdded.Subscribe(E::Bind(&p.ear, &RaceGameplayEar::OnScore));
    p.serverBoost->boostStarted.Subscribe(E::Bind(&p.ear, &RaceGameplayEar::OnBoostStarted));
    if (auto* collect = dynamic_cast<ServerCollectableManager*>(
            server_->GetComponent(RaceGameplayPath("Cars.Car%d.CollectableManager", static_cast<int>(i)))))
      collect->collectableCollected.Subscribe(E::Bind(raceScore_, &ServerRaceScore::OnCollectableCollected));
    if (auto* position = order_->trackers[i])
      position->lapCompletedEvent.Subscribe(E::Bind(raceScore_, &ServerRaceScore::OnLapCompleted));
    p.collectables->collected.Subscribe(E::Bind(p.boost, &CarBoost::OnCollected));
    p.collectables->collected.Subscribe(E::Bind(&p.ear, &RaceGameplayEar::OnCollected));
    // The tables, as the gameplay table loader hands them over.
    p.serverBoost->OnBoostTableLoaded(boostTable_);
    p.boost->OnBoostTableLoaded(boostTable_);
    p.slipstream->OnBoostTableLoaded(boostTable_);
    p.catchup->OnBoostTableLoaded(boostTable_);
  }
}

void RaceGameplay::Tick(const KENGINE::FrameRecord& frame, bool raceStarted, bool raceFinished) {
  if (!client_) return;
  // The order has to be refreshed before the loop, since the slipstream components read it through
  // the field during their Update.
  order_->Refresh();
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    Parts& p = *parts_[i];
    Car* car = cars_[i].car;
    p.boost->BeginFrame(frame);
    // The drivers' boost: on straights, fast enough, when it can start.
    if (raceStarted && !raceFinished && car && std::fabs(car->GetSteering()) < kRaceGameplayStraightSteering &&
        car->GetSpeed() > kRaceGameplayBoostSpeed && !p.boost->IsBoosting() && p.boost->CanEnable()) {
      // The request is made between BeginFrame and Update, so a boost that starts here is already
      // seen by this tick's Update and counted in boostTicks below.
      p.boost->TryToEnable();
    }
    p.boost->Update(frame);
    p.slipstream->Update(frame);
    p.catchup->Update(frame);
    p.drift->Update(frame);
    p.airtime->Update(frame);
    // Pickups are stepped before the score's Update and reach the boost through the collected
    // event that Link connected.
    if (car) field_->Step(static_cast<int>(i), car->GetPosition(), *p.collectables);
    p.score->Update(frame);
    p.boost->EndFrame(frame);
    RaceGameplayCarStats& s = stats_[i];
    if (p.boost->IsBoosting()) ++s.boostTicks;
    if (p.slipstream->GetAmount() > 0.0f) ++s.slipstreamTicks;
    // The multiplier is kept in whole tenths, cut and not rounded: 2.35 is stored as 23.
    const int tenths = static_cast<int>(p.record->GetComboMultiplier() * 10.0f);
    s.bestMultiplierTenths = std::max(s.bestMultiplierTenths, tenths);
  }
  UpdateOrder();
}

// Copies the standings out of the components into plain members, so that they can still be read
// after Detach has released the components.
void RaceGameplay::UpdateOrder() {
  scoreOrder_ = scoreList_ ? scoreList_->GetOrder() : std::vector<int>();
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    stats_[i].combinedScore = parts_[i]->record->GetCombinedScore();
    stats_[i].scorePosition = scoreList_ ? scoreList_->GetScorePosition(static_cast<int>(i)) : -1;
  }
}

// With no components left it returns at once, so an explicit call followed by the destructor is
// fine. UpdateOrder must come first, as it reads the records and the score list.
void RaceGameplay::Detach() {
  if (components_.empty()) return;
  UpdateOrder();
  // Release runs in reverse order of creation, so the client components go before the server ones
  // they send requests to. parts_ is cleared only afterwards, which keeps the ears alive for as
  // long as the events that point to them.
  for (auto it = components_.rbegin(); it != components_.rend(); ++it) (*it)->Release();
  components_.clear();
  parts_.clear();
  client_ = nullptr;
}

}  // namespace KGAME
