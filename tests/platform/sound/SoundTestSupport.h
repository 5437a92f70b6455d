/*
 * Gives the sound tests everything they need around an engine without touching disk or an audio
 * device. Synthesised WAV or Vorbis bytes go into an in-memory file map, which serves as both the
 * name resolver and the blocking reader of the stream manager. The rig joins that map, counting
 * memory hooks and a message log to a loopback engine, whose output is pulled as interleaved
 * stereo. The measuring functions at the end turn such a mix into an RMS, a peak or a frequency.
 * Files must be filled before they are opened, and the engine must be stopped before its blocks
 * are counted.
 */
#pragma once
// In-memory files for the sound layer's tests: a resolver and blocking I/O
// over named byte blocks, WAV synthesis, and measures of a rendered mix.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/sound/SoundEngine.h"
#include "gtest/gtest.h"

namespace SOUNDTEST {

using namespace PLATFORM::SOUND;

// A 16-bit mono WAV file's bytes.
inline std::vector<uint8_t> MakeWav(const std::vector<int16_t>& samples, uint32_t rate) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    // Lowest byte first, whatever the machine's own order: 0x1234 is written as 34 12 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  uint32_t data = uint32_t(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The size of all that follows this field: 4 bytes for "WAVE", 24 for the format chunk, 8 for
  // the data chunk's header, then the samples.
  u32(36 + data);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  // Bytes per second: one channel of two bytes per sample, which is also the 2 written next.
  u32(rate * 2);
  u16(2);
  u16(16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  u32(data);
  for (int16_t s : samples) u16(uint16_t(s));
  return out;
}

// One second of a sine at `hz`, peak `amplitude` (0..1): a whole number of
// periods, so it loops without a click.
inline std::vector<uint8_t> MakeSineWav(double hz, double amplitude, uint32_t rate = 48000) {
  // One second of samples holds whole periods only when hz is a whole number; 440.5 Hz would end
  // half-way through a period.
  std::vector<int16_t> s(rate);
  for (uint32_t i = 0; i < rate; ++i)
    s[i] = int16_t(std::lround(32767.0 * amplitude * std::sin(2.0 * 3.14159265358979 * hz * i / rate)));
  return MakeWav(s, rate);
}

// One second of a sine at `hz`, peak `amplitude`, as mono Ogg Vorbis bytes
// (written by libsndfile into memory); empty when this libsndfile has no
// Vorbis encoder.
inline std::vector<uint8_t> MakeSineVorbis(double hz, double amplitude, uint32_t rate = 48000) {
  // A growing byte block with a position, which the callbacks below present to libsndfile as a
  // file.
  struct Sink {
    std::vector<uint8_t> bytes;
    sf_count_t pos = 0;
  } sink;
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* u) { return sf_count_t(static_cast<Sink*>(u)->bytes.size()); };
  io.seek = [](sf_count_t offset, int whence, void* u) {
    auto* s = static_cast<Sink*>(u);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : sf_count_t(s->bytes.size());
    // A position before the start is refused without moving. One past the end is allowed, and a
    // later write fills the gap by growing the block.
    if (base + offset < 0) return sf_count_t(-1);
    s->pos = base + offset;
    return s->pos;
  };
  io.read = [](void* ptr, sf_count_t count, void* u) {
    auto* s = static_cast<Sink*>(u);
    sf_count_t left = sf_count_t(s->bytes.size()) - s->pos;
    // After a seek past the end, left is negative and the read gives 0 bytes.
    sf_count_t n = count < left ? count : (left > 0 ? left : 0);
    if (n > 0) std::memcpy(ptr, s->bytes.data() + s->pos, std::size_t(n));
    s->pos += n;
    return n;
  };
  io.write = [](const void* ptr, sf_count_t count, void* u) {
    auto* s = static_cast<Sink*>(u);
    // Grows only when the write passes the end, so writing over earlier bytes keeps those after
    // them.
    if (std::size_t(s->pos + count) > s->bytes.size()) s->bytes.resize(std::size_t(s->pos + count));
    std::memcpy(s->bytes.data() + s->pos, ptr, std::size_t(count));
    s->pos += count;
    return count;
  };
  io.tell = [](void* u) { return static_cast<Sink*>(u)->pos; };
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = 1;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
  if (file == nullptr) return {};
  std::vector<float> s(rate);
  for (uint32_t i = 0; i < rate; ++i) s[i] = float(amplitude * std::sin(2.0 * 3.14159265358979 * hz * i / rate));
  sf_writef_float(file, s.data(), sf_count_t(s.size()));
  // Closing finishes the Ogg stream through the write callback, so the bytes are complete only
  // after it, and sink must outlive it.
  sf_close(file);
  return sink.bytes;
}

struct MemoryFile {
  std::vector<uint8_t> bytes;
};

// Files by name and by "<id>.bnk"/"<id>.wem".
class MemoryFiles : public FileLocationResolver, public BlockingIoHook {
 public:
  // An open descriptor points at the vector inside this map. Adding other names keeps it valid,
  // but removing or refilling an entry while it is open does not.
  std::map<std::string, std::vector<uint8_t>> files;
  // Copied into each descriptor, so it must hold the id CreateDevice returned before a file is
  // opened.
  uint32_t deviceId = 0;
  int opens = 0;
  int closes = 0;

  Result Open(const char* name, OpenMode mode, const FileFlags*, bool& syncOpen, FileDescriptor& out) override {
    syncOpen = true;
    auto it = files.find(name);
    if (mode != OpenMode::Read || it == files.end()) return Result::Fail;
    out.size = it->second.size();
    out.handle = &it->second;
    out.deviceId = deviceId;
    ++opens;
    return Result::Success;
  }
  Result Open(uint32_t id, OpenMode mode, const FileFlags* flags, bool& syncOpen, FileDescriptor& out) override {
    // Without flags, or with the bank codec, the id names a bank; otherwise it names media, so 7
    // becomes "7.wem".
    std::string name = std::to_string(id) + (flags && flags->codecId != kCodecBank ? ".wem" : ".bnk");
    return Open(name.c_str(), mode, flags, syncOpen, out);
  }
  Result Read(FileDescriptor& file, uint64_t position, void* buffer, uint32_t size) override {
    auto* bytes = static_cast<std::vector<uint8_t>*>(file.handle);
    // The position is checked first, so the subtraction cannot wrap. With 10 bytes, reading 4 at 8
    // fails because only 2 are left; there are no partial reads.
    if (position > bytes->size() || size > bytes->size() - position) return Result::Fail;
    std::memcpy(buffer, bytes->data() + position, size);
    return Result::Success;
  }
  Result Write(FileDescriptor&, uint64_t, const void*, uint32_t) override { return Result::Fail; }
  Result Close(FileDescriptor&) override {
    ++closes;
    return Result::Success;
  }
};

// The context is an int counting live blocks, raised here and lowered in TestFree, so it returns
// to zero when every block has been freed.
inline void* TestAllocate(void* context, std::size_t size) {
  ++*static_cast<int*>(context);
  return std::malloc(size);
}
inline void TestFree(void* context, void* block) {
  // Freeing null is allowed and leaves the count alone, since no block was given for it.
  if (block != nullptr) --*static_cast<int*>(context);
  std::free(block);
}

// One engine on a loopback device over in-memory files, and the messages it
// gave. Fill `files` first, then Start; Stop checks every block the hooks
// gave went back.
struct LoopbackRig {
  bool Start(uint32_t sampleRate, GameObjectId object, bool effects = true) {
    streams.SetFileLocationResolver(&files);
    // The same object finds the files and reads them; the new device's id links the two.
    files.deviceId = streams.CreateDevice(DeviceSettings{}, &files);
    hooks.allocate = TestAllocate;
    hooks.free = TestFree;
    hooks.context = &liveBlocks;
    // Set before Init, so messages given during start-up are kept as well.
    engine.SetMessageHook(
        [](const char* text, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(text); },
        &messages);
    InitSettings settings;
    settings.output = OutputKind::Loopback;
    settings.sampleRate = sampleRate;
    settings.effects = effects;
    if (engine.Init(settings, hooks, &streams) != Result::Success) return false;
    engine.SetListenerPosition(0, ListenerPosition{});  // origin, facing +z, y up
    return engine.RegisterGameObject(object, "object") == Result::Success;
  }
  void Stop() {
    engine.Term();
    EXPECT_EQ(liveBlocks, 0) << "every block the hooks gave went back";
  }
  std::vector<float> Render(uint32_t frames) {
    std::vector<float> mix(2 * size_t(frames));
    EXPECT_EQ(engine.RenderLoopback(mix.data(), frames), Result::Success);
    return mix;
  }
  // Counts the messages containing the text, not its occurrences: a message that has it twice
  // counts once.
  int Said(const char* part) const {
    int n = 0;
    for (const std::string& m : messages) n += m.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  MemoryFiles files;
  StreamManager streams;
  MemoryHooks hooks;
  int liveBlocks = 0;
  std::vector<std::string> messages;
  // Last, so it is destroyed before the log, counter and streams it refers to.
  SoundEngine engine;
};

// Root-mean-square of one channel of interleaved stereo.
inline double ChannelRms(const std::vector<float>& mix, int channel) {
  double sum = 0.0;
  std::size_t n = mix.size() / 2;
  for (std::size_t i = 0; i < n; ++i) sum += double(mix[2 * i + channel]) * mix[2 * i + channel];
  // An empty mix gives 0 instead of dividing by zero.
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

inline double PeakAbs(const std::vector<float>& mix) {
  double peak = 0.0;
  for (float v : mix) peak = std::max(peak, double(std::fabs(v)));
  return peak;
}

// Frequency from upward zero crossings of one channel.
inline double ChannelFrequency(const std::vector<float>& mix, int channel, uint32_t rate) {
  std::size_t n = mix.size() / 2;
  int crossings = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = 1; i < n; ++i) {
    // Zero counts as below, so a sample exactly at zero makes one crossing and not two, and pure
    // silence makes none.
    if (mix[2 * (i - 1) + channel] <= 0.0f && mix[2 * i + channel] > 0.0f) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  // The crossings enclose one period fewer than their number. Three of them at frames 100, 200 and
  // 300 span 2 periods in 200 frames, which at 48000 Hz is 480 Hz. Measuring from first to last
  // leaves out the partial periods at both ends.
  return double(crossings - 1) * rate / double(last - first);
}

}  // namespace SOUNDTEST
