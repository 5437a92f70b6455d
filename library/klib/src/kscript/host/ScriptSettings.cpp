#include "kscript/host/ScriptSettings.h"

#include <algorithm>

#include "ScriptDeps.h"
#include "kscript/host/LuaRef.h"

namespace KSCRIPT {

bool ReadMemorySettings(const char* path, MemorySettings& settings) {
  if (!detail::EngineFileExists(path, 0)) return false;
  LuaState state("unnamed", true);
  if (state.RunFile(path, 0) != kLuaOk) return false;
  settings.bitmap = state.GetGlobalInt("bitmap");
  settings.vertex = state.GetGlobalInt("vertex");
  settings.index = state.GetGlobalInt("index");
  return true;
}

bool ReadDatabaseList(LuaState& state, const char* path, std::vector<DatabaseEntry>& entries) {
  lua_State* L = state.GetState();
  const int top = lua_gettop(L);
  if (state.RunFile(path, 0) != kLuaOk) return false;
  lua_getglobal(L, "Databases");
  if (lua_istable(L, -1)) {
    const int list = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, list) != 0) {
      // Only texts: converting a number key in place would upset lua_next.
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING) {
        entries.push_back({lua_tostring(L, -2), lua_tostring(L, -1)});
      }
      lua_pop(L, 1);
    }
  }
  lua_settop(L, top);
  // Table traversal order is the hash's; registration should not depend on it.
  std::sort(entries.begin(), entries.end(), [](const DatabaseEntry& a, const DatabaseEntry& b) {
    return a.path < b.path || (a.path == b.path && a.fileName < b.fileName);
  });
  return true;
}

bool ReadVersionSettings(const char* path, VersionSettings& settings) {
  LuaState state("unnamed", true);
  if (state.RunFile(path, 0) != kLuaOk) return false;
  lua_State* L = state.GetState();
  settings.productVersion = state.GetGlobalInt("ProductVersion");
  settings.defaultLanguage = state.GetGlobalInt("DefaultLanguage");
  settings.languages.clear();
  lua_getglobal(L, "Languages");
  if (lua_istable(L, -1)) {
    LuaRef languages(L, -1);
    const int count = static_cast<int>(lua_objlen(L, -1));
    for (int i = 1; i <= count; ++i) {
      LuaRef entry = languages.Element(i);
      if (lua_istable(L, entry.GetIndex())) {
        settings.languages.push_back({entry.GetField<int>("File"), entry.GetField<int>("Id")});
      }
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return true;
}

}  // namespace KSCRIPT
