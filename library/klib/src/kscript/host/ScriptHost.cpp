/*
 * Keeps the one shared script host: a reference-counted object that owns a Lua state and exposes
 * itself to scripts as "host". Acquire only creates the object; Init builds the state, binds the
 * host's methods and globals, runs the built-in chunk and installs the database list reader. That
 * reader finds its way back to the state through Instance. Script threads are coroutines stored in
 * the Lua registry, which move on only when a script calls RunThreads.
 */
#include "kscript/host/ScriptHost.h"

#include "ScriptDeps.h"
#include "kcore/debug/Debug.h"
#include "kcore/runtime/ScriptHooks.h"
#include "kscript/host/LuaRef.h"
#include "kscript/bind/PropertyDbBind.h"
#include "kscript/host/ScriptError.h"
#include "kscript/host/ScriptSettings.h"
#include "kscript/bind/StateMachine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace KSCRIPT {
namespace {

ScriptHost* g_instance = nullptr;
int g_references = 0;
// Source of the hexadecimal ids from getid: 26 gives "1a". Init sets it back to 0, so ids must not
// be carried over from one start to the next.
unsigned g_nextId = 0;

int HostLua_Nothing(lua_State*) { return 0; }

int Lua_getref(lua_State* L) {
  const int n = ToEngineInt(luaL_checknumber(L, 1));
  lua_rawgeti(L, LUA_REGISTRYINDEX, n);
  return 1;
}

int Lua_getid(lua_State* L) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", g_nextId++);
  lua_pushstring(L, text);
  return 1;
}

int Lua_exists(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  if (detail::EngineFileExists(path, 0)) {
    lua_pushboolean(L, 1);
  } else {
    lua_pushnil(L);
  }
  return 1;
}

// Script threads: named coroutines kept in the registry table "_hostthreads".
// host:CreateThread(name, func, ...) starts func with the extra arguments;
// host:RunThreads() resumes every thread once and forgets those that ended;
// host:DestroyThread(name) forgets one.
void PushThreadTable(lua_State* L) {
  // Leaves the table on the stack, creating it on first use. The registry's reference keeps
  // waiting coroutines from being collected.
  lua_getfield(L, LUA_REGISTRYINDEX, "_hostthreads");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, "_hostthreads");
  }
}

int Lua_CreateThread(lua_State* L) {
  const char* name = luaL_checkstring(L, 2);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  // Slot 1 is the host, 2 the name and 3 the function. With two extra arguments the top is 5, so
  // this is 2, and the loop copies slots 3 to 5: the function and both arguments.
  const int arguments = lua_gettop(L) - 3;
  lua_State* thread = lua_newthread(L);
  const int threadIndex = lua_gettop(L);
  for (int i = 3; i <= 3 + arguments; ++i) lua_pushvalue(L, i);
  lua_xmove(L, thread, arguments + 1);
  const int status = lua_resume(thread, arguments);
  if (status != 0 && status != LUA_YIELD) {
    lua_xmove(thread, L, 1);
    return lua_error(L);
  }
  // The thread has already run up to its first yield. One that finished straight away is not
  // stored, and an existing thread of the same name is replaced.
  if (status == LUA_YIELD) {
    PushThreadTable(L);
    lua_pushstring(L, name);
    lua_pushvalue(L, threadIndex);
    lua_rawset(L, -3);
  }
  return 0;
}

int Lua_DestroyThread(lua_State* L) {
  const char* name = luaL_checkstring(L, 2);
  PushThreadTable(L);
  lua_pushstring(L, name);
  lua_pushnil(L);
  lua_rawset(L, -3);
  return 0;
}

int Lua_RunThreads(lua_State* L) {
  PushThreadTable(L);
  const int threads = lua_gettop(L);
  // Resume from a snapshot of the names: a thread may create or destroy
  // others while it runs.
  lua_newtable(L);
  const int names = lua_gettop(L);
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, threads) != 0) {
    // Drops the value but keeps the key, which lua_next needs to go on; a copy of it goes into the
    // snapshot.
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_rawseti(L, names, ++count);
  }
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, names, i);
    lua_pushvalue(L, -1);
    lua_rawget(L, threads);
    lua_State* thread = lua_tothread(L, -1);
    // Null means that another thread destroyed this one earlier in the same pass. The status test
    // also skips a coroutine that is running now or has ended with an error, as neither can be
    // resumed.
    if (thread == nullptr || lua_status(thread) != LUA_YIELD) {
      lua_pop(L, 2);
      continue;
    }
    const int status = lua_resume(thread, 0);
    if (status != 0 && status != LUA_YIELD) {
      lua_xmove(thread, L, 1);
      return lua_error(L);
    }
    lua_settop(thread, 0);
    if (status == 0) {  // finished
      // With the thread popped, its name is on top and serves as the key to clear.
      lua_pop(L, 1);
      lua_pushnil(L);
      lua_rawset(L, threads);
    } else {
      lua_pop(L, 2);
    }
  }
  return 0;
}

LuaReg g_hostMethods[] = {
    {"LOG", HostLua_Nothing, 0},
    {"CreateThread", Lua_CreateThread, 0},
    {"DestroyThread", Lua_DestroyThread, 0},
    {"RunThreads", Lua_RunThreads, 0},
    {nullptr, nullptr, 0},
};

LuaReg g_hostGlobals[] = {
    {"DEBUGLOG", HostLua_Nothing, 0},
    {"getref", Lua_getref, 0},
    {"getid", Lua_getid, 0},
    {"exists", Lua_exists, 0},
    {nullptr, nullptr, 0},
};

struct ListCollector {
  KCORE::DatabaseListEntry entry;
  void* user;
};

bool HostDatabaseListReader(const char* scriptPath, KCORE::DatabaseListEntry entry, void* user) {
  ScriptHost* host = ScriptHost::Instance();
  if (host == nullptr || host->GetState() == nullptr) return false;
  // The copy borrows the host's interpreter, so leaving this function does not close it.
  LuaState state(*host->GetState());
  std::vector<DatabaseEntry> entries;
  std::string error;
  if (!ReadDatabaseList(state, scriptPath, entries, &error)) {
    if (!KCORE::WasScriptStopped()) KCORE::DebugPrint("Default", "PropertyDb: %s\n", error.c_str());
    return false;
  }
  // Entries are passed on only after the whole list was read, so a failed read delivers none.
  for (const DatabaseEntry& e : entries) entry(user, e.path.c_str(), e.fileName.c_str());
  return true;
}


}  // namespace

ScriptHost* ScriptHost::Acquire() {
  if (g_instance == nullptr) {
    g_instance = new ScriptHost();
    g_references = 0;
  }
  ++g_references;
  return g_instance;
}

void ScriptHost::Release() {
  if (g_instance == nullptr || --g_references > 0) return;
  ScriptHost* host = g_instance;
  // Cleared before the delete, so that Instance returns null while the destructor runs.
  g_instance = nullptr;
  delete host;
}

ScriptHost* ScriptHost::Instance() { return g_instance; }

ScriptHost::ScriptHost() : ClassBindSingleton<ScriptHost>(false) {}

ScriptHost::~ScriptHost() {
  if (m_state != nullptr) {
    // The reader goes first because it uses the state, and the machines are removed while the
    // interpreter is still open.
    if (m_initialised) KCORE::SetDatabaseListReader(nullptr);
    StateMachine::RemoveAll(m_state->GetState());
    delete m_state;
    m_state = nullptr;
  }
}

int ScriptHost::LuaIndex(lua_State* L) {
  if (lua_getmetatable(L, 1)) {
    lua_getfield(L, -1, "__luavars");
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, 2);
      lua_rawget(L, -2);
      // Values stored by scripts are found before bound methods and can hide them. Only nil counts
      // as missing, so a stored false is returned.
      if (!lua_isnil(L, -1)) return 1;
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
  }
  return FindMethodCached(L, Data().tables, Data().count);
}

int ScriptHost::LuaNewIndex(lua_State* L) {
  // Lua raises an error for a nil or NaN key in a table write, so such assignments are ignored.
  // NaN is the one number unequal to itself.
  if (lua_isnil(L, 2) || (lua_type(L, 2) == LUA_TNUMBER && lua_tonumber(L, 2) != lua_tonumber(L, 2))) return 0;
  if (lua_getmetatable(L, 1)) {
    lua_getfield(L, -1, "__luavars");
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, 2);
      lua_pushvalue(L, 3);
      lua_rawset(L, -3);
    }
    lua_pop(L, 2);
  }
  return 0;
}

bool ScriptHost::Init() {
  g_nextId = 0;
  detail::PoolSetThreadSafe(false);
  if (m_state != nullptr) {
    // A second start: the old state's machines and state go with it.
    StateMachine::RemoveAll(m_state->GetState());
    delete m_state;
    m_state = nullptr;
  }
  m_ok = false;
  m_initialised = false;
  m_state = new LuaState("unnamed", true);
  lua_State* L = m_state->GetState();
  const int top = lua_gettop(L);

  lua_pushboolean(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, "SCRIPTHOST");
  CreateClassBindTables(L);

  Register(L, "host");
  AddMethods(g_hostMethods);
  RegisterFunctions(L, g_hostGlobals);

  m_loadFailed = false;
  StateMachine::Register(L);
  RunBuffer(kScriptHostChunk, std::strlen(kScriptHostChunk), "ScriptHost");
  m_state->CollectGarbage();
  BindPropertyDb(L);

  if (!m_loadFailed) m_ok = true;
  m_initialised = true;
  // Installed once the state is ready, since the reader runs list scripts in it. The destructor
  // uses m_initialised to know that it must be removed.
  KCORE::SetDatabaseListReader(HostDatabaseListReader);
  lua_settop(L, top);
  return m_ok;
}

// Leaves the stack as it found it. Load errors are reported by LoadBuffer, run-time errors by the
// handler pushed below the chunk; m_loadFailed records only the first kind, while the returned
// status covers both.
int ScriptHost::RunBuffer(const char* text, size_t size, const char* chunkName) {
  if (m_state == nullptr) return LUA_ERRRUN;  // not initialised: there is no state to run in
  lua_State* L = m_state->GetState();
  m_loadFailed = false;
  lua_pushcfunction(L, ReportRuntimeError);
  const int handler = lua_gettop(L);
  int status = m_state->LoadBuffer(text, size, chunkName);
  if (status != 0) {
    m_loadFailed = true;
    lua_settop(L, handler);
  } else {
    status = lua_pcall(L, 0, 0, handler);
    if (status != 0) lua_settop(L, handler);
    m_state->CollectGarbage();
  }
  lua_pop(L, 1);
  return status;
}

}  // namespace KSCRIPT
