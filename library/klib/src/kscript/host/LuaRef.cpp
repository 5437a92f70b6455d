/*
 * Wraps Lua stack slots in LuaRef objects and converts values between Lua and engine types. A
 * LuaRef owns nothing: it stores a state and an index, so it is good only while that slot keeps
 * its value. Field, Element and CreateTable leave their result on the stack for the caller to
 * remove, whereas the setters and GetField leave the stack height unchanged.
 */
#include "kscript/host/LuaRef.h"

#include "kcore/math/Vector.h"

#include <cmath>
#include <climits>

namespace KSCRIPT {

float ToEngineFloat(lua_Number number) { return static_cast<float>(number); }

// Goes through float, so whole numbers above 16777216 can lose their low digits: 16777217 becomes
// 16777216. NaN gives 0 and values out of range are clamped, because casting them to int is
// undefined in C++; 2147483647 rounds up to 2147483648 and so returns INT_MAX.
int ToEngineInt(lua_Number number) {
  const float narrowed = static_cast<float>(number);
  if (std::isnan(narrowed)) return 0;
  if (narrowed >= 2147483648.0f) return INT_MAX;
  if (narrowed <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(narrowed);  // truncates toward zero
}

void PushPointerUserdata(lua_State* L, void* pointer) {
  void** block = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
  *block = pointer;
}

// Gives null for anything but a full userdata of exactly pointer size; light userdata has another
// type and is refused.
void* ToPointerUserdata(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(void*)) return nullptr;
  return *static_cast<void**>(lua_touserdata(L, index));
}

LuaRef::LuaRef(lua_State* L, int index) : m_state(L), m_index(index) {
  // Turns a relative index into an absolute one, since later pushes would shift its meaning: -1
  // with five values on the stack becomes 5. Pseudo-indices such as the registry stay as they are.
  if (index < 0 && index > LUA_REGISTRYINDEX) m_index = lua_gettop(L) + index + 1;
}

LuaRef LuaRef::Field(const char* key) const {
  lua_getfield(m_state, m_index, key);
  return LuaRef(m_state, lua_gettop(m_state));
}

LuaRef LuaRef::Element(int index) const {
  lua_rawgeti(m_state, m_index, index);
  return LuaRef(m_state, lua_gettop(m_state));
}

LuaRef LuaRef::CreateTable(const char* key) const {
  lua_newtable(m_state);
  // lua_setfield pops one copy, and the other stays as the slot for the returned ref.
  lua_pushvalue(m_state, -1);
  lua_setfield(m_state, m_index, key);
  return LuaRef(m_state, lua_gettop(m_state));
}

void LuaRef::SetField(const char* key) const {
  lua_pushnil(m_state);
  lua_setfield(m_state, m_index, key);
}

void LuaRef::SetField(const char* key, bool value) const {
  lua_pushboolean(m_state, value ? 1 : 0);
  lua_setfield(m_state, m_index, key);
}

void LuaRef::SetField(const char* key, float value) const {
  lua_pushnumber(m_state, value);
  lua_setfield(m_state, m_index, key);
}

void LuaRef::SetField(const char* key, double value) const {
  lua_pushnumber(m_state, value);
  lua_setfield(m_state, m_index, key);
}

void LuaRef::SetField(const char* key, int value) const {
  lua_pushnumber(m_state, static_cast<float>(value));
  lua_setfield(m_state, m_index, key);
}

void LuaRef::SetField(const char* key, const char* value) const {
  lua_pushstring(m_state, value);
  lua_setfield(m_state, m_index, key);
}

void LuaRef::SetField(const char* key, lua_CFunction value) const {
  lua_pushcclosure(m_state, value, 0);
  lua_setfield(m_state, m_index, key);
}

void LuaRef::SetField(const char* key, const LuaRef& value) const {
  lua_pushvalue(m_state, value.m_index);
  lua_setfield(m_state, m_index, key);
}

// Uses a raw set, so unlike the other setters it bypasses a __newindex metamethod.
void LuaRef::SetField(const char* key, void* pointer) const {
  lua_pushstring(m_state, key);
  PushPointerUserdata(m_state, pointer);
  lua_rawset(m_state, m_index);
}

template <>
float LuaRef::GetField<float>(const char* key) const {
  lua_getfield(m_state, m_index, key);
  const float value = lua_isnumber(m_state, -1) ? ToEngineFloat(lua_tonumber(m_state, -1)) : 0.0f;
  lua_pop(m_state, 1);
  return value;
}

template <>
int LuaRef::GetField<int>(const char* key) const {
  lua_getfield(m_state, m_index, key);
  const int value = lua_isnumber(m_state, -1) ? ToEngineInt(lua_tonumber(m_state, -1)) : 0;
  lua_pop(m_state, 1);
  return value;
}

template <>
const char* LuaRef::GetField<const char*>(const char* key) const {
  lua_getfield(m_state, m_index, key);
  const char* value = lua_tostring(m_state, -1);
  lua_pop(m_state, 1);
  return value;
}

int LuaRef::ToInt() const {
  if (lua_type(m_state, m_index) == LUA_TBOOLEAN) return lua_toboolean(m_state, m_index) ? 1 : 0;
  return ToEngineInt(lua_tonumber(m_state, m_index));
}

// Differs from Lua's own truth: a number, or a string that reads as one, is false when it
// truncates to 0, so 0, 0.5 and "0" are all false. Other strings and tables are true.
bool LuaRef::ToBool() const {
  const int type = lua_type(m_state, m_index);
  if (type == LUA_TNONE || type == LUA_TNIL) return false;
  if (lua_isnumber(m_state, m_index)) return ToEngineInt(lua_tonumber(m_state, m_index)) != 0;
  return lua_toboolean(m_state, m_index) != 0;
}

KCORE::Vector3 LuaRef::ToVector3() const {
  float components[3];
  for (int i = 0; i < 3; ++i) {
    lua_rawgeti(m_state, m_index, i + 1);
    components[i] = lua_isnumber(m_state, -1) ? ToEngineFloat(lua_tonumber(m_state, -1)) : 0.0f;
    lua_pop(m_state, 1);
  }
  return KCORE::Vector3(components[0], components[1], components[2]);
}

const char* LuaRef::ToString() const { return lua_tostring(m_state, m_index); }

bool LuaRef::IsFunction() const { return lua_isfunction(m_state, m_index); }

void LuaRef::SetMetatable(const LuaRef& metatable) const {
  lua_pushvalue(m_state, metatable.m_index);
  lua_setmetatable(m_state, m_index);
}

}  // namespace KSCRIPT
