/*
 * Resolves the names and paths given to actions into triggers, actions, groups and scene objects,
 * and adds actions to or takes them off the manager's per-frame update list. Trigger lookups go
 * through one manager and return null when there is none. Scene lookups ask the current prefab
 * manager first, passing the action's prefab instance, and use the scene object set when no prefab
 * manager is current. Prefab groups have no such fallback.
 */
#include "kvisual/trigger/TriggerAction.h"

#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

// A manager set on the action wins over the thread's current one, so a later SetCurrent does not
// redirect its lookups. The result can still be null, which is why the callers here test it before
// use.
TriggerManager* TriggerAction::GetManager() const { return manager_ ? manager_ : TriggerManager::GetCurrent(); }

Trigger* TriggerAction::FindTriggerScoped(const std::string& path) const {
  TriggerManager* m = GetManager();
  if (!m) return nullptr;
  return FindScopedEntry<Trigger>(path, prefabInstance_, [m](const char* k) { return m->FindTrigger(k); });
}

TriggerAction* TriggerAction::FindActionScoped(const std::string& path) const {
  TriggerManager* m = GetManager();
  if (!m) return nullptr;
  return FindScopedEntry<TriggerAction>(path, prefabInstance_, [m](const char* k) { return m->FindAction(k); });
}

TriggerGroup* TriggerAction::FindGroupScoped(const std::string& path) const {
  TriggerManager* m = GetManager();
  if (!m) return nullptr;
  return FindScopedEntry<TriggerGroup>(path, prefabInstance_, [m](const char* k) { return m->FindGroup(k); });
}

void TriggerAction::RegisterUpdate() {
  if (TriggerManager* m = GetManager()) m->RegisterAction(this);
}

void TriggerAction::UnregisterUpdate() {
  if (TriggerManager* m = GetManager()) m->UnregisterAction(this);
}

// The prefab manager's answer is final: a null from it is not retried in the scene set. The
// fallback matches the bare name and ignores the prefab instance.
DynamicObject* SceneTriggerActionBase::FindObject(const std::string& name) const {
  // Within the action's prefab instance: the instance's prefix, then the name.
  if (PrefabManager* prefabs = PrefabManager::GetCurrent()) return prefabs->FindObjectScoped(name, GetPrefabInstance());
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  return scene ? scene->FindDynamicObject(name.c_str()) : nullptr;
}

void SceneTriggerActionBase::FindObjectsByExpression(const std::string& pattern,
                                                     std::vector<DynamicObject*>& out) const {
  // The prefab manager compiles the pattern with its matching bounded;
  // without one, names are matched as plain text.
  if (PrefabManager* prefabs = PrefabManager::GetCurrent()) {
    prefabs->FindObjectsByExpression(pattern, out, GetPrefabInstance());
    return;
  }
  if (SceneObjectSet* scene = SceneObjectSet::GetCurrent()) scene->FindObjectsBySubstring(pattern.c_str(), out);
}

StaticObject* SceneTriggerActionBase::FindNamedObject(const std::string& name) const {
  if (PrefabManager* prefabs = PrefabManager::GetCurrent()) return prefabs->FindStaticObject(name, GetPrefabInstance());
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  return scene ? scene->FindStaticObject(name.c_str()) : nullptr;
}

PrefabGroup* SceneTriggerActionBase::FindGroup(const std::string& name) const {
  PrefabManager* prefabs = PrefabManager::GetCurrent();
  return prefabs ? prefabs->FindGroup(name, GetPrefabInstance()) : nullptr;
}

}  // namespace KVISUAL
