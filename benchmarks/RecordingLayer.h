#pragma once
// The recording graphics layer for benchmarks: made through the device's
// layer factory with logging off (it still counts every call), and a window
// procedure for the device's window.

#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"
#include "platform/graphics/RecordingDevice.h"
#include "platform/window/Window.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace bench_layer {

inline PLATFORM::RecordingDevice*& Layer() {
  static PLATFORM::RecordingDevice* layer = nullptr;
  return layer;
}

inline PLATFORM::GfxDevice* MakeLayer(PLATFORM::HWND, const PLATFORM::GfxPresentParameters&) {
  Layer() = new PLATFORM::RecordingDevice;
  Layer()->SetLogging(false);
  return Layer();
}

inline PLATFORM::LRESULT Proc(PLATFORM::HWND w, uint32_t m, PLATFORM::WPARAM a, PLATFORM::LPARAM b) {
  return PLATFORM::DefWindowProcA(w, m, a, b);
}

// A 1280 x 720 device on the recording layer (the factory set to MakeLayer),
// held, with the engine's shaders loaded.
inline void StartDevice(KGRAPHICS::LegacyDevice& device) {
  device.Init(&Proc, 1280, 720, 16.0f / 9.0f, false);
  device.Acquire();
  device.LoadShaders(KLIB_DATA_DIR "/shader/common/");
}

inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Layer calls of one frame by kind, from the layer's log.
struct FrameCounts {
  uint64_t draws = 0, renderTargets = 0, viewports = 0, depthStencil = 0, samplerStates = 0, shaderConstants = 0,
           renderStates = 0, calls = 0;
};

template <class Frame>
FrameCounts CountFrame(Frame& frame) {
  FrameCounts c;
  const uint64_t before = Layer()->GetCallCount();
  Layer()->ClearLog();
  Layer()->SetLogging(true);
  frame();
  Layer()->SetLogging(false);
  c.calls = Layer()->GetCallCount() - before;
  auto starts = [](const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; };
  for (const std::string& line : Layer()->GetLog()) {
    if (starts(line, "Draw")) ++c.draws;
    if (starts(line, "SetRenderTarget")) ++c.renderTargets;
    if (starts(line, "SetViewport")) ++c.viewports;
    if (starts(line, "SetDepthStencilSurface")) ++c.depthStencil;
    if (starts(line, "SetSamplerState")) ++c.samplerStates;
    if (starts(line, "SetVertexShaderConstantF") || starts(line, "SetPixelShaderConstantF")) ++c.shaderConstants;
    if (starts(line, "SetRenderState")) ++c.renderStates;
  }
  Layer()->ClearLog();
  return c;
}

// Times whole frames on the layer: 16 frames first (past the ambient map's
// processing), then one frame of each kind counted by kind of layer call,
// then pairs of frames, one with the state cache and one with its
// comparison off (every write reaches the layer: what the cache saves),
// the side that goes first alternating, on the render thread's CPU clock.
// Reports the counts per frame of both (the peer's prefixed "peer_"), the
// CPU time of both and their ratio (cached over uncached; below 1 is faster).
template <class Frame>
void MeasureFrames(benchmark::State& state, Frame frame) {
  for (int i = 0; i < 16; ++i) frame();
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  dev.SetCompareEnabled(false);
  const FrameCounts peer = CountFrame(frame);
  dev.SetCompareEnabled(true);
  const FrameCounts ours = CountFrame(frame);
  double cached = 0, uncached = 0;
  uint64_t round = 0;
  auto timed = [&](bool compare) {
    dev.SetCompareEnabled(compare);
    const double start = ThreadSeconds();
    frame();
    (compare ? cached : uncached) += ThreadSeconds() - start;
  };
  for (auto _ : state) {
    const bool cacheFirst = (round++ & 1u) == 0;
    timed(cacheFirst);
    timed(!cacheFirst);
  }
  dev.SetCompareEnabled(true);
  auto report = [&](const std::string& prefix, const FrameCounts& c) {
    state.counters[prefix + "draws"] = double(c.draws);
    state.counters[prefix + "render_targets"] = double(c.renderTargets);
    state.counters[prefix + "viewports"] = double(c.viewports);
    state.counters[prefix + "depth_stencil"] = double(c.depthStencil);
    state.counters[prefix + "sampler_states"] = double(c.samplerStates);
    state.counters[prefix + "shader_constants"] = double(c.shaderConstants);
    state.counters[prefix + "render_states"] = double(c.renderStates);
    state.counters[prefix + "layer_calls"] = double(c.calls);
  };
  report("", ours);
  report("peer_", peer);
  const double frames = double(round ? round : 1);
  state.counters["cpu_ms_per_frame"] = cached * 1e3 / frames;
  state.counters["peer_cpu_ms_per_frame"] = uncached * 1e3 / frames;
  state.counters["ratio"] = uncached > 0 ? cached / uncached : 0.0;
}

}  // namespace bench_layer
