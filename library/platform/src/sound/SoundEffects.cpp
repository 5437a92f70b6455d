// Effect plug-ins: the table of those the engine has, their registration,
// and the mixer objects of the effects banks name, made through OpenAL
// Soft's effect extension at the first voice that plays through them.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SoundEngineImpl.h"

namespace PLATFORM {
namespace SOUND {

namespace {

// The echo's longest first tap (AL_ECHO_MAX_DELAY).
constexpr float kEffectMaxEchoDelay = 0.207f;

// Each row gives company, id, name, kind, the number of settings, and per setting its name,
// minimum, maximum and default. Company and id together form the key: id 110 appears under both 0
// and 256. The number must match the settings listed, because lookups stop there. MakeEffectSlot
// asks for settings by these exact names, and a name missing from the row reads as 0.
const EffectPluginInfo kEffectPlugins[] = {
    {0, 106, "Delay", EffectKind::Echo, 4,
     {{"delay", 0.0f, kEffectMaxEchoDelay, 0.1f},
      {"feedback", 0.0f, 0.99f, 0.5f},
      {"damping", 0.0f, 0.99f, 0.0f},
      {"mix", 0.0f, 1.0f, 0.5f}}},
    {0, 118, "RoomVerb", EffectKind::Reverb, 2, {{"decay", 0.1f, 20.0f, 1.49f}, {"mix", 0.0f, 1.0f, 0.3f}}},
    {0, 108, "Compressor", EffectKind::Compressor, 0, {}},
    {0, 109, "Expander", EffectKind::PassThrough, 0, {}},
    {0, 115, "Matrix Reverb", EffectKind::Reverb, 2, {{"decay", 0.1f, 20.0f, 2.5f}, {"mix", 0.0f, 1.0f, 0.3f}}},
    {0, 105, "Parametric EQ", EffectKind::Equalizer, 3,
     {{"low", 0.126f, 7.943f, 1.0f}, {"mid", 0.126f, 7.943f, 1.0f}, {"high", 0.126f, 7.943f, 1.0f}}},
    {0, 110, "Peak Limiter", EffectKind::Compressor, 0, {}},
    {256, 110, "Futz", EffectKind::LoFi, 3,
     {{"edge", 0.0f, 1.0f, 0.3f}, {"gain", 0.01f, 1.0f, 0.7f}, {"mix", 0.0f, 1.0f, 1.0f}}},
    {0, 125, "Flanger", EffectKind::Flanger, 4,
     {{"rate", 0.0f, 10.0f, 0.27f},
      {"depth", 0.0f, 1.0f, 1.0f},
      {"feedback", -0.99f, 0.99f, -0.5f},
      {"mix", 0.0f, 1.0f, 0.5f}}},
    {0, 126, "Guitar Distortion", EffectKind::Distortion, 3,
     {{"edge", 0.0f, 1.0f, 0.2f}, {"gain", 0.01f, 1.0f, 0.5f}, {"mix", 0.0f, 1.0f, 1.0f}}},
    {0, 131, "Tremolo", EffectKind::RingModulator, 2, {{"rate", 0.0f, 8000.0f, 4.0f}, {"mix", 0.0f, 1.0f, 0.5f}}},
    {0, 129, "Meter", EffectKind::Meter, 0, {}},
    {0, 130, "Time Stretch", EffectKind::PitchShifter, 3,
     {{"semitones", -12.0f, 12.0f, 0.0f}, {"cents", -50.0f, 50.0f, 0.0f}, {"mix", 0.0f, 1.0f, 1.0f}}},
};

// Null info is allowed and gives a text with the numbers alone. snprintf cuts a text too long for
// the buffer.
std::string EffectName(const EffectPluginInfo* info, const BankEffect& e) {
  char text[160];
  if (info != nullptr) {
    std::snprintf(text, sizeof text, "effect plug-in %s (company %u, id %u)", info->name, e.company, e.plugin);
  } else {
    std::snprintf(text, sizeof text, "effect plug-in company %u id %u", e.company, e.plugin);
  }
  return text;
}

// The share of the effect's output in the mix; 1 for plug-ins without the
// setting.
float EffectMix(const EffectPluginInfo& info, const BankEffect& e) {
  // The row is searched first because GetEffectSetting returns 0 for a setting the plug-in lacks,
  // which would silence a compressor or equalizer instead of passing it in full.
  for (uint32_t i = 0; i < info.parameterCount; ++i) {
    if (std::strcmp(info.parameters[i].name, "mix") == 0) return GetEffectSetting(info, e, "mix");
  }
  return 1.0f;
}

}  // namespace

// The result points into the static table, so it stays valid and must not be freed; null means no
// such plug-in.
const EffectPluginInfo* FindEffectPlugin(uint32_t company, uint32_t id) {
  for (const EffectPluginInfo& info : kEffectPlugins) {
    if (info.company == company && info.id == id) return &info;
  }
  return nullptr;
}

const EffectPluginInfo* GetEffectPlugins(uint32_t* count) {
  *count = static_cast<uint32_t>(std::size(kEffectPlugins));
  return kEffectPlugins;
}

// For these kinds the effect's output takes the place of part of the direct sound, so
// AttachEffects turns the direct path down. Echo, reverb and flanger are added on top of an
// unchanged direct sound.
bool IsInsertEffect(EffectKind kind) {
  switch (kind) {
    case EffectKind::Compressor:
    case EffectKind::Equalizer:
    case EffectKind::Distortion:
    case EffectKind::LoFi:
    case EffectKind::RingModulator:
    case EffectKind::PitchShifter:
      return true;
    default:
      return false;
  }
}

// The bank stores settings by the hash of their name. A given value is clamped to the table's
// range and an absent one takes the default: for the "Delay" row, a feedback of 1.5 becomes 0.99,
// and none at all becomes 0.5.
float GetEffectSetting(const EffectPluginInfo& info, const BankEffect& effect, const char* name) {
  for (uint32_t i = 0; i < info.parameterCount; ++i) {
    const EffectParameterInfo& p = info.parameters[i];
    if (std::strcmp(p.name, name) != 0) continue;
    const uint32_t key = HashName(name);
    for (const BankEffectParameter& given : effect.parameters) {
      if (given.name == key) return std::clamp(given.value, p.minValue, p.maxValue);
    }
    return p.defaultValue;
  }
  return 0.0f;
}

void SoundEngine::Impl::InitEffects() {
  // Each early return leaves efx.present unset, and AttachEffects then plays sounds without
  // effects and says so once.
  if (!settings.effects || !alcIsExtensionPresent(device, "ALC_EXT_EFX")) return;
  auto find = [](const char* name) { return alGetProcAddress(name); };
  efx.genEffects = reinterpret_cast<LPALGENEFFECTS>(find("alGenEffects"));
  efx.deleteEffects = reinterpret_cast<LPALDELETEEFFECTS>(find("alDeleteEffects"));
  efx.effecti = reinterpret_cast<LPALEFFECTI>(find("alEffecti"));
  efx.effectf = reinterpret_cast<LPALEFFECTF>(find("alEffectf"));
  efx.genSlots = reinterpret_cast<LPALGENAUXILIARYEFFECTSLOTS>(find("alGenAuxiliaryEffectSlots"));
  efx.deleteSlots = reinterpret_cast<LPALDELETEAUXILIARYEFFECTSLOTS>(find("alDeleteAuxiliaryEffectSlots"));
  efx.sloti = reinterpret_cast<LPALAUXILIARYEFFECTSLOTI>(find("alAuxiliaryEffectSloti"));
  efx.slotf = reinterpret_cast<LPALAUXILIARYEFFECTSLOTF>(find("alAuxiliaryEffectSlotf"));
  efx.genFilters = reinterpret_cast<LPALGENFILTERS>(find("alGenFilters"));
  efx.deleteFilters = reinterpret_cast<LPALDELETEFILTERS>(find("alDeleteFilters"));
  efx.filteri = reinterpret_cast<LPALFILTERI>(find("alFilteri"));
  efx.filterf = reinterpret_cast<LPALFILTERF>(find("alFilterf"));
  // All or nothing: once present is set, the rest of the code calls these pointers without testing
  // them.
  if (!efx.genEffects || !efx.deleteEffects || !efx.effecti || !efx.effectf || !efx.genSlots || !efx.deleteSlots ||
      !efx.sloti || !efx.slotf || !efx.genFilters || !efx.deleteFilters || !efx.filteri || !efx.filterf)
    return;
  ALCint sends = 0;
  alcGetIntegerv(device, ALC_MAX_AUXILIARY_SENDS, 1, &sends);
  if (sends < 1) return;
  // The cap keeps send numbers within SoundVoice::sends, which ReleaseBankEffects walks up to
  // kSoundMaxSends.
  efx.maxSends = std::min<uint32_t>(static_cast<uint32_t>(sends), kSoundMaxSends);
  alGetError();
  // This filter is optional. If it cannot be made, effects still work, but the direct sound stays
  // at full level beside insert effects.
  efx.genFilters(1, &dryFilter);
  if (alGetError() == AL_NO_ERROR) {
    efx.filteri(dryFilter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
    if (alGetError() != AL_NO_ERROR) {
      efx.deleteFilters(1, &dryFilter);
      dryFilter = 0;
    }
  } else {
    dryFilter = 0;
  }
  efx.present = true;
}

void SoundEngine::Impl::TermEffects() {
  // The filter has to go while the function table is still filled. ReleaseBankEffects calls
  // through the same table, so banks that own slots must be freed before this runs.
  if (dryFilter != 0) efx.deleteFilters(1, &dryFilter);
  dryFilter = 0;
  efx = SoundEfx{};
}

bool SoundEngine::Impl::IsEffectRegistered(uint32_t company, uint32_t plugin) const {
  return IsRegistered(PluginType::Effect, company, plugin);
}

// One message per company and id, whatever the text: after a plug-in has been reported for one
// reason, a second reason is not reported. This keeps a sound that plays often from flooding the
// log.
void SoundEngine::Impl::SayOnceFor(const BankEffect& effect, const std::string& text) {
  for (const PluginId& p : effectsSaid) {
    if (p.company == effect.company && p.id == effect.plugin) return;
  }
  effectsSaid.push_back({effect.company, effect.plugin});
  Message(text);
}

bool SoundEngine::Impl::VoiceUsesEffect(const SoundVoice& voice, const BankEffect& effect) const {
  // An effect on a sound touches just that sound. An effect on a bus touches every sound whose
  // chain of parents passes through it, so a sound on a child bus is matched one step further up.
  if (effect.ownerKind == EffectOwner::Sound) return voice.sound->id == effect.owner;
  uint32_t busId = voice.sound->bus;
  // Bus id 0 ends the chain. The limit of 16 steps ends the walk even if the parents form a loop.
  for (int depth = 0; busId != 0 && depth < 16; ++depth) {
    if (busId == effect.owner) return true;
    const BankBus* bus = FindBus(busId);
    if (bus == nullptr) break;
    busId = bus->parent;
  }
  return false;
}

void SoundEngine::Impl::MakeEffectSlot(const BankEffect& e, const EffectPluginInfo& info, SoundEffectSlot& slot) {
  // Set before anything can fail, so that a failed slot is not tried again for each new voice.
  slot.tried = true;
  auto setting = [&](const char* name) { return GetEffectSetting(info, e, name); };
  // Clears older errors. From here each stage runs only if the one before it succeeded.
  alGetError();
  efx.genEffects(1, &slot.effect);
  bool made = alGetError() == AL_NO_ERROR;
  if (made) {
    switch (info.kind) {
      case EffectKind::Echo:
        // The type comes first in each case, because an effect object accepts only the parameters
        // of its current type.
        efx.effecti(slot.effect, AL_EFFECT_TYPE, AL_EFFECT_ECHO);
        // Both taps together: one echo every `delay`, fading by `feedback`.
        efx.effectf(slot.effect, AL_ECHO_DELAY, setting("delay"));
        efx.effectf(slot.effect, AL_ECHO_LRDELAY, 0.0f);
        efx.effectf(slot.effect, AL_ECHO_FEEDBACK, setting("feedback"));
        efx.effectf(slot.effect, AL_ECHO_DAMPING, setting("damping"));
        break;
      case EffectKind::Reverb:
        efx.effecti(slot.effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
        // The EAX reverb is preferred and the standard one is the fallback. Reading the error here
        // also clears it, so a refused EAX type does not fail the check after the switch.
        if (alGetError() == AL_NO_ERROR) {
          efx.effectf(slot.effect, AL_EAXREVERB_DECAY_TIME, setting("decay"));
        } else {
          efx.effecti(slot.effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
          efx.effectf(slot.effect, AL_REVERB_DECAY_TIME, setting("decay"));
        }
        break;
      case EffectKind::Flanger:
        efx.effecti(slot.effect, AL_EFFECT_TYPE, AL_EFFECT_FLANGER);
        efx.effectf(slot.effect, AL_FLANGER_RATE, setting("rate"));
        efx.effectf(slot.effect, AL_FLANGER_DEPTH, setting("depth"));
        efx.effectf(slot.effect, AL_FLANGER_FEEDBACK, setting("feedback"));
        break;
      case EffectKind::Compressor:
        efx.effecti(slot.effect, AL_EFFECT_TYPE, AL_EFFECT_COMPRESSOR);
        efx.effecti(slot.effect, AL_COMPRESSOR_ONOFF, AL_TRUE);
        break;
      case EffectKind::Equalizer:
        efx.effecti(slot.effect, AL_EFFECT_TYPE, AL_EFFECT_EQUALIZER);
        // The gains are linear factors: 0.126 is about -18 dB, 7.943 about +18 dB, and the default
        // of 1.0 leaves a band as it was.
        efx.effectf(slot.effect, AL_EQUALIZER_LOW_GAIN, setting("low"));
        // OpenAL's equalizer has two middle bands; the single "mid" setting drives both.
        efx.effectf(slot.effect, AL_EQUALIZER_MID1_GAIN, setting("mid"));
        efx.effectf(slot.effect, AL_EQUALIZER_MID2_GAIN, setting("mid"));
        efx.effectf(slot.effect, AL_EQUALIZER_HIGH_GAIN, setting("high"));
        break;
      case EffectKind::Distortion:
      case EffectKind::LoFi:
        efx.effecti(slot.effect, AL_EFFECT_TYPE, AL_EFFECT_DISTORTION);
        efx.effectf(slot.effect, AL_DISTORTION_EDGE, setting("edge"));
        efx.effectf(slot.effect, AL_DISTORTION_GAIN, setting("gain"));
        if (info.kind == EffectKind::LoFi) {
          // A small speaker: little below 500 Hz or above 3.4 kHz.
          efx.effectf(slot.effect, AL_DISTORTION_LOWPASS_CUTOFF, 3400.0f);
          efx.effectf(slot.effect, AL_DISTORTION_EQCENTER, 1500.0f);
          efx.effectf(slot.effect, AL_DISTORTION_EQBANDWIDTH, 1200.0f);
        }
        break;
      case EffectKind::RingModulator:
        efx.effecti(slot.effect, AL_EFFECT_TYPE, AL_EFFECT_RING_MODULATOR);
        efx.effectf(slot.effect, AL_RING_MODULATOR_FREQUENCY, setting("rate"));
        // OpenAL's default cutoff is 800 Hz, which would take the low end out of the sound.
        efx.effectf(slot.effect, AL_RING_MODULATOR_HIGHPASS_CUTOFF, 0.0f);
        efx.effecti(slot.effect, AL_RING_MODULATOR_WAVEFORM, AL_RING_MODULATOR_SINUSOID);
        break;
      case EffectKind::PitchShifter:
        efx.effecti(slot.effect, AL_EFFECT_TYPE, AL_EFFECT_PITCH_SHIFTER);
        // OpenAL takes whole semitones and cents here, so the cast drops the fraction: 3.7 becomes
        // 3 and -3.7 becomes -3.
        efx.effecti(slot.effect, AL_PITCH_SHIFTER_COARSE_TUNE, static_cast<ALint>(setting("semitones")));
        efx.effecti(slot.effect, AL_PITCH_SHIFTER_FINE_TUNE, static_cast<ALint>(setting("cents")));
        break;
      // AttachEffects returns before asking for a slot of these kinds, so there is nothing to set
      // up.
      case EffectKind::PassThrough:
      case EffectKind::Meter:
        break;
    }
    // OpenAL keeps the first error until it is read, so this one check covers all the calls in the
    // switch.
    made = alGetError() == AL_NO_ERROR;
  }
  if (made) {
    efx.genSlots(1, &slot.slot);
    made = alGetError() == AL_NO_ERROR;
    if (!made) slot.slot = 0;
  }
  if (made) {
    // The slot copies the effect's settings at this call, so they must be complete by now; a later
    // change to the effect object would not be heard until it is attached again.
    efx.sloti(slot.slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(slot.effect));
    efx.slotf(slot.slot, AL_EFFECTSLOT_GAIN, EffectMix(info, e));
    made = alGetError() == AL_NO_ERROR;
  }
  // Undoes whatever was made. A slot of 0 with tried set tells AttachEffects to pass this effect
  // by from now on.
  if (!made) {
    if (slot.slot != 0) efx.deleteSlots(1, &slot.slot);
    if (slot.effect != 0) efx.deleteEffects(1, &slot.effect);
    slot.slot = 0;
    slot.effect = 0;
    SayOnceFor(e, EffectName(&info, e) + " cannot be mixed on this output: sounds play without it");
  }
}

// Connects a new voice to its effects, one OpenAL send each: first those on the sound itself, then
// those on its bus, then on each parent outwards. That order decides which effects are lost when
// the sends run out. `dry` collects how much direct sound remains.
void SoundEngine::Impl::AttachEffects(SoundVoice& voice) {
  uint32_t sendCount = 0;
  float dry = 1.0f;
  auto apply = [&](SoundLoadedBank& bank, std::size_t index) {
    const BankEffect& e = bank.data.effects[index];
    const EffectPluginInfo* info = FindEffectPlugin(e.company, e.plugin);
    if (info == nullptr) {
      SayOnceFor(e, EffectName(info, e) + " is not one this engine has: sounds play without it");
      return;
    }
    if (!IsEffectRegistered(e.company, e.plugin)) {
      SayOnceFor(e, EffectName(info, e) + " is not registered: sounds play without it");
      return;
    }
    // Neither kind changes the sound, so they use no send and work even on an output without
    // effects. UpdateMeters reads the meters on its own.
    if (info->kind == EffectKind::PassThrough || info->kind == EffectKind::Meter) return;
    if (!efx.present) {
      if (!saidNoEffects) Message("the sound output mixes no effects: sounds play without them");
      saidNoEffects = true;
      return;
    }
    SoundEffectSlot& slot = bank.effectSlots[index];
    // Made for the first voice and then shared by every later voice that plays through the same
    // effect.
    if (!slot.tried) MakeEffectSlot(e, *info, slot);
    if (slot.slot == 0) return;
    // With 2 sends and one effect each on the sound, its bus and the parent bus, the parent's
    // effect is the one left out.
    if (sendCount >= efx.maxSends) {
      if (!saidSends)
        Message("a sound plays through more effects than the output's " + std::to_string(efx.maxSends) +
                " sends: the outer ones are left out");
      saidSends = true;
      return;
    }
    alSource3i(voice.source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slot.slot), static_cast<ALint>(sendCount),
               AL_FILTER_NULL);
    // The index equals the send number, which ReleaseBankEffects needs to disconnect the voice.
    voice.sends[sendCount++] = slot.slot;
    // The lowest remainder wins; the shares are not multiplied. Inserts with a mix of 0.3 and 0.5
    // leave 0.7 and 0.5, so dry becomes 0.5. Effects that got no send never reach this line and so
    // do not lower it.
    if (IsInsertEffect(info->kind)) dry = std::min(dry, 1.0f - EffectMix(*info, e));
  };
  auto applyAll = [&](EffectOwner kind, uint32_t owner) {
    // All loaded banks are searched, so an effect in one bank can apply to a sound or bus that
    // another bank defines.
    for (SoundLoadedBank* bank : banks) {
      for (std::size_t i = 0; i < bank->data.effects.size(); ++i) {
        const BankEffect& e = bank->data.effects[i];
        if (e.ownerKind == kind && e.owner == owner) apply(*bank, i);
      }
    }
  };
  applyAll(EffectOwner::Sound, voice.sound->id);
  uint32_t busId = voice.sound->bus;
  // The same walk as in VoiceUsesEffect. The two must stay alike, or meters would follow other
  // voices than the effects do.
  for (int depth = 0; busId != 0 && depth < 16; ++depth) {
    applyAll(EffectOwner::Bus, busId);
    const BankBus* bus = FindBus(busId);
    if (bus == nullptr) break;
    busId = bus->parent;
  }
  if (dry < 1.0f && dryFilter != 0) {
    // One filter object serves all voices, because OpenAL copies its settings when it is attached
    // to a source. The high-frequency gain of 1 makes this a plain volume change.
    efx.filterf(dryFilter, AL_LOWPASS_GAIN, dry);
    efx.filterf(dryFilter, AL_LOWPASS_GAINHF, 1.0f);
    alSourcei(voice.source, AL_DIRECT_FILTER, static_cast<ALint>(dryFilter));
  }
}

void SoundEngine::Impl::ReleaseBankEffects(SoundLoadedBank& bank) {
  for (SoundEffectSlot& slot : bank.effectSlots) {
    if (slot.slot != 0) {
      // Voices still connected are detached first, since OpenAL refuses to delete a slot that a
      // source is using. Those voices play on without the effect.
      for (SoundVoice& v : voices) {
        for (uint32_t i = 0; i < kSoundMaxSends; ++i) {
          if (v.sends[i] != slot.slot) continue;
          alSource3i(v.source, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, static_cast<ALint>(i), AL_FILTER_NULL);
          v.sends[i] = 0;
        }
      }
      efx.deleteSlots(1, &slot.slot);
    }
    if (slot.effect != 0) efx.deleteEffects(1, &slot.effect);
    // Also clears `tried`, and keeps a second call from deleting the same objects again.
    slot = SoundEffectSlot{};
  }
}

// Sets each registered meter's parameter to the level of the loudest voice playing through it now.
// The level comes from the block peaks stored at load, not from the mixed output: voices at peak
// 0.5 with gain 0.8 and peak 0.3 with gain 1 give 0.4. With nothing playing it writes 0, so the
// meter falls back.
void SoundEngine::Impl::UpdateMeters() {
  for (const SoundLoadedBank* bank : banks) {
    for (const BankEffect& e : bank->data.effects) {
      if (e.levelParameter == 0) continue;
      const EffectPluginInfo* info = FindEffectPlugin(e.company, e.plugin);
      if (info == nullptr || info->kind != EffectKind::Meter || !IsEffectRegistered(e.company, e.plugin)) continue;
      float level = 0.0f;
      for (const SoundVoice& v : voices) {
        if (v.stopped || v.media == nullptr || !VoiceUsesEffect(v, e)) continue;
        ALint state = AL_STOPPED, offset = 0;
        alGetSourcei(v.source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) continue;
        alGetSourcei(v.source, AL_SAMPLE_OFFSET, &offset);
        // The offset counts sample frames, as the peaks built in LoadBankNow do, so the division
        // finds the block being heard. An offset beyond the last block adds nothing.
        std::size_t block = static_cast<std::size_t>(offset < 0 ? 0 : offset) / kSoundMeterBlock;
        if (block < v.media->peaks.size()) level = std::max(level, v.media->peaks[block] * v.gain);
      }
      // The level is held to the parameter's own range when the parameter is found, and passed on
      // unclamped otherwise.
      if (const BankParameter* p = FindParameter(e.levelParameter)) level = std::clamp(level, p->minValue, p->maxValue);
      SetGlobalParameter(e.levelParameter, level);
    }
  }
}

// Only plug-ins in the table can be registered. AttachEffects checks registration when it connects
// a voice, so voices already connected are not changed.
Result SoundEngine::RegisterEffectPlugin(uint32_t company, uint32_t pluginId) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  if (FindEffectPlugin(company, pluginId) == nullptr) {
    impl_->Message("RegisterEffectPlugin: no effect plug-in company " + std::to_string(company) + " id " +
                   std::to_string(pluginId));
    return Result::UnknownId;
  }
  impl_->Register(PluginType::Effect, company, pluginId);
  return Result::Success;
}

bool SoundEngine::IsEffectPluginRegistered(uint32_t company, uint32_t pluginId) const {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  return impl_->IsEffectRegistered(company, pluginId);
}

// Returns how many are registered, not how many were written: with 3 registered and a capacity of
// 2, two are written and 3 is returned. A capacity of 0 leaves `out` untouched, so a first call
// can ask for the size.
uint32_t SoundEngine::GetRegisteredEffectPlugins(PluginId* out, uint32_t capacity) const {
  if (impl_ == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  // The effects among every registration, in their order.
  uint32_t count = 0;
  for (const PluginRegistration& r : impl_->registrations) {
    if (r.type != PluginType::Effect) continue;
    if (count < capacity) out[count] = {r.company, r.id};
    ++count;
  }
  return count;
}

// Tells whether the output can mix effects. A plug-in must still be registered before it is heard.
bool SoundEngine::AreEffectsAvailable() const { return impl_ != nullptr && impl_->efx.present; }

}  // namespace SOUND
}  // namespace PLATFORM
