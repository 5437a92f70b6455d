#pragma once
// Triggers: watch time, a property, dynamic objects or volumes, and run
// named trigger actions when their condition is met.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/property/PropertyTable.h"

namespace KENGINE {
struct FrameRecord;
}

namespace KVISUAL {

class DynamicObject;
class ScriptExpression;
class TriggerAction;
class TriggerManager;
struct TriggerVolume;

class Trigger {
 public:
  enum Type : int { kProperty = 1, kTimed = 2, kDynamicObject = 3, kRaceInit = 4, kVolume = 5 };

  Trigger() = default;
  virtual ~Trigger() = default;
  Trigger(const Trigger&) = delete;
  Trigger& operator=(const Trigger&) = delete;

  // Calls LoadActions, then marks the trigger loaded.
  virtual void Load();
  // Re-reads the action names (and what the class watches); also what the
  // manager's LinkAll calls.
  virtual void LoadActions();
  virtual void Update(const KENGINE::FrameRecord& frame) = 0;
  virtual void Enable() { enabled_ = true; }
  virtual void Disable() { enabled_ = false; }
  virtual const char* GetTypeName() const = 0;
  virtual int GetType() const = 0;
  // An action this trigger may hold is going away: drop it.
  virtual void Forget(const TriggerAction* gone);

  // Runs one action / every action with a context whose source is this
  // trigger; only while enabled (checked before each action).
  void FireAction(TriggerAction* action, const KENGINE::FrameRecord& frame, uintptr_t argument);
  void ExecuteActions(const KENGINE::FrameRecord& frame, uintptr_t argument);
  TriggerAction* FindActionScoped(const std::string& path) const;
  void RegisterUpdate();
  void UnregisterUpdate();

  bool IsEnabled() const { return enabled_; }
  bool IsLoaded() const { return loaded_; }
  KCORE::PropertyTable& GetProperties() { return properties_; }
  const KCORE::PropertyTable& GetProperties() const { return properties_; }
  uint32_t GetPrefabInstance() const { return prefabInstance_; }
  void SetPrefabInstance(uint32_t key) { prefabInstance_ = key; }
  const std::vector<TriggerAction*>& GetActions() const { return actions_; }
  TriggerManager* GetManager() const;
  void SetManager(TriggerManager* manager) { manager_ = manager; }

 protected:
  // Fills the list from an array of action names; names that find nothing
  // are skipped.
  void ResolveActions(const char* key, std::vector<TriggerAction*>& out) const;

  std::vector<TriggerAction*> actions_;
  bool enabled_ = false;
  bool loaded_ = false;

 private:
  KCORE::PropertyTable properties_;
  uint32_t prefabInstance_ = 0;
  TriggerManager* manager_ = nullptr;
};

class TimedTrigger final : public Trigger {
 public:
  ~TimedTrigger() override;
  void Load() override;
  // Stops a running timeline and rewinds; enabled from "EnableAtStart".
  void LoadActions() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  const char* GetTypeName() const override { return "TimedTrigger"; }
  int GetType() const override { return kTimed; }

  // Starts the timeline when enabled and not running.
  void Start();
  void Advance(const KENGINE::FrameRecord& frame, float dt);
  bool IsRunning() const { return running_; }
  float GetTime() const { return time_; }

 private:
  void FireKey(size_t i, const KENGINE::FrameRecord& frame);

  std::vector<float> times_;
  std::vector<std::string> names_;
  bool running_ = false;
  bool registered_ = false;
  float time_ = 0.0f;
  size_t nextKey_ = 0;
  size_t loopKey_ = 0;
  float loopStart_ = 0.0f;
  float loopEnd_ = 1e6f;
};

class PropertyTrigger final : public Trigger, public KCORE::PropertyListener {
 public:
  PropertyTrigger();
  ~PropertyTrigger() override;
  // Does not mark the trigger loaded: LoadAll reloads it.
  void Load() override;
  void LoadActions() override;
  void Update(const KENGINE::FrameRecord&) override {}
  void Enable() override;
  void Disable() override;
  const char* GetTypeName() const override { return "PropertyTrigger"; }
  int GetType() const override { return kProperty; }

  void OnPropertyCreated(KCORE::PropertyBlockBase& block, const void* argument) override;
  void OnPropertyChanged(KCORE::PropertyBlockBase& block, const void* argument) override;

  // Set once a condition failed to compile or run: reported once, and the
  // trigger stays disabled until the level is linked again.
  bool HasFailed() const { return failed_; }
  // Runs the condition against the watched value now.
  void Evaluate(const KENGINE::FrameRecord& frame);

 private:
  void CompileCondition();
  void Fail(const std::string& message);
  void Unwatch();

  KCORE::PropertyBlockBase* watched_ = nullptr;
  std::unique_ptr<ScriptExpression> condition_;
  bool failed_ = false;
  bool pathListening_ = false;
};

class DynamicObjectTrigger final : public Trigger {
 public:
  ~DynamicObjectTrigger() override;
  void Load() override;
  void LoadActions() override;
  void Update(const KENGINE::FrameRecord&) override {}
  void Enable() override;
  void Disable() override;
  const char* GetTypeName() const override { return "DynamicObjectTrigger"; }
  int GetType() const override { return kDynamicObject; }

  // Called by an object when it is activated; 0 keeps the callback.
  int OnObjectActivated(const KENGINE::FrameRecord& frame, DynamicObject* object);
  int32_t GetRemaining() const { return remaining_; }
  size_t GetObjectCount() const { return objects_.size(); }
  // Objects given directly (tests, and objects made after the link).
  void AddObject(DynamicObject* object);

 private:
  static int Callback(const KENGINE::FrameRecord& frame, DynamicObject* object, void* self);

  // Object handles, not addresses: an object that has gone is skipped.
  std::vector<uint32_t> objects_;
  int32_t activate_ = 1;
  int32_t remaining_ = 0;
};

// What a volume trigger asks of each activator.
class VolumeTriggerActivator {
 public:
  virtual ~VolumeTriggerActivator() = default;
  virtual KCORE::Vector3 GetActivatorPosition() const = 0;
};

class VolumeTrigger final : public Trigger {
 public:
  VolumeTrigger() = default;
  ~VolumeTrigger() override;
  void Load() override;
  void LoadActions() override;
  void Update(const KENGINE::FrameRecord& frame) override;
  // Runs the exit actions once, whatever the state, then disables.
  void Disable() override;
  const char* GetTypeName() const override { return "VolumeTrigger"; }
  int GetType() const override { return kVolume; }
  void Forget(const TriggerAction* gone) override;

  uint32_t GetActivatorMask() const { return activatorMask_; }
  void AddActivator(VolumeTriggerActivator* activator);
  void RemoveActivator(const VolumeTriggerActivator* activator);
  // Volumes given directly (tests, and levels whose volumes come later).
  void AddVolume(const TriggerVolume* volume);
  bool IsInside() const { return inside_ != 0; }

 private:
  void RunList(const std::vector<TriggerAction*>& list, const KENGINE::FrameRecord& frame, KCORE::Matrix4* transform,
               uintptr_t argument);

  uint32_t activatorMask_ = 0;
  std::vector<const TriggerVolume*> volumes_;
  std::vector<KCORE::Matrix4> transforms_;
  std::vector<VolumeTriggerActivator*> activators_;
  std::vector<TriggerAction*> enter_;
  std::vector<TriggerAction*> exit_;
  uint32_t inside_ = 0;
  bool registered_ = false;
};

}  // namespace KVISUAL
