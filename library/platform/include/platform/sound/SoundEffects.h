#pragma once
// The effect plug-ins the engine knows, by company and id: what each does
// and the settings a bank may give it. The program registers the ones it
// uses (SoundEngine::RegisterEffectPlugin); a bank names them on a sound or
// a bus (BankEffect). The bank tool checks its sources against this table.
//
// Effects are mixed by OpenAL Soft's effect extension (EFX). A "send"
// effect (echo, reverb, flanger) adds its output to the dry sound; an
// "insert" effect replaces the dry sound by as much as its mix setting says.
// Pass-through effects leave the sound as it is; the meter also measures the
// level of what plays through it into a parameter.

#include <cstdint>

#include "platform/sound/SoundBank.h"

namespace PLATFORM {
namespace SOUND {

enum class EffectKind : uint32_t {
  Echo,           // send
  Reverb,         // send
  Flanger,        // send
  Compressor,     // insert
  Equalizer,      // insert
  Distortion,     // insert
  LoFi,           // insert: distortion through a narrow band, a small speaker
  RingModulator,  // insert: at mix 0.5 a full-depth tremolo at its rate
  PitchShifter,   // insert
  PassThrough,
  Meter,          // pass-through that measures
};

constexpr uint32_t kEffectMaxParameters = 4;

struct EffectParameterInfo {
  const char* name = nullptr;  // as written in a bank source; a bank keeps HashName(name)
  float minValue = 0.0f;
  float maxValue = 1.0f;
  float defaultValue = 0.0f;
};

struct EffectPluginInfo {
  uint32_t company = 0;
  uint32_t id = 0;
  const char* name = nullptr;
  EffectKind kind = EffectKind::PassThrough;
  uint32_t parameterCount = 0;
  EffectParameterInfo parameters[kEffectMaxParameters];
};

// Null for a plug-in the engine does not have.
const EffectPluginInfo* FindEffectPlugin(uint32_t company, uint32_t id);
// Every plug-in the engine has, `*count` of them.
const EffectPluginInfo* GetEffectPlugins(uint32_t* count);
bool IsInsertEffect(EffectKind kind);

// A setting's value on a bank's effect: the bank's (clamped to the
// setting's range), else the setting's default; 0 for a name the plug-in
// does not have.
float GetEffectSetting(const EffectPluginInfo& info, const BankEffect& effect, const char* name);

}  // namespace SOUND
}  // namespace PLATFORM
