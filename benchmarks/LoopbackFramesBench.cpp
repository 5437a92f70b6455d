// The single-player link's cost per client tick: the client's changed values
// written into the lockstep frames and applied on the server, for 8 cars of
// 24 values each (a third of them changing every tick).
//
// BM_LoopbackFramesTick/1: through the serializer contexts (the program's
// way); /0, its peer: the link's plain value records, each value with its
// registration index and type. The time is per tick (one client flush,
// one client tick, the server ticks the protocol allows).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/text/String.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/sync/LocalLockStepLink.h"
#include "kengine/sync/LoopbackLink.h"

namespace {

void BM_LoopbackFramesTick(benchmark::State& state) {
  constexpr int kCars = 8;
  constexpr int kValues = 24;
  KCORE::PropertyPool pool("bench");
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    KENGINE::GameServer server(nullptr, "Server");
    KENGINE::GameClient client(nullptr, "Client");
    KENGINE::LocalLockStepLink link;
    link.SetContextFrames(state.range(0) != 0);
    link.Join(&client, &server);
    std::vector<std::unique_ptr<KCORE::Property<float>>> values;
    std::vector<std::unique_ptr<KCORE::Property<float>>> twins;
    for (int car = 0; car < kCars; ++car) {
      for (int v = 0; v < kValues; ++v) {
        const KCORE::String name = KCORE::StringFormat("Car%d.Value%d", car, v);
        values.push_back(std::make_unique<KCORE::Property<float>>(
            KCORE::PropertyPath("Client") + KCORE::PropertyPath(name.c_str()), 0.f, 0u));
        twins.push_back(std::make_unique<KCORE::Property<float>>(
            KCORE::PropertyPath("Server") + KCORE::PropertyPath(name.c_str()), 0.f, 0u));
        client.SendProperty(values.back()->GetBlock(), nullptr);
      }
    }
    uint32_t tick = 0;
    link.ClientTick(tick++);
    for (auto _ : state) {
      for (std::size_t i = tick % 3; i < values.size(); i += 3) values[i]->Set(float(tick) + float(i));
      link.ClientFlush();
      link.ClientTick(tick++);
      while (link.IsFrameReady()) {
      }
    }
    float sum = 0.f;
    for (const auto& twin : twins) sum += twin->Get();
    benchmark::DoNotOptimize(sum);
    state.counters["refused"] = double(link.GetLoopback()->GetContextErrorCount());
    twins.clear();
    values.clear();
    link.Leave();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}
BENCHMARK(BM_LoopbackFramesTick)->Arg(0)->Arg(1);

}  // namespace
