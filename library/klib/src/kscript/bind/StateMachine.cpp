/*
 * Runs time-driven state machines for Lua scripts. The C++ object holds the current state number
 * and the timers, while the list of state tables sits in the registry table "__FSM" under the
 * machine's key, so Register has to run before scripts create machines. Update picks a state from
 * that list and runs its script functions through CallState. Because such a function can delete
 * the machine, CallState looks it up in the shared record of live machines before Update touches a
 * member again.
 */
#include "kscript/bind/StateMachine.h"

#include "kscript/host/LuaRef.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace KSCRIPT {
namespace {

// One entry per existing machine. The serial tells a machine apart from a later one that was
// allocated at the same address.
struct LiveMachine {
  StateMachine* machine;
  lua_State* state;
  uint64_t serial;
};

std::vector<LiveMachine>& Live() {
  static std::vector<LiveMachine> live;
  return live;
}

uint64_t g_nextSerial = 1;

}  // namespace

struct StateMachineMethods {
  static int Create(lua_State* L) {
    StateMachine* machine = new StateMachine(L);
    PushPointerUserdata(L, machine);
    SetMetatableByName(L, "FSM", -1);
    machine->RegisterScriptObject(L, lua_gettop(L), true);
    return 1;
  }

  // Script machines live until "FSMRemoveAll"; the collector never frees one.
  static int Gc(lua_State*) { return 0; }

  static int RemoveAllMachines(lua_State* L) {
    StateMachine::RemoveAll(L);
    return 0;
  }

  static int Update(lua_State* L) {
    StateMachine* machine = StateMachine::Check(L, 1);
    const float dt = ToEngineFloat(luaL_checknumber(L, 2));
    machine->Update(dt);
    return 0;
  }

  static int Reset(lua_State* L) {
    StateMachine::Check(L, 1)->Reset();
    return 0;
  }

  // Appends the table at argument 2 and returns its position to the script: with two states
  // stored, the length is 2 and the new state becomes number 3. Returns no value if the machine
  // has no list.
  static int AddState(lua_State* L) {
    StateMachine* machine = StateMachine::Check(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    if (!machine->PushStateList()) return 0;
    const int position = static_cast<int>(lua_objlen(L, -1)) + 1;
    lua_pushvalue(L, 2);
    lua_rawseti(L, -2, position);
    lua_pushnumber(L, position);
    return 1;
  }

  static int RemoveState(lua_State* L) {
    StateMachine* machine = StateMachine::Check(L, 1);
    const int index = ToEngineInt(luaL_checknumber(L, 2));
    if (!machine->PushStateList()) return 0;
    lua_pushnil(L);
    lua_rawseti(L, -2, index);
    if (index < machine->m_current) --machine->m_current;
    return 0;
  }

  // Swaps in an empty list and leaves the machine alive. An Update already in progress keeps
  // working on the old list, which its stack still holds.
  static int RemoveAll(lua_State* L) {
    StateMachine* machine = StateMachine::Check(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "__FSM");
    if (lua_istable(L, -1)) {
      lua_pushstring(L, machine->m_key);
      lua_newtable(L);
      lua_rawset(L, -3);
    }
    return 0;
  }

  static int Remove(lua_State* L) {
    StateMachine::Check(L, 1)->m_removed = true;
    return 0;
  }
};

namespace {

LuaReg g_methods[] = {
    {"Update", StateMachineMethods::Update, 0},
    {"Reset", StateMachineMethods::Reset, 0},
    {"AddState", StateMachineMethods::AddState, 0},
    {"RemoveState", StateMachineMethods::RemoveState, 0},
    {"RemoveAll", StateMachineMethods::RemoveAll, 0},
    {"Remove", StateMachineMethods::Remove, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

// The key is the object's address in hexadecimal, so machines that exist at the same time can't
// share a list. Without the "__FSM" table no list is made, and PushStateList then returns false.
StateMachine::StateMachine(lua_State* L) : ClassBind<StateMachine>(true), m_state(L), m_serial(g_nextSerial++) {
  std::snprintf(m_key, sizeof m_key, "%" PRIxPTR, reinterpret_cast<uintptr_t>(this));
  lua_getfield(L, LUA_REGISTRYINDEX, "__FSM");
  if (lua_istable(L, -1)) {
    lua_pushstring(L, m_key);
    lua_newtable(L);
    lua_rawset(L, -3);
  }
  lua_pop(L, 1);
  Live().push_back({this, L, m_serial});
}

// The Lua state must still be open here, since the destructor clears the machine's list from its
// registry.
StateMachine::~StateMachine() {
  lua_getfield(m_state, LUA_REGISTRYINDEX, "__FSM");
  if (lua_istable(m_state, -1)) {
    lua_pushstring(m_state, m_key);
    lua_pushnil(m_state);
    lua_rawset(m_state, -3);
  }
  lua_pop(m_state, 1);
  DetachScriptObject(m_state, GetId(), this);
  auto& live = Live();
  live.erase(std::remove_if(live.begin(), live.end(), [this](const LiveMachine& m) { return m.machine == this; }),
             live.end());
}

void StateMachine::Register(lua_State* L) {
  BeginRegistration("FSM");
  RegisterClass(L, "FSM", StateMachineMethods::Create, StateMachineMethods::Gc, LuaIndex, LuaNewIndex);
  AddMethods(g_methods);
  lua_pushcfunction(L, StateMachineMethods::RemoveAllMachines);
  lua_setglobal(L, "FSMRemoveAll");
  lua_pushstring(L, "__FSM");
  lua_newtable(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

void StateMachine::RemoveAll(lua_State* L) {
  lua_pushstring(L, "__FSM");
  lua_newtable(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  // Collect first, delete after: each destructor erases its entry from Live(), which would
  // invalidate the iterators of a loop running over it.
  std::vector<StateMachine*> doomed;
  for (const LiveMachine& m : Live()) {
    if (m.state == L) doomed.push_back(m.machine);
  }
  for (StateMachine* machine : doomed) delete machine;
}

int StateMachine::CountLive(lua_State* L) {
  return static_cast<int>(std::count_if(Live().begin(), Live().end(),
                                        [L](const LiveMachine& m) { return m.state == L; }));
}

int StateMachine::LuaIndex(lua_State* L) {
  StateMachine* machine = Check(L, 1);
  return machine->Index(L, Data().tables, Data().count);
}

int StateMachine::LuaNewIndex(lua_State* L) { return Check(L, 1)->NewIndex(L); }


// Leaves the list on top of the stack when it returns true, and the stack as it was when it
// returns false.
bool StateMachine::PushStateList() {
  lua_getfield(m_state, LUA_REGISTRYINDEX, "__FSM");
  if (!lua_istable(m_state, -1)) {
    lua_pop(m_state, 1);
    return false;
  }
  lua_pushstring(m_state, m_key);
  lua_rawget(m_state, -2);
  lua_remove(m_state, -2);
  if (!lua_istable(m_state, -1)) {
    lua_pop(m_state, 1);
    return false;
  }
  return true;
}

// Keeps the state list and calls no Exit function; the next Update that finds states starts at
// state 1 and calls its Enter.
void StateMachine::Reset() {
  m_intervalTime = 0.0f;
  m_machineTime = 0.0f;
  m_current = 1;
  m_enterPending = true;
}

namespace {

bool IsLive(StateMachine* machine, uint64_t serial) {
  for (const LiveMachine& m : Live()) {
    if (m.machine == machine && m.serial == serial) return true;
  }
  return false;
}

}  // namespace

// Passes the state table itself and arg to the function, and leaves one value on the stack: the
// function's result, or nil when the state or function is absent. A false return means this
// machine is gone, so the caller may use only its locals.
bool StateMachine::CallState(int stateIndex, const char* field, float arg) {
  lua_State* L = m_state;
  // Copied before the call because m_serial can't be read once the object is deleted.
  const uint64_t serial = m_serial;
  if (!lua_istable(L, stateIndex)) {
    lua_pushnil(L);
    return true;
  }
  lua_getfield(L, stateIndex, field);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    lua_pushnil(L);
    return true;
  }
  lua_pushvalue(L, stateIndex);
  lua_pushnumber(L, arg);
  lua_call(L, 2, 1);
  // A state function may have removed every machine, this one included.
  return IsLive(this, serial);
}

// Once more than Interval has built up, tries the next state, then the step back, and otherwise
// runs the state's Update function. With Interval 0.5 and dt 0.2 the sums are 0.2, 0.4 and 0.6, so
// the third call acts and sets the sum back to zero. An empty list returns before the timers move.
void StateMachine::Update(float dt) {
  lua_State* L = m_state;
  const int top = lua_gettop(L);
  if (!PushStateList()) return;
  const int list = lua_gettop(L);
  const int n = static_cast<int>(lua_objlen(L, list));
  if (n == 0) {
    lua_settop(L, top);
    return;
  }
  if (m_enterPending) m_current = 1;
  // The list may have shrunk since the last call: state 5 of a list now 3 long becomes 3, with no
  // Enter call.
  if (m_current > n) m_current = n;

  // After stepping back from the first state no state is current: the machine
  // waits for the first state's enter condition.
  lua_rawgeti(L, list, m_current > 0 ? m_current : 1);
  const int state = lua_gettop(L);
  if (m_enterPending && m_current > 0) {
    if (!CallState(state, "Enter", m_machineTime)) { lua_settop(L, top); return; }
    lua_pop(L, 1);
    m_enterPending = false;
  }
  m_intervalTime += dt;
  m_machineTime += dt;

  float interval = 0.0f;
  if (m_current > 0 && lua_istable(L, state)) interval = LuaRef(L, state).GetField<float>("Interval");
  if (interval < m_intervalTime) {
    // -1 means no change, 0 means stepping back before the first state, and a positive value is
    // the state to enter.
    int target = -1;
    if (m_current == 0) {
      if (!CallState(state, "EnterCondition", m_machineTime)) { lua_settop(L, top); return; }
      if (LuaRef(L, -1).ToBool()) target = 1;
      lua_pop(L, 1);
      if (target == 1) {
        if (!CallState(state, "Enter", m_machineTime)) { lua_settop(L, top); return; }
        lua_pop(L, 1);
        m_current = 1;
      }
      m_intervalTime = 0.0f;
      lua_settop(L, top);
      return;
    }
    if (m_current < n) {
      lua_rawgeti(L, list, m_current + 1);
      const int next = lua_gettop(L);
      if (!CallState(next, "EnterCondition", m_machineTime)) { lua_settop(L, top); return; }
      if (LuaRef(L, -1).ToBool()) target = m_current + 1;
      lua_settop(L, state);
    }
    // The exit condition is asked only when the next state refused or does not exist. From state 3
    // it leads to 2, from state 1 to 0.
    if (target < 0) {
      if (!CallState(state, "ExitCondition", m_machineTime)) { lua_settop(L, top); return; }
      if (LuaRef(L, -1).ToBool() && m_current - 1 != -1) target = m_current - 1;
      lua_pop(L, 1);
    }
    if (target >= 0) {
      // Exit runs on the old state before Enter on the new one, and m_current changes only after
      // both.
      if (!CallState(state, "Exit", m_machineTime)) { lua_settop(L, top); return; }
      lua_pop(L, 1);
      if (target > 0) {
        lua_rawgeti(L, list, target);
        if (!CallState(lua_gettop(L), "Enter", m_machineTime)) { lua_settop(L, top); return; }
      }
      m_current = target;
    } else {
      if (!CallState(state, "Update", m_intervalTime)) { lua_settop(L, top); return; }
    }
    m_intervalTime = 0.0f;
  }
  lua_settop(L, top);
}

}  // namespace KSCRIPT
