#include "SceneFixture.h"
#include "kcollide/softbody/SoftBody.h"

#include <gtest/gtest.h>

#include <memory>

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

namespace {

TEST(WorldStep, SmallPyramidStands) {
  Scene s;
  std::vector<KC::Body*> boxes;
  for (int layer = 0; layer < 6; ++layer) {
    for (int i = 0; i < 6 - layer; ++i) {
      KC::Body* b = s.AddBox(Vector3(static_cast<float>(i) + 0.5f * static_cast<float>(layer), 0.5f + static_cast<float>(layer), 0),
                             Vector3(0.5f, 0.5f, 0.5f));
      b->behaviourFlags |= KC::kBehaviourNeverSleep;
      s.world.WakeBody(b);
      boxes.push_back(b);
    }
  }
  const KC::Body* top = boxes.back();
  s.Step(300);
  EXPECT_NEAR(top->GetPosition().y, 5.5f, 0.15f);
  EXPECT_NEAR(top->GetPosition().x, 2.5f, 0.15f);
}

TEST(WorldStep, ContactsStopAtTheStepLimit) {
  Scene s(true, 0.0f, 60.0f);
  for (int i = 0; i < 1400; ++i) {
    KC::Body* b = s.AddBox(Vector3(-50.0f + 2.5f * static_cast<float>(i % 40), 0.45f, -50.0f + 2.5f * static_cast<float>(i / 40)),
                           Vector3(0.5f, 0.5f, 0.5f));
    s.world.WakeBody(b);
  }
  s.Step();
  EXPECT_GT(s.world.ContactsUsed(), 4000);
  EXPECT_LE(s.world.ContactsUsed(), KC::World::kContactLimit);
  EXPECT_LE(s.world.ContactJointsUsed(), KC::World::kContactLimit);
}

TEST(WorldStep, RopesSwingInTheWorldStep) {
  // A rope pinned at one end, held level, falls and swings about its pin
  // when the world steps it; with no rigid body awake the step still runs it.
  Scene s(false);
  std::unique_ptr<KC::SoftBody> rope(
      KC::SoftBody::CreateRope(KC::Vector4(0, 5, 0, 0), KC::Vector4(4, 5, 0, 0), 1.0f, 2.0f, 9, 1, 1, 0));
  rope->settings.acceleration = KC::Vector4(0, -9.81f, 0, 0);
  s.world.AddSoftBody(rope.get());
  s.Step(30);
  EXPECT_EQ(rope->nodes[0].position, KC::Vector4(0, 5, 0, 0));
  EXPECT_LT(rope->nodes[8].position.y, 4.0f);
  s.world.RemoveSoftBody(rope.get());
  const KC::Vector4 stopped = rope->nodes[8].position;
  s.Step(5);
  EXPECT_EQ(rope->nodes[8].position, stopped);  // a removed rope is left alone
}

}  // namespace
