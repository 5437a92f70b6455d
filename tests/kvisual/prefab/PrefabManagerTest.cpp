/*
 * Checks how a prefab manager turns property definitions and named scene objects into groups, wake
 * groups, triggers and effects, and how it lets go of them again. A test places objects, defines
 * the properties, makes the manager through the fixture and then loads, because loading works from
 * the names and definitions present at that moment. Results are looked up by instance key: the key
 * of a marker object's name for a placed prefab, 0 for the level's own definitions. The manager,
 * the scene and the tests share the same objects through raw pointers, so the order of teardown
 * matters.
 */
#include "kvisual/prefab/PrefabManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../PropertyFixture.h"
#include "kcollide/body/Body.h"
#include "kengine/engine/GameClient.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/object/SceneObjectSet.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/TriggerAction.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

using KVISUAL::DynamicObject;
using KVISUAL::PrefabManager;

// Named objects registered in a scene object set, without models or world.
class PrefabManagerTest : public kvisualtest::PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    scene_ = std::make_unique<KVISUAL::SceneObjectSet>(nullptr, nullptr);
  }
  void TearDown() override {
    // The manager goes first, while the objects its groups point to and the client it was made
    // with still exist. The objects then leave the scene before they are destroyed, since the
    // scene was given raw pointers to them.
    if (manager_) manager_->Release();
    manager_ = nullptr;
    for (auto& o : objects_) scene_->UnregisterDynamicObject(o.get());
    objects_.clear();
    scene_.reset();
    client_.reset();
    PropertyFixture::TearDown();
  }
  void Place(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      // The fixture owns the objects. They are held by unique_ptr, so growth of the vector does
      // not move them and the pointers given to the scene stay valid. The name is set before the
      // object is registered under it.
      objects_.push_back(std::make_unique<DynamicObject>());
      objects_.back()->SetName(name);
      scene_->RegisterDynamicObject(objects_.back().get());
    }
  }
  DynamicObject* Object(const char* name) const { return scene_->FindDynamicObject(name); }
  PrefabManager* Make(const char* prefabs = "Data.Prefab", const char* level = "Level") {
    // The properties sit below the client's base path, under the same two names the constructor
    // receives, and are defined before the manager is made so that it finds them whenever it reads
    // them.
    const std::string base = (client_->GetBasePath() + KCORE::PropertyPath("Track.PrefabManager")).ToString().c_str();
    Define((base + ".PrefabDatabasePath").c_str(), KCORE::PropertyPath(prefabs));
    Define((base + ".LevelDatabasePath").c_str(), KCORE::PropertyPath(level));
    manager_ = new PrefabManager(client_.get(), "Track", "PrefabManager");
    return manager_;
  }
  static std::vector<std::string> Names(const std::vector<DynamicObject*>& objects) {
    std::vector<std::string> names;
    for (const DynamicObject* o : objects) names.push_back(o->GetName().c_str());
    // Sorted so that the comparisons do not depend on the order in which a group collected its
    // objects.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<KVISUAL::SceneObjectSet> scene_;
  std::vector<std::unique_ptr<DynamicObject>> objects_;
  // Released by TearDown unless null, so a test that releases the manager itself must also reset
  // this pointer.
  PrefabManager* manager_ = nullptr;
};

TEST_F(PrefabManagerTest, EachMarkerMakesAnInstanceWithItsOwnGroups) {
  // "yardxcrane01xhook" would slip into the yard's group if the dots of the prefix "yard.crane01."
  // were taken as regex wildcards. The bare "hook" is there for the level's own group.
  Place({"yard.crane01.!crane!", "yard.crane01.hook", "yard.crane01.hook_b", "yard.crane01.post",
         "dock.crane02.!crane!", "dock.crane02.hook", "yardxcrane01xhook", "hook"});
  Define("Data.Prefab.Crane.Group.Hook.Expression", KCORE::String("hook.*"));
  Define("Data.Prefab.Idle.Group.Any.Expression", KCORE::String(".*"));  // no marker: nothing
  Define("Level.Group.Hook.Expression", KCORE::String("hook"));
  PrefabManager* m = Make();
  EXPECT_EQ(PrefabManager::GetCurrent(), m);
  m->LoadAll();

  const uint32_t yard = KVISUAL::PrefabInstanceKey("yard.crane01.!crane!");
  const uint32_t dock = KVISUAL::PrefabInstanceKey("dock.crane02.!crane!");
  EXPECT_EQ(m->GetInstancePrefix(yard), "yard.crane01.");
  EXPECT_EQ(m->GetInstancePrefix(dock), "dock.crane02.");
  EXPECT_EQ(m->GetInstancePrefix(12345), "");
  struct Case {
    const char* name;
    uint32_t key;
    std::vector<std::string> members;
  };
  const Case cases[] = {
      {"Hook", yard, {"yard.crane01.hook", "yard.crane01.hook_b"}},
      {"Hook", dock, {"dock.crane02.hook"}},
      // The level's own group: found by its bare name only.
      {"Hook", 0, {"hook"}},
  };
  for (const Case& c : cases) {
    KVISUAL::PrefabGroup* group = m->FindGroup(c.name, c.key);
    ASSERT_NE(group, nullptr) << c.key;
    // The key is appended to the name in decimal, which keeps the two instances' "Hook" groups
    // apart. Key 0 adds nothing, so the level's group is plain "Hook".
    EXPECT_EQ(group->name, std::string(c.name) + KVISUAL::PrefabKeySuffix(c.key));
    EXPECT_EQ(Names(group->objects), c.members) << c.key;
  }
  // An unknown key finds nothing; it does not fall back to the level's "Hook".
  EXPECT_EQ(m->FindGroup("Hook", 777), nullptr);
  // One "Hook" group for the yard, one for the dock and one for the level; "Idle" adds none.
  EXPECT_EQ(m->GetGroups().size(), 3u);

  // Scoped lookups: the instance's prefix (literal) first.
  EXPECT_EQ(m->FindObjectScoped("hook", yard), Object("yard.crane01.hook"));
  EXPECT_EQ(m->FindObjectScoped("hook", 0), Object("hook"));
  EXPECT_EQ(m->FindObjectScoped("HOOK", dock), Object("dock.crane02.hook"));
  std::vector<DynamicObject*> found;
  EXPECT_EQ(m->FindObjectsByExpression("hook.*", found, yard), 2u);
  EXPECT_EQ(Names(found), (std::vector<std::string>{"yard.crane01.hook", "yard.crane01.hook_b"}));
  found.clear();
  // With key 0 the pattern is held against the full name, so of the eight objects just "hook"
  // matches: "yard.crane01.hook" does not begin with "hook".
  EXPECT_EQ(m->FindObjectsByExpression("hook.*", found, 0), 1u);
  found.clear();
  EXPECT_EQ(m->FindObjectsByExpression("(", found, 0), 0u) << "a broken pattern matches nothing";

  m->Unload();
  EXPECT_TRUE(m->GetGroups().empty());
  EXPECT_EQ(m->FindGroup("Hook", 0), nullptr);
}

TEST_F(PrefabManagerTest, WakeGroupsLinkTheBodiesOfOneKey) {
  // The two left boards are neither adjacent nor in order here, so they end up together only if
  // the manager sorts or otherwise gathers the names.
  Place({"fence@left_2", "fence@right_1", "barrel", "fence@left_1", "sign@a", "sign@b_1"});
  PrefabManager* m = Make();
  m->LoadAll();
  auto groupOf = [this](const char* name) { return Object(name)->GetBody().group; };
  // The four are "fence@left_" with two bodies, and "fence@right_", "sign@a" and "sign@b_" with
  // one each. "barrel" has no "@" and joins none.
  ASSERT_EQ(m->GetWakeGroups().size(), 4u);
  EXPECT_NE(groupOf("fence@left_1"), nullptr);
  EXPECT_EQ(groupOf("fence@left_1"), groupOf("fence@left_2"));
  EXPECT_EQ(groupOf("fence@left_1")->count, 2u);
  EXPECT_NE(groupOf("fence@right_1"), groupOf("fence@left_1"));
  EXPECT_EQ(groupOf("barrel"), nullptr);
  // "sign@a" has no "_" after its "@": it does not take "sign@b_1" in.
  EXPECT_NE(groupOf("sign@a"), groupOf("sign@b_1"));
  EXPECT_EQ(groupOf("sign@a")->count, 1u);

  // A rebuild (a scene reset) links them again, once.
  m->RebuildWakeGroups();
  EXPECT_EQ(m->GetWakeGroups().size(), 4u);
  // Still 2: adding the bodies again without dropping the old links would give 4.
  EXPECT_EQ(groupOf("fence@left_1")->count, 2u);
  m->Unload();
  // The bodies outlive the groups here, so their group pointers have to be cleared on unload.
  EXPECT_EQ(groupOf("fence@left_1"), nullptr);
}

TEST_F(PrefabManagerTest, InstanceTriggersAreKeyedPerInstance) {
  Place({"a.!gate!", "b.!gate!"});
  Define("Data.Prefab.Gate.Trigger.Open.Type", KCORE::String("DelegateAction"));
  Define("Level.Trigger.Close.Type", KCORE::String("DelegateAction"));
  KVISUAL::TriggerManager triggers;
  KVISUAL::EffectManager effects;
  KVISUAL::ScopedTriggerManager bindTriggers(&triggers);
  KVISUAL::ScopedEffectManager bindEffects(&effects);
  // The definitions below name their class by a string, so the classes are registered before
  // LoadAll has to make actions from them.
  KVISUAL::ClientManagers::RegisterClasses(triggers, effects);
  PrefabManager* m = Make();
  m->LoadAll();
  ASSERT_NE(m->GetTriggers(), nullptr);
  const std::string open = "Data.Prefab.Gate.Trigger.Open";
  for (const char* marker : {"a.!gate!", "b.!gate!"}) {
    // The action's name is the property path followed directly by the instance key in decimal, so
    // one definition yields a separate action for "a." and for "b.".
    KVISUAL::TriggerAction* action =
        triggers.FindAction((open + std::to_string(KVISUAL::PrefabInstanceKey(marker))).c_str());
    ASSERT_NE(action, nullptr) << marker;
    EXPECT_EQ(action->GetPrefabInstance(), KVISUAL::PrefabInstanceKey(marker));
    EXPECT_TRUE(action->IsLoaded());
  }
  EXPECT_EQ(triggers.FindAction(open.c_str()), nullptr);
  EXPECT_NE(triggers.FindAction("Level.Trigger.Close"), nullptr);
  // Unloaded while the trigger and effect managers are alive: both are locals and are gone by the
  // time TearDown releases the prefab manager.
  m->Unload();
  EXPECT_EQ(m->GetTriggers(), nullptr);
  EXPECT_EQ(triggers.FindAction("Level.Trigger.Close"), nullptr);
}

TEST_F(PrefabManagerTest, InitLoadsTheLevelsEffectsAndNoSecondCopyOfTheSharedOnes) {
  Define("Fx.Shared.Dust.Type", KCORE::String("RandomTimedEffect"));
  Define("Level.Effect.Spark.Type", KCORE::String("RandomTimedEffect"));
  KVISUAL::TriggerManager triggers;
  KVISUAL::EffectManager effects;
  KVISUAL::ScopedTriggerManager bindTriggers(&triggers);
  KVISUAL::ScopedEffectManager bindEffects(&effects);
  KVISUAL::ClientManagers::RegisterClasses(triggers, effects);
  // Loads the shared list ahead of the manager, which is then pointed at the same path and must
  // recognise it as loaded.
  std::unique_ptr<KVISUAL::EffectList> shared(effects.LoadEffectList(KCORE::PropertyPath("Fx.Shared"), nullptr, &triggers));
  ASSERT_EQ(effects.GetDefinitionCount(), 1u);
  const std::string base = (client_->GetBasePath() + KCORE::PropertyPath("Track.PrefabManager")).ToString().c_str();
  Define((base + ".EffectDatabasePath").c_str(), KCORE::PropertyPath("Fx.Shared"));
  PrefabManager* m = Make();
  m->Init();
  // "Dust" from the shared list plus the level's "Spark"; a second copy of "Dust" would make 3.
  EXPECT_EQ(effects.GetDefinitionCount(), 2u);
  EXPECT_NE(effects.FindEffect("Level.Effect.Spark"), 0u);
  // Released here and not in TearDown, because the effect manager it removes "Spark" from is a
  // local of this test.
  m->Release();
  manager_ = nullptr;
  EXPECT_EQ(effects.FindEffect("Level.Effect.Spark"), 0u) << "the level's definitions go with the manager";
  effects.Clear();
}

}  // namespace
