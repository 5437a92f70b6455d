// One frame of hook walks over 1,000 components (BeginFrame, Update, EndFrame
// and SyncFrame, each component asking for every hook) against a plain loop
// of the same virtual calls, and the cost of building the hook lists against
// plain objects in four vectors, the update list sorted by pattern with
// fnmatch.

#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameServer.h"

namespace {

class Counter : public KENGINE::GameComponent {
 public:
  using GameComponent::GameComponent;
  void Update(const KENGINE::FrameRecord&) override { ++calls; }
  void BeginFrame(const KENGINE::FrameRecord&) override { ++calls; }
  void EndFrame(const KENGINE::FrameRecord&) override { ++calls; }
  void SyncFrame(const KENGINE::FrameRecord&) override { ++calls; }
  int calls = 0;
};

const char* const kPatterns[] = {"Cars.Car*.Control", "Cars.Car*", "Cars.Car*.*", nullptr};

std::vector<Counter*> MakeComponents(KENGINE::GameServer& server, int count) {
  std::vector<Counter*> made;
  for (int i = 0; i < count; ++i) {
    const std::string car = "Cars.Car" + std::to_string(i / 10);
    const std::string name = "Part" + std::to_string(i % 10);
    auto* c = new Counter(&server, car.c_str(), name.c_str());
    c->SetUpdateMask(KENGINE::HookBits::All);
    made.push_back(c);
  }
  return made;
}

void BM_HookWalkOneFrameVsPlainLoop(benchmark::State& state) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KENGINE::GameServer server(nullptr, "Server");
    server.SetUpdateOrderPatterns(kPatterns);
    const int count = static_cast<int>(state.range(0));
    std::vector<Counter*> made = MakeComponents(server, count);
    KENGINE::FrameRecord frame;
    server.SortUpdates();
    // The peer calls the same components in the same order.
    std::vector<KENGINE::GameComponent*> plain(server.GetUpdateList().begin(), server.GetUpdateList().end());
    BENCH::SideBySide compare(state);
    for (auto _ : state) {
      compare.Run(
          [&] {
            server.BeginFrame(frame);
            server.Update(frame);
            server.EndFrame(frame);
            server.SyncFrame(frame);
          },
          [&] {
            for (KENGINE::GameComponent* c : plain) c->BeginFrame(frame);
            for (KENGINE::GameComponent* c : plain) c->Update(frame);
            for (KENGINE::GameComponent* c : plain) c->EndFrame(frame);
            for (KENGINE::GameComponent* c : plain) c->SyncFrame(frame);
          });
    }
    compare.Report(1.0);
    state.counters["frame_us"] = state.counters["project_ns"] / 1000.0;
    benchmark::DoNotOptimize(made.front()->calls);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}
BENCHMARK(BM_HookWalkOneFrameVsPlainLoop)->Arg(1000);

// The peer's component: its path, and the rank of the first update pattern
// it matches (past the patterns when none does).
struct PlainComponent {
  std::string path;
  int rank = 0;
};

struct PlainLists {
  std::vector<std::unique_ptr<PlainComponent>> owned;
  std::vector<PlainComponent*> hooks[4];  // update, begin, end, sync

  void Build(int count) {
    for (int i = 0; i < count; ++i) {
      auto c = std::make_unique<PlainComponent>();
      c->path = "Cars.Car" + std::to_string(i / 10) + ".Part" + std::to_string(i % 10);
      while (kPatterns[c->rank] && fnmatch(kPatterns[c->rank], c->path.c_str(), 0) != 0) ++c->rank;
      for (auto& list : hooks) list.push_back(c.get());
      owned.push_back(std::move(c));
    }
    std::stable_sort(hooks[0].begin(), hooks[0].end(),
                     [](const PlainComponent* a, const PlainComponent* b) { return a->rank < b->rank; });
  }
};

// Creating the components and building their hook lists, per component: flat
// per-component figures across the sizes mean n log n or better.
void BM_HookListBuildPerComponent(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  // One untimed round first, so every size is timed with its paths and
  // debug sources known, as after the first race.
  {
    KENGINE::GameServer server(nullptr, "Server");
    server.SetUpdateOrderPatterns(kPatterns);
    for (Counter* c : MakeComponents(server, count)) c->Release();
  }
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    KENGINE::GameServer server(nullptr, "Server");
    server.SetUpdateOrderPatterns(kPatterns);
    std::vector<Counter*> made;
    PlainLists plain;
    compare.Run(
        [&] {
          made = MakeComponents(server, count);
          server.SortUpdates();
        },
        [&] { plain.Build(count); });
    state.PauseTiming();
    for (Counter* c : made) c->Release();
    plain = PlainLists();
    state.ResumeTiming();
  }
  compare.Report(count);
  state.counters["us_per_component"] = state.counters["project_ns"] / 1000.0;
  KCORE::PropertyPool::MakeCurrent(nullptr);
}
BENCHMARK(BM_HookListBuildPerComponent)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
