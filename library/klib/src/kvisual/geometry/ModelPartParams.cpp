#include "kvisual/geometry/ModelPartParams.h"

namespace KCORE {

ModelPartParams::~ModelPartParams() {
  Unlink();
  // Copies outlive their source when a scene holding clutter of another
  // scene's model is released after it; they keep their fields and no chain.
  for (ModelPartParams* copy = next; copy != nullptr;) {
    ModelPartParams* following = copy->next;
    copy->source = nullptr;
    copy->next = nullptr;
    copy = following;
  }
  next = nullptr;
}

void ModelPartParams::CopyFrom(ModelPartParams& from) {
  Unlink();
  for (int i = 0; i < 4; ++i) bias[i] = from.bias[i];
  material = from.material;
  vertexBuffer = from.vertexBuffer;
  indexBuffer = from.indexBuffer;
  primitiveType = from.primitiveType;
  primitiveCount = from.primitiveCount;
  baseVertexIndex = from.baseVertexIndex;
  indexCount = from.indexCount;
  flags = from.flags;
  startIndex = from.startIndex;
  vertexStride = from.vertexStride;
  vertexCount = from.vertexCount;
  minVertexIndex = from.minVertexIndex;
  instanceBuffer = from.instanceBuffer;
  instanceCount = from.instanceCount;
  instanceOffset = from.instanceOffset;
  // A copy of a copy joins the chain of the record that owns the blocks.
  ModelPartParams& head = from.source ? *from.source : from;
  next = head.next;
  head.next = this;
  source = &head;
}

void ModelPartParams::SetInstancing(ModelPartParams& from, KGRAPHICS::DevVertexBuffer* buffer, uint32_t count,
                                    uint32_t offset, Material* newMaterial) {
  CopyFrom(from);
  instanceBuffer = buffer;
  instanceCount = count;
  instanceOffset = offset;
  material = newMaterial;
}

void ModelPartParams::Unlink() {
  if (source == nullptr) return;
  for (ModelPartParams** link = &source->next; *link != nullptr; link = &(*link)->next) {
    if (*link == this) {
      *link = next;
      break;
    }
  }
  source = nullptr;
  next = nullptr;
}

}  // namespace KCORE
