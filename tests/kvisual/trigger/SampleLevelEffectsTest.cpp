// The sample level end to end with its data: the object property sheets name
// contact effects, so crates landing start them; the level's breakable joint
// plays its break effect when it breaks; and an activator passing the gate
// fires the gate's actions. The prefab manager loads the level's joints and
// triggers as a game does; the recording effect manager answers the scene.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/property/Property.h"
#include "kengine/engine/GameClient.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/SampleDatabases.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/RecordingEffects.h"
#include "kvisual/joint/ManagedJointManager.h"
#include "kvisual/objectproperty/ObjectPropertyManager.h"
#include "kvisual/prefab/PrefabManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

class SampleLevelEffectsActivator final : public KVISUAL::VolumeTriggerActivator {
 public:
  KCORE::Vector3 GetActivatorPosition() const override { return position; }
  KCORE::Vector3 position{0, 2, -200};
};

class SampleLevelEffectsTest : public kvisual_test::LevelFixture {
 protected:
  template <class T>
  void Setting(KENGINE::GameClient& client, const char* path, const T& value) {
    KCORE::Property<T> p;
    p.Bind(client.GetBasePath() + KCORE::PropertyPath(path), value);
    p.Set(value);
  }
  static size_t CountLines(const KVISUAL::RecordingEffectManager& effects, const std::string& line) {
    const auto& lines = effects.GetLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(SampleLevelEffectsTest, ContactsBreaksAndTheGatePlayTheLevelsEffectsAndActions) {
  KCORE::PropertyPool pool{"sampleleveleffects"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  std::vector<KCORE::ResourceHandle> held;
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    for (const auto& d : {std::pair<const char*, const char*>{"Data.Effect.Event", "Data/EffectEvent.xml"},
                          {"Data.ObjectProperties", "Data/ObjectProperties.xml"},
                          {"Levels.sample.Trigger", "Levels/SampleTrigger.xml"},
                          {"Levels.sample.State", "Levels/SampleState.xml"},
                          {"Levels.sample.Joints", "Levels/SampleJoints.xml"}}) {
      handler->AddDatabase(KCORE::PropertyPath(d.first), d.second);
      held.push_back(handler->GetDatabase(KCORE::PropertyPath(d.first)));
    }
    ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
  }
  const char* const kWood = "Data.Effect.Event.Contact.Wood";
  const char* const kBreak = "Data.Effect.Event.PlankBreak";
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
  auto triggers = std::make_unique<KVISUAL::TriggerManager>();
  auto actionEffects = std::make_unique<KVISUAL::EffectManager>();
  {
    KVISUAL::ScopedTriggerManager bindTriggers(triggers.get());
    KVISUAL::ScopedEffectManager bindEffects(actionEffects.get());
    KVISUAL::ClientManagers::RegisterClasses(*triggers, *actionEffects);
    // The scene's effects go to the recording manager, which knows the
    // sample's names.
    KVISUAL::RecordingEffectManager effects;
    for (const char* name : {kWood, "Data.Effect.Event.Contact.Asphalt", kBreak}) effects.Define(name);

    Setting(*client, "Engine.ObjectPropertyManager.DatabasePath", KCORE::PropertyPath("Data.ObjectProperties"));
    Setting(*client, "Engine.ObjectPropertyManager.SurfacePath", KCORE::String(""));
    auto* sheets = new KVISUAL::ObjectPropertyManager(client.get(), "Engine", "ObjectPropertyManager");
    sheets->Init();
    // The bodies keep the fixture's sheets (index 0); contacts look their
    // effects up by sheet index in the manager, whose default sheet is the
    // sample's.
    ASSERT_EQ(sheets->GetDefaultSheet()->effect.contactEffect, effects.FindEffect(kWood));

    Setting(*client, "Track.PrefabManager.LevelDatabasePath", KCORE::PropertyPath("Levels.sample"));
    auto* prefabs = new KVISUAL::PrefabManager(client.get(), "Track", "PrefabManager");
    Load();
    prefabs->LoadAll();
    triggers->LinkAll();
    ASSERT_NE(prefabs->GetJoints(), nullptr);
    ASSERT_EQ(prefabs->GetJoints()->GetJoints().Size(), 1u);
    KVISUAL::ManagedJoint* hold = prefabs->GetJoints()->GetJoints()[0];
    EXPECT_EQ(hold->GetBreakEffect(), effects.FindEffect(kBreak));

    // The crates fall onto the ground: their contacts play the wooden burst.
    WakeAll();
    Tick(90);
    EXPECT_GT(CountLines(effects, std::string("start ") + kWood), 0u);
    EXPECT_EQ(CountLines(effects, std::string("start ") + kBreak), 0u) << "the hanging crate holds its own weight";

    // A hard knock breaks the joint, which plays its effect once.
    KVISUAL::DynamicObject* hanging = set_->FindDynamicObject("0.crate_stack");
    ASSERT_NE(hanging, nullptr);
    world_->WakeBody(&hanging->GetBody());
    hanging->GetBody().motion.linearVelocity = KCORE::Vector3(0, -60, 40);
    Tick(3);
    EXPECT_EQ(CountLines(effects, std::string("start ") + kBreak), 1u);

    // Towards the gate at (0, 2, -75) and through it.
    SampleLevelEffectsActivator car;
    triggers->AddActivator(&car, 2);
    for (float z = -100.0f; z <= -50.0f; z += 1.0f) {
      car.position.z = z;
      frame_.gameTime.SetMs(KENGINE::FrameTimes::kTickStep, 16);
      triggers->Update(frame_);
      Tick();
      pool.DispatchChanges(nullptr);
    }
    EXPECT_EQ(*pool.GetValuePtr<int>(KCORE::PropertyPath("Levels.sample.State.GatePasses")), 1);
    triggers->RemoveActivator(&car);

    actionEffects->Clear();
    prefabs->Release();
    set_->DestroyObjects();
    sheets->Release();
  }
  actionEffects.reset();
  triggers.reset();
  client.reset();
  held.clear();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
