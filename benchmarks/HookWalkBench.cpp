// One frame of hook walks over 1,000 components (BeginFrame, Update, EndFrame
// and SyncFrame, each component asking for every hook) against a plain loop
// of the same virtual calls, and the cost of building the hook lists.

#include <benchmark/benchmark.h>

#include <chrono>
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
  double total = 0;
  for (auto _ : state) {
    KENGINE::GameServer server(nullptr, "Server");
    server.SetUpdateOrderPatterns(kPatterns);
    const auto start = std::chrono::steady_clock::now();
    std::vector<Counter*> made = MakeComponents(server, count);
    server.SortUpdates();
    total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    for (Counter* c : made) c->Release();
    state.ResumeTiming();
  }
  state.counters["us_per_component"] = total / static_cast<double>(state.iterations()) / count;
  KCORE::PropertyPool::MakeCurrent(nullptr);
}
BENCHMARK(BM_HookListBuildPerComponent)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
