// Costs of the engine's locks, hand-offs between threads and its timer, each
// against the standard library's mutex, condition variable and clock.
#include "SideBySide.h"
#include "kcore/thread/JobQueue.h"
#include "kcore/thread/Thread.h"
#include "kcore/time/Timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The peer of the hand-offs: a std::thread that runs one job per kick under
// a mutex and two condition variables, and reports when it is idle again.
class PlainWorker {
 public:
  PlainWorker() : thread_([this] { Loop(); }) {}
  // The flag is set under the mutex so the worker cannot miss it between testing its condition and
  // going to sleep. The join keeps the other members alive until Loop has returned.
  ~PlainWorker() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    kicked_.notify_one();
    thread_.join();
  }
  // There is one slot and no queue: a second Kick blocks until the worker has taken the first job.
  void Kick(void* argument) {
    std::unique_lock<std::mutex> hold(mutex_);
    idleChanged_.wait(hold, [this] { return !pending_; });
    argument_ = argument;
    pending_ = true;
    kicked_.notify_one();
  }
  void WaitIdle() {
    std::unique_lock<std::mutex> hold(mutex_);
    idleChanged_.wait(hold, [this] { return !pending_; });
  }

 private:
  // The mutex is held while the job runs and given up only inside the wait, so `pending_` turning
  // false means the job is done, not merely picked up.
  void Loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      kicked_.wait(hold, [this] { return pending_ || stop_; });
      // Stop is tested before the job, so a job still pending at destruction is dropped.
      if (stop_) return;
      benchmark::DoNotOptimize(argument_);
      pending_ = false;
      // Both Kick and WaitIdle may be sleeping on this condition, hence notify_all.
      idleChanged_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable kicked_;
  std::condition_variable idleChanged_;
  void* argument_ = nullptr;
  bool pending_ = false;
  bool stop_ = false;
  // Declared last because the thread starts running Loop at once, and the mutex, conditions and
  // flags it uses must already be built.
  std::thread thread_;
};

void BM_ThreadSafeObjectEnterLeaveVsStdMutex(benchmark::State& state) {
  constexpr int kRounds = 1000;
  KCORE::ThreadSafeObject lock;
  std::mutex peer;
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          // One thread takes and frees the lock, so this is the uncontended cost on both sides.
          for (int i = 0; i < kRounds; ++i) {
            lock.Enter();
            lock.Leave();
          }
        },
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            peer.lock();
            peer.unlock();
          }
        });
  }
  compare.Report(kRounds);
}
BENCHMARK(BM_ThreadSafeObjectEnterLeaveVsStdMutex);

// One job through a port and back, as the deformation runner does per request.
void BM_JobQueueSubmitAndWaitVsPlainWorker(benchmark::State& state) {
  constexpr int kRounds = 32;
  KCORE::JobQueueGeneric queue("BenchQueue", {4, 4}, 1, 1);
  KCORE::JobPort* port = queue.CreatePort();
  KCORE::JobHeader* job = KCORE::JobQueueGeneric::RegisterJobType(
      {[](void*, KCORE::JobHeader* record) { benchmark::DoNotOptimize(record); }, "BenchJob"}, 0,
      256);
  PlainWorker peer;
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            // Each job is waited for before the next is submitted, so one is in flight at a time
            // and the figure is a round trip, not throughput.
            queue.Submit(port, job, 256);
            KCORE::WaitForEvent(port);
          }
        },
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            peer.Kick(nullptr);
            peer.WaitIdle();
          }
        });
  }
  compare.Report(kRounds);
  // The job type and the port are given back while the queue still exists; it is destroyed only at
  // the end of the scope.
  KCORE::JobQueueGeneric::UnregisterJobType(job);
  queue.ReleasePort(port);
}
// Wall time is used because the job runs on another thread while this one sleeps, which this
// thread's CPU time would not show.
BENCHMARK(BM_JobQueueSubmitAndWaitVsPlainWorker)->UseRealTime();

void BM_WorkerThreadKickAndWaitVsPlainWorker(benchmark::State& state) {
  constexpr int kRounds = 32;
  KCORE::WorkerThread worker("BenchWorker", 0, 65536);
  // The job is set before the first Kick and does next to nothing, so what remains is the cost of
  // the hand-off.
  worker.SetJob(nullptr, [](void*, void* argument) { benchmark::DoNotOptimize(argument); });
  PlainWorker peer;
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            worker.Kick(nullptr);
            worker.WaitIdle();
          }
        },
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            peer.Kick(nullptr);
            peer.WaitIdle();
          }
        });
  }
  compare.Report(kRounds);
}
BENCHMARK(BM_WorkerThreadKickAndWaitVsPlainWorker)->UseRealTime();

// The timer's step against reading the monotonic clock alone.
void BM_TimerUpdateVsSteadyClock(benchmark::State& state) {
  constexpr int kRounds = 1000;
  KCORE::Timer timer;
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          for (int i = 0; i < kRounds; ++i) {
            timer.Update();
            // Reading the total after each step keeps the update's result in use, as the peer does
            // with the clock's value.
            benchmark::DoNotOptimize(timer.GetTotalUs());
          }
        },
        [&] {
          for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        });
  }
  compare.Report(kRounds);
}
BENCHMARK(BM_TimerUpdateVsSteadyClock);

}  // namespace
