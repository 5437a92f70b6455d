#pragma once
// The geometry pools of a test on a graphics device: the recording device's
// buffers keep real bytes behind their locks; released with the scope.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"
#include "kvisual/geometry/BagModelSetup.h"
#include "platform/graphics/RecordingDevice.h"

namespace kvisual_test {

// The recording device as the graphics cache's device, the earlier one back
// at the end.
class RecordingGraphics {
 public:
  RecordingGraphics() : previous_(KGRAPHICS::Dev::Instance().GetGfx()) {
    device_.SetLogging(false);
    KGRAPHICS::Dev::Instance().SetDevice(&device_);
  }
  ~RecordingGraphics() {
    // Buffers released in the test wait for a frame boundary.
    KGRAPHICS::Dev::Instance().ReleaseDeferred();
    KGRAPHICS::Dev::Instance().SetDevice(previous_);
  }
  RecordingGraphics(const RecordingGraphics&) = delete;
  RecordingGraphics& operator=(const RecordingGraphics&) = delete;

  PLATFORM::RecordingDevice& Device() { return device_; }

 private:
  PLATFORM::GfxDevice* previous_;
  PLATFORM::RecordingDevice device_;
};

// The bytes of a device buffer as a draw would read them.
inline const uint8_t* BufferBytes(KGRAPHICS::DevBuffer* buffer) {
  const uint8_t* bytes = buffer ? buffer->Lock(0, buffer->GetSize(), 0) : nullptr;
  if (bytes) buffer->Unlock();
  return bytes;
}

// Maps and both pools for one test, on the recording device or on OpenGL
// (SDL's offscreen driver); without an OpenGL context ok stays false.
class PoolScope {
 public:
  PoolScope(uint64_t vertexBytes, uint64_t indexBytes, bool openGl = false) {
    if (openGl) {
      gl = std::make_unique<kgraphics_test::DeviceFixture>(false);
      if (!gl->ok) return;
    } else {
      recording = std::make_unique<RecordingGraphics>();
    }
    KVISUAL::BagModelSetup::CreateMaps();
    ok = KVISUAL::BagModelSetup::CreateVertexPool(vertexBytes);
    ok = KVISUAL::BagModelSetup::CreateIndexPool(indexBytes) && ok;
    EXPECT_TRUE(ok);
  }
  ~PoolScope() {
    KVISUAL::BagModelSetup::ReleaseIndexPool();
    KVISUAL::BagModelSetup::ReleaseVertexPool();
    KVISUAL::BagModelSetup::ReleaseMaps();
    if (gl) KGRAPHICS::Dev::Instance().ReleaseDeferred();
  }
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

  std::unique_ptr<kgraphics_test::DeviceFixture> gl;
  std::unique_ptr<RecordingGraphics> recording;
  bool ok = false;
};

}  // namespace kvisual_test
