/*
 * Trigger actions that work on actions and triggers belonging to prefab instances. Link turns the
 * setting texts into pointers by looking up composed names, and Execute then works from those
 * stored pointers alone. One kind hooks a target action to a delegate inside an instance, one
 * switches triggers on or off, and the list kinds run the actions they found in order. The
 * pointers are not owned, so Forget has to take an object out of the lists before it goes away.
 */
#include "kvisual/trigger/PrefabActions.h"

#include <algorithm>

#include "kvisual/effect/EffectSettings.h"
#include "kvisual/prefab/PrefabNames.h"
#include "kvisual/trigger/FlowActions.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

namespace {

// The instance key is appended as decimal digits with no separator: with a key of 42, "Open"
// becomes "Open42".
std::string PrefabActionInstanceName(const std::string& name, const std::string& instancePath) {
  return name + std::to_string(PrefabInstanceKey(instancePath));
}

}  // namespace

// PrefabLinkAction ------------------------------------------------------

void PrefabLinkAction::Link() {
  const std::vector<std::string> paths = ReadSettingTexts(GetProperties(), "InstancePath");
  const std::vector<std::string> sources = ReadSettingTexts(GetProperties(), "PrefabAction");
  const std::vector<std::string> targets = ReadSettingTexts(GetProperties(), "TargetAction");
  // Entries pair up by index and the surplus is dropped: three paths, three sources and two
  // targets give two links.
  const size_t n = std::min({paths.size(), sources.size(), targets.size()});
  sources_.clear();
  targets_.clear();
  for (size_t i = 0; i < n; ++i) {
    auto* source = dynamic_cast<DelegateAction*>(FindActionScoped(PrefabActionInstanceName(sources[i], paths[i])));
    TriggerAction* target = FindActionScoped(targets[i]);
    // A pair is kept only if both ends resolve, which keeps the two vectors equally long and makes
    // index i one link.
    if (!source || !target) continue;
    sources_.push_back(source);
    targets_.push_back(target);
  }
}

void PrefabLinkAction::RunTarget(void* target, const KENGINE::FrameRecord& frame, EffectContext* context) {
  // Execute handed the pointer over as a TriggerAction*, so the cast back must name exactly that
  // type.
  static_cast<TriggerAction*>(target)->Execute(frame, context);
}

void PrefabLinkAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  for (size_t i = 0; i < sources_.size(); ++i) sources_[i]->AddListener(targets_[i], &PrefabLinkAction::RunTarget);
}

void PrefabLinkAction::Forget(const void* gone) {
  // Going backwards, an erase shifts only entries already visited. Both vectors lose the same
  // index, or later links would join the wrong ends.
  for (size_t i = sources_.size(); i-- > 0;) {
    if (sources_[i] != gone && targets_[i] != gone) continue;
    sources_.erase(sources_.begin() + static_cast<long>(i));
    targets_.erase(targets_.begin() + static_cast<long>(i));
  }
}

// PrefabTriggerStateAction ----------------------------------------------

void PrefabTriggerStateAction::Link() {
  triggers_.clear();
  const std::vector<std::string> paths = ReadSettingTexts(GetProperties(), "InstancePath");
  const std::vector<std::string> names = ReadSettingTexts(GetProperties(), "Trigger");
  const size_t n = std::min(paths.size(), names.size());
  for (size_t i = 0; i < n; ++i) {
    if (Trigger* t = FindTriggerScoped(PrefabActionInstanceName(names[i], paths[i]))) triggers_.push_back(t);
  }
}

void PrefabTriggerStateAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  const bool enable = ReadSettingBool(GetProperties(), "Enabled", true);
  // Works on a copy because switching a trigger can run actions, as VolumeTrigger::Disable does
  // with its exit list, and those may relink this one.
  const std::vector<Trigger*> triggers = triggers_;
  for (Trigger* t : triggers) {
    if (enable) {
      t->Enable();
    } else {
      t->Disable();
    }
  }
}

void PrefabTriggerStateAction::Forget(const void* gone) {
  triggers_.erase(std::remove(triggers_.begin(), triggers_.end(), gone), triggers_.end());
}

// The action lists ------------------------------------------------------

void PrefabActionListBase::Execute(const KENGINE::FrameRecord& frame, EffectContext* context) {
  // A copy: an action may relink this one.
  const std::vector<TriggerAction*> actions = actions_;
  for (TriggerAction* a : actions) {
    // A list that names itself would otherwise recurse without end.
    if (a != this) a->Execute(frame, context);
  }
}

void PrefabActionListBase::Forget(const void* gone) {
  actions_.erase(std::remove(actions_.begin(), actions_.end(), gone), actions_.end());
}

void PrefabTriggerInstanceAction::Link() {
  actions_.clear();
  const std::vector<std::string> paths = ReadSettingTexts(GetProperties(), "InstancePath");
  const std::vector<std::string> names = ReadSettingTexts(GetProperties(), "Action");
  const size_t n = std::min(paths.size(), names.size());
  for (size_t i = 0; i < n; ++i) {
    if (TriggerAction* a = FindActionScoped(PrefabActionInstanceName(names[i], paths[i]))) actions_.push_back(a);
  }
}

void PrefabTriggerAction::Link() {
  actions_.clear();
  const std::vector<std::string> names = ReadSettingTexts(GetProperties(), "Action");
  TriggerManager* manager = GetManager();
  if (!manager) return;
  const auto registered = manager->ListActions();
  if (registered.empty()) return;
  for (const std::string& name : names) {
    // The name is a name: escaped, so its dots and brackets match themselves.
    NamePattern pattern;
    // The optional digits admit the key added by PrefabActionInstanceName, so "Open" also finds
    // "Open42" without knowing the instance path.
    if (!pattern.Compile(EscapeRegex(name) + "[0-9]*", TablePathText(GetProperties()))) continue;
    for (const auto& entry : registered) {
      if (pattern.Matches(entry.first)) actions_.push_back(entry.second);
    }
  }
}

}  // namespace KVISUAL
