#pragma once
// KSCRIPT::LuaState: the one way the engine creates, borrows and drives a Lua
// state. Script arithmetic runs in the interpreter's double precision; values
// that cross into the engine are narrowed to float and truncated to integers.

#include <lua.hpp>

#include <cstddef>
#include <cstdint>

namespace KSCRIPT {

class LuaRef;

// Registration entry of the engine: a stock registration plus a cached hash of
// the name (0 until first computed), filled in place by method lookup.
struct LuaReg {
  const char* name;
  lua_CFunction func;
  uint32_t hash;
};

// Sets every entry of a null-terminated table as a global C function.
void RegisterFunctions(lua_State* L, const LuaReg* functions);

// Lua status codes the loaders return.
enum LuaStatus : int {
  kLuaOk = 0,
  kLuaSyntaxError = LUA_ERRSYNTAX,  // 3
  kLuaMemoryError = LUA_ERRMEM,     // 4
  kLuaFileError = LUA_ERRERR + 1,   // 6
};

// File-open flags: the loaders always add kScriptOpenFlags to the caller's.
constexpr unsigned kScriptOpenFlags = 0x49;
constexpr unsigned kFileOpenQuiet = 0x200;

// Most slots a C function of the engine may grow its stack to.
constexpr int kMaxCStack = 2048;

// Grows the stack by n slots, raising a script error past kMaxCStack.
void CheckStack(lua_State* L, int n, const char* what);

class LuaState {
 public:
  // Creates a state in the script memory pool; owns it.
  LuaState(const char* name, bool openLibraries);
  // Wraps an existing state; never closes it.
  explicit LuaState(lua_State* state);
  // Borrows the source's state and name; never closes it.
  LuaState(const LuaState& other);
  LuaState& operator=(const LuaState&) = delete;
  ~LuaState();

  lua_State* GetState() const { return m_state; }
  const char* GetName() const { return m_name; }
  bool OwnsState() const { return m_owns; }
  void SetOwnsState(bool owns) { m_owns = owns; }

  void OpenLibraries();

  // Loads a chunk; on success leaves it on the stack, else the error message.
  int LoadBuffer(const char* text, size_t size, const char* chunkName);
  int LoadFile(const char* fileName, unsigned flags);
  int RunFile(const char* fileName, unsigned flags);
  int RunString(const char* text);

  int GetGlobalInt(const char* name);
  void CollectGarbage();

  // Pushes a zero-terminated wide text as 2n + 2 bytes of little-endian units.
  void PushWString(const char16_t* text);
  void PushFormatted(const char* format, ...);
  LuaRef NewTable();
  LuaRef NewPointerUserdata(void* pointer);
  LuaRef GetRegistryField(const char* name);

 private:
  const char* m_name;
  lua_State* m_state;
  bool m_owns;
};

// Loads (without running) a chunk through the "#" comment filter; plain Lua
// status, message on the stack on failure. Used by the loaders above and by
// the script-facing "loadstring".
int LoadChunk(lua_State* L, const char* text, size_t size, const char* chunkName);

// Wide texts as scripts hold them: the units of the string (stopping at the
// first zero unit or the end of the bytes).
void PushWideUnits(lua_State* L, const char16_t* units, size_t count);

}  // namespace KSCRIPT
