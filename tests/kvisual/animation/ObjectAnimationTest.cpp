/*
 * Checks keyframe playback on small hand-made routes whose expected values can be worked out by
 * hand. A test builds an array of keys, wraps it in an ObjectAnimation, calls Play with flags,
 * pass count and start, then drives it with Advance and reads back pose, velocity, current key and
 * reported jumps. The sampling tests skip Play and ask for a pose at a given time instead. The
 * later tests carry the pose further: into a joined route, into a collision body and into the
 * float array of a bone set. Keys stay in arrays local to each test, so these must outlive the
 * animations that point at them.
 */
#include "kvisual/animation/ObjectAnimation.h"

#include <gtest/gtest.h>

#include <vector>

#include "kcollide/body/Body.h"

namespace {

using KCORE::Matrix4;
using KCORE::Quaternion;
using KCORE::Vector3;
using KVISUAL::AnimationKey;
using KVISUAL::ObjectAnimation;

// Time and x come first because most routes here run along the x axis; Key(1, 5) is a key at 1 s
// at (5, 0, 0) without rotation.
AnimationKey Key(float time, float x, float y = 0.0f, float z = 0.0f, Quaternion rotation = Quaternion::Identity()) {
  AnimationKey key;
  key.time = time;
  key.position = Vector3(x, y, z);
  key.rotation = rotation;
  return key;
}

// Advances in steps of 0.1 s until the animation stops (or a bound).
int StepsUntilStopped(ObjectAnimation& animation, int bound = 1000) {
  // The bound keeps an animation that wraps without end from hanging the test; a result equal to
  // the bound means it was still playing after that many steps.
  int steps = 0;
  while (animation.IsPlaying() && steps < bound) {
    animation.Advance(0.1f, Matrix4::Identity());
    ++steps;
  }
  return steps;
}

// With x equal to the time in seconds, position and time can be checked against each other, and
// the speed is 1 unit/s.
TEST(ObjectAnimationTest, PassesCountAndEndOnTheLastKey) {
  const AnimationKey keys[] = {Key(0, 0), Key(1, 1), Key(2, 2)};
  struct Case {
    uint32_t flags;
    int passes;
    int steps;  // of 0.1 s until stopped; each pass is 2 s
  };
  // One pass of 2 s is 20 steps and three are 60. With ping-pong a pass runs there and back, so
  // three passes take 3 * 2 * 2 s = 12 s, or 120 steps.
  const Case cases[] = {
      {ObjectAnimation::kLoop, 1, 20},
      {ObjectAnimation::kLoop, 3, 60},
      {ObjectAnimation::kLoop | ObjectAnimation::kPingPong, 3, 120},
  };
  for (const Case& c : cases) {
    ObjectAnimation animation(keys, 3);
    animation.Play(c.flags, c.passes, 0);
    // Each direction of a ping-pong counts as a pass of its own, so 3 requested passes read back
    // as 6.
    EXPECT_EQ(animation.GetRemainingPasses(), (c.flags & ObjectAnimation::kPingPong) ? c.passes * 2 : c.passes);
    // Rounding of 0.1 steps may end a pass one step late.
    const int steps = StepsUntilStopped(animation);
    EXPECT_NEAR(steps, c.steps, 1) << c.passes;
    EXPECT_FALSE(animation.IsPlaying());
    // The current key names the start of the segment, not the key reached: the last segment of
    // three keys runs from key 1 to key 2, so the index stays 1 at the end.
    EXPECT_EQ(animation.GetCurrentKey(), 1);
    // The end time is held at exactly 2 s, even when the last 0.1 s step would have overshot it.
    EXPECT_FLOAT_EQ(animation.GetTime(), 2.0f);
    EXPECT_FLOAT_EQ(animation.GetPosition().x, 2.0f);
    // The final segment's motion stays for an object that is let go.
    EXPECT_FLOAT_EQ(animation.GetLinearVelocity().x, 1.0f);
  }

  // Without the loop flag the pass count stays 0 and the animation wraps on.
  ObjectAnimation endless(keys, 3);
  endless.Play(0, 3, 0);
  // 500 steps are 50 s, or 25 times the length of the route, and the helper hits its bound because
  // nothing counts down.
  EXPECT_EQ(StepsUntilStopped(endless, 500), 500);
}

// The first segment covers 10 units along x in 2 s while turning 1 radian, the second 4 units
// along y in 2 s, so the velocities differ in axis as well as size.
TEST(ObjectAnimationTest, SegmentsInterpolateAndCarryVelocity) {
  const Quaternion turned = Quaternion::FromAxisAngle(Vector3(0, 1, 0), 1.0f);
  const AnimationKey keys[] = {Key(0, 0), Key(2, 10, 0, 0, turned), Key(4, 10, 4)};
  ObjectAnimation animation(keys, 3);
  animation.Play(0, 0, 0);
  EXPECT_EQ(animation.Advance(0.5f, Matrix4::Identity()), 0u);
  // A quarter of the 2 s segment has passed: 0.25 * 10 = 2.5. The velocity is the segment's 10
  // units / 2 s = 5, and the turn 1 radian / 2 s = 0.5.
  EXPECT_FLOAT_EQ(animation.GetPosition().x, 2.5f);
  EXPECT_FLOAT_EQ(animation.GetLinearVelocity().x, 5.0f);
  EXPECT_NEAR(animation.GetAngularVelocity().y, 0.5f, 1e-5f);

  // A parent rotation turns the velocities, not the pose.
  const Matrix4 parent = Matrix4::RotationY(1.5707964f);
  // Time is now 1.5 s, so x is 0.75 * 10 = 7.5 in the animation's own space.
  animation.Advance(1.0f, parent);
  EXPECT_FLOAT_EQ(animation.GetPosition().x, 7.5f);
  EXPECT_NEAR(animation.GetLinearVelocity().x, 0.0f, 1e-5f);
  // A quarter turn about y moves the 5 units/s from x to z; the absolute value leaves the sign to
  // the handedness of the rotation.
  EXPECT_NEAR(std::fabs(animation.GetLinearVelocity().z), 5.0f, 1e-5f);

  animation.speed = 2.0f;
  // At double speed the 0.5 s frame moves the time by 1 s, from 1.5 to 2.5. That is a quarter of
  // the second segment, so y is 0.25 * 4 = 1.
  animation.Advance(0.5f, Matrix4::Identity());  // time 2.5: second segment
  EXPECT_EQ(animation.GetCurrentKey(), 1);
  EXPECT_FLOAT_EQ(animation.GetPosition().y, 1.0f);
  EXPECT_FLOAT_EQ(animation.GetLinearVelocity().y, 4.0f);  // 2 units/s at double speed
}

TEST(ObjectAnimationTest, JumpsAreReported) {
  // 150 units in a second: a jump segment; the pose stays on its first key.
  const AnimationKey jump[] = {Key(0, 0), Key(1, 150), Key(2, 151)};
  ObjectAnimation animation(jump, 3);
  animation.Play(0, 0, 0);
  // The frame that enters the jump returns 0 and only raises HasJumped; the return value follows
  // on the next call.
  EXPECT_EQ(animation.Advance(0.5f, Matrix4::Identity()), 0u);
  EXPECT_TRUE(animation.HasJumped());
  EXPECT_FLOAT_EQ(animation.GetPosition().x, 0.0f);
  EXPECT_FLOAT_EQ(animation.GetLinearVelocity().x, 0.0f);
  // Time 1.2 lies in the segment from 150 to 151, which is slow enough to clear the jump state
  // again.
  EXPECT_EQ(animation.Advance(0.7f, Matrix4::Identity()), 1u);  // the previous call's jump
  EXPECT_FALSE(animation.HasJumped());

  // A wrap covering 60 units per key-0-to-key-1 second is a jump: reported
  // on the frame that wraps.
  const AnimationKey route[] = {Key(0, 0), Key(1, 30), Key(2, 60)};
  ObjectAnimation wrapping(route, 3);
  wrapping.Play(0, 0, 0);
  // Play already sets the flag: going from x 60 back to 0 is measured against the 1 s between the
  // first two keys. The flag tells that wrapping will be a jump, not that one has happened.
  EXPECT_NE(wrapping.GetFlags() & ObjectAnimation::kWrapJump, 0u);
  EXPECT_EQ(wrapping.Advance(1.9f, Matrix4::Identity()), 0u);
  EXPECT_EQ(wrapping.Advance(0.2f, Matrix4::Identity()), ObjectAnimation::kWrapJump);
  // 1.9 + 0.2 = 2.1 s, less the route's 2 s, leaves 0.1 s into the next round.
  EXPECT_NEAR(wrapping.GetTime(), 0.1f, 1e-5f);
  // The wrap is reported once, so the next ordinary frame returns 0 again.
  EXPECT_EQ(wrapping.Advance(0.2f, Matrix4::Identity()), 0u);

  // Here the wrap covers 20 units against the same 1 s, which is slow enough not to count as a
  // jump.
  const AnimationKey slow[] = {Key(0, 0), Key(1, 10), Key(2, 20)};
  ObjectAnimation gentle(slow, 3);
  gentle.Play(0, 0, 0);
  EXPECT_EQ(gentle.GetFlags() & ObjectAnimation::kWrapJump, 0u);
}

TEST(ObjectAnimationTest, ReversePlaysFromTheLastKey) {
  const AnimationKey keys[] = {Key(0, 0), Key(1, 1), Key(2, 2)};
  ObjectAnimation animation(keys, 3);
  animation.Play(ObjectAnimation::kLoop | ObjectAnimation::kReverse, 1, 0);
  // Before the first step the index is that of the last key itself, since reverse playback starts
  // there.
  EXPECT_EQ(animation.GetCurrentKey(), 2);
  EXPECT_FLOAT_EQ(animation.GetPosition().x, 2.0f);
  animation.Advance(0.5f, Matrix4::Identity());
  EXPECT_FLOAT_EQ(animation.GetPosition().x, 1.5f);
  EXPECT_FLOAT_EQ(animation.GetLinearVelocity().x, -1.0f);
  // Half a second of the 2 s pass is used up, which leaves 1.5 s or about 15 steps.
  EXPECT_NEAR(StepsUntilStopped(animation), 15, 1);
  // In reverse a segment is named by its higher key, where play enters it: the last one runs from
  // key 1 down to key 0.
  EXPECT_EQ(animation.GetCurrentKey(), 1);
  EXPECT_FLOAT_EQ(animation.GetPosition().x, 0.0f);
}

TEST(ObjectAnimationTest, StoppedAndDegenerateAnimationsStayPut) {
  const AnimationKey keys[] = {Key(0, 0), Key(1, 1)};
  ObjectAnimation stopped(keys, 2);
  stopped.Play(0, 0, 0);
  stopped.Advance(0.5f, Matrix4::Identity());
  stopped.Stop();
  EXPECT_EQ(stopped.Advance(0.5f, Matrix4::Identity()), 0u);
  EXPECT_FLOAT_EQ(stopped.GetPosition().x, 0.5f);
  // A stopped animation reports no motion once it is advanced again, unlike one that has just run
  // out of passes, which still shows its final velocity.
  EXPECT_FLOAT_EQ(stopped.GetLinearVelocity().x, 0.0f);
  // TogglePause resumes a stopped animation; Rewind below both stops it and returns the pose to
  // the first key.
  stopped.TogglePause();
  EXPECT_TRUE(stopped.IsPlaying());
  stopped.Rewind();
  EXPECT_FALSE(stopped.IsPlaying());
  EXPECT_FLOAT_EQ(stopped.GetPosition().x, 0.0f);

  // One key, keys at one time, a loop of no length: no reads past the keys,
  // no division by zero, no endless wrapping.
  const AnimationKey single[] = {Key(0, 5)};
  ObjectAnimation one(single, 1);
  one.Play(0, 0, 0);
  EXPECT_EQ(one.Advance(1.0f, Matrix4::Identity()), 0u);
  EXPECT_FLOAT_EQ(one.GetPosition().x, 5.0f);

  // Three keys at the same time give segments and a loop of zero length, where a plain division by
  // the segment's duration would give no finite position.
  const AnimationKey still[] = {Key(1, 0), Key(1, 3), Key(1, 6)};
  ObjectAnimation flat(still, 3);
  flat.Play(0, 0, 0);
  // A wrap over zero seconds counts as a jump, since no speed can be worked out for it.
  EXPECT_NE(flat.GetFlags() & ObjectAnimation::kWrapJump, 0u);
  flat.Advance(0.5f, Matrix4::Identity());
  // Taking the loop length off the time would never get it back into range, so Advance stops the
  // animation instead.
  EXPECT_FALSE(flat.IsPlaying());
  EXPECT_TRUE(std::isfinite(flat.GetPosition().x));
  EXPECT_FLOAT_EQ(flat.GetLinearVelocity().x, 0.0f);

  // Without keys the calls still return: Advance reports nothing and sampling gives the origin.
  ObjectAnimation empty;
  empty.Play(ObjectAnimation::kLoop, 1, 0);
  EXPECT_EQ(empty.Advance(1.0f, Matrix4::Identity()), 0u);
  EXPECT_FLOAT_EQ(empty.SamplePosition(1.0f).x, 0.0f);
}

TEST(ObjectAnimationTest, SamplePositionClampsToTheLastKey) {
  // The uneven spacing shows that the blend uses the segment's own length: 2 s is (2 - 1) / (3 -
  // 1) = 0.5 of the way from 10 to 30, so x is 20.
  const AnimationKey keys[] = {Key(0, 0), Key(1, 10), Key(3, 30)};
  ObjectAnimation animation(keys, 3);
  struct Case {
    float time, x;
  } cases[] = {{0.0f, 0.0f}, {0.5f, 5.0f}, {1.0f, 10.0f}, {2.0f, 20.0f}, {9.0f, 30.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(animation.SamplePosition(c.time).x, c.x) << c.time;
}

TEST(ObjectAnimationTest, SamplePoseHoldsOutsideTheKeysAndBlendsBetweenThem) {
  const Quaternion quarter = Quaternion::FromAxisAngle(Vector3(0, 1, 0), 1.5707964f);
  // The first key lies at 1 s so that a time before it can be sampled. At 2 s the pose is halfway
  // through a move and a turn, at 4 s halfway from y 2 to y 6 with the rotation unchanged.
  const AnimationKey keys[] = {Key(1, 0, 2), Key(3, 4, 2, 0, quarter), Key(5, 4, 6, 0, quarter)};
  const struct {
    int count;
    float time;
    Vector3 position;
    Quaternion rotation;
  } cases[] = {
      {3, 0.0f, Vector3(0, 2, 0), Quaternion::Identity()},  // before the first key
      {3, 1.0f, Vector3(0, 2, 0), Quaternion::Identity()},
      {3, 2.0f, Vector3(2, 2, 0), Quaternion::Slerp(Quaternion::Identity(), quarter, 0.5f)},
      {3, 4.0f, Vector3(4, 4, 0), quarter},
      {3, 9.0f, Vector3(4, 6, 0), quarter},  // past the last key
      {1, 0.0f, Vector3(0, 2, 0), Quaternion::Identity()},
      {0, 0.0f, Vector3(0, 0, 0), Quaternion::Identity()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " keys at " << c.time);
    // The count limits how much of the shared array is used, so one array also serves for one key
    // and for none; being const, the animation cannot change by sampling.
    const ObjectAnimation animation(keys, c.count);
    const Matrix4 pose = animation.SamplePose(c.time);
    Matrix4 expected = Matrix4::FromQuaternion(c.rotation);
    expected.SetTranslation(c.position);
    // Comparing the whole matrix covers rotation, translation and the fixed elements together.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(pose.m[i], expected.m[i], 1e-5f) << "element " << i;
  }
}

TEST(ObjectAnimationTest, AppendKeysOwnsTheJoinedRoute) {
  const AnimationKey first[] = {Key(0, 0), Key(1, 1)};
  // The first key's x of 100 stands out, so it would show at once if appending from index 1 took
  // it along.
  const AnimationKey second[] = {Key(0, 100), Key(2, 0), Key(4, 2)};
  ObjectAnimation route(first, 2);
  ObjectAnimation copy = route;
  ObjectAnimation next(second, 3);
  route.AppendKeys(next, Matrix4::Translation(Vector3(5, 0, 0)), 1);
  ASSERT_EQ(route.GetKeyCount(), 4);
  EXPECT_NE(route.GetKeys(), first);
  // Appended times continue from the route's last key: 1 + 2 = 3 s and 1 + 4 = 5 s. Positions pass
  // through the matrix: 0 + 5 = 5 and 2 + 5 = 7.
  EXPECT_FLOAT_EQ(route.GetKeys()[2].time, 3.0f);
  EXPECT_FLOAT_EQ(route.GetKeys()[2].position.x, 5.0f);
  EXPECT_FLOAT_EQ(route.GetKeys()[3].time, 5.0f);
  EXPECT_FLOAT_EQ(route.GetKeys()[3].position.x, 7.0f);
  EXPECT_EQ(copy.GetKeys(), first);  // the model's keys are left alone
  EXPECT_EQ(copy.GetKeyCount(), 2);
  // A copy taken after the first append must not see the second one, although the route then holds
  // its own keys instead of the caller's array.
  ObjectAnimation shared = route;
  route.AppendKeys(next, Matrix4::Identity(), 2);
  EXPECT_EQ(shared.GetKeyCount(), 4);
  EXPECT_FLOAT_EQ(shared.GetKeys()[3].position.x, 7.0f);
}

TEST(ObjectAnimationTest, ApplyToBodyPlacesAndMovesTheBody) {
  const AnimationKey keys[] = {Key(0, 0, 1), Key(1, 2, 1)};
  ObjectAnimation animation(keys, 2);
  animation.Play(0, 0, 0);
  animation.Advance(0.5f, Matrix4::Identity());
  KC::Body body;
  // Cleared first, so that the moved flag checked below can only come from ApplyToBody.
  body.stateFlags = 0;
  const Matrix4 parent = Matrix4::Translation(Vector3(0, 0, 10));
  animation.offset = Vector3(0, 0.5f, 0);
  animation.ApplyToBody(body, parent);
  // The body gets the pose in world space: x from halfway along the route, y as 1 + 0.5 with the
  // offset, z from the parent's 10.
  EXPECT_FLOAT_EQ(body.GetPosition().x, 1.0f);
  EXPECT_FLOAT_EQ(body.GetPosition().y, 1.5f);
  EXPECT_FLOAT_EQ(body.GetPosition().z, 10.0f);
  EXPECT_NE(body.stateFlags & KC::kStateMoved, 0u);
  EXPECT_FLOAT_EQ(body.motion.linearVelocity.x, 2.0f);
  // The pose takes the offset, relative to the parent.
  EXPECT_FLOAT_EQ(animation.GetPosition().y, 1.5f);
  EXPECT_FLOAT_EQ(animation.GetPosition().z, 0.0f);

  // Ground following: the probe's correction is added to the height.
  ObjectAnimation::SetGroundProbe([](const KC::Body&) { return -0.25f; });
  ObjectAnimation follower(keys, 2);
  follower.Play(0, 0, 0);
  follower.groundFollowing = true;
  // The loop lets the probe's answer arrive on a later call than the first, and gives up after 400
  // calls if it never does.
  for (int i = 0; i < 400 && follower.GetGroundOffset() == 0.0f; ++i) follower.ApplyToBody(body, Matrix4::Identity());
  // The probe is shared by the whole class, so leaving it set would affect animations in later
  // tests. The correction already found stays with the follower.
  ObjectAnimation::SetGroundProbe(nullptr);
  EXPECT_FLOAT_EQ(follower.GetGroundOffset(), -0.25f);
  follower.ApplyToBody(body, Matrix4::Identity());
  // The follower stands on its first key at y 1, and the correction of -0.25 must bring the body
  // below that.
  EXPECT_LT(body.GetPosition().y, 1.0f);
}

TEST(BoneAnimationSetTest, PosesFollowTheBones) {
  const AnimationKey first[] = {Key(0, 0), Key(1, 4)};
  const Quaternion turned = Quaternion::FromAxisAngle(Vector3(0, 0, 1), 0.5f);
  const AnimationKey second[] = {Key(0, 1, 2, 3, turned)};
  const KVISUAL::BoneAnimationSet::BoneKeys bones[] = {{first, 2}, {second, 1}};
  KVISUAL::BoneAnimationSet set(bones, 2);
  // Two bones give four entries of four floats, so a bone takes 8 floats: the rotation quaternion
  // in 0 to 3, the position in 4 to 6 and a zero in 7.
  ASSERT_EQ(set.GetPoseEntryCount(), 4);
  set.GetBone(0).Play(0, 0, 0);
  set.GetBone(0).Advance(0.25f, Matrix4::Identity());
  // A bone with a single key needs no playback; SetKey puts it in its pose before WritePoses
  // copies the bones' poses into the array.
  set.GetBone(1).SetKey(0);
  set.WritePoses();
  const float* poses = set.GetPoses();
  EXPECT_FLOAT_EQ(poses[3], 1.0f);
  // A quarter of the way from x 0 to x 4 is 1.
  EXPECT_FLOAT_EQ(poses[4], 1.0f);
  EXPECT_FLOAT_EQ(poses[7], 0.0f);
  EXPECT_FLOAT_EQ(poses[8 + 2], turned.z);
  EXPECT_FLOAT_EQ(poses[8 + 6], 3.0f);
}

}  // namespace
