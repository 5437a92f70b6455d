/*
 * Runs a race on the server: it keeps a table of cars indexed by car id and publishes the running
 * order, the player count and the time left as properties. Init collects the cars and ends in
 * ResetRace; OnRaceStarted then marks them as racing, and Update does the frame's work in a fixed
 * sequence: time limit, resets, finishers, order, end of race. Sort turns tracker distances into
 * positions, and respawns and eliminations go through it too. order_ carries over from one sort to
 * the next, and timeoutRunning_ holds from frame to frame until ResetRace clears it.
 */
#include "kgame/race/rules/ServerRaceRules.h"

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/race/standing/RacePositionTracker.h"

namespace KGAME {

using KCORE::PropertyPath;

ServerRaceRules::ServerRaceRules(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                 const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  const PropertyPath self = GetFullPath();
  sortedPlayerList_.Bind(self + PropertyPath("SortedPlayerList"));
  totalPlayers_.Bind(self + PropertyPath("TotalPlayers"), 0);
  raceTimeLeft_.Bind(self + PropertyPath("RaceTimeLeft"), 0);
}

ServerRaceRules::~ServerRaceRules() {
  for (Player& player : players_)
    if (player.ownsAuthority) delete player.authority;
  if (ownsGame_) delete game_;
}

// The caller keeps ownership of the authority passed in: ownsAuthority goes false, so neither the
// destructor nor a later Init deletes it. One that Init made is deleted here first. An id outside
// the table is ignored.
void ServerRaceRules::SetCarAuthority(int carId, RaceCarAuthority* authority) {
  Player* player = Find(carId);
  if (!player) return;
  if (player->ownsAuthority) delete player->authority;
  player->authority = authority;
  player->ownsAuthority = false;
}

ServerRacePositionTracker* ServerRaceRules::GetTracker(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= players_.Size()) return nullptr;
  return players_[static_cast<std::size_t>(carId)].tracker;
}

ServerRaceRules::Player* ServerRaceRules::Find(int carId) {
  if (carId < 0 || static_cast<std::size_t>(carId) >= players_.Size()) return nullptr;
  return &players_[static_cast<std::size_t>(carId)];
}

void ServerRaceRules::Init() {
  ServerComponent::Init();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!game_) {
    game_ = MakeRaceGameView(owner);
    ownsGame_ = game_ != nullptr;
  }
  // Clear drops the raw pointers, so a repeated Init has to delete the owned authorities before
  // it.
  for (Player& player : players_)
    if (player.ownsAuthority) delete player.authority;
  players_.Clear();
  const KCORE::Array<RaceCarEntry> cars = CollectRaceCars(owner, "ServerRaceRules");
  // Ids index the table directly, so its size is the highest id plus one: cars 0 and 3 give four
  // entries, two of them without a car.
  std::size_t count = 0;
  for (const RaceCarEntry& car : cars)
    if (static_cast<std::size_t>(car.carId) + 1 > count) count = static_cast<std::size_t>(car.carId) + 1;
  players_.Resize(count);
  for (const RaceCarEntry& car : cars) {
    Player& player = players_[static_cast<std::size_t>(car.carId)];
    player.carId = car.carId;
    player.human = car.human;
    // The cast gives null when the component is missing or of another type; the other methods
    // check for that.
    if (owner)
      player.tracker = dynamic_cast<ServerRacePositionTracker*>(
          owner->GetComponent(car.path + PropertyPath("RacePositionTracker")));
    player.authority = MakeRaceCarAuthority(owner, car.path);
    player.ownsAuthority = player.authority != nullptr;
  }
  raceTimeout_.Bind(PropertyPath("Settings.Multiplayer.RaceTimeout"), kDefaultRaceTimeoutMs,
                    KCORE::PropertyPoolCreation::Reader);
  SetUpdateMask(KENGINE::HookBits::Update);
  ResetRace();
}

void ServerRaceRules::Reset(const KENGINE::FrameRecord&) { ResetRace(); }

void ServerRaceRules::ResetRace() {
  timeoutRunning_ = false;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* laps = pool ? pool->GetValuePtr<int>(PropertyPath("EventSettings.Laps")) : nullptr;
  laps_ = laps ? *laps : 0;
  const int n = static_cast<int>(players_.Size());
  totalPlayers_.Set(n);
  order_.Clear();
  for (int i = 0; i < n; ++i) {
    Player& player = players_[static_cast<std::size_t>(i)];
    if (player.tracker) {
      // Starting positions run against the ids: of four cars, car 0 gets position 4 and car 3 gets
      // position 1.
      player.tracker->SetPosition(n - i);
      player.tracker->SetFinished(false);
      player.tracker->SetEliminated(false);
    }
    order_.PushBack(i);
  }
  PublishOrder();
}

void ServerRaceRules::PublishOrder() {
  if (sortedPlayerList_.IsBound()) sortedPlayerList_.Set(order_);
}

void ServerRaceRules::OnRaceStarted() {
  for (Player& player : players_)
    if (player.authority) player.authority->SetStatus(kRaceStatusRacing);
  // Sort reads the status to see who is racing, so the statuses have to be set first.
  Sort();
}

void ServerRaceRules::OnRespawned(int) { Sort(); }

void ServerRaceRules::OnOutOfRespawns(int carId) {
  Player* player = Find(carId);
  if (!player || player->carId < 0) return;  // no such car: refused
  // A second report for a car that is already out must not lower totalPlayers_ again.
  if (player->authority && player->authority->GetStatus() == kRaceStatusOut) return;
  totalPlayers_.Set(totalPlayers_.Get() - 1);
  if (player->authority) {
    player->authority->CancelReset();
    player->authority->SetStatus(kRaceStatusOut);
  }
  if (player->tracker) player->tracker->SetEliminated(true);
  // Going from three cars to two lets the race run on; going from two to one ends it.
  if (totalPlayers_.Get() == 1) FinishRace();
  Sort();
}

void ServerRaceRules::FinishRace() {
  if (game_) game_->FinishRace();
}

void ServerRaceRules::Sort() {
  // Every table entry gets a standing, even one without a tracker, so an index into standings_ is
  // also a car id.
  standings_.Clear();
  for (const Player& player : players_) {
    RaceOrderCar car;
    if (player.tracker) {
      car.finished = player.tracker->IsFinished();
      car.raceDistance = player.tracker->GetRaceDistance();
    }
    car.racing = player.authority && player.authority->GetStatus() == kRaceStatusRacing;
    standings_.PushBack(car);
  }
  SortRaceOrder(order_, standings_.Data(), standings_.Size(), &newOrder_);
  for (std::size_t j = 0; j < newOrder_.Size(); ++j) {
    Player& player = players_[static_cast<std::size_t>(newOrder_[j])];
    if (player.tracker) player.tracker->SetPosition(static_cast<int>(j) + 1);
  }
  order_ = newOrder_;
  PublishOrder();
}

void ServerRaceRules::Update(const KENGINE::FrameRecord& frame) {
  const int dt = static_cast<int>(frame.gameTicks.tickStepMs);
  // 1. The time limit after the first human finisher.
  if (timeoutRunning_ && !IsRaceFinished()) {
    raceTimeLeft_.Set(raceTimeLeft_.Get() - dt);
    // The value is not clamped: 10 ms left and a 16 ms step give -6, which ends the race just as 0
    // does.
    if (raceTimeLeft_.Get() < 1) FinishRace();
  }
  // 2. Pending resets.
  for (Player& player : players_) {
    RaceCarAuthority* car = player.authority;
    // A free reset is performed at once; any other needs TryRespawn to succeed first, and a
    // refusal puts the car out.
    if (!car || !car->IsResetRequested()) continue;
    if (car->IsResetFree()) {
      car->PerformReset(player.carId);
    } else if (car->TryRespawn(player.carId)) {
      car->PerformReset(player.carId);
    } else {
      car->SetStatus(kRaceStatusOut);
    }
  }
  if (!IsRaceStarted() || IsRaceFinished()) return;
  // 3. Finishers and the order.
  standings_.Clear();
  for (Player& player : players_) {
    RaceOrderCar car;
    if (player.tracker) {
      player.tracker->AcceptReportedValues();
      // The lap has to exceed laps_: in a three-lap race the car finishes when its tracker reports
      // lap 4. Finished cars are not tested again.
      if (!player.tracker->IsFinished() && player.tracker->GetLap() > laps_) player.tracker->SetFinished(true);
      car.raceDistance = player.tracker->GetRaceDistance();
    }
    standings_.PushBack(car);
  }
  // Only distances are filled in above; when the order is stale, Sort rebuilds the list with the
  // finished and racing flags as well.
  if (IsRaceOrderStale(order_, standings_.Data(), standings_.Size())) Sort();
  // 4. The end of the race.
  if (players_.IsEmpty()) {
    raceTimeLeft_.Set(0);
    FinishRace();
    return;
  }
  // With humans, only they are waited for; a race of AI cars alone is
  // waited for until every car is done (finished or out), the limit
  // starting with its first finisher as it would with the first human's.
  bool anyHuman = false;
  bool allHumansFinished = true;
  bool allCarsDone = true;
  bool anyFinished = false;
  for (const Player& player : players_) {
    // A car without a tracker can never report a finish, so it must not hold the race open.
    if (!player.tracker) continue;
    const bool finished = player.tracker->IsFinished();
    const bool out = player.tracker->IsEliminated() ||
                     (player.authority && player.authority->GetStatus() == kRaceStatusOut);
    anyFinished = anyFinished || finished;
    if (!finished && !out) allCarsDone = false;
    if (!player.human) continue;
    anyHuman = true;
    if (!finished) {
      allHumansFinished = false;
    } else {
      StartTimeout();
    }
  }
  if (!anyHuman && anyFinished) StartTimeout();
  if (anyHuman ? allHumansFinished : allCarsDone) {
    raceTimeLeft_.Set(0);
    FinishRace();
  }
}

// Update calls this every frame once there is a finisher; the guard keeps the limit from starting
// over. The first deduction comes with the next Update.
void ServerRaceRules::StartTimeout() {
  if (timeoutRunning_) return;
  timeoutRunning_ = true;
  raceTimeLeft_.Set(raceTimeout_.IsBound() && !raceTimeout_.IsPlaceholder() ? raceTimeout_.Get()
                                                                           : kDefaultRaceTimeoutMs);
}

}  // namespace KGAME
