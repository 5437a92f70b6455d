#pragma once
// KSCRIPT::LuaRef names one slot of a Lua stack (an absolute position or a
// pseudo-index). It owns and pins nothing. Navigation pushes the value it
// reaches and returns a reference to the new top; callers restore the top.

#include <lua.hpp>

namespace KCORE {
struct Vector3;
}

namespace KSCRIPT {

class LuaRef {
 public:
  LuaRef() = default;
  // Relative indices are turned into absolute ones.
  LuaRef(lua_State* L, int index);

  lua_State* GetState() const { return m_state; }
  int GetIndex() const { return m_index; }

  // Navigation: each pushes one value.
  LuaRef Field(const char* key) const;   // ordinary indexing
  LuaRef Element(int index) const;       // raw
  LuaRef CreateTable(const char* key) const;

  // Field assignment with ordinary indexing (the pointer form stores raw).
  void SetField(const char* key) const;  // nil
  void SetField(const char* key, bool value) const;
  void SetField(const char* key, float value) const;
  void SetField(const char* key, double value) const;
  void SetField(const char* key, int value) const;
  void SetField(const char* key, const char* value) const;
  void SetField(const char* key, lua_CFunction value) const;
  void SetField(const char* key, const LuaRef& value) const;
  void SetField(const char* key, void* pointer) const;

  // Field reads; the stack top is restored. float: 0 when not a number;
  // int: truncated toward zero; const char*: null when neither string nor
  // number (the text belongs to the state).
  template <typename T>
  T GetField(const char* key) const;

  int ToInt() const;
  bool ToBool() const;
  KCORE::Vector3 ToVector3() const;
  const char* ToString() const;
  bool IsFunction() const;
  void SetMetatable(const LuaRef& metatable) const;

 private:
  lua_State* m_state = nullptr;
  int m_index = 0;
};

template <>
float LuaRef::GetField<float>(const char* key) const;
template <>
int LuaRef::GetField<int>(const char* key) const;
template <>
const char* LuaRef::GetField<const char*>(const char* key) const;

// Script numbers as the engine takes them: narrowed to single precision, and
// for integers truncated toward zero (out-of-range values saturate, NaN is 0).
float ToEngineFloat(lua_Number number);
int ToEngineInt(lua_Number number);

// Pushes a full userdata holding a pointer (pointer-sized).
void PushPointerUserdata(lua_State* L, void* pointer);
// The pointer held by a full userdata made by PushPointerUserdata, or null.
void* ToPointerUserdata(lua_State* L, int index);

}  // namespace KSCRIPT
