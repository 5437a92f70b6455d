#pragma once
// The registry of trigger and action classes, every live trigger, action
// and trigger group under its key, and the per-tick update of the triggers
// and actions that asked for one. Lists own what one load brought in.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyTable.h"

namespace KENGINE {
struct FrameRecord;
}

namespace KVISUAL {

class Trigger;
class TriggerAction;
class VolumeTriggerActivator;

class TriggerGroup {
 public:
  explicit TriggerGroup(std::string name) : name_(std::move(name)) { triggers_.reserve(17); }
  virtual ~TriggerGroup() = default;
  void Add(Trigger* trigger) { triggers_.push_back(trigger); }
  void EnableAll();
  void DisableAll();
  const std::string& GetName() const { return name_; }
  const std::vector<Trigger*>& GetTriggers() const { return triggers_; }

 private:
  std::vector<Trigger*> triggers_;
  std::string name_;
};

class TriggerList {
 public:
  explicit TriggerList(class TriggerManager* manager) : manager_(manager) {}
  virtual ~TriggerList();
  TriggerList(const TriggerList&) = delete;
  TriggerList& operator=(const TriggerList&) = delete;

  std::vector<Trigger*>& Triggers() { return triggers_; }
  std::vector<TriggerAction*>& Actions() { return actions_; }
  std::vector<TriggerGroup*>& Groups() { return groups_; }

 private:
  class TriggerManager* manager_;
  std::vector<Trigger*> triggers_;
  std::vector<TriggerAction*> actions_;
  std::vector<TriggerGroup*> groups_;
};

class TriggerManager {
 public:
  using TriggerFactory = std::function<Trigger*()>;
  using ActionFactory = std::function<TriggerAction*()>;

  TriggerManager();
  virtual ~TriggerManager();
  TriggerManager(const TriggerManager&) = delete;
  TriggerManager& operator=(const TriggerManager&) = delete;

  static TriggerManager* GetCurrent();
  static TriggerManager* SetCurrent(TriggerManager* manager);

  // The first registration of a name wins.
  bool RegisterTriggerFactory(const char* name, TriggerFactory factory);
  bool RegisterActionFactory(const char* name, ActionFactory factory);
  template <class T>
  bool RegisterTriggerClass(const char* name) {
    return RegisterTriggerFactory(name, [] { return static_cast<Trigger*>(new T()); });
  }
  template <class T>
  bool RegisterActionClass(const char* name) {
    return RegisterActionFactory(name, [] { return static_cast<TriggerAction*>(new T()); });
  }
  bool HasTriggerFactory(const char* name) const { return name && triggerFactories_.count(name) != 0; }
  bool HasActionFactory(const char* name) const { return name && actionFactories_.count(name) != 0; }

  // Every listed trigger, then every listed action. Entries that join or
  // leave during the walk take effect from the next update: the walk goes
  // over the lists as they were when it began, skipping entries that left.
  void Update(const KENGINE::FrameRecord& frame);
  void RegisterTrigger(Trigger* trigger);
  void UnregisterTrigger(Trigger* trigger);
  void RegisterAction(TriggerAction* action);
  void UnregisterAction(TriggerAction* action);
  const std::vector<Trigger*>& GetUpdateTriggers() const { return updateTriggers_; }
  const std::vector<TriggerAction*>& GetUpdateActions() const { return updateActions_; }

  Trigger* CreateTrigger(const KCORE::PropertyTable& table, class TriggerGroup* group, uint32_t instance);
  TriggerAction* CreateAction(const KCORE::PropertyTable& table, uint32_t instance);
  // A new list (owned by the caller) when none is given.
  TriggerList* LoadTriggers(const KCORE::PropertyPath& path, TriggerList* list, uint32_t instance);

  Trigger* FindTrigger(const char* key) const;
  TriggerAction* FindAction(const char* key) const;
  // Every registered action with its key, in key order.
  std::vector<std::pair<std::string, TriggerAction*>> ListActions() const;
  TriggerGroup* FindGroup(const char* name) const;
  void RemoveTrigger(Trigger* trigger);
  void RemoveAction(TriggerAction* action);
  void RemoveGroup(TriggerGroup* group);

  // The frame record of the update under way (or the last one): what
  // property notifications hand to the actions they run.
  const KENGINE::FrameRecord& GetCurrentFrame() const;

  void LoadAll();
  void LinkAll();
  void FireTriggersOfType(int type, const KENGINE::FrameRecord& frame);

  // Volume-trigger activators: an activator joins every volume trigger whose
  // mask shares a bit with its own, now and as later triggers load.
  void AddActivator(VolumeTriggerActivator* activator, uint32_t mask);
  void RemoveActivator(VolumeTriggerActivator* activator);

  size_t GetTriggerCount() const { return triggers_.size(); }
  size_t GetActionCount() const { return actions_.size(); }
  size_t GetGroupCount() const { return groups_.size(); }

  // The key of an object of a table: its path text, with the instance key
  // in decimal appended when not 0.
  static std::string MakeKey(const KCORE::PropertyTable& table, uint32_t instance);

 private:
  friend class VolumeTrigger;
  void EnrolActivators(Trigger* trigger);
  // What leaves the manager leaves every trigger and action that held it:
  // objects of one list may name those of another, which goes first.
  void ForgetEverywhere(const void* gone, const TriggerAction* action);

  std::map<std::string, TriggerFactory> triggerFactories_;
  std::map<std::string, ActionFactory> actionFactories_;
  std::vector<Trigger*> updateTriggers_;
  std::vector<TriggerAction*> updateActions_;
  // Walk order is the order of insertion (a stable order on every machine).
  std::unordered_map<std::string, Trigger*> triggers_;
  std::unordered_map<std::string, TriggerAction*> actions_;
  std::unordered_map<std::string, TriggerGroup*> groups_;
  std::vector<Trigger*> triggerOrder_;
  std::vector<TriggerAction*> actionOrder_;
  struct Activator {
    VolumeTriggerActivator* activator;
    uint32_t mask;
  };
  std::vector<Activator> activators_;
  std::unique_ptr<KENGINE::FrameRecord> frame_;  // a copy of the current frame record
};

// Made current for a scope on the calling thread.
class ScopedTriggerManager {
 public:
  explicit ScopedTriggerManager(TriggerManager* manager) : previous_(TriggerManager::SetCurrent(manager)) {}
  ~ScopedTriggerManager() { TriggerManager::SetCurrent(previous_); }
  ScopedTriggerManager(const ScopedTriggerManager&) = delete;
  ScopedTriggerManager& operator=(const ScopedTriggerManager&) = delete;

 private:
  TriggerManager* previous_;
};

}  // namespace KVISUAL
