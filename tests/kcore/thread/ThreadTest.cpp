/*
 * Tests the counted main-thread registration, created threads that stay suspended until started,
 * raw threads that run at once, and the context record each thread owns. Created threads and the
 * main thread appear in a process-wide registry, which the tests query by name and id. A Runner
 * passes the thread object to the thread function and carries its observations back.
 */
#include "kcore/thread/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <thread>

#include "kcore/thread/ThreadContext.h"

namespace {

using KCORE::RegisteredThread;

bool IsRegistered(const char* name, uint32_t id) {
  auto threads = KCORE::GetRegisteredThreads();
  return std::any_of(threads.begin(), threads.end(), [&](const RegisteredThread& t) {
    return t.name == name && t.threadId == id;
  });
}

TEST(MainThread, RegistrationIsCountedAndRecordedOnce) {
  EXPECT_FALSE(KCORE::IsMainThread());
  KCORE::RegisterMainThread();
  // Registering twice adds one registry entry but raises the count to 2, so the mark is lost only
  // at the second unregistration.
  KCORE::RegisterMainThread();
  EXPECT_TRUE(KCORE::IsMainThread());
  auto threads = KCORE::GetRegisteredThreads();
  ASSERT_FALSE(threads.empty());
  EXPECT_EQ(threads.front().name, "Main Thread");
  EXPECT_EQ(threads.front().threadId, PLATFORM::CurrentThreadId());
  EXPECT_EQ(std::count_if(threads.begin(), threads.end(),
                          [](const RegisteredThread& t) { return t.name == "Main Thread"; }),
            1);

  bool otherIsMain = true;
  std::thread([&] { otherIsMain = KCORE::IsMainThread(); }).join();
  EXPECT_FALSE(otherIsMain);

  KCORE::UnregisterMainThread();
  EXPECT_TRUE(KCORE::IsMainThread());
  KCORE::UnregisterMainThread();
  EXPECT_FALSE(KCORE::IsMainThread());
  EXPECT_FALSE(IsRegistered("Main Thread", PLATFORM::CurrentThreadId()));

  // If the count fell to -1 here, the next registration would only bring it back to 0 and this
  // thread would not be the main one.
  KCORE::UnregisterMainThread();  // one too many: ignored
  KCORE::RegisterMainThread();
  EXPECT_TRUE(KCORE::IsMainThread());
  KCORE::UnregisterMainThread();
  EXPECT_FALSE(KCORE::IsMainThread());
}

struct Runner {
  // Must be filled in before Start, because the thread function reads it; creating the thread
  // suspended leaves time for that.
  KCORE::Thread* thread = nullptr;
  PLATFORM::Event running{true, false};
  // Atomic because the thread writes it while the test may be reading.
  std::atomic<int> loops{0};
  std::atomic<bool> sawCurrent{false};
  std::string name;
};

uint32_t RunUntilStopped(void* argument) {
  Runner* runner = static_cast<Runner*>(argument);
  runner->sawCurrent = KCORE::Thread::GetCurrent() == runner->thread;
  runner->running.Set();
  while (!runner->thread->IsStopRequested()) {
    ++runner->loops;
    KCORE::Sleep(0);
  }
  // An exit code other than 0, so the test can tell it was really passed on.
  return 7;
}

TEST(Thread, CreatedSuspendedRegisteredAndStoppedOnRequest) {
  Runner runner;
  runner.thread = KCORE::CreateThread(&RunUntilStopped, "TestRunner", &runner, 15, 32768);
  ASSERT_NE(runner.thread, nullptr);
  EXPECT_EQ(runner.thread->GetName(), "TestRunner");
  EXPECT_TRUE(IsRegistered("TestRunner", runner.thread->GetThreadId()));
  EXPECT_FALSE(runner.running.Wait(10));  // suspended until started
  EXPECT_EQ(runner.loops.load(), 0);

  runner.thread->Start();
  // The thread sets this event after storing sawCurrent, so the check below reads the finished
  // result.
  runner.running.Wait();
  EXPECT_TRUE(runner.sawCurrent.load());
  EXPECT_FALSE(runner.thread->HasEnded());
  // Raises the request that the thread function polls and returns only after it has ended, which
  // makes the exit code final.
  runner.thread->StopAndWait();
  EXPECT_TRUE(runner.thread->HasEnded());
  EXPECT_EQ(runner.thread->GetExitCode(), 7u);

  // The id is saved first, since the thread object must not be used once destroyed.
  uint32_t id = runner.thread->GetThreadId();
  KCORE::DestroyThread(runner.thread);
  EXPECT_FALSE(IsRegistered("TestRunner", id));
  EXPECT_EQ(KCORE::Thread::GetCurrent(), nullptr);
}

TEST(Thread, DestroyingUnstartedOrRunningThreadIsSafe) {
  Runner unstarted;
  unstarted.thread = KCORE::CreateThread(&RunUntilStopped, "NeverStarted", &unstarted);
  ASSERT_NE(unstarted.thread, nullptr);
  unstarted.thread->StopAndWait();  // nothing to wait for
  KCORE::DestroyThread(unstarted.thread);
  // Destroying the suspended thread must not let it run its function, which would have set this
  // event.
  EXPECT_FALSE(unstarted.running.IsSet());

  // Destroying a running thread asks it to stop and waits instead of freeing
  // it under its feet.
  Runner running;
  running.thread = KCORE::CreateThread(&RunUntilStopped, "StillRunning", &running);
  running.thread->Start();
  running.running.Wait();
  // The thread works on the local Runner, so this call must not return before the thread function
  // has finished with it.
  KCORE::DestroyThread(running.thread);
  KCORE::DestroyThread(nullptr);
}

TEST(ThreadContext, EachThreadHasItsOwnZeroedRecord) {
  KCORE::ThreadContext* mine = KCORE::GetThreadContext();
  EXPECT_EQ(mine, KCORE::GetThreadContext());
  // Non-zero values are put in this thread's record so that a record shared between threads would
  // fail the zero check in the other one.
  mine->deviceLockOwned = true;
  mine->currentComponentLoader = mine;

  static std::atomic<int> released;
  // Assigned separately because a static is initialised only once, while the test may be repeated
  // in one process.
  released = 0;
  KCORE::ThreadContext* other = nullptr;
  bool otherZeroed = false;
  std::thread([&] {
    other = KCORE::GetThreadContext();
    otherZeroed = !other->deviceLockOwned && other->currentComponentLoader == nullptr &&
                  other->currentDebugSource == nullptr && other->currentPropertyPool == nullptr &&
                  other->resourceManagerLock == nullptr && other->randomState == 0;
    other->randomGenerator = &released;
    // Called with randomGenerator when the thread ends, so the counter must stand at 1 after the
    // join.
    other->releaseRandomGenerator = [](void* counter) { ++*static_cast<std::atomic<int>*>(counter); };
  }).join();
  // Only the addresses are compared: the other thread has ended, so its fields were checked while
  // it was still running.
  EXPECT_NE(other, mine);
  EXPECT_TRUE(otherZeroed);
  EXPECT_EQ(released.load(), 1);  // released when its thread ended
  // This record belongs to the test's own thread and outlives the test, so the changes are undone.
  mine->deviceLockOwned = false;
  mine->currentComponentLoader = nullptr;
}

TEST(RawThread, RunsAtOnceOutsideTheRegistryAndReturnsItsExitCode) {
  Runner runner;  // only its event is used
  size_t registered = KCORE::GetRegisteredThreads().size();
  KCORE::RawThread* raw = KCORE::CreateRawThread(
      [](void* argument) -> uint32_t {
        static_cast<Runner*>(argument)->running.Set();
        return 0x1234;
      },
      &runner, "CarReload", 1, 0x20000, 0);
  ASSERT_NE(raw, nullptr);
  // The count must be unchanged whether or not the raw thread is still running, as it is never
  // registered.
  EXPECT_EQ(KCORE::GetRegisteredThreads().size(), registered);
  // The join waits for the thread, so the event can be checked right after it.
  EXPECT_EQ(KCORE::JoinRawThread(raw), 0x1234u);
  EXPECT_TRUE(runner.running.IsSet());
  EXPECT_EQ(KCORE::JoinRawThread(nullptr), 0u);
}

TEST(Thread, FloatingPointControlSelectsRoundToNearest) {
  // Another rounding mode is set first so that the check cannot pass merely on the default.
  std::fesetround(FE_UPWARD);
  KCORE::SetThreadFloatingPointControl();
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

}  // namespace
