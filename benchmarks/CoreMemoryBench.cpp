// Allocation and container costs on the paths the script host and the
// property system take many times per frame, each against the C library or
// the standard container a user would pick instead.
#include "SideBySide.h"
#include "kcore/memory/PoolMemoryManager.h"
#include "kcore/text/String.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// A script heap's pattern: many small blocks with mixed lifetimes. Both sides
// replay the same slots and sizes.
void BM_PoolSmallBlockChurnVsMalloc(benchmark::State& state) {
  constexpr std::size_t kSlots = 2048;
  constexpr int kSteps = 4096;
  std::mt19937 rng(7);
  std::vector<std::size_t> slots(kSteps);
  std::vector<std::size_t> sizes(kSteps);
  for (int i = 0; i < kSteps; ++i) {
    slots[i] = rng() % kSlots;
    sizes[i] = 16 + rng() % 120;
  }
  KCORE::PoolMemoryManager pool(1 << 20, false);
  std::vector<void*> poolLive(kSlots, nullptr);
  std::vector<void*> mallocLive(kSlots, nullptr);
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          for (int i = 0; i < kSteps; ++i) {
            void*& slot = poolLive[slots[i]];
            pool.Free(slot);
            slot = pool.Allocate(sizes[i]);
          }
          benchmark::DoNotOptimize(poolLive.data());
        },
        [&] {
          for (int i = 0; i < kSteps; ++i) {
            void*& slot = mallocLive[slots[i]];
            std::free(slot);
            slot = std::malloc(sizes[i]);
          }
          benchmark::DoNotOptimize(mallocLive.data());
        });
  }
  compare.Report(kSteps);
  for (void* p : poolLive) pool.Free(p);
  for (void* p : mallocLive) std::free(p);
}
BENCHMARK(BM_PoolSmallBlockChurnVsMalloc);

// A dotted path built piece by piece, per append.
void BM_StringAppendVsStdString(benchmark::State& state) {
  constexpr int kAppends = 64;
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          KCORE::String s;
          for (int i = 0; i < kAppends; ++i) s += "path.";
          benchmark::DoNotOptimize(s.c_str());
        },
        [&] {
          std::string s;
          for (int i = 0; i < kAppends; ++i) s += "path.";
          benchmark::DoNotOptimize(s.c_str());
        });
  }
  compare.Report(kAppends);
}
BENCHMARK(BM_StringAppendVsStdString);

}  // namespace
