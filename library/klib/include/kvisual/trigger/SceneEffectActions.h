#pragma once
// Scene-object actions that play object animations, attach or spawn effects
// at dummies, and move an object onto a dummy. Names resolve within the
// action's prefab instance unless noted; what does not resolve is skipped.
//
// A dummy specification ("yard.post03#2") names an object or dummy holder
// (a static object with dummies) and, after "#", one of its dummies
// ("post03_2"); without "#" every dummy of it is meant.

#include <cstdint>
#include <string>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KVISUAL {

struct ModelDummy;
struct PrefabGroup;

// An animation event: "EventType" 1 plays the object's animation
// ("StartFlags", "LoopPoint"), 2 stops it, 3 releases the object from
// animation-driven motion; every event first sets the object's animation
// mode to "Behaviour".
struct AnimationEvent {
  uint32_t type = 0;
  uint32_t startFlags = 0;
  uint32_t loopPoint = 0;
  uint32_t behaviour = 0;
  static AnimationEvent Read(const KCORE::PropertyTable& table);
};

// The event on the object "ObjectName", which need not have an animation
// (the mode and the release apply all the same).
class ObjectAnimationAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ObjectAnimationAction"; }

 private:
  DynamicObject* object_ = nullptr;
};

// The event on each member of "GroupName" that has an animation; the others
// are left alone.
class GroupAnimationAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "GroupAnimationAction"; }

 private:
  PrefabGroup* group_ = nullptr;
};

// One effect at one place: an object (and maybe one of its dummies), or a
// dummy holder's dummies.
struct DummyEffectEntry {
  DynamicObject* object = nullptr;
  const std::vector<ModelDummy>* holderDummies = nullptr;  // null with an object
  KCORE::Matrix4 holderWorld;
  int32_t dummy = -1;  // index among the object's or holder's dummies; -1 all
  uint32_t effect = 0;
};

// Attaches the effects "Effect" (paths) in slot "Port" of the objects named
// by "Dummy" (specifications, paired by index); a holder's dummies get
// one-shot effects instead. Holders are found by the name as written.
class ObjectRegisterEffectAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ObjectRegisterEffectAction"; }
  const std::vector<DummyEffectEntry>& GetEntries() const { return entries_; }

 private:
  std::vector<DummyEffectEntry> entries_;
  int32_t port_ = 0;
};

// Starts one-shot effects "Effect" at the places "Dummy" names (objects
// carry theirs along); holders are found within the prefab instance.
class SpawnStaticEffectAction final : public SceneTriggerActionBase {
 public:
  void Load() override {
    TriggerAction::Load();
    Link();
  }
  void Link() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "SpawnStaticEffectAction"; }
  const std::vector<DummyEffectEntry>& GetEntries() const { return entries_; }

 private:
  std::vector<DummyEffectEntry> entries_;
};

// Puts the object "Object" onto the dummy "Dummy" of the holder "Pile"
// (both names as written, not within the prefab instance).
class ObjectMoveToDummyAction final : public SceneTriggerActionBase {
 public:
  void Load() override;
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return "ObjectMoveToDummyAction"; }
  const KCORE::Matrix4& GetTarget() const { return target_; }

 private:
  DynamicObject* object_ = nullptr;
  KCORE::Matrix4 target_;
};

void RegisterSceneEffectActionClasses(TriggerManager& triggers);

}  // namespace KVISUAL
