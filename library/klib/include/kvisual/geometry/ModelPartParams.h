#pragma once
// The draw record of one batch: where its vertices and indices lie in the
// shared buffers, how to draw them, its render material and bucket, and for
// instanced copies the block of per-instance records. Copies link into their
// source's chain so that moving the source's blocks corrects them too.

#include <cstdint>

namespace KCORE {
class Material;
}
namespace KGRAPHICS {
class DevIndexBuffer;
class DevVertexBuffer;
}

namespace KCORE {

// Flag word: the low byte is the render bucket.
constexpr uint32_t kDrawBucketMask = 0xFF;
constexpr uint32_t kDrawNoShadow = 0x20000;
constexpr uint32_t kDrawBit31 = 0x80000000u;

struct ModelPartParams {
  float bias[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  Material* material = nullptr;
  KGRAPHICS::DevVertexBuffer* vertexBuffer = nullptr;
  KGRAPHICS::DevIndexBuffer* indexBuffer = nullptr;
  uint32_t primitiveType = 4;  // triangle list
  uint32_t primitiveCount = 0;
  uint32_t baseVertexIndex = 0;
  uint32_t indexCount = 0;
  uint32_t flags = 0x300;
  uint32_t startIndex = 0;
  uint32_t vertexStride = 0;
  uint32_t vertexCount = 0;
  uint32_t minVertexIndex = 0;
  ModelPartParams* next = nullptr;    // the next record of the chain
  ModelPartParams* source = nullptr;  // the record this one was copied from
  KGRAPHICS::DevVertexBuffer* instanceBuffer = nullptr;
  uint32_t instanceCount = 0;
  uint32_t instanceOffset = 0;

  ModelPartParams() = default;
  ModelPartParams(const ModelPartParams&) = delete;
  ModelPartParams& operator=(const ModelPartParams&) = delete;
  // A record leaves the chains it is in: a copy leaves its source's chain,
  // a source lets its copies go.
  ~ModelPartParams();

  // Copies every field of the source and links this record at the head of
  // the source's chain (this->next = source.next, source.next = this).
  void CopyFrom(ModelPartParams& source);
  // Copies the source, then draws it instanced from the buffer's block.
  void SetInstancing(ModelPartParams& source, KGRAPHICS::DevVertexBuffer* buffer, uint32_t count, uint32_t offset,
                     Material* material);
  bool IsInstanced() const { return instanceBuffer != nullptr; }
  uint32_t GetBucket() const { return flags & kDrawBucketMask; }
  // Takes this record out of its source's chain.
  void Unlink();
};

}  // namespace KCORE
