// The loader's object pools against plain new and delete: a level's worth of
// fixed-size objects taken, then given back in a shuffled order, as the
// editor and level reloads do.
#include "SideBySide.h"
#include "kcore/memory/Pool.h"

#include <algorithm>
#include <random>
#include <vector>

namespace {

struct Entry {
  alignas(16) unsigned char bytes[480];
};

void BM_EntryPoolTakeAndFree(benchmark::State& state) {
  constexpr int kCount = 2048;
  KCORE::ObjectPool<Entry> pool(kCount);
  std::vector<Entry*> live(kCount);
  std::vector<int> order(kCount);
  for (int i = 0; i < kCount; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  BENCH::SideBySide bench(state);
  for (auto _ : state) {
    bench.Run(
        [&] {
          for (Entry*& e : live) e = pool.New();
          benchmark::DoNotOptimize(live.data());
          for (int i : order) pool.Delete(live[i]);
        },
        [&] {
          for (Entry*& e : live) e = new Entry();  // value-initialised, as New() does
          benchmark::DoNotOptimize(live.data());
          for (int i : order) delete live[i];
        });
  }
  bench.Report(kCount);
}
BENCHMARK(BM_EntryPoolTakeAndFree);

}  // namespace
