/*
 * Checks that a client or server owner builds its state machine from its own factories, and that
 * the state context lives long enough for the last deactivation. ContextClient supplies a context
 * with a known value and a state that reads it in OnDeactivate. InitStateMachine sets up context
 * and states, a queued transition makes the reading state current, and Shutdown then has to
 * deactivate it before deleting the context. The results go into globals, because the objects that
 * write them are gone when the test looks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/statemachine/StateMachine.h"
#include "kengine/engine/GameEngineState.h"

namespace {

using namespace KENGINE;

int gContextsDeleted = 0;
int gValueSeenAtDeactivate = 0;

class CountingContext : public GameEngineContext {
 public:
  using GameEngineContext::GameEngineContext;
  ~CountingContext() override { ++gContextsDeleted; }
  int value = 7;
};

// Reads its context when it is deactivated by the machine's deletion.
class ReadingState : public GameEngineState {
 public:
  const char* GetTypeName() const override { return "ReadingState"; }
  void OnDeactivate(const FrameRecord&) override {
    // The cast relies on ContextClient creating a CountingContext. If the context were deleted
    // before the machine, this would read freed memory.
    gValueSeenAtDeactivate = static_cast<CountingContext*>(GetContext())->value;
  }
};

class ContextClient : public GameClient {
 public:
  using GameClient::GameClient;
  // The caller takes ownership: the client deletes the context in Shutdown.
  KCORE::StateMachineContext* CreateStateContext() override { return new CountingContext(this); }
  void RegisterStates(StateFactoryMap& factory) override { factory.Register<ReadingState>("ReadingState"); }
  void LoadStateMachine() override {
    KCORE::StateMachine& machine = GetStateMachine();
    // Created before the initial state, because the transition "Go" needs its target.
    KCORE::StateBase* reading = machine.CreateState("Reading", "ReadingState");
    machine.CreateInitialState("Initial")->AddTransition("Go", reading, nullptr);
  }
};

class OwnerStateMachineTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // The globals outlive each test, so counts from an earlier one would otherwise carry over.
    gContextsDeleted = 0;
    gValueSeenAtDeactivate = 0;
  }
  FrameRecord frame{};
};

TEST_F(OwnerStateMachineTest, TheMachineIsBuiltFromTheOwnersFactories) {
  GameServer server(nullptr, "Server");
  ASSERT_TRUE(server.HasStateMachine());
  KCORE::StateMachine& machine = server.GetStateMachine();
  // Comparing addresses shows that the machine uses the owner's factories themselves, not copies.
  EXPECT_EQ(machine.GetStateFactory(), &server.GetStateFactory());
  EXPECT_EQ(machine.GetTransitionFactory(), &server.GetTransitionFactory());
  EXPECT_EQ(machine.GetChoiceFactory(), &server.GetChoiceFactory());
  // The engine's state class by name and as default; plain transitions.
  EXPECT_STREQ(machine.CreateState("A", "GameEngineState")->GetTypeName(), "GameEngineState");
  // A null class name selects the factory's default class.
  EXPECT_STREQ(machine.CreateState("B", nullptr)->GetTypeName(), "GameEngineState");
  KCORE::StateBase* initial = machine.CreateInitialState("Start");
  ASSERT_NE(initial, nullptr);
  EXPECT_TRUE(initial->IsInitialState());
  KCORE::Transition* transition = initial->AddTransition("T", machine.FindState("A"), nullptr);
  ASSERT_NE(transition, nullptr);
  EXPECT_STREQ(transition->GetTypeName(), "Transition");
  EXPECT_EQ(machine.CreateChoice("C", "StaticChoice"), nullptr);  // no choice creators of its own
}

TEST_F(OwnerStateMachineTest, ContextIsSetOnTheMachineAndOutlivesItAtShutdown) {
  ContextClient client(nullptr, "Client");
  client.InitStateMachine();
  KCORE::StateMachine& machine = client.GetStateMachine();
  ASSERT_NE(client.GetStateContext(), nullptr);
  EXPECT_EQ(machine.GetContext(), client.GetStateContext());
  KCORE::StateBase* reading = machine.FindState("Reading");
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(reading->GetContext(), client.GetStateContext());

  // Reading has to be the current state before Shutdown, or its OnDeactivate would not run and the
  // value would stay 0.
  machine.QueueTransition(machine.FindState("Initial")->FindTransition("Go"));
  machine.Update(frame);
  ASSERT_EQ(machine.GetCurrent(), reading);
  // The machine goes away here, so machine and reading must not be used below this call.
  client.Shutdown();
  // The current state was deactivated while its context still existed.
  EXPECT_EQ(gValueSeenAtDeactivate, 7);
  EXPECT_EQ(gContextsDeleted, 1);
  EXPECT_FALSE(client.HasStateMachine());
  EXPECT_EQ(client.GetStateContext(), nullptr);
  client.Shutdown();  // a second shutdown (the destructor's) finds nothing to delete
  EXPECT_EQ(gContextsDeleted, 1);
}

}  // namespace
