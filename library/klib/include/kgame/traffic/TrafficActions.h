#pragma once
// The trigger classes that tie traffic to the start of a race:
// "RaceInitTrigger" has no condition of its own; its actions run when the
// level is activated and at every reset (the trigger manager fires every
// trigger of its type after each LinkAll). "TrafficAnimationAction" hands
// its table to the traffic manager as a traffic group when it loads, and
// asks the manager to place the traffic when it links or executes.
// "Trigger.TrafficActions" registers both with the trigger manager.

#include "kengine/component/GameComponent.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KVISUAL {
class TriggerManager;
}

namespace KGAME {

class TrafficManager;

class RaceInitTrigger final : public KVISUAL::Trigger {
 public:
  // Reads the actions, then enables the trigger: every LinkAll enables it
  // again, so an action's disable lasts until the next reset.
  void LoadActions() override;
  void Update(const KENGINE::FrameRecord&) override {}
  const char* GetTypeName() const override { return "RaceInitTrigger"; }
  int GetType() const override { return kRaceInit; }
};

class TrafficAnimationAction final : public KVISUAL::SceneTriggerActionBase {
 public:
  explicit TrafficAnimationAction(KENGINE::GameClientServerBase* owner) : owner_(owner) {}
  void Load() override;
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, KVISUAL::EffectContext* context) override;
  const char* GetTypeName() const override { return "TrafficAnimationAction"; }
  TrafficManager* GetTrafficManager() const { return manager_; }

 private:
  KENGINE::GameClientServerBase* owner_ = nullptr;
  TrafficManager* manager_ = nullptr;
};

void RegisterTrafficTriggerClasses(KVISUAL::TriggerManager& triggers);
// The game whose traffic trigger component is live, or null.
KENGINE::GameClientServerBase* GetTrafficActionGame();

// "Trigger.TrafficActions": registers the two classes with the current
// trigger manager at Init; actions act in this component's game.
class TrafficTriggerActions : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "TrafficTriggerActions";
  using ClientComponent::ClientComponent;
  ~TrafficTriggerActions() override;
  void Init() override;

 private:
  // The game it published; the owner is already gone when it is destroyed.
  KENGINE::GameClientServerBase* published_ = nullptr;
};

}  // namespace KGAME
