/*
 * Exercises the platform's events, recursive lock, condition variable, semaphore, thread-local
 * slot and the wait on several events. Timeouts of zero or a few milliseconds probe a state
 * without hanging, while waits without a timeout count on another thread to signal. Plain locals
 * written by a helper thread are read after its join or under the lock, which gives the needed
 * ordering.
 */
#include "platform/thread/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread/Thread.h"

namespace {

using PLATFORM::Event;

TEST(PlatformEvent, ManualResetStaysSetForEveryWaiter) {
  // The first argument selects manual reset, the second the initial state.
  Event event(true, false);
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(event.Wait(5));
}

TEST(PlatformEvent, AutoResetReleasesOneWaitPerSet) {
  // Starts set, so the first wait succeeds and uses the signal up; the second finds nothing.
  Event event(false, true);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  event.Set();  // a second set while set is not counted
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(5));
}

TEST(PlatformEvent, ManualSetWakesAllBlockedWaiters) {
  Event event(true, false);
  Event allStarted(true, false);
  std::atomic<int> started{0}, woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // The thread that brings the count to 4 opens the gate, so Set comes once all four run. One
      // may still be just short of its Wait; that does no harm, because a manual-reset event stays
      // set.
      if (++started == 4) allStarted.Set();
      event.Wait();
      ++woken;
    });
  allStarted.Wait();
  event.Set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(PlatformCriticalSection, RecursiveOnOwnerAndExclusiveAcrossThreads) {
  PLATFORM::CriticalSection section;
  section.Enter();
  section.Enter();
  EXPECT_EQ(section.GetRecursionCount(), 2u);
  EXPECT_TRUE(section.IsOwnedByCurrentThread());

  bool otherGotIt = true;
  std::thread([&] {
    otherGotIt = section.TryEnter();
    section.Leave();  // not held: must not release the owner's lock
  }).join();
  EXPECT_FALSE(otherGotIt);
  EXPECT_TRUE(section.IsOwnedByCurrentThread());

  // Two Enter calls need two Leave calls: at depth 1 the lock is still owned, at depth 0 it is
  // free.
  section.Leave();
  EXPECT_TRUE(section.IsOwnedByCurrentThread());
  section.Leave();
  EXPECT_FALSE(section.IsOwnedByCurrentThread());
  std::thread([&] {
    otherGotIt = section.TryEnter();
    if (otherGotIt) section.Leave();
  }).join();
  EXPECT_TRUE(otherGotIt);
}

TEST(PlatformCriticalSection, CountsStayExactUnderContention) {
  PLATFORM::CriticalSection section;
  // Deliberately a plain long: if the lock let two threads in together, lost increments would
  // leave less than 4 * 10000 = 40000. The nested Enter also tests that the inner Leave does not
  // open the lock.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        section.Enter();
        section.Enter();
        ++counter;
        section.Leave();
        section.Leave();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(PlatformConditionVariable, WaitGivesUpEveryLevelAndRestoresDepth) {
  PLATFORM::CriticalSection section;
  PLATFORM::ConditionVariable cv;
  bool ready = false;
  section.Enter();
  section.Enter();
  section.Enter();
  // The main thread holds three levels here, so the producer blocks in Enter until Wait gives up
  // all three. It therefore cannot notify before the waiter listens, and the loop on ready covers
  // wake-ups without a cause.
  std::thread producer([&] {
    section.Enter();  // only possible while the waiter is inside Wait
    ready = true;
    cv.NotifyOne();
    section.Leave();
  });
  while (!ready) cv.Wait(section);
  EXPECT_EQ(section.GetRecursionCount(), 3u);
  EXPECT_TRUE(section.IsOwnedByCurrentThread());
  section.Leave();
  section.Leave();
  section.Leave();
  producer.join();
}

TEST(PlatformConditionVariable, TimeOutAndNotHeld) {
  PLATFORM::CriticalSection section;
  PLATFORM::ConditionVariable cv;
  EXPECT_FALSE(cv.Wait(section, 0));  // not held: refused at once
  section.Enter();
  // Nobody notifies, so the wait times out, yet the section must be held again on return.
  EXPECT_FALSE(cv.Wait(section, 5));
  EXPECT_TRUE(section.IsOwnedByCurrentThread());
  section.Leave();
}

TEST(PlatformSemaphore, CountsAndRefusesBeyondMaximum) {
  // Starts at 1 with a maximum of 2: one Release reaches 2, the next is refused and leaves the
  // count alone. Two waits then bring it to 0 and the third times out.
  PLATFORM::Semaphore semaphore(1, 2);
  EXPECT_TRUE(semaphore.Release());
  EXPECT_FALSE(semaphore.Release());
  EXPECT_EQ(semaphore.GetCount(), 2u);
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_FALSE(semaphore.Wait(5));

  std::thread releaser([&] { semaphore.Release(); });
  EXPECT_TRUE(semaphore.Wait());
  releaser.join();
}

TEST(PlatformTlsSlot, EachThreadSeesItsOwnValueAndDestructorRuns) {
  static std::atomic<int> destroyed;
  // A static keeps its value when the test is repeated in one process, so it is cleared by hand.
  destroyed = 0;
  PLATFORM::TlsSlot slot([](void*) { ++destroyed; });
  int mine = 1, theirs = 2;
  slot.Set(&mine);
  // Starts non-null, so a null afterwards can only come from the other thread's Get.
  void* seenByOther = &mine;
  std::thread([&] {
    seenByOther = slot.Get();
    slot.Set(&theirs);
  }).join();
  EXPECT_EQ(seenByOther, nullptr);
  EXPECT_EQ(slot.Get(), &mine);
  // Only the ended thread's value has been destroyed; the main thread's is still in its slot.
  EXPECT_EQ(destroyed.load(), 1);
  slot.Set(nullptr);
}

}  // namespace

namespace {

TEST(PlatformWaitForEvents, ReturnsTheLowestSetIndexAndTakesAutoResetEvents) {
  PLATFORM::Event manual(true, false), automatic(false, false), other(true, false);
  PLATFORM::Event* events[] = {&manual, &automatic, &other};
  EXPECT_EQ(PLATFORM::WaitForEvents(events, 3, false, 0), PLATFORM::kWaitTimeout);
  EXPECT_EQ(PLATFORM::WaitForEvents(events, 3, false, 5), PLATFORM::kWaitTimeout);

  other.Set();
  automatic.Set();
  // Events 1 and 2 are both set; the lowest index wins and the wait consumes the automatic one, so
  // the next call reports 2.
  EXPECT_EQ(PLATFORM::WaitForEvents(events, 3, false, 0), 1u);
  EXPECT_FALSE(automatic.IsSet());
  EXPECT_EQ(PLATFORM::WaitForEvents(events, 3, false, 0), 2u);
  EXPECT_TRUE(other.IsSet());  // manual: stays set

  // With the third argument true every event must be set, and manual is not. Once it and automatic
  // are set, with other still set from before, the call returns 0.
  EXPECT_EQ(PLATFORM::WaitForEvents(events, 3, true, 0), PLATFORM::kWaitTimeout);
  manual.Set();
  automatic.Set();
  EXPECT_EQ(PLATFORM::WaitForEvents(events, 3, true, 0), 0u);

  // The null entry fails the whole call even though manual is set.
  PLATFORM::Event* withNull[] = {&manual, nullptr};
  EXPECT_EQ(PLATFORM::WaitForEvents(withNull, 2, false, 0), PLATFORM::kWaitFailed);
  EXPECT_EQ(PLATFORM::WaitForEvents(events, 0, false, 0), PLATFORM::kWaitFailed);
}

TEST(PlatformWaitForEvents, ASetFromAnotherThreadEndsAnEndlessWait) {
  PLATFORM::Event first(true, false), wake(true, false);
  PLATFORM::Event* events[] = {&first, &wake};
  // Many rounds let Set land before, during and after the start of the wait. Resetting is sound
  // because the previous setter has been joined.
  for (int round = 0; round < 200; ++round) {
    wake.Reset();
    std::thread setter([&] { wake.Set(); });
    EXPECT_EQ(PLATFORM::WaitForEvents(events, 2, false), 1u);
    setter.join();
  }
}

}  // namespace
