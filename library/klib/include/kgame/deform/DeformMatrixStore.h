#pragma once
// Where the deformation matrices go each frame: the device's double-buffered
// matrix texture takes one car slot at a time into its back buffer and swaps.
// DeformMatrixBuffers is the CPU side of it, used until the graphics device
// provides the texture and by the tests.

#include "kcollide/deform/DeformJobKernels.h"

#include <vector>

namespace KGAME {

class DeformMatrixTarget {
 public:
  virtual ~DeformMatrixTarget() = default;
  // Copies one slot of 2,032 matrices into the back buffer.
  virtual void UploadSlot(uint32_t slot, const KCORE::Matrix4* matrices) = 0;
  // The uploaded buffer becomes the one the shaders read.
  virtual void Swap() = 0;
};

class DeformMatrixBuffers : public DeformMatrixTarget {
 public:
  DeformMatrixBuffers();
  void UploadSlot(uint32_t slot, const KCORE::Matrix4* matrices) override;
  void Swap() override {
    front_ ^= 1;
    ++swaps_;
  }
  // The buffer the shaders read.
  const KCORE::Matrix4* Front() const { return buffers_[front_].data(); }
  uint32_t GetSwapCount() const { return swaps_; }

 private:
  std::vector<KCORE::Matrix4> buffers_[2];
  int front_ = 0;
  uint32_t swaps_ = 0;
};

}  // namespace KGAME
