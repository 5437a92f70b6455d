/*
 * Turns Lua failures into readable reports and hands them to the engine's fatal error path. Load
 * errors are reported directly by the loading code, while ReportRuntimeError runs as the message
 * handler of a protected call, when the failing stack can still be walked for locals and a
 * traceback. Both store their text in one shared string before raising the fatal error, so it can
 * be read from there meanwhile.
 */
#include "kscript/host/ScriptError.h"

#include "kcore/debug/Fatal.h"
#include "kcore/runtime/ScriptHooks.h"

#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace KSCRIPT {
namespace {

// Holds the latest report only. LastScriptErrorReport returns a reference to it, so a caller that
// needs the text beyond the next error must copy it.
std::string g_lastReport;

void BreakIntoDebugger() { std::raise(SIGTRAP); }

void AppendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& text, const char* format, ...) {
  // Longer output is cut to 1023 characters, which is why AppendValue appends script strings
  // directly.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  text += buffer;
}

void AppendValue(lua_State* L, int index, std::string& text) {
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      text += "nil";
      break;
    case LUA_TNUMBER:
      AppendFormat(text, "%f", lua_tonumber(L, index));
      break;
    case LUA_TSTRING: {
      size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      text += '"';
      text.append(s, length);
      text += '"';
      break;
    }
    case LUA_TTABLE:
      text += "table";
      break;
    // Remaining types, booleans among them, show only their type number: true and false both print
    // as "type 1".
    default:
      AppendFormat(text, "type %d", lua_type(L, index));
      break;
  }
}

// Composes the runtime report from the error value on top of the stack and
// pops that value.
std::string ComposeRuntimeReport(lua_State* L) {
  std::string position = "unknown file";
  std::string description = "invalid error description";
  const int top = lua_gettop(L);
  if (top > 0) {
    const int type = lua_type(L, top);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
      size_t length = 0;
      const char* s = lua_tolstring(L, top, &length);
      description.assign(s, length);
    }
    lua_pop(L, 1);
  }
  lua_Debug ar;
  if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "Snl", &ar)) {
    const int line = ar.currentline > 0 ? ar.currentline : ar.linedefined;
    position.clear();
    AppendFormat(position, "%s:%d ", ar.short_src, line);
  }
  std::string report;
  BuildErrorReport(L, report);
  description += report;
  return position + description;
}

}  // namespace

// Reads the message without popping it, so the caller still has to clear the stack. L and
// chunkName may be null. The result is false in every case.
bool ReportLoadError(lua_State* L, const char* chunkName) {
  g_lastReport = "Load error";
  if (L != nullptr && lua_gettop(L) > 0 && lua_isstring(L, -1)) g_lastReport = lua_tostring(L, -1);
  if (KCORE::GetFatalErrorHandler() == nullptr) {
    std::fprintf(stderr, "%s: %s\n", chunkName ? chunkName : "?", g_lastReport.c_str());
  }
  if (KCORE::FatalError(kScriptErrorFile, kScriptErrorLine, "Load error")) BreakIntoDebugger();
  return false;
}

// Works as a lua_pcall message handler: it swaps the error value for the full report, which the
// protected call then returns. After a quit request the original value passes through unchanged.
int ReportRuntimeError(lua_State* L) {
  // A script stopped by a quit request did nothing wrong: no report.
  if (KCORE::WasScriptStopped()) return 1;
  g_lastReport = ComposeRuntimeReport(L);
  if (KCORE::GetFatalErrorHandler() == nullptr) std::fprintf(stderr, "%s\n", g_lastReport.c_str());
  if (KCORE::FatalError(kScriptErrorFile, kScriptErrorLine, "Runtime error")) BreakIntoDebugger();
  lua_pushlstring(L, g_lastReport.data(), g_lastReport.size());
  return 1;
}

int PanicHandler(lua_State* L) {
  ReportRuntimeError(L);
  // An error with no protected call to catch it leaves the state unusable:
  // end the process, and say it failed.
  std::fflush(stdout);
  // _exit skips the normal flushing of streams, so buffered output would be lost without these
  // calls.
  std::fflush(stderr);
  _exit(1);
}

void BuildErrorReport(lua_State* L, std::string& text) {
  lua_Debug ar;
  if (!lua_getstack(L, 0, &ar)) return;
  // Probes for a first local so that the heading appears only when there is something to list.
  // lua_getlocal pushes a value only when it returns a name, so the loop's final null needs no
  // pop.
  if (const char* name = lua_getlocal(L, &ar, 1)) {
    (void)name;
    lua_pop(L, 1);
    text += "\r\n\r\nlocal values:\r\n";
    for (int i = 1;; ++i) {
      const char* local = lua_getlocal(L, &ar, i);
      if (local == nullptr) break;
      AppendFormat(text, "%s=", local);
      AppendValue(L, -1, text);
      lua_pop(L, 1);
      text += ",  ";
    }
    text += "\r\n";
  }
  text += "\r\n\r\nstack traceback:\r\n\r\n";
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    lua_getinfo(L, "Snl", &ar);
    AppendFormat(text, "%s:", ar.short_src);
    if (ar.currentline > 0) AppendFormat(text, "%d:", ar.currentline);
    const char* kind = nullptr;
    // First letters are enough to tell Lua's words apart: "global" gives 'g'. When this word is
    // empty, the kind of function decides, so a main chunk is still labelled; otherwise the name
    // or the defining line is printed.
    switch (ar.namewhat != nullptr ? ar.namewhat[0] : '\0') {
      case 'f': kind = "field function"; break;
      case 'g': kind = "global function"; break;
      case 'l': kind = "local function"; break;
      case 'm': kind = "method function"; break;
      default:
        switch (ar.what != nullptr ? ar.what[0] : '\0') {
          case 'm': kind = "main chunk"; break;
          case 'C': kind = "C function"; break;
          case 't': kind = "tail call"; break;
          default: break;
        }
    }
    if (kind != nullptr) {
      AppendFormat(text, "  in %s at line %d", kind, ar.linedefined);
    } else if (ar.name != nullptr) {
      AppendFormat(text, "  in function <%s:%d>", ar.name, ar.linedefined);
    } else {
      AppendFormat(text, "  in function at line %d", ar.linedefined);
    }
    text += "\r\n";
  }
}

const std::string& LastScriptErrorReport() { return g_lastReport; }

}  // namespace KSCRIPT
