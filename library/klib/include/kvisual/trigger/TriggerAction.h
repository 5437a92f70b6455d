#pragma once
// Trigger actions: named, data-defined operations that triggers, timeline
// effects and other actions execute. Each is made by class name from a
// table's "Type" and keyed in the trigger manager by its table's path (with
// the prefab instance key appended when not 0).

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/property/PropertyTable.h"

namespace KENGINE {
struct FrameRecord;
}

namespace KVISUAL {

struct EffectContext;
class DynamicObject;
struct PrefabGroup;
struct StaticObject;
class Trigger;
class TriggerGroup;
class TriggerManager;

class TriggerAction {
 public:
  TriggerAction() = default;
  virtual ~TriggerAction() = default;
  TriggerAction(const TriggerAction&) = delete;
  TriggerAction& operator=(const TriggerAction&) = delete;

  // Reads the settings; must leave the action loaded.
  virtual void Load() { loaded_ = true; }
  // Resolves what the action names; may run several times.
  virtual void Link() {}
  // Per-tick work while on the manager's update list.
  virtual void Update(const KENGINE::FrameRecord& /*frame*/) {}
  virtual void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) = 0;
  virtual void OnNotify(uintptr_t /*argument*/) {}
  // A trigger, action or group this action may hold is going away: drop it.
  virtual void Forget(const void* /*gone*/) {}
  virtual const char* GetTypeName() const = 0;

  // Looks up the path text followed by the decimal instance key, then the
  // plain text.
  Trigger* FindTriggerScoped(const std::string& path) const;
  TriggerAction* FindActionScoped(const std::string& path) const;
  TriggerGroup* FindGroupScoped(const std::string& path) const;
  void RegisterUpdate();
  void UnregisterUpdate();

  KCORE::PropertyTable& GetProperties() { return properties_; }
  const KCORE::PropertyTable& GetProperties() const { return properties_; }
  uint32_t GetPrefabInstance() const { return prefabInstance_; }
  void SetPrefabInstance(uint32_t key) { prefabInstance_ = key; }
  bool IsLoaded() const { return loaded_; }
  // The manager that made the action (the current one when none).
  TriggerManager* GetManager() const;
  void SetManager(TriggerManager* manager) { manager_ = manager; }

 protected:
  bool loaded_ = false;

 private:
  KCORE::PropertyTable properties_;
  uint32_t prefabInstance_ = 0;
  TriggerManager* manager_ = nullptr;
};

// Actions on scene objects: lookups in the current scene, within the action's
// prefab instance (through the current prefab manager; key 0 is the level).
class SceneTriggerActionBase : public TriggerAction {
 public:
  DynamicObject* FindObject(const std::string& name) const;
  void FindObjectsByExpression(const std::string& pattern, std::vector<DynamicObject*>& out) const;
  StaticObject* FindNamedObject(const std::string& name) const;
  PrefabGroup* FindGroup(const std::string& name) const;
};

// Scoped lookup shared by triggers and actions: the text with the key in
// decimal first, then the plain text.
template <class T, class Find>
T* FindScopedEntry(const std::string& path, uint32_t instance, Find find) {
  if (T* found = find((path + std::to_string(instance)).c_str())) return found;
  return find(path.c_str());
}

}  // namespace KVISUAL
