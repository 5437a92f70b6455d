#pragma once
// Device buffers, surfaces and occlusion queries over the graphics layer,
// their shared reference count, the lists through which default-pool
// objects are released on device loss and re-created after a reset, the
// per-frame rewind of dynamic buffers, and the engine's pixel-format codes.

#include "platform/graphics/Gfx.h"

#include <cstdint>

namespace KGRAPHICS {

class RefCount {
 public:
  virtual ~RefCount() = default;
  void AddRef() { ++refCount_; }
  // Destroys the object when the count falls below 1.
  void Release() {
    if (--refCount_ < 1) delete this;
  }
  int32_t GetRefCount() const { return refCount_; }

 private:
  int32_t refCount_ = 1;
};

class DevBuffer : public RefCount {
 public:
  uint8_t* Lock(uint32_t offset, uint32_t size, uint32_t request);
  // Locks `size` bytes (0: the whole buffer) at the write offset and advances it.
  uint8_t* LockAppend(uint32_t size);
  void Unlock();

  uint32_t GetSize() const { return size_; }
  uint32_t GetWriteOffset() const { return writeOffset_; }
  bool IsDynamic() const { return dynamic_; }
  bool GetDiscardNext() const { return discardNext_ != 0; }
  PLATFORM::GfxBuffer* GetBuffer() const { return buffer_; }
  // The flags the last lock used (for tests).
  uint32_t GetLastLockFlags() const { return lastFlags_; }

  // This buffer: offset 0, and the next lock discards what the device holds.
  void Rewind() {
    writeOffset_ = 0;
    discardNext_ = 1;
  }
  // Every dynamic buffer: offset 0 and discard next (end of each frame).
  static void ResetDynamicBuffers();
  static void ReleaseDynamicBuffers();
  static void RecreateDynamicBuffers();

 protected:
  DevBuffer(uint32_t size, bool dynamic, bool index);
  ~DevBuffer() override;
  bool CreateBuffer();

  uint32_t size_;
  uint32_t writeOffset_ = 0;
  bool dynamic_;
  uint32_t discardNext_ = 1;
  PLATFORM::GfxBuffer* buffer_ = nullptr;
  bool index_;
  uint32_t lastFlags_ = 0;
  DevBuffer* nextDynamic_ = nullptr;
  DevBuffer* previousDynamic_ = nullptr;
};

class DevVertexBuffer final : public DevBuffer {
 public:
  // Usage bit 0x200 makes a dynamic buffer.
  static DevVertexBuffer* Create(uint32_t size, uint32_t usage);
  uint32_t stride = 0;

 private:
  DevVertexBuffer(uint32_t size, bool dynamic) : DevBuffer(size, dynamic, false) {}
};

class DevIndexBuffer final : public DevBuffer {
 public:
  static DevIndexBuffer* Create(uint32_t size, uint32_t usage);

 private:
  DevIndexBuffer(uint32_t size, bool dynamic) : DevBuffer(size, dynamic, true) {}
};

class DevSurface final : public RefCount {
 public:
  // Describes an existing surface (back buffer, device depth); not listed.
  static DevSurface* Wrap(PLATFORM::GfxSurface* surface);
  // A listed depth-stencil surface; null when refused.
  static DevSurface* CreateDepth(uint32_t width, uint32_t height, uint32_t code, uint32_t multisampleLevel);
  ~DevSurface() override;

  PLATFORM::GfxSurface* surface = nullptr;
  uint32_t format = 0;
  uint32_t width = 0, height = 0;
  uint32_t code = 0;
  uint32_t multisample = 0;

  static void ReleaseDepthSurfaces();
  static void RecreateDepthSurfaces();

 private:
  DevSurface() = default;
  bool listed_ = false;
};

class DevQuery {
 public:
  static DevQuery* Create();
  static void Destroy(DevQuery* query);
  // 1 and the value when the result is available, else 0.
  int GetResult(uint32_t* value);
  PLATFORM::GfxQuery* query = nullptr;

  static void ReleaseQueries();
  static void RecreateQueries();

 private:
  DevQuery() = default;
};

// Engine pixel-format codes and the layer's formats.
uint32_t CodeToFormat(uint32_t code);
uint32_t FormatToTextureCode(uint32_t format);
uint32_t FormatToSurfaceCode(uint32_t format);
struct DdsPixelFormat {
  uint32_t size, flags, fourCC, rgbBitCount, redMask, greenMask, blueMask, alphaMask;
};
uint32_t DdsPixelFormatToFormat(const DdsPixelFormat& format);

// The texture size-reduction switch (on at start).
void SetTextureReduction(bool on);
bool IsTextureReductionOn();
void DisableTextureReduction();
void EnableTextureReduction();

// Loads made in its scope keep their full size whatever the texture-quality
// setting; the switch is set again when it ends.
class FullSizeTextures {
 public:
  FullSizeTextures() { DisableTextureReduction(); }
  ~FullSizeTextures() { EnableTextureReduction(); }
  FullSizeTextures(const FullSizeTextures&) = delete;
  FullSizeTextures& operator=(const FullSizeTextures&) = delete;
};

// Device loss, in the order the loss handling runs them.
void ReleaseDefaultPoolResources();
void RecreateDefaultPoolResources();

}  // namespace KGRAPHICS
