/*
 * Exercises a start-up count for the whole process that wraps a single worker thread, then socket
 * addresses built from numbers, and finally events that are waited on as a group. The count
 * outlives each test, so a test that calls Startup pays it back with as many Cleanup calls; a
 * leftover start would break the zero expected at the beginning of the first test. Queued work
 * reports through a struct on the test's stack, whose totals are read once Cleanup has returned.
 */
#include "kcore/net/Socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include "kcore/thread/Thread.h"

namespace {

bool WorkerRegistered() {
  auto threads = KCORE::GetRegisteredThreads();
  return std::any_of(threads.begin(), threads.end(),
                     [](const KCORE::RegisteredThread& t) { return t.name == "SocketWorker"; });
}

TEST(Socket, StartupIsReferenceCountedAroundOneWorker) {
  ASSERT_EQ(KCORE::Socket::GetStartupCount(), 0u);
  // If this unmatched call still took one off, the counts expected after the later Startup calls
  // would be wrong.
  KCORE::Socket::Cleanup();  // without a start-up: nothing
  EXPECT_EQ(KCORE::Socket::GetStartupCount(), 0u);

  EXPECT_TRUE(KCORE::Socket::Startup());
  EXPECT_TRUE(KCORE::Socket::IsWorkerRunning());
  EXPECT_TRUE(WorkerRegistered());
  EXPECT_TRUE(KCORE::Socket::Startup());
  EXPECT_EQ(KCORE::Socket::GetStartupCount(), 2u);
  auto threads = KCORE::GetRegisteredThreads();
  // Counting by name shows that the second Startup only raised the count: a second worker would
  // register under the same name and give 2.
  EXPECT_EQ(std::count_if(threads.begin(), threads.end(),
                          [](const KCORE::RegisteredThread& t) { return t.name == "SocketWorker"; }),
            1);

  // The count goes from 2 to 1 here, so the worker has to survive; only the next call, from 1 to
  // 0, may stop it.
  KCORE::Socket::Cleanup();
  EXPECT_TRUE(KCORE::Socket::IsWorkerRunning());
  KCORE::Socket::Cleanup();
  EXPECT_EQ(KCORE::Socket::GetStartupCount(), 0u);
  EXPECT_FALSE(KCORE::Socket::IsWorkerRunning());
  EXPECT_FALSE(WorkerRegistered());

  // A second life starts a fresh worker.
  EXPECT_TRUE(KCORE::Socket::Startup());
  EXPECT_TRUE(WorkerRegistered());
  KCORE::Socket::Cleanup();
  EXPECT_FALSE(WorkerRegistered());
}

TEST(Socket, WorkRunsOnTheWorkerAndWorkQueuedBeforeCleanupIsDone) {
  EXPECT_FALSE(KCORE::Socket::QueueWork([](void*) {}, nullptr));  // not started

  struct Seen {
    // Both values are atomic because the worker writes them. onWorker starts true and is only ever
    // cleared, so one run on a wrong thread is not hidden by later good ones.
    std::atomic<int> runs{0};
    std::atomic<bool> onWorker{true};
    PLATFORM::Event first{true, false};
  } seen;
  auto work = [](void* context) {
    Seen* s = static_cast<Seen*>(context);
    KCORE::Thread* current = KCORE::Thread::GetCurrent();
    if (current == nullptr || current->GetName() != "SocketWorker") s->onWorker = false;
    ++s->runs;
    s->first.Set();
  };
  ASSERT_TRUE(KCORE::Socket::Startup());
  ASSERT_TRUE(KCORE::Socket::QueueWork(work, &seen));
  // Waiting for the first run proves that work is done while the sockets are up, and not only when
  // Cleanup empties the queue.
  seen.first.Wait();
  for (int i = 0; i < 5; ++i) KCORE::Socket::QueueWork(work, &seen);
  KCORE::Socket::Cleanup();
  // One run before the wait and five queued after it make 6. Cleanup must finish them before it
  // returns, since seen dies with this test.
  EXPECT_EQ(seen.runs.load(), 6);
  EXPECT_TRUE(seen.onWorker.load());
}

TEST(Socket, StartupIgnoresBrokenPipesAndCleanupRestores) {
  struct sigaction before {};
  // A null new action only reads the current handling of the signal and leaves it unchanged.
  sigaction(SIGPIPE, nullptr, &before);
  ASSERT_TRUE(KCORE::Socket::Startup());
  struct sigaction during {};
  sigaction(SIGPIPE, nullptr, &during);
  EXPECT_EQ(during.sa_handler, SIG_IGN);
  KCORE::Socket::Cleanup();
  struct sigaction after {};
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(Socket, AddressesAreIPv4InNetworkOrder) {
  sockaddr_in address = KCORE::MakeSocketAddress(0x7F000001u, 3074);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohs(address.sin_port), 3074);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &address.sin_addr, text, sizeof text), "127.0.0.1");

  sockaddr_in broadcast = KCORE::MakeBroadcastSocketAddress(9000);
  EXPECT_EQ(broadcast.sin_addr.s_addr, 0xFFFFFFFFu);
  EXPECT_EQ(ntohs(broadcast.sin_port), 9000);
  for (unsigned char b : broadcast.sin_zero) EXPECT_EQ(b, 0);
}

}  // namespace

namespace {

TEST(SocketEvent, WakeEventEndsTheWaitAndIsResetByItsOwner) {
  KCORE::SocketEvent read = KCORE::CreateSocketEvent();
  KCORE::SocketEvent wake = KCORE::CreateSocketEvent();
  KCORE::SocketEvent events[] = {read, wake};
  EXPECT_EQ(KCORE::WaitForSocketEvents(2, events, false, 0), KCORE::kSocketWaitTimeout);

  std::thread waker([&] { EXPECT_TRUE(KCORE::SetSocketEvent(wake)); });
  // The result is the index of the event that is set: wake is at 1 in the array.
  EXPECT_EQ(KCORE::WaitForSocketEvents(2, events, false, KCORE::kWaitInfinite), 1u);
  waker.join();
  EXPECT_EQ(KCORE::WaitForSocketEvents(2, events, false, 0), 1u);  // manual: still set
  EXPECT_TRUE(KCORE::ResetSocketEvent(wake));
  EXPECT_EQ(KCORE::WaitForSocketEvents(2, events, false, 0), KCORE::kSocketWaitTimeout);

  EXPECT_TRUE(KCORE::CloseSocketEvent(read));
  EXPECT_TRUE(KCORE::CloseSocketEvent(wake));
  EXPECT_FALSE(KCORE::SetSocketEvent(nullptr));
  EXPECT_FALSE(KCORE::CloseSocketEvent(nullptr));
}

}  // namespace
