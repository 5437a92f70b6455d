// The paged change journal: recording a tick of eight cars' tracked values,
// and rewinding 19 frames, replaying them one by one and catching up (the
// work of a late authoritative frame), which must stay far below one
// 80 ms lockstep frame.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "kcore/math/Vector.h"
#include "kengine/sync/PagedJournal.h"

namespace {

constexpr int kJournalCars = 8;
constexpr int kJournalBack = 19;

// Per car: position, velocity and orientation vectors, speed and a counter.
struct JournalBenchCar {
  KCORE::Vector3 position{0, 0, 0};
  KCORE::Vector3 velocity{0, 0, 0};
  KCORE::Vector4 orientation{0, 0, 0, 1};
  float speed = 0.0f;
  int laps = 0;
  int slots[5] = {};
};

struct JournalBenchRace {
  KENGINE::PagedJournal journal{524288, 4 * 524288};
  JournalBenchCar cars[kJournalCars];
  int tick = 0;
  JournalBenchRace() {
    for (JournalBenchCar& c : cars) {
      c.slots[0] = journal.Track(&c.position);
      c.slots[1] = journal.Track(&c.velocity);
      c.slots[2] = journal.Track(&c.orientation);
      c.slots[3] = journal.Track(&c.speed);
      c.slots[4] = journal.Track(&c.laps);
    }
  }
  void Tick() {
    const float t = float(tick) * 0.016f;
    for (int i = 0; i < kJournalCars; ++i) {
      JournalBenchCar& c = cars[i];
      journal.Set(c.slots[1], KCORE::Vector3{t, float(i), -t});
      journal.Set(c.slots[0], KCORE::Vector3{c.position.x + c.velocity.x, c.position.y, c.position.z + 0.5f});
      journal.Set(c.slots[2], KCORE::Vector4{0, t, 0, 1});
      journal.Set(c.slots[3], c.speed + 0.25f);
      if (tick % 97 == 0) journal.Set(c.slots[4], c.laps + 1);
    }
    journal.EndFrame();
    ++tick;
  }
};

void BM_PagedJournalRecordTick(benchmark::State& state) {
  JournalBenchRace race;
  for (auto _ : state) {
    race.Tick();
    // Keep the pool bounded as the engine's confirmations would.
    if (race.journal.GetFrameCount() - race.journal.GetBaseFrame() > 25) {
      race.journal.RewindTo(race.journal.GetFrameCount() - 20);
      race.journal.CatchUp();
    }
  }
}
BENCHMARK(BM_PagedJournalRecordTick);

void BM_PagedJournalRewind19AndCatchUp(benchmark::State& state) {
  JournalBenchRace race;
  for (int i = 0; i < 25; ++i) race.Tick();
  for (auto _ : state) {
    race.Tick();
    KENGINE::PagedJournal& j = race.journal;
    j.RewindAndStep(j.GetFrameCount() - kJournalBack);
    for (int f = 1; f < kJournalBack; ++f) j.ReplayNextFrame();
    j.CatchUp();
    benchmark::DoNotOptimize(race.cars[0].position);
  }
}
BENCHMARK(BM_PagedJournalRewind19AndCatchUp);

}  // namespace
