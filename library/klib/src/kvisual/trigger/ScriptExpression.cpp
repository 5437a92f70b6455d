/*
 * Compiles a short Lua expression of one variable, "v", and evaluates it under a memory cap and an
 * instruction limit. Each object owns its Lua state and keeps the compiled function and its
 * environment table as registry references. Compile has to succeed before Evaluate, which writes v
 * into the environment, runs the function in protected mode and turns the value into a Result.
 * When either fails, it returns false, and error_ holds the message.
 */
#include "kvisual/trigger/ScriptExpression.h"

#include <cstdlib>

#include <lua.hpp>

namespace KVISUAL {

ScriptExpression::ScriptExpression() {
  // The state keeps this pointer for its allocator, so the object must stay at the same address
  // while the state lives.
  state_ = lua_newstate(&ScriptExpression::Allocate, this);
  if (!state_) {
    error_ = "no script state";
    return;
  }
  // The environment: "v" and the math library, nothing else.
  lua_pushcfunction(state_, luaopen_math);
  lua_pushstring(state_, LUA_MATHLIBNAME);
  // Loaded in protected mode, so running into the memory cap becomes an error here instead of a
  // Lua panic.
  if (lua_pcall(state_, 1, 0, 0) != 0) {
    error_ = "the math library did not load";
    lua_close(state_);
    state_ = nullptr;
    return;
  }
  lua_newtable(state_);
  lua_getglobal(state_, LUA_MATHLIBNAME);
  lua_setfield(state_, -2, LUA_MATHLIBNAME);
  lua_pushnumber(state_, 0);
  lua_setfield(state_, -2, "v");
  // luaL_ref pops the table, which leaves the stack as it was.
  environmentRef_ = luaL_ref(state_, LUA_REGISTRYINDEX);
  // The state's own globals are emptied of the library too.
  lua_pushnil(state_);
  lua_setglobal(state_, LUA_MATHLIBNAME);
}

ScriptExpression::~ScriptExpression() {
  if (state_) lua_close(state_);
}

void* ScriptExpression::Allocate(void* self, void* block, size_t oldSize, size_t newSize) {
  auto* expression = static_cast<ScriptExpression*>(self);
  // Lua asks for a block to be freed with a new size of 0, and the size it reports keeps the count
  // exact.
  if (newSize == 0) {
    expression->used_ -= oldSize;
    std::free(block);
    return nullptr;
  }
  // Only growth can be refused, because Lua relies on shrinking to succeed. With 900 bytes in use,
  // growing a block from 100 to 300 is measured as 1100.
  if (newSize > oldSize && expression->used_ + (newSize - oldSize) > kMemoryLimit) return nullptr;
  void* moved = std::realloc(block, newSize);
  if (moved) expression->used_ = expression->used_ - oldSize + newSize;
  return moved;
}

void ScriptExpression::CountHook(lua_State* state, lua_Debug*) {
  // luaL_error does not return; it jumps back to the lua_pcall in Evaluate, which reports the
  // message.
  luaL_error(state, "the expression ran past its limit of %d instructions", kInstructionLimit);
}

bool ScriptExpression::Compile(const std::string& text, const char* chunkName) {
  // Cleared first, so that a failed Compile also ends the use of the previous expression.
  compiled_ = false;
  error_.clear();
  if (!state_) {
    error_ = "no script state";
    return false;
  }
  if (functionRef_ != LUA_NOREF) {
    luaL_unref(state_, LUA_REGISTRYINDEX, functionRef_);
    functionRef_ = LUA_NOREF;
  }
  // Empty text returns false with an empty error_, which tells "nothing to compile" from a real
  // failure.
  if (text.empty()) return false;
  const int top = lua_gettop(state_);
  // Makes the expression a chunk that yields its value: "v > 3" becomes "return v > 3".
  const std::string chunk = "return " + text;
  // Text only: a precompiled chunk could do anything.
  if (!chunk.empty() && chunk[0] == LUA_SIGNATURE[0]) {
    error_ = "binary chunk refused";
    return false;
  }
  if (luaL_loadbuffer(state_, chunk.data(), chunk.size(), chunkName ? chunkName : "expression") != 0) {
    const char* message = lua_tostring(state_, -1);
    error_ = message ? message : "the text does not parse";
    lua_settop(state_, top);
    return false;
  }
  lua_rawgeti(state_, LUA_REGISTRYINDEX, environmentRef_);
  // lua_setfenv pops the table, so the function is on top again for luaL_ref.
  lua_setfenv(state_, -2);
  functionRef_ = luaL_ref(state_, LUA_REGISTRYINDEX);
  lua_settop(state_, top);
  compiled_ = true;
  return true;
}

bool ScriptExpression::Evaluate(double v, Result* result) {
  if (!compiled_ || !state_) {
    error_ = "nothing compiled";
    return false;
  }
  const int top = lua_gettop(state_);
  lua_rawgeti(state_, LUA_REGISTRYINDEX, environmentRef_);
  lua_pushnumber(state_, static_cast<lua_Number>(v));
  lua_setfield(state_, -2, "v");
  lua_pop(state_, 1);
  lua_rawgeti(state_, LUA_REGISTRYINDEX, functionRef_);
  // Set anew for each run, so each evaluation gets the full count.
  lua_sethook(state_, &ScriptExpression::CountHook, LUA_MASKCOUNT, kInstructionLimit);
  const int status = lua_pcall(state_, 0, 1, 0);
  lua_sethook(state_, nullptr, 0, 0);
  if (status != 0) {
    const char* message = lua_isstring(state_, -1) ? lua_tostring(state_, -1) : nullptr;
    // The message is copied before the stack is reset, since Lua may free the string after that.
    error_ = status == LUA_ERRMEM ? "the expression ran out of its memory" : message ? message : "run-time error";
    lua_settop(state_, top);
    lua_gc(state_, LUA_GCCOLLECT, 0);
    return false;
  }
  Result r;
  switch (lua_type(state_, -1)) {
    case LUA_TNIL:
      r.kind = Result::kNil;
      break;
    case LUA_TBOOLEAN:
      r.kind = Result::kBoolean;
      r.truth = lua_toboolean(state_, -1) != 0;
      r.number = r.truth ? 1.0 : 0.0;
      break;
    case LUA_TNUMBER:
      r.kind = Result::kNumber;
      r.number = lua_tonumber(state_, -1);
      // Zero counts as false here, although Lua itself treats it as true: "v - 3" is false for v =
      // 3.
      r.truth = r.number != 0.0;
      break;
    default:
      r.kind = Result::kOther;
      r.truth = true;
      break;
  }
  lua_settop(state_, top);
  // Each run's garbage goes at once, so the cap measures one run.
  lua_gc(state_, LUA_GCCOLLECT, 0);
  if (result) *result = r;
  return true;
}

}  // namespace KVISUAL
