// Allocation and container costs on the paths the script host and the
// property system take many times per frame.
#include "kcore/memory/PoolMemoryManager.h"
#include "kcore/text/String.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

// A script heap's pattern: many small blocks with mixed lifetimes.
void BM_PoolSmallBlockChurn(benchmark::State& state) {
  KCORE::PoolMemoryManager pool(1 << 20, false);
  std::mt19937 rng(7);
  std::vector<void*> live(2048, nullptr);
  for (auto _ : state) {
    const std::size_t slot = rng() % live.size();
    pool.Free(live[slot]);
    live[slot] = pool.Allocate(16 + rng() % 120);
    benchmark::DoNotOptimize(live[slot]);
  }
  for (void* p : live) pool.Free(p);
}
BENCHMARK(BM_PoolSmallBlockChurn);

void BM_StringAppend(benchmark::State& state) {
  for (auto _ : state) {
    KCORE::String s;
    for (int i = 0; i < 64; ++i) s += "path.";
    benchmark::DoNotOptimize(s.c_str());
  }
}
BENCHMARK(BM_StringAppend);

}  // namespace
