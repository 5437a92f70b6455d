/*
 * Tests a lock that its holder may enter repeatedly, and the conditions tied to it. A wait gives
 * up the lock at whatever depth it is held and takes it back at that depth before returning. The
 * threads share plain variables that they change only under the lock, and waiters recheck them in
 * a loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kcore/debug/Fatal.h"
#include "kcore/thread/Thread.h"

namespace {

TEST(ThreadSafeObject, DepthCountsRecursiveEntriesOfTheHolder) {
  KCORE::ThreadSafeObject lock;
  EXPECT_EQ(lock.GetDepth(), 0);
  {
    KCORE::ScopedLock outer(lock);
    KCORE::ScopedLock inner(lock);
    EXPECT_EQ(lock.GetDepth(), 2);
    EXPECT_TRUE(lock.IsLockedByCurrentThread());
    bool otherEntered = true;
    // Another thread is needed here, since the holder's own TryEnter would succeed.
    std::thread([&] {
      otherEntered = lock.TryEnter();
      lock.Leave();  // not the holder: no effect on depth or ownership
    }).join();
    EXPECT_FALSE(otherEntered);
    EXPECT_EQ(lock.GetDepth(), 2);
  }
  EXPECT_EQ(lock.GetDepth(), 0);
  EXPECT_FALSE(lock.IsLockedByCurrentThread());
}

// A monitor hand-off in the engine's style: two threads take turns, each
// waiting on its own condition while holding the monitor more than once.
TEST(Condition, PingPongHandOffKeepsTurnsAndDepth) {
  KCORE::ThreadSafeObject monitor;
  KCORE::Condition pingTurn(monitor), pongTurn(monitor);
  int turn = 0;  // even: ping, odd: pong
  std::vector<int> order;
  constexpr int kRounds = 50;

  std::thread pong([&] {
    KCORE::ScopedLock lock(monitor);
    for (int i = 0; i < kRounds; ++i) {
      while (turn % 2 == 0) pongTurn.Wait();
      order.push_back(turn);
      ++turn;
      // In the last round this ends the main thread's final wait, for turn to reach 100.
      pingTurn.NotifyOne();
    }
  });

  // Entered twice so that Wait has to give up both levels; if one were kept, pong could never take
  // its turn.
  monitor.Enter();
  monitor.Enter();
  for (int i = 0; i < kRounds; ++i) {
    while (turn % 2 == 1) pingTurn.Wait();
    EXPECT_EQ(monitor.GetDepth(), 2);
    order.push_back(turn);
    ++turn;
    pongTurn.NotifyOne();
  }
  while (turn < 2 * kRounds) pingTurn.Wait();
  monitor.Leave();
  monitor.Leave();
  pong.join();

  ASSERT_EQ(order.size(), size_t(2 * kRounds));
  for (int i = 0; i < 2 * kRounds; ++i) EXPECT_EQ(order[i], i);
}

TEST(Condition, TimedWaitReportsTimeOutAndNotification) {
  KCORE::ThreadSafeObject lock;
  KCORE::Condition condition(lock);
  KCORE::ScopedLock held(lock);
  // Nothing notifies yet, so the wait runs out after 5 ms and returns false.
  EXPECT_FALSE(condition.TimedWait(5));
  EXPECT_TRUE(lock.IsLockedByCurrentThread());
  EXPECT_EQ(lock.GetDepth(), 1);

  bool flag = false;
  // The notifier cannot enter until the wait below gives up the lock, so its notification cannot
  // come too early.
  std::thread notifier([&] {
    KCORE::ScopedLock inner(lock);
    flag = true;
    condition.NotifyAll();
  });
  while (!flag) condition.TimedWait(1000);
  // The flag is seen as true only after the notifier has left the lock, so joining while holding
  // it cannot deadlock.
  notifier.join();
  EXPECT_TRUE(flag);
}

TEST(Condition, NotifyAllWakesEveryWaiter) {
  KCORE::ThreadSafeObject lock;
  KCORE::Condition condition(lock);
  bool go = false;
  int waiting = 0, done = 0;
  // A separate condition, so that an arriving thread wakes the main thread and not another waiter.
  KCORE::Condition allWaiting(lock);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      KCORE::ScopedLock held(lock);
      ++waiting;
      allWaiting.NotifyOne();
      while (!go) condition.Wait();
      ++done;
    });
  {
    KCORE::ScopedLock held(lock);
    while (waiting < 3) allWaiting.Wait();
    // Each thread counts itself under the lock and releases it only by waiting, so at a count of 3
    // all of them are inside Wait.
    go = true;
    condition.NotifyAll();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 3);
}

TEST(Condition, WaitingWithoutTheLockIsFatal) {
  static std::string message;
  auto previous = KCORE::SetFatalErrorHandler([](const char*, int, const char* text) {
    message = text;
    return false;
  });
  KCORE::ThreadSafeObject lock;
  KCORE::Condition condition(lock);
  EXPECT_FALSE(condition.TimedWait(0));
  EXPECT_NE(message.find("without holding its lock"), std::string::npos);
  KCORE::SetFatalErrorHandler(previous);
}

}  // namespace
