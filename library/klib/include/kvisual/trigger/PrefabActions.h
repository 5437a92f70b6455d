#pragma once
// Actions that reach into prefab instances: connect a hook (a delegate
// action) of an instance to an action outside it, switch triggers of an
// instance, run an action of one instance, or run an action of the level and
// of every instance at once. An instance is named by the full name of its
// marker object, whose CRC is its key.

#include <string>
#include <vector>

#include "kvisual/trigger/TriggerAction.h"

namespace KVISUAL {

class DelegateAction;

class PrefabLinkAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  // Connects each pair; executing twice connects twice.
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Forget(const void* gone) override;
  const char* GetTypeName() const override { return "PrefabLinkAction"; }
  size_t GetPairCount() const { return sources_.size(); }

 private:
  static void RunTarget(void* target, const KENGINE::FrameRecord& frame, EffectContext* context);
  std::vector<DelegateAction*> sources_;
  std::vector<TriggerAction*> targets_;
};

class PrefabTriggerStateAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Forget(const void* gone) override;
  const char* GetTypeName() const override { return "PrefabTriggerStateAction"; }

 private:
  std::vector<Trigger*> triggers_;
};

// Runs its actions in order; shared by the instance and the pattern forms.
class PrefabActionListBase : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Forget(const void* gone) override;
  const std::vector<TriggerAction*>& GetActions() const { return actions_; }

 protected:
  std::vector<TriggerAction*> actions_;
};

class PrefabTriggerInstanceAction final : public PrefabActionListBase {
 public:
  void Link() override;
  const char* GetTypeName() const override { return "PrefabTriggerInstanceAction"; }
};

// Each name of "Action" reaches the action of that name and every copy of
// it, the name followed by digits (the instances' keys). The name is taken
// literally, never as a pattern.
class PrefabTriggerAction final : public PrefabActionListBase {
 public:
  void Link() override;
  const char* GetTypeName() const override { return "PrefabTriggerAction"; }
};

}  // namespace KVISUAL
