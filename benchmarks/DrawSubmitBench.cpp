// 10,000 draws through the device context, the material changing every
// fourth draw among 8 materials that share some state, on the recording
// graphics layer (it counts the calls that reach it). With the state cache
// comparing values and with every write marked dirty (no cache): backend
// calls per draw and the time per draw; "cache_gain" is the ratio of calls
// without the cache to calls with it.

#include <benchmark/benchmark.h>

#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "platform/graphics/RecordingDevice.h"
#include "RecordingLayer.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

using bench_layer::MakeLayer;

uint64_t SubmitFrame(KGRAPHICS::LegacyDevice& device, std::vector<KCORE::Material>& materials,
                     const KGRAPHICS::DrawCall& call) {
  uint64_t before = bench_layer::Layer()->GetCallCount();
  device.BeginScene(0.0f);
  KGRAPHICS::DevContext& context = device.GetRenderContext();
  for (int draw = 0; draw < 10000; ++draw) {
    if (draw % 4 == 0) {
      if (draw) context.EndMaterial();
      context.ApplyMaterial(&materials[(draw / 4) % materials.size()], 0);
    }
    context.Draw(call);
  }
  context.EndMaterial();
  device.EndFrame();
  return bench_layer::Layer()->GetCallCount() - before;
}

void BM_TenThousandDraws(benchmark::State& state) {
  const bool cache = state.range(0) != 0;
  KGRAPHICS::SetGfxDeviceFactory(&MakeLayer);
  {
    KGRAPHICS::LegacyDevice device;
    bench_layer::StartDevice(device);
    KGRAPHICS::Dev::Instance().SetCompareEnabled(cache);
    std::vector<KCORE::Material> materials(8);
    const uint32_t shaders[8] = {55, 55, 64, 78, 55, 79, 59, 55};
    for (size_t i = 0; i < materials.size(); ++i) {
      materials[i].shader = shaders[i];
      materials[i].blendMode = i % 3 == 0 ? 1 : 0;
      materials[i].flags = i % 2 ? KCORE::MaterialFlags::TwoSided : 0;
    }
    KGRAPHICS::DevVertexBuffer* vertices = device.CreateVertexBuffer(1024, 16, 0, 1);
    KGRAPHICS::DevIndexBuffer* indices = device.CreateIndexBuffer(3000, 0, 1);
    KGRAPHICS::DrawCall call;
    call.vertexBuffer = vertices;
    call.indexBuffer = indices;
    call.primitiveType = 4;
    call.indexCount = 300;
    // The peer: the same frame with every write marked dirty.
    KGRAPHICS::Dev::Instance().SetCompareEnabled(false);
    const uint64_t uncached = SubmitFrame(device, materials, call);
    KGRAPHICS::Dev::Instance().SetCompareEnabled(cache);
    uint64_t calls = 0;
    double seconds = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      calls = SubmitFrame(device, materials, call);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["calls_per_draw"] = double(calls) / 10000.0;
    state.counters["cache_gain"] = calls ? double(uncached) / double(calls) : 0.0;
    state.counters["us_per_draw"] = seconds * 1e6 / (double(state.iterations()) * 10000.0);
    KGRAPHICS::Dev::Instance().SetCompareEnabled(true);
    vertices->Release();
    indices->Release();
  }
  KGRAPHICS::SetGfxDeviceFactory(nullptr);
}
BENCHMARK(BM_TenThousandDraws)->Arg(1)->ArgName("cache")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenThousandDraws)->Arg(0)->ArgName("cache")->Unit(benchmark::kMillisecond);

}  // namespace
