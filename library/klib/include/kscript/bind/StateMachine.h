#pragma once
// KSCRIPT::StateMachine: the engine object behind the script class "FSM". The
// states are script tables kept in the registry table "__FSM" under the
// machine's key; the machine keeps the timers and the current state index.

#include "kscript/bind/ClassBind.h"

#include <cstdint>

namespace KSCRIPT {

class StateMachine : public ClassBind<StateMachine> {
 public:
  explicit StateMachine(lua_State* L);
  ~StateMachine() override;

  // Registers the class "FSM", its methods, "FSMRemoveAll" and "__FSM".
  static void Register(lua_State* L);
  // Replaces "__FSM" by a new table and destroys every machine of the state;
  // their script objects can no longer reach them.
  static void RemoveAll(lua_State* L);
  // Live machines of a state.
  static int CountLive(lua_State* L);

  void Update(float dt);
  void Reset();

  const char* GetKey() const { return m_key; }
  int GetCurrent() const { return m_current; }
  float GetMachineTime() const { return m_machineTime; }
  float GetIntervalTime() const { return m_intervalTime; }
  bool IsRemoved() const { return m_removed; }

  static int LuaIndex(lua_State* L);
  static int LuaNewIndex(lua_State* L);

 private:
  friend struct StateMachineMethods;
  bool PushStateList();
  // Calls state[field](state, arg) when it is a function; leaves one result.
  // Returns false when the machine was destroyed by the call.
  bool CallState(int stateIndex, const char* field, float arg);

  lua_State* m_state;
  char m_key[20];
  float m_intervalTime = 0.0f;
  float m_machineTime = 0.0f;
  bool m_enterPending = true;
  int m_current = 1;
  bool m_removed = false;
  uint64_t m_serial;
};

}  // namespace KSCRIPT
