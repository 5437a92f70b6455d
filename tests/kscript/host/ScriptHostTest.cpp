/*
 * Drives a script host mostly from the script side: a test hands a small Lua chunk to Run and
 * compares the text left in the global result. The fixture supplies the host and its lua_State L.
 * The chunks cover the globals, queues, sandboxes and threads the host offers. Calls from C++
 * cover chunk status, the counted lifetime of the host, and database lists, which KCORE functions
 * read through the host's state.
 */
#include "HostFixture.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/runtime/ScriptHooks.h"

#include <algorithm>

namespace {

using kscript_test::TempDir;

class ScriptHostTest : public kscript_test::HostTest {};

TEST_F(ScriptHostTest, InitBuildsRegistryAndGlobals) {
  EXPECT_TRUE(ok);
  EXPECT_TRUE(host->IsInitialised());
  EXPECT_FALSE(host->LoadFailed());
  EXPECT_EQ(KSCRIPT::ScriptHost::Instance(), host);
  // Several checks are joined into one text: select('#', ...) counts return values, so 00 means
  // that both calls return none. For ERROR, pcall gives the message as its second value and the
  // pattern drops the position in front of it.
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"local r = debug.getregistry() result = r.SCRIPTHOST", "true"},
      {"result = getmetatable(debug.getregistry().ClassBind).__mode", "v"},
      {"local r = debug.getregistry() result = type(r.ClassBindNoGC) .. type(r.__luavars) .. type(r.ClassBindCpp)"
       " .. type(r.__FSM)",
       "tabletabletabletable"},
      {"result = type(host) .. ' ' .. type(getmetatable(host).__luavars)", "userdata table"},
      {"result = type(DEBUGLOG) .. type(FSM) .. type(FSMRemoveAll)", "functionfunctionfunction"},
      {"result = select('#', host:LOG('x')) .. select('#', DEBUGLOG('y'))", "00"},
      {"result = TRUE .. FALSE", "10"},
      {"result = select('#', LOG('%d', 1))", "0"},
      {"result = string.match(select(2, pcall(ERROR, 'bad %s %d', 'value', 3)), ': (.*)')", "bad value 3"},
      {"result = tostring(db)", "nil"},  // no current database at start-up
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.chunk), c.result) << c.chunk;
  }
  EXPECT_EQ(Run("result = debug.getregistry().ClassBindNoGC[" + std::to_string(host->GetId()) + "] == host"),
            "true");
}

TEST_F(ScriptHostTest, GetIdCountsInHexFromEveryInit) {
  // Eleven calls give ids 0 to 10, and the last is a, not 10, because the text is hexadecimal.
  // Without the restart by Init the next id would be b.
  EXPECT_EQ(Run("local t = {} for i = 1, 11 do t[i] = getid() end result = table.concat(t, ',')"),
            "0,1,2,3,4,5,6,7,8,9,a");
  host->Init();
  EXPECT_EQ(Run("result = getid()"), "0");
}

TEST_F(ScriptHostTest, GetRefAndExists) {
  TempDir dir;
  const std::string file = dir.Write("here.txt", "x");
  lua_pushstring(L, "referenced");
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  // The fraction must be cut off: rounding ref + 0.9 up would read the next reference.
  EXPECT_EQ(Run("result = getref(" + std::to_string(ref) + ".9)"), "referenced");
  EXPECT_EQ(Run("result = exists('" + file + "')"), "true");
  EXPECT_EQ(Run("result = exists('" + dir.Path("nothing") + "') == nil"), "true");
  EXPECT_EQ(Run("result = exists(12)"), "nil");
  EXPECT_EQ(Run("result = pcall(exists, {})"), "false");
}

TEST_F(ScriptHostTest, HostVariablesHideMethods) {
  EXPECT_EQ(Run("host.LOG = 5 result = host.LOG"), "5");
  EXPECT_EQ(Run("result = type(host.CreateThread)"), "function");
  EXPECT_EQ(Run("result = tostring(host.Nothing)"), "nil");
  EXPECT_EQ(Run("result = pcall(function() return host[{}] end)"), "false");
  // Assigning nil removes the variable, and the lookup falls through to the method again.
  EXPECT_EQ(Run("host.LOG = nil result = type(host.LOG)"), "function");
  // Methods found once come back as the same value; a variable set after
  // that still hides the method, and a missing name stays missing.
  EXPECT_EQ(Run("result = tostring(host.LOG == host.LOG)"), "true");
  EXPECT_EQ(Run("local f = host.CreateThread host.CreateThread = 7 result = host.CreateThread"), "7");
  EXPECT_EQ(Run("host.CreateThread = nil result = type(host.CreateThread)"), "function");
  EXPECT_EQ(Run("local a = host.Nothing result = tostring(host.Nothing)"), "nil");
}

TEST_F(ScriptHostTest, Queue) {
  // Pop returns a table with the pushed value in func: after Push('a') and PushFirst('b') it gives
  // b and leaves one entry, hence b1. CallFirst unpacks the parameter table, so 2 and 3 give 5,
  // and keeps the entry, so the size stays 1. An entry that is no function, or an empty queue,
  // gives no values instead of an error. Empty returns nil, not false, for a filled queue.
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"local q = Queue.new() result = select('#', q:Pop()) .. tostring(q:Empty()) .. q:Size()", "0true0"},
      {"local q = Queue.new() q:Push(1) result = tostring(q:Empty())", "nil"},
      {"local q = Queue.new() q:Push('a', 1) q:PushFirst('b', 2) result = q:Pop().func .. q:Size()", "b1"},
      {"local q = Queue.new() q:Push(function(a, b) return a + b, 'two' end, {2, 3})"
       " local x, y = q:CallFirst() result = x .. y .. q:Size()",
       "5two1"},
      {"local q = Queue.new() q:Push(function(...) return select('#', ...) end) result = q:CallFirst()", "0"},
      {"local q = Queue.new() q:Push('not a function') result = select('#', q:CallFirst())", "0"},
      {"local q = Queue.new() result = select('#', q:CallFirst())", "0"},
      {"local q = Queue.new() q:Push(1) q:Clear() result = q:Size()", "0"},
      {"local a, b = Queue.new(), Queue.new() a:Push(1) result = b:Size()", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.chunk), c.result) << c.chunk;
}

TEST_F(ScriptHostTest, EnumAndSandboxes) {
  // Names are shared: a second GetSandbox with a known name returns the first sandbox and ignores
  // the new table, so v stays 1. Code inside can read globals, but its writes stay in the
  // environment, which is why inside is nil outside and 4 within. An error from DoString carries
  // two positions; the pattern removes the outer ScriptHost one and the inner one remains.
  struct Case {
    const char* chunk;
    const char* result;
  } cases[] = {
      {"local e = enum({'A', 'B'}) result = e.A .. e.B", "01"},
      {"local e = enum(5, {'X'}) result = e.X", "5"},
      {"local a = Sandbox.GetSandbox('s1', {v = 1}) local b = Sandbox.GetSandbox('s1', {v = 2})"
       " result = tostring(a == b) .. a:GetEnvironment().v",
       "true1"},
      {"local s = Sandbox.GetSandbox('s2') s:DoString('inside = 4 seen = type(string)')"
       " result = tostring(inside) .. s:GetEnvironment().inside .. s:GetEnvironment().seen",
       "nil4table"},
      {"local s = Sandbox.GetSandbox('s3', {shadow = 'env'}) shadow = 'global'"
       " s:DoString('got = shadow') result = s:GetEnvironment().got",
       "env"},
      {"local s = Sandbox.GetSandbox('s4') local _, m = pcall(s.DoString, s, 'error(\"inner\")')"
       " result = string.match(m, '^%[string \"ScriptHost\"%]:%d+: (.*)')",
       "[string \"error(\"inner\")\"]:1: inner"},
      {"local s = Sandbox.GetSandbox('s5') result = pcall(s.DoString, s, 'x = = 1')", "false"},
      {"local s = Sandbox.GetSandbox('s6') result = s:DoString('y = 1 # comment')", "true"},
      {"local s = Sandbox.GetSandbox('s7') local f = function() z = 9 end s:SetSandbox(f) f()"
       " result = tostring(z) .. s:GetEnvironment().z",
       "nil9"},
      {"local s = Sandbox.GetSandbox('s8') s:DoString('a = 1') s:ClearGlobals() result = tostring(s:GetEnvironment().a)",
       "nil"},
      {"local s = Sandbox.GetSandbox('s9') s:SetEnvironment({k = 'set'}) result = s:GetEnvironment().k", "set"},
      {"local s = Sandbox.GetSandbox('s10', {}) result = s:GetEnvironment().getglobals() == s:GetEnvironment()",
       "true"},
      {"local s = Sandbox.GetSandbox('s11') Sandbox.RemoveSandbox(s) result = tostring(Sandboxes.s11)", "nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.chunk), c.result) << c.chunk;
}

TEST_F(ScriptHostTest, RunBufferReportsAndReturnsStatus) {
  kscript_test::FatalLog log;
  EXPECT_EQ(host->RunBuffer("ran = 1", 7, "chunk"), 0);
  EXPECT_EQ(host->RunBuffer("error('x')", 10, "chunk"), LUA_ERRRUN);
  // A runtime error is no load failure: the flag is raised by the syntax error below.
  EXPECT_FALSE(host->LoadFailed());
  EXPECT_EQ(host->RunBuffer("x = = 1", 7, "chunk"), LUA_ERRSYNTAX);
  EXPECT_TRUE(host->LoadFailed());
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Runtime error", "Load error"}));
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptHostTest, ScriptThreads) {
  // CreateThread already runs each function up to its first yield, which gives w1 and once. Two
  // RunThreads calls then add w2 and w3, and a third lets the loop end, after which the thread
  // must be gone from the registry table.
  EXPECT_EQ(Run("steps = {}"
                " host:CreateThread('worker', function(tag) for i = 1, 3 do table.insert(steps, tag .. i)"
                " coroutine.yield() end end, 'w')"
                " host:CreateThread('once', function() table.insert(steps, 'once') end)"
                " host:RunThreads() host:RunThreads() host:RunThreads() host:RunThreads()"
                " result = table.concat(steps, ' ')"),
            "w1 once w2 w3");
  EXPECT_EQ(Run("result = next(debug.getregistry()._hostthreads)"), "nil");
  EXPECT_EQ(Run("host:CreateThread('gone', function() while true do coroutine.yield() end end)"
                " host:DestroyThread('gone') result = next(debug.getregistry()._hostthreads)"),
            "nil");
  // One RunThreads call is enough to reach the error, because the thread has been waiting at its
  // yield since CreateThread. The error comes out of RunThreads for the caller to catch.
  EXPECT_EQ(Run("host:CreateThread('bad', function() coroutine.yield() error('thread failed') end)"
                " result = select(2, pcall(host.RunThreads, host))"),
            "test:1: thread failed");
}

TEST_F(ScriptHostTest, DatabaseListRunsInTheHostState) {
  TempDir dir;
  const std::string ini = dir.Write("databases.ini",
                                    "# database list\n"
                                    "Databases = { [\"Settings.Cars\"] = \"cars.xml\", Menu = \"menu.xml\", 5 }\n"
                                    "hostSawIt = type(host)\n");
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(KCORE::ReadDatabaseList(
      ini.c_str(),
      [](void* user, const char* path, const char* file) {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(user)->emplace_back(path, file);
      },
      &entries));
  // Lua walks a table in no fixed order, so the pairs are sorted before the comparison. The bare 5
  // has no path of its own and is left out.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"Menu", "menu.xml"},
                                                                        {"Settings.Cars", "cars.xml"}}));
  // The list's chunk could see host, so it ran in the host's state and not in a fresh one.
  EXPECT_EQ(Run("result = hostSawIt"), "userdata");
}

TEST(ScriptHostLifetime, ReferenceCountedSingleton) {
  KSCRIPT::ScriptHost* first = KSCRIPT::ScriptHost::Acquire();
  EXPECT_EQ(KSCRIPT::ScriptHost::Acquire(), first);
  first->Init();
  // Two Acquire calls need two Release calls: the first leaves the instance alive, the second
  // removes it.
  KSCRIPT::ScriptHost::Release();
  EXPECT_EQ(KSCRIPT::ScriptHost::Instance(), first);
  KSCRIPT::ScriptHost::Release();
  EXPECT_EQ(KSCRIPT::ScriptHost::Instance(), nullptr);
  EXPECT_FALSE(KCORE::ReadDatabaseList("databases.ini", [](void*, const char*, const char*) {}, nullptr));

  // A host without Init has no Lua state, so running a chunk must answer with an error code.
  KSCRIPT::ScriptHost uninitialised;
  EXPECT_EQ(uninitialised.RunBuffer("x = 1", 5, "early"), LUA_ERRRUN);
  EXPECT_EQ(uninitialised.GetState(), nullptr);
}

}  // namespace

namespace {

TEST_F(ScriptHostTest, DatabaseHandlerReadsItsListThroughTheHost) {
  TempDir dir;
  // A "#" comment only the host's chunk loader accepts.
  dir.Write("databases.ini", "Databases = { Cars = \"Cars.xml\" } # the list\n");
  KCORE::PropertyPool pool{"databases"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  KCORE::ResourceHandlerDatabase* handler = pool.GetResourceHandler();
  EXPECT_TRUE(handler->ReadDatabaseList(dir.Path("").c_str(), "databases.ini"));
  EXPECT_EQ(handler->FindNode("Cars.Car0")->GetName(), KCORE::String("Cars.xml"));
  // The pool is a local object, so it stops being the current one before it goes out of scope.
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
