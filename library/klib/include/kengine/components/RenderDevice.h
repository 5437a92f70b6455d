#pragma once
// The device operations the engine's own render components use. By default
// they go to the process's headless graphics device; a test or a tool can
// install a device of its own to see the calls.

#include <cstdint>

namespace KENGINE {

class RenderDevice {
 public:
  virtual ~RenderDevice() = default;
  virtual void BeginFrame(float timeSeconds) = 0;
  virtual void Clear(uint32_t colour, float depth, uint32_t flags) = 0;
  virtual void EndFrame() = 0;
  virtual void FlushQuads() = 0;
  virtual void SetWorldIdentity() = 0;
  virtual void SetRenderState(uint32_t state, uint32_t value) = 0;
  virtual void Begin2D() = 0;
  virtual void End2D() = 0;
  virtual void ResetStreamFrequency() = 0;
  virtual void AddLine(const float start[3], uint32_t startColour, const float end[3], uint32_t endColour) = 0;
  virtual void DrawDebugLines() = 0;

  // The installed device, else the process's graphics device, else null
  // (the render components then do nothing).
  static RenderDevice* Get();
  // Not owned; null restores the graphics device.
  static void Install(RenderDevice* device);
};

}  // namespace KENGINE
