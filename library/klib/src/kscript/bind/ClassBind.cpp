#include "kscript/bind/ClassBind.h"

#include "../host/ScriptDeps.h"
#include "kcore/debug/Fatal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace KSCRIPT {
namespace {

// Free ids in a ring, handed out from the read position; ids given back are
// appended at the write position, so they come round again only after every
// id never used.
struct IdPool {
  std::mutex lock;
  uint16_t ring[kMaxObjectIds];
  int read = 0;
  int write = 0;
  int count = kMaxObjectIds;
  IdPool() {
    for (int i = 0; i < kMaxObjectIds; ++i) ring[i] = static_cast<uint16_t>(i);
  }
};

IdPool& Pool() {
  static IdPool pool;
  return pool;
}

int TakeId() {
  IdPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  if (pool.count == 0) {
    K_FATAL("ClassBind: all %d script object ids are in use", kMaxObjectIds);
    return -1;
  }
  const int id = pool.ring[pool.read];
  pool.read = (pool.read + 1) % kMaxObjectIds;
  --pool.count;
  return id;
}

void GiveBackId(int id) {
  if (id < 0) return;
  IdPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.ring[pool.write] = static_cast<uint16_t>(id);
  pool.write = (pool.write + 1) % kMaxObjectIds;
  ++pool.count;
}

// Pushes registry[tableName][id] (nil when the table is missing).
void PushRegistryEntry(lua_State* L, const char* tableName, int id) {
  lua_getfield(L, LUA_REGISTRYINDEX, tableName);
  if (lua_istable(L, -1)) {
    lua_rawgeti(L, -1, id);
  } else {
    lua_pushnil(L);
  }
  lua_remove(L, -2);
}

void SetRegistryEntry(lua_State* L, const char* tableName, int id, int valueIndex) {
  valueIndex = LuaRef(L, valueIndex).GetIndex();
  lua_getfield(L, LUA_REGISTRYINDEX, tableName);
  if (lua_istable(L, -1)) {
    lua_pushvalue(L, valueIndex);
    lua_rawseti(L, -2, id);
  }
  lua_pop(L, 1);
}

// With the variable tables of every object (registry "__luavars") on top:
// replaces them with the object's variable under the key at index 2 and
// returns true, or pops them and returns false when it has none.
bool PushVariable(lua_State* L, int id) {
  const int top = lua_gettop(L);
  if (lua_type(L, top) == LUA_TTABLE) {
    lua_rawgeti(L, top, id);
    if (lua_type(L, top + 1) == LUA_TTABLE) {
      lua_pushvalue(L, 2);
      lua_rawget(L, top + 1);
      if (lua_type(L, top + 2) != LUA_TNIL) return true;
    }
  }
  lua_settop(L, top - 1);
  return false;
}

// Entries this file keeps in a class metatable and its fast copy, under
// small integer keys (no object's field reads a metatable's own keys), and in
// the registry under light userdata keys (apart from its reference numbers).
constexpr int kCacheSlot = 1;      // class metatable: its method cache
constexpr int kVariablesSlot = 2;  // class metatable: the registry's "__luavars" when the cache was made
constexpr int kListedSlot = 3;     // class metatable: listed in its state's array below
constexpr int kFastSlot = 4;       // class metatable: its fast copy
constexpr int kClassSlot = 5;      // fast copy and variable copy: the class metatable it copies
constexpr int kOwnCopySlot = 6;    // variable copy: true (the copy belongs to one object)
constexpr int kVariablesMetaSlot = 7;  // class metatable: the metatable of its objects' variable tables
constexpr int kLastSlot = 7;
char kStateKey;     // registry: the state's class metatables with a cache (an array)
char kThreadKey;    // in that array: a thread kept for MethodTablesChanged
char kSentinelKey;  // in that array: the userdata whose "__gc" forgets the state
char kArmedKey;     // in that array: the objects holding a variable copy (weak keys)

// The method cache of a class and state is a table of what names find, and a
// fast copy of the class metatable has it as "__index": an object without
// script variables holds the fast copy, so obj:Method() finds the method in
// the virtual machine without a C call. Names the cache lacks (and non-string
// keys, with the same argument error) fall through to FindMissingMethod.
// An object with script variables holds a variable copy of its own instead,
// whose "__index" is its variable table; that table's metatable sends what
// it lacks on to the method cache, so variables come first and a method call
// still needs no C call. A change of any method table drops the caches of
// every state, points every fast copy's "__index" back at the class's C
// function and gives every variable copy's holder the class metatable back,
// until an index call arms it with a new cache.

// The method tables a cache searches, copied when the cache is made.
struct MethodSet {
  LuaReg* tables[kMaxMethodTables];
  int count;
};

// Upvalue 1: the MethodSet; upvalue 2: names known to find nothing.
// Arguments: (method cache, key).
int FindMissingMethod(lua_State* L) {
  const char* key = luaL_checkstring(L, 2);
  lua_pushvalue(L, 2);
  lua_rawget(L, lua_upvalueindex(2));
  const bool missing = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (missing) {
    lua_pushnil(L);
    return 1;
  }
  const auto* set = static_cast<const MethodSet*>(lua_touserdata(L, lua_upvalueindex(1)));
  FindMethod(L, key, set->tables, set->count);
  lua_pushvalue(L, 2);
  if (lua_isnil(L, -2)) {
    lua_pushboolean(L, 1);
    lua_rawset(L, lua_upvalueindex(2));
  } else {
    lua_pushvalue(L, -2);
    lua_rawset(L, 1);
  }
  return 1;
}

void RawGetHidden(lua_State* L, int table, char* key) {
  lua_pushlightuserdata(L, key);
  lua_rawget(L, table);
}

void RawSetHidden(lua_State* L, int table, char* key) {  // value on top, popped
  lua_pushlightuserdata(L, key);
  lua_insert(L, -2);
  lua_rawset(L, table);
}

bool IsHiddenKey(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  const lua_Number key = lua_tonumber(L, index);
  return key >= 1 && key <= kLastSlot && key == static_cast<int>(key);
}

// Pushes the class metatable of the value whose metatable is at `meta`: the
// metatable itself, or the class metatable a fast copy stands for.
void PushClassMeta(lua_State* L, int meta) {
  lua_rawgeti(L, meta, kClassSlot);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_pushvalue(L, meta);
}

// States with method caches, each by a thread of its own, so that a change
// of the method tables can reach them. A state leaves the list when it is
// closed (its sentinel's "__gc"). Left alive at exit: states may close later.
struct CacheStates {
  std::mutex lock;
  std::vector<lua_State*> threads;
};

CacheStates& Caching() {
  static CacheStates* states = new CacheStates;
  return *states;
}

int ForgetState(lua_State* L) {
  lua_State* thread = *static_cast<lua_State**>(lua_touserdata(L, 1));
  CacheStates& states = Caching();
  std::lock_guard<std::mutex> guard(states.lock);
  states.threads.erase(std::remove(states.threads.begin(), states.threads.end(), thread), states.threads.end());
  return 0;
}

// Pushes this state's array of class metatables with a cache, made (and the
// state listed) when missing.
void PushStateList(lua_State* L) {
  RawGetHidden(L, LUA_REGISTRYINDEX, &kStateKey);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  const int list = lua_gettop(L);
  lua_pushvalue(L, list);
  RawSetHidden(L, LUA_REGISTRYINDEX, &kStateKey);
  lua_State* thread = lua_newthread(L);
  RawSetHidden(L, list, &kThreadKey);
  *static_cast<lua_State**>(lua_newuserdata(L, sizeof(lua_State*))) = thread;
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, ForgetState);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  RawSetHidden(L, list, &kSentinelKey);
  CacheStates& states = Caching();
  std::lock_guard<std::mutex> guard(states.lock);
  states.threads.push_back(thread);
}

// Pushes the method cache of the class metatable at `cls`, made (searching
// these tables) when missing.
void PushMethodCache(lua_State* L, int cls, LuaReg* const* tables, int count) {
  lua_rawgeti(L, cls, kCacheSlot);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  const int cache = lua_gettop(L);
  lua_createtable(L, 0, 1);
  auto* set = static_cast<MethodSet*>(lua_newuserdata(L, sizeof(MethodSet)));
  set->count = count < 0 ? 0 : (count > kMaxMethodTables ? kMaxMethodTables : count);
  for (int t = 0; t < kMaxMethodTables; ++t) set->tables[t] = t < set->count ? tables[t] : nullptr;
  lua_newtable(L);
  lua_pushcclosure(L, FindMissingMethod, 2);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, cache);
  lua_pushvalue(L, cache);
  lua_rawseti(L, cls, kCacheSlot);
  lua_getfield(L, LUA_REGISTRYINDEX, "__luavars");
  lua_rawseti(L, cls, kVariablesSlot);
  lua_rawgeti(L, cls, kListedSlot);
  const bool listed = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  if (!listed) {
    PushStateList(L);
    lua_pushvalue(L, cls);
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
    lua_rawseti(L, cls, kListedSlot);
  }
}

// Copies the class metatable's fields but "__index" onto its fast copy, which
// keeps the class's "__index" until armed and shows scripts the class
// metatable through "__metatable".
void SyncFastMeta(lua_State* L, int cls, int fast) {
  lua_pushnil(L);
  while (lua_next(L, cls) != 0) {
    const bool skip = IsHiddenKey(L, -2) ||
                      (lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "__index") == 0);
    if (skip) {
      lua_pop(L, 1);
    } else {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, fast);
    }
  }
  lua_getfield(L, cls, "__index");
  lua_setfield(L, fast, "__index");
  lua_getfield(L, cls, "__metatable");
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushvalue(L, cls);
  }
  lua_setfield(L, fast, "__metatable");
  lua_pushvalue(L, cls);
  lua_rawseti(L, fast, kClassSlot);
}

// Pushes the fast copy of the class metatable at `cls`, made when missing.
void PushFastMeta(lua_State* L, int cls) {
  lua_rawgeti(L, cls, kFastSlot);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_newtable(L);
  const int fast = lua_gettop(L);
  SyncFastMeta(L, cls, fast);
  lua_pushvalue(L, fast);
  lua_rawseti(L, cls, kFastSlot);
}

// Gives the userdata at index 1 a variable copy of the class metatable at
// `cls`: its "__index" is the object's variable table at `vars`, whose
// metatable (one per class) sends the names it lacks to the method cache at
// `cache`. The object is listed, so that a change of the method tables or of
// the class can take the copy back.
void ArmVariableCopy(lua_State* L, int cls, int cache, int vars) {
  lua_newtable(L);
  const int copy = lua_gettop(L);
  SyncFastMeta(L, cls, copy);
  lua_pushvalue(L, vars);
  lua_setfield(L, copy, "__index");
  lua_pushboolean(L, 1);
  lua_rawseti(L, copy, kOwnCopySlot);
  lua_rawgeti(L, cls, kVariablesMetaSlot);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_rawseti(L, cls, kVariablesMetaSlot);
  }
  lua_pushvalue(L, cache);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, vars);
  PushStateList(L);
  const int list = lua_gettop(L);
  RawGetHidden(L, list, &kArmedKey);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    RawSetHidden(L, list, &kArmedKey);
  }
  lua_pushvalue(L, 1);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_settop(L, copy);
  lua_setmetatable(L, 1);
}

// Gives the value at the index its class metatable back when it holds a
// fast copy or a variable copy.
void Demote(lua_State* L, int index) {
  index = LuaRef(L, index).GetIndex();
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return;
  lua_rawgeti(L, lua_gettop(L), kClassSlot);
  if (lua_istable(L, -1)) {
    lua_setmetatable(L, index);
    lua_pop(L, 1);
  } else {
    lua_pop(L, 2);
  }
}

// Gives the objects of the state's list at `list` that hold a variable copy
// (of the class metatable at `cls`, or of any class when `cls` is 0) their
// class metatable back, and takes them off the list. Allocates nothing.
void DemoteArmed(lua_State* L, int list, int cls) {
  RawGetHidden(L, list, &kArmedKey);
  const int armed = lua_gettop(L);
  if (lua_istable(L, armed)) {
    lua_pushnil(L);
    while (lua_next(L, armed) != 0) {
      lua_pop(L, 1);
      const int object = lua_gettop(L);
      bool drop = true;
      if (lua_getmetatable(L, object)) {
        lua_rawgeti(L, object + 1, kOwnCopySlot);
        lua_rawgeti(L, object + 1, kClassSlot);
        if (!lua_toboolean(L, object + 2) || !lua_istable(L, object + 3)) {
          drop = true;  // holds another metatable by now
        } else if (cls != 0 && !lua_rawequal(L, object + 3, cls)) {
          drop = false;
        } else {
          lua_pushvalue(L, object + 3);
          lua_setmetatable(L, object);
        }
      }
      lua_settop(L, object);
      if (drop) {
        // Clearing the current key keeps the walk valid.
        lua_pushvalue(L, object);
        lua_pushnil(L);
        lua_rawset(L, armed);
      }
    }
  }
  lua_pop(L, 1);
}

// Drops every method cache of the state, points the "__index" of every fast
// copy back at its class's and takes every variable copy back. Allocates
// nothing.
void DropCaches(lua_State* T) {
  if (!lua_checkstack(T, 16)) return;
  const int top = lua_gettop(T);
  RawGetHidden(T, LUA_REGISTRYINDEX, &kStateKey);
  const int list = lua_gettop(T);
  if (lua_istable(T, list)) {
    DemoteArmed(T, list, 0);
    const int n = static_cast<int>(lua_objlen(T, list));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(T, list, i);
      const int cls = lua_gettop(T);
      lua_pushnil(T);
      lua_rawseti(T, cls, kCacheSlot);
      lua_rawgeti(T, cls, kFastSlot);
      if (lua_istable(T, -1)) {
        lua_pushliteral(T, "__index");
        lua_pushliteral(T, "__index");
        lua_rawget(T, cls);
        lua_rawset(T, cls + 1);
      }
      lua_settop(T, list);
    }
  }
  lua_settop(T, top);
}

// Registry key of a class's metatable by the address of its name text, so
// that a check needs no string lookup.
void* NameKey(const char* className) { return const_cast<char*>(className); }

}  // namespace

void MethodTablesChanged() {
  CacheStates& states = Caching();
  std::lock_guard<std::mutex> guard(states.lock);
  for (lua_State* thread : states.threads) DropCaches(thread);
}

void CreateClassBindTables(lua_State* L) {
  MethodTablesChanged();
  // Objects of the tables being replaced lose their fast copies: only an
  // object listed in "ClassBind" may hold one.
  lua_getfield(L, LUA_REGISTRYINDEX, "ClassBind");
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      Demote(L, -1);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  lua_newtable(L);
  lua_newtable(L);
  lua_pushstring(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, "ClassBind");
  for (const char* name : {"ClassBindNoGC", "__luavars", "ClassBindCpp"}) {
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, name);
  }
}

void RegisterClass(lua_State* L, const char* className, lua_CFunction constructor, lua_CFunction gc,
                   lua_CFunction index, lua_CFunction newIndex) {
  if (className == nullptr) {
    lua_pushstring(L, "Class name not given!");
    lua_error(L);
  }
  luaL_newmetatable(L, className);
  lua_pushlightuserdata(L, NameKey(className));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  if (index == nullptr || newIndex == nullptr) {
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "__index");
    lua_setfield(L, -2, "__newindex");
  } else {
    lua_pushcfunction(L, index);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, newIndex);
    lua_setfield(L, -2, "__newindex");
  }
  if (gc != nullptr) {
    lua_pushcfunction(L, gc);
    lua_setfield(L, -2, "__gc");
  }
  // A class registered again: its fast copy takes the new fields, disarmed,
  // and its objects' variable copies are taken back.
  const int cls = lua_gettop(L);
  lua_rawgeti(L, cls, kFastSlot);
  if (lua_istable(L, -1)) SyncFastMeta(L, cls, lua_gettop(L));
  lua_pop(L, 1);
  RawGetHidden(L, LUA_REGISTRYINDEX, &kStateKey);
  if (lua_istable(L, -1)) DemoteArmed(L, lua_gettop(L), cls);
  lua_pop(L, 2);
  if (constructor != nullptr) {
    lua_pushcfunction(L, constructor);
    lua_setglobal(L, className);
  }
}

void SetMetatableByName(lua_State* L, const char* className, int index) {
  index = LuaRef(L, index).GetIndex();
  luaL_getmetatable(L, className);
  lua_setmetatable(L, index);
}

int FindMethod(lua_State* L, const char* key, LuaReg* const* tables, int count) {
  const uint32_t hash = detail::TextCrc(key, std::strlen(key));
  for (int t = count - 1; t >= 0; --t) {
    for (LuaReg* entry = tables[t]; entry != nullptr && entry->name != nullptr; ++entry) {
      if (entry->func == nullptr) break;
      if (entry->hash == 0) entry->hash = detail::TextCrc(entry->name, std::strlen(entry->name));
      if (entry->hash == hash) {
        lua_pushcclosure(L, entry->func, 0);
        return 1;
      }
    }
  }
  lua_pushnil(L);
  return 1;
}

int FindMethodCached(lua_State* L, LuaReg* const* tables, int count) {
  if (!lua_getmetatable(L, 1)) return FindMethod(L, luaL_checkstring(L, 2), tables, count);
  PushClassMeta(L, lua_gettop(L));
  PushMethodCache(L, lua_gettop(L), tables, count);
  luaL_checkstring(L, 2);
  lua_pushvalue(L, 2);
  lua_gettable(L, -2);
  return 1;
}

ClassBindBase::ClassBindBase(bool hasVariables) : m_id(TakeId()), m_hasVariables(hasVariables) {}

ClassBindBase::~ClassBindBase() { GiveBackId(m_id); }

int ClassBindBase::FreeIdCount() {
  IdPool& pool = Pool();
  std::lock_guard<std::mutex> guard(pool.lock);
  return pool.count;
}

void ClassBindBase::RegisterScriptObject(lua_State* L, int index, bool keepAlive) {
  index = LuaRef(L, index).GetIndex();
  // An earlier value announced under this id shares the id's variables from
  // now on, so it gives up a fast copy.
  PushRegistryEntry(L, "ClassBind", m_id);
  if (!lua_rawequal(L, -1, index)) Demote(L, -1);
  lua_pop(L, 1);
  // The value gets a new variable table below: a copy over the old one goes.
  if (m_hasVariables) Demote(L, index);
  SetRegistryEntry(L, "ClassBind", m_id, index);
  if (keepAlive) SetRegistryEntry(L, "ClassBindNoGC", m_id, index);
  if (m_hasVariables) {
    lua_newtable(L);
    SetRegistryEntry(L, "__luavars", m_id, -1);
    lua_pop(L, 1);
  }
}

int ClassBindBase::Index(lua_State* L, LuaReg* const* tables, int count) {
  if (!lua_getmetatable(L, 1)) {
    if (m_hasVariables) {
      lua_getfield(L, LUA_REGISTRYINDEX, "__luavars");
      if (PushVariable(L, m_id)) return 1;
    }
    return FindMethod(L, luaL_checkstring(L, 2), tables, count);
  }
  const int meta = lua_gettop(L);
  lua_rawgeti(L, meta, kClassSlot);
  const int cls = lua_istable(L, meta + 1) ? meta + 1 : meta;
  PushMethodCache(L, cls, tables, count);
  const int cache = meta + 2;
  // Only the announced value may hold a copy: an object without variables
  // the shared fast copy, one with variables a copy over its variable table.
  int vars = 0;
  bool armable = true;
  if (m_hasVariables) {
    lua_rawgeti(L, cls, kVariablesSlot);
    if (lua_istable(L, -1)) {
      lua_rawgeti(L, -1, m_id);
      if (lua_istable(L, -1)) {
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
        vars = lua_gettop(L);
      }
    }
    armable = vars != 0;
  }
  if (armable) {
    PushRegistryEntry(L, "ClassBind", m_id);
    armable = lua_rawequal(L, -1, 1) != 0;
    lua_pop(L, 1);
  }
  luaL_checkstring(L, 2);  // here, so that its error names the script's line
  lua_pushvalue(L, 2);
  lua_gettable(L, cache);
  const int result = lua_gettop(L);
  if (armable && vars != 0) {
    ArmVariableCopy(L, cls, cache, vars);
  } else if (armable) {
    PushFastMeta(L, cls);
    const int fast = lua_gettop(L);
    lua_pushliteral(L, "__index");
    lua_pushvalue(L, cache);
    lua_rawset(L, fast);
    if (!lua_rawequal(L, fast, meta)) lua_setmetatable(L, 1);
  }
  lua_settop(L, result);
  return 1;
}

int ClassBindBase::NewIndex(lua_State* L) {
  if (!m_hasVariables) return 0;
  PushRegistryEntry(L, "__luavars", m_id);
  const bool usableKey = !lua_isnil(L, 2) && !(lua_type(L, 2) == LUA_TNUMBER && lua_tonumber(L, 2) != lua_tonumber(L, 2));
  if (lua_istable(L, -1) && usableKey) {
    // A variable copy reads this same table: nothing to take back.
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3);
  }
  lua_pop(L, 1);
  return 0;
}

bool AddMethodTable(ClassData& data, LuaReg* table) {
  if (data.count >= kMaxMethodTables) {
    K_FATAL("ClassBind: class '%s' already holds %d method tables", data.name ? data.name : "?",
            kMaxMethodTables);
    return false;
  }
  data.tables[data.count++] = table;
  MethodTablesChanged();
  return true;
}

void* CheckBoundObject(lua_State* L, int index, const char* className) {
  // The metatable kept in the registry by the address of the class name is
  // the one the last checked object of the class held, the class metatable
  // or its fast copy, so that a run of calls on objects alike compares one
  // value. Anything else compares classes; failing that, luaL_checkudata's
  // way, with its errors, teaches the address.
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  void** block = nullptr;
  if (lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
    const int meta = lua_gettop(L);
    lua_pushlightuserdata(L, NameKey(className));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_rawequal(L, meta, meta + 1)) {
      block = static_cast<void**>(lua_touserdata(L, index));
    } else if (lua_istable(L, meta + 1)) {
      PushClassMeta(L, meta);
      PushClassMeta(L, meta + 1);
      if (lua_rawequal(L, meta + 2, meta + 3)) {
        block = static_cast<void**>(lua_touserdata(L, index));
        lua_pushlightuserdata(L, NameKey(className));
        lua_pushvalue(L, meta);
        lua_rawset(L, LUA_REGISTRYINDEX);
      }
    }
    lua_settop(L, meta - 1);
  }
  if (block == nullptr) {
    // luaL_checkudata takes the class metatable, also from a fast copy.
    if (lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
      const int meta = lua_gettop(L);
      PushClassMeta(L, meta);
      luaL_getmetatable(L, className);
      if (lua_istable(L, -1) && lua_rawequal(L, -1, -2)) block = static_cast<void**>(lua_touserdata(L, index));
      lua_settop(L, meta - 1);
    }
    if (block == nullptr) block = static_cast<void**>(luaL_checkudata(L, index, className));
    lua_pushlightuserdata(L, NameKey(className));
    luaL_getmetatable(L, className);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  if (*block == nullptr) luaL_error(L, "%s object no longer exists", className);
  return *block;
}

void DetachScriptObject(lua_State* L, int id, const void* object) {
  for (const char* table : {"ClassBindNoGC", "ClassBind"}) {
    PushRegistryEntry(L, table, id);
    if (lua_type(L, -1) == LUA_TUSERDATA && ToPointerUserdata(L, -1) == object) {
      *static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
      Demote(L, -1);  // so that reading any field of it reports the loss, as before
    }
    lua_pop(L, 1);
  }
}

}  // namespace KSCRIPT
