// The scene-object actions that attach or spawn effects at dummies and move
// objects onto dummies, on the sample level: the leaning crate's hinge dummy
// and the first yard's post, a dummy holder (a static object with dummies).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kcollide/world/World.h"
#include "kcore/container/Array.h"
#include "kcore/property/PropertyPool.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/effect/RecordingEffects.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/trigger/SceneEffectActions.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

class SceneEffectActionsTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    KCORE::PropertyPool::MakeCurrent(&pool_);
    Load();
  }
  void TearDown() override {
    for (KCORE::PropertyBlockBase* b : held_) b->Release();
    held_.clear();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    LevelFixture::TearDown();
  }
  void Texts(const char* path, std::vector<const char*> values) {
    KCORE::Array<KCORE::String> array;
    for (const char* v : values) array.PushBack(KCORE::String(v));
    held_.push_back(pool_.CreateArray<KCORE::String>(KCORE::PropertyPath(path), array));
  }
  template <class T>
  void Value(const char* path, const T& value) {
    held_.push_back(pool_.Create<T>(KCORE::PropertyPath(path), value));
  }
  static KENGINE::FrameRecord SceneEffectTick() {
    KENGINE::FrameRecord f;
    f.gameTicks.tickStepMs = 16;
    return f;
  }
  KCORE::PropertyPool pool_{"sceneeffectactions"};
  std::vector<KCORE::PropertyBlockBase*> held_;
};

// "Effect" and "Dummy" pair up by index: an object with or without a dummy
// name, a holder's dummy; unknown effects and places are left out.
TEST_F(SceneEffectActionsTest, EffectEntriesPairEffectsWithObjectsAndHolderDummies) {
  KVISUAL::RecordingEffectManager effects;
  for (const char* name : {"Fx.A", "Fx.B", "Fx.C", "Fx.D"}) effects.Define(name);
  Texts("Act.Effect", {"Fx.A", "Fx.B", "Fx.C", "Fx.Unknown", "Fx.D", "Fx.A"});
  Texts("Act.Dummy", {"0.crate_stack#hinge", "0.crate_stack", "0.yard_a.post#arm", "0.crate_stack", "nowhere#1",
                      "0.crate_stack#nohinge"});
  Value<int>("Act.Port", 0);
  KVISUAL::ObjectRegisterEffectAction action;
  action.GetProperties().Bind(KCORE::PropertyPath("Act"));
  action.Load();
  const std::vector<KVISUAL::DummyEffectEntry>& entries = action.GetEntries();
  ASSERT_EQ(entries.size(), 4u);
  KVISUAL::DynamicObject* stack = set_->FindDynamicObject("0.crate_stack");
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(entries[0].object, stack);
  EXPECT_EQ(entries[0].dummy, 0);  // "crate_stack_hinge"
  EXPECT_EQ(entries[1].object, stack);
  EXPECT_EQ(entries[1].dummy, -1);  // every dummy
  EXPECT_EQ(entries[2].object, nullptr);
  ASSERT_NE(entries[2].holderDummies, nullptr);
  EXPECT_EQ(entries[2].dummy, 0);  // "post_arm"
  EXPECT_EQ(entries[2].holderWorld.GetTranslation().x, -20.0f);
  EXPECT_EQ(entries[3].dummy, -1) << "a dummy name not found covers every dummy";

  // Port 0 starts the effects at the object's dummies.
  effects.ClearLines();
  action.Execute(SceneEffectTick(), nullptr);
  const std::vector<std::string>& lines = effects.GetLines();
  auto starts = [&](const char* name) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(std::string("start-on-body ") + name + " ", 0) == 0;
    });
  };
  EXPECT_EQ(starts("Fx.A"), 2);
  EXPECT_EQ(starts("Fx.B"), 1);
  EXPECT_EQ(starts("Fx.C"), 0) << "a holder's effects are one-shot effects, not the object's";

  // The spawning action finds the same places.
  Texts("Spawn.Effect", {"Fx.C", "Fx.A"});
  Texts("Spawn.Dummy", {"0.yard_a.post", "0.crate#1"});
  KVISUAL::SpawnStaticEffectAction spawn;
  spawn.GetProperties().Bind(KCORE::PropertyPath("Spawn"));
  spawn.Load();
  ASSERT_EQ(spawn.GetEntries().size(), 2u);
  EXPECT_NE(spawn.GetEntries()[0].holderDummies, nullptr);
  EXPECT_EQ(spawn.GetEntries()[1].object, set_->FindDynamicObject("0.crate"));
  spawn.Execute(SceneEffectTick(), nullptr);  // no effect manager: nothing starts
}

TEST_F(SceneEffectActionsTest, MoveToDummyPutsTheObjectOnTheHoldersDummy) {
  Value<KCORE::String>("Move.Object", KCORE::String("0.crate"));
  Value<KCORE::String>("Move.Pile", KCORE::String("0.yard_b.post"));
  Value<KCORE::String>("Move.Dummy", KCORE::String("post_arm"));
  KVISUAL::ObjectMoveToDummyAction action;
  action.GetProperties().Bind(KCORE::PropertyPath("Move"));
  action.Load();
  action.Execute(SceneEffectTick(), nullptr);
  KVISUAL::DynamicObject* crate = set_->FindDynamicObject("0.crate");
  ASSERT_NE(crate, nullptr);
  const KCORE::Vector3 at = crate->GetBody().GetPosition();
  EXPECT_NEAR(at.x, 21.1f, 1e-4f);
  EXPECT_NEAR(at.y, 2.9f, 1e-4f);
  EXPECT_NEAR(at.z, 30.0f, 1e-4f);
  EXPECT_EQ(crate->GetBody().behaviourFlags & 0x100u, 0x100u);

  // A pile that is not there leaves the target at the origin; an object
  // that is not there moves nothing.
  Value<KCORE::String>("Lost.Object", KCORE::String("0.nothing"));
  Value<KCORE::String>("Lost.Pile", KCORE::String("0.nowhere"));
  Value<KCORE::String>("Lost.Dummy", KCORE::String("post_arm"));
  KVISUAL::ObjectMoveToDummyAction lost;
  lost.GetProperties().Bind(KCORE::PropertyPath("Lost"));
  lost.Load();
  EXPECT_EQ(lost.GetTarget().GetTranslation().x, 0.0f);
  lost.Execute(SceneEffectTick(), nullptr);
  EXPECT_EQ(crate->GetBody().GetPosition().x, at.x);
}

TEST_F(SceneEffectActionsTest, TheClassesAreRegisteredByName) {
  KVISUAL::TriggerManager triggers;
  KVISUAL::RegisterSceneEffectActionClasses(triggers);
  for (const char* name : {"ObjectAnimationAction", "GroupAnimationAction", "ObjectRegisterEffectAction",
                           "SpawnStaticEffectAction", "ObjectMoveToDummyAction"}) {
    EXPECT_TRUE(triggers.HasActionFactory(name)) << name;
  }
}

}  // namespace
