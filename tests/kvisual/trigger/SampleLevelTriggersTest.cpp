// The sample level loaded into live objects with its trigger tables: the
// trigger box at the gate comes from the level's records, and an activator
// driven through it fires the gate's actions; a joint or object effect slot
// starts real effects through the manager.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kvisual/LevelFixture.h"
#include "kvisual/SampleDatabases.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/ClientTrigger.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

class SampleLevelGateActivator final : public KVISUAL::VolumeTriggerActivator {
 public:
  KCORE::Vector3 GetActivatorPosition() const override { return position; }
  KCORE::Vector3 position{0, 2, -200};
};

class SampleLevelTriggersTest : public kvisual_test::LevelFixture {};

TEST_F(SampleLevelTriggersTest, DrivingThroughTheGateFiresItsActions) {
  KCORE::PropertyPool pool{"sampletriggers"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  std::vector<KCORE::ResourceHandle> held;
  {
    KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    for (const auto& d : {std::pair<const char*, const char*>{"Data.Effect.Event", "Data/EffectEvent.xml"},
                          {"Levels.sample.Trigger", "Levels/SampleTrigger.xml"},
                          {"Levels.sample.State", "Levels/SampleState.xml"}}) {
      handler->AddDatabase(KCORE::PropertyPath(d.first), d.second);
      held.push_back(handler->GetDatabase(KCORE::PropertyPath(d.first)));
    }
    ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
  }
  auto triggers = std::make_unique<KVISUAL::TriggerManager>();
  auto effects = std::make_unique<KVISUAL::EffectManager>();
  {
    KVISUAL::ScopedTriggerManager bindTriggers(triggers.get());
    KVISUAL::ScopedEffectManager bindEffects(effects.get());
    KVISUAL::ClientManagers::RegisterClasses(*triggers, *effects);
    std::unique_ptr<KVISUAL::EffectList> definitions(
        effects->LoadEffectList(KCORE::PropertyPath("Data.Effect.Event"), nullptr, triggers.get()));
    effects->InitEffects();
    Load();
    std::unique_ptr<KVISUAL::TriggerList> level(
        triggers->LoadTriggers(KCORE::PropertyPath("Levels.sample.Trigger"), nullptr, 0));
    triggers->LoadAll();
    triggers->LinkAll();
    SampleLevelGateActivator car;
    triggers->AddActivator(&car, 2);
    // Towards the gate at (0, 2, -75) and through it.
    for (float z = -100.0f; z <= -50.0f; z += 1.0f) {
      car.position.z = z;
      frame_.gameTime.SetMs(KENGINE::FrameTimes::kTickStep, 16);
      triggers->Update(frame_);
      Tick();
      pool.DispatchChanges(nullptr);
    }
    EXPECT_EQ(*pool.GetValuePtr<int>(KCORE::PropertyPath("Levels.sample.State.GatePasses")), 1);
    // The level's objects take their effects from the manager: an effect
    // slot on a crate starts a record, which the scene update ends.
    KVISUAL::DynamicObject* crate = set_->FindDynamicObject("0.crate");
    if (crate) {
      const uint32_t push = effects->FindEffect("Data.Effect.Event.Push");
      ASSERT_NE(push, 0u);
      crate->SetEffect(KVISUAL::DynamicObject::kDefaultEffect, push, &frame_);
      EXPECT_EQ(effects->GetRunningCount(), 1u);
      Tick();
      crate->SetEffect(KVISUAL::DynamicObject::kDefaultEffect, 0, &frame_);
      Tick();
      EXPECT_EQ(effects->GetRunningCount(), 0u);
    }
    triggers->RemoveActivator(&car);
    effects->Clear();
    level.reset();
    definitions.reset();
  }
  effects.reset();
  triggers.reset();
  held.clear();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
