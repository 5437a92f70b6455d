/*
 * Collects a player's race statistics, such as frags, wrecks, wins, distances and awards. Each row
 * of the two tables can feed two places: a property under this component and a stored value in a
 * statistics group. Init binds the properties and finds the group, Activate then attaches the
 * stored values, and from there Update adds distances each tick while the event handlers add
 * counts. The boosting flag is shared by all of them and decides whether the rage rows grow as
 * well. ResetStatistics clears the properties and leaves the stored values as they are.
 */
#include "kgame/award/PlayerStatistics.h"

#include <cstdio>
#include <cstring>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/boost/DrivingStyle.h"
#include "kgame/car/component/Car.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// Award names by id; the named awards past these have no name yet, so an
// award event with any other name is not counted (and reported once).
constexpr const char* kPlayerStatisticsAwardNames[] = {"TemplateAward1", "TemplateAward2"};

}  // namespace

// Ties each statistic's id to the name of its property. A null name marks a row that has no
// property and counts only in the stored value.
PlayerStatisticsTracker::PlayerStatisticsTracker(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                                 const PropertyPath& name)
    : ClientComponent(owner, parentPath, name),
      ints_{{kBoostCount, "BoostCount"},           {kWreckCount, "WreckCount"},
            {kFrags, "Frags"},                     {kAirborneFrags, "AirborneFrags"},
            {kDriftingFrags, "DriftingFrags"},     {kGhostRaceFrags, "GhostRaceFrags"},
            {kRageTargetsDestroyed, "RageTargetsDestroyed"}, {kWins, nullptr},
            {kUnlockCarFrags, nullptr}},
      floats_{{kDistanceWithRage, "DistanceDrivenWithRage"},
              {kSlipstreamDistance, "SlipstreamDistance"},
              {kDriftingDistance, "DriftingDistance"},
              {kDriftingDistanceWithRage, "DriftingDistanceWithRage"},
              {kAirtimeDistance, "AirtimeDistance"},
              {kAirtimeWithRage, "AirtimeWithRage"},
              {kAirtime, "Airtime"}} {}

PlayerStatisticsTracker::~PlayerStatisticsTracker() {
  // The receivers' delegates point at this object, so they are released before anything else goes.
  // The award properties were made with new in Init and belong to the list.
  rpcEnabled_.Release();
  rpcDisabled_.Release();
  for (KCORE::Property<int>* award : awards_) delete award;
}

void PlayerStatisticsTracker::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::Update);
  const PropertyPath self = GetFullPath();
  const PropertyPath player = GetParentPath();
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();

  // Cleared before the lookup, so that a missing name, owner or manager leaves no group and
  // Activate attaches nothing.
  group_ = nullptr;
  const KCORE::String* groupName =
      pool ? pool->GetValuePtr<KCORE::String>(self + PropertyPath("StatisticValueGroupName")) : nullptr;
  if (groupName && GetOwner()) {
    auto* manager =
        dynamic_cast<KENGINE::StatisticValueManager*>(GetOwner()->GetComponent(PropertyPath("Statistic.ValueManager")));
    if (manager) group_ = manager->FindValue(groupName->c_str());
  }

  // Award ids: 31 named ones, then one per boost target that exists.
  highestBoostTarget_ = 0;
  // The highest entry found wins and gaps don't matter: with blocks 0, 1 and 4 the result is 4.
  for (int n = 0; n < kMaxBoostTargets; ++n) {
    char entry[16];
    std::snprintf(entry, sizeof entry, "%i", n);
    if (pool && pool->FindBlock(PropertyPath("Data.ObjectProperties.Gameplay.BoostTarget") + PropertyPath(entry)))
      highestBoostTarget_ = n;
  }
  // Init may run again, so the properties of the previous run are freed before the list is
  // rebuilt.
  for (KCORE::Property<int>* award : awards_) delete award;
  awards_.Clear();
  // With 31 named awards and 4 as the highest boost target this makes 36 slots, ids 0 to 35.
  for (int id = 0; id < highestBoostTarget_ + kNamedAwards + 1; ++id) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "Award.%i", id);
    auto* award = new KCORE::Property<int>();
    award->Bind(self + PropertyPath(entry), int{0}, 0u);
    awards_.PushBack(award);
  }

  if (GetOwner()) {
    KCORE::PropertyDelegate enabled =
        KCORE::PropertyDelegate::Make<PlayerStatisticsTracker, &PlayerStatisticsTracker::OnRpcEnabled>(this);
    KCORE::PropertyDelegate disabled =
        KCORE::PropertyDelegate::Make<PlayerStatisticsTracker, &PlayerStatisticsTracker::OnRpcDisabled>(this);
    uint8_t none[KCORE::PropertyFunctionValue::kMaxArguments] = {};
    // Handles from an earlier Init are let go before they are bound again.
    rpcEnabled_.Release();
    rpcDisabled_.Release();
    // Only a receiver that could be bound is registered with the owner.
    if (rpcEnabled_.Bind(self + PropertyPath("RpcBoostEnabled"), enabled, none, 0))
      GetOwner()->RegisterRemoteReceiver(&rpcEnabled_);
    if (rpcDisabled_.Bind(self + PropertyPath("RpcBoostDisabled"), disabled, none, 0))
      GetOwner()->RegisterRemoteReceiver(&rpcDisabled_);
  }

  for (IntRow& row : ints_)
    if (row.name) row.property.Bind(self + PropertyPath(row.name), int{0}, 0u);
  for (FloatRow& row : floats_) row.property.Bind(self + PropertyPath(row.name), 0.0f, 0u);
  drivenDistance_.Bind(self + PropertyPath("DrivenDistance"), 0.0f, 0u);
  currentDrifting_.Bind(self + PropertyPath("CurrentDriftingDistance"), 0.0f, 0u);
  currentAirtime_.Bind(self + PropertyPath("CurrentAirtimeDistance"), 0.0f, 0u);
  fragsDuringRage_.Bind(self + PropertyPath("FragsDuringCurrentRage"), int{0}, 0u);
  allTargetsDestroyed_.Bind(self + PropertyPath("AllTargetsDestroyed"), false, 0u);
  // These four are inputs read from the player's other components; the properties bound before
  // them are the tracker's own results.
  airborne_.Bind(player + PropertyPath("AirtimeAmount.Status"), false);
  slipstream_.Bind(player + PropertyPath("SlipstreamAmount.Amount"), 0.0f);
  drift_.Bind(player + PropertyPath("DriftingAmount.Drift"), 0.0f);
  position_.Bind(player + PropertyPath("RacePositionTracker.Position"), int{0});
  car_ = GetOwner() ? dynamic_cast<Car*>(GetOwner()->GetComponent(player)) : nullptr;
  // Must come last: it clears only what is already bound, the award slots included.
  ResetStatistics();
}

// Touches the properties alone. The stored values in the group carry on across a reset.
void PlayerStatisticsTracker::ResetStatistics() {
  for (IntRow& row : ints_)
    if (row.property.IsBound()) row.property.Set(0);
  for (FloatRow& row : floats_)
    if (row.property.IsBound()) row.property.Set(0.0f);
  if (drivenDistance_.IsBound()) drivenDistance_.Set(0.0f);
  if (currentDrifting_.IsBound()) currentDrifting_.Set(0.0f);
  if (fragsDuringRage_.IsBound()) fragsDuringRage_.Set(0);
  if (allTargetsDestroyed_.IsBound()) allTargetsDestroyed_.Set(false);
  for (KCORE::Property<int>* award : awards_)
    if (award->IsBound()) award->Set(0);
  boosting_ = false;
}

void PlayerStatisticsTracker::Activate(const KENGINE::FrameRecord& frame) {
  ClientComponent::Activate(frame);
  // The cast gives null when the group has no value with this id or holds it with another type;
  // the row then counts in its property only.
  for (IntRow& row : ints_)
    row.value = group_ ? dynamic_cast<KENGINE::StatisticValue<int>*>(group_->FindValueById(row.id)) : nullptr;
  for (FloatRow& row : floats_)
    row.value = group_ ? dynamic_cast<KENGINE::StatisticValue<float>*>(group_->FindValueById(row.id)) : nullptr;
}

// Returns a pointer into the table, so changes through it are lasting, or null for an id that has
// no row.
PlayerStatisticsTracker::IntRow* PlayerStatisticsTracker::FindInt(uint32_t id) {
  for (IntRow& row : ints_)
    if (row.id == id) return &row;
  return nullptr;
}

PlayerStatisticsTracker::FloatRow* PlayerStatisticsTracker::FindFloat(uint32_t id) {
  for (FloatRow& row : floats_)
    if (row.id == id) return &row;
  return nullptr;
}

void PlayerStatisticsTracker::AddInt(uint32_t id, int amount) {
  IntRow* row = FindInt(id);
  if (!row) return;
  // The two targets are independent: either may be missing and the other still counts. A
  // placeholder property is not written.
  if (row->value) row->value->Set(row->value->Get() + amount);
  if (row->property.IsBound() && !row->property.IsPlaceholder()) row->property.Set(row->property.Get() + amount);
}

void PlayerStatisticsTracker::AddFloat(uint32_t id, float amount) {
  FloatRow* row = FindFloat(id);
  if (!row) return;
  // The stored total never goes down, since a negative amount is kept from it, while the property
  // takes any amount.
  if (row->value && amount >= 0.0f) row->value->Set(row->value->Get() + amount);
  if (row->property.IsBound() && !row->property.IsPlaceholder()) row->property.Set(row->property.Get() + amount);
}

void PlayerStatisticsTracker::OnBoostEnabled() {
  // Counted before the event fires, so listeners see the new boost included.
  AddInt(kBoostCount, 1);
  boosting_ = true;
  boostEnabled.Fire();
}

void PlayerStatisticsTracker::OnBoostDisabled() {
  boosting_ = false;
  // The count covers one boost only, and it is already back at 0 when the listeners hear of the
  // end.
  if (fragsDuringRage_.IsBound()) fragsDuringRage_.Set(0);
  boostDisabled.Fire();
}

void PlayerStatisticsTracker::Step(float speed, uint32_t tickMs) {
  // Distance of this tick: 20 ms at a speed of 40 give 0.8. All distance rows below add this same
  // value.
  const float d = static_cast<float>(tickMs) * speed * 0.001f;
  if (drivenDistance_.IsBound()) drivenDistance_.Set(drivenDistance_.Get() + d);
  if (boosting_) AddFloat(kDistanceWithRage, d);
  if (airborne_.GetOr(false)) {
    if (currentAirtime_.IsBound()) currentAirtime_.Set(currentAirtime_.Get() + d);
    AddFloat(kAirtimeDistance, d);
    // This row grows in milliseconds, unlike the distance rows around it.
    AddFloat(kAirtime, static_cast<float>(tickMs));
    if (boosting_) AddFloat(kAirtimeWithRage, d);
  } else if (currentAirtime_.IsBound()) {
    // Back to 0 on the first tick out of the air, so the value always belongs to the current jump.
    // OnFrag relies on that.
    currentAirtime_.Set(0.0f);
  }
  if (slipstream_.GetOr(0.0f) > 0.0f) AddFloat(kSlipstreamDistance, d);
  if (drift_.GetOr(0.0f) > 0.0f) {
    if (currentDrifting_.IsBound()) currentDrifting_.Set(currentDrifting_.Get() + d);
    AddFloat(kDriftingDistance, d);
    if (boosting_) AddFloat(kDriftingDistanceWithRage, d);
  }
}

void PlayerStatisticsTracker::Update(const KENGINE::FrameRecord& frame) {
  // Runs once per tick and therefore uses the tick's step; without a car nothing is driven.
  if (car_) Step(car_->GetVelocity().Length(), frame.gameTicks.tickStepMs);
}

// One frag can count in several rows at once, for example as airborne, drifting and against an
// unlock car. The plain frag count rises on every call, whatever the others decide.
void PlayerStatisticsTracker::OnFrag(int victimCarId) {
  if (boosting_ && fragsDuringRage_.IsBound()) fragsDuringRage_.Set(fragsDuringRage_.Get() + 1);
  // Being off the ground isn't enough: the current jump must have covered the minimum distance.
  if (currentAirtime_.GetOr(0.0f) >= kAirborneFragDistance) AddInt(kAirborneFrags, 1);
  if (drift_.GetOr(0.0f) > 0.0f) AddInt(kDriftingFrags, 1);
  char victim[32];
  std::snprintf(victim, sizeof victim, "Cars.Car%d", victimCarId);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // The victim's description is read only when its path really leads to a car.
  if (GetOwner() && pool && dynamic_cast<Car*>(GetOwner()->GetComponent(PropertyPath(victim)))) {
    const KCORE::String* description = pool->GetValuePtr<KCORE::String>(
        GetOwner()->MakeFullPath(PropertyPath(victim)) + PropertyPath("DatabasePath"));
    // The kind of car is told by a piece of text within its database path.
    if (description && std::strstr(description->c_str(), "13_Unlock")) AddInt(kUnlockCarFrags, 1);
  }
  AddInt(kFrags, 1);
}

void PlayerStatisticsTracker::OnRaceFinished(bool) {
  boosting_ = false;
  // An unbound position reads as 0 and so never counts as a win.
  if (position_.GetOr(0) == 1) AddInt(kWins, 1);
}

void PlayerStatisticsTracker::OnWrecked(int) { AddInt(kWreckCount, 1); }

// The place in the name table is the id, so "TemplateAward2" gives 1. A null or unlisted name
// gives -1.
int PlayerStatisticsTracker::AwardId(const char* name) {
  if (!name) return -1;
  for (int id = 0; id < static_cast<int>(sizeof kPlayerStatisticsAwardNames / sizeof *kPlayerStatisticsAwardNames); ++id)
    if (std::strcmp(kPlayerStatisticsAwardNames[id], name) == 0) return id;
  return -1;
}

void PlayerStatisticsTracker::OnAward(const KCORE::String& name, int) {
  const int id = AwardId(name.c_str());
  if (id < 0 || id >= static_cast<int>(awards_.Size())) {
    // The insert succeeds only the first time a name is seen, which keeps the message to one per
    // name.
    if (unknownAwards_.insert(name.c_str()).second)
      std::fprintf(stderr, "StatisticsTracker: award \"%s\" has no id; not counted\n", name.c_str());
    return;
  }
  KCORE::Property<int>* award = awards_[static_cast<std::size_t>(id)];
  if (award->IsBound()) award->Set(award->Get() + 1);
}

int PlayerStatisticsTracker::GetAward(int id) const {
  // An id outside the list reads as 0, like an award that was never won.
  if (id < 0 || id >= static_cast<int>(awards_.Size())) return 0;
  return awards_[static_cast<std::size_t>(id)]->GetOr(0);
}

int PlayerStatisticsTracker::GetInt(const char* name) const {
  // Reads through the pool by name and not through the tables, so it reaches any int property
  // below this component, "Award.3" among them. A missing one reads as 0.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const int* v = pool ? pool->GetValuePtr<int>(GetFullPath() + PropertyPath(name)) : nullptr;
  return v ? *v : 0;
}

float PlayerStatisticsTracker::GetFloat(const char* name) const {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const float* v = pool ? pool->GetValuePtr<float>(GetFullPath() + PropertyPath(name)) : nullptr;
  return v ? *v : 0.0f;
}

}  // namespace KGAME
