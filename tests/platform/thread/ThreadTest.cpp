/*
 * Checks creation, suspended start, joining, exit code, id and name of a platform thread. The
 * shared entry records what it sees in a Probe, sets entered and then blocks on release, so a test
 * can hold the thread at a known point and let it go.
 */
#include "platform/thread/Thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

namespace {

// Both events are manual-reset, so release may be set before the thread gets to it. The probe must
// outlive its thread.
struct Probe {
  PLATFORM::Event entered{true, false};
  PLATFORM::Event release{true, false};
  std::atomic<int> runs{0};
  std::string name;
  PLATFORM::ThreadId id = 0;
};

uint32_t ProbeEntry(void* argument) {
  Probe* probe = static_cast<Probe*>(argument);
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  probe->name = name;
  probe->id = PLATFORM::CurrentThreadId();
  ++probe->runs;
  // Set comes after the fields are written, so whoever wakes on entered finds them complete.
  probe->entered.Set();
  probe->release.Wait();
  return 42;
}

TEST(PlatformThread, SuspendedThreadRunsOnlyAfterStart) {
  Probe probe;
  PLATFORM::Thread thread;
  ASSERT_TRUE(thread.Create(&ProbeEntry, &probe, 16 * 1024, true, "SuspendedProbeThreadLongName"));
  EXPECT_NE(thread.GetId(), 0u);
  EXPECT_NE(thread.GetId(), PLATFORM::CurrentThreadId());
  EXPECT_FALSE(probe.entered.Wait(10));
  EXPECT_EQ(probe.runs.load(), 0);
  EXPECT_FALSE(thread.Join());  // not started: would wait forever

  thread.Start();
  probe.entered.Wait();
  EXPECT_FALSE(thread.Join(0));
  probe.release.Set();
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(thread.GetExitCode(), 42u);
  EXPECT_EQ(probe.id, thread.GetId());
  EXPECT_EQ(probe.name, "SuspendedProbeT");  // the system keeps 15 characters
  EXPECT_FALSE(thread.Create(&ProbeEntry, &probe, 0, false, "again"));
}

TEST(PlatformThread, NeverStartedThreadEndsWithoutRunningItsEntry) {
  Probe probe;
  {
    // The inner scope destroys the unstarted thread before runs is read.
    PLATFORM::Thread thread;
    ASSERT_TRUE(thread.Create(&ProbeEntry, &probe, 0, true, "Unstarted"));
  }
  EXPECT_EQ(probe.runs.load(), 0);
}

TEST(PlatformThread, NotSuspendedRunsAtOnce) {
  Probe probe;
  // Opened beforehand, so the entry passes straight through and Join can return.
  probe.release.Set();
  PLATFORM::Thread thread;
  ASSERT_TRUE(thread.Create(&ProbeEntry, &probe, 0, false, "Immediate"));
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_TRUE(thread.HasEnded());
}

}  // namespace
