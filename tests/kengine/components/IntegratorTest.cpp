#include "kengine/components/Integrator.h"

#include <gtest/gtest.h>

#include "../EngineTestSupport.h"
#include "kengine/engine/GameClient.h"

namespace {

using namespace KENGINE;

struct RecordingWorld : PhysicsWorld {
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
    EXPECT_EQ(world->steps, 1);
    EXPECT_EQ(world->endFrames, 2);
    integrator->Release();
    EXPECT_EQ(RecordingWorld::deleted, 1);
  }
  Integrator::SetWorldMaker(nullptr);
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
