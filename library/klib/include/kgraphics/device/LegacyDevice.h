#pragma once
// The graphics device as start-up and the frame need it, headless: the
// render window (class "KGraphics Render Window VLD"), the back-buffer size,
// the hooks through which the device lock makes the device usable on a
// thread, and frame operations that keep their bookkeeping and draw nothing.
// The renderer fills these in later behind the same interface.

#include "kcore/debug/DebugFont.h"
#include "platform/window/Window.h"

#include <atomic>
#include <cstdint>

namespace KCORE {
class Material;
}

namespace KGRAPHICS {

constexpr const char* kRenderWindowClass = "KGraphics Render Window VLD";

struct QuadVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};

class LegacyDevice : public KCORE::DebugFontDevice {
 public:
  // The process's device, null before one is made and after it is deleted.
  static LegacyDevice* Get();

  LegacyDevice();
  ~LegacyDevice() override;
  LegacyDevice(const LegacyDevice&) = delete;
  LegacyDevice& operator=(const LegacyDevice&) = delete;

  bool InitModule();
  // Creates the render window with the procedure and the device behind it.
  bool Init(PLATFORM::WNDPROC windowProcedure, int width, int height, float gamma, bool verticalSync);
  // Releases the device and destroys the window; safe to call twice.
  void Shutdown();
  bool IsInitialised() const { return window_ != nullptr; }

  // Reads the shader folder; a missing folder leaves the built-in table.
  bool LoadShaders(const char* folder);

  PLATFORM::HWND GetWindow() const { return window_; }
  int GetBackBufferWidth() const { return width_; }
  int GetBackBufferHeight() const { return height_; }
  float GetGamma() const { return gamma_; }
  bool IsVerticalSync() const { return verticalSync_; }

  // Called by the device lock when a thread's depth becomes 1 and when it
  // drops from 1: between the two the device is current on that thread.
  void Acquire();
  void Release();
  bool IsAcquired() const { return acquired_.load(); }
  // For the device lock's callbacks.
  static void AcquireCallback(void* device);
  static void ReleaseCallback(void* device);

  // Frame.
  void BeginFrame(float timeSeconds);
  void Clear(uint32_t colour, float depth, uint32_t flags);
  // Ends the frame: frame limiter and present.
  void EndFrame();
  void Begin2D() override;
  void End2D() override;
  void FlushQuads();
  void SetWorldIdentity() {}
  void SetRenderState(uint32_t state, uint32_t value);
  uint32_t GetRenderState(uint32_t state) const { return state < 8 ? renderStates_[state] : 0; }
  void ResetStreamFrequency() {}
  // Releases deferred objects and handles a lost device; once per frame.
  void CheckDevice();

  void SetQuadMaterial(KCORE::Material* material) override;
  void AddQuad(const KCORE::DebugFontVertex (&vertices)[4]) override;
  void AddRect(float left, float top, float right, float bottom, float u0, float v0, float u1, float v1,
               uint32_t colour) override;
  void AddLine(const float start[3], uint32_t startColour, const float end[3], uint32_t endColour);
  void DrawDebugLines();

  uint64_t GetPresentedFrames() const { return presented_.load(); }
  uint32_t GetQueuedQuads() const { return queuedQuads_; }
  int Get2DDepth() const { return depth2D_; }
  bool IsInFrame() const { return inFrame_; }

 private:
  PLATFORM::HWND window_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  float gamma_ = 1.0f;
  bool verticalSync_ = false;
  bool moduleReady_ = false;
  bool inFrame_ = false;
  int depth2D_ = 0;
  uint32_t queuedQuads_ = 0;
  uint32_t queuedLines_ = 0;
  KCORE::Material* quadMaterial_ = nullptr;
  uint32_t renderStates_[8] = {};
  std::atomic<bool> acquired_{false};
  std::atomic<uint64_t> presented_{0};
  std::atomic<int64_t> lastPresent_{0};
};

}  // namespace KGRAPHICS
