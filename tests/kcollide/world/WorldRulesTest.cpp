/*
 * Checks the world's rules from outside: adding, waking and sleeping bodies, collision filters and
 * records, the collision matrix, and ray and box queries. A test sets flags, velocities and
 * callbacks on the bodies, steps, and then reads state bits, counters and the world's record
 * lists. Tests that need gravity step through the scene; those that need exact speeds step the
 * world directly. Positions are picked so that the overlap or gap between boxes is known in
 * advance, and many boxes are unit cubes, which touch when their centres are 1 apart.
 */
#include "SceneFixture.h"

#include "kcollide/query/RayCast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using KCTEST::Scene;
using KCORE::Vector3;

// Counts callbacks. They are plain function pointers without a context, so the counters are static
// and carry over from one test to the next; a test that reads them calls Reset first.
struct Calls {
  static int moved, woken, deactivated, startedMoving, sensor, contact, knock;
  static void Reset() { moved = woken = deactivated = startedMoving = sensor = contact = knock = 0; }
  static void Moved(const KENGINE::FrameRecord&, uint32_t) { ++moved; }
  static void Woken(const KENGINE::FrameRecord&, uint32_t) { ++woken; }
  static void Deactivated(const KENGINE::FrameRecord&, uint32_t) { ++deactivated; }
  static void StartedMoving(const KENGINE::FrameRecord&, uint32_t) { ++startedMoving; }
  static void Sensor(KC::Body*, uint32_t) { ++sensor; }
  static void OnContact(KC::Body*, KC::Body*, const KC::Contact&, uint32_t) { ++contact; }
  static void Knock(KC::Body*, uint32_t, const KC::Contact&) { ++knock; }
};
int Calls::moved, Calls::woken, Calls::deactivated, Calls::startedMoving, Calls::sensor, Calls::contact, Calls::knock;

TEST(WorldRules, AddWakeDeactivateAndEndFrame) {
  Calls::Reset();
  Scene s;
  // Kept out of the world until the callbacks are set, so that nothing AddBody starts can miss
  // them.
  KC::Body* b = s.AddBox(Vector3(0, 3, 0), Vector3(0.5f, 0.5f, 0.5f), 1.0f, false);
  b->movedCallback = &Calls::Moved;
  b->wokenCallback = &Calls::Woken;
  b->deactivatedCallback = &Calls::Deactivated;
  b->startedMovingCallback = &Calls::StartedMoving;
  s.world.AddBody(b);
  EXPECT_EQ(b->stateFlags, 0x161u);  // in the world, moved, asleep, queued
  // Adding a body a second time must not queue it twice.
  s.world.AddBody(b);
  EXPECT_EQ(s.world.ChangedList().size(), 1u);
  s.world.EndFrame(s.frame);
  EXPECT_EQ(Calls::moved, 1);
  EXPECT_TRUE(s.world.ChangedList().empty());
  s.Step();  // asleep: not stepped
  EXPECT_EQ(b->GetPosition().y, 3.0f);
  s.world.WakeBody(b);
  // Waking a body that is already awake must not call back again, hence the count of one.
  s.world.WakeBody(b);
  EXPECT_EQ(Calls::woken, 1);
  s.Step(10);
  EXPECT_LT(b->GetPosition().y, 3.0f);
  EXPECT_EQ(Calls::startedMoving, 1);
  // Each step ends with an end of frame that reports the move, whereas the start of movement is
  // reported once for the whole fall.
  EXPECT_GE(Calls::moved, 10);
  s.world.DeactivateBody(b);
  // The three low bits are back to what they were after AddBody: 0x161 & 7 is 1.
  EXPECT_EQ(b->stateFlags & 7u, 1u);
  EXPECT_EQ(b->motion.linearVelocity.y, 0.0f);
  s.world.DeactivateBody(b);  // asleep already: only the callback
  EXPECT_EQ(Calls::deactivated, 2);
  s.world.RemoveBody(b);
  EXPECT_EQ(b->proxyId, -1);
  // Both of these bits were set in 0x161; leaving the world clears them.
  EXPECT_EQ(b->stateFlags & 0x60u, 0u);
}

TEST(WorldRules, WakesRequestedFromAnotherThreadHappenInTheNextStep) {
  Scene s(false);
  KC::Body* b = s.AddBox(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  std::thread worker([&] { s.world.RequestWake(b); });
  // Joined before anything is read, so the check below sees a request that was made but not yet
  // carried out.
  worker.join();
  EXPECT_TRUE(b->stateFlags & KC::kStateAsleep);
  s.Step();
  EXPECT_TRUE(b->stateFlags & KC::kStateActive);
}

TEST(WorldRules, SoftBodiesAreListedOnce) {
  Scene s(false);
  // Made-up addresses: they serve as identities for the list and must never be dereferenced.
  auto* a = reinterpret_cast<KC::SoftBody*>(0x10);
  auto* b = reinterpret_cast<KC::SoftBody*>(0x20);
  s.world.AddSoftBody(a);
  s.world.AddSoftBody(b);
  s.world.AddSoftBody(a);
  EXPECT_EQ(s.world.SoftBodies().size(), 2u);
  s.world.RemoveSoftBody(a);
  // Removing an entry that is already gone must leave the list as it is.
  s.world.RemoveSoftBody(a);
  ASSERT_EQ(s.world.SoftBodies().size(), 1u);
  EXPECT_EQ(s.world.SoftBodies()[0], b);
}

TEST(WorldRules, SleepRuleCountsAndLimits) {
  Scene s(false);
  KC::Body* mover = s.AddBox(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  KC::Body* stubborn = s.AddBox(Vector3(5, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  stubborn->behaviourFlags = KC::kBehaviourStaticWorld;  // may not sleep: never counted
  mover->behaviourFlags = KC::kBehaviourMaySleep;
  s.world.WakeBody(mover);
  s.world.WakeBody(stubborn);
  // Falling forever: asleep after 2501 awake steps, or once below y = -50.
  int steps = 0;
  while ((mover->stateFlags & KC::kStateActive) && steps < 3000) {
    s.Step();
    ++steps;
  }
  // Free fall through 50 takes about sqrt(100 / 9.81) = 3.2 s, or 200 steps, so it was the height
  // and not the step count that put the body to sleep.
  EXPECT_LT(mover->GetPosition().y, -50.0f);
  EXPECT_LT(steps, 300);
  EXPECT_TRUE(stubborn->stateFlags & KC::kStateActive);
  EXPECT_EQ(stubborn->awakeSteps, 0);
  // A body exactly at both sleep speeds counts as slow.
  KC::Body* slow = s.AddBox(Vector3(20, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  slow->behaviourFlags = KC::kBehaviourMaySleep;
  s.world.WakeBody(slow);
  for (int i = 0; i < 17; ++i) {
    // Both speeds are written again before each step, so damping cannot carry them below the
    // limit, and the world is stepped directly so gravity cannot raise them.
    slow->motion.linearVelocity = Vector3(0.15f, 0, 0);
    slow->motion.angularVelocity = Vector3(0, 1.2f, 0);
    KENGINE::FrameRecord f;
    s.world.Step(f);
  }
  EXPECT_TRUE(slow->stateFlags & KC::kStateAsleep);
}

TEST(WorldRules, SensorPairsCallBothAndMakeNoContacts) {
  Calls::Reset();
  Scene s(false);
  KC::Body* a = s.AddBox(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  KC::Body* b = s.AddBox(Vector3(0.5f, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  a->behaviourFlags = KC::kBehaviourNeverSleep | KC::kBehaviourSensor;
  a->sensorCallback = &Calls::Sensor;
  b->sensorCallback = &Calls::Sensor;
  s.world.WakeBody(a);
  KENGINE::FrameRecord f;
  s.world.Step(f);
  s.world.Step(f);
  // Two steps with two callbacks each: b is called as well, although only a is flagged as a
  // sensor.
  EXPECT_EQ(Calls::sensor, 4);
  EXPECT_EQ(s.world.ContactsUsed(), 0);
  EXPECT_TRUE(b->stateFlags & KC::kStateAsleep);
}

TEST(WorldRules, SoftTouchSleepsAgainHardHitWakesAndKnocks) {
  Calls::Reset();
  Scene s;
  KC::Body* sleeper = s.AddBox(Vector3(0, 0.5f, 0), Vector3(0.5f, 0.5f, 0.5f));
  sleeper->contactCallback = &Calls::OnContact;
  // The sleeper's top is at 1.0 and this box's underside at 1.02, so it drops just 0.02 before
  // touching and arrives slowly.
  KC::Body* hitter = s.AddBox(Vector3(0, 1.52f, 0), Vector3(0.5f, 0.5f, 0.5f));
  KC::Body* boss = s.AddBox(Vector3(10, 0.5f, 0), Vector3(0.5f, 0.5f, 0.5f));
  boss->knockCallback = &Calls::Knock;
  // The knock is reported to the boss, who stands 10 away and touches neither box.
  hitter->responsibleBody = boss;
  sleeper->stateFlags |= KC::kStatePlaced;
  s.world.WakeBody(hitter);
  // Settling gently onto it: touched, not woken, back to sleep in the same step.
  s.Step(5);
  EXPECT_TRUE(sleeper->stateFlags & KC::kStateAsleep);
  EXPECT_GT(Calls::contact, 0);
  EXPECT_EQ(Calls::knock, 0);
  // A fast hit wakes it and reports the knock to the responsible body.
  hitter->SetTransform(KC::Matrix4::Translation(Vector3(0, 1.49f, 0)));
  hitter->motion.linearVelocity = Vector3(0, -6, 0);
  s.world.WakeBody(hitter);
  // Drops what the soft touches may have left, so that record 0 belongs to the hard hit.
  s.world.CollisionRecords().clear();
  s.Step();
  EXPECT_TRUE(sleeper->stateFlags & KC::kStateActive);
  EXPECT_EQ(Calls::knock, 1);
  // Responsibility passes from the hitter to the body it struck.
  EXPECT_EQ(sleeper->responsibleBody, boss);
  ASSERT_FALSE(s.world.CollisionRecords().empty());
  const KC::CollisionRecord& r = s.world.CollisionRecords()[0];
  EXPECT_EQ(r.first, hitter);
  EXPECT_EQ(r.second, sleeper);
  EXPECT_EQ(r.marker, -1);
  // The normal points up, from the second body towards the first.
  EXPECT_NEAR(r.normal[1], 1.0f, 1e-3f);
  EXPECT_GT(r.approachSpeed, 5.0f);
  // Two bodies of mass 1 have a reduced mass of 1 * 1 / (1 + 1) = 0.5; an approach at 6 thus gives
  // an impulse of 3.
  EXPECT_NEAR(r.impulse, 0.5f * r.approachSpeed, 1e-3f);
}

TEST(WorldRules, ImpactRecordsOfPairsAndTheStaticWorld) {
  Scene s;
  KC::StaticMaterial materials[2];
  materials[1].surfaceId = 77;
  s.world.SetStaticMaterials(materials, 2);
  KC::Body* a = s.AddBox(Vector3(0, 2, 0), Vector3(0.5f, 0.5f, 0.5f));
  KC::ImpactArray impacts;
  // The reserved capacity is the limit on records, so room has to be made before the first impact.
  impacts.reserve(64);
  a->impactTarget = &impacts;
  a->surfaceId = 0x1234567;
  a->behaviourFlags |= KC::kBehaviourStaticImpacts | KC::kBehaviourPairImpacts;
  s.world.WakeBody(a);
  a->motion.linearVelocity = Vector3(0, -5, 0);
  // The underside starts 1.5 above the floor and gets there in about 15 steps; 40 bounds the loop
  // if no record ever comes.
  for (int i = 0; i < 40 && impacts.empty(); ++i) s.Step();
  ASSERT_FALSE(impacts.empty());
  const KC::ImpactRecord& r = impacts[0];
  EXPECT_EQ(r.self, a);
  // Against the static world there is no other body, and the whole share goes to this one.
  EXPECT_EQ(r.other, nullptr);
  EXPECT_EQ(r.share, 1.0f);
  // Only the low 24 bits of the surface id are kept: 0x1234567 becomes 0x234567.
  EXPECT_EQ(r.selfSurface, 0x234567u);
  // Negative while the body moves into the surface.
  EXPECT_LT(r.normalSpeed, 0.0f);
  EXPECT_NEAR(r.position[1], -0.5f, 0.2f);  // body space
  bool staticRecord = false;
  for (const auto& c : s.world.CollisionRecords()) staticRecord = staticRecord || (c.first == a && !c.second);
  EXPECT_TRUE(staticRecord);
  // A full target drops further records.
  KC::ImpactArray full;
  full.reserve(1);
  // Size now equals the capacity, which is what counts as full.
  full.resize(1);
  a->impactTarget = &full;
  a->SetTransform(KC::Matrix4::Translation(Vector3(0, 0.6f, 0)));
  a->motion.linearVelocity = Vector3(0, -3, 0);
  s.world.WakeBody(a);
  s.Step();
  EXPECT_EQ(full.size(), 1u);
  // The array is destroyed before the scene, so the body must not keep pointing at it.
  a->impactTarget = nullptr;
}

TEST(WorldRules, SolveSingleBodyAgainstTheStaticWorld) {
  Scene s;
  // The underside is at -0.05, already in the floor, so there are contacts without stepping the
  // world.
  KC::Body* b = s.AddBox(Vector3(0, 0.45f, 0), Vector3(0.5f, 0.5f, 0.5f));
  b->motion.linearVelocity = Vector3(0, -2, 0);
  s.world.SolveSingleBody(b);
  EXPECT_GT(s.world.ContactJointsUsed(), 0);
  EXPECT_LE(s.world.ContactJointsUsed(), 5);
  EXPECT_GE(b->motion.linearVelocity.y, -0.01f);  // the floor stopped it
  EXPECT_FALSE(b->behaviourFlags & KC::kBehaviourSubSteps);
  b->behaviourFlags |= KC::kBehaviourSubSteps;
  s.world.SolveSingleBody(b);
  // The flag has to come out as it went in: clear after the first call, still set after this one.
  EXPECT_TRUE(b->behaviourFlags & KC::kBehaviourSubSteps);
}

TEST(WorldRules, CollisionMatrixCornerAndCustomCollision) {
  Scene s(false);
  float table[12 * 12 * 4];
  for (float& v : table) v = 0.5f;
  s.world.SetCollisionMatrix(table, 12);
  EXPECT_EQ(s.world.CollisionMatrixEntry(11, 11)[3], 0.5f);
  // The table covers indices 0 to 11. An entry with either index beyond that keeps its 1.0.
  EXPECT_EQ(s.world.CollisionMatrixEntry(12, 3)[0], 1.0f);
  EXPECT_EQ(s.world.CollisionMatrixEntry(3, 15)[2], 1.0f);
  KC::Body* a = s.AddBox(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  KC::Body* b = s.AddBox(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  a->behaviourFlags |= KC::kBehaviourCustomCollision;
  b->behaviourFlags |= KC::kBehaviourCustomCollision;
  KC::SetCustomCollisionParameters(0.25f, 0.0f);
  KC::Contact c;
  c.normal = Vector3(0.6f, 0.8f, 0);
  s.world.AddContactJoint(a, b, &c);
  // AddContactJoint rewrites the contact it is given: the vertical part is dropped and the rest
  // scaled to length 1, so (0.6, 0.8, 0) becomes (1, 0, 0).
  EXPECT_NEAR(c.normal.x, 1.0f, 1e-6f);
  EXPECT_EQ(c.normal.y, 0.0f);
  KC::Contact flat;
  flat.normal = Vector3(0, 0.9995f, 0.03f);
  s.world.AddContactJoint(a, b, &flat);
  // This normal is almost vertical, with just 0.03 sideways, and is left unchanged.
  EXPECT_EQ(flat.normal.y, 0.9995f);
  // The parameters belong to no world, so a changed value would carry over into later tests.
  KC::SetCustomCollisionParameters(1.0f, 0.0f);
}

TEST(WorldQueries, RayCastsAgainstTheMeshes) {
  Scene s;
  KC::RayCast ray;
  KC::RayHit hit;
  ray.wantNormal = 1;
  ray.wantTriangle = 1;
  ASSERT_TRUE(ray.Cast(s.world, Vector3(1, 5, 2), Vector3(0, -1, 0), hit, 1));
  EXPECT_NEAR(hit.t, 5.0f, 1e-3f);
  EXPECT_NEAR(hit.normal[1], 1.0f, 1e-5f);
  KC::RayHit inlineHit;
  // A value no hit can have, so the comparison below fails if CastInline does not write its
  // result.
  inlineHit.t = -1;
  ASSERT_TRUE(ray.CastInline(s.world, Vector3(1, 5, 2), Vector3(0, -1, 0), inlineHit, 1));
  EXPECT_EQ(inlineHit.t, hit.t);
  // From below, front faces only: no hit; both faces: a hit.
  EXPECT_FALSE(ray.Cast(s.world, Vector3(1, -5, 2), Vector3(0, 1, 0), hit, 1));
  ray.frontFacesOnly = 0;
  EXPECT_TRUE(ray.Cast(s.world, Vector3(1, -5, 2), Vector3(0, 1, 0), hit, 1));
  // A segment S..E of length 1 reports the fraction.
  ray.length = 1.0f;
  ASSERT_TRUE(ray.Cast(s.world, Vector3(0, 2, 0), Vector3(0, -8, 0), hit, 1));
  // The vector is not normalized here: from y = 2 along -8 the floor is met at 2 / 8 = 0.25 of the
  // way.
  EXPECT_NEAR(hit.t, 0.25f, 1e-4f);
  // Too short, and a material the flags filter out.
  EXPECT_FALSE(ray.Cast(s.world, Vector3(0, 2, 0), Vector3(0, -1, 0), hit, 1));
  // The same segment that hit with flags 1 misses with flags 2, so only the filter can be the
  // cause.
  EXPECT_FALSE(ray.Cast(s.world, Vector3(0, 2, 0), Vector3(0, -8, 0), hit, 2));
  // The nearer of two meshes wins.
  s.AddFloor(1.0f, 5.0f);
  ray.length = 100.0f;
  ASSERT_TRUE(ray.CastInline(s.world, Vector3(0, 5, 0), Vector3(0, -1, 0), hit, 1));
  // The added floor at y = 1 is 4 away and the first one 5, whichever is visited first.
  EXPECT_NEAR(hit.t, 4.0f, 1e-3f);
}

// A ray whose far end lies beyond the range of a mesh's grid units: its box
// saturates there and the hit near the start is still found, either way along x.
TEST(WorldQueries, ARayFarLongerThanTheMeshGridStillHits) {
  Scene s;
  KC::RayCast ray;
  ray.length = 1.0e9f;
  for (const float x : {0.6f, -0.6f}) {
    KC::RayHit hit;
    ASSERT_TRUE(ray.Cast(s.world, Vector3(0, 5, 0), Vector3(x, -0.8f, 0), hit, 1)) << x;
    // The direction has length 1 and sinks 0.8 per unit, so a drop of 5 takes 5 / 0.8 = 6.25. The
    // hit is at x = 3.75 or -3.75, well within the floor.
    EXPECT_NEAR(hit.t, 6.25f, 1e-3f);
    KC::RayHit inlineHit;
    ASSERT_TRUE(ray.CastInline(s.world, Vector3(0, 5, 0), Vector3(x, -0.8f, 0), inlineHit, 1)) << x;
    EXPECT_EQ(inlineHit.t, hit.t);
  }
}

TEST(WorldQueries, BoxQueries) {
  Scene s(false);
  KC::Body* a = s.AddBox(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  KC::Body* b = s.AddBox(Vector3(3, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  s.world.WakeBody(b);
  KC::Body* out[8] = {};
  // With no room in the output nothing may be written, and the count is 0.
  EXPECT_EQ(s.world.QueryBox(out, 0, 0, 0, 0, 10), 0);
  ASSERT_EQ(s.world.QueryBox(out, 8, 1.5f, 0, 0, 3), 2);
  EXPECT_EQ(out[0], a);  // sleeping bodies first
  EXPECT_EQ(out[1], b);
  KC::QueryBox box;
  box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 0.5f;
  // Turned by 45 degrees the box reaches 0.707 along x, from about 0.79 to 2.21, which fits
  // between the faces at 0.5 and 2.5.
  const KC::Matrix4 t = KC::Matrix4::RotationY(0.78539816f) * KC::Matrix4::Translation(Vector3(1.5f, 0, 0));
  EXPECT_EQ(s.world.QueryOrientedBox(box, t, out, 8), 0);  // between the two
  box.halfExtents[0] = 1.5f;
  // The box now spans x from 0 to 3 and overlaps both bodies, but the result stops at the capacity
  // of 1.
  EXPECT_EQ(s.world.QueryOrientedBox(box, KC::Matrix4::Translation(Vector3(1.5f, 0, 0)), out, 1), 1);
  // Touching face to face counts as overlapping.
  const float p[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
  EXPECT_TRUE(KC::OverlapBoxes(p, KC::Matrix4(), p, KC::Matrix4::Translation(Vector3(1, 0, 0))));
  EXPECT_FALSE(KC::OverlapBoxes(p, KC::Matrix4(), p, KC::Matrix4::Translation(Vector3(1.001f, 0, 0))));
  // Along x and y the boxes still overlap: 1.15 is less than 0.5 + 0.707. Only the turned box's
  // own diagonal axis separates them, with 1.63 between centres against a combined reach of 1.21.
  const KC::Matrix4 turned = KC::Matrix4::RotationZ(0.78539816f) * KC::Matrix4::Translation(Vector3(1.15f, 1.15f, 0));
  EXPECT_FALSE(KC::OverlapBoxes(p, KC::Matrix4(), p, turned));
}

}  // namespace

namespace {

KC::Body* FloatingBox(Scene& s, const Vector3& p) {
  KC::Body* b = s.AddBox(p, Vector3(0.5f, 0.5f, 0.5f));
  // Replaces the default flags, so the box ignores the static world and cannot fall asleep during
  // a test.
  b->behaviourFlags = KC::kBehaviourNeverSleep;
  s.world.WakeBody(b);
  return b;
}

TEST(WorldRules, SeparatingPairGetsJointsButNoRecord) {
  Calls::Reset();
  Scene s(false);
  KC::Body* a = FloatingBox(s, Vector3(0, 0, 0));
  KC::Body* b = FloatingBox(s, Vector3(0.95f, 0, 0));
  a->contactCallback = &Calls::OnContact;
  a->motion.linearVelocity = Vector3(-1, 0, 0);
  // The boxes overlap by 0.05 but part at a relative speed of 2. Contacts, joints and callbacks
  // follow from the overlap; a collision record needs the bodies to approach.
  b->motion.linearVelocity = Vector3(1, 0, 0);
  KENGINE::FrameRecord f;
  s.world.Step(f);
  EXPECT_GT(s.world.ContactsUsed(), 0);
  EXPECT_EQ(s.world.ContactJointsUsed(), s.world.ContactsUsed());
  EXPECT_EQ(Calls::contact, s.world.ContactsUsed());
  EXPECT_TRUE(s.world.CollisionRecords().empty());
}

TEST(WorldRules, ZeroScaleFactorsKeepTheSecondBodyStill) {
  Scene s(false);
  float entry[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  s.world.SetCollisionMatrix(entry, 1);
  KC::Body* a = FloatingBox(s, Vector3(0, 0, 0));
  KC::Body* b = FloatingBox(s, Vector3(0.9f, 0.05f, 0));
  KENGINE::FrameRecord f;
  s.world.Step(f);
  ASSERT_GT(s.world.ContactsUsed(), 0);
  const bool aStill = a->motion.linearVelocity.LengthSquared() == 0.0f;
  const bool bStill = b->motion.linearVelocity.LengthSquared() == 0.0f;
  // Which of the two counts as the second body is up to the world's pair order, so the test does
  // not name it.
  EXPECT_NE(aStill, bStill);  // exactly one was pushed
}

// One entry set on its own: the rest of the matrix, the class arrays' corner
// included, keeps its values; indices wrap as the lookup's do.
TEST(WorldRules, OneCollisionEntryChangesThatEntryOnly) {
  Scene s(false);
  float table[12 * 12 * 4];
  for (float& v : table) v = 0.5f;
  s.world.SetCollisionMatrix(table, 12);
  const float factors[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  s.world.SetCollisionEntry(6, 12, factors);
  // Indices wrap at 16, so 28 means 12. Entries (6, 12) and (12, 6) are separate and get opposite
  // factors here.
  s.world.SetCollisionEntry(12 + 16, 6, {1.0f, 0.0f, 1.0f, 0.0f});
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(s.world.CollisionMatrixEntry(6, 12)[k], factors[k]);
    EXPECT_EQ(s.world.CollisionMatrixEntry(12, 6)[k], k % 2 == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(s.world.CollisionMatrixEntry(6, 11)[k], 0.5f);
    // Lies outside the 12 by 12 table and was not set, so it still holds 1.0.
    EXPECT_EQ(s.world.CollisionMatrixEntry(12, 12)[k], 1.0f);
  }
}

// Two overlapping boxes whose filters let them meet make no contact while
// one names the other as ignored (either way round); cleared, they collide.
TEST(WorldRules, AnIgnoredBodyIsNeverCollided) {
  // Pass 0 is the control: nobody ignores anybody, which proves that this placement does collide.
  // Pass 1 lets a ignore b, and pass 2 the reverse.
  for (int ignoring = 0; ignoring < 3; ++ignoring) {
    SCOPED_TRACE(ignoring);
    Scene s(false);
    KC::Body* a = FloatingBox(s, Vector3(0, 0, 0));
    KC::Body* b = FloatingBox(s, Vector3(0.6f, 0, 0));
    if (ignoring == 1) a->ignoredBody = b;
    if (ignoring == 2) b->ignoredBody = a;
    KENGINE::FrameRecord f;
    s.world.Step(f);
    if (ignoring == 0) {
      EXPECT_GT(s.world.ContactsUsed(), 0);
      continue;
    }
    EXPECT_EQ(s.world.ContactsUsed(), 0);
    EXPECT_EQ(a->motion.linearVelocity, Vector3());
    EXPECT_EQ(b->motion.linearVelocity, Vector3());
    a->ignoredBody = b->ignoredBody = nullptr;
    s.world.Step(f);
    EXPECT_GT(s.world.ContactsUsed(), 0);
  }
}

TEST(WorldRules, HardHitWakesTheWholeGroupAndDissolvesIt) {
  Scene s;
  KC::Body* a = s.AddBox(Vector3(0, 0.5f, 0), Vector3(0.5f, 0.5f, 0.5f));
  // Stands 5 away and is never touched; only its membership of the group can wake it.
  KC::Body* b = s.AddBox(Vector3(5, 0.5f, 0), Vector3(0.5f, 0.5f, 0.5f));
  KC::LinkedList group;
  group.PushFront(a);
  group.PushFront(b);
  KC::Body* hitter = s.AddBox(Vector3(0, 1.49f, 0), Vector3(0.5f, 0.5f, 0.5f));
  // With this flag a contact at just 0.5 is enough to wake the sleeper, where the gentle landing
  // in the earlier test was not.
  hitter->behaviourFlags |= KC::kBehaviourAlwaysWakes;
  s.world.WakeBody(hitter);
  hitter->motion.linearVelocity = Vector3(0, -0.5f, 0);
  s.Step();
  EXPECT_TRUE(a->stateFlags & KC::kStateActive);
  EXPECT_TRUE(b->stateFlags & KC::kStateActive);
  EXPECT_EQ(a->group, nullptr);
  EXPECT_EQ(group.count, 0u);
  bool noted = false;
  // The record keeps the group's address even though the group has been emptied by now.
  for (const auto& r : s.world.CollisionRecords()) noted = noted || r.wokenGroup == &group;
  EXPECT_TRUE(noted);
}

TEST(WorldRules, SubSteppedBodyMovesASixthOfTheStep) {
  Scene s(false);
  KC::Body* b = FloatingBox(s, Vector3(0, 0, 0));
  b->behaviourFlags |= KC::kBehaviourSubSteps;
  b->motion.linearVelocity = Vector3(6, 0, 0);
  KENGINE::FrameRecord f;
  s.world.Step(f);
  // A full step at speed 6 would cover 6 * 0.016 = 0.096; a sixth of that is 0.016.
  EXPECT_NEAR(b->GetPosition().x, 0.016f, 1e-6f);
}

}  // namespace

namespace {

TEST(WorldRules, MovingBodySleepsAfterItsAwakeStepLimit) {
  Scene s(false);
  KC::Body* b = s.AddBox(Vector3(0, 0, 0), Vector3(0.5f, 0.5f, 0.5f));
  b->behaviourFlags = KC::kBehaviourMaySleep;
  s.world.WakeBody(b);
  KENGINE::FrameRecord f;
  int steps = 0;
  while ((b->stateFlags & KC::kStateActive) && steps < 3000) {
    // Set again before each step so the body never counts as slow; the limit on awake steps is
    // then the only rule left to stop it.
    b->motion.linearVelocity = Vector3(0, 0, 1);
    b->SetTransform(KC::Matrix4());  // keep it in place and above the fall height
    s.world.Step(f);
    ++steps;
  }
  EXPECT_EQ(steps, 2501);
  // Nothing awake: the statistics of the step are zero, the peaks remain.
  s.world.Step(f);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.world.Statistics()[i], 0) << i;
  EXPECT_EQ(s.world.Statistics()[5], 1);
  EXPECT_EQ(s.world.Statistics()[7], 1);
}

}  // namespace
