// One deferred frame driven by the visualiser on the recording graphics
// layer: 240 batches in three buckets over 8 materials, an omni, a spot and
// the sun with four cascades, the whole post chain. Reports draw calls,
// state changes and layer calls per frame and the render thread's CPU time
// per frame. The peer is the same frame with the state cache's comparison
// off (every write reaches the layer), run interleaved with ours.

#include <benchmark/benchmark.h>

#include "kgame/render/Visualizer.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"
#include "platform/graphics/RecordingDevice.h"
#include "RecordingLayer.h"

#include <ctime>
#include <string>
#include <vector>

namespace {

using bench_layer::MakeLayer;

class BenchWorld : public KGAME::VisualizerWorld {
 public:
  BenchWorld(KGRAPHICS::DevVertexBuffer* vertices, KGRAPHICS::DevIndexBuffer* indices) {
    const uint32_t shaders[8] = {55, 55, 64, 78, 55, 79, 59, 55};
    materials.resize(8);
    for (size_t i = 0; i < 8; ++i) materials[i].shader = shaders[i];
    const uint8_t buckets[3] = {0, 13, 4};
    batches.resize(240);
    worlds.resize(240);
    for (uint32_t i = 0; i < 240; ++i) {
      KVISUAL::GeometryBatch& b = batches[i];
      b.material = &materials[i % 8];
      b.vertexBuffer = vertices;
      b.indexBuffer = indices;
      b.indexCount = 36;
      b.vertexStride = 16;
      b.bucket = buckets[i % 3];
      worlds[i] = KCORE::Matrix4::Translation({float(i % 16) * 3.0f, 0.0f, float(i / 16) * 3.0f + 5.0f});
    }
    omni.world.SetTranslation({5, 2, 10});
    omni.radius = 6;
    omni.colour[0] = omni.colour[1] = omni.colour[2] = 1;
    spot = omni;
    spot.world.SetTranslation({10, 6, 20});
    spot.type = 1;
    spot.cosHalfAngle = 0.8f;
  }
  uint32_t GatherInstances(const KCORE::Camera&, int, KVISUAL::BatchRenderer& renderer) override {
    for (uint32_t i = 0; i < batches.size(); ++i) {
      KVISUAL::BatchEntry e;
      e.batch = &batches[i];
      e.world = &worlds[i];
      e.key = worlds[i].m[14];
      renderer.Add(e);
    }
    return uint32_t(batches.size());
  }
  uint32_t GatherLights(const KCORE::Camera&, const KGRAPHICS::LightData** out, uint32_t) override {
    out[0] = &omni;
    out[1] = &spot;
    return 2;
  }
  const KCORE::Matrix4* GetCascadeMatrices() const override { return cascades; }

  std::vector<KCORE::Material> materials;
  std::vector<KVISUAL::GeometryBatch> batches;
  std::vector<KCORE::Matrix4> worlds;
  KGRAPHICS::LightData omni{}, spot{};
  KCORE::Matrix4 cascades[4];
};

void BM_DeferredFrame(benchmark::State& state) {
  KGRAPHICS::SetGfxDeviceFactory(&MakeLayer);
  {
    KGRAPHICS::LegacyDevice device;
    bench_layer::StartDevice(device);
    device.CreateRenderPasses(KLIB_DATA_DIR "/shader/common/");
    KGRAPHICS::DevVertexBuffer* vertices = device.CreateVertexBuffer(1024, 16, 0, 1);
    KGRAPHICS::DevIndexBuffer* indices = device.CreateIndexBuffer(3000, 0, 1);
    BenchWorld world(vertices, indices);
    KGAME::Visualizer visualizer(device, world, 1);
    KCORE::Camera camera;
    camera.fov = 1.2f;
    camera.zNear = 0.5f;
    camera.zFar = 500.0f;
    auto frame = [&] {
      device.BeginScene(0.0f);
      visualizer.RenderViewports(&camera, 16667);
      device.EndFrame();
    };
    bench_layer::MeasureFrames(state, frame);
    vertices->Release();
    indices->Release();
  }
  KGRAPHICS::SetGfxDeviceFactory(nullptr);
}
BENCHMARK(BM_DeferredFrame)->Unit(benchmark::kMillisecond);

}  // namespace
