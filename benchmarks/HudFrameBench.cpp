// The race HUD's main-thread work per frame for a race of eight cars: the
// HUD view on our HUD movie with every element on (the list, seven enemy
// tags in view, the damage panel, scoring lines and combo), values changing
// every frame, advanced and captured as the engine does. Beside it the same
// movie in a plain view component, advanced and captured without the HUD's
// work: what the HUD adds to the movie's own frame. Drawing is not measured
// here (no device; BM_HudRaceFrame draws the HUD over the level's frame).

#include <benchmark/benchmark.h>

#include "HudBenchSetup.h"
#include "SideBySide.h"
#include "kcore/property/PropertyPool.h"

namespace {

void BM_HudFrame(benchmark::State& state) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    bench_hud::HudRace race(pool, true);
    if (!race.Error().empty()) {
      state.SkipWithError(race.Error().c_str());
    } else {
      KENGINE::FlashViewComponent* plain = race.Plain();
      KENGINE::FrameRecord& frame = race.Frame();
      BENCH::SideBySide sides(state);
      for (auto _ : state) {
        race.Step();
        sides.Run([&] { race.Update(); },
                  [&] {
                    plain->EndFrame(frame);
                    plain->SyncFrame(frame);
                  });
      }
      sides.Report(1e3, "us_per_frame", "hud_frame", "movie_only");
      state.counters["cars"] = bench_hud::HudRace::kCars;
      state.counters["enemy_tags"] = bench_hud::HudRace::kCars - 1;
    }
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

BENCHMARK(BM_HudFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
