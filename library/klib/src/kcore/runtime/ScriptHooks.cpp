#include "kcore/runtime/ScriptHooks.h"

#include <lua.hpp>

#include <atomic>

namespace KCORE {
namespace {

std::atomic<DatabaseListReader> g_databaseListReader{nullptr};
std::atomic<ScriptStopCheck> g_stopCheck{nullptr};
std::atomic<bool> g_scriptStopped{false};

void StopHook(lua_State* L, lua_Debug*) {
  const ScriptStopCheck check = g_stopCheck.load();
  if (check && check()) {
    g_scriptStopped.store(true);
    luaL_error(L, "script stopped by a quit request");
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
  if (L) lua_sethook(L, &StopHook, LUA_MASKCOUNT, kScriptWatchInstructions);
}

bool WasScriptStopped() { return g_scriptStopped.load(); }

void ClearScriptStopped() { g_scriptStopped.store(false); }

}  // namespace KCORE
