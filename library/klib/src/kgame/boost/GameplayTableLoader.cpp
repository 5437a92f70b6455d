/*
 * Reads which database entry the player's car uses, announces it, and follows the boost and damage
 * tables that the player's settings refer to, once in Init and again whenever the entry changes.
 */
#include "kgame/boost/GameplayTableLoader.h"

#include "kcore/property/PropertyPool.h"
#include "kgame/damage/DamageProtection.h"

namespace KGAME {

using KCORE::PropertyPath;

GameplayTableLoader::GameplayTableLoader(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                         const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

void GameplayTableLoader::Init() {
  ClientComponent::Init();
  OnCarEntryChanged();
}

void GameplayTableLoader::OnCarEntryChanged() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  const PropertyPath player = GetParentPath();
  const KCORE::String car = pool->GetString(player + PropertyPath("DatabasePath"), KCORE::String());
  carPath_ = PropertyPath(car.c_str());
  // Fires before the tables are followed, so listeners know the car first. Without a DatabasePath
  // the path is built from an empty string and still announced.
  carEntryLoaded.Fire(carPath_);
  FollowGameplayTable(*pool, player, "Boost.DatabasePathRef", boostPath_, boostTable_, boostConnection_, this,
                      &BoostChanged, boostTableLoaded);
  FollowGameplayTable(*pool, player, "DamageRules.DatabasePathRef", damagePath_, damageTable_, damageConnection_,
                      this, &DamageChanged, damageTableLoaded);
}

}  // namespace KGAME
