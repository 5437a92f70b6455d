// The sound layer against OpenAL driven directly: 64 looping voices whose
// positions and parameters change every frame, ten seconds of 60 frames
// rendered through a loopback device. The peer does the same by hand: one
// source per voice, the same gain and pitch curve, positions already in the
// listener's frame, on a context of its own made current for its thread.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SideBySide.h"
#include "platform/sound/SoundEngine.h"

namespace {

using namespace PLATFORM::SOUND;

constexpr int kMixVoices = 64;
constexpr int kMixFrames = 600;         // ten seconds at 60 frames a second
constexpr uint32_t kMixRate = 48000;
// 48000 / 60 is exactly 800 sample frames, so 600 frames render 480,000 of them, ten seconds with
// no rounding drift.
constexpr uint32_t kMixFrameSamples = kMixRate / 60;

// One second of a 440 Hz sine at 48 kHz. The buffer holds a whole number of cycles, 440, so its
// end meets its start and the looping voices wrap without a click.
std::vector<int16_t> MixTone() {
  std::vector<int16_t> s(kMixRate);
  for (uint32_t i = 0; i < kMixRate; ++i) s[i] = int16_t(8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / kMixRate));
  return s;
}

// Wraps the samples as a mono 16-bit PCM WAV. The shifts write each number low byte first, as RIFF
// wants, whatever the host's byte order.
std::vector<uint8_t> MixWav(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36. The 48,000 samples add 96,000 bytes, giving 96,036.
  u32(36 + uint32_t(samples.size() * 2));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(1);
  u32(kMixRate);
  u32(kMixRate * 2);
  u16(2);
  u16(16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  u32(uint32_t(samples.size() * 2));
  for (int16_t v : samples) u16(uint16_t(v));
  return out;
}

class MixFiles : public FileLocationResolver, public BlockingIoHook {
 public:
  // Descriptors carry a pointer to the vector stored here. Map nodes stay put when other names are
  // added, but an entry must not be erased or refilled while a descriptor to it is in use.
  std::map<std::string, std::vector<uint8_t>> files;
  uint32_t device = 0;
  Result Open(const char* name, OpenMode, const FileFlags*, bool& sync, FileDescriptor& out) override {
    sync = true;
    auto it = files.find(name);
    if (it == files.end()) return Result::Fail;
    out.size = it->second.size();
    out.handle = &it->second;
    out.deviceId = device;
    return Result::Success;
  }
  // Builds the name from the id, so media 1 becomes "1.wem" unless the codec is the bank one.
  // `flags` is read unconditionally here and must not be null.
  Result Open(uint32_t id, OpenMode mode, const FileFlags* flags, bool& sync, FileDescriptor& out) override {
    return Open((std::to_string(id) + (flags->codecId == kCodecBank ? ".bnk" : ".wem")).c_str(), mode, flags, sync,
                out);
  }
  // All or nothing: a range that runs past the end of the file fails and copies no bytes, so there
  // are no short reads.
  Result Read(FileDescriptor& f, uint64_t at, void* buffer, uint32_t size) override {
    auto* bytes = static_cast<std::vector<uint8_t>*>(f.handle);
    if (at + size > bytes->size()) return Result::Fail;
    std::memcpy(buffer, bytes->data() + at, size);
    return Result::Success;
  }
  Result Write(FileDescriptor&, uint64_t, const void*, uint32_t) override { return Result::Fail; }
  Result Close(FileDescriptor&) override { return Result::Success; }
};

void* MixAllocate(void*, std::size_t size) { return std::malloc(size); }
void MixFree(void*, void* block) { std::free(block); }

// Voice v's place and speed parameter at frame f: circles round the listener.
void MixVoiceAt(int v, int f, float* x, float* z, float* speed) {
  // 64 voices at 0.098 radians apart span about 6.27, nearly a full circle. A voice turns 0.01 per
  // frame, about 6 radians over the 600 frames.
  float angle = 0.01f * float(f) + 0.098f * float(v);
  float radius = 5.0f + float(v % 8);
  *x = radius * std::cos(angle);
  *z = radius * std::sin(angle);
  *speed = 50.0f + 50.0f * std::sin(0.02f * float(f) + float(v));
}

void BM_SoundMixVsOpenAL(benchmark::State& state) {
  // The layer.
  MixFiles files;
  BankData bank;
  bank.parameters.push_back({HashName("Speed"), 0.0f, 0.0f, 100.0f});
  BankSound sound;
  sound.id = HashName("Tone");
  sound.media = 1;
  sound.flags = SoundFlags::Loop | SoundFlags::Positioned;
  BankCurve gain{HashName("Speed"), CurveTarget::Gain, {}};
  // These two curves must stay in step with the peer's hand-written gain and pitch formulas, or
  // the two sides no longer mix the same sound.
  gain.points.push_back({0.0f, 0.25f});
  gain.points.push_back({100.0f, 1.0f});
  BankCurve pitch{HashName("Speed"), CurveTarget::Pitch, {}};
  pitch.points.push_back({0.0f, 1.0f});
  pitch.points.push_back({100.0f, 2.0f});
  sound.curves.push_back(gain);
  sound.curves.push_back(pitch);
  bank.sounds.push_back(sound);
  BankEvent event;
  event.id = HashName("Play_Tone");
  event.actions.push_back({ActionType::Play, sound.id, 0});
  bank.events.push_back(event);
  bank.media.push_back(1);
  std::vector<uint8_t> bytes;
  WriteBank(bank, bytes, nullptr);
  files.files["Mix.bnk"] = bytes;
  std::vector<int16_t> tone = MixTone();
  // The name has to match what Open makes of media id 1, the id given to the sound and listed in
  // the bank's media.
  files.files["1.wem"] = MixWav(tone);
  StreamManager streams;
  streams.SetFileLocationResolver(&files);
  // The device's id must be stored before the engine loads anything, because Open copies it into
  // each descriptor.
  files.device = streams.CreateDevice(DeviceSettings{}, &files);
  MemoryHooks hooks;
  hooks.allocate = MixAllocate;
  hooks.free = MixFree;
  InitSettings settings;
  settings.output = OutputKind::Loopback;
  settings.sampleRate = kMixRate;
  settings.maxVoices = kMixVoices;
  SoundEngine engine;
  if (engine.Init(settings, hooks, &streams) != Result::Success || engine.LoadBank("Mix.bnk", nullptr) != Result::Success) {
    state.SkipWithError("the sound layer did not start");
    return;
  }
  engine.SetListenerPosition(0, ListenerPosition{});
  // Object ids start at 1, so voice v is object v + 1 here and in the timed loop. The events are
  // posted once, outside the timing; the sound loops, so it needs no restart between iterations.
  for (int v = 0; v < kMixVoices; ++v) {
    engine.RegisterGameObject(GameObjectId(v + 1), "voice");
    engine.PostEvent(event.id, GameObjectId(v + 1));
  }

  // The peer: its own loopback device and context, current on this thread
  // only while it runs.
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  auto setThreadContext = reinterpret_cast<ALCboolean(ALC_APIENTRY*)(ALCcontext*)>(alcGetProcAddress(nullptr, "alcSetThreadContext"));
  ALCdevice* device = open ? open(nullptr) : nullptr;
  // The format must agree with the `mix` buffer: interleaved stereo floats at 48 kHz. HRTF is
  // turned off for the peer, and the closing 0 ends the list.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, ALCint(kMixRate), ALC_HRTF_SOFT, ALC_FALSE,
                               ALC_MONO_SOURCES, kMixVoices, 0};
  ALCcontext* context = device ? alcCreateContext(device, attributes) : nullptr;
  // A missing open function leaves the device null, and a null device leaves the context null, so
  // this one test covers all three.
  if (context == nullptr || setThreadContext == nullptr || render == nullptr) {
    state.SkipWithError("no OpenAL loopback device for the peer");
    return;
  }
  setThreadContext(context);
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_MONO16, tone.data(), ALsizei(tone.size() * 2), ALsizei(kMixRate));
  ALuint sources[kMixVoices];
  alGenSources(kMixVoices, sources);
  for (ALuint s : sources) {
    alSourcei(s, AL_BUFFER, ALint(buffer));
    alSourcei(s, AL_LOOPING, AL_TRUE);
    // Relative sources take their positions in the listener's frame, so the peer never has to
    // place a listener.
    alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcePlay(s);
  }
  // Null removes this thread's override, so later al calls here fall back to the process-wide
  // context.
  setThreadContext(nullptr);

  // Two floats per sample frame, 1,600 in all. Both sides render into this same buffer in turn.
  std::vector<float> mix(2 * kMixFrameSamples);
  BENCH::SideBySide compare(state);
  for (auto _ : state) {
    compare.Run(
        [&] {
          for (int f = 0; f < kMixFrames; ++f) {
            for (int v = 0; v < kMixVoices; ++v) {
              float x, z, speed;
              MixVoiceAt(v, f, &x, &z, &speed);
              engine.SetPosition(GameObjectId(v + 1), {x, 0.0f, z}, {0.0f, 0.0f, 1.0f});
              engine.SetRtpcValue(HashName("Speed"), speed, GameObjectId(v + 1));
            }
            engine.RenderLoopback(mix.data(), kMixFrameSamples);
          }
          benchmark::DoNotOptimize(mix.data());
        },
        [&] {
          setThreadContext(context);
          for (int f = 0; f < kMixFrames; ++f) {
            for (int v = 0; v < kMixVoices; ++v) {
              float x, z, speed;
              MixVoiceAt(v, f, &x, &z, &speed);
              // Straight lines through the same end points as the bank's curves: speed 50 gives t
              // = 0.5, a gain of 0.625 and a pitch of 1.5.
              float t = speed / 100.0f;
              // OpenAL's listener looks along negative z, so the z handed to the layer is negated
              // here.
              alSource3f(sources[v], AL_POSITION, x, 0.0f, -z);
              alSourcef(sources[v], AL_GAIN, 0.25f + 0.75f * t);
              alSourcef(sources[v], AL_PITCH, 1.0f + t);
            }
            // The count is in sample frames, 800, not in floats.
            render(device, mix.data(), ALCsizei(kMixFrameSamples));
          }
          benchmark::DoNotOptimize(mix.data());
          setThreadContext(nullptr);
        });
  }
  compare.Report(1e6, "ms_per_10s");
  // Sources and buffers are deleted through the current context, so it is set again first. The
  // sources go before the buffer, since a buffer still attached to a source cannot be deleted, and
  // the context goes before its device.
  setThreadContext(context);
  alDeleteSources(kMixVoices, sources);
  alDeleteBuffers(1, &buffer);
  setThreadContext(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}
BENCHMARK(BM_SoundMixVsOpenAL)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
