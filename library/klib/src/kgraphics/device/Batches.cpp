/*
 * Collects quads and lines in dynamic vertex buffers and draws each pending run with one call.
 * Adding appends vertices at the buffer's write position, and a flush draws from first_ and moves
 * first_ past what was drawn. Both batches use 24-byte vertices and share one draw sequence, so a
 * change of vertex layout must reach the strides, the sizes and the offset divisions together.
 */
#include "kcore/debug/Fatal.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/state/Dev.h"

#include <cstring>

namespace KGRAPHICS {

using namespace PLATFORM;

namespace {

// One batch draw: the material in pass 0, the transform constants, the
// buffer on stream 0, the committed state, the draw, the material's end.
template <typename DrawFunction>
void DrawBatch(DevContext* context, const KCORE::Material* material, DevVertexBuffer* vertices, DrawFunction draw) {
  Dev& dev = *context->GetDev();
  context->ApplyMaterial(material, 0);
  context->UpdateShaderConstants();
  dev.SetStreams(vertices, nullptr, 1, 0);
  dev.CommitState();
  draw(dev);
  context->EndMaterial();
}

}  // namespace

void QuadBatcher::Create(DevContext* context, uint32_t capacity) {
  context_ = context;
  capacity_ = capacity;
  // A quad is 4 vertices of 24 bytes, hence 96 bytes each; a capacity of 8192 quads takes 786432
  // bytes.
  vertices_ = DevVertexBuffer::Create(capacity * 96, GUSAGE_DYNAMIC);
  vertices_->stride = 24;
  // Four corners of two floats each. Flush does not use this buffer or its indices; the device
  // hands them to its context.
  corners_ = DevVertexBuffer::Create(4 * 8, 0);
  corners_->stride = 8;
  static const float kCorners[8] = {-1, 1, 1, 1, 1, -1, -1, -1};
  if (uint8_t* bytes = corners_->Lock(0, 0, 0)) {
    std::memcpy(bytes, kCorners, sizeof kCorners);
    corners_->Unlock();
  } else {
    K_FATAL("QuadBatcher: failed to create corner vertex buffer.");
  }
  cornerIndices_ = DevIndexBuffer::Create(6 * 2, 0);
  // Two triangles that share the diagonal from corner 0 to corner 2.
  static const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};
  if (uint8_t* bytes = cornerIndices_->Lock(0, 0, 0)) {
    std::memcpy(bytes, kIndices, sizeof kIndices);
    cornerIndices_->Unlock();
  } else {
    K_FATAL("QuadBatcher: failed to create corner index buffer.");
  }
  pending_ = first_ = 0;
}

void QuadBatcher::Release() {
  for (DevBuffer* b : {static_cast<DevBuffer*>(vertices_), static_cast<DevBuffer*>(corners_),
                       static_cast<DevBuffer*>(cornerIndices_)})
    if (b) b->Release();
  vertices_ = corners_ = nullptr;
  cornerIndices_ = nullptr;
  pending_ = first_ = 0;
}

void QuadBatcher::Add(const QuadVertex (&vertices)[4]) {
  if (!vertices_) return;
  uint8_t* bytes = vertices_->LockAppend(96);
  if (!bytes) return;
  std::memcpy(bytes, vertices, 96);
  vertices_->Unlock();
  // Counted only after the copy, so a failed lock adds nothing to the next draw.
  ++pending_;
}

void QuadBatcher::Flush() {
  if (pending_ == 0 || !context_ || !context_->GetDev()) return;
  DrawBatch(context_, material_, vertices_, [&](Dev& dev) { dev.DrawQuads(first_, pending_ * 4); });
  pending_ = 0;
  // Vertex number where the next run starts: a write offset of 288 bytes gives vertex 12, which is
  // three quads in.
  first_ = vertices_->GetWriteOffset() / 24;
}

void QuadBatcher::SetMaterial(KCORE::Material* material) {
  // Quads already added belong to the old material and must be drawn before it changes.
  Flush();
  material_ = material;
}

void DeviceLineBatch::Create(DevContext* context, uint32_t capacity) {
  context_ = context;
  capacity_ = capacity;
  // A line is two 24-byte vertices, so 256 lines take 12288 bytes.
  vertices_ = DevVertexBuffer::Create(capacity * 48, GUSAGE_DYNAMIC);
  vertices_->stride = 24;
  pending_ = first_ = 0;
}

void DeviceLineBatch::Release() {
  if (vertices_) vertices_->Release();
  vertices_ = nullptr;
  pending_ = first_ = 0;
}

// Drops lines that were never flushed and starts the next run at the current write offset.
void DeviceLineBatch::BeginFrame() {
  pending_ = 0;
  first_ = vertices_ ? vertices_->GetWriteOffset() / 24 : 0;
}

void DeviceLineBatch::Add(const float start[3], uint32_t startColour, const float end[3], uint32_t endColour) {
  if (!vertices_) return;
  uint8_t* bytes = vertices_->LockAppend(48);
  if (!bytes) return;
  QuadVertex v[2] = {{start[0], start[1], start[2], startColour, 0, 0}, {end[0], end[1], end[2], endColour, 1, 1}};
  std::memcpy(bytes, v, 48);
  vertices_->Unlock();
  ++pending_;
}

bool DeviceLineBatch::IsFull() const {
  // The sum is widened to 64 bits so that it cannot wrap. With 12288 bytes the last line fits at
  // offset 12240, and the batch is full at 12288.
  return vertices_ && uint64_t(vertices_->GetWriteOffset()) + 48 > vertices_->GetSize();
}

// Pending lines are forgotten, not drawn, so flush first if they should appear.
void DeviceLineBatch::Rewind() {
  if (vertices_) vertices_->Rewind();
  pending_ = first_ = 0;
}

void DeviceLineBatch::Flush() {
  if (pending_ == 0 || !context_ || !context_->GetDev()) return;
  DrawBatch(context_, &material_, vertices_, [&](Dev& dev) {
    if (GfxDevice* d = dev.GetFrameDevice()) d->DrawPrimitive(GPT_LINELIST, first_, pending_);
  });
  // Counted in vertices, two to a line, while the draw call above takes the number of lines.
  first_ += 2 * pending_;
  pending_ = 0;
}

}  // namespace KGRAPHICS
