// Generated sources (their table, their signals and the buffers a bank's
// sounds play), the codecs the program registers, the motion engine's
// set-up and the list of everything registered.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "SoundEngineImpl.h"

namespace PLATFORM {
namespace SOUND {

namespace {

// Each parameter lists its name, minimum, maximum and default. The number before the list is how
// many of them GetSourceSetting searches, so it must change along with the list.
const SourcePluginInfo kSourcePlugins[] = {
    {0, 100, "Sine", SourceKind::Sine, 3,
     {{"frequency", 20.0f, 20000.0f, 440.0f},
      {"level", 0.0f, 1.0f, 0.25f},
      {"duration", 0.001f, kSourceMaxDuration, 1.0f}}},
    {0, 101, "Silence", SourceKind::Silence, 1, {{"duration", 0.001f, kSourceMaxDuration, 1.0f}}},
};

// The one motion source and, below it, the one motion device that the Register calls accept; other
// ids get UnknownId.
constexpr PluginId kMotionGenerator{0, 405};
constexpr PluginId kMotionRumble{0, 406};

// Without a table entry only the numbers can be given. The text is cut to fit the buffer, never
// written past it.
std::string SourceName(const SourcePluginInfo* info, const BankSource& s) {
  char text[160];
  if (info != nullptr) {
    std::snprintf(text, sizeof text, "source plug-in %s (company %u, id %u)", info->name, s.company, s.plugin);
  } else {
    std::snprintf(text, sizeof text, "source plug-in company %u id %u", s.company, s.plugin);
  }
  return text;
}

// A meter's peaks of a mono buffer, one a block (as media keep them).
SoundVector<float> SourcePeaks(const SoundVector<int16_t>& samples) {
  // Rounded up, so a last, partly filled block still gets a peak. The peaks start at zero, which
  // leaves silence at zero.
  SoundVector<float> peaks((samples.size() + kSoundMeterBlock - 1) / kSoundMeterBlock);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    int v = samples[i];
    // The sample is widened to int before it is negated, so -32768 becomes 32768 and gives exactly
    // 1.0.
    float level = static_cast<float>(v < 0 ? -v : v) / 32768.0f;
    float& peak = peaks[i / kSoundMeterBlock];
    peak = std::max(peak, level);
  }
  return peaks;
}

}  // namespace

// Returns a pointer into the static table, which stays valid for the whole run. Null means the
// engine does not generate this source; PlaySourcePlugin relies on that to leave such ids to the
// host's callbacks.
const SourcePluginInfo* FindSourcePlugin(uint32_t company, uint32_t id) {
  for (const SourcePluginInfo& info : kSourcePlugins) {
    if (info.company == company && info.id == id) return &info;
  }
  return nullptr;
}

const SourcePluginInfo* GetSourcePlugins(uint32_t* count) {
  *count = static_cast<uint32_t>(std::size(kSourcePlugins));
  return kSourcePlugins;
}

// Finds the parameter by its text in the table, then the bank's value by the hash of that name. A
// given value is clamped to the table's range: a sine frequency of 5 becomes 20. If the bank gives
// none, the default applies, and a name the plug-in lacks yields 0.
float GetSourceSetting(const SourcePluginInfo& info, const BankSource& source, const char* name) {
  for (uint32_t i = 0; i < info.parameterCount; ++i) {
    const EffectParameterInfo& p = info.parameters[i];
    if (std::strcmp(p.name, name) != 0) continue;
    const uint32_t key = HashName(name);
    for (const BankEffectParameter& given : source.parameters) {
      if (given.name == key) return std::clamp(given.value, p.minValue, p.maxValue);
    }
    return p.defaultValue;
  }
  return 0.0f;
}

// Builds the whole mono signal in memory. A sine's length is adjusted to whole periods so that its
// end meets its start when it loops; the result may thus differ slightly from the duration asked
// for.
SoundVector<int16_t> GenerateSource(const SourcePluginInfo& info, const BankSource& source, uint32_t sampleRate) {
  const double rate = sampleRate > 0 ? sampleRate : 48000;
  const double duration = GetSourceSetting(info, source, "duration");
  auto frames = static_cast<std::size_t>(std::max(1.0, std::round(duration * rate)));
  if (info.kind == SourceKind::Silence) return SoundVector<int16_t>(frames, 0);
  const double frequency = GetSourceSetting(info, source, "frequency");
  const double level = GetSourceSetting(info, source, "level");
  // At least one period is kept. At 440 Hz, 0.001 s and a rate of 48000, 0.44 periods rounds to 0
  // and is raised to 1, and the next line makes that 109 frames instead of the 48 first computed.
  const double periods = std::max(1.0, std::round(duration * frequency));
  frames = static_cast<std::size_t>(std::max(1.0, std::round(periods * rate / frequency)));
  SoundVector<int16_t> out(frames);
  // The phase advance per frame in radians. Multiplying it by the index, rather than summing it
  // up, keeps rounding errors from piling up over a long signal. With the default level of 0.25
  // the peaks come to about 8192.
  const double step = 2.0 * 3.14159265358979323846 * frequency / rate;
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<int16_t>(std::lround(32767.0 * level * std::sin(step * static_cast<double>(i))));
  return out;
}

bool SoundEngine::Impl::IsRegistered(PluginType type, uint32_t company, uint32_t id) const {
  for (const PluginRegistration& r : registrations) {
    if (r.type == type && r.company == company && r.id == id) return true;
  }
  return false;
}

// Registering again changes nothing. The type is part of the key, so the same company and id may
// stand once under each type.
void SoundEngine::Impl::Register(PluginType type, uint32_t company, uint32_t id) {
  if (!IsRegistered(type, company, id)) registrations.push_back({type, company, id});
}

// Keeps sourceBuffers index for index with data.sources, because SourceBufferFor uses one index
// for both. A source that fails keeps its slot with buffer 0 and does not stop the rest of the
// bank.
void SoundEngine::Impl::MakeSourceBuffers(SoundLoadedBank& bank) {
  bank.sourceBuffers.resize(bank.data.sources.size());
  for (std::size_t i = 0; i < bank.data.sources.size(); ++i) {
    const BankSource& s = bank.data.sources[i];
    SoundMediaBuffer& m = bank.sourceBuffers[i];
    m.id = s.sound;
    const SourcePluginInfo* info = FindSourcePlugin(s.company, s.plugin);
    if (info == nullptr) {
      Message("sound bank \"" + bank.name + "\": sound " + std::to_string(s.sound) + " names " +
              SourceName(nullptr, s) + ", which the engine does not have: it does not play");
      continue;
    }
    SoundVector<int16_t> samples = GenerateSource(*info, s, settings.sampleRate);
    const auto bytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
    // Clears any earlier error, so the check after alGenBuffers sees only that call's result.
    alGetError();
    alGenBuffers(1, &m.buffer);
    if (alGetError() != AL_NO_ERROR) {
      m.buffer = 0;
      continue;
    }
    alBufferData(m.buffer, AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(bytes),
                 static_cast<ALsizei>(settings.sampleRate));
    if (alGetError() != AL_NO_ERROR) {
      alDeleteBuffers(1, &m.buffer);
      m.buffer = 0;
      continue;
    }
    // Reached only after a successful upload, so the bank's byte total counts just the buffers
    // that exist.
    m.bytes = bytes;
    m.peaks = SourcePeaks(samples);
    bank.bytes += bytes;
  }
}

// Null has two meanings, told apart by refused: false says that no generated source belongs to
// this sound, true says that one does but cannot play, being unknown, unregistered or without a
// buffer. Registration is checked at each call, so a plug-in registered after the bank loaded
// still works.
const SoundMediaBuffer* SoundEngine::Impl::SourceBufferFor(const SoundLoadedBank& bank, const BankSound& sound,
                                                           bool* refused) {
  *refused = false;
  for (std::size_t i = 0; i < bank.data.sources.size(); ++i) {
    const BankSource& s = bank.data.sources[i];
    if (s.sound != sound.id) continue;
    *refused = true;
    const SourcePluginInfo* info = FindSourcePlugin(s.company, s.plugin);
    if (info == nullptr) return nullptr;  // said when the bank loaded
    if (!IsRegistered(PluginType::Source, s.company, s.plugin)) {
      bool said = false;
      // Each unregistered plug-in is reported once, however often its sounds are asked for.
      for (const PluginId& p : sourcesSaid) said = said || (p.company == s.company && p.id == s.plugin);
      if (!said) {
        sourcesSaid.push_back({s.company, s.plugin});
        Message(SourceName(info, s) + " is not registered: its sounds do not play");
      }
      return nullptr;
    }
    const SoundMediaBuffer& m = bank.sourceBuffers[i];
    if (m.buffer == 0) return nullptr;
    *refused = false;
    return &m;
  }
  return nullptr;
}

// Accepts only the Vorbis codec and reports any other id. A repeated call succeeds without adding
// a second entry.
Result SoundEngine::RegisterCodec(uint32_t company, uint32_t codecId) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  if (company != kCodecVorbis.company || codecId != kCodecVorbis.id) {
    impl_->Message("RegisterCodec: no codec company " + std::to_string(company) + " id " + std::to_string(codecId));
    return Result::UnknownId;
  }
  impl_->Register(PluginType::Codec, company, codecId);
  return Result::Success;
}

bool SoundEngine::IsCodecRegistered(uint32_t company, uint32_t codecId) const {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  return impl_->IsRegistered(PluginType::Codec, company, codecId);
}

Result SoundEngine::RegisterMotionPlugin(uint32_t company, uint32_t pluginId) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  if (company != kMotionGenerator.company || pluginId != kMotionGenerator.id) {
    impl_->Message("RegisterMotionPlugin: no motion plug-in company " + std::to_string(company) + " id " +
                   std::to_string(pluginId));
    return Result::UnknownId;
  }
  impl_->Register(PluginType::MotionSource, company, pluginId);
  return Result::Success;
}

Result SoundEngine::RegisterMotionDevice(uint32_t company, uint32_t deviceId) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  if (company != kMotionRumble.company || deviceId != kMotionRumble.id) {
    impl_->Message("RegisterMotionDevice: no motion device company " + std::to_string(company) + " id " +
                   std::to_string(deviceId));
    return Result::UnknownId;
  }
  impl_->Register(PluginType::MotionDevice, company, deviceId);
  return Result::Success;
}

// The device must have gone through RegisterMotionDevice first, otherwise UnknownId. A second call
// replaces the player's earlier device and leaves the listener as it was.
Result SoundEngine::AddPlayerMotionDevice(uint32_t player, uint32_t company, uint32_t deviceId) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (player >= kMaxPlayers) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  if (!impl_->IsRegistered(PluginType::MotionDevice, company, deviceId)) return Result::UnknownId;
  SoundMotionPlayer& p = impl_->motionPlayers[player];
  p.hasDevice = true;
  p.device = {company, deviceId};
  return Result::Success;
}

// Needs no device: the listener is stored either way, but GetPlayerMotionDevice reports it only
// once the player has one.
Result SoundEngine::SetPlayerListener(uint32_t player, uint32_t listener) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (player >= kMaxPlayers || listener >= kMaxListeners) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  impl_->motionPlayers[player].listener = listener;
  return Result::Success;
}

// Either output may be null when the caller does not want it. On false neither is written.
bool SoundEngine::GetPlayerMotionDevice(uint32_t player, PluginId* device, uint32_t* listener) const {
  if (impl_ == nullptr || player >= kMaxPlayers) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  const SoundMotionPlayer& p = impl_->motionPlayers[player];
  if (!p.hasDevice) return false;
  if (device != nullptr) *device = p.device;
  if (listener != nullptr) *listener = p.listener;
  return true;
}

bool SoundEngine::IsListenerMotionOn(uint32_t index) const {
  if (impl_ == nullptr || index >= kMaxListeners) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  return impl_->listeners[index].motionOn;
}

// Returns the full count even when fewer entries fit: with 5 registered and a capacity of 3, it
// writes 3 and returns 5. A capacity of 0 writes nothing, so out may then be null and the call
// just asks for the size.
uint32_t SoundEngine::GetRegisteredPlugins(PluginRegistration* out, uint32_t capacity) const {
  if (impl_ == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  const auto& list = impl_->registrations;
  for (uint32_t i = 0; i < capacity && i < list.size(); ++i) out[i] = list[i];
  return static_cast<uint32_t>(list.size());
}

}  // namespace SOUND
}  // namespace PLATFORM
