/*
 * Tests a choice that evaluates its Conditional tagged value as a Lua expression and selects one
 * of two transitions by the result. The fixture gives a state machine its factories, then creates
 * the choice and its two transitions through that machine. Conditions that fail to load or to run
 * are reported to the fatal error handler, which the later tests replace in order to read the
 * message.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kcore/debug/Fatal.h"
#include "kengine/component/IfChoice.h"
#include "kscript/host/LuaState.h"

namespace {

class ChoiceState : public KCORE::State {};

struct IfChoiceTest : ::testing::Test {
  void SetUp() override {
    states.SetDefault(KCORE::StateClassFactory::FunctorPtr(
        new KCORE::ClassFactoryFunctorDefault<ChoiceState, KCORE::StateBase*()>()));
    transitions.SetDefault(KCORE::TransitionClassFactory::FunctorPtr(
        new KCORE::ClassFactoryFunctorDefault<KCORE::Transition, KCORE::Transition*()>()));
    choices.Register<KCORE::IfChoice>("IfChoice");
    // The machine creates its states, transitions and choices through these factories, so they are
    // set before the first Create call.
    m.SetStateFactory(&states);
    m.SetTransitionFactory(&transitions);
    m.SetChoiceFactory(&choices);
    choice = static_cast<KCORE::IfChoice*>(m.CreateChoice("If", "IfChoice"));
    yes = choice->AddTransition("True", m.CreateState("Yes", nullptr), nullptr);
    no = choice->AddTransition("False", m.CreateState("No", nullptr), nullptr);
  }
  // The factories are declared ahead of the machine that is given their addresses. Members are
  // destroyed in reverse order, so the machine goes first.
  KCORE::StateClassFactory states;
  KCORE::TransitionClassFactory transitions;
  KCORE::ChoiceClassFactory choices;
  KCORE::StateMachine m;
  KCORE::IfChoice* choice = nullptr;
  KCORE::Transition* yes = nullptr;
  KCORE::Transition* no = nullptr;
};

TEST_F(IfChoiceTest, ConditionPicksTrueOrFalse) {
  // Lua counts only nil and false as false, so the number 0 holds. The row with coroutine also
  // checks that this standard library is open.
  struct Case {
    const char* condition;
    bool holds;
  } cases[] = {
      {"true", true},        {"nil", false},        {"false", false},
      {"0", true},           {"1 < 2", true},       {"2 < 1", false},
      {"-1 > 0", false},     {"math.floor(2.5) == 2", true},
      {"string.len('ab') == 2 and coroutine ~= nil", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    choice->SetTaggedValue("Conditional", c.condition);
    EXPECT_EQ(choice->Select(), c.holds ? yes : no);
  }
}

TEST_F(IfChoiceTest, MissingConditionTakesFalse) { EXPECT_EQ(choice->Select(), no); }

TEST_F(IfChoiceTest, PreparedScriptStateIsVisibleToTheCondition) {
  struct Prepared : KCORE::IfChoice {
    // lua_setglobal pops the pushed 5, so the stack is left as it was. Were this not run before
    // the condition, Level would be nil and the comparison false.
    void PrepareScript(KSCRIPT::LuaState& state) override {
      lua_pushinteger(state.GetState(), 5);
      lua_setglobal(state.GetState(), "Level");
    }
  } prepared;
  prepared.Init(&m, nullptr, "P");
  KCORE::Transition* t = prepared.AddTransition("True", nullptr, nullptr);
  prepared.SetTaggedValue("Conditional", "Level == 5");
  EXPECT_EQ(prepared.Select(), t);
}

std::string g_message;
// The handler is a plain function pointer and can carry no state, so the message is copied into a
// global.
bool Capture(const char*, int, const char* message) {
  g_message = message;
  return false;
}

TEST_F(IfChoiceTest, ConditionThatDoesNotLoadIsALoadErrorAndSelectsNothing) {
  auto previous = KCORE::SetFatalErrorHandler(Capture);
  g_message.clear();
  choice->SetTaggedValue("Conditional", "1 +");
  // Null differs from the False transition: a broken condition counts as no answer, not as a
  // negative one.
  EXPECT_EQ(choice->Select(), nullptr);
  KCORE::SetFatalErrorHandler(previous);
  EXPECT_EQ(g_message, "Load error");
}

// EXPECT_EXIT runs its block in a child process, where a change to g_message would be lost to the
// test, so the message goes to stderr to be matched there.
bool PrintFatal(const char*, int, const char* message) {
  std::fprintf(stderr, "reported: %s\n", message);
  return false;
}

TEST_F(IfChoiceTest, RuntimeErrorIsReportedAndEndsTheProcess) {
  // This loads without error and fails only when run, because Lua cannot add to nil.
  choice->SetTaggedValue("Conditional", "nil + 1");
  // exit(0) is reached only if Select returns, and the test then fails because code 1 is expected.
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(PrintFatal);
        choice->Select();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "reported: Runtime error");
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(nullptr);
        choice->Select();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "Fatal error: Runtime error");
}

}  // namespace
