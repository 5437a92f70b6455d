// The headless derby of eight sample coupes charging each other in a walled
// square: deformable bodies on the deformation runner, panels, wheels, the
// wall helper and the server's hit points, frags and respawns. Its peer is
// the same derby with the cars' damage left out (no models, panels, wheels
// or dents: the bare car physics and the same server), so the ratio is what
// the damage costs. "realtime" is simulated time over the time taken by the
// simulation on one core plus the deformation runner's thread.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "../tests/kgame/damage/DerbyArena.h"
#include "SampleGameData.h"
#include "SideBySide.h"

namespace {

constexpr int kDerbyBenchTicks = 10 * 1000 / 16;  // ten simulated seconds

// Builds the derby, then times its ticks; -1 when it could not be built.
double DerbyBenchRun(KCORE::PropertyDb* database, bool damage) {
  derbytest::DerbyOptions options;
  options.damage = damage;
  options.deform = damage;
  derbytest::DerbyArena arena(database, options);
  if (!arena.Error().empty()) return -1.0;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kDerbyBenchTicks; ++t) arena.Tick();
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(arena.StateHash());
  return ns;
}

void BM_DerbyWithDamage(benchmark::State& state) {
  const std::unique_ptr<KCORE::LiteDbImage> image = bench_data::SampleGameDatabase();
  if (!image) {
    state.SkipWithError("the game database did not build");
    return;
  }
  BENCH::SideBySide side(state);
  double project = 0.0;
  int runs = 0;
  for (auto _ : state) {
    const double withDamage = DerbyBenchRun(image->GetRoot(), true);
    const double without = DerbyBenchRun(image->GetRoot(), false);
    if (withDamage < 0.0 || without < 0.0) {
      state.SkipWithError("the derby did not build");
      return;
    }
    side.Add(withDamage, without);
    project += withDamage;
    ++runs;
  }
  // Per tick of the derby, in nanoseconds; the ratio is damage over none.
  side.Report(kDerbyBenchTicks, "ns_per_tick", "damage", "no_damage");
  const double simulatedNs = static_cast<double>(runs) * kDerbyBenchTicks * 16.0e6;
  state.counters["realtime"] = project > 0.0 ? simulatedNs / project : 0.0;
}
BENCHMARK(BM_DerbyWithDamage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
