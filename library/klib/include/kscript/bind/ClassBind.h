#pragma once
// Binding of engine classes to scripts. An engine object reaches a script as a
// full userdata holding its pointer, with the metatable registered under its
// class name. Methods are found by a cached CRC of their name in up to three
// method tables per class; objects are announced to the state under a small
// integer id, and may carry per-object script variables.

#include "kscript/host/LuaRef.h"
#include "kscript/host/LuaState.h"

#include <lua.hpp>

namespace KSCRIPT {

// Number of object ids: a live object holds one from 0 to kMaxObjectIds - 1.
constexpr int kMaxObjectIds = 4096;
constexpr int kMaxMethodTables = 3;

// Creates the registry tables that hold script objects by id: "ClassBind"
// (weak values), "ClassBindNoGC", "__luavars" and "ClassBindCpp".
void CreateClassBindTables(lua_State* L);

// Creates (or fetches) the class metatable in the registry under the name and
// sets its "__index"/"__newindex" (one shared plain table when either function
// is missing), "__gc" and the constructor global.
void RegisterClass(lua_State* L, const char* className, lua_CFunction constructor, lua_CFunction gc,
                   lua_CFunction index, lua_CFunction newIndex);

// Gives the value at the stack index the metatable registered under the name.
void SetMetatableByName(lua_State* L, const char* className, int index);

// Pushes a C function of the method whose name hashes like the key, searching
// the tables from the last to the first; nil when none matches. Returns 1.
int FindMethod(lua_State* L, const char* key, LuaReg* const* tables, int count);
// The same through the method cache of the class of the value at index 1
// (see ClassBindBase::Index), for the key at index 2; values without a
// metatable search the tables.
int FindMethodCached(lua_State* L, LuaReg* const* tables, int count);

// Called whenever a class's method tables change: every state looks its
// methods up afresh. It reaches every open state that has looked a method
// up, so no other thread may be running a script at that time (as for the
// change of the tables themselves).
void MethodTablesChanged();

class ClassBindBase {
 public:
  explicit ClassBindBase(bool hasVariables);
  virtual ~ClassBindBase();
  ClassBindBase(const ClassBindBase&) = delete;
  ClassBindBase& operator=(const ClassBindBase&) = delete;

  int GetId() const { return m_id; }
  bool HasVariables() const { return m_hasVariables; }

  // Enters the userdata at the index in "ClassBind" (and "ClassBindNoGC" when
  // kept alive) and gives it a fresh variable table when it has variables.
  void RegisterScriptObject(lua_State* L, int index, bool keepAlive);

  // "__index" body: arguments (userdata, key). Variables first, then methods.
  // What a name finds among the methods is kept per class and state, so a
  // name is hashed and the tables searched once, and the same function value
  // comes back for it each time. The announced value then holds a copy of
  // the class metatable, so that its fields are found without a call here:
  // without variables a shared copy whose "__index" is that cache; with
  // variables a copy of its own whose "__index" is its variable table, which
  // sends the names it lacks on to the cache. Announcing a value under the
  // id, DetachScriptObject, registering the class again and any change of
  // the method tables give it the class metatable back. Variables are stored
  // through NewIndex only.
  int Index(lua_State* L, LuaReg* const* tables, int count);
  // "__newindex" body: arguments (userdata, key, value).
  int NewIndex(lua_State* L);

  // Ids currently free in the pool (for diagnostics and tests).
  static int FreeIdCount();

 private:
  int m_id;
  bool m_hasVariables;
};

// Per-class binding data for T.
struct ClassData {
  const char* name = nullptr;
  LuaReg* tables[kMaxMethodTables] = {};
  int count = 0;
};

// Adds a method table to a class; a fourth one is refused with a fatal report.
bool AddMethodTable(ClassData& data, LuaReg* table);

// The object pointer of a userdata of the named class at the index; raises a
// script error when the value is not such a userdata or its object is gone.
void* CheckBoundObject(lua_State* L, int index, const char* className);

// Clears the pointer held by the object's userdata (found through
// "ClassBindNoGC"/"ClassBind"), so that a script keeping it cannot reach the
// destroyed object.
void DetachScriptObject(lua_State* L, int id, const void* object);

template <typename T>
class ClassBind : public ClassBindBase {
 public:
  explicit ClassBind(bool hasVariables) : ClassBindBase(hasVariables) {}

  static ClassData& Data() {
    static ClassData data;
    return data;
  }
  static void BeginRegistration(const char* className) {
    Data().name = className;
    Data().count = 0;
    MethodTablesChanged();
  }
  static bool AddMethods(LuaReg* table) { return AddMethodTable(Data(), table); }
  static T* Check(lua_State* L, int index) {
    return static_cast<T*>(CheckBoundObject(L, index, Data().name));
  }
};

// A bound class with one process-wide instance, bound under a global name.
// T provides static Instance(), LuaIndex and LuaNewIndex.
template <typename T>
class ClassBindSingleton : public ClassBind<T> {
 public:
  explicit ClassBindSingleton(bool hasVariables) : ClassBind<T>(hasVariables) {}

  static void Register(lua_State* L, const char* globalName) {
    ClassBind<T>::BeginRegistration(globalName);
    RegisterClass(L, globalName, nullptr, nullptr, &T::LuaIndex, &T::LuaNewIndex);
    T* object = T::Instance();
    PushPointerUserdata(L, object);
    SetMetatableByName(L, globalName, -1);
    object->RegisterScriptObject(L, lua_gettop(L), true);
    luaL_getmetatable(L, globalName);
    lua_newtable(L);
    lua_setfield(L, -2, "__luavars");
    lua_pop(L, 1);
    lua_setglobal(L, globalName);
  }
};

}  // namespace KSCRIPT
