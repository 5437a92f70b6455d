#include "kgame/deform/DeviceDeformMatrices.h"

#include "kengine/engine/CoreApplication.h"
#include "kgraphics/device/LegacyDevice.h"

#include <algorithm>
#include <cstring>

namespace KGAME {

static_assert(sizeof(KCORE::Matrix4) * KC::kDeformMatricesPerSlot == 130048, "one slot fills a main block");

DeviceDeformMatrices::DeviceDeformMatrices(KGRAPHICS::LegacyDevice* device)
    : device_(device), staging_(size_t(KC::kDeformSlotCount) * KC::kDeformMatricesPerSlot, KCORE::Matrix4::Identity()) {}

void DeviceDeformMatrices::UploadSlot(uint32_t slot, const KCORE::Matrix4* matrices) {
  if (slot >= KC::kDeformSlotCount || !matrices) return;
  KCORE::Matrix4* staged = staging_.data() + size_t(slot) * KC::kDeformMatricesPerSlot;
  const size_t bytes = sizeof(KCORE::Matrix4) * KC::kDeformMatricesPerSlot;
  if (std::memcmp(staged, matrices, bytes) == 0) return;
  std::memcpy(staged, matrices, bytes);
  unchangedSwaps_ = 0;
}

void DeviceDeformMatrices::Swap() {
  if (!device_) return;
  // The device keeps two textures: once both hold the staged matrices there
  // is nothing to hand over until a slot changes (most frames, when no car
  // is being dented).
  if (unchangedSwaps_ >= 2) return;
  // The texture lives on the device: make it usable on this thread first.
  KCORE::Device::Lock();
  device_->UploadDeformation(staging_.data(), nullptr, KC::kDeformSlotCount);
  device_->SwapDeformation();
  KCORE::Device::Unlock();
  ++unchangedSwaps_;
}

}  // namespace KGAME
