#pragma once
// Joints that levels place between scene objects: the settings a joint's
// property table gives, checked before use, and the base of the joint
// classes. A table that lacks a setting its class needs, or names an object
// or dummy that is not there, is reported with the joint's name and the
// joint is not made.

#include <cstdint>
#include <memory>

#include "kcollide/joint/Joint.h"
#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

namespace KCORE {
class PropertyTable;
}

namespace KENGINE {
struct FrameRecord;
}

namespace KVISUAL {

class JointObjectLookup;

enum class ManagedJointKind { Fixed, Universal, Hinge, BallSocket };

// Break record flags.
namespace JointBreakFlags {
constexpr uint32_t Detach = 0x2;
constexpr uint32_t ForceTest = 0x4;
constexpr uint32_t TorqueTest = 0x8;
}  // namespace JointBreakFlags

// One joint's settings as its table gives them; limits in degrees.
struct ManagedJointSettings {
  KCORE::String object1;
  KCORE::String object2;  // empty, or a name no object has: the world
  float breakForce = 0.0f;
  float breakTorque = 0.0f;
  KCORE::Vector2 axis1Limits;
  KCORE::Vector2 axis2Limits;
  KCORE::Vector2 axisLimits;
  KCORE::Vector2 restitution;
  float velocity = 0.0f;
  float forceMax = 0.0f;
  bool worldCollisionObject1 = true;
  KCORE::String dummy;
  KCORE::String breakEffect;  // optional
  bool hasBreakEffect = false;
};

// Reads the settings the kind needs from the joint's table. Every missing
// (or mistyped) one is reported with the table's path; false when any is.
bool ReadManagedJointSettings(const KCORE::PropertyTable& table, ManagedJointKind kind,
                              ManagedJointSettings& settings);

// The break record flags of a force and torque threshold: 0 (never breaks)
// when neither is above 1.
uint32_t JointBreakRecordFlags(float breakForce, float breakTorque);

// Degrees to radians as the joint limits take them.
constexpr float kJointDegreesToRadians = 0.017453292f;

// The name of the dummy that places a joint: the part of object 1's name
// after its last '.' (the whole name without one), "_", the dummy setting.
KCORE::String ManagedJointDummyName(const KCORE::String& object1, const KCORE::String& dummy);

// What a joint loads with: the prefab instance that prefixes object names
// (may be empty) and the objects to find them among (null: none are there).
struct ManagedJointContext {
  KCORE::String prefix;
  const JointObjectLookup* objects = nullptr;
};

// The base of the managed joint classes: the owner of one physics joint,
// its break record and its break effect.
class ManagedJoint {
 public:
  ManagedJoint() = default;
  virtual ~ManagedJoint() = default;
  ManagedJoint(const ManagedJoint&) = delete;
  ManagedJoint& operator=(const ManagedJoint&) = delete;

  // Loads from the joint's table and attaches the joint to its bodies; false
  // (reported) when the table or the scene lacks what the class needs, and
  // then nothing is attached.
  virtual bool Load(const KCORE::PropertyPath& path, const ManagedJointContext& context) = 0;
  // Attaches the joint to its bodies again, enabled and not broken.
  virtual void Enable();
  // Takes the joint out of its bodies' joint lists.
  virtual void Disable();
  // Called by the physics step when the joint breaks, before it is detached.
  virtual void OnBreak(const KENGINE::FrameRecord& frame, KC::Joint* joint);
  virtual const char* GetClassName() const = 0;

  virtual KC::Joint& GetJoint() = 0;
  const KC::JointBreakRecord* GetBreakRecord() const { return breakRecord_.get(); }
  uint32_t GetBreakEffect() const { return breakEffect_; }
  bool GetWorldCollision() const { return worldCollision_ != 0; }

 protected:
  // Gives the joint a break record for the thresholds, or none when it never
  // breaks.
  void CreateBreakRecord(float breakForce, float breakTorque);

  std::unique_ptr<KC::JointBreakRecord> breakRecord_;
  uint32_t breakEffect_ = 0;     // effect id, 0 when none
  uint32_t worldCollision_ = 0;  // whether object 1 keeps colliding with the static world
};

}  // namespace KVISUAL
