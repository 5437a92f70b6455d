/*
 * Runs keyed timelines against actions that record their calls. A timeline is built from three
 * parallel arrays of times, commands and targets, loaded through the fixture's manager, and then
 * stepped with chosen ticks. The tests compare the recorded calls and check that instances are
 * returned to their pool after a normal end, a stop, a reload or a refused start. Key times are in
 * seconds and ticks in milliseconds.
 */
#include "kvisual/effect/TriggerEffect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvisual/effect/EffectManager.h"
#include "kvisual/trigger/TriggerFixture.h"

namespace {

using kvisual_trigger_test::TrigArray;
using kvisual_trigger_test::Calls;
using kvisual_trigger_test::TrigProp;
using kvisual_trigger_test::TrigTable;
using kvisual_trigger_test::TrigTick;
using FxStrings = std::vector<std::string>;

class TriggerEffectTest : public kvisual_trigger_test::TriggerFixture {
 protected:
  // Actions Fx.A, Fx.B, Fx.C and a timeline Fx.Line of the keys given.
  void LoadTimeline(const FxStrings& times, const FxStrings& commands, const FxStrings& targets) {
    std::string tables = TrigTable("Fx", "") + kvisual_trigger_test::TrigRecordingActions("Fx");
    // Entry i of each array makes up key i, so the three lists must have the same length; one test
    // below passes unequal ones on purpose.
    tables += TrigTable("Fx.Line", TrigProp("Type", "PROPERTY_POOLSTRING", "TriggerEffect") +
                                   TrigArray("Time", "PROPERTY_FLOAT", times) + TrigArray("Command", "PROPERTY_UINT8", commands) +
                                   TrigArray("Target", "PROPERTY_POOLSTRING", targets));
    ASSERT_TRUE(LoadDatabase("Fx", tables));
    LoadEffects("Fx");
    effects_->InitEffects();
    line_ = effects_->FindEffect("Fx.Line");
    ASSERT_NE(line_, 0u);
  }
  // The owner's variable outlives the record: the manager zeroes it.
  void Start(uint32_t& slot) {
    // Starting at time 0 with a step of 0 runs no key yet; the first update does.
    effects_->StartEffectAt(line_, TrigTick(0, 0), KCORE::Matrix4(), 0xFFFFFFFFu, &slot);
  }
  // The cast holds because Fx.Line was loaded with the type TriggerEffect. It needs LoadTimeline
  // to have set line_ first.
  KVISUAL::TriggerEffect* Line() { return static_cast<KVISUAL::TriggerEffect*>(effects_->GetDefinition(line_)); }
  uint32_t line_ = 0;
};

TEST_F(TriggerEffectTest, KeysDueInOneFrameRunInKeyOrder) {
  LoadTimeline({"0", "0.5", "0.5", "2"}, {"0", "0", "0", "0"}, {"Fx.A", "Fx.B", "Fx.C", "Fx.A"});
  uint32_t slot = 0;
  Start(slot);
  ASSERT_NE(slot, 0u);
  // One step of 1000 ms passes the keys at 0, 0.5 and 0.5. The two with equal times run in array
  // order, B before C.
  effects_->Update(TrigTick(1000, 1000));
  EXPECT_EQ(CalledActions(), (FxStrings{"Fx.A", "Fx.B", "Fx.C"}));
  // A key exactly one step ahead falls due in that step.
  effects_->Update(TrigTick(1000, 2000));
  EXPECT_EQ(CalledActions().size(), 4u);
  EXPECT_EQ(slot, 0u);  // the last key ran and no sub-effect lives
  EXPECT_EQ(Line()->GetInstanceCount(), 0u);
}

TEST_F(TriggerEffectTest, LoopCommandJumpsBackWheneverItsEndIsPassed) {
  // A at 0.5, loop at 1.0 for 2 s, B at 1.5, C at 5 (never reached).
  LoadTimeline({"0.5", "1", "1.5", "5"}, {"0", "12", "0", "0"}, {"Fx.A", "2", "Fx.B", "Fx.C"});
  uint32_t slot = 0;
  Start(slot);
  for (uint32_t t = 1; t <= 8; ++t) effects_->Update(TrigTick(500, t * 500));
  // 0.5 A, 1.0 loop, 1.5 B, 3.0 back to 1.0 (the loop key again), 3.5 B...
  EXPECT_EQ(CalledActions(), (FxStrings{"Fx.A", "Fx.B", "Fx.B"}));
  EXPECT_NE(slot, 0u);
  effects_->StopEffect(&slot);
  effects_->Update(TrigTick(500, 4500));
  EXPECT_EQ(Line()->GetInstanceCount(), 0u);
}

TEST_F(TriggerEffectTest, KeysAfterAStopCommandRunNothing) {
  LoadTimeline({"0", "0.1", "0.2"}, {"0", "13", "0"}, {"Fx.A", "", "Fx.B"});
  uint32_t slot = 0;
  Start(slot);
  // All three keys fall within this step, so B would run here if the stop at 0.1 did not end the
  // timeline first.
  effects_->Update(TrigTick(1000, 1000));
  EXPECT_EQ(CalledActions(), (FxStrings{"Fx.A"}));
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(Line()->GetInstanceCount(), 0u);
}

TEST_F(TriggerEffectTest, StartingAnActiveInstanceDoesNotRewindItResetDoes) {
  LoadTimeline({"0", "1"}, {"0", "0"}, {"Fx.A", "Fx.B"});
  // This test calls the definition directly, so it holds the handle and context that a manager
  // record would otherwise keep.
  KVISUAL::EffectDataHandle handle;
  KVISUAL::EffectContext context;
  KVISUAL::TriggerEffect* line = Line();
  ASSERT_TRUE(line->Start(&handle, TrigTick(0, 0), &context));
  line->Update(&handle, TrigTick(500, 500), &context);
  ASSERT_TRUE(line->Start(&handle, TrigTick(0, 500), &context));  // shares it: no rewind
  // The timeline goes from 0.5 to 1.0 and runs B. Had the second start rewound it, this step would
  // run A again and not reach B.
  line->Update(&handle, TrigTick(500, 1000), &context);
  EXPECT_EQ(CalledActions(), (FxStrings{"Fx.A", "Fx.B"}));
  handle.Release();  // the second start's reference
  // Two starts took two references. One went with the release above, so this Stop drops the last
  // and the handle becomes invalid.
  line->Stop(&handle);
  EXPECT_FALSE(handle.IsValid());
}

TEST_F(TriggerEffectTest, FullPoolRefusesTheStartWithoutTouchingOtherInstances) {
  // The key at 100 s keeps each instance alive, so none gives its place back while the pool fills.
  LoadTimeline({"0", "100"}, {"0", "0"}, {"Fx.A", "Fx.B"});
  std::vector<KVISUAL::EffectDataHandle> handles(1000);
  KVISUAL::EffectContext context;
  uint32_t started = 0;
  for (auto& h : handles) started += Line()->Start(&h, TrigTick(0, 0), &context) ? 1 : 0;
  EXPECT_EQ(started, 999u);  // the pool keeps its last slot
  EXPECT_FALSE(handles.back().IsValid());
  // The last handle was refused its start and is invalid; stopping it must not lower another
  // instance's count.
  for (auto& h : handles) Line()->Stop(&h);
  EXPECT_EQ(Line()->GetInstanceCount(), 0u);
}

TEST_F(TriggerEffectTest, AReloadEndsRunningInstancesInsteadOfLeavingThemBehind) {
  LoadTimeline({"0", "100"}, {"0", "0"}, {"Fx.A", "Fx.B"});
  uint32_t slot = 0;
  Start(slot);
  effects_->Update(TrigTick(16, 16));
  ASSERT_NE(slot, 0u);
  ASSERT_EQ(Line()->GetInstanceCount(), 1u);
  Line()->LoadProperties();  // what an edit of the table does
  effects_->Update(TrigTick(16, 32));
  // The owner learns of the reload as of any other end: its variable is 0 after the update.
  EXPECT_EQ(slot, 0u);
  EXPECT_EQ(Line()->GetInstanceCount(), 0u);
  // The slots belong to the manager's shared storage, not to the definition, so a reference lost
  // in the reload would still be counted here.
  EXPECT_EQ(effects_->GetTriggerEffectStorage().pool.GetRefCount(0), 0u);
}

TEST_F(TriggerEffectTest, UnequalArraysKeepThePreviousKeys) {
  LoadTimeline({"0", "1"}, {"0"}, {"Fx.A", "Fx.B"});
  // Two times against one command: the arrays are rejected as a whole. This is the first load, so
  // the keys kept from before are none.
  EXPECT_TRUE(Line()->GetKeys().empty());
  uint32_t slot = 0;
  Start(slot);
  effects_->Update(TrigTick(16, 16));
  EXPECT_TRUE(Calls().empty());
  // A timeline without keys calls nothing and does not stay running.
  EXPECT_EQ(slot, 0u);
}

}  // namespace
