/*
 * Checks the life of a GameEngineState: the order in which the state and its attachments are told
 * of each step, the routing of input, what deactivation lets go, and the creation of states by a
 * state machine. A visit runs through Enter, Activate, Exit and Deactivate. The helper classes
 * write to one shared log, so the order across state, attachments and destructors can be compared
 * as a single list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/input/InputHandler.h"
#include "kengine/engine/GameEngineState.h"

using KENGINE::GameEngineState;

namespace {

// Global because attachments are deleted by the state and write here from their destructors, when
// the test no longer holds them.
std::vector<std::string> g_log;

class Noting : public KENGINE::StateAttachment {
 public:
  explicit Noting(std::string name) : name_(std::move(name)) {}
  ~Noting() override { g_log.push_back("delete " + name_); }
  void OnEnter() override { g_log.push_back("enter " + name_); }
  void OnActivate() override { g_log.push_back("activate " + name_); }
  void OnExit() override { g_log.push_back("exit " + name_); }
  void OnDeactivate() override { g_log.push_back("deactivate " + name_); }
  void OnProgress(float p) override { g_log.push_back("progress " + name_ + " " + std::to_string(int(p))); }

 private:
  std::string name_;
};

// Logs the phase from inside the hooks, which shows that the phase has already changed when a hook
// runs: 1 in OnEnter, 2 in OnActivate, 3 in OnExit and 4 in OnDeactivate.
class PhaseState : public GameEngineState {
 public:
  void OnEnter(const KENGINE::FrameRecord&) override { g_log.push_back("phase " + std::to_string(GetPhase())); }
  void OnActivate(const KENGINE::FrameRecord&) override { g_log.push_back("phase " + std::to_string(GetPhase())); }
  void OnExit(const KENGINE::FrameRecord&) override { g_log.push_back("phase " + std::to_string(GetPhase())); }
  void OnDeactivate(const KENGINE::FrameRecord&) override {
    g_log.push_back("phase " + std::to_string(GetPhase()));
  }
  bool OnInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& e) override { return e.code == 99; }
};

// Counts the events offered to it and consumes only code 1, so a test can tell an event that was
// passed on from one that stopped here.
class InputComponent : public KENGINE::GameComponent {
 public:
  InputComponent(KENGINE::GameClientServerBase* owner, const char* name) : GameComponent(owner, "", name) {}
  bool HandleInput(const KENGINE::FrameRecord&, const KCORE::InputEvent& e) override {
    ++seen;
    return e.code == 1;
  }
  int seen = 0;
};

class GameEngineStateTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // The log outlives a single test, so lines left by the previous one are dropped first.
    g_log.clear();
  }
  KENGINE::FrameRecord frame{};
};

TEST_F(GameEngineStateTest, AttachmentsHearEachStepAfterTheState) {
  PhaseState state;
  state.AddAttachment(new Noting("kept"));
  state.AddTemporaryAttachment(new Noting("first"));
  state.Enter(frame, nullptr);
  // Entering again deletes the temporary attachments left from the last visit.
  EXPECT_EQ(g_log, (std::vector<std::string>{"delete first", "phase 1", "enter kept"}));
  // Added after Enter, so it lives through the rest of the visit. It hears each step after the
  // kept attachment, and Deactivate deletes it once it has been told.
  state.AddTemporaryAttachment(new Noting("temp"));
  g_log.clear();
  state.Activate(frame);
  state.UpdateEntering(frame, 1.0f);
  state.Exit(frame, nullptr);
  state.Deactivate(frame);
  EXPECT_EQ(g_log, (std::vector<std::string>{"phase 2", "activate kept", "activate temp", "progress kept 1",
                                             "progress temp 1", "phase 3", "exit kept", "exit temp", "phase 4",
                                             "deactivate kept", "deactivate temp", "delete temp"}));
  EXPECT_EQ(state.GetPhase(), 0);
  EXPECT_EQ(state.GetTemporaryAttachmentCount(), 0u);
  g_log.clear();
}

TEST_F(GameEngineStateTest, InputGoesToTheStateThenToComponentsOfTheSourceController) {
  KENGINE::GameClient client(nullptr, "Client");
  // Made-up addresses that serve as identities of two controllers. No object lives there, so code
  // reached from this test may compare these pointers but must not follow them.
  auto* pad = reinterpret_cast<KCORE::InputController*>(0x10);
  auto* keys = reinterpret_cast<KCORE::InputController*>(0x20);
  auto* a = new InputComponent(&client, "A");
  auto* b = new InputComponent(&client, "B");
  PhaseState state;
  state.AddInputHandler(a, pad);
  state.AddInputHandler(a, keys);
  state.AddInputHandler(a, keys);
  state.AddInputHandlerByPath(&client, "B", keys);
  state.AddInputHandlerByPath(&client, "Missing", keys);
  // Five calls leave two entries, because the count is per component: A holds both controllers,
  // its repeated pair adds nothing, B is found by path, and the missing path is ignored.
  EXPECT_EQ(state.GetInputHandlerCount(), 2u);

  KCORE::InputEvent event;
  event.source = keys;
  event.code = 2;
  EXPECT_FALSE(state.HandleInput(frame, event));
  EXPECT_EQ(a->seen, 1);
  EXPECT_EQ(b->seen, 1);
  event.code = 1;  // consumed by the first component
  EXPECT_TRUE(state.HandleInput(frame, event));
  // A comes first and consumes the event, so its count rises to 2 while B stays at 1.
  EXPECT_EQ(b->seen, 1);
  event.code = 99;  // the state's own OnInput keeps it from every component
  EXPECT_TRUE(state.HandleInput(frame, event));
  EXPECT_EQ(a->seen, 2);

  state.RemoveInputHandler(a, keys);
  // A is still registered for the pad, so its entry remains; an event from the keys now passes it
  // by, and one from the pad still arrives.
  EXPECT_EQ(state.GetInputHandlerCount(), 2u);
  event.code = 2;
  state.HandleInput(frame, event);
  EXPECT_EQ(a->seen, 2);
  event.source = pad;
  state.HandleInput(frame, event);
  EXPECT_EQ(a->seen, 3);
  state.RemoveInputHandler(a, pad);
  // Removing a pair that is already gone changes nothing; B's entry is the one left.
  state.RemoveInputHandler(a, pad);
  EXPECT_EQ(state.GetInputHandlerCount(), 1u);
  state.RemoveInputHandlerByPath(&client, "B", keys);
  EXPECT_EQ(state.GetInputHandlerCount(), 0u);
  a->Release();
  b->Release();
}

TEST_F(GameEngineStateTest, DeactivationReleasesHeldComponentsAndForgetsInput) {
  KENGINE::GameClient client(nullptr, "Client");
  auto* a = new InputComponent(&client, "A");
  GameEngineState state;
  state.HoldComponent(a);
  // One reference from the creation and one taken by HoldComponent; Deactivate gives back the
  // second.
  EXPECT_EQ(a->GetRefCount(), 2);
  state.AddInputHandler(a, nullptr);
  state.AddAttachment(new Noting("kept"));
  // Works on a state that was never entered. The attachment is told but not deleted, as it is not
  // a temporary one.
  state.Deactivate(frame);
  EXPECT_EQ(a->GetRefCount(), 1);
  EXPECT_EQ(state.GetHeldCount(), 0u);
  EXPECT_EQ(state.GetInputHandlerCount(), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"deactivate kept"}));
  a->Release();
}

TEST_F(GameEngineStateTest, EngineCreatorsMakeStatesAndTransitions) {
  // The factories are declared before the machine that points to them, so they are destroyed after
  // it.
  KCORE::StateClassFactory states;
  KCORE::TransitionClassFactory transitions;
  KENGINE::RegisterEngineStateCreators(states, transitions);
  KCORE::StateMachine m;
  m.SetStateFactory(&states);
  m.SetTransitionFactory(&transitions);
  // With no type name given, the machine falls back to GameEngineState, the same type the next
  // creation asks for by name.
  KCORE::StateBase* plain = m.CreateState("S", nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->GetTypeName(), "GameEngineState");
  EXPECT_STREQ(m.CreateState("T", "GameEngineState")->GetTypeName(), "GameEngineState");
  EXPECT_TRUE(m.CreateInitialState("Initial")->IsInitialState());
  KCORE::StateBase* end = m.CreateFinalState("End");
  EXPECT_TRUE(end->IsFinalState());
  // A final state refuses outgoing transitions: the call returns null and the list stays empty.
  EXPECT_EQ(end->AddTransition("out", plain, nullptr), nullptr);
  EXPECT_TRUE(end->GetTransitions().IsEmpty());
  KCORE::Transition* t = plain->AddTransition("go", end, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->GetTypeName(), "Transition");
  plain->SetTaggedValue("RequiredPrivileges", "3");
  // The cast relies on the type name checked above. The value was set as the text "3" and is also
  // available as the number 3.
  EXPECT_EQ(static_cast<GameEngineState*>(plain)->GetTaggedValues().Find("RequiredPrivileges")->integer, 3);
}

}  // namespace
