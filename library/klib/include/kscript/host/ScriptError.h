#pragma once
// Script errors are fatal: chunks that do not compile, runtime errors of chunks
// the engine runs, and errors raised outside any protected call all end in the
// engine's fatal report.

#include <lua.hpp>

#include <string>

namespace KSCRIPT {

// Source file and line every script fatal report names.
constexpr const char* kScriptErrorFile = "src/kscript/ScriptError";
constexpr int kScriptErrorLine = 94;

// Called by the chunk loaders after a syntax error; reports "Load error".
// Always answers false.
bool ReportLoadError(lua_State* L, const char* chunkName);

// Error handler for protected calls that run chunks: composes the position,
// description and call-stack report, then reports "Runtime error". Should the
// fatal report come back, the composed text becomes the call's error value.
int ReportRuntimeError(lua_State* L);

// Panic function of every state: reports like ReportRuntimeError, then ends
// the process with a failure exit code.
int PanicHandler(lua_State* L);

// Appends the running function's local values and a traceback of the call
// stack (lines end with "\r\n").
void BuildErrorReport(lua_State* L, std::string& text);

// The last composed report ("position description report"), kept so that a
// fatal callback can show more than the fixed fatal text.
const std::string& LastScriptErrorReport();

}  // namespace KSCRIPT
