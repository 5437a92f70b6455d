/*
 * Acquires and initialises the script host before each test and releases it afterwards, giving the
 * test its Lua state and a way to run chunks.
 */
#pragma once
// A fresh, initialised script host per test.

#include "ScriptTestUtil.h"
#include "kscript/host/ScriptHost.h"

namespace kscript_test {

class HostTest : public testing::Test {
 protected:
  HostTest() {
    host = KSCRIPT::ScriptHost::Acquire();
    // The result is kept in ok, not checked here.
    ok = host->Init();
    L = host->GetState()->GetState();
  }
  ~HostTest() override { KSCRIPT::ScriptHost::Release(); }
  std::string Run(const std::string& chunk) { return RunAndRead(*host->GetState(), chunk); }

  KSCRIPT::ScriptHost* host = nullptr;
  bool ok = false;
  lua_State* L = nullptr;
};

}  // namespace kscript_test
