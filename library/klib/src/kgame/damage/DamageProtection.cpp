/*
 * Server components that switch damage protection and follow a player's gameplay tables, plus the
 * registration of the damage component classes. A cutscene request comes in as a remote call, is
 * checked against the car id read in Init and goes out as an event. The table loader starts from
 * the player's entries in the property pool, follows references to the boost and damage tables,
 * binds and connects them, and fires an event for each one found.
 */
#include "kgame/damage/DamageProtection.h"

#include "DamageCalls.h"
#include "kgame/damage/FragTracker.h"
#include "kgame/damage/ServerFrags.h"
#include "kgame/damage/ServerHitpointDamage.h"
#include "kgame/damage/ServerTrackers.h"
#include "kgame/race/state/RaceCallOrigin.h"

namespace KGAME {

using KCORE::PropertyPath;

ServerDamageProtection::ServerDamageProtection(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                               const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  enabled_.Bind(GetFullPath() + PropertyPath("Enabled"), false);
}

void ServerDamageProtection::Reset(const KENGINE::FrameRecord&) { SetEnabled(false); }

// An unbound property makes the call a no-op, which also covers Reset.
void ServerDamageProtection::SetEnabled(bool enabled) {
  if (enabled_.IsBound()) enabled_.Set(enabled);
}

ServerCutsceneProtection::ServerCutsceneProtection(KENGINE::GameClientServerBase* owner,
                                                   const PropertyPath& parentPath, const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {
  DamageCalls::FromClients(
      this, set_, GetFullPath() + PropertyPath("Set"),
      KENGINE::RpcDelegate1<ServerCutsceneProtection, bool, &ServerCutsceneProtection::OnSet>(this),
      {KCORE::PROPERTY_BOOL});
}

// The delegate was made with this object, so the handle is let go before the object is gone.
ServerCutsceneProtection::~ServerCutsceneProtection() { set_.Release(); }

void ServerCutsceneProtection::Init() {
  ServerComponent::Init();
  // -1 stands for no car, and OnSet drops calls while the id is negative.
  carId_ = DamageCalls::IntAt(GetParentPath() + PropertyPath("CarId"), -1);
}

void ServerCutsceneProtection::OnSet(bool value) {
  // The sign test comes first, so Owns is asked only about an id of 0 or more.
  if (carId_ < 0 || !RaceCallOrigin::Owns(carId_)) return;
  protectionSet.Fire(value);
}

// Goes through two look-ups: the player's refKey holds the name of an entry, and that entry holds
// the table's path, either as a PropertyPath or as text. For example, a ref of A.B makes the value
// stored at A.B the path to bind. With an empty ref or entry it returns with path, table and
// connection untouched.
void FollowGameplayTable(KCORE::PropertyPool& pool, const PropertyPath& player, const char* refKey, PropertyPath& path,
                         KCORE::PropertyTable& table, KCORE::PropertyTableConnection& connection, void* owner,
                         KCORE::PropertyTableConnection::Handler handler, KENGINE::Event& loaded) {
  const KCORE::String ref = pool.GetString(player + PropertyPath(refKey), KCORE::String());
  if (ref.IsEmpty()) return;
  const PropertyPath entry(ref.c_str());
  if (const PropertyPath* target = pool.GetValuePtr<PropertyPath>(entry)) {
    path = *target;
  } else {
    const KCORE::String text = pool.GetString(entry, KCORE::String());
    if (text.IsEmpty()) return;
    path = PropertyPath(text.c_str());
  }
  // The table must exist before it is bound. loaded fires last, so its listeners find table and
  // connection already set.
  if (path.IsEmpty() || !pool.FindTable(path)) return;
  table.Bind(path);
  connection.Connect(table, owner, handler);
  loaded.Fire(path);
}

ServerGameplayTableLoader::ServerGameplayTableLoader(KENGINE::GameClientServerBase* owner,
                                                     const PropertyPath& parentPath, const PropertyPath& name)
    : ServerComponent(owner, parentPath, name) {}

void ServerGameplayTableLoader::Init() {
  ServerComponent::Init();
  OnCarEntryChanged();
}

// carEntryLoaded fires even when DatabasePath is empty, and before the two tables are followed.
void ServerGameplayTableLoader::OnCarEntryChanged() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  const PropertyPath player = GetParentPath();
  const KCORE::String car = pool->GetString(player + PropertyPath("DatabasePath"), KCORE::String());
  carPath_ = PropertyPath(car.c_str());
  carEntryLoaded.Fire(carPath_);
  FollowGameplayTable(*pool, player, "Boost.DatabasePathRef", boostPath_, boostTable_, boostConnection_, this,
                      &BoostChanged, boostTableLoaded);
  FollowGameplayTable(*pool, player, "DamageRules.DatabasePathRef", damagePath_, damageTable_, damageConnection_,
                      this, &DamageChanged, damageTableLoaded);
}

// Ties each kClassName to its type, so that the factory can create the component from the name.
void RegisterDamageComponents(KENGINE::ComponentFactory& factory) {
  factory.Register<ServerPlayerHitpointDamage>(ServerPlayerHitpointDamage::kClassName);
  factory.Register<ServerHitpointDamageRules>(ServerHitpointDamageRules::kClassName);
  factory.Register<ServerFragTracker>(ServerFragTracker::kClassName);
  factory.Register<ServerPlayerFragHelper>(ServerPlayerFragHelper::kClassName);
  factory.Register<ServerPlayerRivalTracker>(ServerPlayerRivalTracker::kClassName);
  factory.Register<FragTracker>(FragTracker::kClassName);
  factory.Register<ServerDamageProtection>(ServerDamageProtection::kClassName);
  factory.Register<ServerCutsceneProtection>(ServerCutsceneProtection::kClassName);
  factory.Register<ServerGameplayTableLoader>(ServerGameplayTableLoader::kClassName);
  factory.Register<ServerMomentumTracker>(ServerMomentumTracker::kClassName);
  factory.Register<ServerPlayerContactTracker>(ServerPlayerContactTracker::kClassName);
  factory.Register<ServerPlayerMotionTracker>(ServerPlayerMotionTracker::kClassName);
  factory.Register<ServerPlayerStatisticsTracker>(ServerPlayerStatisticsTracker::kClassName);
}

}  // namespace KGAME
