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

// Times whole frames on the layer: 16 frames first (past the ambient map's
// processing), one with the state cache's comparison off to count what it
// saves, one logged to count draws and state changes, then the timed frames
// on the render thread's CPU clock. Reports the counts per frame.
template <class Frame>
void MeasureFrames(benchmark::State& state, bool cache, Frame frame) {
  for (int i = 0; i < 16; ++i) frame();
  KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
  dev.SetCompareEnabled(false);
  uint64_t before = Layer()->GetCallCount();
  frame();
  const uint64_t uncached = Layer()->GetCallCount() - before;
  dev.SetCompareEnabled(cache);
  Layer()->ClearLog();
  Layer()->SetLogging(true);
  frame();
  Layer()->SetLogging(false);
  uint64_t draws = 0, states = 0;
  for (const std::string& line : Layer()->GetLog()) {
    if (line.rfind("Draw", 0) == 0) ++draws;
    if (line.rfind("Set", 0) == 0) ++states;
  }
  Layer()->ClearLog();
  uint64_t calls = 0;
  double cpu = 0;
  for (auto _ : state) {
    before = Layer()->GetCallCount();
    const double start = ThreadSeconds();
    frame();
    cpu += ThreadSeconds() - start;
    calls = Layer()->GetCallCount() - before;
  }
  state.counters["draw_calls"] = double(draws);
  state.counters["state_changes"] = double(states);
  state.counters["layer_calls"] = double(calls);
  state.counters["cache_gain"] = calls ? double(uncached) / double(calls) : 0.0;
  state.counters["cpu_ms_per_frame"] = cpu * 1e3 / double(state.iterations());
  dev.SetCompareEnabled(true);
}

}  // namespace bench_layer
