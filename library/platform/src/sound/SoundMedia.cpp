/*
 * Decodes a sound file held in memory into one block of interleaved 16-bit samples. DecodeMedia
 * wraps the bytes in a MediaReader on its own stack, gives libsndfile callbacks that work on it,
 * checks the format libsndfile reports, then reads the frames in a single call into memory from
 * HookAllocate. The result is reset first and filled only on success, so a failed call leaves it
 * empty, with the reason in error if the caller passed one.
 */
#include <sndfile.h>

#include <cstring>

#include "platform/sound/SoundMedia.h"
#include "platform/sound/SoundTypes.h"

namespace PLATFORM {
namespace SOUND {

namespace {

// libsndfile's reads, seeks and length questions, answered from one block of
// bytes and never beyond it.
struct MediaReader {
  const uint8_t* data;
  sf_count_t size;
  sf_count_t pos;
};

sf_count_t MediaReaderLength(void* user) { return static_cast<MediaReader*>(user)->size; }

sf_count_t MediaReaderSeek(sf_count_t offset, int whence, void* user) {
  auto* r = static_cast<MediaReader*>(user);
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->pos : r->size;
  // The range is tested before pos changes, so a refused seek leaves it alone. With size 100,
  // SEEK_END and -10 give 90, while SEEK_END and 1 fail because 1 > 100 - 100.
  if (offset < -base || offset > r->size - base) return -1;
  r->pos = base + offset;
  return r->pos;
}

sf_count_t MediaReaderRead(void* ptr, sf_count_t count, void* user) {
  auto* r = static_cast<MediaReader*>(user);
  if (count <= 0 || r->pos >= r->size) return 0;
  // Reads are cut at the end: 64 bytes asked at position 90 of 100 give 10.
  sf_count_t n = count < r->size - r->pos ? count : r->size - r->pos;
  std::memcpy(ptr, r->data + r->pos, static_cast<std::size_t>(n));
  r->pos += n;
  return n;
}

sf_count_t MediaReaderWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t MediaReaderTell(void* user) { return static_cast<MediaReader*>(user)->pos; }

}  // namespace

bool DecodeMedia(const void* bytes, uint64_t size, uint64_t maxFrames, bool vorbis, DecodedMedia* out,
                 std::string* error) {
  *out = DecodedMedia{};
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (bytes == nullptr || size == 0) return fail("empty media");
  MediaReader reader{static_cast<const uint8_t*>(bytes), static_cast<sf_count_t>(size), 0};
  SF_VIRTUAL_IO io{MediaReaderLength, MediaReaderSeek, MediaReaderRead, MediaReaderWrite, MediaReaderTell};
  SF_INFO info;
  std::memset(&info, 0, sizeof(info));
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &reader);
  if (file == nullptr) return fail("not a WAV, FLAC or Ogg Vorbis file");
  if (!vorbis && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
      (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
    sf_close(file);
    return fail("Ogg Vorbis, whose codec (company 0, id 4) is not registered");
  }
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    return fail("more than two channels");
  }
  if (info.samplerate < 8000 || info.samplerate > 192000) {
    sf_close(file);
    return fail("sample rate out of range");
  }
  if (info.frames <= 0 || static_cast<uint64_t>(info.frames) > maxFrames) {
    sf_close(file);
    return fail("no frames, or too long");
  }
  std::size_t samples = static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels);
  // The frame limit checked above bounds this size. On success the block passes to the caller
  // through out->samples and must go back through HookFree.
  auto* pcm = static_cast<int16_t*>(HookAllocate(samples * sizeof(int16_t)));
  if (pcm == nullptr) {
    sf_close(file);
    return fail("does not fit in the sound memory");
  }
  // Counts frames, not single samples, and may return fewer than the header promised, so
  // out->frames takes this number.
  sf_count_t got = sf_readf_short(file, pcm, info.frames);
  sf_close(file);
  if (got <= 0) {
    HookFree(pcm);
    return fail("no frames could be decoded");
  }
  out->samples = pcm;
  out->frames = static_cast<uint32_t>(got);
  out->channels = static_cast<uint32_t>(info.channels);
  out->sampleRate = static_cast<uint32_t>(info.samplerate);
  return true;
}

}  // namespace SOUND
}  // namespace PLATFORM
