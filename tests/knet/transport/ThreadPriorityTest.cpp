// The communicator thread's priority: raised by as many levels as the
// process may, and what it got is what the thread runs at.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "knet/NetTestSupport.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/ThreadPriority.h"

namespace {

using namespace NETWORK;

// What the system grants a thread that asks for `steps` levels from `start`,
// found out on a scratch thread, not by the code under test.
int Granted(int start, int steps) {
  int granted = 0;
  std::thread probe([&] {
    const id_t tid = id_t(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, tid, start) != 0) return;
    for (int s = steps; s > 0; --s) {
      if (::setpriority(PRIO_PROCESS, tid, start - s) == 0) {
        granted = s;
        return;
      }
    }
  });
  probe.join();
  return granted;
}

TEST(ThreadPriorityTest, RaisesAsFarAsAllowedFromANicerStart) {
  // Any thread may make itself nicer; from there, a raise back may or may
  // not be allowed.
  constexpr int kStart = 5;
  const int expected = Granted(kStart, 2);
  int applied = -1;
  int nice = 0;
  std::thread worker([&] {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), kStart), 0);
    applied = RaiseCurrentThreadPriority(2);
    nice = GetCurrentThreadNice();
  });
  worker.join();
  EXPECT_EQ(applied, expected);
  EXPECT_EQ(nice, kStart - applied);
  EXPECT_EQ(RaiseCurrentThreadPriority(0), 0);
}

TEST(ThreadPriorityTest, TheCommunicatorThreadRaisesItself) {
  const int base = GetCurrentThreadNice();
  const int expected = Granted(base, NetworkCommunicator::kCommunicatorPriority);
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.IsRunning());
  ASSERT_TRUE(knet_test::WaitUntil([&] { return communicator.GetAppliedPriority() >= 0; }));
  EXPECT_EQ(communicator.GetAppliedPriority(), expected);
  EXPECT_EQ(communicator.GetThreadNice(), base - expected);
  // The creating thread keeps its own.
  EXPECT_EQ(GetCurrentThreadNice(), base);
}

}  // namespace
