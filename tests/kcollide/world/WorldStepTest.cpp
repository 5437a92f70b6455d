#include "SceneFixture.h"

#include <gtest/gtest.h>

namespace {

using KCTEST::Scene;
using KCORE::Vector3;

TEST(WorldStep, BoxFallsOntoMeshFloorRestsAndSleeps) {
  Scene s;
  KC::Body* box = s.AddBox(Vector3(0, 2, 0), Vector3(0.5f, 0.5f, 0.5f));
  s.world.WakeBody(box);
  bool slept = false;
  for (int i = 0; i < 400 && !slept; ++i) {
    s.Step();
    slept = (box->stateFlags & KC::kStateAsleep) != 0;
  }
  EXPECT_TRUE(slept);
  EXPECT_NEAR(box->GetPosition().y, 0.5f, 0.05f);
  EXPECT_NEAR(box->GetPosition().x, 0.0f, 0.01f);
  EXPECT_EQ(s.world.ActiveCount(), 0);
}

TEST(WorldStep, SphereFallsOntoMeshFloorAndRests) {
  Scene s;
  KC::Body* ball = s.AddSphere(Vector3(1, 3, 1), 0.5f);
  s.world.WakeBody(ball);
  s.Step(300);
  EXPECT_NEAR(ball->GetPosition().y, 0.5f, 0.05f);
}
}  // namespace
