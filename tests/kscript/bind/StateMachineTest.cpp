#include "../host/HostFixture.h"
#include "kscript/bind/StateMachine.h"

namespace {

// States log their calls into the global "log" as "<name>.<call>@<time>".
const char* kStates = R"(
log = {}
local function note(text) table.insert(log, text) end
function MakeState(name, interval, enterWhen, exitWhen)
  local s = { Interval = interval }
  function s:Enter(t) note(name .. '.Enter@' .. t) end
  function s:Exit(t) note(name .. '.Exit@' .. t) end
  function s:Update(t) note(name .. '.Update@' .. t) end
  if enterWhen then function s:EnterCondition(t) note(name .. '.EnterCondition') return enterWhen(t) end end
  if exitWhen then function s:ExitCondition(t) note(name .. '.ExitCondition') return exitWhen(t) end end
  return s
end
function Log() local text = table.concat(log, ' ') log = {} return text end
)";

class StateMachineTest : public kscript_test::HostTest {
 protected:
  StateMachineTest() { EXPECT_EQ(Run(kStates), "nil"); }
  KSCRIPT::StateMachine* Machine(const char* global) {
    lua_getglobal(L, global);
    void* object = KSCRIPT::ToPointerUserdata(L, -1);
    lua_pop(L, 1);
    return static_cast<KSCRIPT::StateMachine*>(object);
  }
};

TEST_F(StateMachineTest, StatesAreNumberedAndEmptyMachinesStandStill) {
  EXPECT_EQ(Run("m = FSM() local a = m:AddState({}) local b = m:AddState({}) result = a .. b .. m:AddState({})"),
            "123");
  EXPECT_EQ(Run("e = FSM() e:Update(1) e:Update(2)"), "nil");
  EXPECT_EQ(Machine("e")->GetMachineTime(), 0.0f);
  EXPECT_EQ(Machine("e")->GetIntervalTime(), 0.0f);
}

TEST_F(StateMachineTest, EnterExitAndUpdateOrder) {
  struct Case {
    const char* script;
    const char* log;
  } cases[] = {
      // First update enters state 1 with the time before the step; no interval ticks every positive step.
      {"m:AddState(MakeState('A')) m:Update(1) m:Update(0) m:Update(2)", "A.Enter@0 A.Update@1 A.Update@2"},
      // An interval of 1.5 needs the accumulated time to pass it strictly.
      {"m:AddState(MakeState('A', 1.5)) m:Update(1) m:Update(0.5) m:Update(0.25)", "A.Enter@0 A.Update@1.75"},
      // Moving on: Exit before Enter with one machine time, no Update on that tick.
      {"m:AddState(MakeState('A')) m:AddState(MakeState('B', 0, function(t) return t >= 2 end))"
       " m:Update(1) m:Update(1)",
       "A.Enter@0 B.EnterCondition A.Update@1 B.EnterCondition A.Exit@2 B.Enter@2"},
      // Forward first: the current state's exit condition is not asked when the next one enters.
      {"m:AddState(MakeState('A', 0, nil, function() return true end))"
       " m:AddState(MakeState('B', 0, function() return 1 end)) m:Update(1)",
       "A.Enter@0 B.EnterCondition A.Exit@1 B.Enter@1"},
      // Back: the exit condition moves one state back; numbers count by their truncated value.
      {"m:AddState(MakeState('A')) m:AddState(MakeState('B', 0, function() return 1 end,"
       " function() return 'yes' end)) m:Update(1) m:Update(1) m:Update(1)",
       "A.Enter@0 B.EnterCondition A.Exit@1 B.Enter@1 B.ExitCondition B.Exit@2 A.Enter@2 "
       "B.EnterCondition A.Exit@3 B.Enter@3"},
      {"m:AddState(MakeState('A')) m:AddState(MakeState('B', 0, function() return 0.5 end)) m:Update(1)",
       "A.Enter@0 B.EnterCondition A.Update@1"},
      // Reset starts again at the first state, entered on the next update.
      {"m:AddState(MakeState('A')) m:AddState(MakeState('B', 0, function() return true end))"
       " m:Update(1) m:Reset() m:Update(1)",
       "A.Enter@0 B.EnterCondition A.Exit@1 B.Enter@1 A.Enter@0 B.EnterCondition A.Exit@1 B.Enter@1"},
      // Stepping back from the first state leaves no current state until the first one may enter again.
      {"local go = false m:AddState(MakeState('A', 0, function() return go end, function() return true end))"
       " m:Update(1) m:Update(1) go = true m:Update(1)",
       "A.Enter@0 A.ExitCondition A.Exit@1 A.EnterCondition A.EnterCondition A.Enter@3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("m = FSM() ") + c.script + " result = Log()"), c.log) << c.script;
  }
}

TEST_F(StateMachineTest, RemovingStates) {
  EXPECT_EQ(Run("m = FSM() for i = 1, 3 do m:AddState(MakeState('S' .. i, 0, function() return true end)) end"
                " m:Update(1) m:Update(1) Log() m:RemoveState(1)"
                " result = tostring(rawget(debug.getregistry().__FSM, next(debug.getregistry().__FSM))[1])"),
            "nil");
  EXPECT_EQ(Machine("m")->GetCurrent(), 2);
  EXPECT_EQ(Run("m:RemoveAll() m:Update(1) result = Log()"), "");
  EXPECT_EQ(Machine("m")->GetCurrent(), 2);
  EXPECT_EQ(Run("m:Remove() result = 'removed'"), "removed");
  EXPECT_TRUE(Machine("m")->IsRemoved());
}

TEST_F(StateMachineTest, MachinesHaveVariablesAndLiveUntilRemoveAll) {
  EXPECT_EQ(Run("m = FSM() m.Update = 'mine' result = m.Update"), "mine");
  EXPECT_EQ(Run("m.Update = nil result = type(m.Update)"), "function");
  EXPECT_EQ(Run("FSM() FSM() collectgarbage() result = 'kept'"), "kept");
  EXPECT_EQ(KSCRIPT::StateMachine::CountLive(L), 3);
  EXPECT_EQ(Run("FSMRemoveAll() result = next(debug.getregistry().__FSM)"), "nil");
  EXPECT_EQ(KSCRIPT::StateMachine::CountLive(L), 0);
  // The script still holds the userdata of a destroyed machine: using it is an error, not a crash.
  EXPECT_EQ(Run("local ok, message = pcall(function() m:Update(1) end) result = message"),
            "test:1: FSM object no longer exists");
}

TEST_F(StateMachineTest, StateFunctionsMayRemoveTheirOwnMachine) {
  EXPECT_EQ(Run("m = FSM() m:AddState({ Enter = function() FSMRemoveAll() end }) m:Update(1) result = 'survived'"),
            "survived");
  EXPECT_EQ(KSCRIPT::StateMachine::CountLive(L), 0);
  EXPECT_EQ(Run("m = FSM() m:AddState({ Update = function() error('in state') end })"
                " result = select(2, pcall(m.Update, m, 1))"),
            "test:1: in state");
}

TEST_F(StateMachineTest, MethodsCheckTheirArguments) {
  struct Case {
    const char* call;
  } cases[] = {{"m.Update(5, 1)"}, {"m:Update('x')"}, {"m:AddState(3)"}, {"m.Reset(host)"}, {"m:RemoveState()"}};
  Run("m = FSM()");
  for (const auto& c : cases) {
    EXPECT_EQ(Run(std::string("result = pcall(function() ") + c.call + " end)"), "false") << c.call;
  }
}

}  // namespace
