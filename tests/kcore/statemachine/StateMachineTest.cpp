/*
 * Drives state machines by hand and compares the exact order of the callbacks they make. The
 * recording states write lines such as "enter:A" into one shared log; a test queues or fires
 * transitions, runs one Update through Step, and compares what that Update logged. The composite
 * fixture adds a machine inside a state, to show how linked transitions cross the border between
 * the two levels within a single Update. The remaining tests cover naming, failed creation,
 * choices, tagged values, stopping, destruction and the limits of the queue.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StateMachineTestSupport.h"
#include "kcore/debug/Fatal.h"

using namespace smtest;
using KCORE::StateBase;
using KCORE::StateMachine;
using KCORE::Transition;
using Lines = std::vector<std::string>;

namespace {

class StateMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating states needs the factories, so the machine is attached before any test adds one.
    f.Attach(m);
    Log().clear();
  }
  StateBase* Add(const char* name) { return m.CreateState(name, nullptr); }
  // Returns a copy of what this one Update logged. Clearing first also drops the lines of calls
  // made between two steps.
  Lines Step() {
    Log().clear();
    m.Update(frame);
    return Log();
  }
  // Starts the machine in its "Initial" state's "Initial" transition.
  void Start() {
    m.QueueTransition(m.FindState("Initial")->FindTransition("Initial"));
    m.Update(frame);
    Log().clear();
  }

  // The factories must outlive the machine, which keeps pointers to them; members are destroyed in
  // reverse order.
  Factories f;
  StateMachine m;
  KENGINE::FrameRecord frame{};
};

// The number is the count of objects already in the map that takes the new one. After a, b and c,
// the nameless transition is Unknown[3], while the first choice is Unknown[0] again because
// choices have a map of their own.
TEST_F(StateMachineTest, UnnamedObjectsAreNumberedByTheirMap) {
  EXPECT_STREQ(m.CreateState(nullptr, nullptr)->GetName().c_str(), "Unknown[0]");
  EXPECT_STREQ(m.CreateState(nullptr, "RecState")->GetName().c_str(), "Unknown[1]");
  StateBase* s = Add("S");
  for (const char* n : {"a", "b", "c"}) ASSERT_NE(s->AddTransition(n, s, nullptr), nullptr);
  EXPECT_STREQ(s->AddTransition(nullptr, s, nullptr)->GetName().c_str(), "Unknown[3]");
  EXPECT_STREQ(m.CreateChoice(nullptr, "StaticChoice")->GetName().c_str(), "Unknown[0]");
  EXPECT_STREQ(m.CreateChoice(nullptr, "StaticChoice")->GetTypeName(), "StaticChoice");
}

TEST_F(StateMachineTest, CreationFailuresAndDuplicates) {
  // An unknown class gives null and adds nothing, so the name X is still free when it is created
  // below.
  EXPECT_EQ(m.CreateState("X", "NoSuchClass"), nullptr);
  EXPECT_EQ(m.FindState("X"), nullptr);
  EXPECT_EQ(m.CreateChoice("C", nullptr), nullptr);  // no default choice creator
  // The fallback is asked for class names the factory doesn't know. Returning null for any name
  // but "Late" keeps those creations failing.
  f.states.SetFallback([](const char* name) -> StateBase* {
    return std::string(name) == "Late" ? new RecState() : nullptr;
  });
  EXPECT_NE(m.CreateState("X", "Late"), nullptr);

  StateBase* first = Add("Dup");
  StateBase* second = Add("Dup");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // A second state of the same name is created all the same, but lookup by name keeps finding the
  // first, so the second is reachable only through its pointer.
  EXPECT_EQ(m.FindState("Dup"), first);

  StateBase* fin = m.CreateFinalState("End");
  ASSERT_TRUE(fin->IsFinalState());
  // A final state accepts no outgoing transitions and answers null.
  EXPECT_EQ(fin->AddTransition("t", first, nullptr), nullptr);
  EXPECT_TRUE(m.CreateInitialState("Start")->IsInitialState());
}

TEST_F(StateMachineTest, EnterActivateExitDeactivateInOrder) {
  StateBase* init = m.CreateInitialState("Initial");
  StateBase* a = Add("A");
  StateBase* b = Add("B");
  init->AddTransition("Initial", a, nullptr);
  a->AddTransition("next", b, nullptr);
  EXPECT_EQ(Step(), Lines{});
  m.QueueTransition(init->FindTransition("Initial"));
  // The initial state was never current: it is exited but has nothing to deactivate.
  EXPECT_EQ(Step(), (Lines{"exit:Initial", "enter:A", "activate:A"}));
  EXPECT_EQ(m.GetCurrent(), a);
  EXPECT_TRUE(a->IsActive());
  // The state that becomes current is also updated once in the Update that activated it.
  EXPECT_EQ(Rec(a)->updates, 1);
  a->FireNamedTransition("next");
  // Firing a name the state has no transition for queues nothing, hence the count of one.
  a->FireNamedTransition("absent");
  EXPECT_EQ(m.GetQueuedCount(), 1u);
  // Exit and enter come first as a pair, then the old state is deactivated and the new one
  // activated. A is thus still active while B is being entered.
  EXPECT_EQ(Step(), (Lines{"exit:A", "enter:B", "deactivate:A", "activate:B"}));
  EXPECT_EQ(Rec(b)->updates, 1);
  m.Render(frame);
  EXPECT_EQ(Rec(b)->renders, 1);
}

TEST_F(StateMachineTest, TwoQueuedTransitionsActivateOnlyTheLastTarget) {
  StateBase* s1 = Add("S1");
  StateBase* s2 = Add("S2");
  StateBase* s3 = Add("S3");
  Transition* init = m.CreateInitialState("Initial")->AddTransition("Initial", s1, nullptr);
  s1->AddTransition("go", s2, nullptr);
  s2->AddTransition("go", s3, nullptr);
  m.QueueTransition(init);
  Step();
  s1->FireNamedTransition("go");
  // S2 is not current yet, but firing on it still queues its transition behind S1's.
  s2->FireNamedTransition("go");
  // Both exits run before both enters, so S2 is exited before it is entered. As a mere stop on the
  // way it is neither activated nor deactivated; only S1, which was active, and S3, the last
  // target, are.
  EXPECT_EQ(Step(), (Lines{"exit:S1", "exit:S2", "enter:S2", "enter:S3", "deactivate:S1", "activate:S3"}));
  EXPECT_EQ(m.GetCurrent(), s3);
  EXPECT_EQ(m.GetLeaving(), nullptr);
}

TEST_F(StateMachineTest, TransitionFiredOnEnterRunsInTheSameUpdate) {
  StateBase* a = Add("A");
  StateBase* b = Add("B");
  // Makes A fire "on" from its enter callback, while the machine is still busy with the transition
  // that leads to it.
  Rec(a)->fireOnEnter = "on";
  a->AddTransition("on", b, nullptr);
  Transition* init = m.CreateInitialState("Initial")->AddTransition("Initial", a, nullptr);
  m.QueueTransition(init);
  // The new transition waits for a second pass: A is activated first and only then left. Only B,
  // which is current at the end, gets an update.
  EXPECT_EQ(Step(), (Lines{"exit:Initial", "enter:A", "activate:A", "exit:A", "enter:B", "deactivate:A",
                           "activate:B"}));
  EXPECT_EQ(m.GetCurrent(), b);
  EXPECT_EQ(Rec(b)->updates, 1);
}

TEST_F(StateMachineTest, FinalStateLeavesNoCurrentState) {
  StateBase* a = Add("A");
  StateBase* end = m.CreateFinalState("End");
  m.CreateInitialState("Initial")->AddTransition("Initial", a, nullptr);
  a->AddTransition("done", end, nullptr);
  Start();
  a->FireNamedTransition("done");
  Step();
  // Reaching a final state ends the machine with no current state, and further updates log
  // nothing.
  EXPECT_EQ(m.GetCurrent(), nullptr);
  EXPECT_EQ(Step(), Lines{});
  // A transition without a target also leaves the machine without a state.
  StateBase* b = Add("B");
  b->AddTransition("nowhere", nullptr, nullptr);
  // A machine that has ended can be started again by queuing its initial transition, and A becomes
  // current once more.
  m.QueueTransition(m.FindState("Initial")->FindTransition("Initial"));
  Step();
  ASSERT_EQ(m.GetCurrent(), a);
}

// Outer machine: Initial -> S1 -> C (composite) -> S3; inside C: In -> X -> Done.
class CompositeTest : public StateMachineTest {
 protected:
  void SetUp() override {
    // The base set-up attaches the factories and has to come before the first Add.
    StateMachineTest::SetUp();
    s1 = Add("S1");
    c = m.CreateSubMachineState("C", nullptr);
    s3 = Add("S3");
    m.CreateInitialState("Initial")->AddTransition("Initial", s1, nullptr);
    toC = s1->AddTransition("toC", c, nullptr);
    out = c->AddTransition("out", s3, nullptr);
    // The composite state comes with its inner machine already made, at index 0.
    sub = c->GetSubMachine(0);
    in = sub->CreateInitialState("In");
    x = sub->CreateState("X", nullptr);
    done = sub->CreateState("Done", nullptr);
    in->AddTransition("start", x, nullptr);
    x->AddTransition("finish", done, nullptr);
    // The link is resolved when this is called: toC is tied to the transition that In has at that
    // moment, so "start" must already exist. Exit links are left to the tests that need them.
    sub->LinkEntryPoint(toC, "In");
  }
  StateBase *s1, *c, *s3, *in, *x, *done;
  StateMachine* sub;
  Transition *toC, *out;
};

TEST_F(CompositeTest, EntryLinkEntersTheInnerStateInTheSameUpdate) {
  // The inner machine takes over the factory and context of the outer one and knows the state it
  // belongs to.
  EXPECT_EQ(sub->GetParentState(), c);
  EXPECT_EQ(sub->GetStateFactory(), &f.states);
  EXPECT_EQ(sub->GetContext(), &f.context);
  EXPECT_EQ(toC->GetLinkedTransition(), in->FindTransition("start"));
  Start();
  s1->FireNamedTransition("toC");
  const Lines log = Step();
  // The linked pair runs as one step: both sources are exited, then C and X are entered, outer
  // before inner. In is exited although it was never current, just like the outer initial state.
  EXPECT_EQ(log, (Lines{"exit:S1", "exit:In", "enter:C", "enter:X", "deactivate:S1", "activate:C", "activate:X"}));
  EXPECT_EQ(m.GetCurrent(), c);
  EXPECT_EQ(sub->GetCurrent(), x);
  EXPECT_EQ(m.FindObject("C.X"), x);
  // A path can't be followed through S1, which has no state X inside it, and gives null just as an
  // unknown last name does.
  EXPECT_EQ(m.FindObject("S1.X"), nullptr);
  EXPECT_EQ(m.FindObject("C.Nope"), nullptr);
  EXPECT_EQ(StateBase::ResolveTransition(toC), in->FindTransition("start"));
}

TEST_F(CompositeTest, ExitLinkLeavesTheCompositeInTheSameUpdate) {
  sub->LinkExitPoint(out, "Done");
  // The exit link goes to inner transitions that target Done. "finish" does; "start" targets X and
  // stays unlinked.
  EXPECT_EQ(x->FindTransition("finish")->GetLinkedTransition(), out);
  EXPECT_EQ(in->FindTransition("start")->GetLinkedTransition(), nullptr);
  Start();
  s1->FireNamedTransition("toC");
  Step();
  x->FireNamedTransition("finish");
  const Lines log = Step();
  // Inner steps come before outer ones in each phase. Done is entered and activated even though C
  // is left in the same Update, and this log has no exit or deactivation for it.
  EXPECT_EQ(log, (Lines{"exit:X", "exit:C", "enter:Done", "enter:S3", "deactivate:X", "activate:Done",
                        "deactivate:C", "activate:S3"}));
  EXPECT_EQ(m.GetCurrent(), s3);
}

TEST_F(CompositeTest, ExitLinkWithoutSuchStateLinksTargetlessTransitions) {
  // Has no target, so it is the one the fallback can link when no state has the exit's name.
  // "finish" targets Done and is left alone.
  Transition* loose = x->AddTransition("loose", nullptr, nullptr);
  sub->LinkExitPoint(out, "NoSuchExit");
  EXPECT_EQ(loose->GetLinkedTransition(), out);
  EXPECT_EQ(x->FindTransition("finish")->GetLinkedTransition(), nullptr);
  sub->LinkEntryPoint(out, "NoSuchState");  // links nothing
  EXPECT_EQ(out->GetLinkedTransition(), nullptr);
}

TEST_F(CompositeTest, LeavingACompositeExitsTheIdleInnerStateFirst) {
  Start();
  s1->FireNamedTransition("toC");
  Step();
  c->FireNamedTransition("out");
  // Nothing was queued inside C, but X was still current there. It is exited and deactivated ahead
  // of C, so no inner state outlives its composite.
  EXPECT_EQ(Step(), (Lines{"exit:X", "exit:C", "enter:S3", "deactivate:X", "deactivate:C", "activate:S3"}));
  EXPECT_EQ(sub->GetCurrent(), nullptr);
  EXPECT_EQ(sub->GetLeaving(), nullptr);
  EXPECT_EQ(Step(), Lines{});
}

TEST_F(CompositeTest, InputGoesToTheInnerStateFirst) {
  KCORE::InputEvent event;
  event.code = 7;
  EXPECT_FALSE(m.DispatchInput(frame, event));  // nothing current yet
  Start();
  s1->FireNamedTransition("toC");
  Step();
  Log().clear();
  // The event is offered to X first and then to C. Neither consumes it, so the answer is false.
  EXPECT_FALSE(m.DispatchInput(frame, event));
  EXPECT_EQ(Log(), (Lines{"input:X", "input:C"}));
  // With its code matched, X consumes the event and C no longer sees it.
  Rec(x)->consumeCode = 7;
  Log().clear();
  EXPECT_TRUE(m.DispatchInput(frame, event));
  EXPECT_EQ(Log(), Lines{"input:X"});
  // As a handler the machine answers false for a consumed event ...
  EXPECT_FALSE(m.HandleInput(frame, event));
  // ... and otherwise what its tag's handler answers.
  struct Yes : KCORE::InputHandler {
    bool HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent&) override { return true; }
  } yes;
  // The tag carries the handler's address as an integer, and HandleInput falls back to that
  // handler for events no state consumes.
  m.SetTag(reinterpret_cast<uintptr_t>(&yes));
  // Code 0 no longer matches the event's 7, so it passes both states and reaches the tag's
  // handler.
  Rec(x)->consumeCode = 0;
  EXPECT_TRUE(m.HandleInput(frame, event));
}

TEST_F(CompositeTest, StopExitsAndDeactivatesEveryLevelOnce) {
  Start();
  s1->FireNamedTransition("toC");
  Step();
  Log().clear();
  m.Stop();
  // Stop finishes one level before the next: X is exited and deactivated, then C. Leaving by a
  // transition, by contrast, exits both before deactivating either.
  EXPECT_EQ(Log(), (Lines{"exit:X", "deactivate:X", "exit:C", "deactivate:C"}));
  EXPECT_TRUE(m.IsStopped());
}

TEST(StateMachineDestruction, UnstoppedMachineDeactivatesInnermostFirst) {
  Factories f;
  Log().clear();
  {
    StateMachine m;
    f.Attach(m);
    StateBase* c = m.CreateSubMachineState("C", nullptr);
    StateBase* in = c->GetSubMachine(0)->CreateState("X", nullptr);
    Transition* t = m.CreateInitialState("Initial")->AddTransition("Initial", c, nullptr);
    // The entry link needs a transition on the state it names, and X would otherwise have none.
    in->AddTransition("self", in, nullptr);
    c->GetSubMachine(0)->LinkEntryPoint(t, "X");
    m.QueueTransition(t);
    m.Update(KENGINE::FrameRecord{});
    Log().clear();
  }
  // The inner block has ended and destroyed the machine. Without a Stop, the active states are
  // only deactivated, with no exit lines.
  EXPECT_EQ(Log(), (Lines{"deactivate:X", "deactivate:C"}));
}

TEST_F(StateMachineTest, ChoicesPickByTaggedAndStaticValue) {
  StateBase* a = Add("A");
  StateBase* b = Add("B");
  StateBase* d = Add("D");
  auto* tag = static_cast<TagChoice*>(m.CreateChoice("Tag", "TagChoice"));
  auto* fixed = static_cast<KCORE::StaticChoice*>(m.CreateChoice("Fixed", "StaticChoice"));
  // Without a target, this transition leads wherever its choice points.
  Transition* toTag = m.CreateInitialState("Initial")->AddTransition("Initial", nullptr, nullptr);
  toTag->SetChoice(tag);
  tag->AddTransition("toB", b, nullptr);
  // Choices can be chained: with "Pick" set to toFixed, the tag choice hands the decision on to
  // the static one.
  tag->AddTransition("toFixed", nullptr, nullptr)->SetChoice(fixed);
  fixed->AddTransition("toA", a, nullptr);
  fixed->AddTransition("toD", d, nullptr);
  // Transitions owned by a choice have no source state, so code that reads the source must allow
  // for null.
  EXPECT_EQ(tag->FindTransition("toB")->GetSource(), nullptr);

  tag->SetTaggedValue("Pick", "toB");
  m.QueueTransition(toTag);
  Step();
  EXPECT_EQ(m.GetCurrent(), b);

  tag->SetTaggedValue("Pick", "toFixed");
  fixed->SetTransitionName("toD");
  // Resolving follows the chain of choices to the transition that will really be taken, without
  // queuing anything or changing the current state.
  EXPECT_EQ(StateBase::ResolveTransition(toTag), fixed->FindTransition("toD"));
  m.QueueTransition(toTag);
  Step();
  EXPECT_EQ(m.GetCurrent(), d);

  // A static choice whose name was never set selects the unnamed-by-empty-text transition, or null.
  fixed->SetTransitionName(nullptr);
  EXPECT_EQ(fixed->Select(), nullptr);
  tag->SetTaggedValue("Pick", "none");
  // When a choice names a transition it doesn't have, the whole chain resolves to null.
  EXPECT_EQ(StateBase::ResolveTransition(toTag), nullptr);
}

// An f or F after a dot or colon marks a float, so " .f2.5" is 2.5 in spite of its leading space.
// Text that begins with a number is an integer and the rest is ignored: "1 < 2" gives 1. Other
// text keeps its spaces, and ".x" has no kind.
TEST_F(StateMachineTest, TaggedValuesAreClassified) {
  struct Case {
    const char* text;
    uint32_t kind;
    int integer;
    float number;
    const char* asText;
  } cases[] = {
      {" .f2.5", KCORE::TaggedValue::Float, 0, 2.5f, ""},
      {":F-1", KCORE::TaggedValue::Float, 0, -1.0f, ""},
      {"-3", KCORE::TaggedValue::Integer, -3, 0.0f, ""},
      {"1 < 2", KCORE::TaggedValue::Integer, 1, 0.0f, ""},
      {"abc", KCORE::TaggedValue::Text, 0, 0.0f, "abc"},
      {"  x", KCORE::TaggedValue::Text, 0, 0.0f, "  x"},
      {".x", KCORE::TaggedValue::None, 0, 0.0f, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KCORE::TaggedValues values;
    values.Set("v", c.text);
    const KCORE::TaggedValue* v = values.Find("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->kind, c.kind);
    EXPECT_EQ(v->integer, c.integer);
    EXPECT_FLOAT_EQ(v->number, c.number);
    KCORE::String text, raw;
    // Reading as text succeeds for any value that exists, but gives an empty string unless the
    // kind is Text. The raw form returns what was set, whatever the kind.
    EXPECT_TRUE(values.GetString("v", &text));
    EXPECT_STREQ(text.c_str(), c.asText);
    EXPECT_TRUE(values.GetRaw("v", &raw));
    EXPECT_STREQ(raw.c_str(), c.text);
  }
  KCORE::TaggedValues values;
  values.Set("v", "1");
  // Setting a name again replaces both the value and its kind.
  values.Set("v", "two");
  KCORE::String text;
  EXPECT_TRUE(values.GetString("v", &text));
  EXPECT_STREQ(text.c_str(), "two");
  EXPECT_FALSE(values.GetString("w", &text));
}

// Once the error is raised, Update must leave the queued transition where it is: the child exits
// with 0 only if there is no current state and the queue still holds one entry, and with 2
// otherwise.
TEST_F(StateMachineTest, NothingAdvancesAfterAFatalDiskError) {
  StateBase* a = Add("A");
  Transition* init = m.CreateInitialState("Initial")->AddTransition("Initial", a, nullptr);
  // The flag is never cleared, so the check runs in a child process.
  EXPECT_EXIT(
      {
        KCORE::SetFatalDiskErrorHandler([](const char*) {});
        KCORE::FatalDiskError("save.dat");
        m.QueueTransition(init);
        m.Update(frame);
        // _Exit: the forked child has none of the other threads, so a leak check at
        // exit would count what their stacks hold (threads left by earlier tests).
        std::_Exit(m.GetCurrent() == nullptr && m.GetQueuedCount() == 1 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// A global because the handler is a plain function and has no other place to leave the message.
std::string g_machineFatal;
bool CaptureMachineFatal(const char*, int, const char* message) {
  g_machineFatal = message;
  return false;
}

TEST_F(StateMachineTest, SeventeenthQueuedTransitionIsRefusedWithTheMachineNamed) {
  StateBase* c = m.CreateSubMachineState("Outer", nullptr);
  StateMachine* sub = c->GetSubMachine(0);
  StateBase* a = sub->CreateState("A", nullptr);
  Transition* t = a->AddTransition("loop", a, nullptr);
  // The earlier handler is kept and put back before the checks below, so that later tests don't
  // run with the capturing one.
  auto previous = KCORE::SetFatalErrorHandler(CaptureMachineFatal);
  g_machineFatal.clear();
  // Sixteen entries fill the queue without an error. No Update runs in between, so nothing is
  // taken out.
  for (int i = 0; i < 16; ++i) sub->QueueTransition(t);
  EXPECT_TRUE(g_machineFatal.empty());
  sub->QueueTransition(t);
  KCORE::SetFatalErrorHandler(previous);
  // The seventeenth is dropped and the sixteen before it stay queued. The message names the state
  // that holds the inner machine and the limit.
  EXPECT_EQ(sub->GetQueuedCount(), 16u);
  EXPECT_NE(g_machineFatal.find("Outer"), std::string::npos) << g_machineFatal;
  EXPECT_NE(g_machineFatal.find("16"), std::string::npos) << g_machineFatal;
}

}  // namespace
