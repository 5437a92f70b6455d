#pragma once
// The narrow face of the shared vertex and index buffers that the geometry
// pools write through: lock a byte range, write, unlock. The device's buffers
// sit behind it; until the pools are wired to the graphics device the buffers
// live in host memory (MemoryGeometryBuffer).

#include <cstdint>

namespace KVISUAL {

enum class GeometryBufferKind : uint32_t {
  Vertex,  // stride 32, write-only, managed
  Index,   // 16-bit indices, write-only, managed
};

class GeometryBuffer {
 public:
  virtual ~GeometryBuffer() = default;
  // The bytes of [offset, offset + size), or null when the range does not lie
  // inside the buffer or the lock fails. Every successful lock is unlocked.
  virtual uint8_t* Lock(uint32_t offset, uint32_t size) = 0;
  virtual void Unlock() = 0;
  virtual uint32_t GetSize() const = 0;
};

// Makes the buffer of a pool; null when it cannot be made.
using GeometryBufferFactory = GeometryBuffer* (*)(GeometryBufferKind kind, uint32_t bytes);

// A buffer in host memory. Pages are taken from the system as they are first
// written, so a large, mostly empty pool costs little.
class MemoryGeometryBuffer : public GeometryBuffer {
 public:
  explicit MemoryGeometryBuffer(uint32_t bytes);
  ~MemoryGeometryBuffer() override;
  MemoryGeometryBuffer(const MemoryGeometryBuffer&) = delete;
  MemoryGeometryBuffer& operator=(const MemoryGeometryBuffer&) = delete;

  uint8_t* Lock(uint32_t offset, uint32_t size) override;
  void Unlock() override { --locks_; }
  uint32_t GetSize() const override { return size_; }

  const uint8_t* GetData() const { return data_; }
  int GetLockDepth() const { return locks_; }
  static GeometryBuffer* Create(GeometryBufferKind kind, uint32_t bytes);

 private:
  uint8_t* data_;
  uint32_t size_;
  int locks_ = 0;
};

}  // namespace KVISUAL
