/*
 * Turns collision velocities into armor and health loss for each car, and wrecks a car whose
 * health runs out. The per-car component holds armor, tuning and timers; the rules component holds
 * the table of cars by id and the clock. A damage notice reaches the rules, which ask the victim
 * to process its impacts; the victim scales and filters each one and hands the survivors back to
 * the rules, which change armor and health. The rules also run down the cars' timers, so a car has
 * to be in their table for its cooldown to end.
 */
#include "kgame/damage/ServerHitpointDamage.h"

#include <cmath>

#include "DamageCalls.h"
#include "kcore/time/FrameRecord.h"
#include "kgame/damage/ServerFrags.h"
#include "kgame/damage/ServerTrackers.h"
#include "kgame/race/state/RaceCallOrigin.h"
#include "kgame/reset/ServerCarLife.h"

namespace KGAME {

namespace {

using KCORE::PropertyPath;

// Falls back on values that are not finite as well as on missing ones. A NaN threshold, for
// instance, would fail the comparison in ApplyImpact and block all damage.
float HitpointFloat(const PropertyPath& table, const char* key, float fallback) {
  const float value = DamageCalls::FloatAt(table + PropertyPath(key), fallback);
  return std::isfinite(value) ? value : fallback;
}

// A missing curve is replaced by a default-constructed one, so out does not keep what it held
// before.
void HitpointCurve(const PropertyPath& table, const char* key, KCORE::HermiteCurve& out) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::HermiteCurve* curve = pool ? pool->GetValuePtr<KCORE::HermiteCurve>(table + PropertyPath(key)) : nullptr;
  out = curve ? *curve : KCORE::HermiteCurve();
}

}  // namespace

// --- per car --------------------------------------------------------------------

ServerPlayerHitpointDamage::ServerPlayerHitpointDamage(KENGINE::GameClientServerBase* owner,
                                                       const PropertyPath& parentPath, const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  // Read in the constructor because it is the default for the two health bindings below.
  initialHealthLevel_ = DamageCalls::FloatAt(GetFullPath() + PropertyPath("InitialHealthLevel"), 1.0f);
  resetArmorOnRespawn_ = DamageCalls::BoolAt(GetFullPath() + PropertyPath("ResetArmorOnRespawn"), true);
  const PropertyPath player = GetParentPath();
  armorPoints_.Bind(player + PropertyPath("DamageRules.ArmorPoints"));
  health_.Bind(player + PropertyPath("DamageRules.HealthLevel"), initialHealthLevel_);
  initialHealth_.Bind(player + PropertyPath("DamageRules.InitialHealthLevel"), initialHealthLevel_);
  DamageCalls::ToClients(this, destroySector_, GetFullPath() + PropertyPath("DestroySector"), {KCORE::PROPERTY_INT});
  armor_.value.fill(tuning_.armorPoints);
}

ServerPlayerHitpointDamage::~ServerPlayerHitpointDamage() {
  setDamageEnabled_.Release();
  destroySector_.Release();
  requestWreck_.Release();
  requestRepair_.Release();
}

// Looks up the components this car works with. Any of them may be absent, which is why later code
// tests these pointers before use.
void ServerPlayerHitpointDamage::Init() {
  ServerComponent::Init();
  respawnProtectionMs_ = 0;
  armorChanged_ = true;
  const PropertyPath own = GetFullPath();
  const PropertyPath player = GetParentPath();
  enableDamage_ = DamageCalls::BoolAt(own + PropertyPath("EnableDamage"), true);
  carId_ = DamageCalls::IntAt(player + PropertyPath("CarId"), -1);
  isRace_ = DamageCalls::BoolAt(own + PropertyPath("IsRace"), false);
  carHealth_ = DamageCalls::Find<ServerCarHealth>(*this, player + PropertyPath("CarHealth"));
  KENGINE::GameClientServerBase* owner = GetOwner();
  const PropertyPath root = owner ? owner->GetBasePath() : PropertyPath();
  frags_ = DamageCalls::Find<ServerFragTracker>(*this, root + PropertyPath("FragTracker"));
  momentum_ = DamageCalls::Find<ServerMomentumTracker>(*this, player + PropertyPath("MomentumTracker"));
  rules_ = DamageCalls::Find<ServerHitpointDamageRules>(*this, root + PropertyPath("DamageRules.HitpointDamageRules"));
  rival_ = DamageCalls::Find<ServerPlayerRivalTracker>(*this, player + PropertyPath("RivalTracker"));
  DamageCalls::FromClients(
      this, requestWreck_, own + PropertyPath("RequestWreck"),
      KENGINE::RpcDelegate0<ServerPlayerHitpointDamage, &ServerPlayerHitpointDamage::OnRequestWreck>(this), {});
  DamageCalls::FromClients(
      this, requestRepair_, own + PropertyPath("RequestRepair"),
      KENGINE::RpcDelegate0<ServerPlayerHitpointDamage, &ServerPlayerHitpointDamage::OnRequestRepair>(this), {});
  DamageCalls::FromClients(
      this, setDamageEnabled_, own + PropertyPath("SetDamageEnabled"),
      KENGINE::RpcDelegate1<ServerPlayerHitpointDamage, bool, &ServerPlayerHitpointDamage::OnSetDamageEnabled>(this),
      {KCORE::PROPERTY_BOOL});
  respawnProtectionSettingMs_ = DamageCalls::IntAt(PropertyPath(kRespawnProtectionPath), 0);
  aiProtection_ = DamageCalls::BoolAt(own + PropertyPath("EnableAIToAIDamageProtection"), false);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KCORE::String database =
      pool ? pool->GetString(player + PropertyPath("DatabasePath"), KCORE::String()) : KCORE::String();
  if (!database.IsEmpty()) {
    const PropertyPath db(database.c_str());
    receivedMultiplier_ = DamageCalls::FloatAt(db + PropertyPath("ReceivedDamageMultiplier"), 1.0f);
    // Zero is accepted; a negative or non-finite multiplier counts as 1.
    if (!std::isfinite(receivedMultiplier_) || receivedMultiplier_ < 0.0f) receivedMultiplier_ = 1.0f;
    desc_.Load(db + PropertyPath("Damage"));
  }
  // Must follow the reading of carId_, since AddCar files the car by its id. The rules also
  // collect cars in their own Init, so either side may be initialised first; adding the same car
  // twice fills the same slot.
  if (rules_) rules_->AddCar(this);
  SetUpdateMask(KENGINE::HookBits::Update);
}

// Reads the table into a fresh tuning and swaps it in whole, so nothing from an earlier table
// remains. Armor is refilled to the new maximum and the cooldown ends, while health is left alone.
void ServerPlayerHitpointDamage::OnDamageTableLoaded(PropertyPath table) {
  HitpointTuning t;
  t.armorPoints = HitpointFloat(table, "ArmorPoints", 1.0f);
  t.armorDamageScale = HitpointFloat(table, "ArmorDamageScale", 1.0f);
  HitpointCurve(table, "CarCollisionDamageScale", t.carCollisionScale);
  HitpointCurve(table, "StaticEnvironmentDamageScale", t.staticScale);
  HitpointCurve(table, "DynamicEnvironmentDamageScale", t.dynamicScale);
  t.carCollisionThreshold = HitpointFloat(table, "CarCollisionDamageThreshold", 0.0f);
  t.staticThreshold = HitpointFloat(table, "StaticEnvironmentDamageThreshold", 0.0f);
  t.dynamicThreshold = HitpointFloat(table, "DynamicEnvironmentDamageThreshold", 0.0f);
  t.shockwaveThreshold = HitpointFloat(table, "ShockwaveDamageThreshold", 0.0f);
  HitpointCurve(table, "ArmorDamagePenetration", t.penetration);
  tuning_ = t;
  cooldownMs_ = 0;
  armor_.value.fill(tuning_.armorPoints);
  armorChanged_ = true;
}

void ServerPlayerHitpointDamage::Reset(const KENGINE::FrameRecord&) {
  cooldownMs_ = 0;
  armor_.value.fill(tuning_.armorPoints);
  if (health_.IsBound() && initialHealth_.IsBound()) health_.Set(initialHealth_.Get());
  armorChanged_ = true;
}

// Starts the protection time and restores health. Unlike Reset, it refills armor only if the
// setting allows and leaves the cooldown running.
void ServerPlayerHitpointDamage::OnRespawned() {
  respawnProtectionMs_ = respawnProtectionSettingMs_;
  if (resetArmorOnRespawn_) armor_.value.fill(tuning_.armorPoints);
  if (health_.IsBound() && initialHealth_.IsBound()) health_.Set(initialHealth_.Get());
  armorChanged_ = true;
}

// Publishes armor at most once per frame, however many changes were made. Code that alters armor_
// must set armorChanged_, or the property keeps the old values.
void ServerPlayerHitpointDamage::Update(const KENGINE::FrameRecord&) {
  if (!armorChanged_) return;
  armorChanged_ = false;
  if (!armorPoints_.IsBound()) return;
  KCORE::Array<float> values;
  for (float a : armor_.value) values.PushBack(a);
  armorPoints_.Set(values);
}

// Replaces the armor directly: no sector events are sent and health does not change, unlike damage
// that goes through the rules.
void ServerPlayerHitpointDamage::SetArmor(const DamagePointEncoding::ArmorStatus& armor) {
  armor_ = armor;
  armorChanged_ = true;
}

bool ServerPlayerHitpointDamage::IsWrecked() const { return carHealth_ && carHealth_->IsWrecked(); }

// Read from the property pool on each call, so a change applies from the next impact on.
bool ServerPlayerHitpointDamage::Protected() const {
  return DamageCalls::BoolAt(GetParentPath() + PropertyPath("DamageProtection.Enabled"), false);
}

bool ServerPlayerHitpointDamage::Owned() const { return carId_ >= 0 && RaceCallOrigin::Owns(carId_); }

// Offers the stored impacts in a fixed order: cars, static objects, shockwave, dynamic objects,
// then recoil. The order decides the result, because ApplyDamage starts the cooldown and
// ApplyImpact refuses impacts while it runs. The first impact that gets through therefore shuts
// out the rest of the report.
void ServerPlayerHitpointDamage::ProcessImpacts() {
  if (!momentum_ || !rules_ || IsWrecked()) return;
  if (isRace_ && DamageCalls::BoolAt(GetParentPath() + PropertyPath("RacePositionTracker.Finished"), false)) return;
  const auto& sources = momentum_->GetSources();
  const auto& velocities = momentum_->GetVelocities();
  const std::size_t n = sources.size() < velocities.size() ? sources.size() : velocities.size();
  for (std::size_t i = 0; i < n; ++i) {
    ServerPlayerHitpointDamage* source = rules_->GetCar(sources[i]);
    if (!source || source == this || source->IsWrecked()) continue;
    // Both cars must have the flag set; one protected car can still be hurt by an unprotected one.
    if (aiProtection_ && source->aiProtection_) continue;
    ApplyImpact(sources[i], velocities[i], tuning_.carCollisionThreshold, tuning_.carCollisionScale);
  }
  ApplyImpact(-1, momentum_->GetStaticObject(), tuning_.staticThreshold, tuning_.staticScale);
  // Shockwaves have a threshold of their own but share the scale curve of static objects.
  ApplyImpact(-1, momentum_->GetShockwave(), tuning_.shockwaveThreshold, tuning_.staticScale);
  ApplyImpact(-1, momentum_->GetDynamicObject(), tuning_.dynamicThreshold, tuning_.dynamicScale);
  // A car also suffers from what it dealt, at half strength and with no attacker, so nobody is
  // tagged for it. A dealt velocity of (8, 0, 6) comes back as (4, 0, 3), which is a speed of 5.
  const KCORE::Vector3& dealt = momentum_->GetLastDealt();
  ApplyImpact(-1, KCORE::Vector3(dealt.x * 0.5f, dealt.y * 0.5f, dealt.z * 0.5f), tuning_.carCollisionThreshold,
              tuning_.carCollisionScale);
}

void ServerPlayerHitpointDamage::ApplyImpact(int attacker, const KCORE::Vector3& v, float threshold,
                                             const KCORE::HermiteCurve& scale) {
  if (!rules_) return;
  const float xx = v.x * v.x;
  const float yy = v.y * v.y;
  const float zz = v.z * v.z;
  const float speed = std::sqrt((xx + yy) + zz);
  // Written as a negated comparison so that NaN is refused too. The lower limit also keeps the
  // later division by speed from dividing by zero, and a sum that overflowed to infinity stops
  // here.
  if (!(speed >= 0.00001f) || !std::isfinite(speed) || !enableDamage_) return;
  const float c = scale.Evaluate(speed);
  if (!(c > 0.001f)) return;
  if (cooldownMs_ > 0 || Protected() || respawnProtectionMs_ > 0 || IsWrecked()) return;
  // Comes before the threshold test, so a bump too weak to do damage still marks the attacker as
  // suspect. It comes after the protection tests, so a protected car gets no suspect.
  if (attacker != -1 && frags_) frags_->RegisterHit(carId_, attacker, rules_->GetClock());
  const float d = c * receivedMultiplier_;
  if (!(d >= threshold)) return;
  // Armor loss is a whole number of at least 1. With c = 0.5, a multiplier of 2 and an armor scale
  // of 40, d is 1.0 and a is 40; a scaled value of 0.3 would truncate to 0 and is raised to 1.
  const float scaled = d * tuning_.armorDamageScale;
  // 2147483520 is the largest float below the int limit; casting anything bigger would be
  // undefined.
  int a = scaled < 2147483520.0f ? static_cast<int>(scaled) : 2147483520;
  if (a < 1) a = 1;
  // Dividing by speed gives a unit direction: (4, 0, 3) at speed 5 becomes (0.8, 0, 0.6).
  const DamagePointEncoding::ArmorStatus split =
      desc_.SplitDamage(v.x / speed, v.y / speed, v.z / speed, static_cast<float>(a));
  // Health is based on d, before the armor scale, so that scale affects health only through the
  // armor that is left.
  rules_->ApplyDamage(carId_, attacker, split, d, speed, rules_->GetClock());
  armorChanged_ = true;
}

// The hit has to be registered before the wreck, because the frag tracker ignores hits on a car it
// already holds as wrecked. With attacker -1 an earlier suspect stays in place and can still get
// the frag.
void ServerPlayerHitpointDamage::Wreck(int attacker, uint32_t timeMs) {
  if (attacker >= 0) {
    if (frags_) frags_->RegisterHit(carId_, attacker, timeMs);
    if (rival_) rival_->SetRival(attacker);
  }
  if (carHealth_) carHealth_->Wreck(carId_, timeMs);
}

// A client may wreck its own car, but not during cooldown or protection. No attacker is named, so
// a suspect from an earlier hit remains.
void ServerPlayerHitpointDamage::OnRequestWreck() {
  if (!Owned()) return;
  if (cooldownMs_ > 0 || respawnProtectionMs_ > 0 || Protected() || IsWrecked() || !carHealth_) return;
  carHealth_->Wreck(carId_, rules_ ? rules_->GetClock() : 0);
}

void ServerPlayerHitpointDamage::OnRequestRepair() {
  if (!Owned() || !carHealth_) return;
  carHealth_->Repair();
}

void ServerPlayerHitpointDamage::OnSetDamageEnabled(bool enabled) {
  if (!Owned()) return;
  enableDamage_ = enabled;
}

// --- rules ----------------------------------------------------------------------

ServerHitpointDamageRules::ServerHitpointDamageRules(KENGINE::GameClientServerBase* owner,
                                                     const PropertyPath& parentPath, const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

ServerHitpointDamageRules::~ServerHitpointDamageRules() { damageDealt_.Release(); }

void ServerHitpointDamageRules::Init() {
  ServerComponent::Init();
  DamageCalls::ToClients(this, damageDealt_, GetFullPath() + PropertyPath("DamageDealt"),
                         {KCORE::PROPERTY_INT, KCORE::PROPERTY_INT, KCORE::PROPERTY_FLOAT, KCORE::PROPERTY_FLOAT});
  if (KENGINE::GameClientServerBase* owner = GetOwner()) {
    for (KENGINE::GameComponent* c : owner->FindComponentsByPattern("Cars.Car#.HitpointDamage")) {
      if (auto* car = dynamic_cast<ServerPlayerHitpointDamage*>(c)) AddCar(car);
    }
  }
  SetUpdateMask(KENGINE::HookBits::Update);
}

// Files the car under its id and points it back at these rules. A later car with the same id takes
// over the slot. The table holds plain pointers, so a car must stay alive while its slot can be
// used.
void ServerHitpointDamageRules::AddCar(ServerPlayerHitpointDamage* car) {
  if (!car) return;
  const int id = car->GetCarId();
  if (id < 0 || id >= ServerFragTracker::kMaxCars) return;
  if (static_cast<std::size_t>(id) >= cars_.size()) cars_.resize(static_cast<std::size_t>(id) + 1, nullptr);
  cars_[static_cast<std::size_t>(id)] = car;
  car->rules_ = this;
}

ServerPlayerHitpointDamage* ServerHitpointDamageRules::GetCar(int carId) const {
  if (carId < 0 || static_cast<std::size_t>(carId) >= cars_.size()) return nullptr;
  return cars_[static_cast<std::size_t>(carId)];
}

void ServerHitpointDamageRules::Reset(const KENGINE::FrameRecord&) {
  for (ServerPlayerHitpointDamage* car : cars_) {
    if (car) car->cooldownMs_ = 0;
  }
}

void ServerHitpointDamageRules::Update(const KENGINE::FrameRecord& frame) {
  // Impacts between two updates are stamped with this time.
  clockMs_ = frame.gameTicks.tickTimeMs;
  const int step = static_cast<int>(frame.gameTicks.tickStepMs);
  for (ServerPlayerHitpointDamage* car : cars_) {
    if (!car) continue;
    // Stops at exactly 0: with a step of 33, a cooldown of 100 goes to 67, 34, 1 and 0.
    if (car->cooldownMs_ > 0) car->cooldownMs_ = car->cooldownMs_ > step ? car->cooldownMs_ - step : 0;
    // Kept from running below the int range over a long game.
    if (car->respawnProtectionMs_ > -1000000000) car->respawnProtectionMs_ -= step;
  }
}

void ServerHitpointDamageRules::OnDamageReceived(int carId) {
  if (ServerPlayerHitpointDamage* car = GetCar(carId)) car->ProcessImpacts();
}

// Ends the cooldown so that it does not carry over into the repaired car; respawn protection is
// separate and keeps running.
void ServerHitpointDamageRules::OnCarRepaired(int carId) {
  if (ServerPlayerHitpointDamage* car = GetCar(carId)) car->cooldownMs_ = 0;
}

// Applies one hit: armor first, then health according to the armor left. It works on a copy from
// before the hit, so the result does not depend on the order of the sectors.
void ServerHitpointDamageRules::ApplyDamage(int victim, int attacker, const DamagePointEncoding::ArmorStatus& damage,
                                            float healthBase, float speed, uint32_t timeMs) {
  ServerPlayerHitpointDamage* v = GetCar(victim);
  if (!v) return;
  const DamagePointEncoding::ArmorStatus before = v->armor_;
  DamagePointEncoding::ArmorStatus after = before;
  for (int i = 0; i < CarDamageDesc::kSectors; ++i) {
    float d = damage[i];
    // Sector 9 is covered by 8 and sector 10 by 12, judged by the armor before this hit. If 8 has
    // 10 points and takes 30, it drops to 0, but 9 loses nothing until the next hit. Sector 11
    // loses no armor here.
    if ((i == 9 && before[8] > 0.0f) || (i == 10 && before[12] > 0.0f) || i == 11) d = 0.0f;
    after[i] = before[i] > d ? before[i] - d : 0.0f;
  }
  for (int i = 0; i < CarDamageDesc::kSectors; ++i) {
    // The exact comparison works because the clamp above writes a true 0. A sector already at 0 is
    // not reported again until it has been refilled.
    if (before[i] != 0.0f && after[i] == 0.0f) {
      DamageCalls::Call(v->destroySector_, DamageCalls::Word(i));
      v->sectorDestroyed.Fire(i);
    }
  }
  v->armor_ = after;
  v->armorChanged_ = true;
  v->cooldownMs_ = ServerPlayerHitpointDamage::kCooldownMs;
  float sum = 0.0f;
  int count = 0;
  for (int i = 0; i < CarDamageDesc::kSectors; ++i) {
    // Tests the incoming damage, not what was taken off, so a covered sector still counts in the
    // average. For sectors 3 and 11, with a curve value of 0.2 for sector 3, penetration is (0.2 +
    // 0.5) / 2 = 0.35; a healthBase of 2 then costs 0.7 health.
    if (!(damage[i] > 0.0f)) continue;
    sum += i == 11 ? 0.5f : v->tuning_.penetration.Evaluate(after[i]);
    ++count;
  }
  const float penetration = count > 0 ? sum / static_cast<float>(count) : 0.0f;
  const float h = penetration * healthBase;
  // Impacts without an attacker are not announced. The reported h is the full loss, even if the
  // victim had less health left.
  if (ServerPlayerHitpointDamage* a = attacker >= 0 ? GetCar(attacker) : nullptr) {
    a->dealtDamage.Fire(attacker, victim, damage, h);
    DamageCalls::Call(damageDealt_, DamageCalls::Word(victim), DamageCalls::Word(attacker), DamageCalls::Word(h),
                      DamageCalls::Word(speed));
  }
  float health = v->GetHealth() - h;
  if (health <= 0.0f) {
    // Runs before the health property is written, so code reading that property during the wreck
    // still finds the old level.
    v->Wreck(attacker, timeMs);
    health = 0.0f;
  }
  if (v->health_.IsBound()) v->health_.Set(health);
}

}  // namespace KGAME
