/*
 * Drives joints through whole world steps and checks what they hold: anchors, axes, stops, motor
 * speed, breaking, and how joined bodies wake and collide. A test places awake boxes in a scene
 * without a floor, sets the joint up, adjusts its limits, attaches it and then steps under
 * gravity. Attaching enters the joint in the joint lists of its bodies, and those bodies outlive
 * the joint here, so the tests detach before they end.
 */
#include "SceneFixture.h"

#include "kcollide/joint/Joint.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KCTEST::Scene;
using KCORE::Vector3;

KC::Body* AwakeBox(Scene& s, const Vector3& p, float mass = 1.0f) {
  KC::Body* b = s.AddBox(p, Vector3(0.25f, 0.25f, 0.25f), mass);
  // Assigned rather than or-ed in, so the flags AddBody set for static contacts and sleeping are
  // dropped.
  b->behaviourFlags = KC::kBehaviourNeverSleep;  // no floor contacts, never asleep
  s.world.WakeBody(b);
  return b;
}

// Joints set up as the scenes need them (b null joins a to the world); the
// tests set limits, then attach.
void SetUpBall(KC::BallSocketJoint& joint, KC::Body* a, KC::Body* b, const Vector3& anchor) {
  // The bodies come first because the anchor is kept in body space and needs their transforms to
  // be converted.
  joint.SetBodies(a, b);
  joint.Reset();
  joint.SetAnchor(anchor);
}

void SetUpHinge(KC::HingeJoint& joint, KC::Body* a, const Vector3& anchor, const Vector3& axis) {
  joint.SetBodies(a, nullptr);
  joint.Reset();
  joint.SetAnchor(anchor);
  joint.SetAxis(axis);
  // Comes last, with the bodies already in the pose that is to count as rest.
  joint.StoreRestOrientation();
}

// Body b hangs from a at y 4.5: first axis x (in a), second axis z (in b).
void SetUpUniversal(KC::UniversalJoint& joint, KC::Body* a, KC::Body* b) {
  joint.SetBodies(a, b);
  joint.Reset();
  joint.SetAnchor(Vector3(0, 4.5f, 0));
  joint.SetAxis1(Vector3(1, 0, 0));
  joint.SetAxis2(Vector3(0, 0, 1));
  joint.StoreRest();
}

// Turns an anchor stored in body space into a world position, so that drift of the joint can be
// measured.
Vector3 AnchorWorld(const KC::Body& b, const float* local) {
  return b.GetPosition() + KC::RotateVector(b.GetTransform(), Vector3(local[0], local[1], local[2]));
}

TEST(JointWorld, BallJointToTheWorldPinsItsAnchor) {
  Scene s(false);
  KC::Body* bob = AwakeBox(s, Vector3(1, 5, 0));
  KC::BallSocketJoint joint;
  SetUpBall(joint, bob, nullptr, Vector3(0, 5, 0));
  joint.Attach();
  float lowest = 5.0f;
  for (int i = 0; i < 300; ++i) {
    s.Step();
    lowest = std::fmin(lowest, bob->GetPosition().y);
    const Vector3 a = AnchorWorld(*bob, joint.anchor1);
    ASSERT_NEAR((a - Vector3(0, 5, 0)).Length(), 0.0f, 0.05f) << i;
  }
  // The centre hangs 1 from the anchor, so it can sink to about y = 4; passing 4.3 shows that the
  // joint leaves rotation free.
  EXPECT_LT(lowest, 4.3f);  // it swings
  joint.Detach();
}

TEST(JointWorld, FixedJointKeepsTheRelation) {
  Scene s(false);
  KC::Body* a = AwakeBox(s, Vector3(0, 5, 0));
  KC::Body* b = AwakeBox(s, Vector3(0.6f, 5.2f, 0), 3.0f);
  KC::FixedJoint joint;
  joint.SetBodies(a, b);
  joint.Reset();
  joint.Set();
  joint.Attach();
  // Spinning only b makes the joint carry a load; without it both boxes would fall alike even if
  // nothing joined them.
  b->motion.angularVelocity = Vector3(0, 0, 2);
  s.Step(120);
  // Measured in a's own frame, so the tumbling of the pair cancels out. The start gives (0, 5) -
  // (0.6, 5.2) = (-0.6, -0.2).
  const Vector3 offset = KC::InverseRotateVector(a->GetTransform(), a->GetPosition() - b->GetPosition());
  EXPECT_NEAR(offset.x, -0.6f, 0.02f);
  EXPECT_NEAR(offset.y, -0.2f, 0.02f);
  const KCORE::Quaternion rel = a->motion.orientation.Conjugate() * b->motion.orientation;
  // The sign of w is ignored because q and -q are the same rotation. 0.999 allows about 5 degrees
  // between the bodies.
  EXPECT_GT(std::fabs(rel.w), 0.999f);
  EXPECT_LT(a->GetPosition().y, 0.0f);  // it fell as one
  joint.Detach();
}

TEST(JointWorld, HingeStaysOnItsAxisWithinItsStops) {
  Scene s(false);
  KC::Body* door = AwakeBox(s, Vector3(1, 5, 0));
  KC::HingeJoint hinge;
  SetUpHinge(hinge, door, Vector3(0, 5, 0), Vector3(0, 0, 1));
  hinge.limit.lowStop = -0.5f;
  hinge.limit.highStop = 0.5f;
  hinge.Attach();
  float least = 10.0f, most = -10.0f;
  for (int i = 0; i < 400; ++i) {
    s.Step();
    least = std::fmin(least, hinge.angle);
    most = std::fmax(most, hinge.angle);
    const Vector3 axis = KC::RotateVector(door->GetTransform(), Vector3(hinge.axis1[0], hinge.axis1[1], hinge.axis1[2]));
    ASSERT_GT(axis.z, 0.995f) << i;
  }
  // The stops are at 0.5 either way; the extra 0.12 is room for overshoot when the door swings
  // into one.
  EXPECT_GT(least, -0.62f);
  EXPECT_LT(most, 0.62f);
  EXPECT_GT(std::fabs(least) + std::fabs(most), 0.4f);  // it reached a stop
  hinge.Detach();
}

TEST(JointWorld, HingeMotorDrivesAtItsSpeed) {
  Scene s(false);
  KC::Body* wheel = AwakeBox(s, Vector3(0, 5, 0));
  KC::HingeJoint hinge;
  SetUpHinge(hinge, wheel, Vector3(0, 5, 0), Vector3(1, 0, 0));
  hinge.limit.motorSpeed = 2.0f;
  hinge.limit.motorTorque = 100.0f;
  hinge.Attach();
  s.Step(60);
  // The axis runs through the centre of mass, so gravity has no lever arm and the motor alone sets
  // the spin.
  EXPECT_NEAR(wheel->motion.angularVelocity.x, 2.0f, 0.1f);
  EXPECT_NEAR(wheel->GetPosition().y, 5.0f, 0.02f);
  hinge.Detach();
}

TEST(JointWorld, UniversalJointKeepsItsAxesPerpendicular) {
  Scene s(false);
  KC::Body* a = AwakeBox(s, Vector3(0, 5, 0));
  KC::Body* b = AwakeBox(s, Vector3(0, 4, 0));
  KC::BallSocketJoint pin;
  // Holds a's centre in place but lets it turn, so the universal joint is tested on two bodies
  // that both rotate.
  SetUpBall(pin, a, nullptr, Vector3(0, 5, 0));
  pin.Attach();
  KC::UniversalJoint u;
  SetUpUniversal(u, a, b);
  u.Attach();
  b->motion.linearVelocity = Vector3(2, 0, 1);
  for (int i = 0; i < 200; ++i) {
    s.Step();
    const Vector3 a1 = KC::RotateVector(a->GetTransform(), Vector3(u.axis1[0], u.axis1[1], u.axis1[2]));
    const Vector3 a2 = KC::RotateVector(b->GetTransform(), Vector3(u.axis2[0], u.axis2[1], u.axis2[2]));
    // Perpendicular axes have a zero dot product; 0.05 allows an error of roughly 3 degrees.
    ASSERT_LT(std::fabs(a1.Dot(a2)), 0.05f) << i;
    ASSERT_LT((AnchorWorld(*a, u.anchor1) - AnchorWorld(*b, u.anchor2)).Length(), 0.05f) << i;
  }
  u.Detach();
  pin.Detach();
}

TEST(JointWorld, UniversalJointStopsHoldItsFirstAxis) {
  Scene s(false);
  KC::Body* a = AwakeBox(s, Vector3(0, 5, 0));
  KC::Body* b = AwakeBox(s, Vector3(0, 4, 0));
  // Body a turns about world x on a hinge; body b hangs from it on a universal
  // joint whose first axis (x, fixed in a) has stops at +-0.3.
  KC::HingeJoint pin;
  SetUpHinge(pin, a, Vector3(0, 5, 0), Vector3(1, 0, 0));
  pin.Attach();
  KC::UniversalJoint u;
  SetUpUniversal(u, a, b);
  u.limits[0].lowStop = -0.3f;
  u.limits[0].highStop = 0.3f;
  u.Attach();
  // Equal boxes would swing as one rigid pendulum: spin b about the free axis.
  b->motion.linearVelocity = Vector3(0, 0, 3);
  b->motion.angularVelocity = Vector3(6, 0, 0);
  float most = 0.0f;
  for (int i = 0; i < 200; ++i) {
    s.Step();
    float angle1 = 0.0f, angle2 = 0.0f;
    u.MeasureAngles(&angle1, &angle2);
    most = std::fmax(most, std::fabs(angle1));
  }
  // The lower bound shows that b really turned towards a stop; without it a joint that never moved
  // would pass the upper bound.
  EXPECT_GT(most, 0.2f);
  EXPECT_LT(most, 0.4f);
  u.Detach();
  pin.Detach();
}

// The callback is a plain function pointer, so its count has to be static, and the test zeroes it
// first. The owner is an arbitrary address that is compared here and never dereferenced.
struct BreakLog {
  static int calls;
  static void OnBreak(const KENGINE::FrameRecord&, KC::Joint*, void* owner) {
    ++calls;
    EXPECT_EQ(owner, reinterpret_cast<void*>(0x1234));
  }
};
int BreakLog::calls = 0;

TEST(JointWorld, OverloadedJointBreaksAndDetaches) {
  BreakLog::calls = 0;
  Scene s(false);
  KC::Body* top = AwakeBox(s, Vector3(0, 5, 0));
  KC::Body* heavy = AwakeBox(s, Vector3(0, 4.5f, 0), 50.0f);
  KC::BallSocketJoint pin;
  SetUpBall(pin, top, nullptr, Vector3(0, 5, 0));
  pin.Attach();
  KC::BallSocketJoint link;
  SetUpBall(link, top, heavy, Vector3(0, 4.75f, 0));
  KC::JointBreakRecord record;
  record.flags = KC::kBreakOnForce | KC::kBreakDetach | KC::kBreakStaticWorld;
  // Holding the heavy box takes about 50 * 9.81 = 490, far above 20, so the link breaks within the
  // first steps.
  record.breakForce = 20.0f;
  record.owner = reinterpret_cast<void*>(0x1234);
  record.callback = &BreakLog::OnBreak;
  link.breakRecord = &record;
  link.Attach();
  s.Step(5);
  EXPECT_EQ(BreakLog::calls, 1);
  EXPECT_TRUE(record.flags & KC::kBreakBroken);
  EXPECT_FALSE(link.flags & KC::kJointEnabled);
  EXPECT_EQ(heavy->joints.size(), 0u);
  // The joint left on top is the pin to the world; the break removed the link alone.
  EXPECT_EQ(top->joints.size(), 1u);
  EXPECT_TRUE(heavy->behaviourFlags & KC::kBehaviourStaticWorld);
  s.Step(30);
  EXPECT_LT(heavy->GetPosition().y, 3.5f);  // it fell away
  // Without a test enabled the joint never breaks.
  record.flags = KC::kBreakDetach;
  // The break cleared this flag, so it is set again before the joint is attached a second time.
  link.flags |= KC::kJointEnabled;
  // Brings the box back to where the link's two anchors meet, since it has fallen away in the
  // meantime.
  heavy->SetTransform(KC::Matrix4::Translation(Vector3(0, 4.5f, 0)));
  heavy->motion.linearVelocity = Vector3();
  link.Attach();
  s.Step(10);
  EXPECT_EQ(BreakLog::calls, 1);
  link.Detach();
  pin.Detach();
}

TEST(JointWorld, JoinedBodiesAreNotCollidedAndWakeTogether) {
  Scene s(false);
  std::vector<KC::Body*> chain;
  std::vector<std::unique_ptr<KC::BallSocketJoint>> links;
  for (int i = 0; i < 6; ++i) {
    // Centres are 0.4 apart and the boxes 0.5 wide, so neighbours overlap by 0.1 and would collide
    // if they were not joined.
    chain.push_back(s.AddBox(Vector3(0.4f * static_cast<float>(i), 5, 0), Vector3(0.25f, 0.25f, 0.25f)));
    if (i > 0) {
      links.push_back(std::make_unique<KC::BallSocketJoint>());
      SetUpBall(*links.back(), chain[i - 1], chain[i], Vector3(0.4f * static_cast<float>(i) - 0.2f, 5, 0));
      links.back()->Attach();
    }
  }
  // Overlapping boxes, but joined: no contacts.
  s.world.WakeBody(chain[0]);
  // One wake has to travel along the five links to reach all six boxes.
  EXPECT_EQ(s.world.ActiveCount(), 6);
  s.Step();
  EXPECT_EQ(s.world.ContactsUsed(), 0);
  EXPECT_EQ(s.world.Statistics()[2], 1);  // one island
  EXPECT_EQ(s.world.Statistics()[4], 5);
  // Removing a body keeps only its joints anchored to the world.
  s.world.RemoveBody(chain[2]);
  EXPECT_TRUE(chain[2]->joints.empty());
  // Links 1-2 and 2-3 went with the removed body, which leaves chain[1] with its link to chain[0].
  EXPECT_EQ(chain[1]->joints.size(), 1u);
  // This includes the two links that the removal has already taken off, so Detach is also called
  // on joints no longer attached.
  for (auto& l : links) l->Detach();
}

}  // namespace
