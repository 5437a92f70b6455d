#pragma once
// Damage protection while the AI drives a human car in a cutscene, the
// gameplay table loader, and the registration of the damage classes.

#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyTable.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"

namespace KGAME {

// "<player>.DamageProtection": "Enabled", read by the hit-point damage.
class ServerDamageProtection : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerDamageProtection";
  ServerDamageProtection(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                         const KCORE::PropertyPath& name);
  void Reset(const KENGINE::FrameRecord& frame) override;
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_.IsBound() && enabled_.Get(); }

 private:
  Local<bool> enabled_;
};

// "<player>.CutsceneProtection": the client's "Set" (bool).
class ServerCutsceneProtection : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerCutsceneProtection";
  ServerCutsceneProtection(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                           const KCORE::PropertyPath& name);
  ~ServerCutsceneProtection() override;
  void Init() override;
  // Taken only from the client of this car.
  void OnSet(bool value);

  KENGINE::Event protectionSet;  // (bool)

 private:
  int carId_ = -1;
  KCORE::PropertyFunctionHandle set_;
};

// Follows "<player>.<refKey>", an entry that holds a gameplay table's path, to
// the table: binds and connects it to `handler` and fires `loaded` with its
// path. Nothing happens while the reference, the entry or the table is missing.
void FollowGameplayTable(KCORE::PropertyPool& pool, const KCORE::PropertyPath& player, const char* refKey,
                         KCORE::PropertyPath& path, KCORE::PropertyTable& table,
                         KCORE::PropertyTableConnection& connection, void* owner,
                         KCORE::PropertyTableConnection::Handler handler, KENGINE::Event& loaded);

// "<player>.GameplayTableLoader" on the server: tells the player's components
// the path of its boost and damage tables when they become available and
// whenever a value in them changes.
class ServerGameplayTableLoader : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerGameplayTableLoader";
  ServerGameplayTableLoader(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                            const KCORE::PropertyPath& name);
  void Init() override;
  // Reads the references again and fires the events.
  void OnCarEntryChanged();

  KENGINE::Event carEntryLoaded;     // (PropertyPath)
  KENGINE::Event boostTableLoaded;   // (PropertyPath)
  KENGINE::Event damageTableLoaded;  // (PropertyPath)

  const KCORE::PropertyPath& GetBoostTable() const { return boostPath_; }
  const KCORE::PropertyPath& GetDamageTable() const { return damagePath_; }

 private:
  void FireBoost() { boostTableLoaded.Fire(boostPath_); }
  void FireDamage() { damageTableLoaded.Fire(damagePath_); }
  static void BoostChanged(void* self) { static_cast<ServerGameplayTableLoader*>(self)->FireBoost(); }
  static void DamageChanged(void* self) { static_cast<ServerGameplayTableLoader*>(self)->FireDamage(); }

  KCORE::PropertyPath carPath_, boostPath_, damagePath_;
  KCORE::PropertyTable boostTable_, damageTable_;
  KCORE::PropertyTableConnection boostConnection_, damageConnection_;
};

void RegisterDamageComponents(KENGINE::ComponentFactory& factory);

}  // namespace KGAME
