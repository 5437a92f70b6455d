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

namespace {

TEST(WorldStep, StackOfBoxesStands) {
  Scene s;
  std::vector<KC::Body*> stack;
  for (int i = 0; i < 5; ++i) {
    stack.push_back(s.AddBox(Vector3(0, 0.5f + 1.0f * static_cast<float>(i), 0), Vector3(0.5f, 0.5f, 0.5f)));
  }
  // Kept awake, the solver alone must hold the stack up.
  for (KC::Body* b : stack) {
    b->behaviourFlags |= KC::kBehaviourNeverSleep;
    s.world.WakeBody(b);
  }
  s.Step(600);
  EXPECT_EQ(s.world.ActiveCount(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(stack[i]->GetPosition().x, 0.0f, 0.05f) << i;
    EXPECT_NEAR(stack[i]->GetPosition().z, 0.0f, 0.05f) << i;
    EXPECT_NEAR(stack[i]->GetPosition().y, 0.5f + static_cast<float>(i), 0.1f) << i;
  }
}

}  // namespace
