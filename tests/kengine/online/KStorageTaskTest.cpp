// The storage task's queue: one job at a time, each starting only after the
// completion of the one before it ran on the pumping thread (one start per
// Pump), the profile's busy flag over all of them, and online storage asked
// for when a job starts. (The ring's limit and the first job's hand-over are
// tested beside the storage client.)

#include "kengine/online/KStorageTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread/Sync.h"

namespace {

using NETWORK::KStorageTask;

class KStorageTaskLog {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(entries_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

using KStorageTaskLogEntries = std::vector<std::string>;

TEST(KStorageTaskSequenceTest, JobsRunOneAtATimeEachAfterTheCompletionBeforeIt) {
  KStorageTask task;
  KStorageTaskLog log;
  std::vector<bool> busy;
  task.SetProfileHooks({nullptr, [&](bool b) { busy.push_back(b); }});
  PLATFORM::Event release(true, false);
  const auto queue = [&](const std::string& name, bool answer, bool hold) {
    return task.Queue(
        [&, name, answer, hold] {
          log.Add("work " + name);
          if (hold) release.Wait();
          return answer;
        },
        [&, name](bool ok) { log.Add("done " + name + (ok ? " true" : " false")); });
  };
  ASSERT_TRUE(queue("a", true, true));
  ASSERT_TRUE(queue("b", false, false));
  ASSERT_TRUE(queue("c", true, false));
  EXPECT_EQ(task.GetOutstandingCount(), 3u);
  EXPECT_EQ(task.GetQueuedCount(), 2u) << "the first started at once";
  EXPECT_EQ(task.Pump(), 0u) << "a still runs";
  release.Set();
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(log.Take(), (KStorageTaskLogEntries{"work a"})) << "b waits for a's completion";
  EXPECT_EQ(task.GetQueuedCount(), 2u);

  // Each Pump either hands a completion back or starts the next job.
  EXPECT_EQ(task.Pump(), 1u);
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(log.Take(), (KStorageTaskLogEntries{"done a true"})) << "the next starts at the next Pump";
  EXPECT_EQ(task.Pump(), 0u);
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(task.Pump(), 1u);
  EXPECT_EQ(task.Pump(), 0u);
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(task.Pump(), 1u);
  EXPECT_EQ(log.Take(), (KStorageTaskLogEntries{"work b", "done b false", "work c", "done c true"}));
  EXPECT_EQ(task.GetOutstandingCount(), 0u);
  // Busy from the first job queued until the last completion.
  EXPECT_EQ(busy, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(task.Pump(), 0u);
}

// Whether online storage may be used is asked when a job starts: a job
// queued while it was allowed but reached after the profile went offline
// fails in the Pump that reaches it, unrun; later jobs run again.
TEST(KStorageTaskSequenceTest, AJobReachedWhileOfflineFailsWithoutRunning) {
  KStorageTask task;
  bool allowed = true;
  int busyRaised = 0, busyLowered = 0;
  task.SetProfileHooks({[&] { return allowed; }, [&](bool b) { ++(b ? busyRaised : busyLowered); }});
  std::atomic<int> worked{0};
  std::vector<std::string> completions;
  const auto queue = [&](const char* name) {
    return task.Queue(
        [&] {
          ++worked;
          return true;
        },
        [&, name](bool ok) { completions.push_back(std::string(name) + (ok ? " true" : " false")); });
  };
  ASSERT_TRUE(queue("a"));
  ASSERT_TRUE(queue("b"));
  ASSERT_TRUE(task.WaitIdle(30000));
  allowed = false;
  EXPECT_EQ(task.Pump(), 1u);  // a's completion
  EXPECT_EQ(task.Pump(), 1u);  // b refused as it starts
  EXPECT_EQ(completions, (std::vector<std::string>{"a true", "b false"}));
  EXPECT_EQ(worked.load(), 1);
  EXPECT_EQ(busyLowered, 1);

  // Refused when queued: its completion comes at the next Pump.
  ASSERT_TRUE(queue("c"));
  EXPECT_EQ(task.GetOutstandingCount(), 1u);
  EXPECT_EQ(task.Pump(), 1u);
  EXPECT_EQ(completions.back(), "c false");
  allowed = true;
  ASSERT_TRUE(queue("d"));
  ASSERT_TRUE(task.WaitIdle(30000));
  EXPECT_EQ(task.Pump(), 1u);
  EXPECT_EQ(completions.back(), "d true");
  EXPECT_EQ(worked.load(), 2);
  EXPECT_EQ(busyRaised, 4);
  EXPECT_EQ(busyLowered, 3);
  EXPECT_EQ(task.GetOutstandingCount(), 0u);
}

}  // namespace
