// One frame of hook walks over 1,000 components: BeginFrame, Update,
// EndFrame and SyncFrame, each component asking for every hook.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/component/GameComponent.h"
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

void BM_HookWalkOneFrame(benchmark::State& state) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KENGINE::GameServer server(nullptr, "Server");
    const char* patterns[] = {"Cars.Car*.Control", "Cars.Car*", "Cars.Car*.*", nullptr};
    server.SetUpdateOrderPatterns(patterns);
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
      const std::string car = "Cars.Car" + std::to_string(i / 10);
      const std::string name = "Part" + std::to_string(i % 10);
      auto* c = new Counter(&server, car.c_str(), name.c_str());
      c->SetUpdateMask(KENGINE::HookBits::All);
    }
    KENGINE::FrameRecord frame;
    server.SortUpdates();
    for (auto _ : state) {
      server.BeginFrame(frame);
      server.Update(frame);
      server.EndFrame(frame);
      server.SyncFrame(frame);
    }
    state.SetItemsProcessed(state.iterations() * count * 4);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}
BENCHMARK(BM_HookWalkOneFrame)->Arg(1000);

void BM_HookListRebuild(benchmark::State& state) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KENGINE::GameServer server(nullptr, "Server");
    const char* patterns[] = {"Cars.Car*.Control", "Cars.Car*", "Cars.Car*.*", nullptr};
    server.SetUpdateOrderPatterns(patterns);
    for (int i = 0; i < 1000; ++i) {
      const std::string car = "Cars.Car" + std::to_string(i / 10);
      auto* c = new Counter(&server, car.c_str(), ("Part" + std::to_string(i % 10)).c_str());
      c->SetUpdateMask(KENGINE::HookBits::All);
    }
    for (auto _ : state) server.SortUpdates();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}
BENCHMARK(BM_HookListRebuild);

}  // namespace
