/*
 * Loads the concrete joint kinds from property tables. A Load reads the settings, finds the bodies
 * by name through the context, attaches the joint and gives it a break record. The anchored kinds
 * share one Load, which also finds a dummy matrix: its translation becomes the anchor, and the
 * hinge and universal classes take their axes from its rows. When an anchored joint breaks,
 * OnBreak can start an effect at the anchor.
 */
#include "kvisual/joint/ManagedJointKinds.h"

#include "kcollide/body/Body.h"
#include "kcollide/math/KcMath.h"
#include "kcollide/world/Records.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyTable.h"
#include "kvisual/effect/EffectFinder.h"
#include "kvisual/joint/JointObjectLookup.h"

namespace KVISUAL {

static_assert(JointBreakFlags::Detach == KC::kBreakDetach && JointBreakFlags::ForceTest == KC::kBreakOnForce &&
                  JointBreakFlags::TorqueTest == KC::kBreakOnTorque,
              "the physics joints read these flags");

namespace {

KC::Body* FindBody(const ManagedJointContext& context, const KCORE::String& name) {
  // A body can only be returned when context.objects is set; ManagedAnchoredJoint::Load relies on
  // that when it uses the lookup again for the dummy.
  if (name.IsEmpty() || !context.objects) return nullptr;
  return context.objects->FindObjectBody(name, context.prefix);
}

void ReportMissing(const KCORE::PropertyPath& path, const char* what, const KCORE::String& name) {
  KCORE::DebugOut("ManagedJoint: joint '%s' names %s '%s', which is not there; it is not made\n",
                  path.ToString().c_str(), what, name.c_str());
}

// Both bodies of a joint; object 2 empty, or a name no object has, is the world.
void AttachBodies(KC::Joint& joint, KC::Body* body1, KC::Body* body2) {
  joint.Reset();
  joint.SetBodies(body1, body2);
  joint.Attach();
}

void SetStops(KC::JointLimitMotor& limit, const KCORE::Vector2& stops, float lowRestitution, float highRestitution,
              float velocity, float forceMax) {
  // The x of the stops is the low end and y the high end, both in degrees: -90 and 45 become about
  // -1.571 and 0.785 radians.
  limit.lowStop = stops.x * kJointDegreesToRadians;
  limit.highStop = stops.y * kJointDegreesToRadians;
  limit.lowRestitution = lowRestitution;
  limit.highRestitution = highRestitution;
  limit.motorSpeed = velocity;
  limit.motorTorque = forceMax;
  limit.stopErrorReduction = 0.5f;
}

}  // namespace

// --- fixed ------------------------------------------------------------------

bool ManagedFixedJoint::Load(const KCORE::PropertyPath& path, const ManagedJointContext& context) {
  ManagedJointSettings settings;
  if (!ReadManagedJointSettings(KCORE::PropertyTable(path), ManagedJointKind::Fixed, settings)) return false;
  KC::Body* body1 = FindBody(context, settings.object1);
  KC::Body* body2 = FindBody(context, settings.object2);
  joint_.Reset();
  // A missing first object does not fail the load, unlike in ManagedAnchoredJoint::Load. The joint
  // is kept without bodies and still gets its break record.
  if (body1) {
    joint_.SetBodies(body1, body2);
    joint_.Set();
    joint_.Attach();
  } else if (!settings.object1.IsEmpty()) {
    KCORE::DebugOut("ManagedJoint: joint '%s' names object '%s', which is not there; it joins no bodies\n",
                    path.ToString().c_str(), settings.object1.c_str());
  }
  CreateBreakRecord(settings.breakForce, settings.breakTorque);
  return true;
}

// --- anchored at a dummy ----------------------------------------------------

bool ManagedAnchoredJoint::Load(const KCORE::PropertyPath& path, const ManagedJointContext& context) {
  ManagedJointSettings settings;
  if (!ReadManagedJointSettings(KCORE::PropertyTable(path), kind_, settings)) return false;
  // Everything is found before anything is attached, so a joint that is not
  // made leaves no edge in a body.
  KC::Body* body1 = FindBody(context, settings.object1);
  // Only the first body is required; the second may stay null and is passed on like that.
  if (!body1) {
    ReportMissing(path, "object", settings.object1);
    return false;
  }
  KC::Body* body2 = FindBody(context, settings.object2);
  const KCORE::String dummyName = ManagedJointDummyName(settings.object1, settings.dummy);
  KCORE::Matrix4 dummy;
  if (!context.objects->FindObjectDummy(settings.object1, context.prefix, dummyName, dummy)) {
    ReportMissing(path, "dummy", dummyName);
    return false;
  }
  // Both values are kept as members because they are needed after loading: Enable applies the
  // collision rule again, and OnBreak reads the effect, where 0 means none.
  worldCollision_ = settings.worldCollisionObject1 ? 1 : 0;
  breakEffect_ = settings.hasBreakEffect ? FindEffectId(settings.breakEffect.c_str()) : 0;
  KC::BallSocketJoint& joint = GetJoint();
  // The bodies are set before the anchor and the axes, so SetAnchor and Place work on a joint that
  // already knows what it joins.
  AttachBodies(joint, body1, body2);
  CreateBreakRecord(settings.breakForce, settings.breakTorque);
  joint.SetAnchor(dummy.GetTranslation());
  Place(settings, dummy);
  ApplyWorldCollisionRule();
  return true;
}

void ManagedAnchoredJoint::ApplyWorldCollisionRule() {
  KC::Body* body1 = GetJoint().Body1();
  // The flag is only cleared here, not set: with a nonzero worldCollision_ the body keeps whatever
  // it has.
  if (body1 && worldCollision_ == 0) body1->behaviourFlags &= ~KC::kBehaviourStaticWorld;
}

void ManagedAnchoredJoint::Enable() {
  ManagedJoint::Enable();
  // Repeated on each enable, so the rule holds again even if the body's flags changed since
  // loading.
  ApplyWorldCollisionRule();
}

void ManagedAnchoredJoint::OnBreak(const KENGINE::FrameRecord& frame, KC::Joint*) {
  const KC::BallSocketJoint& joint = GetJoint();
  const KC::Body* body1 = joint.Body1();
  if (breakEffect_ == 0 || !body1) return;
  const KCORE::Matrix4 transform = body1->GetTransform();
  const KCORE::Vector3 velocity = body1->motion.linearVelocity;
  const float speed = velocity.Length();
  // The anchor is stored relative to body 1, so the body's current transform turns it into the
  // world position of the break.
  const KCORE::Vector3 anchor =
      KC::TransformPoint(transform, KCORE::Vector3(joint.anchor1[0], joint.anchor1[1], joint.anchor1[2]));
  // No contact supplies a normal, so the second row of the body's transform serves as one.
  const KCORE::Vector3 normal = transform.GetRow3(1);
  KC::CollisionRecord placement;
  placement.reflectedVelocity[0] = velocity.x;
  placement.reflectedVelocity[1] = velocity.y;
  placement.reflectedVelocity[2] = velocity.z;
  placement.approachSpeed = speed;
  placement.position[0] = anchor.x;
  placement.position[1] = anchor.y;
  placement.position[2] = anchor.z;
  // The impulse is the size of the body's momentum: speed 4 and mass 10 give 40.
  placement.impulse = speed * body1->mass;
  placement.normal[0] = normal.x;
  placement.normal[1] = normal.y;
  placement.normal[2] = normal.z;
  placement.marker = -1;
  placement.first = const_cast<KC::Body*>(body1);
  StartEffect(breakEffect_, frame, placement);
}

// --- the axes and stops of the hinge and universal classes ----------------

void ManagedUniversalJoint::Place(const ManagedJointSettings& settings, const KCORE::Matrix4& dummy) {
  joint_.SetAxis1(dummy.GetRow3(0));
  joint_.SetAxis2(dummy.GetRow3(2));
  // Each axis has one restitution for both of its stops: with (0.2, 0.6) the first axis uses 0.2
  // at both ends and the second 0.6.
  const float r1 = settings.restitution.x;
  const float r2 = settings.restitution.y;
  SetStops(joint_.limits[0], settings.axis1Limits, r1, r1, settings.velocity, settings.forceMax);
  SetStops(joint_.limits[1], settings.axis2Limits, r2, r2, settings.velocity, settings.forceMax);
  // Comes after the axes are set, so the rest state is stored for the finished joint.
  joint_.StoreRest();
}

void ManagedHingeJoint::Place(const ManagedJointSettings& settings, const KCORE::Matrix4& dummy) {
  joint_.SetAxis(dummy.GetRow3(0));
  // A hinge has one axis, so the pair is split between its ends: (0.2, 0.6) means 0.2 at the low
  // stop and 0.6 at the high one.
  SetStops(joint_.limit, settings.axisLimits, settings.restitution.x, settings.restitution.y, settings.velocity,
           settings.forceMax);
  joint_.StoreRestOrientation();
}

}  // namespace KVISUAL
