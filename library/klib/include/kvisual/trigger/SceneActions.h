#pragma once
// Actions on scene objects and the physics blast action. Names resolve
// within the action's prefab instance (SceneTriggerActionBase); what does
// not resolve is skipped, and an action whose target is missing does
// nothing. Settings read at Execute take an edited table at once.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/Vector.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KVISUAL {

struct PrefabGroup;

// Starts a physics blast at the place the action runs (the context's
// transform); a context without one starts nothing.
class PhysicBlastAction final : public SceneTriggerActionBase {
 public:
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "PhysicBlastAction"; }
};

// Wakes the named objects ("ObjectName", an array); "OnlyInitial" leaves
// objects alone that something has moved since they were placed.
class ObjectWakeAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ObjectWakeAction"; }

 private:
  std::vector<DynamicObject*> objects_;
};

// Wakes every member of the group "Group".
class GroupWakeAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "GroupWakeAction"; }

 private:
  PrefabGroup* group_ = nullptr;
};

// Switches the collision of the static object "ObjectName" on or off
// ("Enabled"); a re-link after an execution puts it back.
class SurfaceCollisionAction final : public SceneTriggerActionBase {
 public:
  void Load() override;
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "SurfaceCollisionAction"; }

 private:
  void Apply(bool on);
  StaticObject* object_ = nullptr;
  bool enabled_ = true;
  bool pending_ = false;
};

// Attaches the effect "Effect" in slot "Port" of the object that owns the
// context's other body, when that is a dynamic object.
class TargetRegisterEffectAction final : public SceneTriggerActionBase {
 public:
  void Link() override;
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "TargetRegisterEffectAction"; }

 private:
  int32_t port_ = 0;
  uint32_t effect_ = 0;
};

// Attaches the effect "Effect" in slot "Port" of the context's object when
// the other party of the contact is a car.
class CarToObjectContactAction final : public SceneTriggerActionBase {
 public:
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "CarToObjectContactAction"; }

 private:
  int32_t port_ = 0;
  uint32_t effect_ = 0;
};

// Starts the effect "Effect" at the context's object.
class ObjectSpawnStaticEffectAction final : public SceneTriggerActionBase {
 public:
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ObjectSpawnStaticEffectAction"; }

 private:
  uint32_t effect_ = 0;
};

// Pushes the context's object (or "Object") once: "Velocity" with a random
// "VelocityNudge", at "Location" in the object's frame.
class ObjectApplyForceAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ObjectApplyForceAction"; }

 private:
  DynamicObject* object_ = nullptr;
};

// Breaks "ObjectName" (or the context's object) into its pieces.
class ObjectDecomposeAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ObjectDecomposeAction"; }

 private:
  DynamicObject* object_ = nullptr;
};

// Queues "ObjectName" (or the context's object) for removal.
class ObjectRemoveAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ObjectRemoveAction"; }

 private:
  DynamicObject* object_ = nullptr;
};

// Moves the objects of "ObjectExpression" to row and column "NewIndex" of
// the physics collision matrix. The matrix has 16 rows: another index is
// refused, with a message, and the action does nothing.
class ChangeCollisionMatrixIndexAction final : public SceneTriggerActionBase {
 public:
  static constexpr int32_t kRows = 16;
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ChangeCollisionMatrixIndexAction"; }

 private:
  std::vector<DynamicObject*> objects_;
  int32_t index_ = 0;
  bool valid_ = true;
};

// Registers the classes of this file and of the prefab actions.
void RegisterSceneActionClasses(TriggerManager& triggers);

}  // namespace KVISUAL
