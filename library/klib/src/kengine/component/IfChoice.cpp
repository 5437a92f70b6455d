#include "kengine/component/IfChoice.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "kscript/host/LuaState.h"
#include "kscript/host/ScriptError.h"

namespace KCORE {

namespace {

void Open(lua_State* L, lua_CFunction open, const char* name) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

}  // namespace

Transition* IfChoice::Select() {
  // The text as written: a condition such as "1 < 2" would otherwise be
  // classified as a number and lose its text.
  String condition;
  if (!values_.GetRaw("Conditional", &condition)) return FindTransition("False");

  KSCRIPT::LuaState state("IfChoice", false);
  lua_State* L = state.GetState();
  if (!L) return nullptr;
  Open(L, luaopen_base, "");
  Open(L, luaopen_string, LUA_STRLIBNAME);
  Open(L, luaopen_math, LUA_MATHLIBNAME);
  PrepareScript(state);

  const std::string chunk =
      std::string("if (") + condition.c_str() + ") then return true else return false end";
  lua_pushcfunction(L, KSCRIPT::ReportRuntimeError);
  const int handler = lua_gettop(L);
  if (KSCRIPT::LoadChunk(L, chunk.data(), chunk.size(), "IfChoice") != 0) {
    // Reported as "Load error"; a broken condition takes neither branch.
    KSCRIPT::ReportLoadError(L, "IfChoice");
    return nullptr;
  }
  if (lua_pcall(L, 0, 1, handler) != 0) {
    // Reported as "Runtime error" through the fatal handler; the flow cannot
    // go on with an undecided branch, so the process ends as a failure.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
  }
  const bool holds = lua_toboolean(L, -1) != 0;
  return FindTransition(holds ? "True" : "False");
}

}  // namespace KCORE
