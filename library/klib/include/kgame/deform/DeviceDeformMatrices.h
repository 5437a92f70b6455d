#pragma once
// The deformation matrices on the graphics device: each slot is copied into a
// staging block as it is uploaded (under the car's lock, while no job writes
// it), and Swap hands all 24 slots to the device's deformation texture under
// the device lock, then publishes it to the car shaders; a slot uploaded
// unchanged is not copied, and once both textures hold the staged matrices
// Swap leaves the device alone.

#include "kgame/deform/DeformMatrixStore.h"

#include <vector>

namespace KGRAPHICS {
class LegacyDevice;
}

namespace KGAME {

class DeviceDeformMatrices : public DeformMatrixTarget {
 public:
  explicit DeviceDeformMatrices(KGRAPHICS::LegacyDevice* device);
  void UploadSlot(uint32_t slot, const KCORE::Matrix4* matrices) override;
  void Swap() override;

 private:
  KGRAPHICS::LegacyDevice* device_;
  std::vector<KCORE::Matrix4> staging_;
  // Swaps since the staged matrices last changed; the first two after a
  // change fill both of the device's textures.
  int unchangedSwaps_ = 0;
};

}  // namespace KGAME
