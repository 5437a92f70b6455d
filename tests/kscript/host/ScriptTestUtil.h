/*
 * Gives the script tests a recorder for fatal reports, a scratch folder and a way to run a chunk
 * and read its answer as text. FatalLog and TempDir work by scope: the constructor installs or
 * creates, the destructor puts the old callback back or deletes the folder. RunAndRead leaves the
 * Lua stack at the height it found.
 */
#pragma once
// Shared helpers of the script host tests.

#include "kcore/debug/Fatal.h"
#include "kscript/host/LuaState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kscript_test {

// Records every fatal report and lets the caller go on.
struct FatalLog {
  struct Report {
    std::string file;
    int line;
    std::string message;
  };
  // One list for the process, because Record is a plain function pointer with no object behind it;
  // a new FatalLog empties it, so logs must not overlap.
  static std::vector<Report>& Reports() {
    static std::vector<Report> reports;
    return reports;
  }
  static bool Record(const char* file, int line, const char* message) {
    Reports().push_back({file, line, message});
    return false;
  }
  FatalLog() {
    Reports().clear();
    previous = KCORE::SetFatalErrorHandler(&Record);
  }
  ~FatalLog() { KCORE::SetFatalErrorHandler(previous); }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const Report& r : Reports()) out.push_back(r.message);
    return out;
  }
  KCORE::FatalErrorCallback previous;
};

// A scratch folder for script files, removed afterwards.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/kscript_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string full = path_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(full, std::ios::binary) << text;
    return full;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a chunk and returns the global "result" as text ("nil" when unset).
inline std::string RunAndRead(KSCRIPT::LuaState& state, const std::string& chunk) {
  lua_State* L = state.GetState();
  const int top = lua_gettop(L);
  // Clears the answer of an earlier chunk, which would otherwise pass for this one's.
  lua_pushnil(L);
  lua_setglobal(L, "result");
  if (state.LoadBuffer(chunk.data(), chunk.size(), "=test") != 0) {
    lua_settop(L, top);
    return "<load error>";
  }
  if (lua_pcall(L, 0, 0, 0) != 0) {
    std::string message = std::string("<error> ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    lua_settop(L, top);
    return message;
  }
  lua_getglobal(L, "result");
  std::string value;
  if (lua_isnil(L, -1)) {
    value = "nil";
  } else if (lua_type(L, -1) == LUA_TBOOLEAN) {
    value = lua_toboolean(L, -1) ? "true" : "false";
  } else if (lua_isstring(L, -1)) {
    // Numbers come here too, since lua_isstring accepts them; the size keeps embedded zero bytes.
    size_t size = 0;
    const char* s = lua_tolstring(L, -1, &size);
    value.assign(s, size);
  } else {
    value = std::string("<") + luaL_typename(L, -1) + ">";
  }
  lua_settop(L, top);
  return value;
}

// Bytes of a script string as hex pairs, for wide-text layouts.
inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // With a signed char, bytes from 0x80 up would index below the table; 0xe9 gives e and 9.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace kscript_test
