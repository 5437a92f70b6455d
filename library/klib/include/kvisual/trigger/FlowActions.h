#pragma once
// Actions that steer the trigger system itself: count, start timed
// triggers, switch triggers and groups, rewrite a property through an
// expression, and a hook that code attaches listeners to.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcore/property/PropertyType.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KCORE {
class PropertyBlockBase;
}

namespace KVISUAL {

class ScriptExpression;

class CounterAction final : public TriggerAction {
 public:
  static constexpr int32_t kCeiling = 100000000;

  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "CounterAction"; }
  void Forget(const void* gone) override;
  size_t GetEntryCount() const { return entries_.size(); }

 private:
  struct Entry {
    int32_t count;
    TriggerAction* action;
  };
  std::vector<Entry> entries_;
  int32_t fired_ = -1;  // index of the last entry fired
  int32_t executions_ = 0;
};

class DoTriggerAction final : public TriggerAction {
 public:
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "DoTriggerAction"; }
  void Forget(const void* gone) override {
    if (gone == trigger_) trigger_ = nullptr;
  }

 private:
  Trigger* trigger_ = nullptr;
};

class TriggerStateAction final : public TriggerAction {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "TriggerStateAction"; }
  void Forget(const void* gone) override;

 private:
  std::vector<Trigger*> triggers_;
};

class TriggerGroupStateAction final : public TriggerAction {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "TriggerGroupStateAction"; }
  void Forget(const void* gone) override;

 private:
  std::vector<TriggerGroup*> groups_;
};

class ModifyPropertyAction final : public TriggerAction {
 public:
  ModifyPropertyAction();
  ~ModifyPropertyAction() override;
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ModifyPropertyAction"; }

  // Set once the operation failed to compile or run: reported once; the
  // action then does nothing.
  bool HasFailed() const { return failed_; }
  bool IsArmed() const { return target_ != nullptr && operation_ != nullptr; }

 private:
  void Fail(const std::string& message);
  void ReleaseTarget();

  KCORE::PropertyBlockBase* target_ = nullptr;  // one reference held
  KCORE::PropertyType type_ = KCORE::PROPERTY_NONE;
  std::unique_ptr<ScriptExpression> operation_;
  bool failed_ = false;
};

class DelegateAction final : public TriggerAction {
 public:
  using Function = void (*)(void* object, const KENGINE::FrameRecord& frame, EffectContext* context);

  void AddListener(void* object, Function function);
  void RemoveListener(void* object, Function function);
  // Removes every listener; while firing, entries are cleared and the list
  // is compacted after.
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Forget(const void* gone) override;
  const char* GetTypeName() const override { return "DelegateAction"; }
  size_t GetListenerCount() const;

 private:
  struct Listener {
    void* object;
    Function function;
  };
  std::vector<Listener> listeners_;
  bool firing_ = false;
};

}  // namespace KVISUAL
