/*
 * Trigger actions that play animations, start effects at objects or model dummies, and move an
 * object onto a dummy. Link or Load resolves the names into objects, dummy indices and effect ids,
 * and Execute applies them. The effect actions share one builder, which pairs two setting lists
 * into entries; an entry refers either to a dynamic object or to the dummies of a static holder.
 * Entries keep pointers into the scene and indices into dummy lists, so they hold only while those
 * lists stay unchanged and must be rebuilt by Link after a change.
 */
#include "kvisual/trigger/SceneEffectActions.h"

#include <algorithm>
#include <cstring>

#include "kcollide/body/Body.h"
#include "kcollide/world/World.h"
#include "kengine/engine/FrameRecord.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/effect/EffectFinder.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/prefab/PrefabNames.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

namespace {

// The index of the dummy of that name, or -1.
int32_t SceneEffectDummyIndex(const std::vector<ModelDummy>* dummies, const std::string& name) {
  // A holder or object without dummies is treated like a name that is not found.
  if (!dummies) return -1;
  for (size_t i = 0; i < dummies->size(); ++i) {
    if (std::strcmp((*dummies)[i].name.c_str(), name.c_str()) == 0) return int32_t(i);
  }
  return -1;
}

// The animation event on one object.
void SceneEffectAnimate(DynamicObject* object, const AnimationEvent& e) {
  // The mode is set for each event type, even when the object has no animation player. An event of
  // type 0 therefore changes only the mode.
  object->SetAnimationMode(uint8_t(e.behaviour));
  ObjectAnimation* player = object->GetAnimation();
  // Type 1 plays, type 2 stops and type 3 activates the object. Only the first two need a player.
  if (e.type == 1 && player) player->Play(e.startFlags, 1000000, int(e.loopPoint));
  if (e.type == 2 && player) player->Stop();
  if (e.type == 3) object->Activate(255);
}

using SceneEffectHolderFind = StaticObject* (*)(const SceneTriggerActionBase& action, const std::string& name);

// The entries of "Effect" and "Dummy", paired by index.
void SceneEffectBuildEntries(const SceneTriggerActionBase& action, SceneEffectHolderFind findHolder,
                             std::vector<DummyEffectEntry>& entries) {
  entries.clear();
  const std::vector<std::string> effects = ReadSettingTexts(action.GetProperties(), "Effect");
  const std::vector<std::string> places = ReadSettingTexts(action.GetProperties(), "Dummy");
  // Two effects and three places give two entries; the third place is ignored.
  const size_t n = std::min(effects.size(), places.size());
  for (size_t i = 0; i < n; ++i) {
    const DummyRef ref = ParseDummyRef(places[i]);
    DummyEffectEntry entry;
    // A dynamic object of that name takes precedence, and a static holder is searched for only
    // when there is none.
    entry.object = action.FindObject(ref.object);
    const std::vector<ModelDummy>* dummies = nullptr;
    if (entry.object) {
      dummies = entry.object->GetDummies();
    } else {
      const StaticObject* holder = findHolder(action, ref.object);
      // A holder without dummies offers no place for an effect, so its entry is dropped.
      if (!holder || !holder->dummies) continue;
      entry.holderDummies = dummies = holder->dummies;
      entry.holderWorld = holder->world;
    }
    // A dummy name that is not found gives -1, the same as no particular dummy. For a holder the
    // effect then starts at each of its dummies.
    if (ref.hasDummy) entry.dummy = SceneEffectDummyIndex(dummies, ref.dummy);
    entry.effect = FindEffectId(effects[i].c_str());
    // An effect name without an id drops the entry here, so the Execute methods need no test of
    // their own.
    if (entry.effect == 0) continue;
    entries.push_back(entry);
  }
}

// One-shot effects at a holder's dummy, or at each of its dummies.
void SceneEffectStartAtHolder(const DummyEffectEntry& e, const KENGINE::FrameRecord& frame) {
  EffectManager* effects = EffectManager::GetCurrent();
  // Entries for dynamic objects have no holder dummies and are not handled here.
  if (!effects || !e.holderDummies) return;
  const std::vector<ModelDummy>& dummies = *e.holderDummies;
  if (e.dummy >= 0) {
    // The index was found in this same list during Link and is used without a bounds check.
    effects->StartEffectRelative(e.effect, frame, e.holderWorld, dummies[size_t(e.dummy)].transformation, 0xFFFFFFFFu,
                                 nullptr);
    return;
  }
  for (const ModelDummy& d : dummies)
    effects->StartEffectRelative(e.effect, frame, e.holderWorld, d.transformation, 0xFFFFFFFFu, nullptr);
}

// Asks the scene for the name just as the settings give it.
StaticObject* SceneEffectHolderAsWritten(const SceneTriggerActionBase&, const std::string& name) {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  return scene ? scene->FindStaticObject(name.c_str()) : nullptr;
}

// Lets the action do the lookup through its own FindNamedObject. The choice between these two
// functions is all that differs when the two effect actions build their entries.
StaticObject* SceneEffectHolderScoped(const SceneTriggerActionBase& action, const std::string& name) {
  return action.FindNamedObject(name);
}

}  // namespace

AnimationEvent AnimationEvent::Read(const KCORE::PropertyTable& t) {
  AnimationEvent e;
  e.type = uint32_t(ReadSettingInt(t, "EventType", 0));
  e.startFlags = uint32_t(ReadSettingInt(t, "StartFlags", 0));
  e.loopPoint = uint32_t(ReadSettingInt(t, "LoopPoint", 0));
  e.behaviour = uint32_t(ReadSettingInt(t, "Behaviour", 0));
  return e;
}

void ObjectAnimationAction::Link() { object_ = FindObject(ReadSettingText(GetProperties(), "ObjectName")); }

void ObjectAnimationAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  // The event is read from the settings at each run, while the object is the one found in Link.
  if (object_) SceneEffectAnimate(object_, AnimationEvent::Read(GetProperties()));
}

void GroupAnimationAction::Link() {
  const std::string name = ReadSettingText(GetProperties(), "GroupName");
  group_ = name.empty() ? nullptr : FindGroup(name);
}

void GroupAnimationAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  if (!group_) return;
  const AnimationEvent e = AnimationEvent::Read(GetProperties());
  for (DynamicObject* o : group_->objects) {
    // Members without an animation player are skipped altogether, so here even the activation of
    // type 3 needs a player.
    if (o && o->GetAnimation()) SceneEffectAnimate(o, e);
  }
}

void ObjectRegisterEffectAction::Link() {
  port_ = ReadSettingInt(GetProperties(), "Port", 0);
  SceneEffectBuildEntries(*this, &SceneEffectHolderAsWritten, entries_);
}

void ObjectRegisterEffectAction::Execute(const KENGINE::FrameRecord& frame, EffectContext*) {
  for (const DummyEffectEntry& e : entries_) {
    if (e.object) {
      // The port is tested for objects only. Entries at static holders use no port and still start
      // when the setting is out of range.
      if (port_ >= 0 && port_ <= 3) e.object->SetEffect(port_, e.effect, &frame, e.dummy);
      continue;
    }
    SceneEffectStartAtHolder(e, frame);
  }
}

void SpawnStaticEffectAction::Link() { SceneEffectBuildEntries(*this, &SceneEffectHolderScoped, entries_); }

void SpawnStaticEffectAction::Execute(const KENGINE::FrameRecord& frame, EffectContext*) {
  EffectManager* effects = EffectManager::GetCurrent();
  if (!effects) return;
  for (const DummyEffectEntry& e : entries_) {
    if (!e.object) {
      SceneEffectStartAtHolder(e, frame);
      continue;
    }
    // The dummies are fetched again from the object at each run, but the index still comes from
    // Link.
    const std::vector<ModelDummy>* dummies = e.object->GetDummies();
    const KCORE::Matrix4* local =
        dummies && e.dummy >= 0 ? &(*dummies)[size_t(e.dummy)].transformation : nullptr;
    // A null local transform means that no single dummy was chosen. The effect is tied to the body
    // and not set on a port, as ObjectRegisterEffectAction does it.
    effects->StartEffectOnObject(e.effect, frame, &e.object->GetBody(), local, 0xFFFFFFFFu, nullptr);
  }
}

void ObjectMoveToDummyAction::Load() {
  TriggerAction::Load();
  // Target and object are reset first, so a second Load without a scene leaves an action that does
  // nothing.
  target_ = KCORE::Matrix4();
  object_ = nullptr;
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene) return;
  const std::string pile = ReadSettingText(GetProperties(), "Pile");
  const std::string dummy = ReadSettingText(GetProperties(), "Dummy");
  if (const StaticObject* holder = scene->FindStaticObject(pile.c_str())) {
    const int32_t index = SceneEffectDummyIndex(holder->dummies, dummy);
    // The dummy's transform is relative to its holder, so it is applied first and the holder's
    // world transform after it. The result is stored, so a holder moved after Load does not move
    // the target.
    if (index >= 0) target_ = (*holder->dummies)[size_t(index)].transformation * holder->world;
  }
  object_ = scene->FindDynamicObject(ReadSettingText(GetProperties(), "Object").c_str());
}

void ObjectMoveToDummyAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  if (!object_) return;
  KC::Body& body = object_->GetBody();
  // The placement and its orientation quaternion.
  body.SetTransform(target_);
  body.behaviourFlags |= 0x100u;
  if (SceneObjectSet* scene = SceneObjectSet::GetCurrent()) {
    // The transform was changed directly on the body, so the world is told afterwards to bring its
    // own record up to date.
    if (KC::World* world = scene->GetWorld()) world->UpdateBody(&body);
  }
}

// Called at the end of RegisterSceneActionClasses, so callers of that function need not call this
// one.
void RegisterSceneEffectActionClasses(TriggerManager& triggers) {
  triggers.RegisterActionClass<ObjectAnimationAction>("ObjectAnimationAction");
  triggers.RegisterActionClass<GroupAnimationAction>("GroupAnimationAction");
  triggers.RegisterActionClass<ObjectRegisterEffectAction>("ObjectRegisterEffectAction");
  triggers.RegisterActionClass<SpawnStaticEffectAction>("SpawnStaticEffectAction");
  triggers.RegisterActionClass<ObjectMoveToDummyAction>("ObjectMoveToDummyAction");
}

}  // namespace KVISUAL
