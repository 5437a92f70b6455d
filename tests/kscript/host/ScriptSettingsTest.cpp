#include "ScriptTestUtil.h"
#include "kscript/host/ScriptSettings.h"
#include "kcore/runtime/ScriptHooks.h"

namespace {

using kscript_test::TempDir;

TEST(ScriptSettings, MemoryIni) {
  TempDir dir;
  struct Case {
    const char* text;
    int bitmap, vertex, index;
  } cases[] = {
      {"bitmap = 100 vertex = 100 index = 20", 100, 100, 20},
      {"# budgets\nvertex = 96.9\nindex = true", 0, 96, 1},  // unset reads 0, numbers truncate
      {"vertex = 'lots'", 0, 0, 0},
  };
  for (const auto& c : cases) {
    KSCRIPT::MemorySettings settings;
    EXPECT_TRUE(KSCRIPT::ReadMemorySettings(dir.Write("memory.ini", c.text).c_str(), settings)) << c.text;
    EXPECT_EQ(settings.bitmap, c.bitmap) << c.text;
    EXPECT_EQ(settings.vertex, c.vertex) << c.text;
    EXPECT_EQ(settings.index, c.index) << c.text;
  }
  KSCRIPT::MemorySettings defaults;
  EXPECT_FALSE(KSCRIPT::ReadMemorySettings(dir.Path("none.ini").c_str(), defaults));
  EXPECT_EQ(defaults.bitmap, 134);
  EXPECT_EQ(defaults.vertex, 80);
  EXPECT_EQ(defaults.index, 20);
}

TEST(ScriptSettings, VersionIni) {
  TempDir dir;
  const std::string ini = dir.Write("version.ini",
                                    "ProductVersion = 1042\n"
                                    "DefaultLanguage = 1\n"
                                    "Languages = {\n"
                                    "  { File = 1, Id = 9 },  # English\n"
                                    "  { File = 3, Id = 7 },\n"
                                    "  'skipped',\n"
                                    "  { File = 4 },\n"
                                    "}\n");
  KSCRIPT::VersionSettings settings;
  ASSERT_TRUE(KSCRIPT::ReadVersionSettings(ini.c_str(), settings));
  EXPECT_EQ(settings.productVersion, 1042);
  EXPECT_EQ(settings.defaultLanguage, 1);
  ASSERT_EQ(settings.languages.size(), 3u);
  EXPECT_EQ(settings.languages[0].file, 1);
  EXPECT_EQ(settings.languages[0].id, 9);
  EXPECT_EQ(settings.languages[1].file, 3);
  EXPECT_EQ(settings.languages[2].id, 0);
}

TEST(ScriptSettings, DatabaseListThroughAnyState) {
  TempDir dir;
  KSCRIPT::LuaState state("unnamed", true);
  std::vector<KSCRIPT::DatabaseEntry> entries;
  ASSERT_TRUE(KSCRIPT::ReadDatabaseList(state, dir.Write("databases.ini", "Databases = { Ui = 'ui.xml' }").c_str(),
                                        entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "Ui");
  EXPECT_EQ(entries[0].fileName, "ui.xml");
  EXPECT_EQ(lua_gettop(state.GetState()), 0);
}

TEST(ScriptSettings, AFailingSettingsScriptNamesItsFileAndLineAndIsNoFatalError) {
  kscript_test::FatalLog fatal;
  TempDir dir;
  struct Case {
    const char* text;
    const char* error;  // the end of the path, then the rest of the message
  } cases[] = {
      {"vertex = 100\nvertex = nil + 1\n", "memory.ini:2: attempt to perform arithmetic on a nil value"},
      // A bad argument to a function has no line of its own: the script's is used.
      {"\n\nlocal s = string.rep()\n", "memory.ini:3: bad argument #1 to 'rep'"},
      {"vertex = = 1\n", "memory.ini:1: unexpected symbol near '='"},
      // Settings scripts have no debug library to take the stop check away.
      {"debug.sethook()\n", "memory.ini:1: attempt to index global 'debug' (a nil value)"},
  };
  for (const auto& c : cases) {
    KSCRIPT::MemorySettings settings;
    std::string error;
    EXPECT_FALSE(KSCRIPT::ReadMemorySettings(dir.Write("memory.ini", c.text).c_str(), settings, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(settings.vertex, 80) << c.text;  // the defaults stay
  }
  EXPECT_TRUE(fatal.Messages().empty());
  // The same rule for the other settings files.
  KSCRIPT::VersionSettings version;
  std::string error;
  EXPECT_FALSE(KSCRIPT::ReadVersionSettings(dir.Write("version.ini", "DefaultLanguage = Languages[1]\n").c_str(), version,
                                            &error));
  EXPECT_NE(error.find("version.ini:1: attempt to index global 'Languages'"), std::string::npos) << error;
  EXPECT_TRUE(fatal.Messages().empty());
}

TEST(ScriptSettings, TheDebugLibraryIsBackOnceASettingsScriptHasRun) {
  // The host's state runs settings (the database list) and game scripts.
  KSCRIPT::LuaState state("unnamed", true);
  const char* probe = "seen = type(debug)";
  std::string error;
  ASSERT_TRUE(KSCRIPT::RunSettingsBuffer(state, probe, std::strlen(probe), "=settings", &error)) << error;
  EXPECT_EQ(kscript_test::RunAndRead(state, "result = seen"), "nil");
  EXPECT_EQ(kscript_test::RunAndRead(state, "result = type(debug.sethook)"), "function");
  // Error handlers work as ever, run once the call has unwound.
  const char* handled = "ok, said = xpcall(function() error('boom', 0) end, function(m) return 'handled ' .. m end)";
  ASSERT_TRUE(KSCRIPT::RunSettingsBuffer(state, handled, std::strlen(handled), "=settings", &error)) << error;
  EXPECT_EQ(kscript_test::RunAndRead(state, "result = tostring(ok) .. ' ' .. said"), "false handled boom");
  // One that replaced it does not keep its replacement.
  const char* replace = "debug = { sethook = 1 }";
  ASSERT_TRUE(KSCRIPT::RunSettingsBuffer(state, replace, std::strlen(replace), "=settings", &error)) << error;
  EXPECT_EQ(kscript_test::RunAndRead(state, "result = type(debug.sethook)"), "function");
}

TEST(ScriptSettings, TheStopSurvivesTheScriptsOwnErrorHandlers) {
  const KCORE::ScriptStopCheck previous = KCORE::SetScriptStopCheck([] { return true; });
  // Each way a script can catch an error; "reached" counts the catches that
  // went on. A stop that a handler could swallow would let each loop run to
  // its end (a hundred times the watch's instruction count).
  const char* scripts[] = {
      "local n = 0 while n < 100 do n = n + 1 pcall(function() while true do end end) end reached = n",
      "local n = 0 while n < 100 do n = n + 1 xpcall(function() while true do end end, function() "
      "  while true do end end) end reached = n",
      "local n = 0 while n < 100 do n = n + 1 "
      "  coroutine.resume(coroutine.create(function() while true do end end)) end reached = n",
  };
  for (const char* script : scripts) {
    KCORE::ClearScriptStopped();
    KSCRIPT::LuaState state("unnamed", true);
    std::string error;
    EXPECT_FALSE(KSCRIPT::RunSettingsBuffer(state, script, std::strlen(script), "=memory.ini", &error));
    EXPECT_TRUE(KCORE::WasScriptStopped()) << script;
    EXPECT_EQ(state.GetGlobalInt("reached"), 0) << script;
  }
  KCORE::SetScriptStopCheck(previous);
  KCORE::ClearScriptStopped();
  // Without the check the state runs at its usual pace again.
  KSCRIPT::LuaState state("unnamed", true);
  EXPECT_EQ(kscript_test::RunAndRead(state, "local n = 0 for i = 1, 300000 do n = n + 1 end result = n"), "300000");
}

// The stop check turns true only after the script has run a while, as a quit
// signal does, once the script sits in its own error handlers.
int scriptSettingsStopCalls = 0;
bool ScriptSettingsStopAfterAWhile() { return ++scriptSettingsStopCalls > 5; }

TEST(ScriptSettings, ALaterStopEndsAScriptThatCatchesItOrRemovesItsHook) {
  const KCORE::ScriptStopCheck previous = KCORE::SetScriptStopCheck(ScriptSettingsStopAfterAWhile);
  const char* scripts[] = {
      "while true do pcall(function() while true do end end) end\n",
      // Settings scripts have no debug library: the hook stays.
      "pcall(function() debug.sethook() end)\nwhile true do pcall(function() while true do end end) end\n",
  };
  for (const char* script : scripts) {
    scriptSettingsStopCalls = 0;
    KCORE::ClearScriptStopped();
    KSCRIPT::LuaState state("unnamed", true);
    std::string error;
    EXPECT_FALSE(KSCRIPT::RunSettingsBuffer(state, script, std::strlen(script), "=memory.ini", &error)) << script;
    EXPECT_TRUE(KCORE::WasScriptStopped()) << script;
    EXPECT_GT(scriptSettingsStopCalls, 5) << script;
  }
  KCORE::SetScriptStopCheck(previous);
  KCORE::ClearScriptStopped();
}

}  // namespace
