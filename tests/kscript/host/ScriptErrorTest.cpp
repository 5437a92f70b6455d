/*
 * Provokes script errors while loading, while running and outside a protected call, then checks
 * the reports, their text and the end of the process. Chunks meant to fail when run go through
 * RunProtected, which sets KSCRIPT::ReportRuntimeError as the message handler. FatalLog takes the
 * reports so that the test goes on, and the full text comes from KSCRIPT::LastScriptErrorReport,
 * since the callback gets just a short message.
 */
#include "ScriptTestUtil.h"
#include "kscript/host/ScriptError.h"

namespace {

using kscript_test::FatalLog;
using kscript_test::TempDir;

// Runs a chunk the way the engine runs files: under the runtime-error handler.
int RunProtected(KSCRIPT::LuaState& state, const std::string& chunk) {
  lua_State* L = state.GetState();
  // The handler lands at stack index 1, the index lua_pcall gets below, so the stack must be empty
  // on entry.
  lua_pushcfunction(L, KSCRIPT::ReportRuntimeError);
  EXPECT_EQ(state.LoadBuffer(chunk.data(), chunk.size(), "=test"), 0);
  const int status = lua_pcall(L, 0, 0, 1);
  lua_settop(L, 0);
  return status;
}

TEST(ScriptErrors, LoadAndRuntimeErrorsReachTheFatalCallback) {
  TempDir dir;
  const std::string failing = dir.Write("fail.lua", "local x = nil\nx.field = 1\n");
  FatalLog log;
  KSCRIPT::LuaState state("unnamed", true);
  EXPECT_EQ(state.LoadBuffer("x = = 2", 7, "broken"), LUA_ERRSYNTAX);
  lua_settop(state.GetState(), 0);
  EXPECT_EQ(state.RunFile(failing.c_str(), 0), 0);  // loads fine, fails when run
  EXPECT_NE(RunProtected(state, "error({})"), 0);   // a table as the error value
  EXPECT_NE(KSCRIPT::LastScriptErrorReport().find("invalid error description"), std::string::npos);

  ASSERT_EQ(log.Reports().size(), 3u);
  const char* expected[] = {"Load error", "Runtime error", "Runtime error"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log.Reports()[i].message, expected[i]);
    EXPECT_EQ(log.Reports()[i].file, "src/kscript/ScriptError");
    // The same place for each report: file and line name the code that raises it, while the
    // script's own position is in the report text.
    EXPECT_EQ(log.Reports()[i].line, 94);
  }
}

TEST(ScriptErrors, RuntimeReportHasPositionDescriptionAndTraceback) {
  FatalLog log;
  KSCRIPT::LuaState state("unnamed", true);
  const std::string chunk =
      "function Broken(v)\n"
      "  return v + nil\n"
      "end\n"
      "Broken(1)\n";
  EXPECT_NE(RunProtected(state, chunk), 0);
  // A traceback row starts with the line being run and ends with the line where its function
  // begins: Broken begins at 1 and fails at 2. The C row on top is the handler itself.
  EXPECT_EQ(KSCRIPT::LastScriptErrorReport(),
            "[C]:-1 test:2: attempt to perform arithmetic on a nil value"
            "\r\n\r\nstack traceback:\r\n\r\n"
            "[C]:  in C function at line -1\r\n"
            "test:2:  in global function at line 1\r\n"
            "test:4:  in main chunk at line 0\r\n");
}

// The local-value section, composed while a Lua function is the running one.
std::string g_hookReport;
void ReportFromHook(lua_State* L, lua_Debug* ar) {
  lua_getinfo(L, "l", ar);
  if (ar->currentline == 6 && g_hookReport.empty()) KSCRIPT::BuildErrorReport(L, g_hookReport);
}

// Booleans and functions appear as their Lua type numbers, 1 and 6.
TEST(ScriptErrors, LocalValuesAreWrittenByType) {
  KSCRIPT::LuaState state("unnamed", true);
  lua_State* L = state.GetState();
  g_hookReport.clear();
  const std::string chunk =
      "local flag = true\n"
      "local n = 2\n"
      "local s = 'text'\n"
      "local t = {}\n"
      "local f = print or tostring\n"
      "local z = nil\n";
  ASSERT_EQ(state.LoadBuffer(chunk.data(), chunk.size(), "=locals"), 0);
  lua_sethook(L, ReportFromHook, LUA_MASKLINE, 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  lua_sethook(L, nullptr, 0, 0);
  // Lua may list its own temporaries after the named locals.
  EXPECT_EQ(g_hookReport.rfind(
                "\r\n\r\nlocal values:\r\n"
                "flag=type 1,  n=2.000000,  s=\"text\",  t=table,  f=type 6,  ",
                0),
            0u)
      << g_hookReport;
  EXPECT_NE(g_hookReport.find("\r\n\r\n\r\nstack traceback:\r\n\r\nlocals:6:  in main chunk at line 0\r\n"),
            std::string::npos)
      << g_hookReport;
}

TEST(ScriptErrorsDeathTest, WithoutCallbackScriptErrorsEndTheProcessWithFailure) {
  struct Case {
    const char* name;
    void (*run)();
  } cases[] = {
      {"load", [] {
         KSCRIPT::LuaState state("unnamed", true);
         state.LoadBuffer("x = = 1", 7, "bad");
       }},
      {"runtime", [] {
         KSCRIPT::LuaState state("unnamed", true);
         RunProtected(state, "error('boom')");
       }},
      {"panic", [] {
         KSCRIPT::LuaState state("unnamed", true);
         lua_State* L = state.GetState();
         lua_pushstring(L, "unprotected");
         lua_error(L);
       }},
  };
  for (const Case& c : cases) {
    // Runs in a child process, so the cleared handler does not reach other tests. A case that
    // returned would exit with 0 and fail.
    EXPECT_EXIT(
        {
          KCORE::SetFatalErrorHandler(nullptr);
          c.run();
          std::exit(0);
        },
        testing::ExitedWithCode(1), "Fatal error: (Load|Runtime) error")
        << c.name;
  }
}

}  // namespace
