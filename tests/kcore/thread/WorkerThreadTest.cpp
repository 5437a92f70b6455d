/*
 * Tests a worker thread that runs its job function once for each kick until it is stopped.
 * RecordJob signals entered, waits at release and only then stores its argument, so a test that
 * resets release can hold the worker inside a job. The recorder's plain fields are read only after
 * WaitIdle or Stop has shown that the job is over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kcore/thread/Thread.h"

namespace {

struct Recorder {
  std::vector<intptr_t> arguments;
  uint32_t threadId = 0;
  PLATFORM::Event entered{true, false};
  // Starts set, so jobs run through unless a test resets it.
  PLATFORM::Event release{true, true};
};

void RecordJob(void* context, void* argument) {
  Recorder* recorder = static_cast<Recorder*>(context);
  recorder->threadId = PLATFORM::CurrentThreadId();
  recorder->entered.Set();
  recorder->release.Wait();
  recorder->arguments.push_back(reinterpret_cast<intptr_t>(argument));
}

TEST(WorkerThread, RunsTheJobOncePerKickOnItsOwnThread) {
  Recorder recorder;
  KCORE::WorkerThread worker("TestWorker", 1, 65536);
  worker.SetJob(&recorder, &RecordJob);
  EXPECT_TRUE(worker.IsIdle());
  EXPECT_NE(worker.GetThreadId(), 0u);

  // The numbers travel as pointer values and are never dereferenced.
  for (intptr_t i = 1; i <= 5; ++i) EXPECT_TRUE(worker.Kick(reinterpret_cast<void*>(i)));
  EXPECT_TRUE(worker.WaitIdle());
  EXPECT_EQ(recorder.arguments, (std::vector<intptr_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(recorder.threadId, worker.GetThreadId());
  EXPECT_NE(recorder.threadId, PLATFORM::CurrentThreadId());
}

TEST(WorkerThread, BusyUntilTheJobEndsAndWaitIdleTimesOut) {
  Recorder recorder;
  recorder.release.Reset();
  KCORE::WorkerThread worker("BusyWorker", 1, 65536);
  worker.SetJob(&recorder, &RecordJob);
  worker.Kick(reinterpret_cast<void*>(9));
  // Without this wait the worker might not have reached the job yet.
  recorder.entered.Wait();
  EXPECT_FALSE(worker.IsIdle());
  EXPECT_FALSE(worker.WaitIdle(0));
  EXPECT_FALSE(worker.WaitIdle(5));
  recorder.release.Set();
  EXPECT_TRUE(worker.WaitIdle());
  EXPECT_EQ(recorder.arguments, (std::vector<intptr_t>{9}));
}

TEST(WorkerThread, KicksFromSeveralThreadsAreNeverLost) {
  std::atomic<int> runs{0};
  KCORE::WorkerThread worker("SharedWorker", 1, 65536);
  worker.SetJob(&runs, [](void* context, void*) { ++*static_cast<std::atomic<int>*>(context); });
  std::vector<std::thread> kickers;
  for (int t = 0; t < 4; ++t)
    kickers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) worker.Kick();
    });
  for (auto& k : kickers) k.join();
  worker.WaitIdle();
  // Four threads with 100 kicks each make 400 runs; a smaller number would mean that kicks had
  // been merged.
  EXPECT_EQ(runs.load(), 400);
}

TEST(WorkerThread, StopWaitsForTheRunningJobAndRefusesLaterKicks) {
  Recorder recorder;
  recorder.release.Reset();
  KCORE::WorkerThread worker("StoppingWorker", 1, 65536);
  worker.SetJob(&recorder, &RecordJob);
  worker.Kick(reinterpret_cast<void*>(3));
  recorder.entered.Wait();
  // Opened from another thread because Stop blocks this one until the held job ends.
  std::thread releaser([&] { recorder.release.Set(); });
  worker.Stop();
  releaser.join();
  EXPECT_EQ(recorder.arguments, (std::vector<intptr_t>{3}));
  EXPECT_FALSE(worker.Kick(nullptr));
  worker.Stop();  // again: nothing
}

}  // namespace
