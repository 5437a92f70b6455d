/*
 * Checks the Lua state wrapper: which globals scripts see, who closes the state, wide text
 * conversion, running files and strings, and the limits that stop a script. Each test makes its
 * own state, and FatalLog collects the messages reported meanwhile. Syntax errors are reported,
 * runtime errors in RunString are not, and several tests end by checking what is left on the
 * stack.
 */
#include "ScriptTestUtil.h"
#include "kcore/file/File.h"
#include "kcore/runtime/ScriptHooks.h"
#include "kscript/host/LuaRef.h"

namespace {

using kscript_test::FatalLog;
using kscript_test::Hex;
using kscript_test::RunAndRead;
using kscript_test::TempDir;

// Evaluates an expression and returns its string with the full length, since wide text holds zero
// bytes that would cut a C string short. The value is popped after the copy, because the pointer
// from Lua is good only while the string is held.
std::string Bytes(KSCRIPT::LuaState& state, const std::string& expression) {
  lua_State* L = state.GetState();
  const std::string chunk = "return " + expression;
  EXPECT_EQ(state.LoadBuffer(chunk.data(), chunk.size(), "expr"), 0);
  EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
  size_t size = 0;
  const char* s = lua_tolstring(L, -1, &size);
  std::string out = s ? std::string(s, size) : "<not a string>";
  lua_pop(L, 1);
  return out;
}

TEST(LuaState, LibrariesAndGlobalsOfEveryState) {
  KSCRIPT::LuaState state("unnamed", true);
  // The rows share one state. collectgarbage returns nothing here, and unpack works for 3 values
  // but raises an error for 3000.
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"result = getplatform()", "PC"},
      {"result = PC and PLATFORM_PC", "true"},
      {"result = type(__loaded_scripts)", "table"},
      {"result = type(print)", "nil"},
      {"result = type(io) .. type(os) .. type(package) .. type(require)", "nilnilnilnil"},
      {"result = type(coroutine.create) .. type(table.insert) .. type(string.format) .. type(math.floor) .. "
       "type(debug.getinfo)",
       "functionfunctionfunctionfunctionfunction"},
      {"result = select('#', collectgarbage('count'))", "0"},
      {"DEBUGLOG('x') OUTPUTDEBUGSTRING('y') result = 'quiet'", "quiet"},
      {"result = select('#', unpack({1, 2, 3}))", "3"},
      {"local t = {} for i = 1, 3000 do t[i] = i end result = pcall(unpack, t)", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunAndRead(state, c.chunk), c.result) << c.chunk;
  EXPECT_STREQ(state.GetName(), "unnamed");
  EXPECT_TRUE(state.OwnsState());
}

TEST(LuaState, TheStopCheckEndsAScriptThatRunsOn) {
  // The stop check and the stopped flag are not part of a LuaState, so the old check is put back
  // and the flag cleared at the end; otherwise later scripts would be stopped too.
  const KCORE::ScriptStopCheck previous = KCORE::SetScriptStopCheck([] { return true; });
  KCORE::ClearScriptStopped();
  KSCRIPT::LuaState state("unnamed", true);
  state.RunString("done = 1 while true do end");
  EXPECT_TRUE(KCORE::WasScriptStopped());
  // The first statement ran before the check ended the loop.
  EXPECT_EQ(state.GetGlobalInt("done"), 1);
  KCORE::SetScriptStopCheck(previous);
  KCORE::ClearScriptStopped();
}

TEST(LuaState, WrappersAndCopiesNeverCloseTheState) {
  KSCRIPT::LuaState owner("owner", true);
  {
    KSCRIPT::LuaState wrapped(owner.GetState());
    KSCRIPT::LuaState copy(owner);
    EXPECT_STREQ(wrapped.GetName(), "");
    EXPECT_STREQ(copy.GetName(), "owner");
    EXPECT_FALSE(wrapped.OwnsState());
    EXPECT_FALSE(copy.OwnsState());
  }
  // Both wrapper and copy are destroyed by now; had either closed the shared lua_State, this run
  // would use a closed state.
  EXPECT_EQ(RunAndRead(owner, "result = 'alive'"), "alive");
}

TEST(LuaState, WideTextFunctionsAndTheirByteLayout) {
  KSCRIPT::LuaState state("unnamed", true);
  // Wide text is a Lua string of two-byte units, low byte first, ending in a zero unit: 'ab' is 61
  // 00 62 00 00 00. Replacement goes from left to right without overlap, so 'aaa' with 'aa' to 'b'
  // gives 'ba'. A match cut off by the end of the text, 'cd' in 'abc', changes nothing.
  struct Case {
    const char* expression;
    const char* hex;
  } cases[] = {
      {"ConvertToWString('ab')", "610062000000"},
      {"ConvertToWString(nil)", "4e0049004c00200053005400520049004e0047000000"},
      {"ConvertToWString({})", "4e0049004c00200053005400520049004e0047000000"},
      {"ConvertToWString(12)", "310032000000"},
      {"ConvertToWString('\\200')", "c8000000"},
      {"ConvertFromWString(ConvertToWString('hello'))", "68656c6c6f"},
      {"ConvertFromWString('a\\000\\000\\001b\\000')", "61"},  // stops at a zero low byte
      {"ConvertFromWString('A')", ""},                      // odd tail byte is no unit
      {"AppendWStrings(ConvertToWString('a'), ConvertToWString('bc'))", "6100620063000000"},
      {"ReplaceWString(ConvertToWString('aaa'), ConvertToWString('aa'), ConvertToWString('b'))",
       "620061000000"},
      {"ReplaceWString(ConvertToWString('xaxa'), ConvertToWString('a'), ConvertToWString('yz'))",
       "780079007a00780079007a000000"},
      {"ReplaceWString(ConvertToWString('ab'), ConvertToWString(''), ConvertToWString('z'))", "610062000000"},
      {"ReplaceWString(ConvertToWString('abc'), ConvertToWString('cd'), ConvertToWString('z'))",
       "610062006300" "0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Bytes(state, c.expression)), c.hex) << c.expression;
  // Ten units of substitute text and the zero unit: (10 + 1) * 2 = 22 bytes.
  EXPECT_EQ(Bytes(state, "ConvertToWString(nil)").size(), 22u);
  EXPECT_EQ(RunAndRead(state, "result = pcall(ReplaceWString, nil, 'a', 'b')"), "false");

  state.PushWString(u"\u00e9\u4e2d");
  size_t size = 0;
  const char* bytes = lua_tolstring(state.GetState(), -1, &size);
  // U+00E9 becomes e9 00 and U+4E2D becomes 2d 4e, then the zero unit.
  EXPECT_EQ(Hex(std::string(bytes, size)), "e9002d4e0000");
  lua_pop(state.GetState(), 1);
}

TEST(LuaState, DofileAndLoadfileGoThroughTheEngineFileSystem) {
  TempDir dir;
  const std::string a = dir.Write("a.lua", "counter = (counter or 0) + 1 # bump\nreturn 7\n");
  KSCRIPT::LuaState state("unnamed", true);
  lua_pushstring(state.GetState(), a.c_str());
  lua_setglobal(state.GetState(), "A");
  // The order of the rows matters: counter reaches 2 because the first row has already run the
  // file once.
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"result = select('#', dofile(A))", "0"},  // returns nothing, whatever the file returns
      {"dofile('ignored', A) result = counter", "2"},
      {"result = loadfile(A)()", "7"},
      {"result = __loaded_scripts[A]", "true"},
      {"result = pcall(dofile, {})", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunAndRead(state, c.chunk), c.result) << c.chunk;
}

TEST(LuaState, ScriptsReadMemoryFilesToo) {
  {
    KCORE::File file;
    ASSERT_TRUE(file.Open("mem:/scripts/inline.lua", KCORE::FileFlags::Write));
    const std::string text = "fromMemory = 'yes' # comment\n";
    file.Write(text.data(), text.size());
  }
  KSCRIPT::LuaState state("unnamed", true);
  EXPECT_EQ(RunAndRead(state, "dofile('mem:/scripts/inline.lua') result = fromMemory"), "yes");
  EXPECT_EQ(RunAndRead(state, "result = type(loadfile('mem:/scripts/inline.lua'))"), "function");
  // The memory file outlives the File object, so it is deleted here and not left to later tests.
  KCORE::DeleteFile("mem:/scripts/inline.lua");
}

TEST(LuaState, MissingFilesQuietlyAndLoudly) {
  TempDir dir;
  const std::string missing = dir.Path("missing.lua");
  KSCRIPT::LuaState state("unnamed", true);
  lua_State* L = state.GetState();

  {  // quiet: nothing reported, nil and status 6
    FatalLog log;
    // LoadFile leaves a nil on the stack even on failure, so the caller must pop it; RunFile
    // leaves nothing, as the final stack check shows.
    EXPECT_EQ(state.LoadFile(missing.c_str(), KSCRIPT::kFileOpenQuiet), KSCRIPT::kLuaFileError);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(state.RunFile(missing.c_str(), KSCRIPT::kFileOpenQuiet), KSCRIPT::kLuaFileError);
    EXPECT_TRUE(log.Messages().empty());
  }
  {  // loud: the file system reports it, then loadfile answers nil and a message
    FatalLog log;
    lua_pushstring(L, missing.c_str());
    lua_setglobal(L, "M");
    EXPECT_EQ(RunAndRead(state, "local f, m = loadfile(M) result = tostring(f) .. ' ' .. m"),
              "nil error opening/reading file '" + missing + "'");
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"File '" + missing + "' not found from the file system!"});
  }
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaState, RunFileRecordsEveryFileAndRunsItEachTime) {
  TempDir dir;
  const std::string good = dir.Write("good.lua", "runs = (runs or 0) + 1");
  const std::string bad = dir.Write("bad.lua", "this is not lua");
  FatalLog log;
  KSCRIPT::LuaState state("unnamed", true);
  EXPECT_EQ(state.RunFile(good.c_str(), 0), 0);
  EXPECT_EQ(state.RunFile(good.c_str(), 0), 0);
  // Being listed in __loaded_scripts does not keep a file from running again.
  EXPECT_EQ(state.GetGlobalInt("runs"), 2);
  EXPECT_EQ(state.RunFile(bad.c_str(), 0), 1);  // a syntax error in a file answers 1
  lua_pushstring(state.GetState(), bad.c_str());
  lua_setglobal(state.GetState(), "B");
  // A file is recorded even when it fails to load.
  EXPECT_EQ(RunAndRead(state, "result = __loaded_scripts[B]"), "true");
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Load error"});
  EXPECT_EQ(lua_gettop(state.GetState()), 0);
}

TEST(LuaState, RunStringDropsRuntimeErrors) {
  FatalLog log;
  KSCRIPT::LuaState state("unnamed", true);
  // The status covers loading, so the runtime error still answers 0, and the work done before it
  // stays: x is 1, not 2.
  EXPECT_EQ(state.RunString("x = 1 error('dropped') x = 2"), 0);
  EXPECT_EQ(state.GetGlobalInt("x"), 1);
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_EQ(state.RunString("x = = 1"), LUA_ERRSYNTAX);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Load error"});
  EXPECT_EQ(lua_gettop(state.GetState()), 0);
}

TEST(LuaState, GetGlobalIntTruncatesThroughSinglePrecision) {
  KSCRIPT::LuaState state("unnamed", true);
  // The value passes through float: 16777217 is 2^24 + 1, which float cannot hold, and comes out
  // as 16777216. 1e30 stops at the int maximum, and text that is no number gives 0.
  state.RunString("a = -2.7 b = true c = 'x' d = '12.9' e = 1e30 f = 16777217");
  EXPECT_EQ(state.GetGlobalInt("a"), -2);
  EXPECT_EQ(state.GetGlobalInt("b"), 1);
  EXPECT_EQ(state.GetGlobalInt("c"), 0);
  EXPECT_EQ(state.GetGlobalInt("d"), 12);
  EXPECT_EQ(state.GetGlobalInt("e"), 2147483647);
  EXPECT_EQ(state.GetGlobalInt("f"), 16777216);
  EXPECT_EQ(state.GetGlobalInt("unset"), 0);
}

TEST(LuaState, HelpersPushWhatTheySay) {
  KSCRIPT::LuaState state("unnamed", true);
  lua_State* L = state.GetState();
  state.PushFormatted("%s=%d", "n", 5);
  EXPECT_STREQ(lua_tostring(L, -1), "n=5");
  KSCRIPT::LuaRef table = state.NewTable();
  EXPECT_TRUE(lua_istable(L, table.GetIndex()));
  int object = 0;
  KSCRIPT::LuaRef userdata = state.NewPointerUserdata(&object);
  EXPECT_EQ(KSCRIPT::ToPointerUserdata(L, userdata.GetIndex()), &object);
  lua_pushnumber(L, 3);
  lua_setfield(L, LUA_REGISTRYINDEX, "answer");
  EXPECT_EQ(state.GetRegistryField("answer").ToInt(), 3);
  // The string, the table, the userdata and the registry value remain; lua_setfield popped the
  // number 3.
  EXPECT_EQ(lua_gettop(L), 4);
}

TEST(LuaState, ScriptsCannotExhaustTheProcess) {
  FatalLog log;
  KSCRIPT::LuaState state("unnamed", true);
  // The 4 MiB string hits a memory limit as an ordinary Lua error that pcall can catch.
  EXPECT_EQ(RunAndRead(state, "local ok, m = pcall(string.rep, 'x', 4 * 1024 * 1024) result = m"),
            "not enough memory");
  EXPECT_EQ(RunAndRead(state, "result = string.rep('y', 3)"), "yyy");
}

}  // namespace
