// operator new / delete through the memory manager against glibc malloc and
// free, 16 to 256 bytes, on one thread and on four threads at once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "SideBySide.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kRounds = 20;

// Sizes and free order of one batch, fixed by the seed, so both allocators get the same sequence
// of requests.
struct Pattern {
  std::vector<std::size_t> sizes;
  std::vector<int> freeOrder;
  explicit Pattern(unsigned seed) {
    std::mt19937 rng(seed);
    // The remainder is 0 to 240, which gives 16 to 256 bytes, both included.
    for (int i = 0; i < kBatch; ++i) sizes.push_back(16 + rng() % 241);
    for (int i = 0; i < kBatch; ++i) freeOrder.push_back(i);
    // A permutation of the indices, so each slot is freed exactly once a round.
    std::shuffle(freeOrder.begin(), freeOrder.end(), rng);
  }
};

// Allocates a batch and frees it in shuffled order, kRounds times.
void ProjectWork(const Pattern& p, std::vector<void*>& slots) {
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kBatch; ++i) {
      slots[i] = ::operator new(p.sizes[i]);
      // Without this the compiler may drop an allocation together with its release.
      benchmark::DoNotOptimize(slots[i]);
    }
    for (int i : p.freeOrder) ::operator delete(slots[i]);
  }
}
void PeerWork(const Pattern& p, std::vector<void*>& slots) {
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kBatch; ++i) {
      slots[i] = std::malloc(p.sizes[i]);
      benchmark::DoNotOptimize(slots[i]);
    }
    for (int i : p.freeOrder) std::free(slots[i]);
  }
}

void BM_OperatorNewVsMalloc(benchmark::State& state) {
  const Pattern pattern(3);
  std::vector<void*> slots(kBatch);
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run([&] { ProjectWork(pattern, slots); }, [&] { PeerWork(pattern, slots); });
  }
  // 1000 allocations and 1000 frees in 20 rounds: 40000 operations a run.
  compare.Report(2.0 * kBatch * kRounds);
}
BENCHMARK(BM_OperatorNewVsMalloc);

// Runs the work on every thread at once; the time is the slowest thread's.
template <class Work>
double OnThreads(int threads, Work work) {
  // Start gate: each thread builds its pattern and slots, counts itself in here and waits for the
  // flag, so setup and thread creation stay out of the times.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Each thread writes its own element, and they are read after the joins, so no lock is needed.
  std::vector<double> times(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const Pattern pattern(static_cast<unsigned>(t) + 3);
      std::vector<void*> slots(kBatch);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      const auto start = std::chrono::steady_clock::now();
      work(pattern, slots);
      times[t] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  go.store(true);
  for (std::thread& th : pool) th.join();
  return *std::max_element(times.begin(), times.end());
}

void BM_OperatorNewVsMallocThreads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  BENCH::SideBySide compare(state);
  // The sides take turns going first, so neither always runs on the state the other left.
  bool projectFirst = true;
  for (auto _ : state) {
    double project = 0;
    double peer = 0;
    if (projectFirst) {
      project = OnThreads(threads, ProjectWork);
      peer = OnThreads(threads, PeerWork);
    } else {
      peer = OnThreads(threads, PeerWork);
      project = OnThreads(threads, ProjectWork);
    }
    projectFirst = !projectFirst;
    compare.Add(project, peer);
  }
  // One thread's operations, not the sum over all threads, because the time is that of the slowest
  // single thread.
  compare.Report(2.0 * kBatch * kRounds);
}
// Real time, as the work runs on other threads and the calling thread's CPU time would miss it.
BENCHMARK(BM_OperatorNewVsMallocThreads)->Arg(4)->UseRealTime();

}  // namespace
