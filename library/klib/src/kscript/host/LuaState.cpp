/*
 * Wraps a Lua interpreter for the engine: creates it over the script memory pool, opens a chosen
 * set of libraries, and loads and runs script text. Buffers, files and the script-side loaders all
 * go through LoadChunk, which refuses precompiled chunks and strips hash comments before Lua
 * compiles the rest. Wide text lives in ordinary Lua strings as 16-bit units, low byte first, with
 * a zero unit at the end. A LuaState closes the interpreter only if it created it; copies and
 * wrappers borrow it and must not outlive the owner.
 */
#include "kscript/host/LuaState.h"

#include "ScriptDeps.h"
#include "kscript/host/ChunkText.h"
#include "kscript/host/LuaRef.h"
#include "kscript/host/ScriptError.h"
#include "kcore/debug/Fatal.h"
#include "kcore/runtime/ScriptHooks.h"

#include <cstdarg>
#include <string>
#include <vector>

namespace KSCRIPT {
namespace {

// Largest block a script may ask for: the engine's allocator works in 32-bit
// sizes.
constexpr size_t kLargestBlock = 0xFFFFFFFDu;

// Follows Lua's allocator contract: a new size of zero frees the block, other sizes allocate or
// resize it. The limit itself is excluded, so 0xFFFFFFFC bytes still reach the pool and 0xFFFFFFFD
// gets null.
void* ScriptAlloc(void*, void* block, size_t oldSize, size_t newSize) {
  if (newSize == 0) {
    detail::PoolFree(block, oldSize);
    return nullptr;
  }
  // The stock interpreter turns a null answer into its memory error (status
  // 4); raising from inside the allocator is not safe there.
  if (newSize >= kLargestBlock) return nullptr;
  return detail::PoolReallocate(block, oldSize, newSize);
}

// Wide text units of a script string: up to the first zero unit or the end.
std::u16string ReadWide(lua_State* L, int index) {
  size_t size = 0;
  const char* bytes = lua_tolstring(L, index, &size);
  std::u16string units;
  if (bytes == nullptr) return units;
  // The bound drops an odd last byte. Bytes pair low first: 41 00 42 00 00 00 yields the units
  // 0x41 and 0x42, then the zero pair stops the loop.
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

const char* LastArgumentName(lua_State* L, const char* function) {
  const int top = lua_gettop(L);
  if (top == 0 || !lua_isstring(L, top)) {
    luaL_error(L, "%s: file name expected", function);
  }
  return lua_tostring(L, top);
}

int Lua_collectgarbage(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// The name stays referenced by its argument slot while the file loads.
int Lua_dofile(lua_State* L) {
  const char* name = LastArgumentName(L, "dofile");
  LuaState(L).RunFile(name, 0);
  return 0;
}

int Lua_loadfile(lua_State* L) {
  const char* name = LastArgumentName(L, "loadfile");
  const int status = LuaState(L).LoadFile(name, 0);
  if (status == kLuaOk) return 1;
  lua_pushnil(L);
  if (status == kLuaMemoryError) {
    lua_pushstring(L, "memory allocation error.");
  } else {
    lua_pushfstring(L, "error opening/reading file '%s'", name);
  }
  return 2;
}

int Lua_loadstring(lua_State* L) {
  size_t size = 0;
  const char* text = luaL_checklstring(L, 1, &size);
  const char* chunkName = luaL_optstring(L, 2, text);
  if (LoadChunk(L, text, size, chunkName) == 0) return 1;
  // LoadChunk left its message on top; slipping nil beneath it gives the script the usual pair of
  // nil and message.
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// The pieces are kept in a table on the stack, so that an error raised by
// the reader leaves nothing behind.
int Lua_load(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char* chunkName = luaL_optstring(L, 2, "=(load)");
  // Fixes the stack at two slots so that the table lands at index 3, which the loops below address
  // by number.
  lua_settop(L, 2);
  lua_newtable(L);
  int pieces = 0;
  for (;;) {
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    if (lua_objlen(L, -1) == 0) {
      lua_pop(L, 1);
      break;
    }
    lua_rawseti(L, 3, ++pieces);
  }
  // Joining waits until the reader has finished, because a luaL_Buffer may keep pieces on the
  // stack and needs the top undisturbed between additions.
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= pieces; ++i) {
    lua_rawgeti(L, 3, i);
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  size_t size = 0;
  const char* text = lua_tolstring(L, -1, &size);
  if (LoadChunk(L, text, size, chunkName) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int Lua_unpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int first = luaL_optint(L, 2, 1);
  const int last = lua_isnoneornil(L, 3) ? static_cast<int>(lua_objlen(L, 1)) : luaL_checkint(L, 3);
  if (first > last) return 0;
  // Counted in 64 bits, since the span can exceed an int: from -2147483648 to 2147483647 it is
  // 4294967296. For 2 to 4 it is 3.
  const long long count = static_cast<long long>(last) - first + 1;
  if (count >= kMaxCStack) return luaL_error(L, "too many results to unpack");
  const int n = static_cast<int>(count);
  CheckStack(L, n, "too many results to unpack");
  for (int i = first; i <= last; ++i) lua_rawgeti(L, 1, i);
  return n;
}

int Lua_getplatform(lua_State* L) {
  lua_pushstring(L, "PC");
  return 1;
}

// Widens each byte to one unit with no character set conversion, so byte 0xE9 becomes 0x00E9.
// Values other than strings and numbers give a fixed text instead of an error.
int Lua_ConvertToWString(lua_State* L) {
  if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
    size_t size = 0;
    const char* bytes = lua_tolstring(L, 1, &size);
    std::u16string units(size, u'\0');
    for (size_t i = 0; i < size; ++i) units[i] = static_cast<unsigned char>(bytes[i]);
    PushWideUnits(L, units.data(), units.size());
  } else {
    PushWideUnits(L, u"NIL STRING", 10);
  }
  return 1;
}

int Lua_ConvertFromWString(lua_State* L) {
  const std::u16string units = ReadWide(L, 1);
  std::string narrow;
  // Keeps only the low byte of each unit, so 0x0141 becomes 0x41. A unit such as 0x0100, whose low
  // byte is zero, ends the result.
  for (char16_t unit : units) {
    const char low = static_cast<char>(unit & 0xFF);
    if (low == '\0') break;
    narrow += low;
  }
  lua_pushlstring(L, narrow.data(), narrow.size());
  return 1;
}

int Lua_AppendWStrings(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  const std::u16string result = ReadWide(L, 1) + ReadWide(L, 2);
  PushWideUnits(L, result.data(), result.size());
  return 1;
}

int Lua_ReplaceWString(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  luaL_checkstring(L, 3);
  const std::u16string text = ReadWide(L, 1);
  const std::u16string from = ReadWide(L, 2);
  const std::u16string to = ReadWide(L, 3);
  // An empty pattern would match at the cursor without moving it, and the loop below would not
  // end.
  if (from.empty()) {
    // Nothing to search for: the text comes back as it is.
    PushWideUnits(L, text.data(), text.size());
    return 1;
  }
  std::u16string result;
  size_t cursor = 0;
  while (cursor < text.size()) {
    // Near the end compare sees a shorter tail, which cannot equal the pattern. Inserted text is
    // not searched again: "aaa" with "aa" replaced by "b" gives "ba".
    if (text.compare(cursor, from.size(), from) == 0) {
      result += to;
      cursor += from.size();
    } else {
      result += text[cursor++];
    }
  }
  PushWideUnits(L, result.data(), result.size());
  return 1;
}

int Lua_Nothing(lua_State*) { return 0; }

LuaReg g_globals[] = {
    {"collectgarbage", Lua_collectgarbage, 0},
    {"dofile", Lua_dofile, 0},
    {"loadfile", Lua_loadfile, 0},
    {"loadstring", Lua_loadstring, 0},
    {"load", Lua_load, 0},
    {"unpack", Lua_unpack, 0},
    {"getplatform", Lua_getplatform, 0},
    {"ConvertToWString", Lua_ConvertToWString, 0},
    {"ConvertFromWString", Lua_ConvertFromWString, 0},
    {"AppendWStrings", Lua_AppendWStrings, 0},
    {"ReplaceWString", Lua_ReplaceWString, 0},
    {"DEBUGLOG", Lua_Nothing, 0},
    {"OUTPUTDEBUGSTRING", Lua_Nothing, 0},
    {nullptr, nullptr, 0},
};

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

}  // namespace

// The list must end with a null name. Given no library name, luaL_register fills the table on top
// of the stack, here the globals.
void RegisterFunctions(lua_State* L, const LuaReg* functions) {
  std::vector<luaL_Reg> stock;
  for (const LuaReg* f = functions; f->name != nullptr; ++f) stock.push_back({f->name, f->func});
  stock.push_back({nullptr, nullptr});
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  luaL_register(L, nullptr, stock.data());
  lua_pop(L, 1);
}

void CheckStack(lua_State* L, int n, const char* what) {
  if (n < 0 || lua_gettop(L) + n > kMaxCStack || !lua_checkstack(L, n)) {
    luaL_error(L, "stack overflow (%s)", what);
  }
}

// The buffer is two bytes longer than the units need, and resize fills it with zeros, which leaves
// the terminator ReadWide stops at. The single unit 0x0041 is pushed as 41 00 00 00.
void PushWideUnits(lua_State* L, const char16_t* units, size_t count) {
  std::string bytes;
  bytes.resize(count * 2 + 2);
  for (size_t i = 0; i < count; ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  lua_pushlstring(L, bytes.data(), bytes.size());
}

// Leaves one value on the stack either way: the compiled function on 0, otherwise an error
// message. Refused binary chunks get the syntax status, so callers report them like other bad
// source.
int LoadChunk(lua_State* L, const char* text, size_t size, const char* chunkName) {
  if (IsBinaryChunk(text, size)) {
    lua_pushfstring(L, "%s: precompiled chunks are not accepted", chunkName);
    return LUA_ERRSYNTAX;
  }
  const std::string stripped = StripHashComments(text, size);
  return luaL_loadbuffer(L, stripped.data(), stripped.size(), chunkName);
}

LuaState::LuaState(const char* name, bool openLibraries) : m_name(name), m_state(nullptr), m_owns(false) {
  m_state = lua_newstate(ScriptAlloc, nullptr);
  if (m_state == nullptr) {
    K_FATAL("Script memory pool cannot hold a new script state");
    return;
  }
  lua_atpanic(m_state, PanicHandler);
  KCORE::WatchScript(m_state);
  // A pause of 120 starts the next cycle when memory use has grown by a fifth, at about 1200 KB if
  // 1000 KB survived the last one.
  lua_gc(m_state, LUA_GCSETPAUSE, 120);
  lua_gc(m_state, LUA_GCSETSTEPMUL, 300);
  lua_gc(m_state, LUA_GCRESTART, 0);
  if (openLibraries) OpenLibraries();
  m_owns = true;
  lua_newtable(m_state);
  lua_setglobal(m_state, "__loaded_scripts");
  lua_pushboolean(m_state, 1);
  lua_setglobal(m_state, "PC");
  lua_pushboolean(m_state, 1);
  lua_setglobal(m_state, "PLATFORM_PC");
}

LuaState::LuaState(lua_State* state) : m_name(""), m_state(state), m_owns(false) {}

LuaState::LuaState(const LuaState& other) : m_name(other.m_name), m_state(other.m_state), m_owns(false) {}

LuaState::~LuaState() {
  if (m_owns && m_state != nullptr) lua_close(m_state);
}

// The engine's functions must be registered last, because luaopen_base installs its own dofile,
// load and others under the same names.
void LuaState::OpenLibraries() {
  OpenLibrary(m_state, luaopen_base, "");
  OpenLibrary(m_state, luaopen_table, LUA_TABLIBNAME);
  OpenLibrary(m_state, luaopen_string, LUA_STRLIBNAME);
  OpenLibrary(m_state, luaopen_math, LUA_MATHLIBNAME);
  OpenLibrary(m_state, luaopen_debug, LUA_DBLIBNAME);
  lua_pushnil(m_state);
  lua_setglobal(m_state, "print");
  RegisterFunctions(m_state, g_globals);
}

int LuaState::LoadBuffer(const char* text, size_t size, const char* chunkName) {
  const int status = LoadChunk(m_state, text, size, chunkName);
  if (status == LUA_ERRSYNTAX) ReportLoadError(m_state, chunkName);
  return status;
}

int LuaState::LoadFile(const char* fileName, unsigned flags) {
  lua_pushfstring(m_state, "@%s", fileName);
  // Copied out of Lua before the pop, since the collector may free the string once nothing refers
  // to it. The leading @ makes Lua treat the name as a file in error positions.
  const std::string chunkName = lua_tostring(m_state, -1);
  lua_pop(m_state, 1);
  char* data = nullptr;
  size_t size = 0;
  if (!detail::ReadWholeFile(fileName, flags | kScriptOpenFlags, &data, &size)) {
    // Keeps the rule that each outcome leaves one value on the stack.
    lua_pushnil(m_state);
    return kLuaFileError;
  }
  const int status = LoadChunk(m_state, data, size, chunkName.c_str());
  detail::FreeFileData(data);
  if (status == LUA_ERRSYNTAX) {
    ReportLoadError(m_state, chunkName.c_str());
    return 1;
  }
  return status;
}

int LuaState::RunFile(const char* fileName, unsigned flags) {
  const int top = lua_gettop(m_state);
  lua_getglobal(m_state, "__loaded_scripts");
  const int loaded = lua_gettop(m_state);
  // The handler must sit below the chunk: lua_pcall is given its position and removes only the
  // function and its arguments.
  lua_pushcfunction(m_state, ReportRuntimeError);
  const int handler = lua_gettop(m_state);
  const int status = LoadFile(fileName, flags);
  if (status == kLuaOk) lua_pcall(m_state, 0, 0, handler);
  if (lua_istable(m_state, loaded)) {
    lua_pushstring(m_state, fileName);
    lua_pushboolean(m_state, 1);
    lua_settable(m_state, loaded);
  }
  lua_settop(m_state, top);
  return status;
}

int LuaState::RunString(const char* text) {
  const int top = lua_gettop(m_state);
  const int status = LoadBuffer(text, std::char_traits<char>::length(text), "(string)");
  if (status == kLuaOk) lua_pcall(m_state, 0, LUA_MULTRET, 0);
  lua_settop(m_state, top);
  return status;
}

int LuaState::GetGlobalInt(const char* name) {
  lua_getglobal(m_state, name);
  const int value = LuaRef(m_state, -1).ToInt();
  lua_pop(m_state, 1);
  return value;
}

void LuaState::CollectGarbage() { lua_gc(m_state, LUA_GCCOLLECT, 0); }

// The text must not be null and must end in a zero unit, as the count walks until it finds one.
void LuaState::PushWString(const char16_t* text) {
  size_t count = 0;
  while (text[count] != 0) ++count;
  PushWideUnits(m_state, text, count);
}

// The format follows lua_pushvfstring, not printf: plain %s, %d and %f work, but widths and
// precisions such as %.2f do not.
void LuaState::PushFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  lua_pushvfstring(m_state, format, args);
  va_end(args);
}

// The table stays on the stack for the caller to remove. Its absolute index still names the slot
// after further pushes, which -1 would not.
LuaRef LuaState::NewTable() {
  lua_newtable(m_state);
  return LuaRef(m_state, lua_gettop(m_state));
}

LuaRef LuaState::NewPointerUserdata(void* pointer) {
  PushPointerUserdata(m_state, pointer);
  return LuaRef(m_state, lua_gettop(m_state));
}

LuaRef LuaState::GetRegistryField(const char* name) {
  lua_getfield(m_state, LUA_REGISTRYINDEX, name);
  return LuaRef(m_state, lua_gettop(m_state));
}

}  // namespace KSCRIPT
