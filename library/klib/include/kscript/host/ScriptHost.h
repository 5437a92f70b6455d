#pragma once
// KSCRIPT::ScriptHost owns the program's main Lua state: it binds itself as the
// script object "host", registers the script state machine, runs its built-in
// script (queues, sandboxes, enumerations) and binds the property database
// when one is current.

#include "kscript/bind/ClassBind.h"
#include "kscript/host/LuaState.h"

#include <cstddef>

namespace KSCRIPT {

class ScriptHost : public ClassBindSingleton<ScriptHost> {
 public:
  // Reference-counted singleton: the first acquisition creates the host, the
  // last release deletes it (closing its state).
  static ScriptHost* Acquire();
  static void Release();
  static ScriptHost* Instance();

  ScriptHost();
  ~ScriptHost() override;

  // Builds the host's state; returns true when the built-in script loaded.
  bool Init();
  // Loads and runs a chunk from memory under the runtime-error handler;
  // returns 0 or the load or run status.
  int RunBuffer(const char* text, size_t size, const char* chunkName);

  LuaState* GetState() const { return m_state; }
  bool IsInitialised() const { return m_initialised; }
  bool IsOk() const { return m_ok; }
  bool LoadFailed() const { return m_loadFailed; }

  static int LuaIndex(lua_State* L);
  static int LuaNewIndex(lua_State* L);

 private:
  bool m_initialised = false;
  bool m_ok = false;
  bool m_loadFailed = false;
  LuaState* m_state = nullptr;
};

// Text of the built-in script run under the chunk name "ScriptHost".
extern const char* const kScriptHostChunk;

}  // namespace KSCRIPT
