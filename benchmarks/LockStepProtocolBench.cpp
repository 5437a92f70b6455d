// The lockstep protocol's cost per client tick, as a race pays it.
//
// BM_LockStepOfflineTick: one peer, no delay (a single-player race): each
// tick writes the client's inputs (the argument: bytes a tick, 8 cars' worth
// is about 8 x 24) into the open frame, closes a frame every fifth tick and
// lets the simulation consume and deliver it. The time is per tick.
//
// BM_LockStepMatchTick: a match of the argument's machines on the network
// double (delay 4, 10-60 ms latency, 2 % loss): every machine's tick,
// channel writes, reliable layer, votes and delivery. The time is per tick
// of the whole match; per machine divide by the count.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kengine/lockstep/LockStepNetworkDouble.h"
#include "kengine/lockstep/LockStepPeerCommunicator.h"

namespace {

struct LockStepBenchReader final : KENGINE::LockStepInputReader {
  uint64_t* sink;
  explicit LockStepBenchReader(uint64_t* s) : sink(s) {}
  void Apply(KENGINE::LockStepBitStream& stream) override {
    while (stream.GetReadableBits() >= 32) *sink += stream.ReadBits(32);
  }
};

void BM_LockStepOfflineTick(benchmark::State& state) {
  const uint32_t words = uint32_t(state.range(0)) / 4;
  uint64_t sink = 0;
  KENGINE::LockStepProtocol protocol(
      [&sink](int peer) -> KENGINE::LockStepInputReader* { return peer == 0 ? new LockStepBenchReader(&sink) : nullptr; });
  protocol.ApplyStandardTiming(false);
  protocol.Reset();
  uint32_t tick = 1;
  for (auto _ : state) {
    KENGINE::LockStepBitStream* input = protocol.Tick(tick++);
    for (uint32_t i = 0; i < words; ++i) input->WriteBits(tick * 31u + i, 32);
    while (protocol.StepSimulation()) {
    }
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_LockStepOfflineTick)->Arg(0)->Arg(192);

void BM_LockStepMatchTick(benchmark::State& state) {
  const int machines = int(state.range(0));
  KENGINE::LockStepNetworkDouble network(machines, {7, 10, 60, 20, 50, 40});
  std::vector<uint64_t> sinks(std::size_t(machines), 0);
  std::vector<std::unique_ptr<KENGINE::LockStepProtocol>> protocols;
  std::vector<std::unique_ptr<KENGINE::LockStepPeerCommunicator>> communicators;
  for (int m = 0; m < machines; ++m) {
    uint64_t* sink = &sinks[std::size_t(m)];
    protocols.push_back(std::make_unique<KENGINE::LockStepProtocol>(
        [sink](int) -> KENGINE::LockStepInputReader* { return new LockStepBenchReader(sink); }));
    protocols.back()->ApplyStandardTiming(true);
    communicators.push_back(
        std::make_unique<KENGINE::LockStepPeerCommunicator>(protocols.back().get(), network.GetTransport(m)));
    communicators.back()->StartMatch(machines, m, 1);
  }
  uint32_t tick = 1;
  for (auto _ : state) {
    for (int m = 0; m < machines; ++m) {
      KENGINE::LockStepBitStream* input = protocols[std::size_t(m)]->Tick(tick);
      if (input) input->WriteBits(tick * 131u + uint32_t(m), 32);
      communicators[std::size_t(m)]->Update(16);
      while (protocols[std::size_t(m)]->StepSimulation()) {
      }
    }
    network.Advance(16);
    ++tick;
  }
  state.counters["frames"] = double(protocols[0]->GetSimulationFrame());
  benchmark::DoNotOptimize(sinks.data());
}
BENCHMARK(BM_LockStepMatchTick)->Arg(2)->Arg(12);

}  // namespace
