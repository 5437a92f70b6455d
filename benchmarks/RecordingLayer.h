#pragma once
// The recording graphics layer for benchmarks: made through the device's
// layer factory with logging off (it still counts every call), and a window
// procedure for the device's window.

#include "platform/graphics/RecordingDevice.h"
#include "platform/window/Window.h"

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

}  // namespace bench_layer
