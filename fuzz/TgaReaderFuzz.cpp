// Reads damaged TGA images. The input is XORed over a valid run-length,
// colour-mapped image (and may run past its end), so the search starts in
// the header fields, the colour map and the packets.
#include "kgraphics/texture/Image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

const std::vector<uint8_t>& BaseImage() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> t = {0, 1, 9, 0, 0, 4, 0, 24, 0, 0, 0, 0, 4, 0, 4, 0, 8, 0};
    for (int i = 0; i < 12; ++i) t.push_back(uint8_t(i * 20));
    const uint8_t packets[] = {0x83, 1, 0x02, 0, 1, 2, 0x88, 3};
    t.insert(t.end(), packets, packets + sizeof packets);
    return t;
  }();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = BaseImage();
  if (size > bytes.size()) bytes.resize(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] ^= data[i];
  KCORE::Image image;
  if (image.LoadTgaFromMemory(bytes.data(), bytes.size())) {
    for (int32_t code : {18, 5, 2, 32, 4}) image.Convert(code);
  }
  return 0;
}
