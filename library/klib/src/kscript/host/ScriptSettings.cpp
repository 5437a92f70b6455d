#include "kscript/host/ScriptSettings.h"

#include <algorithm>
#include <string>

#include "ScriptDeps.h"
#include "kscript/host/LuaRef.h"

namespace KSCRIPT {

namespace {

// The message of a settings script's error, with the file and line of the
// script's own code in front when the error came from a function it called
// (a bad argument names no line of its own).
int SettingsErrorHandler(lua_State* L) {
  const char* message = lua_tostring(L, 1);
  std::string text = message ? message : "an error without a message";
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "Sl", &ar) || ar.currentline <= 0) continue;
    const std::string where = std::string(ar.short_src) + ":" + std::to_string(ar.currentline) + ":";
    if (text.compare(0, where.size(), where) != 0) text = where + " " + text;
    break;
  }
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// The xpcall of settings scripts: the handler runs once the call has
// unwound, not inside the raise. A stop raised by the stop check's hook would
// otherwise run the handler where hooks are off, out of the check's reach.
constexpr const char kSettingsXpcall[] =
    "local pcall = pcall\n"
    "return function(f, handler)\n"
    "  local function finish(ok, ...)\n"
    "    if ok then return true, ... end\n"
    "    return false, handler((...))\n"
    "  end\n"
    "  return finish(pcall(f))\n"
    "end\n";

void SetDebugLibrary(lua_State* L, int global, int loaded, int entry) {
  lua_pushvalue(L, global);
  lua_setglobal(L, LUA_DBLIBNAME);
  if (lua_istable(L, loaded)) {
    lua_pushvalue(L, entry);
    lua_setfield(L, loaded, LUA_DBLIBNAME);
  }
}

}  // namespace

bool RunSettingsBuffer(LuaState& state, const char* text, size_t size, const char* chunkName, std::string* error) {
  lua_State* L = state.GetState();
  const int top = lua_gettop(L);
  // The debug library is out of reach while the script runs and comes back
  // afterwards (the host's state keeps it for the game's own scripts).
  lua_getglobal(L, LUA_DBLIBNAME);
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, LUA_DBLIBNAME);
  } else {
    lua_pushnil(L);
  }
  lua_pushnil(L);
  const int none = lua_gettop(L);
  SetDebugLibrary(L, none, top + 2, none);
  lua_getglobal(L, "xpcall");
  if (luaL_loadbuffer(L, kSettingsXpcall, sizeof kSettingsXpcall - 1, "=xpcall") == 0 && lua_pcall(L, 0, 1, 0) == 0) {
    lua_setglobal(L, "xpcall");
  } else {
    lua_pop(L, 1);
  }
  lua_pushcfunction(L, SettingsErrorHandler);
  const int handler = lua_gettop(L);
  int status = LoadChunk(L, text, size, chunkName);
  if (status == 0) status = lua_pcall(L, 0, 0, handler);
  if (status != 0 && error) {
    const char* message = lua_tostring(L, -1);
    *error = message ? message : "not enough memory";
  }
  SetDebugLibrary(L, top + 1, top + 2, top + 3);
  lua_pushvalue(L, top + 5);
  lua_setglobal(L, "xpcall");
  lua_settop(L, top);
  return status == 0;
}

bool RunSettingsFile(LuaState& state, const char* fileName, std::string* error) {
  char* data = nullptr;
  size_t size = 0;
  if (!detail::ReadWholeFile(fileName, kScriptOpenFlags | kFileOpenQuiet, &data, &size)) {
    if (error) *error = std::string(fileName) + ": the file cannot be read";
    return false;
  }
  const std::string chunkName = std::string("@") + fileName;
  const bool ran = RunSettingsBuffer(state, data, size, chunkName.c_str(), error);
  detail::FreeFileData(data);
  return ran;
}

bool ReadMemorySettings(const char* path, MemorySettings& settings, std::string* error) {
  if (!detail::EngineFileExists(path, 0)) return false;
  LuaState state("unnamed", true);
  if (!RunSettingsFile(state, path, error)) return false;
  settings.bitmap = state.GetGlobalInt("bitmap");
  settings.vertex = state.GetGlobalInt("vertex");
  settings.index = state.GetGlobalInt("index");
  return true;
}

bool ReadDatabaseList(LuaState& state, const char* path, std::vector<DatabaseEntry>& entries, std::string* error) {
  lua_State* L = state.GetState();
  const int top = lua_gettop(L);
  if (!RunSettingsFile(state, path, error)) return false;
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

bool ReadVersionSettings(const char* path, VersionSettings& settings, std::string* error) {
  LuaState state("unnamed", true);
  if (!RunSettingsFile(state, path, error)) return false;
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
