// The sample data's effect definitions and the sample level's trigger,
// effect and state tables, read from the XML databases of data/database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvisual/SampleDatabases.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/SimpleEffects.h"
#include "kvisual/effect/TriggerEffect.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/trigger/FlowActions.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerFixture.h"

namespace {

using kvisual_trigger_test::TrigTick;

// Runs the sample data's trigger and effect tables without loading the level's objects: the test
// sets the activator's position itself and builds the gate's volume by hand. SetUp waits for the
// XML databases, loads the effect and trigger lists, and only then initialises and links them. The
// tests advance time in 16 ms steps and read the results from the state table, from listeners on
// delegate actions and from effect slots.
class SampleTriggersActivator final : public KVISUAL::VolumeTriggerActivator {
 public:
  KCORE::Vector3 GetActivatorPosition() const override { return position; }
  KCORE::Vector3 position{0, 0, 0};
};

class SampleTriggersTest : public kvisual_trigger_test::TriggerFixture {
 protected:
  void SetUp() override {
    TriggerFixture::SetUp();
    KCORE::ResourceHandlerDatabase* handler = pool_.GetResourceHandler();
    handler->SetFolder((std::string(KLIB_TEST_DATA_DIR) + "/database").c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    const std::pair<const char*, const char*> databases[] = {
        {"Data.Effect.Event", "Data/EffectEvent.xml"},
        {"Levels.sample.Trigger", "Levels/SampleTrigger.xml"},
        {"Levels.sample.Effect", "Levels/SampleEffect.xml"},
        {"Levels.sample.State", "Levels/SampleState.xml"}};
    for (const auto& d : databases) {
      handler->AddDatabase(KCORE::PropertyPath(d.first), d.second);
      databases_.push_back(handler->GetDatabase(KCORE::PropertyPath(d.first)));
    }
    // The lists below are read from these databases, so the wait comes first. A fatal failure in
    // SetUp makes GoogleTest skip the test body, so no test runs on databases that did not load.
    ASSERT_TRUE(kvisual_test::WaitForDatabases(handler));
    LoadEffects("Data.Effect.Event");
    LoadEffects("Levels.sample.Effect");
    LoadTriggers("Levels.sample.Trigger");
    effects_->InitEffects();
    triggers_->LoadAll();
    triggers_->LinkAll();
  }
  // A missing value gives -1, which no counter here is expected to hold, so it fails the
  // comparison instead of passing for a zero.
  int State(const char* name) {
    const int* v = pool_.GetValuePtr<int>(KCORE::PropertyPath((std::string("Levels.sample.State.") + name).c_str()));
    return v ? *v : -1;
  }
};

TEST_F(SampleTriggersTest, EveryTableLoadsAsItsClass) {
  for (const char* name : {"Dust", "Spark", "Contact.Asphalt", "Contact.Grass", "Contact.Wood", "PlankBreak", "Push",
                           "Fanfare"}) {
    EXPECT_NE(effects_->FindEffect((std::string("Data.Effect.Event.") + name).c_str()), 0u) << name;
  }
  EXPECT_NE(effects_->FindEffect("Levels.sample.Effect.GateShow"), 0u);
  // The gate, the beat, the busy gate, the yard's blast and the bridge's three.
  EXPECT_EQ(triggers_->GetTriggerCount(), 7u);
  EXPECT_GE(triggers_->GetActionCount(), 8u);
  auto* asphalt = dynamic_cast<KVISUAL::ContactEffect*>(effects_->GetEffect("Data.Effect.Event.Contact.Asphalt"));
  ASSERT_NE(asphalt, nullptr);
  EXPECT_EQ(asphalt->GetEntries().size(), 2u);
}

// Passing the gate three times: each entry counts a pass; the first starts
// the beat, the second makes the gate busy, the third fires the counter's
// last entry.
TEST_F(SampleTriggersTest, PassingTheGateFiresItsActions) {
  auto* gate = dynamic_cast<KVISUAL::VolumeTrigger*>(triggers_->FindTrigger("Levels.sample.Trigger.Gate"));
  ASSERT_NE(gate, nullptr);
  KVISUAL::TriggerVolume zone;
  zone.name = KCORE::String("gate_zone");
  const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  // With outward normal n, a point p is inside where 3 - n.p is not negative for the six planes: a
  // cube from -3 to 3. The origin gives 3 on each plane; z = 10 gives 3 - 10 = -7 on the +z plane
  // and is outside.
  for (int i = 0; i < 6; ++i) zone.planes[i] = KCORE::Vector4(-n[i][0], -n[i][1], -n[i][2], 3.0f);  // inward
  zone.planeCount = 6;
  gate->AddVolume(&zone);
  SampleTriggersActivator car;
  triggers_->AddActivator(&car, 2);
  int busy = 0, third = 0;
  auto count = [](void* c, const KENGINE::FrameRecord&, KVISUAL::EffectContext*) { ++*static_cast<int*>(c); };
  dynamic_cast<KVISUAL::DelegateAction*>(triggers_->FindAction("Levels.sample.Trigger.BusyGate"))->AddListener(&busy, count);
  dynamic_cast<KVISUAL::DelegateAction*>(triggers_->FindAction("Levels.sample.Trigger.ThirdPass"))
      ->AddListener(&third, count);
  uint32_t t = 0;
  for (int pass = 0; pass < 3; ++pass) {
    car.position = {0, 0, 0};
    triggers_->Update(TrigTick(16, t += 16));
    pool_.DispatchChanges(nullptr);
    // Moving out ends the pass, so that the next return to the origin counts as a new entry.
    car.position = {0, 0, 10};
    triggers_->Update(TrigTick(16, t += 16));
    pool_.DispatchChanges(nullptr);
  }
  EXPECT_EQ(State("GatePasses"), 3);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(third, 1);
  // The beat started at the first pass and ticks every two seconds.
  for (int k = 0; k < 300; ++k) triggers_->Update(TrigTick(16, t += 16));
  // After the passes t is 96, and 300 steps of 16 ms bring it to 4896. Counted from the first pass
  // at 16 that is 4880 ms: beats after 2000 and 4000 ms fit, a third after 6000 does not.
  EXPECT_EQ(State("Beats"), 2);
  // The activator is a local registered by address with the fixture's manager, so it is taken out
  // before the test returns.
  triggers_->RemoveActivator(&car);
}

TEST_F(SampleTriggersTest, TheLevelTimelineLoopsUntilStopped) {
  uint32_t slot = 0;
  effects_->StartEffectAt(effects_->FindEffect("Levels.sample.Effect.GateShow"), TrigTick(0, 0), KCORE::Matrix4(),
                          0xFFFFFFFFu, &slot);
  for (uint32_t k = 1; k <= 200; ++k) effects_->Update(TrigTick(16, k * 16));
  EXPECT_NE(slot, 0u);
  effects_->StopEffect(&slot);
  effects_->Update(TrigTick(16, 3216));
  EXPECT_EQ(effects_->GetRunningCount(), 0u);
  // The fanfare stops itself at its last key.
  effects_->StartEffectAt(effects_->FindEffect("Data.Effect.Event.Fanfare"), TrigTick(0, 0), KCORE::Matrix4(),
                          0xFFFFFFFFu, &slot);
  // The loop leaves as soon as the slot reads 0, which is how the end of the effect shows to the
  // holder of the slot; the limit is 100 x 16 = 1600 ms.
  for (uint32_t k = 1; k <= 100 && slot; ++k) effects_->Update(TrigTick(16, 3216 + k * 16));
  EXPECT_EQ(slot, 0u);
}

}  // namespace
