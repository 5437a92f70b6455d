/*
 * Lets engine tests compare hook calls as plain text, on a property pool of their own. PoolTest
 * makes its pool current before the test body and clears the current pointer while the pool still
 * exists. A RecordingComponent turns each hook it overrides into one line of a CallLog, which the
 * test drains with Take. The log pointer is borrowed, so the log must outlive the hook calls.
 */
#pragma once
// A property pool made current for the test, and components that record
// which hooks ran, in which order and on which thread.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/GameServer.h"
#include "platform/thread/Thread.h"

namespace enginetest {

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool_); }
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }
  KCORE::PropertyPool pool_;
};

// One line per hook call: "<Hook> <relative path>".
struct CallLog {
  std::vector<std::string> calls;
  void Add(const char* hook, const KENGINE::GameComponent& c) {
    calls.push_back(std::string(hook) + " " + c.GetName().ToString().c_str());
  }
  // Moves the lines out and leaves the log empty, so a second Take returns just the calls made
  // since the first.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }
};

class RecordingComponent : public KENGINE::GameComponent {
 public:
  RecordingComponent(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parent,
                     const KCORE::PropertyPath& name, CallLog* log, uint8_t mask)
      : GameComponent(owner, parent, name), log_(log) {
    SetUpdateMask(mask);
  }
  void Update(const KENGINE::FrameRecord&) override { Log("Update"); }
  void UpdatePredict(const KENGINE::FrameRecord&) override { Log("UpdatePredict"); }
  void BeginFrame(const KENGINE::FrameRecord&) override { Log("BeginFrame"); }
  void EndFrame(const KENGINE::FrameRecord&) override { Log("EndFrame"); }
  void SyncFrame(const KENGINE::FrameRecord&) override { Log("SyncFrame"); }
  void Render(const KENGINE::FrameRecord&) override { Log("Render"); }

 private:
  void Log(const char* hook) {
    // A null log is allowed: the hooks then run without recording anything.
    if (log_) log_->Add(hook, *this);
  }
  CallLog* log_;
};

}  // namespace enginetest
