/*
 * Checks that '#' starts a comment in script text, and that the same rule holds when a chunk is
 * loaded through LuaState, loadstring or load. The first test compares the filtered text itself;
 * the others run chunks and read back a result or a load error.
 */
#include "kscript/host/ChunkText.h"
#include "ScriptTestUtil.h"

namespace {

using kscript_test::RunAndRead;

// The line break after a dropped comment stays, be it \n or \r, so later lines keep their numbers.
// A long string ends only at a closer with as many equals signs, so the ]] inside [==[ does not
// end it.
TEST(StripHashComments, KeepsStringsAndLuaCommentsDropsTheRest) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a = 1 # tail\nb = 2", "a = 1 \nb = 2"},
      {"#ifdef X\nx = 1\n#endif", "\nx = 1\n"},
      {"s = \"a#b\" # c", "s = \"a#b\" "},
      {"s = 'a#b'", "s = 'a#b'"},
      {"s = \"q\\\"#\" # c", "s = \"q\\\"#\" "},
      {"s = [[#\n#]] # c", "s = [[#\n#]] "},
      {"s = [==[ ]] # ]==] #c", "s = [==[ ]] # ]==] "},
      {"-- c # d\nx", "-- c # d\nx"},
      {"--[[ # ]] x # y", "--[[ # ]] x "},
      {"a = 1 #\rb = 2", "a = 1 \rb = 2"},
      {"t[1] = 2 # [[ not a string", "t[1] = 2 "},
      {"s = \"open # \nx", "s = \"open # \nx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KSCRIPT::StripHashComments(c.in, std::strlen(c.in)), c.out) << c.in;
  }
}

// What a script sees once its chunk went through the engine's loader.
TEST(ScriptRunner, HashCommentsAndHashInStrings) {
  KSCRIPT::LuaState state("unnamed", true);
  // The pieces given to load are filtered as one text: '6 # ' and '+ 1' give 6, where filtering
  // each piece alone would leave 6 + 1 = 7.
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"result = 1\n# result = 2\n", "1"},
      {"result = 3 # + 4\n", "3"},
      {"local t = {1, 2, 3}\nresult = #t\n", "<load error>"},  // no length operator
      {"local t = {1, 2, 3}\nresult = table.getn(t)\n", "3"},
      {"result = \"a#b\"", "a#b"},
      {"result = 'x' .. [[#y]] # z", "x#y"},
      {"result = string.len('##')", "2"},
      {"local f = loadstring('result = 5 # + 1')\nf()", "5"},
      {"local parts = {'result = ', '6 # ', '+ 1'} local i = 0"
       " load(function() i = i + 1 return parts[i] end)()",
       "6"},
      {"result = select(2, loadstring('x = #t'))", "[string \"x = #t\"]:1: unexpected symbol near '<eof>'"},
  };
  kscript_test::FatalLog log;
  for (const Case& c : cases) {
    EXPECT_EQ(RunAndRead(state, c.chunk), c.result) << c.chunk;
  }
}

TEST(ScriptRunner, PrecompiledChunksAreRefused) {
  kscript_test::FatalLog log;
  KSCRIPT::LuaState state("unnamed", true);
  const char chunk[] = "\033Lua\x51\x00garbage";
  // sizeof counts past the zero byte inside the chunk, where strlen would stop; the 1 taken off is
  // the literal's terminator.
  EXPECT_EQ(state.LoadBuffer(chunk, sizeof chunk - 1, "bin"), LUA_ERRSYNTAX);
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Load error"});
  EXPECT_EQ(RunAndRead(state, "result = select(2, loadstring('\\027Lua'))"),
            "\033Lua: precompiled chunks are not accepted");
}

}  // namespace
