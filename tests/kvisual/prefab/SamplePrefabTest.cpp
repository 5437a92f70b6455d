// The sample level's prefab "Yard", placed twice by its "!yard!" markers,
// with the game's data: each placement gets its own groups, joints, rope,
// triggers and actions; the sign's rope settles and swings when the sign is
// hit; the fence boards wake together and break off on a hard hit; the
// level's blast trigger pushes the bodies near the first yard; and a scene
// reset puts all of it back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kcollide/body/Body.h"
#include "kcollide/joint/Joint.h"
#include "kcollide/softbody/SoftBody.h"
#include "kcollide/world/World.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kengine/engine/GameClient.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/SampleDatabases.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/joint/ManagedJoint.h"
#include "kvisual/joint/ManagedJointManager.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/rope/RopeManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

using KCORE::Vector3;

class SamplePrefabActivator final : public KVISUAL::VolumeTriggerActivator {
 public:
  KCORE::Vector3 GetActivatorPosition() const override { return position; }
  KCORE::Vector3 position{-17, 1, 10};
};

class SamplePrefabTest : public kvisual_test::LevelFixture {
 protected:
  template <class T>
  void Setting(KENGINE::GameClient& client, const char* path, const T& value) {
    KCORE::Property<T> p;
    p.Bind(client.GetBasePath() + KCORE::PropertyPath(path), value);
    p.Set(value);
  }
  KVISUAL::DynamicObject* Object(const std::string& name) const { return set_->FindDynamicObject(name.c_str()); }
  static Vector3 Position(const KVISUAL::DynamicObject* o) { return o->GetBody().GetPosition(); }
  static bool Awake(const KVISUAL::DynamicObject* o) { return (o->GetBody().stateFlags & KC::kStateActive) != 0; }
  static bool Broken(const KVISUAL::ManagedJoint* j) {
    return j->GetBreakRecord() && (j->GetBreakRecord()->flags & KC::kBreakBroken);
  }
  static Vector3 Node(const KVISUAL::Rope& rope, uint32_t i) {
    const KC::Vector4& p = rope.GetSoftBody()->nodes[i].position;
    return Vector3(p.x, p.y, p.z);
  }
};

TEST_F(SamplePrefabTest, TwoYardsLoadWithTheirOwnPartsAndWorkAndAResetPutsThemBack) {
  KCORE::PropertyPool pool{"sampleprefabs"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  std::vector<KCORE::ResourceHandle> held;
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    for (const auto& d : {std::pair<const char*, const char*>{"Data.Effect.Event", "Data/EffectEvent.xml"},
                          {"Data.Prefab", "Data/Prefab.xml"},
                          {"Levels.sample.Trigger", "Levels/SampleTrigger.xml"},
                          {"Levels.sample.State", "Levels/SampleState.xml"},
                          {"Levels.sample.Joints", "Levels/SampleJoints.xml"}}) {
      handler->AddDatabase(KCORE::PropertyPath(d.first), d.second);
      held.push_back(handler->GetDatabase(KCORE::PropertyPath(d.first)));
    }
    ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
  }
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  auto triggers = std::make_unique<KVISUAL::TriggerManager>();
  auto effects = std::make_unique<KVISUAL::EffectManager>();
  {
    KVISUAL::ScopedTriggerManager bindTriggers(triggers.get());
    KVISUAL::ScopedEffectManager bindEffects(effects.get());
    KVISUAL::ClientManagers::RegisterClasses(*triggers, *effects);
    Setting(*client, "Track.PrefabManager.PrefabDatabasePath", KCORE::PropertyPath("Data.Prefab"));
    Setting(*client, "Track.PrefabManager.LevelDatabasePath", KCORE::PropertyPath("Levels.sample"));
    auto* prefabs = new KVISUAL::PrefabManager(client.get(), "Track", "PrefabManager");
    Load();
    prefabs->LoadAll();
    triggers->LinkAll();

    // Two placements, each with its own prefix, groups, joints and rope.
    const std::string names[2] = {"0.yard_a.!yard!", "0.yard_b.!yard!"};
    uint32_t keys[2] = {};
    for (int i = 0; i < 2; ++i) {
      keys[i] = KVISUAL::PrefabInstanceKey(names[i]);
      const std::string prefix = i == 0 ? "0.yard_a." : "0.yard_b.";
      EXPECT_EQ(prefabs->GetInstancePrefix(keys[i]), prefix);
      const KVISUAL::PrefabGroup* fence = prefabs->FindGroup("Fence", keys[i]);
      ASSERT_NE(fence, nullptr) << prefix;
      ASSERT_EQ(fence->objects.size(), 3u) << prefix;
      for (const KVISUAL::DynamicObject* board : fence->objects)
        EXPECT_EQ(std::string(board->GetName().c_str()).rfind(prefix + "@fence_board", 0), 0u) << board->GetName().c_str();
      const KVISUAL::PrefabGroup* sign = prefabs->FindGroup("Sign", keys[i]);
      ASSERT_NE(sign, nullptr);
      ASSERT_EQ(sign->objects.size(), 1u);
      EXPECT_EQ(sign->objects[0], Object(prefix + "sign"));
      // The placement's trigger and action, keyed by its key.
      const std::string suffix = std::to_string(keys[i]);
      EXPECT_NE(triggers->FindTrigger(("Data.Prefab.Yard.Trigger.Knock" + suffix).c_str()), nullptr) << prefix;
      EXPECT_NE(triggers->FindAction(("Data.Prefab.Yard.Trigger.WakeFence" + suffix).c_str()), nullptr) << prefix;
    }
    ASSERT_NE(prefabs->GetJoints(), nullptr);
    EXPECT_EQ(prefabs->GetJoints()->GetJoints().Size(), 1u + 2u * 4u);  // the level's and four a yard
    ASSERT_NE(prefabs->GetRopes(), nullptr);
    ASSERT_EQ(prefabs->GetRopes()->GetRopes().size(), 2u);
    const KVISUAL::Rope& rope = *prefabs->GetRopes()->GetRopes()[0];
    const uint32_t last = rope.GetNodeCount() - 1;
    EXPECT_EQ(rope.GetSoftBody()->nodes[0].inverseMass, 0.0f);  // fixed at the post's arm
    EXPECT_NEAR((Node(rope, 0) - Vector3(-18.9f, 2.9f, 30.0f)).Length(), 0.0f, 1e-4f);
    EXPECT_GT(rope.GetSoftBody()->nodes[last].inverseMass, 0.0f);  // carried by the sign
    EXPECT_NEAR((Node(rope, last) - Vector3(-18.9f, 1.4f, 30.0f)).Length(), 0.0f, 0.05f);
    EXPECT_EQ(world_->SoftBodies().size(), 2u);

    // At rest the sign hangs and the rope with it.
    KVISUAL::DynamicObject* signA = Object("0.yard_a.sign");
    ASSERT_NE(signA, nullptr);
    const Vector3 signHome = Position(signA);
    Tick(60);
    EXPECT_NEAR((Position(signA) - signHome).Length(), 0.0f, 0.1f) << "the sign hangs from the arm";
    EXPECT_NEAR((Node(rope, last) - Vector3(-18.9f, 1.4f, 30.0f)).Length(), 0.0f, 0.15f);
    const Vector3 middle = Node(rope, last / 2);

    // A hit swings the sign, and the rope's middle moves with it.
    world_->WakeBody(&signA->GetBody());
    signA->GetBody().motion.linearVelocity = Vector3(0, 0, 4);
    Tick(20);
    EXPECT_GT(Position(signA).z - signHome.z, 0.2f);
    EXPECT_GT((Node(rope, last / 2) - middle).Length(), 0.05f) << "the rope swings";
    EXPECT_GT((Node(rope, last) - Vector3(-18.9f, 1.4f, 30.0f)).Length(), 0.2f);

    // The fence sleeps until a board is hit; then its boards wake together,
    // and the other yard's stay asleep.
    KVISUAL::DynamicObject* boardsA[3];
    KVISUAL::DynamicObject* boardsB[3];
    for (int k = 0; k < 3; ++k) {
      boardsA[k] = Object("0.yard_a.@fence_board" + std::to_string(k));
      boardsB[k] = Object("0.yard_b.@fence_board" + std::to_string(k));
      ASSERT_NE(boardsA[k], nullptr);
      ASSERT_NE(boardsB[k], nullptr);
    }
    Tick(60);
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(Awake(boardsA[k])) << k;
    Vector3 boardsHome[3];
    for (int k = 0; k < 3; ++k) boardsHome[k] = Position(boardsA[k]);
    const Vector3 boardHome = boardsHome[2];
    // A crate thrown at the first board knocks it.
    KVISUAL::DynamicObject* crate = Object("0.crate");
    ASSERT_NE(crate, nullptr);
    KCORE::Matrix4 throwFrom;
    throwFrom.SetTranslation(boardsHome[0] + Vector3(0, 0.1f, 1.2f));
    crate->GetBody().SetTransform(throwFrom);
    world_->WakeBody(&crate->GetBody());
    crate->GetBody().motion.linearVelocity = Vector3(0, 0, -8);
    crate->GetBody().motion.angularVelocity = Vector3(0, 0, 0);
    for (int i = 0; i < 20 && !Awake(boardsA[0]); ++i) Tick();
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(Awake(boardsA[k])) << "board " << k << " wakes with its group";
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(Awake(boardsB[k])) << "the other yard's board " << k;
    // A hard hit breaks the board off its pin: it falls.
    boardsA[2]->GetBody().motion.linearVelocity = Vector3(0, -40, 30);
    Tick(30);
    EXPECT_GT((Position(boardsA[2]) - boardHome).Length(), 0.5f) << "the board broke off";
    uint32_t broken = 0;
    for (KVISUAL::ManagedJoint* j : prefabs->GetJoints()->GetJoints()) broken += Broken(j) ? 1u : 0u;
    EXPECT_GE(broken, 1u);

    // The blast beside the first yard pushes its bodies and not the second's.
    const Vector3 signBHome = Position(Object("0.yard_b.sign"));
    const Vector3 board0A = Position(boardsA[1]);
    SamplePrefabActivator car;
    triggers->AddActivator(&car, 2);
    car.position = Vector3(-17, 1, 30);
    triggers->Update(frame_);
    EXPECT_EQ(effects->GetBlasts().GetBlasts().size(), 1u) << "the blast trigger fired";
    // It goes off at the middle of the trigger box (once a third of the way
    // there from the origin).
    if (!effects->GetBlasts().GetBlasts().empty())
      EXPECT_NEAR((effects->GetBlasts().GetBlasts()[0].centre - Vector3(-17, 1, 30)).Length(), 0.0f, 1e-3f);
    // The effect manager's frame runs the blast's front.
    for (int i = 0; i < 10; ++i) {
      Tick();
      effects->Update(frame_);
    }
    triggers->RemoveActivator(&car);
    EXPECT_GT((Position(boardsA[1]) - board0A).Length(), 0.2f) << "a board near the blast";
    EXPECT_NEAR((Position(Object("0.yard_b.sign")) - signBHome).Length(), 0.0f, 0.05f) << "the far sign";

    // A reset puts the sign, the boards, the pins and the rope back.
    set_->ResetObjects(&frame_);
    EXPECT_NEAR((Position(signA) - signHome).Length(), 0.0f, 1e-3f);
    EXPECT_NEAR((Position(boardsA[2]) - boardHome).Length(), 0.0f, 0.05f);
    for (KVISUAL::ManagedJoint* j : prefabs->GetJoints()->GetJoints()) EXPECT_FALSE(Broken(j));
    EXPECT_EQ(rope.GetSoftBody()->nodes[last / 2].position, rope.GetSoftBody()->restPositions[last / 2]);
    Tick(30);
    EXPECT_NEAR((Position(signA) - signHome).Length(), 0.0f, 0.1f) << "the sign hangs again";
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((Position(boardsA[k]) - boardsHome[k]).Length(), 0.0f, 0.1f) << k;

    effects->Clear();
    prefabs->Release();
    EXPECT_TRUE(world_->SoftBodies().empty()) << "the ropes go with the prefab manager";
    set_->DestroyObjects();
  }
  effects.reset();
  triggers.reset();
  client.reset();
  held.clear();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

// A game releases the level before the prefab manager: the scene's objects
// go first, and the manager must not touch their bodies afterwards (its wake
// groups, joints and ropes once did, in freed memory).
TEST_F(SamplePrefabTest, TheSceneGoingFirstLeavesTheManagerNothingOfItsObjects) {
  KCORE::PropertyPool pool{"sampleprefabsgone"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  std::vector<KCORE::ResourceHandle> held;
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Data.Prefab"), "Data/Prefab.xml");
    held.push_back(handler->GetDatabase(KCORE::PropertyPath("Data.Prefab")));
    ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
  }
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  {
    KVISUAL::TriggerManager triggers;
    KVISUAL::EffectManager effects;
    KVISUAL::ScopedTriggerManager bindTriggers(&triggers);
    KVISUAL::ScopedEffectManager bindEffects(&effects);
    KVISUAL::ClientManagers::RegisterClasses(triggers, effects);
    Setting(*client, "Track.PrefabManager.PrefabDatabasePath", KCORE::PropertyPath("Data.Prefab"));
    auto* prefabs = new KVISUAL::PrefabManager(client.get(), "Track", "PrefabManager");
    Load();
    prefabs->LoadAll();
    ASSERT_FALSE(prefabs->GetWakeGroups().empty());
    ASSERT_NE(prefabs->GetRopes(), nullptr);
    set_.reset();
    EXPECT_TRUE(prefabs->GetWakeGroups().empty());
    EXPECT_EQ(prefabs->GetRopes(), nullptr);
    EXPECT_TRUE(world_->SoftBodies().empty());
    prefabs->Release();
  }
  client.reset();
  held.clear();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
