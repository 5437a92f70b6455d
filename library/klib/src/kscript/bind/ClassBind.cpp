#include "kscript/bind/ClassBind.h"

#include "../host/ScriptDeps.h"
#include "kcore/debug/Fatal.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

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

// Bumped by every change of any class's method tables (and by every new set
// of registry tables); a method cache made under another count is dropped.
std::atomic<uint32_t> g_methodGeneration{1};

// A class's metatable holds its method cache under the generation it was
// made in (an integer key, apart from every name), so a stale cache is simply
// never found again. The cache maps names to what they find and holds, at
// kCacheVariablesSlot, the registry's "__luavars" of its time.
constexpr int kCacheVariablesSlot = 1;

// Pushes the current method cache of the class of the userdata at index 1,
// made when missing; false (nothing pushed) when the value has no metatable.
bool PushMethodCache(lua_State* L) {
  if (!lua_getmetatable(L, 1)) return false;
  const int generation = static_cast<int>(g_methodGeneration.load(std::memory_order_relaxed) & 0x3FFFFFFF);
  lua_rawgeti(L, -1, generation);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "__luavars");
    lua_rawseti(L, -2, kCacheVariablesSlot);
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, generation);
  }
  lua_replace(L, -2);
  return true;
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

// With the method cache at `cache`: pushes what the key at index 2 finds,
// searching the tables and keeping the answer when the cache has none.
int LookUpCachedMethod(lua_State* L, int cache, LuaReg* const* tables, int count) {
  const char* key = luaL_checkstring(L, 2);
  lua_pushvalue(L, 2);
  lua_rawget(L, cache);
  const int found = lua_type(L, -1);
  if (found == LUA_TNIL) {
    lua_pop(L, 1);
    FindMethod(L, key, tables, count);
    // A name without a method is kept as false.
    lua_pushvalue(L, 2);
    if (lua_isnil(L, -2)) {
      lua_pushboolean(L, 0);
    } else {
      lua_pushvalue(L, -2);
    }
    lua_rawset(L, cache);
  } else if (found == LUA_TBOOLEAN) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return 1;
}

// Registry key of a class's metatable by the address of its name text, so
// that a check needs no string lookup.
void* NameKey(const char* className) { return const_cast<char*>(className); }

}  // namespace

void MethodTablesChanged() { g_methodGeneration.fetch_add(1, std::memory_order_relaxed); }

void CreateClassBindTables(lua_State* L) {
  MethodTablesChanged();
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
  lua_pop(L, 1);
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
  if (!PushMethodCache(L)) return FindMethod(L, luaL_checkstring(L, 2), tables, count);
  return LookUpCachedMethod(L, lua_gettop(L), tables, count);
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
  SetRegistryEntry(L, "ClassBind", m_id, index);
  if (keepAlive) SetRegistryEntry(L, "ClassBindNoGC", m_id, index);
  if (m_hasVariables) {
    lua_newtable(L);
    SetRegistryEntry(L, "__luavars", m_id, -1);
    lua_pop(L, 1);
  }
}

int ClassBindBase::Index(lua_State* L, LuaReg* const* tables, int count) {
  if (!PushMethodCache(L)) {
    if (m_hasVariables) {
      lua_getfield(L, LUA_REGISTRYINDEX, "__luavars");
      if (PushVariable(L, m_id)) return 1;
    }
    return FindMethod(L, luaL_checkstring(L, 2), tables, count);
  }
  const int cache = lua_gettop(L);
  if (m_hasVariables) {
    lua_rawgeti(L, cache, kCacheVariablesSlot);
    if (PushVariable(L, m_id)) return 1;
  }
  return LookUpCachedMethod(L, cache, tables, count);
}

int ClassBindBase::NewIndex(lua_State* L) {
  if (!m_hasVariables) return 0;
  PushRegistryEntry(L, "__luavars", m_id);
  const bool usableKey = !lua_isnil(L, 2) && !(lua_type(L, 2) == LUA_TNUMBER && lua_tonumber(L, 2) != lua_tonumber(L, 2));
  if (lua_istable(L, -1) && usableKey) {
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
  // The class's metatable found by the address of its name; anything else
  // takes luaL_checkudata's way, with its errors, and teaches the address.
  void** block = nullptr;
  if (lua_type(L, index) == LUA_TUSERDATA && lua_getmetatable(L, index)) {
    lua_pushlightuserdata(L, NameKey(className));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_rawequal(L, -1, -2)) block = static_cast<void**>(lua_touserdata(L, index));
    lua_pop(L, 2);
  }
  if (block == nullptr) {
    block = static_cast<void**>(luaL_checkudata(L, index, className));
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
    }
    lua_pop(L, 1);
  }
}

}  // namespace KSCRIPT
