#include "kvisual/trigger/TriggerAction.h"

#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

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

DynamicObject* SceneTriggerActionBase::FindObject(const std::string& name) const {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene) return nullptr;
  const std::string scoped = name + std::to_string(GetPrefabInstance());
  if (DynamicObject* o = scene->FindDynamicObject(scoped.c_str())) return o;
  return scene->FindDynamicObject(name.c_str());
}

void SceneTriggerActionBase::FindObjectsByExpression(const std::string& pattern,
                                                     std::vector<DynamicObject*>& out) const {
  // Names are matched as plain text: a pattern from data is never compiled.
  if (SceneObjectSet* scene = SceneObjectSet::GetCurrent()) scene->FindObjectsBySubstring(pattern.c_str(), out);
}

StaticObject* SceneTriggerActionBase::FindNamedObject(const std::string& name) const {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  return scene ? scene->FindStaticObject(name.c_str()) : nullptr;
}

}  // namespace KVISUAL
