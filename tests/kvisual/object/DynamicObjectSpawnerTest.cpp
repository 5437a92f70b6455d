// The object spawner on the sample level: the sample spawner scene's crates
// drop onto the road and come to rest, its static pad is left out, copies of
// a level object join the scene, and Clear takes every spawned object out of
// the scene and the world again.

#include "kvisual/object/DynamicObjectSpawner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kcollide/world/World.h"
#include "kcore/debug/Fatal.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"

namespace {

constexpr const char* kSpawnerCrateScene = "data/levels/sample/crate_drop.scne";

class DynamicObjectSpawnerTest : public kvisual_test::LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    Load();
  }
};

TEST_F(DynamicObjectSpawnerTest, TheSampleSceneDropsItsCratesOntoTheRoadAndClearTakesThemAway) {
  KVISUAL::DynamicObjectSpawner spawner;
  std::vector<KVISUAL::DynamicObject*> spawned;
  ASSERT_EQ(spawner.SpawnAt(kSpawnerCrateScene, spawned), 3u) << "the static pad is left out";
  ASSERT_EQ(spawned.size(), 3u);
  EXPECT_EQ(spawner.GetRecordCount(), 1u);
  for (int k = 0; k < 3; ++k) {
    const std::string name = ".dropped_crate_" + std::to_string(k);
    EXPECT_EQ(set_->FindDynamicObject(name.c_str()), spawned[size_t(k)]) << name;
  }
  EXPECT_EQ(set_->FindStaticObject(".crate_drop_pad"), nullptr);
  EXPECT_NEAR(spawned[2]->GetBody().GetPosition().y, 6.0f, 1e-4f);
  for (KVISUAL::DynamicObject* o : spawned) world_->WakeBody(&o->GetBody());
  Tick(150);
  for (KVISUAL::DynamicObject* o : spawned) {
    const float y = o->GetBody().GetPosition().y;
    EXPECT_GT(y, 0.0f) << o->GetName().c_str() << " stays above the ground";
    EXPECT_LT(y, 3.0f) << o->GetName().c_str() << " fell";
  }

  // A copy of a level crate, at its place, joins the scene too.
  KVISUAL::DynamicObject* level = set_->FindDynamicObject("0.crate");
  ASSERT_NE(level, nullptr);
  KVISUAL::DynamicObject* copy = spawner.Spawn(*level);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, level);
  EXPECT_EQ(copy->GetBody().GetPosition(), level->GetBody().GetPosition());
  EXPECT_EQ(copy->GetBody().mass, level->GetBody().mass);
  const size_t dynamics = set_->GetDynamicObjects().size();

  spawner.Remove(spawned[0]);
  EXPECT_EQ(set_->FindDynamicObject(".dropped_crate_0"), nullptr);
  EXPECT_EQ(set_->GetDynamicObjects().size(), dynamics - 1);
  spawner.Clear();
  EXPECT_EQ(spawner.GetCount(), 0u);
  EXPECT_EQ(spawner.GetRecordCount(), 0u);
  EXPECT_EQ(set_->FindDynamicObject(".dropped_crate_1"), nullptr);
  EXPECT_EQ(set_->GetDynamicObjects().size(), dynamics - 4);
  Tick(2);  // the world steps without them
}

TEST_F(DynamicObjectSpawnerTest, UnknownScenesAndScenesAfterADiskErrorSpawnNothing) {
  KVISUAL::DynamicObjectSpawner spawner;
  std::vector<KVISUAL::DynamicObject*> spawned;
  EXPECT_EQ(spawner.SpawnAt("data/levels/sample/no_such_scene.scne", spawned), 0u);
  EXPECT_EQ(spawner.SpawnAt("", spawned), 0u);
  EXPECT_EQ(spawner.GetRecordCount(), 0u);
  KCORE::SetFatalDiskErrorHandler([](const char*) {});
  KCORE::FatalDiskError("spawner test");
  EXPECT_EQ(spawner.SpawnAt(kSpawnerCrateScene, spawned), 0u);
  KCORE::ResetFatalDiskErrorForTests();
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(spawner.SpawnAt(kSpawnerCrateScene, spawned), 3u);
}

}  // namespace
