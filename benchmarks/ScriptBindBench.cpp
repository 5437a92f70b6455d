// A script calling a bound C++ method through the class binding, against the
// same script reaching the same C function through a metatable whose
// "__index" is a plain method table (the bare Lua C API idiom). An object
// without script variables finds its methods in the virtual machine; one
// carrying a variable takes the binding's C index (variables first).

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <cstdio>

#include "SideBySide.h"
#include "kscript/bind/ClassBind.h"
#include "kscript/host/LuaState.h"

namespace {

constexpr int kCalls = 10000;
const char kScript[] =
    "local o = object local s = 0 for i = 1, 10000 do s = s + o:Step(1) end return s";

// The project side.
class Counter : public KSCRIPT::ClassBind<Counter> {
 public:
  Counter() : ClassBind<Counter>(true) {}
  double total = 0;
  static int LuaIndex(lua_State* L) { return Check(L, 1)->Index(L, Data().tables, Data().count); }
  static int LuaNewIndex(lua_State* L) { return Check(L, 1)->NewIndex(L); }
  static int Step(lua_State* L) {
    Counter* self = Check(L, 1);
    const double step = lua_tonumber(L, 2);
    self->total += step;
    lua_pushnumber(L, step);
    return 1;
  }
};
KSCRIPT::LuaReg g_counterMethods[] = {
    {"Reset", Counter::Step, 0}, {"Add", Counter::Step, 0}, {"Step", Counter::Step, 0}, {nullptr, nullptr, 0}};

// The peer: the same work behind luaL_checkudata and a plain method table.
struct PeerCounter {
  double total = 0;
};
int PeerStep(lua_State* L) {
  auto* self = *static_cast<PeerCounter**>(luaL_checkudata(L, 1, "PeerCounter"));
  const double step = lua_tonumber(L, 2);
  self->total += step;
  lua_pushnumber(L, step);
  return 1;
}
const luaL_Reg kPeerMethods[] = {{"Reset", PeerStep}, {"Add", PeerStep}, {"Step", PeerStep}, {nullptr, nullptr}};

double RunChunk(lua_State* L, int chunk) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
  if (lua_pcall(L, 0, 1, 0) != 0) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    lua_pop(L, 1);
    return -1;
  }
  const double result = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return result;
}

void RunBoundMethodCalls(benchmark::State& state, bool withVariable) {
  // Project state.
  KSCRIPT::LuaState project("bench", true);
  lua_State* P = project.GetState();
  KSCRIPT::CreateClassBindTables(P);
  Counter::BeginRegistration("Counter");
  KSCRIPT::RegisterClass(P, "Counter", nullptr, nullptr, Counter::LuaIndex, Counter::LuaNewIndex);
  Counter::AddMethods(g_counterMethods);
  Counter counter;
  KSCRIPT::PushPointerUserdata(P, &counter);
  KSCRIPT::SetMetatableByName(P, "Counter", -1);
  counter.RegisterScriptObject(P, -1, false);
  if (withVariable) {
    lua_pushinteger(P, 1);
    lua_setfield(P, -2, "tag");
  }
  lua_setglobal(P, "object");
  luaL_loadstring(P, kScript);
  const int projectChunk = luaL_ref(P, LUA_REGISTRYINDEX);

  // Peer state.
  lua_State* B = luaL_newstate();
  luaL_openlibs(B);
  luaL_newmetatable(B, "PeerCounter");
  lua_newtable(B);
  luaL_register(B, nullptr, kPeerMethods);
  lua_setfield(B, -2, "__index");
  lua_pop(B, 1);
  PeerCounter peer;
  *static_cast<PeerCounter**>(lua_newuserdata(B, sizeof(PeerCounter*))) = &peer;
  luaL_getmetatable(B, "PeerCounter");
  lua_setmetatable(B, -2);
  lua_setglobal(B, "object");
  luaL_loadstring(B, kScript);
  const int peerChunk = luaL_ref(B, LUA_REGISTRYINDEX);

  if (RunChunk(P, projectChunk) != kCalls || RunChunk(B, peerChunk) != kCalls) {
    state.SkipWithError("the scripts do not run");
  }
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run([&] { benchmark::DoNotOptimize(RunChunk(P, projectChunk)); },
                [&] { benchmark::DoNotOptimize(RunChunk(B, peerChunk)); });
  }
  compare.Report(kCalls);
  lua_close(B);
}

void BM_BoundMethodCallVsLuaCApi(benchmark::State& state) { RunBoundMethodCalls(state, false); }
BENCHMARK(BM_BoundMethodCallVsLuaCApi);

void BM_BoundMethodCallWithVariableVsLuaCApi(benchmark::State& state) { RunBoundMethodCalls(state, true); }
BENCHMARK(BM_BoundMethodCallWithVariableVsLuaCApi);

}  // namespace
