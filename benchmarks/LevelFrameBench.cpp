// The sample level's frame driven by the visualiser and the level world on
// the recording graphics layer at 1280 x 720: the loaded scene objects and
// crates, the sample weather's sun with four cascades, sky and lens flare,
// the level's lamps and spot light, the whole post chain. Reports draw calls,
// state changes and layer calls per frame and the render thread's CPU time
// per frame. The peer is the same frame with the state cache's comparison
// off (every write reaches the layer), run interleaved with ours.

#include <benchmark/benchmark.h>

#include "LevelFrameSetup.h"
#include "RecordingLayer.h"

namespace {

void BM_LevelFrame(benchmark::State& state) {
  bench_level::RunLevelFrame(state, [&](KGRAPHICS::LegacyDevice& device, KCORE::PropertyPool&, auto& scene) {
    auto frame = [&] {
      device.BeginScene(0.0f);
      scene();
      device.EndFrame();
    };
    bench_layer::MeasureFrames(state, frame);
  });
}
BENCHMARK(BM_LevelFrame)->Unit(benchmark::kMillisecond);

}  // namespace
