/*
 * Runs a Lua script that fills a global table named Databases with string pairs, and passes each
 * pair to a callback. ReadDatabaseListFile loads the text from disk and hands it to
 * RunDatabaseListScript, which runs it in a Lua state of its own and copies the pairs out. The
 * callback is first called after the script, the collection and the table check have succeeded, so
 * a failed script adds nothing.
 */
#include "kcore/database/DatabaseList.h"

#include "kcore/file/File.h"
#include "kcore/runtime/ScriptHooks.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace KCORE {
namespace {

// Closes the state on each way out of the function; the pointer is null when Lua could not create
// one.
struct LuaState {
  lua_State* state = luaL_newstate();
  ~LuaState() {
    if (state) lua_close(state);
  }
};

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

// Runs inside lua_cpcall, so a Lua error in here becomes a return code. The argument is the vector
// to fill; pairs that are not two strings are skipped without an error.
int CollectEntries(lua_State* L) {
  auto* entries = static_cast<std::vector<std::pair<std::string, std::string>>*>(lua_touserdata(L, 1));
  lua_getglobal(L, "Databases");
  if (!lua_istable(L, -1)) return 0;
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    // Only real strings: lua_tolstring would turn a number key into a string
    // in place and break the traversal.
    if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING) {
      size_t keyLength = 0;
      size_t valueLength = 0;
      const char* key = lua_tolstring(L, -2, &keyLength);
      const char* value = lua_tolstring(L, -1, &valueLength);
      entries->emplace_back(std::string(key, keyLength), std::string(value, valueLength));
    }
    // Removes the value but leaves the key, from which lua_next finds the following entry.
    lua_pop(L, 1);
  }
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

bool RunDatabaseListScript(const char* text, size_t size, const char* chunkName,
                           const std::function<void(const char*, const char*)>& add,
                           std::string* error) {
  std::string local;
  std::string& message = error ? *error : local;
  LuaState lua;
  lua_State* L = lua.state;
  if (!L) {
    message = "cannot create a Lua state";
    return false;
  }
  WatchScript(L);
  OpenLibrary(L, "", luaopen_base);
  OpenLibrary(L, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L, LUA_MATHLIBNAME, luaopen_math);
  // The list is data: no access to files or other scripts.
  for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require", "module"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  // Loading and running both leave their error message on top of the stack, so one branch can
  // handle either.
  if (luaL_loadbuffer(L, text, size, chunkName) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* reason = lua_tostring(L, -1);
    message = reason ? reason : "script error";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  if (lua_cpcall(L, &CollectEntries, &entries) != 0) {
    const char* reason = lua_tostring(L, -1);
    message = reason ? reason : "script error";
    return false;
  }
  // lua_cpcall discards what CollectEntries returns, so the table is looked up again. This tells a
  // missing table, an error, from an empty one, which succeeds without entries.
  lua_getglobal(L, "Databases");
  const bool hasTable = lua_istable(L, -1);
  lua_pop(L, 1);
  if (!hasTable) {
    message = std::string(chunkName) + ": no \"Databases\" table";
    return false;
  }
  // lua_next promises no order; sorting makes the callbacks come in the same order on each run.
  std::sort(entries.begin(), entries.end());
  // The strings die with the vector, so the callback must copy what it wants to keep.
  for (const auto& [path, name] : entries) add(path.c_str(), name.c_str());
  return true;
}

bool ReadDatabaseListFile(const char* folder, const char* file,
                          const std::function<void(const char*, const char*)>& add,
                          std::string* error) {
  std::string local;
  std::string& message = error ? *error : local;
  std::string path = folder ? folder : "";
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += file ? file : "";
  File stream;
  if (!stream.Open(path.c_str(), FileFlags::Read | FileFlags::MayFail)) {
    message = "cannot open '" + path + "'";
    return false;
  }
  std::string text(static_cast<size_t>(stream.GetSize()), '\0');
  if (stream.Read(text.data(), text.size()) != text.size()) {
    message = "cannot read '" + path + "'";
    return false;
  }
  stream.Close();
  // The leading "@" tells Lua that the chunk name is a file name, which it then shows in its
  // messages.
  return RunDatabaseListScript(text.data(), text.size(), ("@" + path).c_str(), add, &message);
}

}  // namespace KCORE
