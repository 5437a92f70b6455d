// Movie behaviour in Lua 5.1. Each instance has its own state: base, string,
// table and math libraries only (no io, os, debug, coroutines, module or
// chunk loading, no bytecode), a memory cap through the allocator and an
// instruction budget per entry from the kit, so a runaway loop ends in an
// error instead of freezing the program. Lua's pattern matching runs in C,
// where the budget does not reach, and backtracks without bound: the string
// library keeps plain find only, and kit.split / kit.replace do the rest.
//
// Objects reach Lua as userdata proxies that hold a reference; members and
// children read by name, array elements by 0-based index; kit functions
// are called with "this" first when read as members (obj:f(...)).
//
// C functions called from Lua do their work in a helper whose C++ locals are
// gone before lua_error unwinds (Lua unwinds with longjmp).
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "KitInternal.h"

namespace PLATFORM::KIT {

namespace {

// Registry keys. ScriptOpen fills the three slots, and the push and convert helpers read them
// back, so the slots must exist before an object or function crosses between the kit and Lua.
const char* const kKitScriptMeta = "kit.object";
const char* const kKitScriptProxies = "kit.proxies";
const char* const kKitScriptFunctions = "kit.functions";
constexpr unsigned kKitScriptMaxDepth = 32;
constexpr int kKitScriptHookStep = 1000;

// Lives in memory that Lua owns and frees. C++ does not see that memory go, so KitScriptPushObject
// constructs the struct in place and KitScriptGc runs its destructor to give up the reference.
struct KitScriptProxy {
  std::shared_ptr<KitObject> object;
};

// The allocator's user pointer is the movie passed to lua_newstate, so C functions and the hook
// find their movie without a global or a registry lookup.
KitMovieImpl* KitScriptImpl(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<KitMovieImpl*>(ud);
}

// Lua's one entry for allocate, grow, shrink and free. A new size of zero means free; a null
// return means failure, which Lua turns into a memory error. luaBytes follows the sizes Lua
// states, so it must change on both the free and the realloc path.
void* KitScriptAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* impl = static_cast<KitMovieImpl*>(ud);
  if (newSize == 0) {
    std::free(block);
    impl->luaBytes -= oldSize;
    return nullptr;
  }
  // The cap binds script runs only: the kit's own unprotected steps (a
  // registry reference, a compiled action) must not reach Lua's panic.
  if (impl->luaDepth > 0 && newSize > oldSize &&
      impl->luaBytes + (newSize - oldSize) > impl->limits.scriptMemoryBytes) {
    return nullptr;
  }
  void* grown = std::realloc(block, newSize);
  if (grown) impl->luaBytes = impl->luaBytes - oldSize + newSize;
  return grown;
}

// Runs after every kKitScriptHookStep VM instructions, so the budget is checked in steps: with a
// budget of 2500 the error comes at 3000. The count is not reset by the error, so when a nested
// call fails this way, the outer script is stopped at its own next hook.
void KitScriptHook(lua_State* L, lua_Debug*) {
  KitMovieImpl* impl = KitScriptImpl(L);
  impl->luaInstructions += kKitScriptHookStep;
  if (impl->luaInstructions > impl->limits.scriptInstructionBudget) {
    impl->luaBudgetExceeded = true;
    luaL_error(L, "instruction budget exceeded");
  }
}

KitScriptProxy* KitScriptCheckProxy(lua_State* L, int index) {
  return static_cast<KitScriptProxy*>(luaL_checkudata(L, index, kKitScriptMeta));
}

// Unlike KitScriptCheckProxy this answers null instead of raising, so helpers with live C++ locals
// can use it. It compares the value's metatable with the registered one and leaves the stack as it
// was. Upvalue indexes work too, since the index is used before anything is pushed.
KitScriptProxy* KitScriptTestProxy(lua_State* L, int index) {
  void* p = lua_touserdata(L, index);
  if (!p || !lua_getmetatable(L, index)) return nullptr;
  lua_getfield(L, LUA_REGISTRYINDEX, kKitScriptMeta);
  const bool ours = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return ours ? static_cast<KitScriptProxy*>(p) : nullptr;
}

// Leaves exactly one value on the stack. The cache by handle gives an object the same userdata
// while that userdata lives, so a proxy also works as a Lua table key.
void KitScriptPushObject(lua_State* L, const std::shared_ptr<KitObject>& object) {
  lua_getfield(L, LUA_REGISTRYINDEX, kKitScriptProxies);
  lua_rawgeti(L, -1, static_cast<int>(object->handle));
  if (!lua_isnil(L, -1)) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  void* memory = lua_newuserdata(L, sizeof(KitScriptProxy));
  // The proxy is constructed before it gets its metatable; the other way round, a collection in
  // between could run __gc on raw memory.
  new (memory) KitScriptProxy{object};
  luaL_getmetatable(L, kKitScriptMeta);
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_rawseti(L, -3, static_cast<int>(object->handle));
  lua_remove(L, -2);
}

// Pushes exactly one value in each case. Undefined becomes nil, while null becomes a null light
// userdata, the same value as kit.null, so scripts can tell the two apart. A function that came
// from Lua goes back as the original Lua function, not as a proxy.
void KitScriptPush(lua_State* L, const KitValue& v) {
  switch (v.GetType()) {
    case kKitUndefined:
      lua_pushnil(L);
      return;
    case kKitNull:
      lua_pushlightuserdata(L, nullptr);
      return;
    case kKitBoolean:
      lua_pushboolean(L, v.GetBool());
      return;
    case kKitInt:
    case kKitUInt:
    case kKitNumber:
      lua_pushnumber(L, v.GetNumber());
      return;
    case kKitString:
    case kKitStringW: {
      const std::string s = v.GetString();
      lua_pushlstring(L, s.data(), s.size());
      return;
    }
    default:
      break;
  }
  const std::shared_ptr<KitObject>& object = v.GetObjectRecord();
  if (!object) {
    lua_pushnil(L);
  } else if (object->kind == KitObject::Kind::Function && object->luaRef >= 0) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, object->luaRef);
  } else {
    KitScriptPushObject(L, object);
  }
}

KitValue KitScriptTo(lua_State* L, int index, unsigned depth);

// Copies a Lua table into a new kit object; later changes to the table do not reach the copy. A
// non-nil value at [1] makes it an array, so {10, 20} gives elements[0] = 10 and elements[1] = 20,
// and string keys beside them are dropped. Otherwise the string keys become members and other keys
// are skipped.
KitValue KitScriptTable(lua_State* L, int index, unsigned depth) {
  KitMovieImpl* impl = KitScriptImpl(L);
  // Ends the recursion with KitScriptTo for a table that contains itself. The outermost table has
  // depth 0, so 17 levels are copied and the next one becomes undefined.
  if (depth > 16) return KitValue();
  // A relative index would point elsewhere after the pushes below, so it is made absolute first:
  // with 5 values on the stack, -1 becomes 5.
  index = index < 0 ? lua_gettop(L) + index + 1 : index;
  lua_rawgeti(L, index, 1);
  const bool array = !lua_isnil(L, -1);
  lua_pop(L, 1);
  std::shared_ptr<KitObject> object = impl->NewObject(array ? KitObject::Kind::Array : KitObject::Kind::Plain);
  if (!object) return KitValue();
  if (array) {
    const size_t n = std::min<size_t>(lua_objlen(L, index), 1u << 16);
    for (size_t i = 1; i <= n; ++i) {
      lua_rawgeti(L, index, static_cast<int>(i));
      object->elements.push_back(KitScriptTo(L, -1, depth + 1));
      lua_pop(L, 1);
    }
    return KitValue(object);
  }
  lua_pushnil(L);
  while (lua_next(L, index)) {
    // The type is tested before lua_tolstring, because that call turns a number key into a string
    // in place and would confuse lua_next.
    if (lua_type(L, -2) == LUA_TSTRING) {
      size_t length = 0;
      const char* key = lua_tolstring(L, -2, &length);
      KitObjectSet(*object, std::string(key, length), KitScriptTo(L, -1, depth + 1));
    }
    // Drops the value but keeps the key, which lua_next needs to find the following pair.
    lua_pop(L, 1);
  }
  return KitValue(object);
}

// Wraps a Lua function in a kit function object. The functions table maps the function to the
// handle of its object, so passing the same function twice gives the same object while that object
// is alive.
KitValue KitScriptFunction(lua_State* L, int index) {
  KitMovieImpl* impl = KitScriptImpl(L);
  index = index < 0 ? lua_gettop(L) + index + 1 : index;
  lua_getfield(L, LUA_REGISTRYINDEX, kKitScriptFunctions);
  lua_pushvalue(L, index);
  lua_rawget(L, -2);
  if (lua_isnumber(L, -1)) {
    const auto handle = static_cast<KitHandle>(lua_tonumber(L, -1));
    const auto it = impl->objects.find(handle);
    if (it != impl->objects.end()) {
      // The movie's object table holds weak references, so a remembered handle may belong to an
      // object that is gone. In that case a new object is made and its handle replaces the stale
      // entry.
      if (auto object = it->second.lock()) {
        lua_pop(L, 2);
        return KitValue(object);
      }
    }
  }
  lua_pop(L, 1);
  std::shared_ptr<KitObject> object = impl->NewObject(KitObject::Kind::Function);
  if (!object) {
    lua_pop(L, 1);
    return KitValue();
  }
  lua_pushvalue(L, index);
  // This registry reference keeps the Lua function alive for the kit object until ScriptUnref
  // releases it. luaL_ref pops the copy pushed above, which leaves the functions table on top.
  object->luaRef = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, index);
  lua_pushnumber(L, object->handle);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  return KitValue(object);
}

// Converts the value at the index and leaves the stack unchanged. nil and types without a kit
// counterpart become undefined. The switch goes by the real Lua type, so the string "1" stays a
// string.
KitValue KitScriptTo(lua_State* L, int index, unsigned depth) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      return KitValue(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
      return KitValue(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TSTRING: {
      size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      return KitValue(std::string(s, length));
    }
    case LUA_TLIGHTUSERDATA:
      return lua_touserdata(L, index) ? KitValue() : KitValue::Null();
    case LUA_TUSERDATA:
      if (KitScriptProxy* p = KitScriptTestProxy(L, index)) return KitValue(p->object);
      return KitValue();
    case LUA_TFUNCTION:
      return KitScriptFunction(L, index);
    case LUA_TTABLE:
      return KitScriptTable(L, index, depth);
    default:
      return KitValue();
  }
}

// Converts the arguments from the given position up to the top of the stack. At most 64 are taken;
// further ones are dropped without an error.
std::vector<KitValue> KitScriptArgs(lua_State* L, int from) {
  std::vector<KitValue> args;
  const int top = lua_gettop(L);
  for (int i = from; i <= top && args.size() < 64; ++i) args.push_back(KitScriptTo(L, i, 0));
  return args;
}

// Helpers answer the number of results, or -1 with the message on the stack.
int KitScriptFinish(lua_State* L, int results) {
  if (results < 0) return lua_error(L);
  return results;
}

// Lua takes its own copy of the message, so the std::string can be destroyed before
// KitScriptFinish raises the error.
int KitScriptFail(lua_State* L, const std::string& message) {
  lua_pushlstring(L, message.data(), message.size());
  return -1;
}

// Answers a shared reference, so the object outlasts the helper's work even if the script's proxy
// is collected meanwhile. A proxy can outlive its movie, hence the separate test of the movie
// pointer. The error text is written only on failure.
std::shared_ptr<KitObject> KitScriptLive(lua_State* L, int index, std::string* error) {
  KitScriptProxy* p = KitScriptTestProxy(L, index);
  if (!p || !p->object) {
    *error = "not a kit object";
    return nullptr;
  }
  if (!p->object->movie) {
    *error = "the object's movie is gone";
    return nullptr;
  }
  return p->object;
}

// Calls a kit function with this (undefined when none) from Lua arguments.
int KitScriptCallBody(lua_State* L, const KitValue& function, const KitValue& thisValue, int from) {
  const std::vector<KitValue> args = KitScriptArgs(L, from);
  KitValue result;
  KitMovieImpl* impl = KitScriptImpl(L);
  // Cleared first, so that text found after a failure belongs to this call and not to an earlier
  // one.
  impl->lastError.clear();
  const bool ok = function.Call(thisValue, &result, args.data(), static_cast<unsigned>(args.size()));
  if (!ok)
    return KitScriptFail(L, "the function call failed" + (impl->lastError.empty() ? "" : ": " + impl->lastError));
  KitScriptPush(L, result);
  return 1;
}

// The closure carries the function and the object it was read from, so it still works when stored
// in a variable and called later.
int KitScriptBoundBody(lua_State* L) {
  KitScriptProxy* function = KitScriptTestProxy(L, lua_upvalueindex(1));
  KitScriptProxy* self = KitScriptTestProxy(L, lua_upvalueindex(2));
  if (!function || !self) return KitScriptFail(L, "bad bound function");
  // For obj:f(1) Lua passes obj as argument 1; it equals the bound object and is skipped. For
  // obj.f(1) argument 1 is the number, so arguments start there. A bound object given first in a
  // dot call is likewise taken as this.
  const int from = lua_gettop(L) >= 1 && lua_rawequal(L, 1, lua_upvalueindex(2)) ? 2 : 1;
  return KitScriptCallBody(L, KitValue(function->object), KitValue(self->object), from);
}
int KitScriptBound(lua_State* L) { return KitScriptFinish(L, KitScriptBoundBody(L)); }

// Calls a built-in method by the name kept in the closure. The object is not bound here: it has to
// come as argument 1, which is why the error text reminds the caller of the colon form.
int KitScriptMethodBody(lua_State* L) {
  const std::string name = lua_tostring(L, lua_upvalueindex(1));
  std::string error;
  std::shared_ptr<KitObject> self = KitScriptLive(L, 1, &error);
  if (!self) return KitScriptFail(L, name + ": " + error + " (call it as obj:" + name + "(...))");
  const std::vector<KitValue> args = KitScriptArgs(L, 2);
  KitValue result;
  KitMovieImpl* impl = KitScriptImpl(L);
  impl->lastError.clear();
  if (!KitObjectInvoke(*self, name, args.data(), static_cast<unsigned>(args.size()), &result)) {
    return KitScriptFail(L, name + " failed" + (impl->lastError.empty() ? "" : ": " + impl->lastError));
  }
  KitScriptPush(L, result);
  return 1;
}
int KitScriptMethod(lua_State* L) { return KitScriptFinish(L, KitScriptMethodBody(L)); }

int KitScriptIndexBody(lua_State* L) {
  std::string error;
  std::shared_ptr<KitObject> self = KitScriptLive(L, 1, &error);
  if (!self) return KitScriptFail(L, error);
  // lua_type and not lua_isnumber, which would also accept a string such as "1" and make that
  // member name unreachable.
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const double n = lua_tonumber(L, 2);
    KitValue element;
    // NaN fails both comparisons, so the cast below sees only values inside the array. Index 1.5
    // reads element 1; a position out of range, or an object that is not an array, gives nil.
    if (self->kind == KitObject::Kind::Array && n >= 0 && n < double(self->elements.size())) {
      element = self->elements[static_cast<size_t>(n)];
    }
    KitScriptPush(L, element);
    return 1;
  }
  if (lua_type(L, 2) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  const std::string name = lua_tostring(L, 2);
  KitValue value;
  KitObjectGet(*self, name, &value);
  // Stored members are looked up before built-in methods, so a member with a value hides a
  // built-in method of the same name.
  if (value.IsUndefined() && KitIsBuiltinMethod(*self, name)) {
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, &KitScriptMethod, 1);
    return 1;
  }
  const std::shared_ptr<KitObject>& record = value.GetObjectRecord();
  // Only native functions are bound to the object. Functions written in Lua fall through to
  // KitScriptPush and receive the object as an ordinary first argument from the colon call. Each
  // read makes a new closure, so two reads of one native function do not compare equal.
  if (record && record->kind == KitObject::Kind::Function && record->native) {
    KitScriptPushObject(L, record);
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, &KitScriptBound, 2);
    return 1;
  }
  KitScriptPush(L, value);
  return 1;
}
int KitScriptIndex(lua_State* L) { return KitScriptFinish(L, KitScriptIndexBody(L)); }

int KitScriptNewIndexBody(lua_State* L) {
  std::string error;
  std::shared_ptr<KitObject> self = KitScriptLive(L, 1, &error);
  if (!self) return KitScriptFail(L, error);
  KitValue value = KitScriptTo(L, 3, 0);
  if (lua_type(L, 2) == LUA_TNUMBER) {
    const double n = lua_tonumber(L, 2);
    KitValue array(self);
    // The test is written in the negative so that NaN fails it as well. The range must be checked
    // before the cast, because converting a double that does not fit in unsigned is undefined.
    // Index 2.7 sets element 2.
    if (!(n >= 0 && n < double(1u << 20)) || !array.SetElement(static_cast<unsigned>(n), value)) {
      return KitScriptFail(L, "cannot set element " + std::to_string(n));
    }
    return 0;
  }
  if (lua_type(L, 2) != LUA_TSTRING) return KitScriptFail(L, "member names are strings");
  const std::string name = lua_tostring(L, 2);
  if (!KitObjectSet(*self, name, value)) return KitScriptFail(L, "cannot set member \"" + name + "\"");
  return 0;
}
int KitScriptNewIndex(lua_State* L) { return KitScriptFinish(L, KitScriptNewIndexBody(L)); }

// Reached when a function proxy is called directly, for example one passed as an argument. Lua
// puts the called object at position 1, so the arguments start at 2, and this is undefined because
// no owner is known.
int KitScriptCallMetaBody(lua_State* L) {
  std::string error;
  std::shared_ptr<KitObject> self = KitScriptLive(L, 1, &error);
  if (!self) return KitScriptFail(L, error);
  if (self->kind != KitObject::Kind::Function) return KitScriptFail(L, "the object is not a function");
  return KitScriptCallBody(L, KitValue(self), KitValue(), 2);
}
int KitScriptCallMeta(lua_State* L) { return KitScriptFinish(L, KitScriptCallMetaBody(L)); }

// Runs the destructor only; the memory itself belongs to Lua, which frees it afterwards.
int KitScriptGc(lua_State* L) {
  auto* p = static_cast<KitScriptProxy*>(lua_touserdata(L, 1));
  if (p) p->~KitScriptProxy();
  return 0;
}

// Makes # work on arrays. Since elements count from 0, the last one is at #a - 1. The movie is not
// checked, so the length can still be read after the movie is gone.
int KitScriptLen(lua_State* L) {
  KitScriptProxy* p = KitScriptCheckProxy(L, 1);
  lua_pushnumber(L, p->object ? double(p->object->elements.size()) : 0.0);
  return 1;
}

int KitScriptEq(lua_State* L) {
  KitScriptProxy* a = KitScriptTestProxy(L, 1);
  KitScriptProxy* b = KitScriptTestProxy(L, 2);
  lua_pushboolean(L, a && b && a->object == b->object);
  return 1;
}

int KitScriptToStringBody(lua_State* L) {
  KitScriptProxy* p = KitScriptTestProxy(L, 1);
  const std::string s = p && p->object ? KitValue(p->object).ToString() : std::string("[gone]");
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}
int KitScriptToString(lua_State* L) { return KitScriptFinish(L, KitScriptToStringBody(L)); }

// kit.call(name, ...): the external interface.
int KitScriptExternalBody(lua_State* L) {
  KitMovieImpl* impl = KitScriptImpl(L);
  // luaL_checkstring leaves by longjmp on a bad argument, so it has to come before the first C++
  // object with a destructor. The other helpers that use luaL_check functions keep the same order.
  const char* name = luaL_checkstring(L, 1);
  const std::string method = name;
  const std::vector<KitValue> args = KitScriptArgs(L, 2);
  KitValue result;
  if (impl->external) {
    // A local reference keeps the handler alive for the length of the callback, even if the
    // movie's handler is replaced during it. Without a handler the call gives nil.
    const std::shared_ptr<KitExternalInterface> handler = impl->external;
    // The engine's exception must not cross the script's C frames.
    std::string failure;
    try {
      handler->Callback(*impl->owner, method, args.data(), static_cast<unsigned>(args.size()), &result);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (!failure.empty()) return KitScriptFail(L, "kit.call(\"" + method + "\") failed: " + failure);
  }
  KitScriptPush(L, result);
  return 1;
}
int KitScriptExternal(lua_State* L) { return KitScriptFinish(L, KitScriptExternalBody(L)); }

std::string KitScriptText(lua_State* L, int from) {
  std::string out;
  const int top = lua_gettop(L);
  for (int i = from; i <= top; ++i) {
    if (i > from) out += " ";
    out += KitScriptTo(L, i, 0).ToString();
  }
  return out;
}

int KitScriptTraceBody(lua_State* L) {
  KitMovieImpl* impl = KitScriptImpl(L);
  const std::string text = KitScriptText(L, 1);
  impl->loader->Log(KitLogLevel::Message, impl->data->fileName + ": " + text);
  return 0;
}
int KitScriptTrace(lua_State* L) { return KitScriptFinish(L, KitScriptTraceBody(L)); }

int KitScriptFormatBody(lua_State* L) {
  const char* pattern = luaL_checkstring(L, 1);
  std::vector<std::string> args;
  const int top = lua_gettop(L);
  for (int i = 2; i <= top && args.size() < 64; ++i) args.push_back(KitScriptTo(L, i, 0).ToString());
  const std::string out = KitFormat(pattern, args);
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}
int KitScriptFormat(lua_State* L) { return KitScriptFinish(L, KitScriptFormatBody(L)); }

int KitScriptEscapeBody(lua_State* L) {
  const std::string out = KitEscapeHtml(KitScriptTo(L, 1, 0).ToString());
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}
int KitScriptEscape(lua_State* L) { return KitScriptFinish(L, KitScriptEscapeBody(L)); }

// Shared by kit.object and kit.array. A table argument is copied through KitScriptTable, and any
// other argument, or none, gives an empty object.
int KitScriptMakeBody(lua_State* L, bool array) {
  KitMovieImpl* impl = KitScriptImpl(L);
  KitValue value;
  if (lua_istable(L, 1)) {
    value = KitScriptTable(L, 1, 0);
    if (array && !value.IsArray()) {
      // An empty table, or one with names only, makes an empty array.
      value = KitValue(impl->NewObject(KitObject::Kind::Array));
    }
  } else {
    value = KitValue(impl->NewObject(array ? KitObject::Kind::Array : KitObject::Kind::Plain));
  }
  // Creating an object can fail and then leaves no object in the value, so the script gets an
  // error rather than nil.
  if (!value.IsObject()) return KitScriptFail(L, "too many objects");
  KitScriptPush(L, value);
  return 1;
}
int KitScriptObject(lua_State* L) { return KitScriptFinish(L, KitScriptMakeBody(L, false)); }
int KitScriptArray(lua_State* L) { return KitScriptFinish(L, KitScriptMakeBody(L, true)); }

int KitScriptFocusBody(lua_State* L) {
  KitMovieImpl* impl = KitScriptImpl(L);
  const KitValue target = KitScriptTo(L, 1, 0);
  lua_pushboolean(L, impl->owner->SetFocus(target));
  return 1;
}
int KitScriptFocus(lua_State* L) { return KitScriptFinish(L, KitScriptFocusBody(L)); }

int KitScriptGetFocusBody(lua_State* L) {
  KitScriptPush(L, KitScriptImpl(L)->owner->GetFocus());
  return 1;
}
int KitScriptGetFocus(lua_State* L) { return KitScriptFinish(L, KitScriptGetFocusBody(L)); }

// string.find(s, sub [, init]): always plain.
int KitScriptPlainFindBody(lua_State* L) {
  size_t length = 0, subLength = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const char* sub = luaL_checklstring(L, 2, &subLength);
  double init = luaL_optnumber(L, 3, 1);
  // A negative start counts from the end, as in Lua. For find("hello", "l", -2) it becomes 5 - 2 +
  // 1 = 4, the search begins at offset 3, and the result is 4, 4.
  if (init < 0) init = std::max(1.0, double(length) + init + 1);
  if (init < 1) init = 1;
  // One past the end is still allowed, because an empty search text matches there.
  if (init > double(length) + 1) {
    lua_pushnil(L);
    return 1;
  }
  const std::string haystack(text, length);
  const size_t at = haystack.find(std::string(sub, subLength), static_cast<size_t>(init) - 1);
  if (at == std::string::npos) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushnumber(L, double(at + 1));
  lua_pushnumber(L, double(at + subLength));
  return 2;
}
int KitScriptPlainFind(lua_State* L) { return KitScriptFinish(L, KitScriptPlainFindBody(L)); }

// math.random and math.randomseed over the instance's own generator: the C
// library's rand() is process-wide, and a movie must not reseed it.
double KitScriptNextRandom(KitMovieImpl* impl) {
  uint64_t x = impl->randomState;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  impl->randomState = x;
  // The top 53 bits, as many as a double holds exactly, are scaled by 2 to the power -53. The
  // result is at least 0 and stays below 1, which KitScriptRandom relies on to keep within its
  // upper bound.
  return double(x >> 11) * (1.0 / 9007199254740992.0);
}

int KitScriptRandom(lua_State* L) {
  KitMovieImpl* impl = KitScriptImpl(L);
  const double r = KitScriptNextRandom(impl);
  const int args = lua_gettop(L);
  if (args == 0) {
    lua_pushnumber(L, r);
    return 1;
  }
  const double lo = args >= 2 ? luaL_checknumber(L, 1) : 1.0;
  const double hi = args >= 2 ? luaL_checknumber(L, 2) : luaL_checknumber(L, 1);
  // Written in the negative so that NaN bounds are refused too.
  if (!(lo <= hi)) return luaL_error(L, "interval is empty");
  // Both bounds are included. For random(6) and r = 0.5 this is floor(0.5 * 6) + 1 = 4.
  lua_pushnumber(L, std::floor(r * (std::floor(hi) - std::floor(lo) + 1)) + std::floor(lo));
  return 1;
}

int KitScriptRandomSeed(lua_State* L) {
  KitMovieImpl* impl = KitScriptImpl(L);
  const double seed = luaL_checknumber(L, 1);
  uint64_t bits = 0;
  std::memcpy(&bits, &seed, sizeof bits);
  impl->randomState = bits ^ 0x9E3779B97F4A7C15ull;
  // Shifts and exclusive-ors turn zero into zero again, so a zero state would give 0 for every
  // later number.
  if (impl->randomState == 0) impl->randomState = 1;
  return 0;
}

// kit.split(text, separator): the non-empty parts, as a Lua array.
int KitScriptSplitBody(lua_State* L) {
  size_t length = 0, sepLength = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const char* sep = luaL_checklstring(L, 2, &sepLength);
  // An empty separator would match at each position without moving start forward, and the loop
  // would not end.
  if (sepLength == 0) return KitScriptFail(L, "kit.split: empty separator");
  const std::string s(text, length), separator(sep, sepLength);
  lua_newtable(L);
  int n = 0;
  size_t start = 0;
  // For "a,,b" with "," the parts are "a" at 0, an empty one at 2 that is skipped, and "b" at 3.
  // The last step moves start past the size, which ends the loop.
  while (start <= s.size()) {
    size_t end = s.find(separator, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) {
      lua_pushlstring(L, s.data() + start, end - start);
      lua_rawseti(L, -2, ++n);
    }
    start = end + separator.size();
  }
  return 1;
}
int KitScriptSplit(lua_State* L) { return KitScriptFinish(L, KitScriptSplitBody(L)); }

// kit.replace(text, from, to): every occurrence, plain.
int KitScriptReplaceBody(lua_State* L) {
  size_t length = 0, fromLength = 0, toLength = 0;
  const char* text = luaL_checklstring(L, 1, &length);
  const char* from = luaL_checklstring(L, 2, &fromLength);
  const char* to = luaL_checklstring(L, 3, &toLength);
  if (fromLength == 0) return KitScriptFail(L, "kit.replace: empty text to replace");
  const std::string s(text, length), f(from, fromLength), t(to, toLength);
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(f, start);
    if (at == std::string::npos) break;
    out.append(s, start, at - start);
    out += t;
    // Continues after the match in the source text, so inserted text is not searched again:
    // replacing "a" with "aa" in "aaa" gives six letters and stops.
    start = at + f.size();
    // The instruction budget does not count work done in C, and out is not Lua memory, so the
    // growth needs a limit of its own here.
    if (out.size() > (16u << 20)) return KitScriptFail(L, "kit.replace: result too long");
  }
  out.append(s, start, std::string::npos);
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}
int KitScriptReplace(lua_State* L) { return KitScriptFinish(L, KitScriptReplaceBody(L)); }

// On success the compiled chunk is left on top of the stack for the caller to take; on failure the
// stack is unchanged and error is set.
bool KitScriptLoad(lua_State* L, const std::string& name, const std::string& source, std::string* error) {
  // Lua recognises precompiled chunks by this first byte, and luaL_loadbuffer would load them as
  // readily as source text.
  if (!source.empty() && source[0] == '\x1b') {
    *error = name + ": compiled chunks are refused";
    return false;
  }
  // The "=" tells Lua to show the name as it is in messages. Long names keep their end: of 80
  // bytes the first 20 are cut.
  const std::string chunk = "=" + name.substr(name.size() > 60 ? name.size() - 60 : 0);
  if (luaL_loadbuffer(L, source.data(), source.size(), chunk.c_str()) != 0) {
    const char* message = lua_tostring(L, -1);
    *error = message ? message : "the script does not compile";
    lua_pop(L, 1);
    return false;
  }
  return true;
}

int KitScriptOpenLibs(lua_State* L) {
  const lua_CFunction libs[] = {luaopen_base, luaopen_table, luaopen_string, luaopen_math};
  for (lua_CFunction open : libs) {
    lua_pushcfunction(L, open);
    lua_call(L, 0, 0);
  }
  return 0;
}

}  // namespace

// The order matters: libraries first, then the removals and replacements in them, then the
// metatable and the two registry tables, and last the root proxy, which needs those. On failure
// the state is closed or was not made, and lua is null.
bool KitMovieImpl::ScriptOpen() {
  lua = lua_newstate(&KitScriptAlloc, this);
  if (!lua) {
    Report(data->fileName + ": no script state");
    return false;
  }
  if (lua_cpcall(lua, &KitScriptOpenLibs, nullptr) != 0) {
    Report(data->fileName + ": the script libraries did not open");
    ScriptClose();
    return false;
  }
  lua_State* L = lua;
  // pcall and xpcall must stay out: with them a script could catch the budget or memory error and
  // carry on. print is taken away here and comes back below as another name for kit.trace.
  static const char* const kRemoved[] = {"dofile",  "loadfile",  "load",           "loadstring", "require", "module",
                                         "getfenv", "setfenv",   "collectgarbage", "pcall",      "xpcall",  "newproxy",
                                         "gcinfo",  "coroutine", "package",        "print"};
  for (const char* name : kRemoved) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_getglobal(L, "string");
  for (const char* name : {"dump", "match", "gmatch", "gsub"}) {
    lua_pushnil(L);
    lua_setfield(L, -2, name);
  }
  // Replaced inside the existing string table, which is also what method calls on strings use, so
  // s:find(...) gets the plain version too.
  lua_pushcfunction(L, &KitScriptPlainFind);
  lua_setfield(L, -2, "find");
  lua_pop(L, 1);
  lua_getglobal(L, "math");
  lua_pushcfunction(L, &KitScriptRandom);
  lua_setfield(L, -2, "random");
  lua_pushcfunction(L, &KitScriptRandomSeed);
  lua_setfield(L, -2, "randomseed");
  lua_pop(L, 1);

  luaL_newmetatable(L, kKitScriptMeta);
  const luaL_Reg meta[] = {{"__index", &KitScriptIndex},       {"__newindex", &KitScriptNewIndex},
                           {"__call", &KitScriptCallMeta},     {"__gc", &KitScriptGc},
                           {"__len", &KitScriptLen},           {"__eq", &KitScriptEq},
                           {"__tostring", &KitScriptToString}, {nullptr, nullptr}};
  luaL_register(L, nullptr, meta);
  // With this field set, getmetatable on a proxy answers false. Scripts therefore do not get hold
  // of __gc, which would destroy a proxy's reference a second time if called by hand.
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);

  // Proxies by handle (weak values) and function objects by function (weak keys).
  lua_newtable(L);
  // The inner table becomes the cache's metatable. Weak values matter because each proxy holds a
  // strong reference: a strong cache would keep every object that Lua had seen alive until the
  // state closes.
  lua_newtable(L);
  lua_pushstring(L, "v");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, kKitScriptProxies);
  lua_newtable(L);
  lua_newtable(L);
  lua_pushstring(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, kKitScriptFunctions);

  const luaL_Reg kit[] = {{"call", &KitScriptExternal},
                          {"trace", &KitScriptTrace},
                          {"format", &KitScriptFormat},
                          {"escape", &KitScriptEscape},
                          {"object", &KitScriptObject},
                          {"array", &KitScriptArray},
                          {"focus", &KitScriptFocus},
                          {"getFocus", &KitScriptGetFocus},
                          {"split", &KitScriptSplit},
                          {"replace", &KitScriptReplace},
                          {nullptr, nullptr}};
  lua_newtable(L);
  luaL_register(L, nullptr, kit);
  // Light userdata are equal when their addresses are, so null values pushed by KitScriptPush
  // compare equal to kit.null.
  lua_pushlightuserdata(L, nullptr);
  lua_setfield(L, -2, "null");
  lua_setglobal(L, "kit");
  lua_pushcfunction(L, &KitScriptTrace);
  lua_setglobal(L, "print");
  KitScriptPushObject(L, root);
  lua_pushvalue(L, -1);
  lua_setglobal(L, "root");
  lua_setglobal(L, "_root");
  lua_sethook(L, &KitScriptHook, LUA_MASKCOUNT, kKitScriptHookStep);
  return true;
}

void KitMovieImpl::ScriptClose() {
  if (!lua) return;
  lua_State* L = lua;
  // Set to null before closing, because lua_close runs the __gc handlers, which drop object
  // references. A ScriptUnref call that results from this then finds no state and does nothing.
  lua = nullptr;
  lua_close(L);
  frameActions.clear();
}

void KitMovieImpl::ScriptUnref(int ref) {
  if (lua && ref >= 0) luaL_unref(lua, LUA_REGISTRYINDEX, ref);
}

namespace {

// A call into Lua from the kit. Everything that pushes runs inside
// lua_cpcall, so a script at its memory cap fails the call instead of
// reaching Lua's panic.
struct KitScriptCallContext {
  int ref = -1;
  // The pointers are borrowed: what they refer to must stay alive until KitScriptProtected
  // returns.
  const KitValue* thisValue = nullptr;
  const KitValue* args = nullptr;
  unsigned count = 0;
  // May be null, and then the function's return value is discarded.
  KitValue* result = nullptr;
};

// Runs inside lua_cpcall, which passes the context as a light userdata at position 1. It pushes
// the function, this and the arguments, calls, and converts the result while still protected,
// since the conversion can allocate.
int KitScriptTrampoline(lua_State* L) {
  auto* ctx = static_cast<KitScriptCallContext*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  // Room for the arguments, the function and this, with a little to spare for the pushes' own
  // temporary values.
  if (!lua_checkstack(L, static_cast<int>(ctx->count) + 4)) return luaL_error(L, "too many arguments");
  lua_rawgeti(L, LUA_REGISTRYINDEX, ctx->ref);
  int nargs = 0;
  // An undefined this is left out rather than passed as nil, so the function's first parameter is
  // then the first real argument.
  if (ctx->thisValue && !ctx->thisValue->IsUndefined()) {
    KitScriptPush(L, *ctx->thisValue);
    ++nargs;
  }
  for (unsigned i = 0; i < ctx->count; ++i) KitScriptPush(L, ctx->args[i]);
  nargs += static_cast<int>(ctx->count);
  lua_call(L, nargs, 1);
  if (ctx->result) *ctx->result = KitScriptTo(L, -1, 0);
  return 0;
}

// The single way from the kit into scripts. Scripts can call the kit and the kit can call back, so
// entries nest; the limit refuses the 33rd level before the C stack runs out of hand.
bool KitScriptProtected(KitMovieImpl& impl, KitScriptCallContext& ctx, const std::string& what) {
  lua_State* L = impl.lua;
  if (impl.luaDepth >= kKitScriptMaxDepth) {
    impl.Report(what + ": script calls nest deeper than " + std::to_string(kKitScriptMaxDepth));
    return false;
  }
  // Only the outermost entry starts a new budget. Nested calls share it, otherwise a script could
  // gain fresh instructions by going through a kit callback.
  if (impl.luaDepth == 0) {
    impl.luaInstructions = 0;
    impl.luaBudgetExceeded = false;
  }
  ++impl.luaDepth;
  const int status = lua_cpcall(L, &KitScriptTrampoline, &ctx);
  // Reached after an error too, because lua_cpcall returns a status instead of jumping past this
  // function. The allocator's cap depends on this count going back to zero.
  --impl.luaDepth;
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    impl.Report(what + ": " + (message ? message : "script error"));
    lua_pop(L, 1);
    return false;
  }
  return true;
}

}  // namespace

bool KitMovieImpl::ScriptRun(const std::string& name, const std::string& source) {
  if (!lua) return false;
  std::string error;
  if (!KitScriptLoad(lua, name, source, &error)) {
    Report(error);
    return false;
  }
  KitScriptCallContext ctx;
  // Takes the chunk off the stack, so the trampoline can fetch it by reference inside the
  // protected call. The reference is released after the single run, whether or not it succeeded.
  ctx.ref = luaL_ref(lua, LUA_REGISTRYINDEX);
  const bool ok = KitScriptProtected(*this, ctx, name);
  luaL_unref(lua, LUA_REGISTRYINDEX, ctx.ref);
  return ok;
}

// Compiles without running. The added first line gives the action its clip as a local named this,
// taken from the chunk's arguments. The answer is a registry reference to be released with
// ScriptUnref, or -1, which ScriptCallAction refuses.
int KitMovieImpl::ScriptCompileAction(const std::string& name, const std::string& source) {
  if (!lua) return -1;
  std::string error;
  if (!KitScriptLoad(lua, name, "local this = ...\n" + source, &error)) {
    Report(error);
    return -1;
  }
  return luaL_ref(lua, LUA_REGISTRYINDEX);
}

bool KitMovieImpl::ScriptCallAction(int ref, KitObject& clip) {
  if (!lua || ref < 0) return false;
  const auto it = objects.find(clip.handle);
  // The clip comes as a plain reference, so its shared owner is looked up by handle. Holding it
  // here keeps the clip alive even if the action removes it from the movie. clip.display must not
  // be null, as its name goes into the error text.
  std::shared_ptr<KitObject> self = it == objects.end() ? nullptr : it->second.lock();
  if (!self) return false;
  const KitValue thisValue(self);
  KitScriptCallContext ctx;
  ctx.ref = ref;
  ctx.thisValue = &thisValue;
  return KitScriptProtected(*this, ctx, "frame action of \"" + clip.display->name + "\"");
}

// For functions that came from Lua; a negative luaRef means there is none to call. When the answer
// is false, result has not been written.
bool KitMovieImpl::ScriptCallFunction(KitObject& function, const KitValue& thisValue, const KitValue* args,
                                      unsigned count, KitValue* result) {
  if (!lua || function.luaRef < 0) return false;
  KitScriptCallContext ctx;
  ctx.ref = function.luaRef;
  ctx.thisValue = &thisValue;
  ctx.args = args;
  ctx.count = count;
  ctx.result = result;
  return KitScriptProtected(*this, ctx, "script function");
}

}  // namespace PLATFORM::KIT
