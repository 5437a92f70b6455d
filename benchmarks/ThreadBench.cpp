// Costs of the engine's locks and hand-offs between threads.
#include <benchmark/benchmark.h>

#include "kcore/thread/JobQueue.h"
#include "kcore/thread/Thread.h"
#include "kcore/time/Timer.h"

namespace {

void BM_ThreadSafeObjectEnterLeave(benchmark::State& state) {
  KCORE::ThreadSafeObject lock;
  for (auto _ : state) {
    lock.Enter();
    lock.Leave();
  }
}
BENCHMARK(BM_ThreadSafeObjectEnterLeave);

// One job through a port and back, as the deformation runner does per request.
void BM_JobQueueSubmitAndWait(benchmark::State& state) {
  KCORE::JobQueueGeneric queue("BenchQueue", {4, 4}, 1, 1);
  KCORE::JobPort* port = queue.CreatePort();
  KCORE::JobHeader* job = KCORE::JobQueueGeneric::RegisterJobType(
      {[](void*, KCORE::JobHeader* record) { benchmark::DoNotOptimize(record); }, "BenchJob"}, 0,
      256);
  for (auto _ : state) {
    queue.Submit(port, job, 256);
    KCORE::WaitForEvent(port);
  }
  KCORE::JobQueueGeneric::UnregisterJobType(job);
  queue.ReleasePort(port);
}
BENCHMARK(BM_JobQueueSubmitAndWait);

void BM_WorkerThreadKickAndWait(benchmark::State& state) {
  KCORE::WorkerThread worker("BenchWorker", 0, 65536);
  worker.SetJob(nullptr, [](void*, void* argument) { benchmark::DoNotOptimize(argument); });
  for (auto _ : state) {
    worker.Kick(nullptr);
    worker.WaitIdle();
  }
}
BENCHMARK(BM_WorkerThreadKickAndWait);

void BM_TimerUpdate(benchmark::State& state) {
  KCORE::Timer timer;
  for (auto _ : state) {
    timer.Update();
    benchmark::DoNotOptimize(timer.GetTotalUs());
  }
}
BENCHMARK(BM_TimerUpdate);

}  // namespace
