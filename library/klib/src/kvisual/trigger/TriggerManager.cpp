/*
 * Builds triggers and actions from property tables, indexes them by table path plus prefab
 * instance, and drives their updates, loading and linking. A table's "Type" text picks the
 * factory; the resulting object goes into a key map for lookups and an order list for passes over
 * the whole set. The manager holds plain pointers: TriggerList deletes the objects and takes them
 * out of the manager first. Passes that call into triggers or actions work on a copy of the list
 * and recheck membership, since such a call may remove other entries.
 */
#include "kvisual/trigger/TriggerManager.h"

#include <algorithm>
#include <cstring>

#include "kcore/time/FrameRecord.h"

#include "kcore/property/PropertyPool.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KVISUAL {

namespace {

// Being thread_local, the current manager has to be set separately on each thread that relies on
// GetCurrent; elsewhere it stays null.
thread_local TriggerManager* tCurrentTriggerManager = nullptr;

// Removes the first match only and does nothing when the entry is absent, so callers may remove an
// object that was never registered.
template <class T>
void TriggerManagerErase(std::vector<T*>& list, T* entry) {
  const auto found = std::find(list.begin(), list.end(), entry);
  if (found != list.end()) list.erase(found);
}

template <class T>
bool TriggerManagerListed(const std::vector<T*>& list, const T* entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

void TriggerGroup::EnableAll() {
  for (Trigger* t : triggers_) t->Enable();
}

void TriggerGroup::DisableAll() {
  for (Trigger* t : triggers_) t->Disable();
}

// Each object leaves the manager while it is still alive, because removal reads its name or
// properties and tells the remaining objects to forget it. Deleting first would leave the manager
// with pointers to freed memory. A list with a manager must therefore be destroyed before that
// manager.
TriggerList::~TriggerList() {
  for (TriggerGroup* g : groups_) {
    if (manager_) manager_->RemoveGroup(g);
    delete g;
  }
  for (Trigger* t : triggers_) {
    if (manager_) manager_->RemoveTrigger(t);
    delete t;
  }
  for (TriggerAction* a : actions_) {
    if (manager_) manager_->RemoveAction(a);
    delete a;
  }
}

TriggerManager* TriggerManager::GetCurrent() { return tCurrentTriggerManager; }

// Returns the replaced manager so that a caller can switch temporarily and put the old one back.
TriggerManager* TriggerManager::SetCurrent(TriggerManager* manager) {
  TriggerManager* previous = tCurrentTriggerManager;
  tCurrentTriggerManager = manager;
  return previous;
}

// The first factory under a name stays: registering the name again returns false and changes
// nothing, as does a null name or an empty factory.
bool TriggerManager::RegisterTriggerFactory(const char* name, TriggerFactory factory) {
  if (!name || !factory) return false;
  return triggerFactories_.emplace(name, std::move(factory)).second;
}

bool TriggerManager::RegisterActionFactory(const char* name, ActionFactory factory) {
  if (!name || !factory) return false;
  return actionFactories_.emplace(name, std::move(factory)).second;
}

TriggerManager::TriggerManager() : frame_(std::make_unique<KENGINE::FrameRecord>()) {
  updateTriggers_.reserve(63);
  updateActions_.reserve(63);
}

TriggerManager::~TriggerManager() {
  // Clears the slot only if it points here, so destroying one manager leaves another current one
  // in place.
  if (tCurrentTriggerManager == this) tCurrentTriggerManager = nullptr;
}

const KENGINE::FrameRecord& TriggerManager::GetCurrentFrame() const { return *frame_; }

// The frame is stored before anything runs, so GetCurrentFrame already gives the new frame to code
// called from these updates.
void TriggerManager::Update(const KENGINE::FrameRecord& frame) {
  *frame_ = frame;
  const std::vector<Trigger*> triggers = updateTriggers_;
  for (Trigger* t : triggers) {
    // The copy may hold a trigger that an earlier update unregistered or deleted; the lookup
    // compares pointers without touching the object, so such an entry is skipped. Triggers
    // registered during this loop wait for the next frame.
    if (TriggerManagerListed(updateTriggers_, t)) t->Update(frame);
  }
  // Copied after the trigger loop, so an action that a trigger registers during its update still
  // runs in the same frame.
  const std::vector<TriggerAction*> actions = updateActions_;
  for (TriggerAction* a : actions) {
    if (TriggerManagerListed(updateActions_, a)) a->Update(frame);
  }
}

// Entries are not deduplicated: registering twice gives two updates per frame and needs two calls
// to UnregisterTrigger.
void TriggerManager::RegisterTrigger(Trigger* trigger) {
  if (trigger) updateTriggers_.push_back(trigger);
}

void TriggerManager::UnregisterTrigger(Trigger* trigger) { TriggerManagerErase(updateTriggers_, trigger); }

void TriggerManager::RegisterAction(TriggerAction* action) {
  if (action) updateActions_.push_back(action);
}

void TriggerManager::UnregisterAction(TriggerAction* action) { TriggerManagerErase(updateActions_, action); }

// Instance 0 adds no suffix, so its key is the bare table path; path "door" with instance 12 gives
// "door12". Creation and removal both build keys here and must agree.
std::string TriggerManager::MakeKey(const KCORE::PropertyTable& table, uint32_t instance) {
  std::string key = TablePathText(table);
  if (instance != 0) key += std::to_string(instance);
  return key;
}

// Returns null for an unbound table, a missing or unknown type, or a factory that yields nothing;
// LoadTriggers takes that null as the cue to try an action. The caller is responsible for deleting
// the result.
Trigger* TriggerManager::CreateTrigger(const KCORE::PropertyTable& table, TriggerGroup* group, uint32_t instance) {
  if (!table.IsBound() || !HasSettingText(table, "Type")) return nullptr;
  const auto found = triggerFactories_.find(ReadSettingText(table, "Type"));
  if (found == triggerFactories_.end()) return nullptr;
  Trigger* trigger = found->second();
  if (!trigger) return nullptr;
  trigger->GetProperties() = table;
  trigger->SetPrefabInstance(instance);
  trigger->SetManager(this);
  // When the key is already taken, the earlier trigger keeps it. The new one is still returned and
  // grouped, but stays out of triggerOrder_, so LoadAll, LinkAll and FireTriggersOfType do not
  // reach it.
  if (triggers_.emplace(MakeKey(table, instance), trigger).second) triggerOrder_.push_back(trigger);
  if (group) group->Add(trigger);
  return trigger;
}

TriggerAction* TriggerManager::CreateAction(const KCORE::PropertyTable& table, uint32_t instance) {
  if (!table.IsBound() || !HasSettingText(table, "Type")) return nullptr;
  const auto found = actionFactories_.find(ReadSettingText(table, "Type"));
  if (found == actionFactories_.end()) return nullptr;
  TriggerAction* action = found->second();
  if (!action) return nullptr;
  action->GetProperties() = table;
  action->SetPrefabInstance(instance);
  action->SetManager(this);
  if (actions_.emplace(MakeKey(table, instance), action).second) actionOrder_.push_back(action);
  return action;
}

// A null list is replaced by a new one, which the caller must delete. The list is returned even if
// the path finds no table, in which case nothing is added to it.
TriggerList* TriggerManager::LoadTriggers(const KCORE::PropertyPath& path, TriggerList* list, uint32_t instance) {
  if (!list) list = new TriggerList(this);
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KCORE::PropertyBlockTable* root = pool ? pool->FindTable(path) : nullptr;
  if (!root) return list;
  auto one = [&](const KCORE::PropertyTable& table, TriggerGroup* group) {
    // Trigger factories are asked first, so a type name registered for both kinds produces a
    // trigger. Actions go into the list but not into the group.
    if (Trigger* t = CreateTrigger(table, group, instance)) {
      list->Triggers().push_back(t);
    } else if (TriggerAction* a = CreateAction(table, instance)) {
      list->Actions().push_back(a);
    }
  };
  const KCORE::Array<KCORE::PropertyBlockTable*> children = KCORE::PropertyTable(root).GetSubTables();
  for (KCORE::PropertyBlockTable* child : children) {
    const KCORE::PropertyTable table(child);
    const KCORE::Array<KCORE::PropertyBlockTable*> grandchildren = table.GetSubTables();
    // Nesting decides the role: a child without sub-tables is itself a trigger or action, while a
    // child with three sub-tables becomes a group and those three are its candidates.
    if (grandchildren.IsEmpty()) {
      one(table, nullptr);
      continue;
    }
    auto* group = new TriggerGroup(TablePathText(table));
    for (KCORE::PropertyBlockTable* g : grandchildren) one(KCORE::PropertyTable(g), group);
    list->Groups().push_back(group);
    groups_.emplace(group->GetName(), group);
  }
  return list;
}

Trigger* TriggerManager::FindTrigger(const char* key) const {
  const auto found = key ? triggers_.find(key) : triggers_.end();
  return found == triggers_.end() ? nullptr : found->second;
}

std::vector<std::pair<std::string, TriggerAction*>> TriggerManager::ListActions() const {
  std::vector<std::pair<std::string, TriggerAction*>> list(actions_.begin(), actions_.end());
  // Plain string order, so "a10" comes before "a2".
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

TriggerAction* TriggerManager::FindAction(const char* key) const {
  const auto found = key ? actions_.find(key) : actions_.end();
  return found == actions_.end() ? nullptr : found->second;
}

TriggerGroup* TriggerManager::FindGroup(const char* name) const {
  const auto found = name ? groups_.find(name) : groups_.end();
  return found == groups_.end() ? nullptr : found->second;
}

// Runs while the departing object is still listed and alive, since that object may be called here
// too. Triggers are told only about actions; actions are told about whatever goes, be it a
// trigger, action or group.
void TriggerManager::ForgetEverywhere(const void* gone, const TriggerAction* action) {
  for (Trigger* t : triggerOrder_) {
    if (action) t->Forget(action);
  }
  for (TriggerAction* a : actionOrder_) a->Forget(gone);
}

void TriggerManager::RemoveTrigger(Trigger* trigger) {
  if (!trigger) return;
  ForgetEverywhere(trigger, nullptr);
  UnregisterTrigger(trigger);
  // The key is rebuilt from the current properties and instance, so these must still match those
  // used at creation. The pointer comparison keeps a trigger that lost a duplicate key from
  // evicting the one that holds it.
  const auto found = triggers_.find(MakeKey(trigger->GetProperties(), trigger->GetPrefabInstance()));
  if (found != triggers_.end() && found->second == trigger) triggers_.erase(found);
  TriggerManagerErase(triggerOrder_, trigger);
}

void TriggerManager::RemoveAction(TriggerAction* action) {
  if (!action) return;
  ForgetEverywhere(action, action);
  UnregisterAction(action);
  const auto found = actions_.find(MakeKey(action->GetProperties(), action->GetPrefabInstance()));
  if (found != actions_.end() && found->second == action) actions_.erase(found);
  TriggerManagerErase(actionOrder_, action);
}

void TriggerManager::RemoveGroup(TriggerGroup* group) {
  if (!group) return;
  ForgetEverywhere(group, nullptr);
  const auto found = groups_.find(group->GetName());
  if (found != groups_.end() && found->second == group) groups_.erase(found);
}

void TriggerManager::LoadAll() {
  const std::vector<Trigger*> triggers = triggerOrder_;
  for (Trigger* t : triggers) {
    // Already loaded triggers are passed over, so LoadAll can be called again after more tables
    // have been added. Triggers created by a Load here are not in the copy and wait for another
    // call.
    if (TriggerManagerListed(triggerOrder_, t) && !t->IsLoaded()) t->Load();
  }
  const std::vector<TriggerAction*> actions = actionOrder_;
  for (TriggerAction* a : actions) {
    if (TriggerManagerListed(actionOrder_, a) && !a->IsLoaded()) a->Load();
  }
}

// There is no loaded check as in LoadAll: every call runs LoadActions and Link again on the listed
// objects.
void TriggerManager::LinkAll() {
  const std::vector<Trigger*> triggers = triggerOrder_;
  for (Trigger* t : triggers) {
    if (TriggerManagerListed(triggerOrder_, t)) t->LoadActions();
  }
  const std::vector<TriggerAction*> actions = actionOrder_;
  for (TriggerAction* a : actions) {
    if (TriggerManagerListed(actionOrder_, a)) a->Link();
  }
}

void TriggerManager::FireTriggersOfType(int type, const KENGINE::FrameRecord& frame) {
  const std::vector<Trigger*> triggers = triggerOrder_;
  for (Trigger* t : triggers) {
    if (TriggerManagerListed(triggerOrder_, t) && t->GetType() == type) t->ExecuteActions(frame, 0);
  }
}

// Lets a volume trigger catch up with activators added before it; AddActivator handles the
// opposite order. One shared bit is enough: masks 6 and 3 share bit 2, while a mask of 0 matches
// nothing. The trigger must not be null.
void TriggerManager::EnrolActivators(Trigger* trigger) {
  if (trigger->GetType() != Trigger::kVolume) return;
  auto* volume = static_cast<VolumeTrigger*>(trigger);
  for (const Activator& a : activators_) {
    if (a.mask & volume->GetActivatorMask()) volume->AddActivator(a.activator);
  }
}

void TriggerManager::AddActivator(VolumeTriggerActivator* activator, uint32_t mask) {
  if (!activator) return;
  // Makes a repeated add a replacement: the activator first leaves the volumes matched by its old
  // mask, then joins those matching the new one.
  RemoveActivator(activator);
  activators_.push_back({activator, mask});
  // Walks the live list without a copy, so AddActivator on a volume must not create or remove
  // triggers.
  for (Trigger* t : triggerOrder_) {
    if (t->GetType() != Trigger::kVolume) continue;
    auto* volume = static_cast<VolumeTrigger*>(t);
    if (mask & volume->GetActivatorMask()) volume->AddActivator(activator);
  }
}

void TriggerManager::RemoveActivator(VolumeTriggerActivator* activator) {
  activators_.erase(std::remove_if(activators_.begin(), activators_.end(),
                                   [&](const Activator& a) { return a.activator == activator; }),
                    activators_.end());
  for (Trigger* t : triggerOrder_) {
    if (t->GetType() == Trigger::kVolume) static_cast<VolumeTrigger*>(t)->RemoveActivator(activator);
  }
}

}  // namespace KVISUAL
