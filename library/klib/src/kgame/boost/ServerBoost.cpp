/*
 * Keeps each car's boost on the server: charge, start, burn, cooldown and recharge. Client
 * requests only set flags or change the charge after an ownership check; the tick then decides
 * whether a boost starts, recharges from drift, slipstream, airtime, time and score, and burns
 * last. Gains pass through one function that scales and clamps them. A boost needs a table that
 * was read and accepted first. The rage variant adds charge from damage, and the small components
 * at the end hold the measured values that the tick reads as input.
 */
#include "kgame/boost/ServerBoost.h"

#include <cmath>
#include <cstdio>

#include "GameplayCalls.h"
#include "kengine/engine/FrameRecord.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyArray.h"
#include "kgame/damage/ServerFrags.h"
#include "kgame/damage/ServerTrackers.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/reset/ServerCarLife.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// A missing number reads as 0, which turns that source of charge off rather than making the table
// invalid.
float BoostTableFloat(const PropertyPath& table, const char* key) {
  return GameplayCalls::FloatAt(table + PropertyPath(key), 0.0f);
}

KCORE::HermiteCurve BoostTableCurve(const PropertyPath& table, const char* key) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::HermiteCurve* curve = pool ? pool->GetValuePtr<KCORE::HermiteCurve>(table + PropertyPath(key)) : nullptr;
  return curve ? *curve : KCORE::HermiteCurve();
}

template <class T>
KCORE::Array<T> BoostTableArray(const PropertyPath& table, const char* key) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // The block is looked for first so that a missing array comes back empty. BoostTable::Read then
  // refuses the table if it is one it needs.
  if (!pool || !pool->FindBlock(table + PropertyPath(key))) return {};
  KCORE::PropertyArray<T> array;
  if (!array.Bind(table + PropertyPath(key), KCORE::Array<T>(), KCORE::PropertyPoolCreation::Reader)) return {};
  return array.Get();
}

// The row of a per-level table: a negative level or one past the end takes
// the last entry.
std::size_t BoostLevelRow(int level, std::size_t count) {
  // Row 0 of an empty table does not exist, so callers check the size before they index. With 3
  // rows, level 1 takes row 1, while levels -1 and 5 both take row 2.
  if (count == 0) return 0;
  if (level < 0 || static_cast<std::size_t>(level) >= count) return count - 1;
  return static_cast<std::size_t>(level);
}

}  // namespace

// Everything is read into a local table and moved over only after the checks, so a refused table
// leaves this one unchanged and the reason in error. On success error is cleared.
bool BoostTable::Read(const PropertyPath& path, bool aiPlayer, std::string& error) {
  BoostTable t;
  t.burnTime = BoostTableArray<int>(path, "Burntime");
  // Only the recharge over time has a separate AI value; the other entries are shared with human
  // players.
  t.overTimeRecharge = BoostTableFloat(path, aiPlayer ? "OverTimeRechargeAI" : "OverTimeRecharge");
  t.boostCost = BoostTableFloat(path, "BoostCost");
  t.driftRechargeThreshold = BoostTableFloat(path, "DriftRechargeThreshold");
  t.driftRechargeOverTime = BoostTableCurve(path, "DriftRechargeOverTime");
  t.driftRechargeOverAngle = BoostTableCurve(path, "DriftRechargeOverAngle");
  t.slipstreamRechargeCurve = BoostTableCurve(path, "SlipstreamRechargeCurve");
  t.airtimeRecharge = BoostTableFloat(path, "AirtimeRecharge");
  t.rechargePerActivation = BoostTableFloat(path, "RechargePerActivation");
  t.rechargePerCollectable = BoostTableFloat(path, "RechargePerCollectable");
  t.boostGainMul = BoostTableArray<float>(path, "BoostGainMul");
  t.rechargeOverDistanceToFirst = BoostTableCurve(path, "RechargeOverDistanceToFirst");
  t.rechargePerScore = BoostTableFloat(path, "RechargePerScore");
  t.rageRecharge = BoostTableCurve(path, "RageRecharge");
  t.objectRecharge = BoostTableCurve(path, "ObjectRecharge");
  // A burn time of 0 (or an empty array) would divide the burn by zero.
  if (t.burnTime.Size() == 0) {
    error = "Burntime: no entries";
    return false;
  }
  for (std::size_t i = 0; i < t.burnTime.Size(); ++i) {
    if (t.burnTime[i] <= 0) {
      error = "Burntime[" + std::to_string(i) + "]: must be above 0 ms";
      return false;
    }
  }
  if (t.boostGainMul.Size() == 0) {
    error = "BoostGainMul: no entries";
    return false;
  }
  *this = std::move(t);
  error.clear();
  return true;
}

// --- the boost ------------------------------------------------------------------

ServerCarBoost::ServerCarBoost(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                               const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  const PropertyPath self = GetFullPath();
  rechargedTimes_.Bind(self + PropertyPath("BoostRechargedTimes"), 0);
  shouldBoost_.Bind(self + PropertyPath("ShouldBoost"), false);
  boosting_.Bind(self + PropertyPath("IsBoosting"), false);
  canEnable_.Bind(self + PropertyPath("CanEnable"), false);
  level_.Bind(self + PropertyPath("BoostLevel"), static_cast<char>(0));
  exp_.Bind(self + PropertyPath("BoostExp"), static_cast<char>(0));
  charge_.Bind(self + PropertyPath("BoostCharge"), 0.0f);
}

ServerCarBoost::~ServerCarBoost() {
  // The incoming handles hold delegates with a raw pointer to this object, so they must be
  // released before it is destroyed.
  for (KCORE::PropertyFunctionHandle* h : {&enableBoost_, &disableBoost_, &resetTimer_, &rechargedCompletely_,
                                           &clearBoostCmd_, &fillBoostCmd_, &awardFillCmd_, &collectableFillCmd_,
                                           &tryEnableCmd_, &tryDisableCmd_}) {
    h->Release();
  }
}

void ServerCarBoost::Init() {
  ServerComponent::Init();
  const PropertyPath self = GetFullPath();
  const PropertyPath player = GetParentPath();
  using GameplayCalls::ToClients;
  // These four go out to the clients and carry no arguments; the names are relative to this
  // component's path and have to match on both sides.
  ToClients(this, enableBoost_, self + PropertyPath("EnableBoost"), {});
  ToClients(this, disableBoost_, self + PropertyPath("DisableBoost"), {});
  ToClients(this, resetTimer_, self + PropertyPath("ResetTimer"), {});
  ToClients(this, rechargedCompletely_, self + PropertyPath("BoostRechargedCompletely"), {});
  // The six requests below come in from clients. Their handlers check ownership themselves, since
  // binding them here does not.
  auto receive = [&](KCORE::PropertyFunctionHandle& handle, const char* name, const KCORE::PropertyDelegate& d) {
    GameplayCalls::FromClients(this, handle, self + PropertyPath(name), d, {});
  };
  receive(clearBoostCmd_, "ClearBoost", KENGINE::RpcDelegate0<ServerCarBoost, &ServerCarBoost::OnClearBoost>(this));
  receive(fillBoostCmd_, "FillBoost", KENGINE::RpcDelegate0<ServerCarBoost, &ServerCarBoost::OnFillBoost>(this));
  receive(awardFillCmd_, "AwardFillBoost",
          KENGINE::RpcDelegate0<ServerCarBoost, &ServerCarBoost::OnAwardFillBoost>(this));
  receive(collectableFillCmd_, "CollectableFillBoost",
          KENGINE::RpcDelegate0<ServerCarBoost, &ServerCarBoost::OnCollectableFillBoost>(this));
  receive(tryEnableCmd_, "TryToEnable", KENGINE::RpcDelegate0<ServerCarBoost, &ServerCarBoost::OnTryToEnable>(this));
  receive(tryDisableCmd_, "TryToDisable",
          KENGINE::RpcDelegate0<ServerCarBoost, &ServerCarBoost::OnTryToDisable>(this));

  // Without a car id the value is -1, which makes Owned refuse the clients' requests.
  carId_ = GameplayCalls::IntAt(player + PropertyPath("CarId"), -1);
  health_ = GameplayCalls::Find<ServerCarHealth>(*this, player + PropertyPath("CarHealth"));
  aiPlayer_ = GameplayCalls::BoolAt(self + PropertyPath("AIPlayer"), false);
  rechargeEnabled_ = GameplayCalls::BoolAt(self + PropertyPath("EnableRecharge"), true);
  distanceRecharge_ = GameplayCalls::BoolAt(self + PropertyPath("DistanceToFirstRecharge"), false);
  aiGainMultiplier_ = aiPlayer_ ? GameplayCalls::FloatAt(PropertyPath("Settings.Gameplay.Boost.AI.AIBoostGainMultiplier"),
                                                         1.0f)
                                : 1.0f;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::String database = pool ? pool->GetString(player + PropertyPath("DatabasePath"), KCORE::String())
                                      : KCORE::String();
  // A car without a multiplier of its own gains as the table says.
  carGainMultiplier_ = database.IsEmpty()
                           ? 1.0f
                           : GameplayCalls::FloatAt(PropertyPath(database.c_str()) + PropertyPath("BoostGainMultiplier"),
                                                    1.0f);
  SetUpdateMask(KENGINE::HookBits::Update);
  ResetBoost();
}

void ServerCarBoost::Reset(const KENGINE::FrameRecord&) { ResetBoost(); }

// Starts the car with a full charge and no cooldown. The charge is set directly, so this fill is
// not counted or announced as a recharge. The loaded table and its usable flag stay, so a reset
// needs no new load.
void ServerCarBoost::ResetBoost() {
  cooldownMs_ = 0;
  charge_.Set(1.0f);
  level_.Set(0);
  exp_.Set(0);
  driftTimeMs_ = 0;
  shouldBoost_.Set(false);
  boosting_.Set(false);
  drifting_ = false;
  rechargedTimes_.Set(0);
  pendingScore_ = 0;
  driftGainTotal_ = 0.0f;
  stopRequested_ = false;
}

// The gate in front of each client request: the car needs a valid id, and the current call must
// come from the owner of that car.
bool ServerCarBoost::Owned() const { return carId_ >= 0 && RaceCallOrigin::Owns(carId_); }

bool ServerCarBoost::IsWrecked() const { return health_ && health_->IsWrecked(); }

float ServerCarBoost::ReadInput(const char* relative, float fallback) const {
  return GameplayCalls::FloatAt(GetParentPath() + PropertyPath(relative), fallback);
}

void ServerCarBoost::CallClients(KCORE::PropertyFunctionHandle& handle) { GameplayCalls::Call(handle); }

// The product of the level's gain, the AI gain, the car's own gain and, if switched on, a curve
// over the distance to the first car. With 1.5, 1, 1.2 and no distance gain it is 1.8, so a gain
// of 0.1 adds 0.18.
float ServerCarBoost::GetGainMultiplier() const {
  const std::size_t n = table_.boostGainMul.Size();
  const float levelGain = n ? table_.boostGainMul[BoostLevelRow(GetLevel(), n)] : 1.0f;
  float distance = 1.0f;
  if (distanceRecharge_) distance = table_.rechargeOverDistanceToFirst.Evaluate(ReadInput("DistanceToFirst", 0.0f));
  return levelGain * aiGainMultiplier_ * carGainMultiplier_ * distance;
}

void ServerCarBoost::AddCharge(float amount) {
  // Only gains are scaled. A negative amount is the burn, which must keep the table's burn time
  // whatever multipliers the car has.
  if (amount > 0.0f) amount *= GetGainMultiplier();
  const float old = charge_.Get();
  float now = old + amount;
  if (now <= 0.0f) now = 0.0f;
  if (now >= 1.0f) now = 1.0f;
  // A charge that is not a number (a curve or table gone wrong) reads empty.
  if (std::isnan(now)) now = 0.0f;
  charge_.Set(now);
  // Only crossing kFull from below counts, so a charge that stays full does not repeat the call
  // each tick.
  if (old < kFull && now >= kFull) {
    rechargedTimes_.Set(rechargedTimes_.Get() + 1);
    ++rechargedCalls_;
    CallClients(rechargedCompletely_);
  }
}

// The cost is a threshold and is not deducted at the start: with a cost of 0.25, a charge of
// exactly 0.25 is enough and the burn then uses it up.
bool ServerCarBoost::CanStartBoost() const {
  if (boosting_.Get() || cooldownMs_ != 0 || IsWrecked() || !tableUsable_) return false;
  return charge_.Get() >= table_.boostCost;
}

bool ServerCarBoost::CanRecharge() const {
  // Written as a negated comparison so that a charge that is not a number also refuses. A running
  // boost does not block recharging, so gains and burn can fall in the same tick.
  if (!rechargeEnabled_ || !(charge_.Get() < 1.0f) || IsWrecked()) return false;
  // A missing RaceStarted reads as false, so nothing recharges before the race has begun.
  return GameplayCalls::BoolAt(GetOwnerBase() + PropertyPath("GameRules.RaceStarted"), false);
}

KCORE::PropertyPath ServerCarBoost::GetOwnerBase() const {
  KENGINE::GameClientServerBase* owner = GetOwner();
  return owner ? owner->GetBasePath() : PropertyPath();
}

// The order matters. The cooldown runs down first, so a boost can start in the tick it ends;
// starting comes before burning, so a new boost already burns in its first tick.
void ServerCarBoost::Update(const KENGINE::FrameRecord& frame) {
  const int stepMs = static_cast<int>(frame.gameTicks.tickStepMs);
  cooldownMs_ = cooldownMs_ - stepMs > 0 ? cooldownMs_ - stepMs : 0;
  const bool can = CanStartBoost();
  // Published before a start is handled, so it shows whether a boost could have begun in this
  // tick.
  canEnable_.Set(can);
  if (shouldBoost_.Get()) {
    if (can) {
      StartBoost();
      boostStarted.Fire();
    }
    // A request lasts one tick. One made during the cooldown or with too little charge is dropped,
    // not kept until a boost becomes possible.
    shouldBoost_.Set(false);
  }
  const float drift = ReadInput("DriftingAmount.Drift", 0.0f);
  // The drift must exceed the threshold. One tick at or below it sets the drift time back to 0, so
  // the curve over time starts again.
  if (drift > table_.driftRechargeThreshold) {
    driftTimeMs_ += stepMs;
    drifting_ = true;
  } else {
    drifting_ = false;
    driftTimeMs_ = 0;
  }
  UpdateDriftRecharge();
  // The curve's value is taken in hundredths: 2 adds 0.02 before the gain multiplier, once per
  // tick.
  if (CanRecharge()) AddCharge(table_.slipstreamRechargeCurve.Evaluate(ReadInput("SlipstreamAmount.Amount", 0.0f)) * 0.01f);
  // Asked again because the gain just added may have filled the charge.
  if (CanRecharge()) UpdateRecharge(frame);
  if (boosting_.Get()) UpdateBurn(frame);
}

void ServerCarBoost::UpdateDriftRecharge() {
  if (CanRecharge() && drifting_) {
    // Both curves multiply, the time one being read in seconds: an angle value of 0.02 and, after
    // 500 ms, a time value of 1.5 at 0.5 give a gain of 0.03.
    const float gain = table_.driftRechargeOverAngle.Evaluate(ReadInput("DriftingAmount.Drift", 0.0f)) *
                       table_.driftRechargeOverTime.Evaluate(static_cast<float>(driftTimeMs_) * 0.001f);
    AddCharge(gain);
    // Sums the gains before the multiplier. It only serves to tell below whether a drift that paid
    // out has just ended.
    driftGainTotal_ += gain;
  } else if (driftGainTotal_ > 0.001f) {
    driftTimeMs_ = 0;
    driftGainTotal_ = 0.0f;
  }
}

void ServerCarBoost::UpdateRecharge(const KENGINE::FrameRecord& frame) {
  const float dt = frame.gameTicks.tickStepSeconds;
  const bool airborne = GameplayCalls::BoolAt(GetParentPath() + PropertyPath("AirtimeAmount.Status"), false);
  if (airborne) AddCharge(dt * table_.airtimeRecharge);
  // Rates are per second: 0.05 with a tick of 0.02 s adds 0.001 before the multiplier. Airtime
  // comes on top of this, not instead of it.
  AddCharge(dt * table_.overTimeRecharge);
  // Points collected since the last recharge are paid out at once and cleared, so each is used
  // only once: 50 points at 0.001 give 0.05.
  if (pendingScore_ > 0) {
    AddCharge(static_cast<float>(pendingScore_) * table_.rechargePerScore);
    pendingScore_ = 0;
  }
}

void ServerCarBoost::UpdateBurn(const KENGINE::FrameRecord& frame) {
  const std::size_t n = table_.burnTime.Size();
  // A usable table has burn times above 0; without one the boost ends now.
  const int burn = n ? table_.burnTime[BoostLevelRow(GetLevel(), n)] : 0;
  if (burn > 0) {
    // A full charge lasts as long as the level's burn time. With 2000 ms and a 20 ms tick each
    // tick takes 0.01, so it is gone after about 100 ticks if nothing recharges.
    AddCharge(-static_cast<float>(frame.gameTicks.tickStepMs) / static_cast<float>(burn));
  } else {
    charge_.Set(0.0f);
  }
  if (charge_.Get() < 0.0f) charge_.Set(0.0f);
  // Comparing with exactly 0 works because AddCharge clamps to 0. A stop request waits for this
  // point, so the tick in which it is handled still burns charge.
  if (charge_.Get() == 0.0f || stopRequested_) {
    stopRequested_ = false;
    StopBoost();
  }
  stopRequested_ = false;
}

// The state is set before the clients are told. The boostStarted event is fired by Update, whereas
// StopBoost fires its own event.
void ServerCarBoost::StartBoost() {
  boosting_.Set(true);
  shouldBoost_.Set(false);
  ++enableCalls_;
  CallClients(enableBoost_);
}

void ServerCarBoost::StopBoost() {
  boosting_.Set(false);
  // Each way of stopping through here starts the cooldown, which CanStartBoost needs to see at 0
  // again.
  cooldownMs_ = kCooldownMs;
  CallClients(disableBoost_);
  boostStopped.Fire();
}

// A reset of the car ends a running boost but keeps the charge that is left.
void ServerCarBoost::OnResetDone(int) {
  if (boosting_.Get()) StopBoost();
}

void ServerCarBoost::OnCarWrecked(int, uint32_t) {
  // The charge is lost only when the car was boosting as it was wrecked; otherwise it is kept.
  if (!boosting_.Get()) return;
  StopBoost();
  charge_.Set(0.0f);
}

// Read into a local table first, so a refused one leaves the table in use and its usable flag as
// they were. ReadExtraTable is asked only after the common part has passed.
void ServerCarBoost::OnBoostTableLoaded(PropertyPath table) {
  BoostTable read;
  std::string error;
  if (!read.Read(table, aiPlayer_, error) || !ReadExtraTable(table, error)) {
    tableError_ = error;
    KCORE::DebugPrint(kDebugTarget, "boost table %s refused: %s\n", table.ToString().c_str(), error.c_str());
    return;
  }
  table_ = std::move(read);
  tableUsable_ = true;
  tableError_.clear();
}

// A respawned car waits out the same cooldown as after a boost.
void ServerCarBoost::OnRespawned() { cooldownMs_ = kCooldownMs; }

void ServerCarBoost::OnActivationsUpdated(int, int count) {
  // Activations made while the car can't recharge are lost, unlike score, which is kept for later.
  if (count <= 0 || !CanRecharge()) return;
  // 3 activations at 0.05 each add 0.15 before the multiplier.
  AddCharge(static_cast<float>(count) * table_.rechargePerActivation);
}

// Only collects; UpdateRecharge turns the points into charge. Points earned while recharging is
// off therefore wait until it is possible again.
void ServerCarBoost::OnScoreAdded(int, int points) {
  // Far beyond any award; keeps the sum from overflowing.
  if (points <= 0 || pendingScore_ > (1 << 28)) return;
  pendingScore_ += points;
}

// Starts nothing itself. The request is judged in the next Update, where cooldown, charge, wreck
// state and table are checked.
void ServerCarBoost::OnTryToEnable() {
  if (!Owned() || boosting_.Get()) return;
  shouldBoost_.Set(true);
  stopRequested_ = false;
}

void ServerCarBoost::OnTryToDisable() {
  if (!Owned() || !boosting_.Get()) return;
  shouldBoost_.Set(false);
  // Update ends the boost after that tick's burn, which keeps cooldown and client calls in one
  // place.
  stopRequested_ = true;
}

void ServerCarBoost::OnClearBoost() {
  if (!Owned()) return;
  charge_.Set(0.0f);
}

// Sets the charge directly, so no multiplier applies, and announces it even if the charge was
// already full. BoostRechargedTimes does not count this fill.
void ServerCarBoost::OnFillBoost() {
  if (!Owned()) return;
  CallClients(resetTimer_);
  charge_.Set(1.0f);
  ++rechargedCalls_;
  CallClients(rechargedCompletely_);
}

void ServerCarBoost::OnAwardFillBoost() { OnFillBoost(); }

void ServerCarBoost::OnCollectableFillBoost() {
  if (!Owned()) return;
  // Goes through AddCharge, so the gain multiplier and the upper limit apply, but CanRecharge is
  // not asked.
  AddCharge(table_.rechargePerCollectable);
}

// --- the rage variant -------------------------------------------------------------

ServerRageBoost::ServerRageBoost(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                 const PropertyPath& name)
    : ServerCarBoost(owner, parentPath, name) {}

// Releases only the handle added by this class; the base destructor releases its own.
ServerRageBoost::~ServerRageBoost() { wreckMode_.Release(); }

void ServerRageBoost::Init() {
  ServerCarBoost::Init();
  GameplayCalls::ToClients(this, wreckMode_, GetFullPath() + PropertyPath("SetBoostWreckMode"), {});
  KENGINE::GameClientServerBase* owner = GetOwner();
  const PropertyPath base = owner ? owner->GetBasePath() : PropertyPath();
  // The frag tracker is shared and sits under the owner's base path, while the momentum tracker
  // belongs to this player.
  frags_ = GameplayCalls::Find<ServerFragTracker>(*this, base + PropertyPath("FragTracker"));
  momentum_ = GameplayCalls::Find<ServerMomentumTracker>(*this, GetParentPath() + PropertyPath("MomentumTracker"));
  rageTotal_ = 0.0f;
  objectTotal_ = 0.0f;
}

void ServerRageBoost::OnCarWrecked(int carId, uint32_t timeMs) {
  // The base call comes first so that this car's own boost has ended before the fragger's is
  // looked at.
  ServerCarBoost::OnCarWrecked(carId, timeMs);
  if (!frags_ || !GetOwner()) return;
  const int fragger = frags_->GetWreckSuspect(carId_);
  if (fragger < 0) return;
  char path[64];
  // The fragger's boost is found by its path: id 3 gives "Cars.Car3.Boost".
  std::snprintf(path, sizeof path, "Cars.Car%d.Boost", fragger);
  auto* other = dynamic_cast<ServerCarBoost*>(GetOwner()->GetComponent(PropertyPath(path)));
  // The wreck mode call is sent only if the fragger is boosting at this moment, and it goes out
  // through the wrecked car's own handle.
  if (other && other->IsBoosting()) {
    ++wreckModeCalls_;
    GameplayCalls::Call(wreckMode_);
  }
}

void ServerRageBoost::OnDamageCaused(int) {
  if (!momentum_ || !CanRecharge()) return;
  const float dealt = momentum_->GetLastDealt().Length();
  // A value that is not finite would spoil the sum until it is next cleared, so it is left out.
  // Damage caused while recharging is off is not collected at all.
  if (std::isfinite(dealt)) rageTotal_ += dealt;
}

void ServerRageBoost::OnDamageReceived(int) {
  if (!momentum_ || !CanRecharge()) return;
  // The vectors are added before the length is taken, so their directions matter: (3,0,0) and
  // (0,4,0) give 5, not 7, and opposite hits cancel out.
  const float hit = (momentum_->GetStaticObject() + momentum_->GetDynamicObject()).Length();
  if (std::isfinite(hit)) objectTotal_ += hit;
}

void ServerRageBoost::Update(const KENGINE::FrameRecord& frame) {
  ServerCarBoost::Update(frame);
  const int stepMs = static_cast<int>(frame.gameTicks.tickStepMs);
  rageTimerMs_ = rageTimerMs_ - stepMs > 0 ? rageTimerMs_ - stepMs : 0;
}

void ServerRageBoost::OnRageActivationsUpdated(int, int) {
  // A running timer is not extended by further activations; a new one starts only after it has run
  // out and while the boost is on.
  if (!IsBoosting() || rageTimerMs_ > 0) return;
  rageTimerMs_ = kRageTimerMs;
  ++rageTimerStarts_;
}

void ServerRageBoost::UpdateRecharge(const KENGINE::FrameRecord& frame) {
  ServerCarBoost::UpdateRecharge(frame);
  // The curves are read at the sum of all hits since the last recharge, not hit by hit, and also
  // at 0 when there were none. Clearing the sums afterwards makes each hit count once.
  AddCharge(table_.rageRecharge.Evaluate(rageTotal_));
  AddCharge(table_.objectRecharge.Evaluate(objectTotal_));
  rageTotal_ = 0.0f;
  objectTotal_ = 0.0f;
}

// --- the measurements' mirrors ------------------------------------------------------

ServerDriftingAmount::ServerDriftingAmount(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                           const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

// The base class reads this value as "DriftingAmount.Drift" relative to the player, so the
// component's name must stay in step with that path. Until a value arrives it is 0, which means no
// drift.
void ServerDriftingAmount::Init() {
  ServerComponent::Init();
  drift_.Bind(GetFullPath() + PropertyPath("Drift"), 0.0f);
  SetUpdateMask(KENGINE::HookBits::Update);
}

ServerAirtimeAmount::ServerAirtimeAmount(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                         const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

void ServerAirtimeAmount::Init() {
  ServerComponent::Init();
  airtime_.Bind(GetFullPath() + PropertyPath("Airtime"), 0);
  // Status alone decides whether the boost recharges from airtime; the Airtime count is not read
  // by it.
  status_.Bind(GetFullPath() + PropertyPath("Status"), false);
  SetUpdateMask(KENGINE::HookBits::Update);
}

ServerSlipstreamAmount::ServerSlipstreamAmount(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                               const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

void ServerSlipstreamAmount::Init() {
  ServerComponent::Init();
  // The input of the slipstream recharge curve, read by the boost as "SlipstreamAmount.Amount".
  amount_.Bind(GetFullPath() + PropertyPath("Amount"), 0.0f);
  SetUpdateMask(KENGINE::HookBits::Update);
}

}  // namespace KGAME
