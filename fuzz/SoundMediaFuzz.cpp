// Decodes damaged media. The input is XORed over a short valid WAV file (it
// may run past its end), so the search starts in the RIFF chunks and the
// format fields; whatever decodes stays within the frame bound it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sound/SoundMedia.h"
#include "platform/sound/SoundTypes.h"

namespace {

const std::vector<uint8_t>& SoundMediaFuzzBase() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(v >> 8));
    };
    const uint32_t frames = 64;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    u32(36 + frames * 2);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(1);
    u32(22050);
    u32(44100);
    u16(2);
    u16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(i * 1000));
    return out;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes = SoundMediaFuzzBase();
  if (size > bytes.size()) bytes.resize(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] ^= data[i];
  PLATFORM::SOUND::DecodedMedia media;
  std::string error;
  constexpr uint64_t kMaxFrames = 1u << 16;
  if (PLATFORM::SOUND::DecodeMedia(bytes.data(), bytes.size(), kMaxFrames, true, &media, &error)) {
    if (media.frames == 0 || media.frames > kMaxFrames || media.channels < 1 || media.channels > 2) std::abort();
    volatile int16_t last = media.samples[media.frames * media.channels - 1];
    (void)last;
    PLATFORM::SOUND::HookFree(media.samples);
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
