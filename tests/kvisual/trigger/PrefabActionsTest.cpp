// Actions that reach into prefab instances, over actions loaded under
// instance keys as the prefab manager loads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvisual/prefab/PrefabNames.h"
#include "kvisual/trigger/FlowActions.h"
#include "kvisual/trigger/PrefabActions.h"
#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerFixture.h"

namespace {

using kvisual_trigger_test::Calls;
using kvisual_trigger_test::TrigArray;
using kvisual_trigger_test::TrigProp;
using kvisual_trigger_test::TrigRecordingActions;
using kvisual_trigger_test::TrigTable;
using kvisual_trigger_test::TrigTick;
using PrefabActionsNames = std::vector<std::string>;

// Loads one set of crane actions under four instance keys, plus a level table whose actions reach
// into those copies, and checks by the recorded names which copies ran. SetUp builds the
// databases, loads the lists and links them last; the tests start an action through Run and
// compare CalledActions after emptying the record. An action's name ends in its key in decimal,
// with nothing added for key 0, so the recorded names tell the copies apart.
class PrefabActionsTest : public kvisual_trigger_test::TriggerFixture {
 protected:
  void SetUp() override {
    kvisual_trigger_test::TriggerFixture::SetUp();
    // The key is computed from the lower-case path, while L.Trigger.One spells the same instance
    // with capitals; the letter-case test rests on that difference.
    yard_ = KVISUAL::PrefabInstanceKey("yard.crane01.!crane!");
    const std::string record = TrigProp("Type", "PROPERTY_POOLSTRING", "RecordAction");
    ASSERT_TRUE(LoadDatabase("Crane", TrigTable("Crane.Trigger", "") + TrigTable("Crane.Trigger.Open", record) +
                                          TrigTable("Crane.Trigger.Open2", record) +
                                          TrigTable("Crane.Trigger.OpenX", record) +
                                          TrigTable("Crane.Trigger.Hook", TrigProp("Type", "PROPERTY_POOLSTRING",
                                                                                   "DelegateAction"))));
    // A name that an unescaped "Crane.Trigger.Open" would also match.
    ASSERT_TRUE(LoadDatabase("CraneX", TrigTable("CraneX.Trigger", "") + TrigTable("CraneX.Trigger.Open", record)));
    // One and Link pair their arrays by index, and in both the second pair is there to be left
    // out: One names an instance that is not loaded, and Link takes as its source
    // Crane.Trigger.Open, a RecordAction where a DelegateAction is needed.
    ASSERT_TRUE(LoadDatabase(
        "L", TrigRecordingActions("L.Trigger") +
                 TrigTable("L.Trigger.All", TrigProp("Type", "PROPERTY_POOLSTRING", "PrefabTriggerAction") +
                                                TrigArray("Action", "PROPERTY_POOLSTRING", {"Crane.Trigger.Open"})) +
                 TrigTable("L.Trigger.One",
                           TrigProp("Type", "PROPERTY_POOLSTRING", "PrefabTriggerInstanceAction") +
                               TrigArray("InstancePath", "PROPERTY_POOLSTRING", {"Yard.Crane01.!Crane!", "nowhere"}) +
                               TrigArray("Action", "PROPERTY_POOLSTRING", {"Crane.Trigger.Open", "Crane.Trigger.Open"})) +
                 TrigTable("L.Trigger.Link",
                           TrigProp("Type", "PROPERTY_POOLSTRING", "PrefabLinkAction") +
                               TrigArray("InstancePath", "PROPERTY_POOLSTRING", {"yard.crane01.!crane!", "yard.crane01.!crane!"}) +
                               TrigArray("PrefabAction", "PROPERTY_POOLSTRING", {"Crane.Trigger.Hook", "Crane.Trigger.Open"}) +
                               TrigArray("TargetAction", "PROPERTY_POOLSTRING", {"L.Trigger.A", "L.Trigger.B"}))));
    // The level's own copy (key 0) and three instances.
    for (uint32_t key : {0u, 1234u, 5678u, yard_}) {
      triggerLists_.emplace_back(triggers_->LoadTriggers(KCORE::PropertyPath("Crane.Trigger"), nullptr, key));
    }
    LoadTriggers("CraneX.Trigger");
    LoadTriggers("L.Trigger");
    triggers_->LoadAll();
    triggers_->LinkAll();
  }
  // A failed ASSERT leaves only Run, not the calling test: a key that is not found is reported and
  // the test goes on with nothing executed.
  void Run(const char* key) {
    KVISUAL::TriggerAction* action = triggers_->FindAction(key);
    ASSERT_NE(action, nullptr) << key;
    KVISUAL::EffectContext context;
    action->Execute(TrigTick(16, 16), &context);
  }
  uint32_t yard_ = 0;
};

TEST_F(PrefabActionsTest, PatternActionReachesTheLevelAndEveryInstanceByLiteralName) {
  Calls().clear();
  Run("L.Trigger.All");
  PrefabActionsNames called = CalledActions();
  std::sort(called.begin(), called.end());
  // Open2 is a name of its own and has its copies too; digits follow both.
  PrefabActionsNames expected;
  for (const char* name : {"Crane.Trigger.Open", "Crane.Trigger.Open2"}) {
    // Two names times four keys give eight entries. The copy of Open2 under key 1234 is
    // Crane.Trigger.Open21234: only digits follow Open, just as in Crane.Trigger.Open1234, whereas
    // OpenX has a letter there.
    for (const std::string& key : {std::string(), std::string("1234"), std::string("5678"), std::to_string(yard_)}) {
      expected.push_back(name + key);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(called, expected) << "not OpenX, nor CraneX.Trigger.Open";
}

TEST_F(PrefabActionsTest, InstanceActionReachesOneInstanceWhateverTheLetterCase) {
  Calls().clear();
  Run("L.Trigger.One");
  // The exact one-entry list also shows that the unknown instance adds no call and that the
  // level's own copy is not touched.
  EXPECT_EQ(CalledActions(), (PrefabActionsNames{"Crane.Trigger.Open" + std::to_string(yard_)}));
}

TEST_F(PrefabActionsTest, LinksConnectOnEachExecutionAndAResetDropsThem) {
  auto* link = dynamic_cast<KVISUAL::PrefabLinkAction*>(triggers_->FindAction("L.Trigger.Link"));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetPairCount(), 1u) << "a source that is no delegate action is dropped";
  const std::string hook = "Crane.Trigger.Hook" + std::to_string(yard_);
  Run("L.Trigger.Link");
  Run("L.Trigger.Link");
  Calls().clear();
  Run(hook.c_str());
  // Repeated links are not merged: two runs of the link connected L.Trigger.A twice, so one run of
  // the hook calls it twice. L.Trigger.B is absent because its pair was dropped.
  EXPECT_EQ(CalledActions(), (PrefabActionsNames{"L.Trigger.A", "L.Trigger.A"}));
  // A re-link of everything (a reset) empties the hook until linked again.
  triggers_->LinkAll();
  Calls().clear();
  Run(hook.c_str());
  EXPECT_TRUE(CalledActions().empty());
  Run("L.Trigger.Link");
  Run(hook.c_str());
  // One call, not three: the two links made before LinkAll are gone and only the new one is left.
  EXPECT_EQ(CalledActions(), (PrefabActionsNames{"L.Trigger.A"}));
}

}  // namespace
