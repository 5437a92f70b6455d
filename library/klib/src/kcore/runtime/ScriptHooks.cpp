#include "kcore/runtime/ScriptHooks.h"

#include <lua.hpp>

#include <atomic>

namespace KCORE {
namespace {

std::atomic<DatabaseListReader> g_databaseListReader{nullptr};
std::atomic<ScriptStopCheck> g_stopCheck{nullptr};
std::atomic<bool> g_scriptStopped{false};

// The registry key of a watched state's main thread (coroutines share the
// registry and have hooks of their own).
const char kMainThreadKey = 0;

void StopHook(lua_State* L, lua_Debug*) {
  const ScriptStopCheck check = g_stopCheck.load();
  if (check && (g_scriptStopped.load() || check())) {
    g_scriptStopped.store(true);
    // From now on every instruction raises the stop again, here and in the
    // main thread that resumed this one, so a script that catches it (pcall,
    // xpcall, a coroutine) is stopped in its handler or right after it.
    lua_sethook(L, &StopHook, LUA_MASKCOUNT, 1);
    lua_pushlightuserdata(L, const_cast<char*>(&kMainThreadKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_State* main = lua_tothread(L, -1)) lua_sethook(main, &StopHook, LUA_MASKCOUNT, 1);
    lua_pop(L, 1);
    luaL_error(L, "script stopped by a quit request");
  }
  // Watching again at the usual pace (the check was removed or cleared).
  if (lua_gethookcount(L) != kScriptWatchInstructions) {
    lua_sethook(L, &StopHook, LUA_MASKCOUNT, kScriptWatchInstructions);
  }
}

}  // namespace

DatabaseListReader SetDatabaseListReader(DatabaseListReader reader) {
  return g_databaseListReader.exchange(reader);
}

bool HasDatabaseListReader() { return g_databaseListReader.load() != nullptr; }

bool ReadDatabaseList(const char* scriptPath, DatabaseListEntry entry, void* user) {
  DatabaseListReader reader = g_databaseListReader.load();
  return reader != nullptr && reader(scriptPath, entry, user);
}

ScriptStopCheck SetScriptStopCheck(ScriptStopCheck check) { return g_stopCheck.exchange(check); }

void WatchScript(lua_State* L) {
  if (!L) return;
  lua_pushlightuserdata(L, const_cast<char*>(&kMainThreadKey));
  lua_pushthread(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_sethook(L, &StopHook, LUA_MASKCOUNT, kScriptWatchInstructions);
}

bool WasScriptStopped() { return g_scriptStopped.load(); }

void ClearScriptStopped() { g_scriptStopped.store(false); }

}  // namespace KCORE
