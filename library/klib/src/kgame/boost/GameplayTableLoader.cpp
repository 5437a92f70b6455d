#include "kgame/boost/GameplayTableLoader.h"

#include "kcore/property/PropertyPool.h"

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
  carEntryLoaded.Fire(carPath_);
  // Each reference names an entry that holds the table's path.
  auto follow = [&](const char* refKey, PropertyPath& path, KCORE::PropertyTable& table,
                    KCORE::PropertyTableConnection& connection, KCORE::PropertyTableConnection::Handler handler,
                    KENGINE::Event& event) {
    const KCORE::String ref = pool->GetString(player + PropertyPath(refKey), KCORE::String());
    if (ref.IsEmpty()) return;
    const PropertyPath entry(ref.c_str());
    if (const PropertyPath* target = pool->GetValuePtr<PropertyPath>(entry)) {
      path = *target;
    } else {
      const KCORE::String text = pool->GetString(entry, KCORE::String());
      if (text.IsEmpty()) return;
      path = PropertyPath(text.c_str());
    }
    if (path.IsEmpty() || !pool->FindTable(path)) return;
    table.Bind(path);
    connection.Connect(table, this, handler);
    event.Fire(path);
  };
  follow("Boost.DatabasePathRef", boostPath_, boostTable_, boostConnection_, &BoostChanged, boostTableLoaded);
  follow("DamageRules.DatabasePathRef", damagePath_, damageTable_, damageConnection_, &DamageChanged,
         damageTableLoaded);
}

}  // namespace KGAME
