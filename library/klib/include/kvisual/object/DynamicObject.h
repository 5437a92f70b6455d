#pragma once
// A scene object that the physics world moves: a rigid body embedded in the
// object, a model instance drawn at the body's matrix, the shared visual
// model of its kind, and optional behaviour (a driving key-frame animation,
// bone animations, a break-up into the damage set or into debris, effects on
// the model's dummies). The body's 32-bit user word is the object's handle in
// a process-wide table, so no address is kept in it.

#include <cstdint>
#include <vector>

#include "kcollide/body/Body.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Quaternion.h"
#include "kcore/text/String.h"

namespace KENGINE {
struct FrameRecord;
}

namespace KVISUAL {

struct ModelInstance;
struct VisualModel;
struct ModelDummy;
class ObjectAnimation;
class BoneAnimationSet;
class ObjectPropertySheet;
class DynamicObject;

// One piece of a debris set: the template the spawned piece copies and its
// placement relative to the object that breaks.
struct DebrisPiece {
  uint32_t tag = 0;
  DynamicObject* templateObject = nullptr;
  alignas(16) KCORE::Matrix4 matrix;
};
using DebrisSet = std::vector<DebrisPiece>;


// Where objects take their property sheet by the dynamic type name; by
// default the object property manager's, else a sheet of defaults.
using SheetSource = ObjectPropertySheet* (*)(const KCORE::String& name);

// Where objects go when they leave the scene and where breaking objects are
// queued: the scene object set and the debris pool install these.
struct ObjectSceneHooks {
  void (*removeDeferred)(DynamicObject* object) = nullptr;
  void (*queueBroken)(DynamicObject* object) = nullptr;
  void (*setInScene)(ModelInstance* instance, bool inScene) = nullptr;
  // Enters the object in the list whose default effects follow it each tick,
  // or takes it out; false when a full list refuses the entry.
  bool (*attachEffects)(DynamicObject* object, bool attach) = nullptr;
};

class DynamicObject {
 public:
  enum CreationFlags : uint8_t { kHasAnimation = 0x04, kNotInSceneOnReset = 0x10, kHasBones = 0x20 };
  enum StateFlags : uint8_t { kBreakable = 0x01, kBreaksToDebris = 0x02, kInEffectList = 0x04 };
  enum EffectSlot { kDefaultEffect = 0, kContactEffect = 1, kDecomposeEffect = 2, kWakeupEffect = 3 };
  using MotionCallback = int (*)(const KENGINE::FrameRecord& frame, DynamicObject* object, void* argument);

  static constexpr float kMinimumMass = 100.0f;
  static constexpr float kMaximumMass = 150000.0f;
  static constexpr float kMinimumExtent = 0.025f;
  static constexpr float kGravity = 9.81f;
  static constexpr float kAirDensity = 1.205f;

  DynamicObject();
  virtual ~DynamicObject();
  DynamicObject(const DynamicObject&) = delete;
  DynamicObject& operator=(const DynamicObject&) = delete;

  virtual void Init(const char* dynamicType, VisualModel* model, ModelInstance* instance, const char* name,
                    const KCORE::Matrix4& placement);
  virtual DynamicObject* Clone(DynamicObject* target, ModelInstance* instance);
  virtual DynamicObject* CopyTo(DynamicObject* target);
  virtual void InitFromTemplate(const DynamicObject& source, ModelInstance* instance, const KCORE::Matrix4& placement,
                                const KENGINE::FrameRecord* frame);
  virtual void Reset(const KENGINE::FrameRecord* frame);
  virtual void CreateBody();
  virtual void ApplyStoredTransform();
  virtual void ApplyForces(float stepSeconds);
  virtual void Remove();
  virtual void UpdateAnimation(float stepSeconds, const KENGINE::FrameRecord* frame);
  virtual void UpdateBones(float stepSeconds);
  virtual void OnContact(KC::Body* other, const KC::Contact& contact);

  void SetAnimation(ObjectAnimation* animation, bool identityPlacement);
  // Rewinds the driving animation and puts the body at its first pose.
  void RewindAnimation(const KCORE::Matrix4& parent);
  void SetBoneAnimationSet(BoneAnimationSet* set);
  void SetDebrisSet(DebrisSet* set);
  void SetDummies(const std::vector<ModelDummy>* dummies);
  const std::vector<ModelDummy>* GetDummies() const { return dummies_; }
  void SetAnimationMode(uint8_t mode);
  bool Activate(uint8_t mask);
  void SetEffect(int slot, uint32_t effect, const KENGINE::FrameRecord* frame, int dummy = -1);
  void ClearEffects();
  bool UpdateEffects();
  // Zeroes the slots of effects that are no longer running (after the
  // effects' frame, so a slot never names an effect that ended); false when
  // no slot is left.
  bool DropEndedEffects();
  const std::vector<uint32_t>& GetEffectHandles() const { return effectHandles_; }
  void ResetEffects(const KENGINE::FrameRecord* frame);
  void StartDebris(const KENGINE::FrameRecord* frame);
  KCORE::Matrix4 GetTransform() const;
  void Wake(bool onlyIfMarked);
  void AddMotionCallback(MotionCallback function, void* argument);
  void RemoveMotionCallback(MotionCallback function, void* argument);

  // The post-step break test; public for the physics callback.
  void BreakTest(float stepSeconds);

  // A body without a collision shape stays out of the world: the broad
  // phase cannot place it.
  bool CanEnterWorld() const { return body_.shape != nullptr; }
  KC::Body& GetBody() { return body_; }
  const KC::Body& GetBody() const { return body_; }
  ModelInstance* GetInstance() const { return instance_; }
  VisualModel* GetVisualModel() const { return model_; }
  ObjectAnimation* GetAnimation() const { return animation_; }
  BoneAnimationSet* GetBoneAnimationSet() const { return bones_; }
  DebrisSet* GetDebrisSet() const { return debris_; }
  const KCORE::String& GetName() const { return name_; }
  void SetName(const char* name) { name_ = name; }
  uint8_t GetCreationFlags() const { return creationFlags_; }
  void SetCreationFlags(uint8_t flags) { creationFlags_ = flags; }
  uint8_t GetStateFlags() const { return stateFlags_; }
  uint8_t GetMode() const { return mode_; }
  bool IsBroken() const { return broken_ != 0; }
  uint8_t GetDecomposeType() const { return decomposeType_; }
  float GetInheritMin() const { return inheritMin_; }
  float GetInheritMax() const { return inheritMax_; }
  float GetDragCoefficient() const { return drag_; }
  float GetDamageThreshold() const { return damageThreshold_; }
  void SetDamageThreshold(float threshold) { damageThreshold_ = threshold; }
  float GetActivationMass() const { return activationMass_; }
  void SetActivationMass(float mass) { activationMass_ = mass; }
  uint32_t GetEffect(int slot) const { return effects_[slot]; }
  const KCORE::Quaternion& GetStoredOrientation() const { return orientation_; }
  const KCORE::Vector3& GetStoredPosition() const { return position_; }
  uint32_t GetHandle() const { return handle_; }
  size_t GetMotionCallbackCount() const { return callbacks_.size(); }

  // The object whose body carries the handle, or null.
  static DynamicObject* FromHandle(uint32_t handle);
  static DynamicObject* FromBody(const KC::Body* body);

  static void SetSheetSource(SheetSource source);
  static SheetSource GetSheetSource();
  static void SetSceneHooks(const ObjectSceneHooks& hooks);
  static const ObjectSceneHooks& GetSceneHooks();
  static ObjectPropertySheet* LookUpSheet(const KCORE::String& name);

 protected:
  void BindInstance(ModelInstance* instance, const VisualModel* model);
  void TakePlacement(const KCORE::Matrix4& placement);
  void InstallDispatcher(bool installed);
  static void DispatchMotion(const KENGINE::FrameRecord& frame, uint32_t user);
  void SetContactCallback(bool installed);
  void StopDefaultEffects();
  void RestartAnimation();
  // Zero velocities, force and torque.
  void ZeroMotion();
  size_t HandleCount() const;

  KCORE::Quaternion orientation_;
  KCORE::Vector3 position_;
  ModelInstance* instance_ = nullptr;
  KC::Body body_;
  float wakeupVelocity_ = 1.0f;
  int32_t collisionMatrixIndex_ = 0;
  VisualModel* model_ = nullptr;
  ObjectAnimation* animation_ = nullptr;
  BoneAnimationSet* bones_ = nullptr;
  float activationMass_ = 0.0f;
  uint8_t creationFlags_ = 0;
  uint8_t stateFlags_ = 0;
  uint8_t mode_ = 0;
  uint8_t identityPlacement_ = 0;
  uint8_t decomposeType_ = 0;
  float inheritMin_ = 1.0f;
  float inheritMax_ = 1.0f;
  float drag_ = 0.05f;
  float damageThreshold_ = 1.0f;
  KCORE::String name_;
  struct Callback {
    MotionCallback function;
    void* argument;
  };
  std::vector<Callback> callbacks_;
  DebrisSet* debris_ = nullptr;
  const std::vector<ModelDummy>* dummies_ = nullptr;
  std::vector<uint32_t> effectHandles_;  // one per dummy, or one
  uint32_t effects_[4] = {0, 0, 0, 0};
  uint8_t broken_ = 0;
  uint32_t handle_ = 0;
};

// An object animation over set-up keys (32 bytes each: time, translation,
// rotation x, y, z, w); the caller owns it.
ObjectAnimation* MakeObjectAnimation(const void* keys, int count);
void DeleteObjectAnimation(ObjectAnimation* animation);
// Bone animations over per-bone keys, each playing in a loop and advanced by
// the same phase (a fraction of the first bone's last key time).
BoneAnimationSet* MakeBoneAnimationSet(const void* const* keys, const int* counts, int bones, float phase);
void DeleteBoneAnimationSet(BoneAnimationSet* set);

}  // namespace KVISUAL
