#pragma once
// Media decoding: WAV, FLAC and Ogg Vorbis files held in memory, read by
// libsndfile through a reader that never goes beyond the bytes it was given.

#include <cstdint>
#include <string>

namespace PLATFORM {
namespace SOUND {

// Decoded media: interleaved 16-bit samples in hooked memory (HookFree).
struct DecodedMedia {
  int16_t* samples = nullptr;
  uint32_t frames = 0;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
};

// Decodes a WAV, FLAC or Ogg Vorbis file held in memory. Reads go through a
// reader bounded to the given bytes; files of more than two channels, odd
// rates or more than `maxFrames` frames are refused with a reason, and so is
// Ogg Vorbis unless `vorbis` (its codec is registered).
bool DecodeMedia(const void* bytes, uint64_t size, uint64_t maxFrames, bool vorbis, DecodedMedia* out,
                 std::string* error);

}  // namespace SOUND
}  // namespace PLATFORM
