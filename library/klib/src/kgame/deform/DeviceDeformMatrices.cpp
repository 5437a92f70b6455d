#include "kgame/deform/DeviceDeformMatrices.h"

#include "kengine/engine/CoreApplication.h"
#include "kgraphics/device/LegacyDevice.h"

#include <algorithm>

namespace KGAME {

static_assert(sizeof(KCORE::Matrix4) * KC::kDeformMatricesPerSlot == 130048, "one slot fills a main block");

DeviceDeformMatrices::DeviceDeformMatrices(KGRAPHICS::LegacyDevice* device)
    : device_(device), staging_(size_t(KC::kDeformSlotCount) * KC::kDeformMatricesPerSlot, KCORE::Matrix4::Identity()) {}

void DeviceDeformMatrices::UploadSlot(uint32_t slot, const KCORE::Matrix4* matrices) {
  if (slot >= KC::kDeformSlotCount || !matrices) return;
  std::copy(matrices, matrices + KC::kDeformMatricesPerSlot, staging_.begin() + size_t(slot) * KC::kDeformMatricesPerSlot);
}

void DeviceDeformMatrices::Swap() {
  if (!device_) return;
  // The texture lives on the device: make it usable on this thread first.
  KCORE::Device::Lock();
  device_->UploadDeformation(staging_.data(), nullptr, KC::kDeformSlotCount);
  device_->SwapDeformation();
  KCORE::Device::Unlock();
}

}  // namespace KGAME
