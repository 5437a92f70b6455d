// Dynamic objects: body set-up from the property sheet, gravity and drag,
// the break test, animation modes, effects and the start-moving callbacks.

#include "kvisual/object/DynamicObject.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kcollide/shape/ShapeBox.h"
#include "kcollide/world/World.h"
#include "kcore/container/HandleTable.h"
#include "kcore/debug/Fatal.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectFinder.h"
#include "kvisual/model/ModelSetup.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KVISUAL {
namespace {

// Model instances read the body's rotation rows and position as one matrix.
static_assert(offsetof(KC::MotionState, position) == 12 * sizeof(float));

// Handles for the body's user word; objects made on the loading thread
// never move entries that physics callbacks on the main thread are reading.
using ObjectHandles = KCORE::HandleTable<DynamicObject>;

// The table lives on the heap behind a reference, so objects destroyed during program exit can
// still give back their handles.
ObjectHandles& Handles() {
  static ObjectHandles& table = *new ObjectHandles;  // never destroyed
  return table;
}

SheetSource gSheetSource = nullptr;
ObjectSceneHooks gScene;

// Turns the frame's tick step into seconds, so 16 ms gives 0.016. A step of 0 falls back to the
// world's step length, and without a world the result is 0.
float StepSeconds(const KENGINE::FrameRecord& frame) {
  const uint32_t ms = frame.gameTicks.tickStepMs;
  if (ms) return ms * 0.001f;
  KC::World* world = KC::World::Current();
  return world ? world->stepLength : 0.0f;
}

// The body carries a handle instead of a pointer. If the object is gone, the lookup finds nothing
// and the callback does nothing. The callbacks below work the same way.
void ForceCallback(const KENGINE::FrameRecord& frame, uint32_t user) {
  if (DynamicObject* o = DynamicObject::FromHandle(user)) o->ApplyForces(StepSeconds(frame));
}
void PostStepCallback(const KENGINE::FrameRecord& frame, uint32_t user) {
  if (DynamicObject* o = DynamicObject::FromHandle(user)) o->BreakTest(StepSeconds(frame));
}
void MovedCallback(const KENGINE::FrameRecord&, uint32_t user) {
  DynamicObject* o = DynamicObject::FromHandle(user);
  if (!o || !o->GetInstance()) return;
  // The instance reads its matrix straight from the body, so nothing is copied here, but it has to
  // be told of the move.
  o->GetInstance()->MarkMoved();
}
void ContactCallback(KC::Body*, KC::Body* other, const KC::Contact& contact, uint32_t user) {
  if (DynamicObject* o = DynamicObject::FromHandle(user)) o->OnContact(other, contact);
}

int PlayWakeupEffect(const KENGINE::FrameRecord& frame, DynamicObject* object, void*) {
  StartEffectOnBody(object->GetEffect(DynamicObject::kWakeupEffect), &frame, &object->GetBody(), nullptr);
  // Zero keeps the callback in the list, so the effect starts again at the next start of movement.
  return 0;
}

// Half extents of a LOD set's box, each at least the minimum extent.
KCORE::Vector3 HalfExtents(const LodSet* set) {
  // A missing set counts as a box of the minimum extent on each axis, which keeps the volume and
  // inertia worked out from it above zero.
  KCORE::Vector3 h = set ? (set->max - set->min) * 0.5f : KCORE::Vector3();
  h.x = std::max(h.x, DynamicObject::kMinimumExtent);
  h.y = std::max(h.y, DynamicObject::kMinimumExtent);
  h.z = std::max(h.z, DynamicObject::kMinimumExtent);
  return h;
}

// Takes the inertia for a mass of 1, as CreateBody computes it. All three values must be above
// zero, since their reciprocals are stored as well.
void SetInertia(KC::Body& body, const float* inertia) {
  body.unitInertia = KCORE::Vector3(inertia[0], inertia[1], inertia[2]);
  body.motion.inverseInertia = KCORE::Vector3(1.0f / inertia[0], 1.0f / inertia[1], 1.0f / inertia[2]);
}



}  // namespace

void DynamicObject::SetSheetSource(SheetSource source) { gSheetSource = source; }
SheetSource DynamicObject::GetSheetSource() { return gSheetSource; }
void DynamicObject::SetSceneHooks(const ObjectSceneHooks& hooks) { gScene = hooks; }
const ObjectSceneHooks& DynamicObject::GetSceneHooks() { return gScene; }

// An installed source answers alone. Otherwise the manager is asked, and a name it does not know
// gets the shared default sheet. Callers dereference the result, so a source has to return a sheet
// for every name asked.
ObjectPropertySheet* DynamicObject::LookUpSheet(const KCORE::String& name) {
  if (gSheetSource) return gSheetSource(name);
  if (ObjectPropertyManager* manager = ObjectPropertyManager::GetInstance()) {
    if (ObjectPropertySheet* sheet = manager->GetSheet(name)) return sheet;
  }
  static ObjectPropertySheet defaults;
  return &defaults;
}

DynamicObject* DynamicObject::FromHandle(uint32_t handle) { return Handles().Find(handle); }
DynamicObject* DynamicObject::FromBody(const KC::Body* body) { return body ? FromHandle(body->userData) : nullptr; }

DynamicObject::DynamicObject() {
  handle_ = Handles().Take(this);
  // Zero is the table's sign for no free handle, and callbacks could not find this object without
  // one.
  if (handle_ == 0) K_FATAL("Too many dynamic objects");
  body_.userData = handle_;
  body_.preStepCallback = &ForceCallback;
  body_.postStepCallback = &PostStepCallback;
  body_.movedCallback = &MovedCallback;
  body_.behaviourFlags |= KC::kBehaviourMaySleep;
  callbacks_.reserve(3);
  // One slot for an effect on the body itself, used until dummies are set.
  effectHandles_.assign(1, 0);
}

// The effects are stopped and the body leaves the world while the handle is still valid. The
// handle goes back last, because body callbacks find the object through it.
DynamicObject::~DynamicObject() {
  ClearEffects();
  if (KC::World* world = KC::World::Current()) world->RemoveBody(&body_);
  Handles().Give(handle_);
}

void DynamicObject::BindInstance(ModelInstance* instance, const VisualModel* model) {
  instance_ = instance;
  if (!instance_) return;
  // The instance now reads the rotation rows and position inside this object, so the object must
  // stay at its address for as long as the instance uses it.
  instance_->source = reinterpret_cast<const KCORE::Matrix4*>(&body_.motion);
  // Without a model the instance keeps the LOD set it came with.
  if (model) instance_->lodSet = model->base;
}

// Stores the placement twice: the quaternion and position are the home that Reset returns to,
// while the body's transform moves on with the simulation.
void DynamicObject::TakePlacement(const KCORE::Matrix4& placement) {
  orientation_ = KCORE::Quaternion::FromMatrix(placement);
  position_ = placement.GetTranslation();
  body_.SetTransform(placement);
}

void DynamicObject::Init(const char*, VisualModel* model, ModelInstance* instance, const char* name,
                         const KCORE::Matrix4& placement) {
  model_ = model;
  // The instance has to be bound before CreateBody, which measures its LOD set in preference to
  // the model's base set.
  BindInstance(instance, nullptr);
  identityPlacement_ = 0;
  TakePlacement(placement);
  body_.MarkTransformChanged();
  name_ = name ? name : "";
  CreateBody();
}

// Makes a target if none is given, which then belongs to the caller. A target that already has a
// name keeps it.
DynamicObject* DynamicObject::Clone(DynamicObject* target, ModelInstance* instance) {
  if (!target) target = new DynamicObject;
  if (target->name_.IsEmpty()) target->name_ = name_;
  if (instance) {
    *instance = ModelInstance();
    // The instance has just been wiped, so its LOD set is put back. Both steps come before
    // BindInstance, whose source pointer the wipe would erase.
    instance->lodSet = instance_ ? instance_->lodSet : nullptr;
  }
  target->BindInstance(instance, nullptr);
  return CopyTo(target);
}

DynamicObject* DynamicObject::CopyTo(DynamicObject* target) {
  target->orientation_ = orientation_;
  target->position_ = position_;
  target->model_ = model_;
  // This builds the body's matrix from the orientation and position, so both are copied first.
  target->ApplyStoredTransform();
  KC::Body& b = target->body_;
  b.shape = body_.shape;
  target->wakeupVelocity_ = wakeupVelocity_;
  b.baseWakeThreshold = body_.baseWakeThreshold;
  b.collisionCategory = body_.collisionCategory;
  b.collisionMask = body_.collisionMask;
  target->collisionMatrixIndex_ = collisionMatrixIndex_;
  b.collisionMatrixIndex = body_.collisionMatrixIndex;
  b.mass = body_.mass;
  b.motion.inverseMass = body_.motion.inverseMass;
  b.restitution = body_.restitution;
  b.surfaceId = body_.surfaceId;
  // The setters are used instead of plain copies because they also keep the debris flag and the
  // number of effect handles in step.
  target->SetDebrisSet(debris_);
  target->SetDummies(dummies_);
  return target;
}

void DynamicObject::ZeroMotion() {
  body_.motion.linearVelocity = KCORE::Vector3();
  body_.motion.angularVelocity = KCORE::Vector3();
  body_.motion.force = KCORE::Vector3();
  body_.motion.torque = KCORE::Vector3();
}

void DynamicObject::ApplyStoredTransform() {
  body_.SetTransform(GetTransform());
  body_.MarkTransformChanged();
}

KCORE::Matrix4 DynamicObject::GetTransform() const {
  // While this is set, the stored orientation and position are ignored.
  if (identityPlacement_) return KCORE::Matrix4::Identity();
  KCORE::Matrix4 m = KCORE::Matrix4::FromQuaternion(orientation_);
  m.SetTranslation(position_);
  return m;
}

// Fills the body from the model's property sheet: collision settings, mass, inertia and break
// state. Init and Reset both call it, so a reset reads the sheet again. Without a model the body
// is left as it was.
void DynamicObject::CreateBody() {
  if (!model_) return;
  const ObjectPropertySheet& sheet = *LookUpSheet(model_->name);
  const KCORE::Vector3 half = HalfExtents(instance_ && instance_->lodSet ? instance_->lodSet : model_->base);
  const BodyProperties& p = sheet.body;
  // The sheet index takes the low 24 bits and the top 8 are kept: 0x05000012 with sheet index 0x34
  // becomes 0x05000034.
  body_.surfaceId = (body_.surfaceId & 0xFF000000u) | (sheet.sheetIndex & 0x00FFFFFFu);
  body_.shape = model_->baseShape;
  body_.collisionCategory = p.category;
  body_.collisionMask = p.contactFilter;
  if (p.infiniteMass) body_.behaviourFlags |= KC::kBehaviourAlwaysWakes;
  if (p.staticCollision) {
    body_.behaviourFlags |= KC::kBehaviourStaticWorld;
  } else {
    // The flag is cleared as well as set, since the body may still carry it from an earlier call.
    body_.behaviourFlags &= ~KC::kBehaviourStaticWorld;
  }
  body_.friction = sheet.surface.friction;
  body_.baseWakeThreshold = p.reactivationVelocity;
  body_.MarkTransformChanged();

  wakeupVelocity_ = p.wakeupVelocity;
  damageThreshold_ = p.damageThreshold;
  drag_ = p.aeroDragForce;
  decomposeType_ = static_cast<uint8_t>(p.decomposeType);
  inheritMin_ = p.decomposeInheritVelocityMinMax.x;
  inheritMax_ = p.decomposeInheritVelocityMinMax.y;
  collisionMatrixIndex_ = p.collisionMatrixIndex;
  body_.collisionMatrixIndex = static_cast<uint32_t>(p.collisionMatrixIndex);

  // A box shape gives the volume for the mass. The inertia further down still uses the LOD set's
  // extents, so the two can rest on different sizes.
  KCORE::Vector3 shapeHalf = half;
  if (const auto* box = dynamic_cast<const KC::kpShapeBox*>(body_.shape)) {
    shapeHalf = KCORE::Vector3(std::max(box->boxHalfExtents[0], kMinimumExtent),
                               std::max(box->boxHalfExtents[1], kMinimumExtent),
                               std::max(box->boxHalfExtents[2], kMinimumExtent));
  }
  // Eight times the product of the half extents is the full volume: 0.5, 0.5 and 1 at density 100
  // give a mass of 200. A positive mass in the sheet replaces this, and the limits apply to
  // either.
  float mass = 8.0f * shapeHalf.x * shapeHalf.y * shapeHalf.z * sheet.surface.density;
  if (sheet.surface.mass > 0.0f) mass = sheet.surface.mass;
  if (mass <= kMinimumMass) mass = kMinimumMass;
  if (mass >= kMaximumMass) mass = kMaximumMass;

  const float x = half.x, y = half.y, z = half.z;
  // Capitals are full sizes. For the round types r is the mean of the x and z half extents, and h
  // is the full height along y.
  const float X = 2 * x, Y = 2 * y, Z = 2 * z, r = (x + z) / 2, h = 2 * y;
  float inertia[3];
  // Inertia for a mass of 1. Type 1 is a solid box, 2 a solid cylinder standing along y, 3 a solid
  // sphere, and 4 a tube along y whose inner radius is three quarters of r. A box with half
  // extents of 1 gives 8 / 12, about 0.67, on each axis.
  switch (p.inertiaType) {
    case 1:
      inertia[0] = (Y * Y + Z * Z) / 12;
      inertia[1] = (X * X + Z * Z) / 12;
      inertia[2] = (X * X + Y * Y) / 12;
      break;
    case 2:
      inertia[0] = inertia[2] = r * r / 4 + h * h / 12;
      inertia[1] = r * r / 2;
      break;
    case 3:
      inertia[0] = inertia[1] = inertia[2] = 0.4f * r * r;
      break;
    case 4: {
      const float inner = 0.75f * r;
      inertia[0] = inertia[2] = h * h / 12 + r * r / 3;
      inertia[1] = (r * r + inner * inner) / 2;
      break;
    }
    default:
      K_FATAL("Invalid inertia type for %s", name_.c_str());
      inertia[0] = x;
      inertia[1] = y;
      inertia[2] = z;
      break;
  }
  // No axis may fall below a tenth of the largest, which limits how easily a thin object spins.
  // Values of 10, 10 and 0.2 become 10, 10 and 1, so the last inverse drops from 5 to 1.
  const float least = 0.1f * std::max({inertia[0], inertia[1], inertia[2]});
  for (float& v : inertia) v = std::max(v, least);

  body_.mass = mass;
  body_.motion.inverseMass = 1.0f / mass;
  SetInertia(body_, inertia);
  body_.restitution = sheet.surface.restitution;
  // The result is written into the shared model, where Reset and BreakTest find it again.
  std::copy(inertia, inertia + 3, model_->baseInertia);
  stateFlags_ &= ~kInEffectList;
  // A second mesh set means there is a damaged state to change to. It gets the same inertia as the
  // intact one.
  if (model_->meshSetCount > 1) {
    stateFlags_ |= kBreakable;
    std::copy(inertia, inertia + 3, model_->damageInertia);
  }
  broken_ = 0;
}

void DynamicObject::ApplyForces(float) {
  KC::MotionState& m = body_.motion;
  // Gravity is added as a force, so the mass is multiplied in and the fall does not depend on it.
  m.force.y += body_.mass * -kGravity;
  const float v2 = m.linearVelocity.LengthSquared();
  // At a speed of 1 or less there is no drag, which also keeps the division below away from zero.
  if (v2 <= 1.0f) return;
  const KCORE::Vector3 d = m.linearVelocity / std::sqrt(v2);
  // The three products are the direction of travel along the body's own axes, taken from the rows
  // of its rotation.
  const float dx = d.Dot(KCORE::Vector3(m.rotation[0][0], m.rotation[0][1], m.rotation[0][2]));
  const float dy = d.Dot(KCORE::Vector3(m.rotation[1][0], m.rotation[1][1], m.rotation[1][2]));
  const float dz = d.Dot(KCORE::Vector3(m.rotation[2][0], m.rotation[2][1], m.rotation[2][2]));
  // Shapes other than a box get the minimum extent on each axis, and so a tiny drag area.
  KCORE::Vector3 e(kMinimumExtent, kMinimumExtent, kMinimumExtent);
  if (const auto* box = dynamic_cast<const KC::kpShapeBox*>(body_.shape)) {
    e = KCORE::Vector3(box->boxHalfExtents[0], box->boxHalfExtents[1], box->boxHalfExtents[2]);
  }
  // Each face area is weighted by the squared share of the direction along its axis, and these
  // shares add up to 1. Half extents of 1, 2 and 3 moving along the body's x axis give 4 * 2 * 3 =
  // 24.
  const float area = 4 * e.y * e.z * dx * dx + 4 * e.x * e.z * dy * dy + 4 * e.x * e.y * dz * dz;
  // The usual drag formula, half the density times squared speed times area, scaled by the sheet's
  // drag and pointed against the motion.
  m.force += d * -(drag_ * 0.5f * kAirDensity * v2 * area);
}

// Runs after each step and breaks the object in up to two stages. The mass stands on both sides
// and cancels out: with a threshold of 2, the object breaks once constraintForceSum times the step
// length exceeds twice kGravity.
void DynamicObject::BreakTest(float stepSeconds) {
  const float s = body_.constraintForceSum * body_.mass * stepSeconds;
  const float t = body_.mass * kGravity * damageThreshold_;
  // The first break exchanges mesh, shape and inertia for the damaged ones. Debris is tested only
  // when this flag was already clear, so one call cannot do both. Each flag is cleared as it is
  // used, and Reset sets them again.
  if (stateFlags_ & kBreakable) {
    if (t < s && model_) {
      stateFlags_ &= ~kBreakable;
      if (instance_) instance_->lodSet = model_->damage;
      body_.shape = model_->damageShape;
      // The shape has just changed, so the body is marked as it is after a placement.
      body_.MarkTransformChanged();
      SetInertia(body_, model_->damageInertia);
    }
  } else if ((stateFlags_ & kBreaksToDebris) && t < s) {
    stateFlags_ &= ~kBreaksToDebris;
    // The post-step callback passes on only the step length, so there is no frame to give here.
    StartDebris(nullptr);
  }
}

// Starts the decompose effect once per dummy, or once on the body if there are none. The returned
// handles are not kept, so StopDefaultEffects does not end these effects. The object is then
// marked broken and handed to the scene's queue.
void DynamicObject::StartDebris(const KENGINE::FrameRecord* frame) {
  if (effects_[kDecomposeEffect]) {
    if (dummies_ && !dummies_->empty()) {
      for (const ModelDummy& d : *dummies_) StartEffectOnBody(effects_[kDecomposeEffect], frame, &body_, &d.transformation);
    } else {
      StartEffectOnBody(effects_[kDecomposeEffect], frame, &body_, nullptr);
    }
  }
  broken_ = 1;
  if (gScene.queueBroken) gScene.queueBroken(this);
}

void DynamicObject::Remove() {
  // The wake-up callback goes first, so a body that starts moving before the deferred removal does
  // not start its effect.
  RemoveMotionCallback(&PlayWakeupEffect, nullptr);
  ClearEffects();
  // The hook comes last, and the object is not touched after it.
  if (gScene.removeDeferred) gScene.removeDeferred(this);
}

// Returns the object to its stored placement, at rest and undamaged. The shape, inertia and LOD
// set are put back before the body enters the world, and CreateBody then reads the sheet again.
// Effects are restarted near the end, since they need the model and the final state flags.
void DynamicObject::Reset(const KENGINE::FrameRecord* frame) {
  body_.SetTransform(GetTransform());
  ZeroMotion();
  body_.slowSteps = 0;
  body_.awakeSteps = 0;
  body_.movingSteps = 0;
  body_.MarkTransformChanged();
  if (model_) {
    body_.shape = model_->baseShape;
    // A first inertia value above 0 shows that the base values have been filled in. Otherwise the
    // damage values are used.
    SetInertia(body_, model_->baseInertia[0] > 0 ? model_->baseInertia : model_->damageInertia);
    // This has to precede CreateBody, which would otherwise measure the damaged mesh.
    if (instance_) instance_->lodSet = model_->base;
  }
  KC::World* world = KC::World::Current();
  if (world && CanEnterWorld()) world->AddBody(&body_);
  if (!(creationFlags_ & kNotInSceneOnReset) && instance_ && gScene.setInScene) gScene.setInScene(instance_, true);
  body_.wakeThreshold = wakeupVelocity_;
  // These two flags arm both stages of BreakTest again.
  if (model_ && model_->meshSetCount > 1) stateFlags_ |= kBreakable;
  if (debris_) stateFlags_ |= kBreaksToDebris;
  CreateBody();
  ResetEffects(frame);
  if (animation_) RestartAnimation();
}

// Makes this object a copy of a template at a new placement. The body values are copied over
// without CreateBody, and only the effects are read from the sheet.
void DynamicObject::InitFromTemplate(const DynamicObject& t, ModelInstance* instance, const KCORE::Matrix4& placement,
                                     const KENGINE::FrameRecord* frame) {
  // Cleared first, because the setters and tests further down add their own bits.
  stateFlags_ = 0;
  creationFlags_ = t.creationFlags_;
  activationMass_ = t.activationMass_;
  drag_ = t.drag_;
  decomposeType_ = t.decomposeType_;
  inheritMin_ = t.inheritMin_;
  inheritMax_ = t.inheritMax_;
  damageThreshold_ = t.damageThreshold_;
  mode_ = t.mode_;
  identityPlacement_ = t.identityPlacement_;
  SetDummies(t.dummies_);
  // The template's instance is preferred as the source of the LOD set, then its model's base set.
  // The instance is given its set here because BindInstance is called without a model.
  if (instance) instance->lodSet = t.instance_ ? t.instance_->lodSet : (t.model_ ? t.model_->base : nullptr);
  BindInstance(instance, nullptr);
  identityPlacement_ = 0;
  TakePlacement(placement);
  model_ = t.model_;
  // These three flags follow the template, while the body's other behaviour flags stay as they
  // were.
  const uint32_t kept = KC::kBehaviourMaySleep | KC::kBehaviourStaticWorld | KC::kBehaviourAlwaysWakes;
  body_.behaviourFlags = (body_.behaviourFlags & ~kept) | (t.body_.behaviourFlags & kept);
  body_.shape = t.body_.shape;
  body_.unitInertia = t.body_.unitInertia;
  body_.motion.inverseInertia = t.body_.motion.inverseInertia;
  body_.wakeThreshold = t.wakeupVelocity_;
  wakeupVelocity_ = t.wakeupVelocity_;
  body_.baseWakeThreshold = t.body_.baseWakeThreshold;
  body_.collisionCategory = t.body_.collisionCategory;
  body_.collisionMask = t.body_.collisionMask;
  collisionMatrixIndex_ = t.collisionMatrixIndex_;
  body_.collisionMatrixIndex = t.body_.collisionMatrixIndex;
  body_.mass = t.body_.mass;
  body_.motion.inverseMass = t.body_.motion.inverseMass;
  body_.restitution = t.body_.restitution;
  body_.friction = t.body_.friction;
  body_.surfaceId = t.body_.surfaceId;
  ZeroMotion();
  body_.MarkTransformChanged();
  if (model_ && model_->meshSetCount > 1) stateFlags_ |= kBreakable;
  SetDebrisSet(t.debris_);
  broken_ = 0;
  name_ = t.name_;
  // This needs the model for its sheet and the dummies for the effect slots, so it comes last.
  ResetEffects(frame);
}

void DynamicObject::SetBoneAnimationSet(BoneAnimationSet* set) {
  bones_ = set;
  creationFlags_ |= kHasBones;
}

// The flag follows the pointer, and BreakTest looks only at the flag. The set itself is not
// copied.
void DynamicObject::SetDebrisSet(DebrisSet* set) {
  debris_ = set;
  if (set) {
    stateFlags_ |= kBreaksToDebris;
  } else {
    stateFlags_ &= ~kBreaksToDebris;
  }
}

// One handle per dummy, or a single one for the body, so slot 0 exists in either case.
size_t DynamicObject::HandleCount() const { return dummies_ && !dummies_->empty() ? dummies_->size() : 1; }

void DynamicObject::SetDummies(const std::vector<ModelDummy>* dummies) {
  // Running effects are stopped first, since the assignment below would lose their handles. Only
  // the pointer to the dummies is kept, so the list must outlive its use here.
  ClearEffects();
  dummies_ = dummies;
  effectHandles_.assign(HandleCount(), 0);
}

void DynamicObject::SetContactCallback(bool installed) { body_.contactCallback = installed ? &ContactCallback : nullptr; }

void DynamicObject::Wake(bool onlyIfMarked) {
  // With onlyIfMarked, a body without the placed state is left asleep.
  if (onlyIfMarked && !(body_.stateFlags & KC::kStatePlaced)) return;
  if (KC::World* world = KC::World::Current()) world->WakeBody(&body_);
}

// Works on a copy of the list and drops the pairs whose function returns non-zero.
void DynamicObject::DispatchMotion(const KENGINE::FrameRecord& frame, uint32_t user) {
  DynamicObject* o = FromHandle(user);
  if (!o) return;
  // A called function may add or remove entries, which would upset a loop over the list itself. An
  // entry removed during the loop is still called this once. No function may destroy the object,
  // as it is used after the call returns.
  const std::vector<Callback> copy = o->callbacks_;
  for (const Callback& c : copy) {
    if (c.function(frame, o, c.argument) != 0) o->RemoveMotionCallback(c.function, c.argument);
  }
}

void DynamicObject::InstallDispatcher(bool installed) {
  // The body calls the dispatcher only while there are entries to serve.
  body_.startedMovingCallback = installed ? &DispatchMotion : nullptr;
}

// Function and argument together identify an entry, and adding the same pair again changes
// nothing.
void DynamicObject::AddMotionCallback(MotionCallback function, void* argument) {
  const auto same = [&](const Callback& c) { return c.function == function && c.argument == argument; };
  if (std::find_if(callbacks_.begin(), callbacks_.end(), same) == callbacks_.end()) {
    if (callbacks_.size() == callbacks_.capacity()) {
      // Grows by half: the capacity of 3 reserved at construction becomes 4, then 6, then 9. The
      // minimum of 2 is needed for sizes 0 and 1, where growing by half would add nothing.
      callbacks_.reserve(std::max<size_t>(2, callbacks_.size() * 3 / 2));
    }
    callbacks_.push_back({function, argument});
  }
  InstallDispatcher(true);
}

void DynamicObject::RemoveMotionCallback(MotionCallback function, void* argument) {
  const auto same = [&](const Callback& c) { return c.function == function && c.argument == argument; };
  callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(), same), callbacks_.end());
  // With the last entry gone, the body no longer calls the dispatcher.
  if (callbacks_.empty()) InstallDispatcher(false);
}

void DynamicObject::StopDefaultEffects() {
  // Empty slots are passed on as 0, and each slot is cleared so that it is not stopped twice.
  for (uint32_t& h : effectHandles_) {
    StopEffectOnBody(h);
    h = 0;
  }
}

// Assigns an effect to a slot, which must be from 0 to 3. The default effect starts at once, after
// the running one is stopped. The other slots only store their effect for later, the wake-up slot
// together with its callback.
void DynamicObject::SetEffect(int slot, uint32_t effect, const KENGINE::FrameRecord* frame, int dummy) {
  if (slot == kDefaultEffect) {
    StopDefaultEffects();
    if (effect) {
      if (dummies_ && !dummies_->empty()) {
        for (size_t i = 0; i < dummies_->size(); ++i) {
          // A negative index means every dummy. With three dummies, index 1 starts only the
          // second, and index 3 starts none.
          if (dummy >= 0 && static_cast<size_t>(dummy) != i) continue;
          effectHandles_[i] = StartEffectOnBody(effect, frame, &body_, &(*dummies_)[i].transformation);
        }
      } else {
        effectHandles_[0] = StartEffectOnBody(effect, frame, &body_, nullptr);
      }
    }
    // A full list leaves the bit clear: the effects play where they started
    // and a later SetEffect asks again.
    if (!(stateFlags_ & kInEffectList) && (!gScene.attachEffects || gScene.attachEffects(this, true))) {
      stateFlags_ |= kInEffectList;
    }
  }
  // Setting the slot again does not add a second callback, because equal pairs are ignored.
  if (slot == kWakeupEffect) AddMotionCallback(&PlayWakeupEffect, nullptr);
  effects_[slot] = effect;
}

void DynamicObject::ClearEffects() {
  StopDefaultEffects();
  // The scene is told even if the object was not in its list.
  if (gScene.attachEffects) gScene.attachEffects(this, false);
  stateFlags_ &= ~kInEffectList;
}

// Moves the running effects along with the body or their dummy. An effect that ends during this
// call still counts as running, so false comes one call later. By then the list flag is clear, and
// SetEffect can attach the object again.
bool DynamicObject::UpdateEffects() {
  bool any = false;
  for (size_t i = 0; i < effectHandles_.size(); ++i) {
    if (!effectHandles_[i]) continue;
    any = true;
    const KCORE::Matrix4* dummy = dummies_ && i < dummies_->size() ? &(*dummies_)[i].transformation : nullptr;
    // An effect that has ended frees its slot, so 0 always means "not running".
    if (!UpdateEffectOnBody(effectHandles_[i], &body_, dummy)) effectHandles_[i] = 0;
  }
  if (!any) stateFlags_ &= ~kInEffectList;
  return any;
}

// Unlike UpdateEffects, an effect that ends here no longer counts, so the result is false as soon
// as the last one is over.
bool DynamicObject::DropEndedEffects() {
  bool any = false;
  for (size_t i = 0; i < effectHandles_.size(); ++i) {
    if (!effectHandles_[i]) continue;
    const KCORE::Matrix4* dummy = dummies_ && i < dummies_->size() ? &(*dummies_)[i].transformation : nullptr;
    if (UpdateEffectOnBody(effectHandles_[i], &body_, dummy)) {
      any = true;
    } else {
      effectHandles_[i] = 0;
    }
  }
  if (!any) stateFlags_ &= ~kInEffectList;
  return any;
}

void DynamicObject::ResetEffects(const KENGINE::FrameRecord* frame) {
  // The callback is removed first, since the sheet may no longer name a wake-up effect.
  RemoveMotionCallback(&PlayWakeupEffect, nullptr);
  ClearEffects();
  std::fill(effects_, effects_ + 4, 0u);
  // Without a model there is no sheet name to look up, so the effects stay cleared.
  if (!model_) return;
  const EffectProperties& e = LookUpSheet(model_->name)->effect;
  if (e.wakeupEffect) SetEffect(kWakeupEffect, e.wakeupEffect, frame);
  // Contact and decompose effects are only stored. StartDebris reads the decompose one when the
  // object breaks.
  effects_[kContactEffect] = e.contactEffect;
  effects_[kDecomposeEffect] = e.decomposeEffect;
  if (e.defaultEffect) SetEffect(kDefaultEffect, e.defaultEffect, frame);
}

}  // namespace KVISUAL
