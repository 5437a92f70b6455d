/*
 * Keeps two equal matrix buffers split into fixed slots, and copies a slot's matrices into the one
 * not in front; a slot number out of range is ignored.
 */
#include "kgame/deform/DeformMatrixStore.h"

#include <algorithm>

namespace KGAME {

DeformMatrixBuffers::DeformMatrixBuffers() {
  for (auto& b : buffers_) b.resize(KC::kDeformSlotCount * KC::kDeformMatricesPerSlot);
}

void DeformMatrixBuffers::UploadSlot(uint32_t slot, const KCORE::Matrix4* matrices) {
  if (slot >= KC::kDeformSlotCount) return;
  std::vector<KCORE::Matrix4>& back = buffers_[front_ ^ 1];
  std::copy(matrices, matrices + KC::kDeformMatricesPerSlot, back.begin() + slot * KC::kDeformMatricesPerSlot);
}

}  // namespace KGAME
