// The sample level's dynamic objects under the physics world: they fall and
// come to rest, a reset puts them back, a breaking crate spawns its pooled
// planks, and the level-wide lookups and lists.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kvisual/LevelFixture.h"
#include "kvisual/effect/EffectFinder.h"

using namespace KVISUAL;
using kvisual_test::LevelFixture;

namespace {

// Drives the sample level's crates through falling, breaking, pooling, effects and lookups,
// checking the bodies, the debris pool and the object set after each stage. Each test loads the
// level itself, since many first change the crates' shared property sheet. After loading, new
// mass, inertia or decompose values are followed by CreateBody, and a new default effect by
// ResetObjects. A tick is 0.016 s, so 625 ticks make the 10 seconds of the drop test. ResetObjects
// is the common way back: it restores places and velocities, recycles debris and restarts default
// effects.
class SceneObjects : public LevelFixture {};

TEST_F(SceneObjects, DroppedObjectsComeToRestAndResetPutsThemBack) {
  Load();
  // The yards' parts hang on joints of the prefab manager (SamplePrefabTest);
  // the traffic lanes are paths the traffic takes out of the world.
  std::vector<DynamicObject*> objects;
  for (DynamicObject* o : set_->GetDynamicObjects()) {
    const std::string name = o->GetName().c_str();
    // With a start position of 0, rfind can match at the beginning of the name and nowhere else,
    // so this is a prefix test.
    if (name.rfind("0.yard_", 0) != 0 && name.rfind("0.traffic_lane_", 0) != 0) objects.push_back(o);
  }
  ASSERT_EQ(objects.size(), 2u) << "the crate and the second crate; planks are debris only";
  std::vector<KCORE::Vector3> start;
  for (DynamicObject* o : objects) {
    start.push_back(o->GetBody().GetPosition());
    EXPECT_GT(start.back().y, 1.0f) << o->GetName().c_str();
    EXPECT_NE(o->GetBody().stateFlags & KC::kStateInWorld, 0u);
    EXPECT_FLOAT_EQ(o->GetBody().mass, DynamicObject::kMinimumMass) << "2 per unit volume is raised to 100";
  }
  WakeAll();
  Tick(625);  // 10 simulated seconds
  for (DynamicObject* o : objects) {
    const KC::Body& body = o->GetBody();
    const KCORE::Vector3 p = body.GetPosition();
    // The road's surface is at 0.05, so the accepted range is -0.01 to 0.11. A body's position is
    // thus at the crate's underside; the middle of a unit box at rest would be near 0.55.
    EXPECT_NEAR(p.y, 0.05f, 0.06f) << o->GetName().c_str() << " rests on the road";
    EXPECT_LT(body.motion.linearVelocity.Length(), 0.05f) << o->GetName().c_str();
    EXPECT_LT(body.motion.angularVelocity.Length(), 0.1f) << o->GetName().c_str();
    EXPECT_FALSE(o->IsBroken());
  }
  set_->ResetObjects(&frame_);
  for (size_t i = 0; i < objects.size(); ++i) {
    const KC::Body& body = objects[i]->GetBody();
    const KCORE::Vector3 p = body.GetPosition();
    EXPECT_NEAR(p.x, start[i].x, 1e-4f);
    EXPECT_NEAR(p.y, start[i].y, 1e-4f);
    EXPECT_NEAR(p.z, start[i].z, 1e-4f);
    // Compared exactly, without a tolerance: the reset has to set the velocity to zero, not leave
    // a small remainder from the fall.
    EXPECT_EQ(body.motion.linearVelocity.LengthSquared(), 0.0f);
    EXPECT_NE(body.stateFlags & KC::kStateInWorld, 0u);
  }
  // The second drop ends the same way.
  WakeAll();
  Tick(625);
  for (DynamicObject* o : objects) EXPECT_NEAR(o->GetBody().GetPosition().y, 0.05f, 0.06f);
}

// The level's collision shapes are the records' own (the program's): a crate
// thrown down at speed onto the ground's and road's meshes, building_0's
// roof (a mesh) and building_1's (a box) lands on them and stays there,
// even when it falls more than its own height in one tick.
TEST_F(SceneObjects, ACrateThrownDownAtSpeedLandsOnTheLevelsMeshesAndBoxes) {
  Sheet("crate").body.damageThreshold = 1e30f;  // it must not break
  Load();
  DynamicObject* crate = set_->FindDynamicObject("0.crate");
  ASSERT_NE(crate, nullptr);
  const struct {
    const char* where;
    float x, z, surface;
  } places[] = {
      {"the ground", 0.0f, -30.0f, 0.0f},
      {"the road", 75.0f, 0.0f, 0.05f},
      {"building_0's roof (mesh)", -45.0f, -45.0f, 24.0f},
      {"building_1's roof (box)", 45.0f, -45.0f, 24.0f},
  };
  const float speeds[] = {0.0f, 30.0f, 90.0f};  // down, m/s; 90 is 1.44 m a tick
  for (const auto& place : places) {
    for (float speed : speeds) {
      KC::Body& body = crate->GetBody();
      // One crate serves all twelve drops, so its place, speed and spin are all overwritten here.
      // It starts 3 above the surface: on a roof at 24 that is 27, and at 90 m/s the gap is
      // crossed in just over two ticks.
      body.SetTransform(KCORE::Matrix4::Translation(KCORE::Vector3(place.x, place.surface + 3.0f, place.z)));
      body.motion.linearVelocity = KCORE::Vector3(0.0f, -speed, 0.0f);
      body.motion.angularVelocity = KCORE::Vector3();
      // The transform was written straight into the body, so the world is told of the new place
      // before the body is woken and stepped.
      world_->UpdateBody(&body);
      world_->WakeBody(&body);
      Tick(180);
      const KCORE::Vector3 p = body.GetPosition();
      EXPECT_GT(p.y, place.surface - 0.02f) << place.where << " at " << speed << " m/s: fell through";
      // The upper bound leaves room for a crate that ends on another face: upside down, its origin
      // is about 1 above the surface.
      EXPECT_LT(p.y, place.surface + 1.5f) << place.where << " at " << speed << " m/s";
      EXPECT_NEAR(p.x, place.x, 3.0f) << place.where << " at " << speed << " m/s";
      EXPECT_FALSE(crate->IsBroken());
    }
  }
}

TEST_F(SceneObjects, ABreakingCrateSpawnsItsPlanksAndResetRecyclesThem) {
  Sheet("crate").body.damageThreshold = 0.0f;  // the first touch breaks it
  Sheet("crate").body.decomposeType = 0;
  Load();
  DynamicObject* crate = set_->FindDynamicObject("0.crate");
  ASSERT_NE(crate, nullptr);
  ASSERT_NE(crate->GetDebrisSet(), nullptr);
  ASSERT_EQ(crate->GetDebrisSet()->size(), 2u);
  EXPECT_EQ(pool_->GetDebrisSetCount(), 1u);
  // A piece sits where its plank model sat inside the crate.
  EXPECT_NEAR((*crate->GetDebrisSet())[1].matrix.GetTranslation().y, 0.5f, 1e-5f);
  world_->WakeBody(&crate->GetBody());
  int ticks = 0;
  // From a height of 1.5 the fall to the road takes about 0.54 s, some 34 ticks. The limit of 200
  // makes a crate that stays whole fail the assertion below instead of looping forever.
  while (!crate->IsBroken() && ticks < 200) {
    Tick();
    ++ticks;
  }
  ASSERT_TRUE(crate->IsBroken()) << "the landing breaks it";
  // The pieces are counted one tick after the crate reports itself broken, just as the effects
  // test ticks once after StartDebris.
  Tick();
  EXPECT_EQ(pool_->GetLiveCount(), 2u);
  EXPECT_EQ(crate->GetBody().stateFlags & KC::kStateInWorld, 0u) << "the broken crate left the world";
  // A copy of the list, because the reset empties the pool's live list while the checks after it
  // still read these pieces.
  const std::vector<DynamicObject*> pieces = pool_->GetLiveObjects();
  for (DynamicObject* piece : pieces) {
    EXPECT_NE(piece->GetBody().stateFlags & KC::kStateInWorld, 0u);
    EXPECT_EQ(piece->GetBody().motion.linearVelocity.LengthSquared(), 0.0f) << "type 0 leaves them at rest";
    EXPECT_NEAR(piece->GetBody().GetPosition().z, -75.0f, 0.5f);
  }
  set_->ResetObjects(&frame_);
  EXPECT_EQ(pool_->GetLiveCount(), 0u);
  EXPECT_EQ(pool_->GetFreeCount(), DynamicObjectPool::kEntries);
  for (DynamicObject* piece : pieces) EXPECT_EQ(piece->GetBody().stateFlags & KC::kStateInWorld, 0u);
  EXPECT_FALSE(crate->IsBroken());
  EXPECT_NE(crate->GetBody().stateFlags & KC::kStateInWorld, 0u);
  // Breaking is armed again by the reset, so the same crate can fall apart in the next run.
  EXPECT_NE(crate->GetStateFlags() & DynamicObject::kBreaksToDebris, 0);
}

TEST_F(SceneObjects, DecomposeTypesGiveThePiecesTheirVelocities) {
  Load();
  DynamicObject* crate = set_->FindDynamicObject("0.crate");
  ASSERT_NE(crate, nullptr);
  const DebrisPiece& piece = (*crate->GetDebrisSet())[0];
  struct Case {
    int type;
    float speed;
  };
  // Type 5 throws a piece at 30 and type 6 at 15, in a direction that is never downwards. The spin
  // follows from the velocity: (20, 10, 20) has length 30 and gives 10 about both x and z.
  for (const Case& c : {Case{5, 30.0f}, Case{6, 15.0f}}) {
    Sheet("crate").body.decomposeType = c.type;
    crate->CreateBody();
    pool_->SpawnPiece(*crate, piece, &frame_);
    // New pieces join the end of the live list, so the last entry is the one just spawned.
    DynamicObject* spawned = pool_->GetLiveObjects().back();
    const KCORE::Vector3 v = spawned->GetBody().motion.linearVelocity;
    EXPECT_NEAR(v.Length(), c.speed, 1e-3f) << c.type;
    EXPECT_GE(v.y, 0.0f) << "upper half space";
    const KCORE::Vector3 w = spawned->GetBody().motion.angularVelocity;
    EXPECT_NEAR(w.x, v.x * 0.5f, 1e-4f);
    EXPECT_NEAR(w.z, v.z * 0.5f, 1e-4f);
  }
  pool_->RecycleAll();
}

TEST_F(SceneObjects, PoolRingsKeepFreeEntriesAndSetsBuildOnce) {
  Load();
  DynamicObject* crate = set_->FindDynamicObject("0.crate");
  ASSERT_NE(crate, nullptr);
  DebrisSet* first = crate->GetDebrisSet();
  DynamicObject* planks[2] = {(*first)[0].templateObject, (*first)[1].templateObject};
  // Both calls use the same key but different third arguments, and the key alone decides:
  // whichever call runs first builds the set and the other gets the same pointer. C++ leaves their
  // order open, so the test compares the results and does not ask which one built it.
  EXPECT_EQ(pool_->GetDebrisSet({{9, 9}}, *crate, 1, nullptr, planks), pool_->GetDebrisSet({{9, 9}}, *crate, 2, nullptr, planks))
      << "asked twice, built once";
  EXPECT_EQ(pool_->GetDebrisSetCount(), 2u);
  pool_->ReleaseDebrisSet({{7, 7}});  // absent: nothing happens
  pool_->ReleaseDebrisSet({{9, 9}});
  EXPECT_EQ(pool_->GetDebrisSetCount(), 1u);

  // Leaves exactly 100 entries free. KeepFree then recycles from the oldest end until kKeepFree
  // are free; as live[28] becomes the front, 28 pieces went, which makes 128 free.
  for (uint32_t i = 0; i < DynamicObjectPool::kEntries - 100; ++i) pool_->SpawnPiece(*crate, (*first)[0], &frame_);
  EXPECT_EQ(pool_->GetFreeCount(), 100u);
  std::vector<DynamicObject*> live = pool_->GetLiveObjects();
  pool_->KeepFree();
  EXPECT_EQ(pool_->GetFreeCount(), DynamicObjectPool::kKeepFree);
  EXPECT_EQ(pool_->GetFreeCount() + pool_->GetLiveCount(), DynamicObjectPool::kEntries);
  EXPECT_EQ(pool_->GetLiveObjects().front(), live[28]) << "the oldest went first";
  EXPECT_EQ(live[0]->GetBody().stateFlags & KC::kStateInWorld, 0u);
  pool_->RecycleAll();
}

TEST_F(SceneObjects, SheetsSetMassInertiaAndDrag) {
  Load();
  DynamicObject* crate = set_->FindDynamicObject("0.crate");
  ASSERT_NE(crate, nullptr);
  struct Case {
    float mass;
    float density;
    float expected;
  };
  // A mass of -1 means density times volume, here a unit box: 2 gives 2, raised to the minimum of
  // 100, and 1000 stays 1000. A given mass wins over the density, as 500 does, and is capped at
  // 150000.
  for (const Case& c : {Case{-1, 2, 100}, Case{200000, 2, 150000}, Case{-1, 1000, 1000}, Case{500, 1, 500}}) {
    Sheet("crate").surface.mass = c.mass;
    Sheet("crate").surface.density = c.density;
    crate->CreateBody();
    EXPECT_FLOAT_EQ(crate->GetBody().mass, c.expected) << c.mass << " " << c.density;
  }
  // A unit box: type 1 gives (1 + 1) / 12 on every axis, type 3 0.4 r^2 with r = 0.5.
  Sheet("crate").body.inertiaType = 1;
  crate->CreateBody();
  EXPECT_FLOAT_EQ(crate->GetBody().unitInertia.x, 2.0f / 12.0f);
  Sheet("crate").body.inertiaType = 3;
  crate->CreateBody();
  EXPECT_FLOAT_EQ(crate->GetBody().unitInertia.y, 0.4f * 0.25f);

  KC::MotionState& m = crate->GetBody().motion;
  // The force is cleared before each ApplyForces so that the check sees that call's result alone.
  // The last case left the mass at 500, so gravity gives -4905 on y.
  m.force = KCORE::Vector3();
  m.linearVelocity = KCORE::Vector3(0, 0, 1);  // speed 1: gravity only
  crate->ApplyForces(0.016f);
  EXPECT_FLOAT_EQ(m.force.z, 0.0f);
  EXPECT_FLOAT_EQ(m.force.y, -9.81f * crate->GetBody().mass);
  m.force = KCORE::Vector3();
  m.linearVelocity = KCORE::Vector3(0, 0, 10);
  crate->ApplyForces(0.016f);
  EXPECT_LT(m.force.z, 0.0f) << "drag against the motion";
}

TEST_F(SceneObjects, LookupsByNameAndLists) {
  Load();
  EXPECT_NE(set_->FindDynamicObject("0.crate"), nullptr);
  EXPECT_EQ(set_->FindDynamicObject("0.CRATE"), set_->FindDynamicObject("0.crate")) << "queries are lower-cased";
  EXPECT_EQ(set_->FindDynamicObject("0.crate$plank_low"), nullptr) << "debris children are not registered";
  EXPECT_NE(set_->FindStaticObject("0.ground"), nullptr);
  EXPECT_NE(set_->FindStaticObject("0.tower"), nullptr);
  std::vector<DynamicObject*> found;
  // The prefix matches both 0.crate and 0.crate_stack. The crate's debris children carry the same
  // prefix but are not registered, so they do not add to the count.
  EXPECT_EQ(set_->FindObjectsByPrefix("0.crate", found), 2u);
  EXPECT_EQ(found[0]->GetName(), KCORE::String("0.crate"));
  found.clear();
  EXPECT_EQ(set_->FindObjectsBySubstring("stack", found), 1u);
  // PathName drops the last character whatever it is, then takes what follows the last remaining
  // slash. Paths are therefore passed with a trailing slash: without one, "city" loses its y. An
  // empty path stays empty.
  EXPECT_EQ(SceneObjectSet::PathName("data/tracks/city/"), "city");
  EXPECT_EQ(SceneObjectSet::PathName("city"), "cit");
  EXPECT_EQ(SceneObjectSet::PathName(""), "");
}

TEST_F(SceneObjects, QueuedRemovalTakesAnObjectOutAtTheNextTick) {
  Load();
  DynamicObject* crate = set_->FindDynamicObject("0.crate_stack");
  ASSERT_NE(crate, nullptr);
  set_->QueueObjectRemoval(crate);
  // Queuing leaves the body in the world; the next tick takes it out. A later reset puts it back,
  // so the removal lasts only for the current run.
  EXPECT_NE(crate->GetBody().stateFlags & KC::kStateInWorld, 0u);
  Tick();
  EXPECT_EQ(crate->GetBody().stateFlags & KC::kStateInWorld, 0u);
  set_->ResetObjects(&frame_);
  EXPECT_NE(crate->GetBody().stateFlags & KC::kStateInWorld, 0u);
}

// Effect calls the objects make, by effect id.
// The calling thread's effect manager while it lives: it logs what objects start and stop.
struct EffectLog final : EffectStarter {
  // The records are static and outlive a log, so the constructor clears them; otherwise a second
  // log would start with the first one's entries.
  static inline std::vector<uint32_t> started;
  static inline std::vector<uint32_t> stopped;
  static inline int updates = 0;
  void StartEffect(uint32_t, const KENGINE::FrameRecord&, const KC::CollisionRecord&) override {}
  uint32_t StartOnBody(uint32_t effect, const KENGINE::FrameRecord*, KC::Body*, const KCORE::Matrix4*) override {
    started.push_back(effect);
    // The handle joins the effect id and the running count of starts: the first start of effect 7
    // gives 701, a second one right after it 702. Two starts of one effect can so be told apart,
    // and no handle is 0.
    return effect * 100 + static_cast<uint32_t>(started.size());
  }
  void StopOnBody(uint32_t handle) override { stopped.push_back(handle); }
  // The increment comes before the comparison, so each call is counted and the answer is true from
  // the first one on.
  bool UpdateOnBody(uint32_t, KC::Body*, const KCORE::Matrix4*) override { return ++updates > 0; }
  EffectLog() {
    started.clear();
    stopped.clear();
    updates = 0;
    // The starter that was current is kept and put back by the destructor, so objects do not call
    // into a log that no longer exists.
    previous_ = EffectStarter::SetCurrent(this);
  }
  ~EffectLog() override { EffectStarter::SetCurrent(previous_); }
  size_t Count(uint32_t effect) const { return std::count(started.begin(), started.end(), effect); }

 private:
  EffectStarter* previous_ = nullptr;
};

TEST_F(SceneObjects, EffectsFollowTheSheetThroughWakeBreakAndReset) {
  // Created before Load, so that effects started during loading would show up in the check that
  // there are none.
  EffectLog log;
  Sheet("crate").effect.defaultEffect = 7;
  Sheet("crate").effect.wakeupEffect = 9;
  Sheet("crate").effect.decomposeEffect = 11;
  Load();
  DynamicObject* crate = set_->FindDynamicObject("0.crate");
  ASSERT_NE(crate, nullptr);
  EXPECT_TRUE(EffectLog::started.empty()) << "effects start when the level is reset";
  set_->ResetObjects(&frame_);
  // Both crates read the same sheet, so one reset starts effect 7 twice; the second reset below
  // brings the total to 4.
  EXPECT_EQ(log.Count(7), 2u) << "one default effect on each crate";
  EXPECT_EQ(crate->GetEffect(DynamicObject::kDecomposeEffect), 11u);
  EXPECT_NE(crate->GetStateFlags() & DynamicObject::kInEffectList, 0);
  EXPECT_EQ(set_->GetEffectAttachments().count, 2u);
  world_->WakeBody(&crate->GetBody());
  Tick(3);
  EXPECT_GT(EffectLog::updates, 0);
  EXPECT_EQ(log.Count(9), 1u) << "the wakeup effect plays once it moves";
  crate->StartDebris(&frame_);
  EXPECT_EQ(log.Count(11), 1u);
  Tick();
  EXPECT_EQ(pool_->GetLiveCount(), 2u);
  const size_t stoppedBefore = EffectLog::stopped.size();
  set_->ResetObjects(&frame_);
  EXPECT_GT(EffectLog::stopped.size(), stoppedBefore) << "the reset stops the running default effects";
  EXPECT_EQ(log.Count(7), 4u) << "and starts them again";
  EXPECT_EQ(set_->GetEffectAttachments().count, 2u);
  Sheet("crate").effect.defaultEffect = 0;
  set_->ResetObjects(&frame_);
  EXPECT_EQ(set_->GetEffectAttachments().count, 0u) << "without a default effect nothing follows them";
}

// Returning 0 keeps the callback registered; Once below returns 1 and is dropped after its first
// call.
int CountCalls(const KENGINE::FrameRecord&, DynamicObject*, void* argument) {
  ++*static_cast<int*>(argument);
  return 0;
}
int Once(const KENGINE::FrameRecord&, DynamicObject*, void* argument) {
  ++*static_cast<int*>(argument);
  return 1;
}

TEST_F(SceneObjects, StartMovingCallbacksRunInOrderAndDropThemselves) {
  Load();
  DynamicObject* crate = set_->FindDynamicObject("0.crate_stack");
  ASSERT_NE(crate, nullptr);
  int every = 0, once = 0;
  crate->AddMotionCallback(&CountCalls, &every);
  // Function and argument together identify a callback, so this repeat is ignored and the count
  // below is 2, not 3.
  crate->AddMotionCallback(&CountCalls, &every);  // present: nothing changes
  crate->AddMotionCallback(&Once, &once);
  EXPECT_EQ(crate->GetMotionCallbackCount(), 2u);
  ASSERT_NE(crate->GetBody().startedMovingCallback, nullptr);
  // The dispatcher is called by hand, with the body's own userData, so no physics step is needed.
  // The first call runs both callbacks and drops Once; the second runs CountCalls alone, which
  // leaves a single entry to remove.
  crate->GetBody().startedMovingCallback(frame_, crate->GetBody().userData);
  crate->GetBody().startedMovingCallback(frame_, crate->GetBody().userData);
  EXPECT_EQ(every, 2);
  EXPECT_EQ(once, 1);
  crate->RemoveMotionCallback(&CountCalls, &every);
  EXPECT_EQ(crate->GetMotionCallbackCount(), 0u);
  EXPECT_EQ(crate->GetBody().startedMovingCallback, nullptr) << "the last removal uninstalls the dispatcher";
}

int gLoadedCalls = 0;

TEST_F(SceneObjects, ListenerStaticProxiesAndAClone) {
  SceneObjectSet::SetObjectsLoadedListener([] { ++gLoadedCalls; });
  // The counter is global and keeps its value when the test is repeated in one process, so it is
  // zeroed before the load.
  gLoadedCalls = 0;
  Load();
  // The listener is static and not tied to one set, so it is removed before other tests load their
  // levels.
  SceneObjectSet::SetObjectsLoadedListener(nullptr);
  EXPECT_EQ(gLoadedCalls, 1);
  StaticObject* ground = set_->FindStaticObject("0.ground");
  ASSERT_NE(ground, nullptr);
  ASSERT_TRUE(ground->HasProxy());
  set_->RemoveStaticProxy(ground);
  EXPECT_FALSE(ground->HasProxy());
  set_->RemoveStaticProxy(ground);  // without a proxy: left alone
  set_->RestoreStaticProxy(ground);
  EXPECT_TRUE(ground->HasProxy());

  DynamicObject* crate = set_->FindDynamicObject("0.crate");
  ModelInstance instance;
  // The caller owns the clone. The instance is declared first and so is destroyed after it.
  std::unique_ptr<DynamicObject> clone(crate->Clone(nullptr, &instance));
  EXPECT_STREQ(clone->GetName().c_str(), "0.crate") << "a clone without a target carries the name";
  EXPECT_FLOAT_EQ(clone->GetBody().mass, crate->GetBody().mass);
  EXPECT_EQ(clone->GetDebrisSet(), crate->GetDebrisSet());
  // The instance reads its matrix directly from the clone's motion state instead of holding a
  // copy. The cast requires the transform to be the first thing in that state; a member placed
  // before it would break the link. The height of 1.5 read through the pointer is the crate's own.
  EXPECT_EQ(instance.source, reinterpret_cast<const KCORE::Matrix4*>(&clone->GetBody().motion));
  EXPECT_FLOAT_EQ(instance.source->GetTranslation().y, 1.5f);
}

}  // namespace
