/*
 * Reads joint settings from a property table and carries the break handling that managed joints
 * share. CreateBreakRecord hangs a record on the physics joint, and the record's callback leads
 * through OnJointBreak back to the owner's OnBreak. Enable attaches the joint and Disable detaches
 * it.
 */
#include "kvisual/joint/ManagedJoint.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyTable.h"
#include "kvisual/objectproperty/ObjectPropertySheet.h"

namespace KVISUAL {

namespace {

// Reads a required setting; a missing one is reported and remembered.
template <class T>
void Require(const KCORE::PropertyTable& table, const char* name, T& value, bool& complete) {
  if (ReadPropertyValue(table, name, value)) return;
  KCORE::DebugOut("ManagedJoint: joint '%s' has no %s; it is not made\n", table.GetPath().ToString().c_str(), name);
  // The flag is only ever lowered, so a run of calls can share it and report each missing setting
  // in one pass.
  complete = false;
}

}  // namespace

bool ReadManagedJointSettings(const KCORE::PropertyTable& table, ManagedJointKind kind,
                              ManagedJointSettings& settings) {
  bool complete = table.IsBound();
  if (!complete) return false;
  Require(table, "Object1", settings.object1, complete);
  Require(table, "Object2", settings.object2, complete);
  Require(table, "BreakForce", settings.breakForce, complete);
  Require(table, "BreakTorque", settings.breakTorque, complete);
  // A fixed joint stops here, before the test for an empty Object1, which ManagedFixedJoint::Load
  // handles itself.
  if (kind == ManagedJointKind::Fixed) return complete;
  if (kind == ManagedJointKind::Universal) {
    Require(table, "Axis1Limits", settings.axis1Limits, complete);
    Require(table, "Axis2Limits", settings.axis2Limits, complete);
  }
  if (kind == ManagedJointKind::Hinge) Require(table, "AxisLimits", settings.axisLimits, complete);
  if (kind == ManagedJointKind::Universal || kind == ManagedJointKind::Hinge) {
    Require(table, "Restitution", settings.restitution, complete);
    Require(table, "Velocity", settings.velocity, complete);
    Require(table, "ForceMax", settings.forceMax, complete);
  }
  Require(table, "WorldCollisionObject1", settings.worldCollisionObject1, complete);
  Require(table, "Dummy", settings.dummy, complete);
  // The effect is optional; its absence leaves the result untouched.
  settings.hasBreakEffect = ReadPropertyValue(table, "BreakEffect", settings.breakEffect);
  if (complete && settings.object1.IsEmpty()) {
    KCORE::DebugOut("ManagedJoint: joint '%s' names no Object1; it is not made\n", table.GetPath().ToString().c_str());
    complete = false;
  }
  return complete;
}

uint32_t JointBreakRecordFlags(float breakForce, float breakTorque) {
  // A limit of 1 or less switches its test off. Force 500 with torque 0 gives Detach and
  // ForceTest; 1 and 1 give 0, and CreateBreakRecord then makes no record.
  if (breakForce <= 1.0f && breakTorque <= 1.0f) return 0;
  return JointBreakFlags::Detach | (breakForce > 1.0f ? JointBreakFlags::ForceTest : 0) |
         (breakTorque > 1.0f ? JointBreakFlags::TorqueTest : 0);
}

namespace {

void OnJointBreak(const KENGINE::FrameRecord& frame, KC::Joint* joint, void* owner) {
  static_cast<ManagedJoint*>(owner)->OnBreak(frame, joint);
}

}  // namespace

void ManagedJoint::Enable() {
  KC::Joint& joint = GetJoint();
  joint.flags |= KC::kJointEnabled;
  joint.Attach();
  // Clears the mark of an earlier break, so the record starts unbroken again.
  if (breakRecord_) breakRecord_->flags &= ~KC::kBreakBroken;
}

void ManagedJoint::Disable() { GetJoint().Detach(); }

void ManagedJoint::OnBreak(const KENGINE::FrameRecord&, KC::Joint*) {}

void ManagedJoint::CreateBreakRecord(float breakForce, float breakTorque) {
  // The joint holds a bare pointer to the record, so it is cleared before the record is freed.
  GetJoint().breakRecord = nullptr;
  breakRecord_.reset();
  const uint32_t flags = JointBreakRecordFlags(breakForce, breakTorque);
  if (flags == 0) return;
  breakRecord_ = std::make_unique<KC::JointBreakRecord>();
  breakRecord_->flags = flags;
  breakRecord_->breakForce = breakForce;
  breakRecord_->breakTorque = breakTorque;
  // OnJointBreak casts this pointer back to ManagedJoint, so it must be set from that same type.
  breakRecord_->owner = this;
  breakRecord_->callback = &OnJointBreak;
  GetJoint().breakRecord = breakRecord_.get();
}

KCORE::String ManagedJointDummyName(const KCORE::String& object1, const KCORE::String& dummy) {
  // Only the part after the last dot is used: "car.door" with dummy "pin" gives "door_pin", and so
  // does plain "door".
  const std::size_t dot = object1.RFind('.');
  KCORE::String name = dot == KCORE::String::npos ? object1 : KCORE::String(object1.c_str() + dot + 1);
  name += "_";
  name += dummy;
  return name;
}

}  // namespace KVISUAL
