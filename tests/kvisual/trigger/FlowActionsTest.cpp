/*
 * Runs the trigger actions that steer other actions, triggers and properties: counters, property
 * changes, state switches, trigger starts and delegates. Each test writes its tables as text, and
 * LoadLevel loads them next to recording actions such as L.Trigger.A, then links them. Run
 * executes an action directly by its key, and the test reads the effect from the recorded calls,
 * the property pool or the trigger's state. Linking also resets run-time state, which two tests
 * check by calling LinkAll again.
 */
#include "kvisual/trigger/FlowActions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvisual/trigger/Trigger.h"
#include "kvisual/trigger/TriggerFixture.h"

namespace {

using kvisual_trigger_test::TrigArray;
using kvisual_trigger_test::Calls;
using kvisual_trigger_test::TrigProp;
using kvisual_trigger_test::TrigTable;
using kvisual_trigger_test::TrigTick;
using FxStrings = std::vector<std::string>;

class FlowActionsTest : public kvisual_trigger_test::TriggerFixture {
 protected:
  // Puts the recording actions and the test's tables under L.Trigger. LinkAll has to follow
  // LoadAll, because actions refer to others by key and the targets must be loaded by then.
  void LoadLevel(const std::string& tables) {
    ASSERT_TRUE(LoadDatabase("L", TrigTable("L", "") + TrigTable("L.Trigger", "") +
                                      kvisual_trigger_test::TrigRecordingActions("L.Trigger") + tables));
    LoadTriggers("L.Trigger");
    triggers_->LoadAll();
    triggers_->LinkAll();
  }
  // Executes the action the given number of times with the same tick and no effect context,
  // without any trigger firing it. An unknown key fails the test before the pointer is used.
  void Run(const char* key, int times = 1) {
    KVISUAL::TriggerAction* action = triggers_->FindAction(key);
    ASSERT_NE(action, nullptr) << key;
    for (int i = 0; i < times; ++i) action->Execute(TrigTick(16, 16), nullptr);
  }
};

TEST_F(FlowActionsTest, CounterFiresEachEntryOnceWhenItsCountIsReached) {
  LoadLevel(TrigTable("L.Trigger.Count", TrigProp("Type", "PROPERTY_POOLSTRING", "CounterAction") +
                                         TrigArray("Count", "PROPERTY_INT", {"2", "2", "5"}) +
                                         TrigArray("Action", "PROPERTY_POOLSTRING",
                                               {"L.Trigger.A", "L.Trigger.B", "L.Trigger.C"})) +
            TrigTable("L.Trigger.Zero", TrigProp("Type", "PROPERTY_POOLSTRING", "CounterAction") +
                                        TrigArray("Count", "PROPERTY_INT", {"0", "1"}) +
                                        TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.Missing", "L.Trigger.C"})));
  // Counts are totals since the link, not gaps between entries: A and B both fire on execution 2,
  // C on execution 5 rather than 7, and execution 6 fires nothing more.
  const std::vector<FxStrings> expected = {{}, {"L.Trigger.A", "L.Trigger.B"}, {}, {}, {"L.Trigger.C"}, {}};
  for (size_t k = 0; k < expected.size(); ++k) {
    Calls().clear();
    Run("L.Trigger.Count");
    EXPECT_EQ(CalledActions(), expected[k]) << "execution " << k + 1;
  }
  // A missing action is dropped; the next entry keeps its own count.
  Calls().clear();
  // C fires on the first execution because it still has its count of 1. Had only the action list
  // been shortened, C would be paired with the 0 of the missing entry.
  Run("L.Trigger.Zero");
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.C"}));
  // A relink counts from zero again.
  triggers_->LinkAll();
  Calls().clear();
  // The counter had already run six times, so without the reset these two executions would fire
  // nothing.
  Run("L.Trigger.Count", 2);
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.A", "L.Trigger.B"}));
}

TEST_F(FlowActionsTest, ModifyPropertyRewritesTheValueInItsOwnType) {
  // The properties are created before LoadLevel, so they exist when the actions are loaded and
  // linked.
  pool_.Create<unsigned char>(KCORE::PropertyPath("Game.Byte"), 250);
  pool_.Create<int>(KCORE::PropertyPath("Game.Int"), -7);
  pool_.Create<float>(KCORE::PropertyPath("Game.Float"), 1.5f);
  pool_.Create<bool>(KCORE::PropertyPath("Game.Flag"), false);
  pool_.Create<unsigned short>(KCORE::PropertyPath("Game.Short"), 3);
  struct Case {
    const char* property;
    const char* operation;
  } cases[] = {{"Game.Byte", "v + 10"},
               {"Game.Int", "v * 2 - 0.5"},
               {"Game.Float", "math.sqrt(v * 6)"},
               {"Game.Flag", "v == 0"},
               {"Game.Short", "v - 4"}};
  std::string tables;
  // Numbers the tables M0, M1 and so on in the order of the cases, so the run loop can rebuild
  // each key from its index.
  int n = 0;
  for (const Case& c : cases) {
    tables += TrigTable("L.Trigger.M" + std::to_string(n++), TrigProp("Type", "PROPERTY_POOLSTRING", "ModifyPropertyAction") +
                                                            TrigProp("Property", "PROPERTY_POOLSTRING", c.property) +
                                                            TrigProp("Operation", "PROPERTY_POOLSTRING", c.operation));
  }
  LoadLevel(tables);
  for (int i = 0; i < n; ++i) Run(("L.Trigger.M" + std::to_string(i)).c_str());
  EXPECT_EQ(*pool_.GetValuePtr<unsigned char>(KCORE::PropertyPath("Game.Byte")), 4);  // 260 cut to the byte
  EXPECT_EQ(*pool_.GetValuePtr<int>(KCORE::PropertyPath("Game.Int")), -14);            // -14.5 truncated
  // The square root of 1.5 * 6 = 9.
  EXPECT_FLOAT_EQ(*pool_.GetValuePtr<float>(KCORE::PropertyPath("Game.Float")), 3.0f);
  // In Lua false == 0 is false, so a true result shows that the flag reaches the operation as the
  // number 0. The boolean it returns is accepted for a bool property.
  EXPECT_TRUE(*pool_.GetValuePtr<bool>(KCORE::PropertyPath("Game.Flag")));
  // 3 - 4 = -1 wraps around to the top of the unsigned 16-bit range.
  EXPECT_EQ(*pool_.GetValuePtr<unsigned short>(KCORE::PropertyPath("Game.Short")), 65535);
  // The write is announced like any change.
  EXPECT_GT(pool_.GetQueuedChangeCount(), 0u);
}

// Operations that do not parse, error, loop, reach beyond v and math, or
// give no number: reported once, the action inert, the value untouched.
TEST_F(FlowActionsTest, ModifyPropertyOperationsThatFailLeaveTheValueAlone) {
  pool_.Create<int>(KCORE::PropertyPath("Game.Int"), 5);
  pool_.Create<KCORE::String>(KCORE::PropertyPath("Game.Text"), KCORE::String("x"));
  // The endless loop is part of the test: Run returns only if the action cuts the operation off.
  // The texts with io, os, _G and getfenv try to reach beyond the two names an operation may use.
  const char* operations[] = {"v +",  "(function() while true do end end)()", "io.write('x')", "os.time()",
                              "{}",   "'text'",                               "nil",           "error('no')",
                              "_G.v", "getfenv(1)"};
  std::string tables;
  int n = 0;
  for (const char* op : operations) {
    tables += TrigTable("L.Trigger.M" + std::to_string(n++), TrigProp("Type", "PROPERTY_POOLSTRING", "ModifyPropertyAction") +
                                                            TrigProp("Property", "PROPERTY_POOLSTRING", "Game.Int") +
                                                            TrigProp("Operation", "PROPERTY_POOLSTRING", op));
  }
  tables += TrigTable("L.Trigger.OnText", TrigProp("Type", "PROPERTY_POOLSTRING", "ModifyPropertyAction") +
                                          TrigProp("Property", "PROPERTY_POOLSTRING", "Game.Text") +
                                          TrigProp("Operation", "PROPERTY_POOLSTRING", "v + 1"));
  LoadLevel(tables);
  for (int i = 0; i < n; ++i) {
    const std::string key = "L.Trigger.M" + std::to_string(i);
    // The second execution meets an action that has already failed, and it must leave the value
    // alone too.
    Run(key.c_str(), 2);
    auto* action = dynamic_cast<KVISUAL::ModifyPropertyAction*>(triggers_->FindAction(key.c_str()));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->HasFailed()) << operations[i];
    EXPECT_EQ(*pool_.GetValuePtr<int>(KCORE::PropertyPath("Game.Int")), 5) << operations[i];
  }
  auto* onText = dynamic_cast<KVISUAL::ModifyPropertyAction*>(triggers_->FindAction("L.Trigger.OnText"));
  // A text property is turned down earlier than a bad operation: the action is unarmed right after
  // linking, before it has run. The Run below only has to return without harm.
  EXPECT_FALSE(onText->IsArmed());
  Run("L.Trigger.OnText");
}

// The triggers give no Enabled value and so start out disabled. The key L.Trigger.Nope does not
// exist and must not stop the switching of L.Trigger.Timer listed before it.
TEST_F(FlowActionsTest, StateActionsSwitchTriggersAndGroups) {
  LoadLevel(TrigTable("L.Trigger.Timer", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger") +
                                         TrigArray("Time", "PROPERTY_FLOAT", {"0"}) +
                                         TrigArray("Action", "PROPERTY_POOLSTRING", {"L.Trigger.A"})) +
            TrigTable("L.Trigger.Set", "") +
            TrigTable("L.Trigger.Set.G1", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger")) +
            TrigTable("L.Trigger.Set.G2", TrigProp("Type", "PROPERTY_POOLSTRING", "TimedTrigger")) +
            TrigTable("L.Trigger.On", TrigProp("Type", "PROPERTY_POOLSTRING", "TriggerStateAction") +
                                      TrigProp("Enabled", "PROPERTY_BOOL", "1") +
                                      TrigArray("Trigger", "PROPERTY_POOLSTRING", {"L.Trigger.Timer", "L.Trigger.Nope"})) +
            TrigTable("L.Trigger.GroupOn", TrigProp("Type", "PROPERTY_POOLSTRING", "TriggerGroupStateAction") +
                                           TrigProp("Enabled", "PROPERTY_BOOL", "1") +
                                           TrigArray("Group", "PROPERTY_POOLSTRING", {"L.Trigger.Set"})) +
            TrigTable("L.Trigger.Go", TrigProp("Type", "PROPERTY_POOLSTRING", "DoTriggerAction") +
                                      TrigProp("Trigger", "PROPERTY_POOLSTRING", "L.Trigger.Timer")));
  auto* timer = dynamic_cast<KVISUAL::TimedTrigger*>(triggers_->FindTrigger("L.Trigger.Timer"));
  Run("L.Trigger.Go");  // disabled: does not start
  EXPECT_FALSE(timer->IsRunning());
  Run("L.Trigger.On");
  Run("L.Trigger.Go");
  EXPECT_TRUE(timer->IsRunning());
  // The timer's only time is 0, so the first update after the start already fires its action.
  triggers_->Update(TrigTick(16, 16));
  EXPECT_EQ(CalledActions(), (FxStrings{"L.Trigger.A"}));
  // The action names just the parent table L.Trigger.Set, and the triggers below it, G1 and G2,
  // are switched on.
  Run("L.Trigger.GroupOn");
  for (const char* k : {"L.Trigger.Set.G1", "L.Trigger.Set.G2"}) EXPECT_TRUE(triggers_->FindTrigger(k)->IsEnabled());
}

TEST_F(FlowActionsTest, DelegateCallsItsListenersInOrderAndARelinkEmptiesIt) {
  LoadLevel(TrigTable("L.Trigger.Hook", TrigProp("Type", "PROPERTY_POOLSTRING", "DelegateAction")));
  auto* hook = dynamic_cast<KVISUAL::DelegateAction*>(triggers_->FindAction("L.Trigger.Hook"));
  ASSERT_NE(hook, nullptr);
  // Static, so that the lambda below can use it without a capture and still convert to a plain
  // function pointer. It outlives the test body, hence the clear before use.
  static std::vector<int> order;
  order.clear();
  int first = 1, second = 2;
  auto note = [](void* o, const KENGINE::FrameRecord&, KVISUAL::EffectContext*) {
    order.push_back(*static_cast<int*>(o));
  };
  // Listeners are added after LoadLevel because linking empties the list. Each one brings its own
  // pointer, which is how the shared function tells 1 from 2.
  hook->AddListener(&first, note);
  hook->AddListener(&second, note);
  Run("L.Trigger.Hook");
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  triggers_->LinkAll();
  EXPECT_EQ(hook->GetListenerCount(), 0u);
  Run("L.Trigger.Hook");
  // The size is still 2 from the first run, so the emptied action called nobody.
  EXPECT_EQ(order.size(), 2u);
}

}  // namespace
