// Reads damaged DDS images into textures of the recording graphics layer.
// The input is XORed over a valid mip-mapped DXT1 image, so the search starts
// in the header's sizes, level count, flags and pixel format.
#include "kcore/debug/Fatal.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"
#include "platform/graphics/RecordingDevice.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const std::vector<uint8_t>& BaseImage() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> d(128, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&d[at], &v, 4); };
    put(0, 0x20534444);
    put(4, 124);
    put(8, 0x21007);
    put(12, 16);
    put(16, 16);
    put(28, 5);
    put(76, 32);
    put(80, 4);
    put(84, 0x31545844);
    d.resize(128 + 8 * (16 + 4 + 1 + 1 + 1), 0x5A);
    return d;
  }();
  return image;
}

bool Continue(const char*, int, const char*) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PLATFORM::RecordingDevice* layer = [] {
    auto* device = new PLATFORM::RecordingDevice;
    device->SetLogging(false);
    KGRAPHICS::Dev::Instance().SetDevice(device);
    KCORE::SetFatalErrorHandler(&Continue);
    return device;
  }();
  (void)layer;
  std::vector<uint8_t> bytes = BaseImage();
  if (size > bytes.size()) bytes.resize(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] ^= data[i];
  // The reader takes the quality from the device (never initialised here).
  static KGRAPHICS::LegacyDevice* device = new KGRAPHICS::LegacyDevice;
  device->textureQuality = size & 1 ? 1 : 3;
  if (KGRAPHICS::DevTexture* texture =
          KGRAPHICS::DevTexture::CreateFromMemory(bytes.data(), uint32_t(bytes.size()), 0x8000))
    KGRAPHICS::DevTexture::Release(texture, true);
  return 0;
}
