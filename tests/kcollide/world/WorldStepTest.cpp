#include "SceneFixture.h"
#include "kcollide/joint/Joint.h"
#include "kcollide/softbody/SoftBody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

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

// A body faster than its own size a step would pass a one-sided mesh floor
// between two steps without a contact: the step puts it back against the
// surface it crossed, whatever the direction; it may bounce, and comes to
// rest on the floor.
TEST(WorldStep, ABodyFasterThanItsSizeAStepStopsAtTheMeshItCrosses) {
  const struct {
    const char* what;
    Vector3 half;
    Vector3 velocity;
  } cases[] = {
      {"a cube straight down at 90 m/s", {0.5f, 0.5f, 0.5f}, {0, -90, 0}},
      {"a flat plank down at 40 m/s", {0.5f, 0.1f, 0.5f}, {0, -40, 0}},
      {"a cube down and sideways", {0.5f, 0.5f, 0.5f}, {3, -70, 1}},
  };
  for (const auto& c : cases) {
    Scene s;
    KC::Body* box = s.AddBox(Vector3(0, 3.5f, 0), c.half);
    box->motion.linearVelocity = c.velocity;
    s.world.WakeBody(box);
    s.Step(600);
    EXPECT_NEAR(box->GetPosition().y, c.half.y, 0.05f) << c.what;
  }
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

// The 20-layer pyramid, its boxes free to sleep as the scene's are: it sinks
// a little while it settles (10 to 20 cm at the top), then sleeps standing.
// (Kept awake it falls within 10 s: ten sweeps that start from zero forces in
// every step do not carry its weight.)
TEST(WorldSleep, ATwentyLayerPyramidFreeToSleepStands) {
  Scene s(true, 0.0f, 40.0f);
  std::vector<KC::Body*> boxes;
  std::vector<Vector3> starts;
  for (int layer = 0; layer < 20; ++layer) {
    for (int i = 0; i < 20 - layer; ++i) {
      starts.emplace_back(static_cast<float>(i) + 0.5f * static_cast<float>(layer), 0.5f + static_cast<float>(layer), 0);
      boxes.push_back(s.AddBox(starts.back(), Vector3(0.5f, 0.5f, 0.5f)));
      s.world.WakeBody(boxes.back());
    }
  }
  s.Step(600);
  EXPECT_LE(s.world.ActiveCount(), 1);  // a bottom box held in the floor stays awake
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Vector3 moved = boxes[i]->GetPosition() - starts[i];
    ASSERT_LT(std::fabs(moved.x), 0.1f) << "box " << i;
    ASSERT_LT(std::fabs(moved.z), 0.1f) << "box " << i;
    ASSERT_LT(-moved.y, 0.25f) << "box " << i;
  }
}

// 1,400 boxes resting on the floor make about 5,600 contacts in one step,
// more than the store is made with: every one is jointed and solved, so no
// box sinks, however far down the active list it comes.
TEST(WorldStep, EveryContactOfABigStepIsSolved) {
  Scene s(true, 0.0f, 60.0f);
  std::vector<KC::Body*> boxes;
  for (int i = 0; i < 1400; ++i) {
    KC::Body* b = s.AddBox(Vector3(-50.0f + 2.5f * static_cast<float>(i % 40), 0.45f, -50.0f + 2.5f * static_cast<float>(i / 40)),
                           Vector3(0.5f, 0.5f, 0.5f));
    b->behaviourFlags |= KC::kBehaviourNeverSleep;
    s.world.WakeBody(b);
    boxes.push_back(b);
  }
  s.Step();
  EXPECT_GT(s.world.ContactsUsed(), s.world.ContactCapacity() / 2);
  EXPECT_GT(s.world.ContactsUsed(), 4096);
  EXPECT_EQ(s.world.ContactJointsUsed(), s.world.ContactsUsed());
  for (size_t i = 0; i < boxes.size(); ++i) {
    int jointed = 0;
    for (const KC::JointEdge* e = boxes[i]->stepEdges; e; e = e->next) jointed += s.world.IsContactJoint(e->joint);
    ASSERT_GE(jointed, 1) << "box " << i;
  }
  s.Step(60);
  for (size_t i = 0; i < boxes.size(); ++i) ASSERT_NEAR(boxes[i]->GetPosition().y, 0.5f, 0.05f) << "box " << i;
  for (int32_t i = 0; i < s.world.ContactsUsed(); ++i) ASSERT_GT(s.world.ContactAt(i).normal.y, 0.99f) << i;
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

namespace {

// The lowest corner of a box of half extent h.
float LowestCorner(const KC::Body& b, float h) {
  const KC::Matrix4 t = b.GetTransform();
  float low = 1e30f;
  for (int c = 0; c < 8; ++c) {
    const Vector3 p((c & 1) ? h : -h, (c & 2) ? h : -h, (c & 4) ? h : -h);
    const float y = KC::TransformPoint(t, p).y;
    low = y < low ? y : low;
  }
  return low;
}

// 1,000 boxes dropped in a 10 x 10 x 10 block with sleeping on: once all are
// asleep, none sleeps inside the floor. (Starved of floor contacts when the
// pile's contacts neared the step's old limit, bottom boxes sank 5 to 11 cm
// and slept there.)
TEST(WorldSleep, APileSleepsOnTopOfTheFloor) {
  Scene s(true, 0.0f, 200.0f);
  std::vector<KC::Body*> boxes;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      for (int z = 0; z < 10; ++z) {
        boxes.push_back(s.AddBox(Vector3(1.1f * static_cast<float>(x), 3.0f + 1.1f * static_cast<float>(y), 1.1f * static_cast<float>(z)),
                                 Vector3(0.5f, 0.5f, 0.5f)));
        s.world.WakeBody(boxes.back());
      }
    }
  }
  for (int i = 0; i < 600 && s.world.ActiveCount() > 0; ++i) s.Step();
  EXPECT_EQ(s.world.ActiveCount(), 0);
  int inside = 0;
  for (const KC::Body* b : boxes) inside += LowestCorner(*b, 0.5f) < -KC::World::kSleepDepth;
  EXPECT_EQ(inside, 0);
}

// 1,500 boxes that hit the floor in the same step report one impact each,
// however many the step makes: the list used to stop at 1,024.
TEST(WorldRecords, EveryBoxLandingInOneStepReportsItsImpact) {
  Scene s(true, 0.0f, 60.0f);
  std::vector<KC::Body*> boxes;
  for (int i = 0; i < 1500; ++i) {
    KC::Body* b = s.AddBox(Vector3(-50.0f + 2.5f * static_cast<float>(i % 40), 0.45f, -50.0f + 2.5f * static_cast<float>(i / 40)),
                           Vector3(0.5f, 0.5f, 0.5f));
    s.world.WakeBody(b);
    b->motion.linearVelocity = Vector3(0, -1, 0);
    boxes.push_back(b);
  }
  s.Step();
  const auto& records = s.world.CollisionRecords();
  ASSERT_EQ(records.size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(records[i].first, boxes[i]) << i;
    EXPECT_EQ(records[i].second, nullptr) << i;
    EXPECT_GT(records[i].approachSpeed, 0.9f) << i;
  }
}

// Two 1,000-box piles: one has its records taken after every step, the
// other (a reader that skipped frames) only at the end. The second list must
// hold all of the first's, in order; it used to stop at 1,024.
TEST(WorldRecords, APileKeepsTheRecordsOfEveryStepUntilTheyAreTaken) {
  struct Pile {
    Scene s{true, 0.0f, 200.0f};
    std::map<const KC::Body*, int> index;
    Pile() {
      for (int i = 0; i < 1000; ++i) {
        KC::Body* b = s.AddBox(Vector3(1.1f * static_cast<float>(i % 10), 3.0f + 1.1f * static_cast<float>(i / 100),
                                       1.1f * static_cast<float>((i / 10) % 10)),
                               Vector3(0.5f, 0.5f, 0.5f));
        b->behaviourFlags |= KC::kBehaviourNeverSleep;
        s.world.WakeBody(b);
        index[b] = i;
      }
      index[nullptr] = -1;
    }
  };
  auto taken = std::make_unique<Pile>();
  auto kept = std::make_unique<Pile>();
  std::vector<KC::CollisionRecord> everyStep;
  for (int step = 0; step < 60; ++step) {
    taken->s.Step();
    kept->s.Step();
    auto& records = taken->s.world.CollisionRecords();
    everyStep.insert(everyStep.end(), records.begin(), records.end());
    records.clear();
  }
  const auto& all = kept->s.world.CollisionRecords();
  ASSERT_GT(everyStep.size(), 2048u);
  ASSERT_EQ(all.size(), everyStep.size());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(kept->index[all[i].first], taken->index[everyStep[i].first]) << i;
    ASSERT_EQ(kept->index[all[i].second], taken->index[everyStep[i].second]) << i;
    ASSERT_EQ(all[i].approachSpeed, everyStep[i].approachSpeed) << i;
  }
}

// A light box under one 300 times heavier gets crushed into the floor. It
// used to end below the floor, asleep: sunk past its middle, its contacts
// read only the few millimetres to its top face. Now it is pushed back out.
TEST(WorldSleep, ACrushedBoxIsPushedBackOutOfTheFloor) {
  Scene s;
  KC::Body* light = s.AddBox(Vector3(0, 0.5f, 0), Vector3(0.5f, 0.5f, 0.5f), 1.0f);
  KC::Body* heavy = s.AddBox(Vector3(0, 1.5f, 0), Vector3(0.5f, 0.5f, 0.5f), 300.0f);
  s.world.WakeBody(light);
  s.world.WakeBody(heavy);
  s.Step(400);
  EXPECT_TRUE(light->stateFlags & KC::kStateAsleep);
  EXPECT_GT(LowestCorner(*light, 0.5f), -KC::World::kSleepDepth);
  EXPECT_GT(LowestCorner(*heavy, 0.5f), -KC::World::kSleepDepth);
}

// A box held 10 cm inside the floor by a joint is still, but its floor
// contacts keep it from counting as slow, so it stays awake (until the
// awake-step limit).
TEST(WorldSleep, ABodyInsideTheFloorIsNotSlow) {
  Scene s;
  KC::Body* box = s.AddBox(Vector3(0, 0.4f, 0), Vector3(0.5f, 0.5f, 0.5f));
  KC::FixedJoint hold;
  hold.SetBodies(box, nullptr);
  hold.Reset();
  hold.Set();
  hold.Attach();
  s.world.WakeBody(box);
  s.Step(100);
  EXPECT_TRUE(box->stateFlags & KC::kStateActive);
  EXPECT_EQ(box->slowSteps, 0);
  EXPECT_GT(box->staticDepth, KC::World::kSleepDepth);
  hold.Detach();
}

}  // namespace
