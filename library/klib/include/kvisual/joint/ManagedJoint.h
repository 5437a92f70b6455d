#pragma once
// Joints that levels place between scene objects: the settings a joint's
// property table gives, checked before use, and the base of the joint
// classes. A table that lacks a setting its class needs is reported with the
// joint's name and the joint is not made.

#include <cstdint>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/text/String.h"

namespace KCORE {
class PropertyTable;
}

namespace KVISUAL {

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

// The base of the managed joint classes.
class ManagedJoint {
 public:
  virtual ~ManagedJoint() = default;
  // Loads from the joint's table; the context prefixes object names.
  virtual bool Load(const KCORE::PropertyPath& path, const KCORE::String& context) = 0;
  virtual void Enable() = 0;
  virtual void Disable() = 0;
  virtual void OnBreak() {}
  virtual const char* GetClassName() const = 0;
};

}  // namespace KVISUAL
