#include "kengine/components/Integrator.h"

#include <gtest/gtest.h>

#include "../EngineTestSupport.h"
#include "kcollide/shape/Shape.h"
#include "kengine/engine/GameClient.h"

namespace {

using namespace KENGINE;

struct RecordingWorld : PhysicsWorld {
  // Static because the maker lambda captures nothing: the test reaches the world it created
  // through this pointer, and the deletion count outlives the world.
  static inline RecordingWorld* last = nullptr;
  static inline int deleted = 0;
  float stepLength = 0, stepRate = 0;
  int32_t stepLengthMs = 0;
  int steps = 0, endFrames = 0;
  ~RecordingWorld() override { ++deleted; }
  void SetStepLength(float s) override { stepLength = s; }
  void SetStepRate(float r) override { stepRate = r; }
  void SetStepLengthMs(int32_t ms) override { stepLengthMs = ms; }
  void Step(const FrameRecord&) override { ++steps; }
  void EndFrame(const FrameRecord&) override { ++endFrames; }
};

TEST(IntegratorTest, StepsOnlyFramesThatAdvanceTicks) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  Integrator::SetWorldMaker([]() -> PhysicsWorld* { return RecordingWorld::last = new RecordingWorld; });
  RecordingWorld::deleted = 0;
  {
    GameClient client(nullptr, "Client");
    auto* integrator = new Integrator(&client, "Engine.Physics", "Integrator");
    RecordingWorld* world = RecordingWorld::last;
    ASSERT_EQ(integrator->GetWorld(), world);
    EXPECT_FLOAT_EQ(world->stepLength, 0.016f);
    // 1 / 0.016 is 62.5; the expected value is the next float below it, well within the four ULPs
    // that EXPECT_FLOAT_EQ allows.
    EXPECT_FLOAT_EQ(world->stepRate, 62.499996f);
    EXPECT_EQ(world->stepLengthMs, 16);
    integrator->Init();
    EXPECT_EQ(integrator->GetUpdateMask(), HookBits::Update | HookBits::EndFrame);

    FrameRecord idle, ticking;
    ticking.gameTicks.tickStepMs = 16;
    integrator->Update(idle);
    integrator->EndFrame(idle);
    integrator->Update(ticking);
    integrator->EndFrame(ticking);
    // Update steps the world for the ticking frame alone, while EndFrame is passed on for both
    // frames.
    EXPECT_EQ(world->steps, 1);
    EXPECT_EQ(world->endFrames, 2);
    integrator->Release();
    EXPECT_EQ(RecordingWorld::deleted, 1);
  }
  // The maker is set on the class, so it would otherwise still serve the next test, which expects
  // a RigidBodyWorld.
  Integrator::SetWorldMaker(nullptr);
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(IntegratorTest, StepsTheRigidBodyWorldByDefault) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    GameClient client(nullptr, "Client");
    auto* integrator = new Integrator(&client, "Engine.Physics", "Integrator");
    auto* rigid = dynamic_cast<RigidBodyWorld*>(integrator->GetWorld());
    ASSERT_NE(rigid, nullptr);
    KC::World& world = rigid->World();
    EXPECT_EQ(KC::World::Current(), &world);
    EXPECT_FLOAT_EQ(world.stepLength, 0.016f);
    EXPECT_EQ(world.stepMilliseconds, 16);
    integrator->Init();

    // A sphere with nothing below it, woken and pushed: one tick moves it.
    KC::kpShapeSphere shape;
    shape.radius = 0.5f;
    shape.boundsHalfExtents[0] = shape.boundsHalfExtents[1] = shape.boundsHalfExtents[2] = 0.5f;
    KC::Body body;
    body.shape = &shape;
    body.mass = 1.0f;
    body.motion.inverseMass = 1.0f;
    body.unitInertia = KCORE::Vector3(0.1f, 0.1f, 0.1f);
    body.motion.inverseInertia = KCORE::Vector3(10, 10, 10);
    world.AddBody(&body);
    world.WakeBody(&body);
    body.motion.linearVelocity = KCORE::Vector3(1, 0, 0);
    FrameRecord idle, ticking;
    ticking.gameTicks.tickStepMs = 16;
    integrator->Update(idle);
    EXPECT_EQ(body.GetPosition().x, 0.0f);
    integrator->Update(ticking);
    integrator->EndFrame(ticking);
    // One unit per second over 0.016 s moves the sphere by about 0.016; the bound of 0.015 leaves
    // room for rounding.
    EXPECT_GT(body.GetPosition().x, 0.015f);
    // The body and its shape are locals known to the world by pointer, so the body is taken out
    // before either goes away.
    world.RemoveBody(&body);
    integrator->Release();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
