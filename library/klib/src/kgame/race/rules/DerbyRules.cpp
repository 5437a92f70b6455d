/*
 * Runs a derby on the server and gives clients a readable mirror of its state. Init collects the
 * cars and builds the authority objects through which Update wrecks, respawns or drops them; the
 * race closes when the clock runs out or fewer than two cars are still racing. The drop-out order
 * is published as a property, which DerbyRules and the derby results read. The demo rules reuse
 * the wreck and respawn steps without a clock or an end, and the team divider hands out team ids
 * at load.
 */
#include "kgame/race/rules/DerbyRules.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/race/standing/RaceMirror.h"

namespace KGAME {

using KCORE::PropertyPath;

// ---------------------------------------------------------------------------
// Server derby rules

ServerDerbyRules::ServerDerbyRules(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                   const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  const PropertyPath self = GetFullPath();
  totalPlayers_.Bind(self + PropertyPath("TotalPlayers"), 0);
  sortedPlayerList_.Bind(self + PropertyPath("SortedPlayerList"));
  deathOrder_.Bind(self + PropertyPath("DeathOrder"));
}

// Views and authorities made by Init belong to this object and are deleted here. Those handed in
// through the setters stay with the caller and must outlive their use.
ServerDerbyRules::~ServerDerbyRules() {
  for (Player& player : players_)
    if (player.ownsAuthority) delete player.authority;
  if (ownsGame_) delete game_;
}

// A view set before Init is kept, since Init makes one only when none is present. The caller keeps
// ownership.
void ServerDerbyRules::SetGameView(RaceGameView* view) {
  if (ownsGame_) delete game_;
  game_ = view;
  ownsGame_ = false;
}

// Must follow Init, which sizes players_ and builds its records anew; an id outside the list is
// ignored without deleting anything.
void ServerDerbyRules::SetCarAuthority(int carId, RaceCarAuthority* authority) {
  if (carId < 0 || static_cast<std::size_t>(carId) >= players_.Size()) return;
  Player& player = players_[static_cast<std::size_t>(carId)];
  if (player.ownsAuthority) delete player.authority;
  player.authority = authority;
  player.ownsAuthority = false;
}

void ServerDerbyRules::Init() {
  ServerComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  // A value the load wrote before stays.
  gameTimer_.Bind(GetFullPath() + PropertyPath("GameTimer"), kDefaultGameTimerMs);
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!game_) {
    game_ = MakeRaceGameView(owner);
    ownsGame_ = game_ != nullptr;
  }
  // Init may run again, so the authorities of the previous load are freed before their records are
  // cleared.
  for (Player& player : players_)
    if (player.ownsAuthority) delete player.authority;
  players_.Clear();
  order_.Clear();
  const KCORE::Array<RaceCarEntry> cars = CollectRaceCars(owner, GetFullPath().ToString().c_str());
  std::size_t count = 0;
  // The list is indexed by car id, so it needs the highest id plus one: cars 0 and 2 give three
  // slots. Slot 1 then has no car, which is why the loops over players_ test the authority first.
  for (const RaceCarEntry& car : cars)
    if (static_cast<std::size_t>(car.carId) + 1 > count) count = static_cast<std::size_t>(car.carId) + 1;
  players_.Resize(count);
  for (const RaceCarEntry& car : cars) {
    Player& player = players_[static_cast<std::size_t>(car.carId)];
    player.carId = car.carId;
    player.authority = MakeRaceCarAuthority(owner, car.path);
    player.ownsAuthority = player.authority != nullptr;
    YieldLoading(__LINE__, __FILE__);
    order_.PushBack(car.carId);
  }
  // The list holds the cars in the order they were collected; the update steps do not sort it
  // again.
  if (sortedPlayerList_.IsBound()) sortedPlayerList_.Set(order_);
  ResetDerby();
}

void ServerDerbyRules::Reset(const KENGINE::FrameRecord&) { ResetDerby(); }

// Needs players_ filled, because the player total and the length of the drop-out list both come
// from it.
void ServerDerbyRules::ResetDerby() {
  totalPlayers_.Set(static_cast<int>(players_.Size()));
  deaths_ = 0;
  closed_ = false;
  deathOrderList_.Clear();
  deathOrderList_.Resize(players_.Size(), kStillIn);
  PublishDeathOrder();
}

void ServerDerbyRules::PublishDeathOrder() {
  if (deathOrder_.IsBound()) deathOrder_.Set(deathOrderList_);
}

// Update counts only cars with the racing status, so without this step the first tick would find
// fewer than two and close the race.
void ServerDerbyRules::OnRaceStarted() {
  for (Player& player : players_) {
    if (!player.authority) continue;
    player.authority->SetStatus(kRaceStatusRacing);
    player.authority->RestartContactTimer();
  }
}

void ServerDerbyRules::OnPlayerDisconnected(int carId) {
  if (carId < 0 || static_cast<std::size_t>(carId) >= players_.Size())
    KCORE::DebugOut("ServerDerbyRules: disconnection of car %d refused, the derby has %zu cars\n", carId,
                    players_.Size());
}

void ServerDerbyRules::FinishRaceOnce() {
  // The closing tick may meet both ends (the clock and the last car out):
  // the results, scores and wins go out once.
  if (closed_) return;
  // Set before FinishRace, so that a call coming back in from there returns at once.
  closed_ = true;
  ++finishCalls_;
  if (game_) game_->FinishRace();
}

// Serves a pending reset in one of three ways: a free one is performed with no respawn asked for,
// a paid one is performed if a respawn is granted, and otherwise the car is out for good.
void ServerDerbyRules::RespawnStep(Player& player) {
  RaceCarAuthority* car = player.authority;
  if (!car || !car->IsResetRequested()) return;
  if (car->IsResetFree()) {
    car->PerformReset(player.carId);
    return;
  }
  // HasRespawnLeft is asked first so that a car without respawns does not reach TryRespawn here;
  // its refusal must wait until the drop-out below is recorded.
  if (car->HasRespawnLeft() && car->TryRespawn(player.carId)) {
    car->PerformReset(player.carId);
    car->RestartContactTimer();
    car->SetStatus(kRaceStatusRacing);
    return;
  }
  // The drop-out is on record before the refusal is heard: a human's
  // refusal fails the race at once, and the results taken then place the
  // cars by this order (the car would tie with the winner otherwise).
  car->SetStatus(kRaceStatusOut);
  // The first car out gets 1, the next 2, so a higher number means a longer stay, which is how the
  // derby ranking compares them.
  deaths_ += 1;
  // The record's id was checked when the players were collected.
  deathOrderList_[static_cast<std::size_t>(player.carId)] = deaths_;
  PublishDeathOrder();
  car->TryRespawn(player.carId);
  // Clears the request; if it stayed pending, the next tick would drop the same car again and give
  // it a new number.
  car->CancelReset();
}

// Update calls it on each tick while the status lasts, so a car already wrecked must be left
// alone.
void ServerDerbyRules::KnockOut(Player& player) {
  RaceCarAuthority* car = player.authority;
  // A car that can be wrecked is wrecked as its last hitpoints would wreck
  // it; its own wreck sequence asks for the paid reset once the wreck has
  // been seen, and the respawn step serves that request. Until then it
  // stays wrecked. A car with no wreck of its own is reset at once.
  if (car->IsWrecked() || car->Wreck()) return;
  car->RequestPaidReset();
}

void ServerDerbyRules::Update(const KENGINE::FrameRecord& frame) {
  // closed_ is tested as well, so ticks stop even if the game view does not report the finish.
  if (!IsRaceStarted() || IsRaceFinished() || closed_) return;
  gameTimer_.Set(gameTimer_.Get() - static_cast<int>(frame.gameTicks.tickStepMs));
  // The tick is not cut short here: the cars still get their wreck and respawn steps after the
  // clock has run out.
  if (gameTimer_.Get() < 1) FinishRaceOnce();
  int in = 0;
  for (Player& player : players_) {
    if (!player.authority) continue;
    const int status = player.authority->GetStatus();
    // Knocking out comes before the respawn step, so a reset requested at once by a car without a
    // wreck is served in the same tick.
    if (status == kRaceStatusContactTimeOut || status == kRaceStatusKilled) KnockOut(player);
    RespawnStep(player);
    // The status is read afresh because RespawnStep may have put the car back in the race or out
    // of it.
    if (player.authority->GetStatus() == kRaceStatusRacing) ++in;
  }
  if (in < 2) FinishRaceOnce();
}

// Acts on killed cars but not on contact time-outs, and does not ask whether a race has started.
void ServerDemoRules::Update(const KENGINE::FrameRecord&) {
  for (Player& player : players_) {
    if (!player.authority) continue;
    if (player.authority->GetStatus() == kRaceStatusKilled) KnockOut(player);
    RespawnStep(player);
  }
}

// ---------------------------------------------------------------------------
// Client mirror


DerbyRules::DerbyRules(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath, const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {
  sortedPlayerList_.Bind(GetFullPath() + PropertyPath("SortedPlayerList"), KCORE::Array<int>(),
                         KCORE::PropertyPoolCreation::Reader);
  deathOrder_.Bind(GetFullPath() + PropertyPath("DeathOrder"), KCORE::Array<int>(),
                   KCORE::PropertyPoolCreation::Reader);
}

void DerbyRules::Init() {
  ClientComponent::Init();
  gameTimer_.Bind(GetFullPath() + PropertyPath("GameTimer"), 0);
  SetUpdateMask(KENGINE::HookBits::EndFrame);
}

KCORE::Array<int> DerbyRules::GetDeathOrder() const { return ReadServerArray(GetClient(), deathOrder_); }
KCORE::Array<int> DerbyRules::GetSortedPlayerList() const { return ReadServerArray(GetClient(), sortedPlayerList_); }

int DerbyRules::GetGameTimer() const {
  return ReadServerValue(GetClient(), gameTimer_, 0);
}

// ---------------------------------------------------------------------------
// Team divider

void ServerTeamDivider::Init() {
  ServerComponent::Init();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KENGINE::GameClientServerBase* owner = GetOwner();
  if (!pool || !owner) return;
  const KCORE::PropertyBlockTable* cars = pool->FindTable(owner->GetBasePath() + PropertyPath("Cars"));
  if (!cars) return;
  std::size_t index = 0;
  for (const KCORE::PropertyBlockTable* car : cars->GetTables()) {
    const PropertyPath info = car->GetPath() + PropertyPath("TeamInfo");
    // A car without TeamInfo uses up no index: if the second of three cars lacks it, the others
    // get TeamOf(0) and TeamOf(1).
    if (!pool->FindTable(info)) continue;
    // The component is reset before the id is written, so the reset cannot undo the assignment.
    if (KENGINE::GameComponent* component = owner->GetComponent(info)) component->Reset(KENGINE::FrameRecord());
    pool->SetValue<int>(info + PropertyPath("TeamID"), TeamOf(index++));
  }
}

// The division is complete after Init, so no frame hooks are requested.
void ServerTeamDivider::Reset(const KENGINE::FrameRecord&) { SetUpdateMask(0); }

}  // namespace KGAME
