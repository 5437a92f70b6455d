#pragma once
// The source plug-ins the engine has, by company and id: signals it
// generates for a bank's sound instead of decoding media (BankSource), and
// the settings a bank may give them. The program registers the ones it uses
// (SoundEngine::RegisterSourcePlugin); until then a sound that names one
// does not play. The bank tool checks its sources against this table.
//
// A generated source is made once, when its bank loads, as a mono buffer at
// the engine's sample rate and played through the normal voice path (bus,
// curves, effects, placement, loop flag).

#include <cstdint>

#include "platform/sound/SoundBank.h"
#include "platform/sound/SoundEffects.h"

namespace PLATFORM {
namespace SOUND {

enum class SourceKind : uint32_t {
  Silence,  // zeros for its duration
  Sine,     // a sine at its frequency and peak level for its duration
};

// The longest signal a source generates, seconds: it is held in memory
// like decoded media.
constexpr float kSourceMaxDuration = 10.0f;

struct SourcePluginInfo {
  uint32_t company = 0;
  uint32_t id = 0;
  const char* name = nullptr;
  SourceKind kind = SourceKind::Silence;
  uint32_t parameterCount = 0;
  EffectParameterInfo parameters[kEffectMaxParameters];
};

// Null for a plug-in the engine does not generate.
const SourcePluginInfo* FindSourcePlugin(uint32_t company, uint32_t id);
const SourcePluginInfo* GetSourcePlugins(uint32_t* count);

// A setting's value on a bank's source: the bank's (clamped to the
// setting's range), else the setting's default; 0 for a name the plug-in
// does not have.
float GetSourceSetting(const SourcePluginInfo& info, const BankSource& source, const char* name);

// The source's signal at `sampleRate`: mono 16-bit samples, at least one.
// A sine's length is rounded to whole periods, so a looping one loops
// without a click.
SoundVector<int16_t> GenerateSource(const SourcePluginInfo& info, const BankSource& source, uint32_t sampleRate);

// The codecs the engine has besides the PCM and FLAC it always reads.
// Media in such a format are decoded only once the program registered the
// codec (SoundEngine::RegisterCodec); until then a bank's media in it are
// refused with a message.
constexpr PluginId kCodecVorbis{0, 4};

}  // namespace SOUND
}  // namespace PLATFORM
