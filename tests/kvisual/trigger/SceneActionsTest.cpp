// Physics blasts and the blast action on the sample level's crates, and the
// scene-object actions that act on them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "kcollide/world/World.h"
#include "kengine/engine/GameClient.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/trigger/SceneActions.h"

namespace {

// Checks physics blasts and scene-object actions against two crates of the sample level, which
// SetUp finds by name. AddBlast gathers the bodies in reach at once, nearest first, and pushes
// nothing; the push comes when Update moves the front outward, and a blast whose front has passed
// its last body is removed. The tests therefore look at the entries between the two calls and at
// body velocities after Update.
class SceneActionsTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    Load();
    crate_ = set_->FindDynamicObject("0.crate");
    stack_ = set_->FindDynamicObject("0.crate_stack");
    ASSERT_NE(crate_, nullptr);
    ASSERT_NE(stack_, nullptr);
  }
  static KENGINE::FrameRecord SceneActionsTick() {
    KENGINE::FrameRecord f;
    f.gameTicks.tickStepMs = 16;
    return f;
  }
  KVISUAL::DynamicObject* crate_ = nullptr;
  KVISUAL::DynamicObject* stack_ = nullptr;
};

TEST_F(SceneActionsTest, BlastsTakeTheBodiesStrictlyInReachThatTheirMaskLeaves) {
  const KCORE::Vector3 at = crate_->GetBody().GetPosition();
  struct Case {
    float radius;
    int32_t exclude;
    size_t bodies;
  };
  // The mask is a sum of bits: 2 for scene objects and 8 for cars, so 10 = 2 + 8 leaves out both.
  // The crates are scene objects, hence no bodies for 10 and 2 but both for 8.
  const Case cases[] = {
      {2.0f, 0, 1},     // the crate only: the stack is 3.2 away
      {10.0f, 0, 2},    // both, nearest first
      {10.0f, 10, 0},   // cars and scene objects left out
      {10.0f, 2, 0},    // scene objects left out
      {10.0f, 8, 2},    // cars left out: the crates stay
  };
  for (const Case& c : cases) {
    // A new manager for each case: blasts added without an Update or a Clear pile up, and with a
    // limit of four the fifth case would be refused.
    KVISUAL::EffectManager effects;
    KVISUAL::BlastSettings s;
    s.radius = c.radius;
    s.exclude = c.exclude;
    ASSERT_TRUE(effects.AddBlast(at + KCORE::Vector3(0, 0, 0.5f), s));
    ASSERT_EQ(effects.GetBlasts().GetBlasts().size(), 1u);
    const auto& entries = effects.GetBlasts().GetBlasts()[0].entries;
    EXPECT_EQ(entries.size(), c.bodies) << c.radius << " " << c.exclude;
    if (!entries.empty()) EXPECT_EQ(entries[0].body, &crate_->GetBody());
  }
  // A body exactly at the radius is out.
  KVISUAL::EffectManager effects;
  KVISUAL::BlastSettings s;
  s.radius = 2.0f;
  // The crate is 2 units from this centre and the radius is 2; reach means less than the radius,
  // so the crate stays out. AddBlast still succeeds and keeps a blast without entries.
  ASSERT_TRUE(effects.AddBlast(at - KCORE::Vector3(2.0f, 0, 0), s));
  EXPECT_TRUE(effects.GetBlasts().GetBlasts()[0].entries.empty());
  // A fifth blast is ignored.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(effects.AddBlast(at, s));
  EXPECT_FALSE(effects.AddBlast(at, s));
  EXPECT_EQ(effects.GetBlasts().GetBlasts().size(), 4u);
  effects.Clear();
  EXPECT_TRUE(effects.GetBlasts().GetBlasts().empty());
}

TEST_F(SceneActionsTest, BlastPushesEachReachedBodyByForceOverMass) {
  KVISUAL::EffectManager effects;
  KVISUAL::BlastSettings s;
  s.radius = 10.0f;
  s.speed = 1000.0f;  // reaches both crates in the first frame
  s.force = 2.0f;
  s.maxVelocity = 1000.0f;
  s.decomposeMultiplier = 0.0f;
  // One unit back from the crate along z, so the whole push goes to +z and x must not change.
  const KCORE::Vector3 centre = crate_->GetBody().GetPosition() - KCORE::Vector3(0, 0, 1.0f);
  ASSERT_TRUE(effects.AddBlast(centre, s));
  const KCORE::Vector3 before = crate_->GetBody().motion.linearVelocity;
  effects.Update(SceneActionsTick());
  const KCORE::Vector3 dv = crate_->GetBody().motion.linearVelocity - before;
  // push = 1000 / mass x Force, straight away from the centre (+z).
  const float expected = 1000.0f / crate_->GetBody().mass * 2.0f;
  // For a mass of 50, say, the expected change is 1000 / 50 x 2 = 40.
  EXPECT_NEAR(dv.z, expected, 1e-3f);
  EXPECT_NEAR(dv.x, 0.0f, 1e-4f);
  EXPECT_TRUE(effects.GetBlasts().GetBlasts().empty()) << "the front passed the last body";
}

TEST_F(SceneActionsTest, ABodyThatLeftTheWorldIsPassedOver) {
  KVISUAL::EffectManager effects;
  KVISUAL::BlastSettings s;
  s.radius = 10.0f;
  s.speed = 1000.0f;
  ASSERT_TRUE(effects.AddBlast(crate_->GetBody().GetPosition(), s));
  // The body goes after AddBlast has put it in the entries; removed earlier, it would not show
  // that Update passes over a listed body that is no longer in the world.
  world_->RemoveBody(&crate_->GetBody());
  const KCORE::Vector3 before = crate_->GetBody().motion.linearVelocity;
  effects.Update(SceneActionsTick());
  EXPECT_EQ(crate_->GetBody().motion.linearVelocity.z, before.z);
  EXPECT_NE(stack_->GetBody().motion.linearVelocity.LengthSquared(), 0.0f) << "the stack is still pushed";
  world_->AddBody(&crate_->GetBody());
}

TEST_F(SceneActionsTest, BlastActionStartsABlastWhereItRunsAndNothingWithoutAPlace) {
  KVISUAL::EffectManager effects;
  KVISUAL::ScopedEffectManager bind(&effects);
  KVISUAL::PhysicBlastAction action;
  action.Load();
  KVISUAL::EffectContext context;
  action.Execute(SceneActionsTick(), &context);
  action.Execute(SceneActionsTick(), nullptr);
  EXPECT_TRUE(effects.GetBlasts().GetBlasts().empty());
  KCORE::Matrix4 place;
  place.SetTranslation(crate_->GetBody().GetPosition());
  context.transform = &place;
  action.Execute(SceneActionsTick(), &context);
  action.Execute(SceneActionsTick(), &context);
  ASSERT_EQ(effects.GetBlasts().GetBlasts().size(), 2u) << "two executions, two blasts";
  EXPECT_EQ(effects.GetBlasts().GetBlasts()[0].entries.size(), effects.GetBlasts().GetBlasts()[1].entries.size());
}

TEST_F(SceneActionsTest, CollisionMatrixRowsOutsideTheMatrixAreRefused) {
  struct Case {
    const char* index;
    uint32_t row;
  };
  for (const Case& c : {Case{"3", 3u}, Case{"15", 15u}, Case{"16", 0u}, Case{"-1", 0u}}) {
    KCORE::PropertyPool pool{"collisionrows"};
    KCORE::PropertyPool::MakeCurrent(&pool);
    // Set back for each case, as they share the crate: without this, row 15 from the second case
    // would still stand when 16 is refused and 0 is expected.
    crate_->GetBody().collisionMatrixIndex = 0;
    {
      // The prefab manager matches the expression (the whole name).
      KENGINE::GameClient client(nullptr, "Client");
      auto* prefabs = new KVISUAL::PrefabManager(&client, "Track", "PrefabManager");
      KVISUAL::ChangeCollisionMatrixIndexAction action;
      KCORE::PropertyPath table("Rows.Action");
      pool.Create<KCORE::String>(table + KCORE::PropertyPath("ObjectExpression"), KCORE::String("0\\.crate"));
      pool.Create<int>(table + KCORE::PropertyPath("NewIndex"), std::atoi(c.index));
      action.GetProperties().Bind(table);
      action.Load();
      action.Execute(SceneActionsTick(), nullptr);
      EXPECT_EQ(crate_->GetBody().collisionMatrixIndex, c.row) << c.index;
      // The name 0.crate_stack begins with the text the expression matches, so this would fail if
      // matching a part of the name were enough.
      EXPECT_EQ(stack_->GetBody().collisionMatrixIndex, 0u) << c.index;
      prefabs->Release();
    }
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
}

}  // namespace
