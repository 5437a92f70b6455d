#pragma once
// Test support for the graphics device: a device over the recording layer
// or over OpenGL (SDL's offscreen driver), restored to none afterwards.

#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"
#include "platform/graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kgraphics_test {

inline std::string ShaderFolder() { return std::string(KLIB_TEST_DATA_DIR) + "/shader/common/"; }
inline std::string TestShaderFolder() { return std::string(KLIB_TEST_DATA_DIR) + "/../tests/kgraphics/shaders/"; }

inline PLATFORM::RecordingDevice*& LastRecording() {
  static PLATFORM::RecordingDevice* device = nullptr;
  return device;
}

inline PLATFORM::GfxDevice* MakeRecording(PLATFORM::HWND, const PLATFORM::GfxPresentParameters&) {
  LastRecording() = new PLATFORM::RecordingDevice;
  return LastRecording();
}

inline PLATFORM::LRESULT TestWindowProc(PLATFORM::HWND window, uint32_t message, PLATFORM::WPARAM w, PLATFORM::LPARAM l) {
  return PLATFORM::DefWindowProcA(window, message, w, l);
}

// A device made through a layer factory; null factory: OpenGL.
class DeviceFixture {
 public:
  explicit DeviceFixture(bool recording, int width = 64, int height = 64, bool verticalSync = false) {
    if (recording) KGRAPHICS::SetGfxDeviceFactory(&MakeRecording);
    device = new KGRAPHICS::LegacyDevice;
    ok = device->Init(&TestWindowProc, width, height, float(width) / float(height), verticalSync);
    if (ok) device->Acquire();
    recordingDevice = recording ? LastRecording() : nullptr;
  }
  ~DeviceFixture() {
    delete device;
    KGRAPHICS::SetGfxDeviceFactory(nullptr);
    LastRecording() = nullptr;
  }
  DeviceFixture(const DeviceFixture&) = delete;
  DeviceFixture& operator=(const DeviceFixture&) = delete;

  KGRAPHICS::LegacyDevice* device = nullptr;
  PLATFORM::RecordingDevice* recordingDevice = nullptr;
  bool ok = false;
};

// Lines of a log that start with a prefix.
inline std::vector<std::string> Matching(const std::vector<std::string>& log, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : log)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// Pixels (four bytes each) of which some colour channel differs from the
// reference's by more than `tolerance`: rasterisers differ a little at edges,
// so reference frames allow a few.
inline uint32_t PixelsOffReference(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& reference,
                                   int tolerance = 12) {
  uint32_t off = 0;
  for (size_t i = 0; i + 3 < pixels.size() && i + 3 < reference.size(); i += 4)
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(int(pixels[i + c]) - int(reference[i + c])) > tolerance) {
        ++off;
        break;
      }
  return off;
}

// The renderer's settings tables, empty (every value at its default), in a
// pool: the render passes map them and a missing one is fatal.
class RenderSettingsTables {
 public:
  explicit RenderSettingsTables(KCORE::PropertyPool& pool) {
    for (const char* path : {"Data.Effect.ShadowMap.x360", "Data.Rendering.Lighting.AO.reference",
                             "Data.Effect.DepthOfField", "Data.Effect.TextureGlow"}) {
      if (KCORE::PropertyBlockBase* block = pool.CreateTable(KCORE::PropertyPath(path))) held_.push_back(block);
    }
  }
  ~RenderSettingsTables() {
    for (KCORE::PropertyBlockBase* block : held_) block->Release();
  }
  RenderSettingsTables(const RenderSettingsTables&) = delete;
  RenderSettingsTables& operator=(const RenderSettingsTables&) = delete;

 private:
  std::vector<KCORE::PropertyBlockBase*> held_;
};

}  // namespace kgraphics_test
