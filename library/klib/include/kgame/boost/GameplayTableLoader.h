#pragma once
// "<car>.GameplayTableLoader" on the client: tells the car's boost, its
// slipstream and its wreck handling the paths of its boost and damage tables
// (named through "Boost.DatabasePathRef" and "DamageRules.DatabasePathRef"
// under the car's path) when they become available and whenever a value in
// them changes. The server's twin is in kgame/damage/DamageProtection.h.

#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

class GameplayTableLoader : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "GameplayTableLoader";
  GameplayTableLoader(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  void Init() override;
  // Reads the references again and fires the events.
  void OnCarEntryChanged();

  KENGINE::Event carEntryLoaded;     // (PropertyPath)
  KENGINE::Event boostTableLoaded;   // (PropertyPath)
  KENGINE::Event damageTableLoaded;  // (PropertyPath)

  const KCORE::PropertyPath& GetBoostTable() const { return boostPath_; }

 private:
  void FireBoost() { boostTableLoaded.Fire(boostPath_); }
  void FireDamage() { damageTableLoaded.Fire(damagePath_); }
  static void BoostChanged(void* self) { static_cast<GameplayTableLoader*>(self)->FireBoost(); }
  static void DamageChanged(void* self) { static_cast<GameplayTableLoader*>(self)->FireDamage(); }

  KCORE::PropertyPath carPath_, boostPath_, damagePath_;
  KCORE::PropertyTable boostTable_, damageTable_;
  KCORE::PropertyTableConnection boostConnection_, damageConnection_;
};

}  // namespace KGAME
