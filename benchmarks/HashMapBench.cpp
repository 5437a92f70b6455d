// KCORE::HashMap lookups against std::unordered_map with the same keys, the
// map built from a user's starting bucket count and grown by inserts.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "SideBySide.h"
#include "kcore/container/HashMap.h"
#include "kcore/text/String.h"

namespace {

void BM_HashMapFindVsUnorderedMap(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("Component.Name" + std::to_string(i));
  KCORE::HashMap<int> map(64);
  std::unordered_map<std::string, int> peer;
  for (int i = 0; i < count; ++i) {
    map.FindOrInsert(names[i].c_str(), i);
    peer.emplace(names[i], i);
  }
  // The same shuffled probe order for both, half hits and half misses.
  std::vector<KCORE::String> probes;
  std::vector<std::string> peerProbes;
  std::mt19937 rng(11);
  for (int i = 0; i < 1000; ++i) {
    const std::string key = (i & 1) ? names[rng() % names.size()] : "Missing.Name" + std::to_string(rng() % count);
    probes.emplace_back(key.c_str());
    peerProbes.push_back(key);
  }
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          for (const KCORE::String& key : probes) benchmark::DoNotOptimize(map.Find(key));
        },
        [&] {
          for (const std::string& key : peerProbes) benchmark::DoNotOptimize(peer.find(key));
        });
  }
  compare.Report(static_cast<double>(probes.size()));
}
BENCHMARK(BM_HashMapFindVsUnorderedMap)->Arg(10000)->Arg(100000);

}  // namespace
