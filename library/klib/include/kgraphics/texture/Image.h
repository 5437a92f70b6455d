#pragma once
// A CPU image: the TGA reader (image types 1, 2, 9 and 10) and pixel
// conversion between the engine's format codes.

#include <cstddef>
#include <cstdint>

namespace KCORE {

class File;

class Image {
 public:
  Image() = default;
  ~Image() { Free(); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  uint32_t width = 0, height = 0;
  uint32_t pitch = 0;
  uint32_t bitsPerPixel = 0;
  uint32_t bytesPerPixel = 0;
  int32_t format = -1;
  uint8_t* pixels = nullptr;
  uint8_t* palette = nullptr;  // 256 entries of blue, green, red
  uint32_t reserved = 0;

  bool LoadTga(const char* path);
  bool LoadTgaFromMemory(const void* data, size_t size);
  bool LoadTga(File& file);
  void Convert(int32_t code);
  void Free();
  void Reset();
};

}  // namespace KCORE
