/*
 * Trigger actions that act on the physical scene: blasts, waking bodies, static collision, effects
 * on objects, forces, breaking and removal. Load or Link resolves names from the settings into
 * objects, groups and effect ids, and Execute checks those results and the context before it acts.
 * Some actions take their object from the context that the firing trigger passes in, others from
 * the settings, and a few accept both with a fixed order of preference. The registration function
 * at the end makes these classes, the prefab actions and the scene effect actions known to the
 * trigger manager.
 */
#include "kvisual/trigger/SceneActions.h"

#include "kcollide/body/Body.h"
#include "kcollide/world/World.h"
#include "kcore/debug/Debug.h"
#include "kcore/math/Matrix4.h"
#include "kengine/engine/FrameRecord.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/effect/EffectFinder.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/trigger/PrefabActions.h"
#include "kvisual/trigger/SceneEffectActions.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

namespace {

// Prefers the world of the current scene and falls back to the current physics world. Both can be
// missing, so callers have to test the result for null.
KC::World* SceneActionWorld() {
  if (SceneObjectSet* scene = SceneObjectSet::GetCurrent()) {
    if (KC::World* world = scene->GetWorld()) return world;
  }
  return KC::World::Current();
}

// Wakes the object's body; with only-initial, only a body still where it was
// placed.
void SceneActionWake(DynamicObject* object, bool onlyInitial) {
  if (!object) return;
  KC::Body& body = object->GetBody();
  if (onlyInitial && !(body.stateFlags & KC::kStatePlaced)) return;
  if (KC::World* world = SceneActionWorld()) world->WakeBody(&body);
}

// Tests one bit of the body kind and answers false for a null body, so callers can pass the
// context's other object unchecked.
bool SceneActionIsCarBody(const KC::Body* body) { return body && (BlastSystem::BodyKind(*body) & 8); }

}  // namespace

// PhysicBlastAction -----------------------------------------------------

void PhysicBlastAction::Execute(const KENGINE::FrameRecord&, EffectContext* context) {
  EffectManager* effects = EffectManager::GetCurrent();
  // The context's transform gives the centre of the blast, so a trigger that passes none causes no
  // blast. VolumeTrigger passes one when a volume is entered.
  if (!effects || !context || !context->transform) return;
  const KCORE::PropertyTable& t = GetProperties();
  BlastSettings s;
  // Each missing setting keeps the default that BlastSettings starts with; only the damage level
  // names its own default, 0.
  s.radius = ReadSettingFloat(t, "Radius", s.radius);
  s.speed = ReadSettingFloat(t, "Speed", s.speed);
  s.force = ReadSettingFloat(t, "Force", s.force);
  s.exclude = ReadSettingInt(t, "Exclude", s.exclude);
  s.isLethal = ReadSettingBool(t, "IsLethal", s.isLethal);
  s.damageLevel = ReadSettingFloat(t, "DamageLevel", 0.0f);
  s.minForceWeight = ReadSettingFloat(t, "MinForceWeight", s.minForceWeight);
  s.decomposeMultiplier = ReadSettingFloat(t, "DecomposeMultiplier", s.decomposeMultiplier);
  s.maxVelocity = ReadSettingFloat(t, "MaxVelocity", s.maxVelocity);
  s.carForceMultiplier = ReadSettingFloat(t, "CarForceMultiplier", s.carForceMultiplier);
  s.angularVelMultiplier = ReadSettingFloat(t, "AngularVelMultiplier", s.angularVelMultiplier);
  s.randomDirectionMultiplier = ReadSettingFloat(t, "RandomDirectionMultiplier", s.randomDirectionMultiplier);
  s.upwardsForceMultiplier = ReadSettingFloat(t, "UpwardsForceMultiplier", s.upwardsForceMultiplier);
  effects->AddBlast(context->transform->GetTranslation(), s);
}

// Waking ----------------------------------------------------------------

void ObjectWakeAction::Link() {
  objects_.clear();
  for (const std::string& name : ReadSettingTexts(GetProperties(), "ObjectName")) {
    // Names that match no object are left out, so the list can be shorter than the setting.
    if (DynamicObject* o = FindObject(name)) objects_.push_back(o);
  }
}

void ObjectWakeAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  // Read at each run, so a changed setting counts without a new Link.
  const bool onlyInitial = ReadSettingBool(GetProperties(), "OnlyInitial", false);
  for (DynamicObject* o : objects_) SceneActionWake(o, onlyInitial);
}

void GroupWakeAction::Link() {
  const std::string name = ReadSettingText(GetProperties(), "Group");
  // An empty name means no group, and Execute then returns at once.
  group_ = name.empty() ? nullptr : FindGroup(name);
}

void GroupWakeAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  if (!group_) return;
  const bool onlyInitial = ReadSettingBool(GetProperties(), "OnlyInitial", false);
  for (DynamicObject* o : group_->objects) SceneActionWake(o, onlyInitial);
}

// SurfaceCollisionAction ------------------------------------------------

void SurfaceCollisionAction::Load() {
  TriggerAction::Load();
  enabled_ = ReadSettingBool(GetProperties(), "Enabled", true);
  // Cleared before Link, which would otherwise take a leftover flag for an execution to be undone.
  pending_ = false;
  Link();
}

// On restores the object's static proxy and off removes it. Without a scene or an object nothing
// changes.
void SurfaceCollisionAction::Apply(bool on) {
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  if (!scene || !object_) return;
  if (on) {
    scene->RestoreStaticProxy(object_);
  } else {
    scene->RemoveStaticProxy(object_);
  }
}

void SurfaceCollisionAction::Link() {
  object_ = FindNamedObject(ReadSettingText(GetProperties(), "ObjectName"));
  // A re-link (a reset) undoes what the last execution did.
  if (pending_) Apply(!enabled_);
  pending_ = false;
}

void SurfaceCollisionAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  if (!object_) return;
  // Remembers that there is something to undo at the next Link. It is set only when an object was
  // found.
  pending_ = true;
  Apply(enabled_);
}

// Effects on objects ----------------------------------------------------

void TargetRegisterEffectAction::Link() {
  port_ = ReadSettingInt(GetProperties(), "Port", 0);
  effect_ = FindEffectId(ReadSettingText(GetProperties(), "Effect").c_str());
}

void TargetRegisterEffectAction::Execute(const KENGINE::FrameRecord& frame, EffectContext* context) {
  // Ports run from 0 to 3, and an effect id of 0 stands for no effect. Both are tested here, so
  // bad settings make the action do nothing.
  if (!context || !context->otherObject || effect_ == 0 || port_ < 0 || port_ > 3) return;
  // The effect goes to the object that owns the other body of the contact, and a body without such
  // an owner is passed over.
  if (DynamicObject* owner = DynamicObject::FromBody(context->otherObject)) owner->SetEffect(port_, effect_, &frame);
}

void CarToObjectContactAction::Load() {
  TriggerAction::Load();
  port_ = ReadSettingInt(GetProperties(), "Port", 0);
  // Port and effect are resolved in Load here, not in Link as in TargetRegisterEffectAction, so
  // they change only when the action is loaded again.
  effect_ = FindEffectId(ReadSettingText(GetProperties(), "Effect").c_str());
}

void CarToObjectContactAction::Execute(const KENGINE::FrameRecord& frame, EffectContext* context) {
  if (!context || !context->dynamicObject || effect_ == 0 || port_ < 0 || port_ > 3) return;
  // The other body only decides whether the effect starts; the effect itself is set on the
  // context's own object.
  if (SceneActionIsCarBody(context->otherObject)) context->dynamicObject->SetEffect(port_, effect_, &frame);
}

void ObjectSpawnStaticEffectAction::Load() {
  TriggerAction::Load();
  effect_ = FindEffectId(ReadSettingText(GetProperties(), "Effect").c_str());
}

void ObjectSpawnStaticEffectAction::Execute(const KENGINE::FrameRecord& frame, EffectContext* context) {
  EffectManager* effects = EffectManager::GetCurrent();
  if (!effects || !context || !context->dynamicObject || effect_ == 0) return;
  // The effect is started at the object's transform as it is now and takes no port, unlike the
  // SetEffect calls above.
  effects->StartEffectAt(effect_, frame, context->dynamicObject->GetTransform(), 0xFFFFFFFFu, nullptr);
}

// Pushing, breaking, removing -------------------------------------------

void ObjectApplyForceAction::Link() {
  const std::string name = ReadSettingText(GetProperties(), "Object");
  object_ = name.empty() ? nullptr : FindObject(name);
}

void ObjectApplyForceAction::Execute(const KENGINE::FrameRecord& frame, EffectContext* context) {
  // The object from the context goes before the one named in the settings. ObjectDecomposeAction
  // and ObjectRemoveAction choose the other way round.
  DynamicObject* target = context && context->dynamicObject ? context->dynamicObject : object_;
  if (!target) return;
  const KCORE::PropertyTable& t = GetProperties();
  const KCORE::Vector3 velocity = ReadSettingVector3(t, "Velocity", KCORE::Vector3());
  const KCORE::Vector3 nudge = ReadSettingVector3(t, "VelocityNudge", KCORE::Vector3());
  const KCORE::Vector3 location = ReadSettingVector3(t, "Location", KCORE::Vector3());
  // The setting is read both as an integer and as a boolean, so data that stores it as either type
  // can switch it on.
  const bool relative = ReadSettingInt(t, "IsVelocityRelative", 0) != 0 || ReadSettingBool(t, "IsVelocityRelative", false);
  KC::Body& body = target->GetBody();
  // Milliseconds to seconds: a step of 20 ms gives 0.02.
  const float dt = static_cast<float>(frame.gameTicks.tickStepMs) * 0.001f;
  uint32_t& state = EffectThreadRandomState();
  // One draw for each axis, so the nudge varies independently in x, y and z. Separate statements
  // also fix the order of the draws.
  const float r1 = EffectRandomSigned(EffectRandomNext(state));
  const float r2 = EffectRandomSigned(EffectRandomNext(state));
  const float r3 = EffectRandomSigned(EffectRandomNext(state));
  // The nudge is the largest deviation for a draw of 1: velocity 5, nudge 2 and a draw of -0.5
  // give 4.
  KCORE::Vector3 f(velocity.x + nudge.x * r1, velocity.y + nudge.y * r2, velocity.z + nudge.z * r3);
  // Scaled by mass and step: a mass of 10 and a step of 0.02 s turn 4 into 0.8.
  f = f * (body.mass * dt);
  const KCORE::Matrix4 m = body.GetTransform();
  const KCORE::Vector3 x = m.GetRow3(0), y = m.GetRow3(1), z = m.GetRow3(2);
  // The rows are the body's axes in world space, so this sum turns a vector given in the body's
  // frame into world space. Without the flag the vector is taken as a world vector already.
  if (relative) f = x * f.x + y * f.y + z * f.z;
  // The point of attack is turned by the body's axes in either case, so Location is an offset in
  // the body's own frame even when the velocity is not relative.
  const KCORE::Vector3 l = x * location.x + y * location.y + z * location.z;
  // Added to what is there, so forces from other sources in the same step are kept.
  body.motion.force = body.motion.force + f;
  // Lever arm cross force, in that order; swapping them would reverse the spin. A Location of zero
  // gives no torque.
  body.motion.torque = body.motion.torque + l.Cross(f);
}

void ObjectDecomposeAction::Link() {
  const std::string name = ReadSettingText(GetProperties(), "ObjectName");
  object_ = name.empty() ? nullptr : FindObject(name);
}

void ObjectDecomposeAction::Execute(const KENGINE::FrameRecord& frame, EffectContext* context) {
  // The object from the settings wins, and the context's object serves only when none was found.
  DynamicObject* target = object_ ? object_ : context ? context->dynamicObject : nullptr;
  // An object that is already broken is left alone, so repeated triggers do not start its debris
  // again.
  if (target && !target->IsBroken()) target->StartDebris(&frame);
}

void ObjectRemoveAction::Link() {
  const std::string name = ReadSettingText(GetProperties(), "ObjectName");
  object_ = name.empty() ? nullptr : FindObject(name);
}

void ObjectRemoveAction::Execute(const KENGINE::FrameRecord&, EffectContext* context) {
  DynamicObject* target = object_ ? object_ : context ? context->dynamicObject : nullptr;
  SceneObjectSet* scene = SceneObjectSet::GetCurrent();
  // The removal is queued with the scene and not carried out here, because the caller's context
  // may still point at the object.
  if (target && scene) scene->QueueObjectRemoval(target);
}

void ChangeCollisionMatrixIndexAction::Link() {
  objects_.clear();
  const std::string expression = ReadSettingText(GetProperties(), "ObjectExpression");
  // An empty expression is not searched for, and the list cleared above then stays empty.
  if (!expression.empty()) FindObjectsByExpression(expression, objects_);
  index_ = ReadSettingInt(GetProperties(), "NewIndex", 0);
  // The index is checked once here, so Execute can cast it to unsigned without turning a negative
  // value into a huge row.
  valid_ = index_ >= 0 && index_ < kRows;
  if (!valid_) {
    KCORE::DebugOut("Trigger: '%s' names collision matrix row %d, outside 0-15; it does nothing\n",
                    TablePathText(GetProperties()).c_str(), static_cast<int>(index_));
  }
}

void ChangeCollisionMatrixIndexAction::Execute(const KENGINE::FrameRecord&, EffectContext*) {
  if (!valid_) return;
  for (DynamicObject* o : objects_) o->GetBody().collisionMatrixIndex = static_cast<uint32_t>(index_);
}

// The strings are the class names handed to the manager, so they must stay as they are even if a
// C++ class is renamed. PrefabActionListBase is only a base for two of the classes and is not
// registered.
void RegisterSceneActionClasses(TriggerManager& triggers) {
  triggers.RegisterActionClass<PhysicBlastAction>("PhysicBlastAction");
  triggers.RegisterActionClass<ObjectWakeAction>("ObjectWakeAction");
  triggers.RegisterActionClass<GroupWakeAction>("GroupWakeAction");
  triggers.RegisterActionClass<SurfaceCollisionAction>("SurfaceCollisionAction");
  triggers.RegisterActionClass<TargetRegisterEffectAction>("TargetRegisterEffectAction");
  triggers.RegisterActionClass<CarToObjectContactAction>("CarToObjectContactAction");
  triggers.RegisterActionClass<ObjectSpawnStaticEffectAction>("ObjectSpawnStaticEffectAction");
  triggers.RegisterActionClass<ObjectApplyForceAction>("ObjectApplyForceAction");
  triggers.RegisterActionClass<ObjectDecomposeAction>("ObjectDecomposeAction");
  triggers.RegisterActionClass<ObjectRemoveAction>("ObjectRemoveAction");
  triggers.RegisterActionClass<ChangeCollisionMatrixIndexAction>("ChangeCollisionMatrixIndexAction");
  triggers.RegisterActionClass<PrefabLinkAction>("PrefabLinkAction");
  triggers.RegisterActionClass<PrefabTriggerStateAction>("PrefabTriggerStateAction");
  triggers.RegisterActionClass<PrefabTriggerInstanceAction>("PrefabTriggerInstanceAction");
  triggers.RegisterActionClass<PrefabTriggerAction>("PrefabTriggerAction");
  // The effect actions come along with this call, so one call covers both groups.
  RegisterSceneEffectActionClasses(triggers);
}

}  // namespace KVISUAL
