#pragma once
// Per-object deformation data for the car vertex shaders: two 2048 x 96
// four-float textures used alternately; each frame's upload writes the one
// the previous frame did not publish.

#include <cstdint>

namespace KGRAPHICS {

class DevTexture;

class DeformationTexture {
 public:
  static constexpr uint32_t kSlots = 24;
  static constexpr uint32_t kMainBytes = 130048;   // 8,128 texels
  static constexpr uint32_t kSecondBytes = 1024;   // 64 texels
  static constexpr uint32_t kRowBytes = 32768;

  DeformationTexture();
  ~DeformationTexture();
  DeformationTexture(const DeformationTexture&) = delete;
  DeformationTexture& operator=(const DeformationTexture&) = delete;

  // Writes `count` slots of the current texture; counts above 24 are cut to
  // 24 (the texture has no room for more). False when the lock fails.
  bool Upload(const void* mainBlocks, const void* secondBlocks, uint32_t count);
  // Publishes the current texture to the car shader classes and switches.
  void Swap();
  uint32_t GetCurrentIndex() const { return current_; }
  DevTexture* GetTexture(uint32_t i) const { return textures_[i & 1]; }

 private:
  uint32_t current_ = 0;
  DevTexture* textures_[2] = {};
};

// The texture the car and car-window shader classes bind (null before the
// first swap).
DevTexture* GetPublishedDeformationTexture();

}  // namespace KGRAPHICS
