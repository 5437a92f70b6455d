#pragma once
// Sound banks: our own binary format, its checked reader and its writer
// (used by the bank tool).
//
// File layout, every integer and float little-endian:
//   header   "KSBK", u32 version (1), u32 bank id, u32 file size, u32 chunk count
//   chunks   u32 tag, u32 payload size, payload; each payload starts with a
//            u32 record count, records follow back to back:
//   "PARM"   parameter: u32 id, f32 default, f32 minimum, f32 maximum
//   "GRUP"   state or switch group: u32 id, u32 kind (0 state, 1 switch),
//            u32 default state, u32 n, n × u32 state id
//   "BUS "   bus: u32 id, u32 parent (0: the master), u32 volume parameter (0: none),
//            f32 gain, u32 n, n × {u32 state group, u32 state, f32 gain}
//   "SOND"   sound: u32 id, u32 media id, u32 bus, u32 flags (1 loop, 2 3D),
//            f32 gain, f32 pitch, f32 reference distance, f32 maximum distance,
//            u32 switch group, u32 switch state (0, 0: always),
//            u32 n curves, each {u32 parameter, u32 target (0 gain, 1 pitch),
//            u32 m points, m × {f32 x, f32 y}}
//   "EVNT"   event: u32 id, u32 n, n × {u32 action, u32 target, u32 value}
//   "MDIA"   media: u32 id (a file "<id>.wem" beside the bank)
//   "EFCT"   effect (optional chunk): u32 owner kind (0 sound, 1 bus), u32 owner,
//            u32 plug-in company, u32 plug-in id, u32 level parameter (0: none),
//            u32 n, n × {u32 parameter name hash, f32 value}
//   "SRCE"   generated source (optional chunk): u32 sound, u32 plug-in company,
//            u32 plug-in id, u32 n, n × {u32 parameter name hash, f32 value}
// A bank holds each chunk at most once; the reader refuses any count, size or
// offset that does not fit in the bytes it was given, and names the bank.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound/SoundTypes.h"

namespace PLATFORM {
namespace SOUND {

constexpr uint32_t kBankVersion = 1;
constexpr uint32_t kBankHeaderSize = 20;
// Bounds that keep a hostile bank's allocations small.
constexpr uint32_t kBankMaxRecords = 65536;
constexpr uint32_t kBankMaxCurvePoints = 256;
constexpr uint32_t kBankMaxEffectParameters = 8;

struct BankParameter {
  uint32_t id = 0;
  float defaultValue = 0.0f;
  float minValue = 0.0f;
  float maxValue = 1.0f;
};

enum class GroupKind : uint32_t { State = 0, Switch = 1 };

struct BankGroup {
  uint32_t id = 0;
  GroupKind kind = GroupKind::State;
  uint32_t defaultState = 0;
  SoundVector<uint32_t> states;
};

// A bus's gain while a state group is in one state (a duck when below 1).
struct BankBusStateGain {
  uint32_t stateGroup = 0;
  uint32_t state = 0;
  float gain = 1.0f;
};

struct BankBus {
  uint32_t id = 0;
  uint32_t parent = 0;
  uint32_t volumeParameter = 0;  // a parameter whose value scales the bus's gain
  float gain = 1.0f;
  SoundVector<BankBusStateGain> stateGains;
};

enum class CurveTarget : uint32_t { Gain = 0, Pitch = 1 };

struct BankCurvePoint {
  float x = 0.0f;
  float y = 0.0f;
};

// A piecewise-linear curve over a parameter; held flat beyond its ends. Its
// value multiplies the sound's gain or pitch.
struct BankCurve {
  uint32_t parameter = 0;
  CurveTarget target = CurveTarget::Gain;
  SoundVector<BankCurvePoint> points;  // x strictly increasing
};
float EvaluateCurve(const BankCurve& curve, float x);

namespace SoundFlags {
constexpr uint32_t Loop = 1;
constexpr uint32_t Positioned = 2;
constexpr uint32_t Known = Loop | Positioned;
}  // namespace SoundFlags

struct BankSound {
  uint32_t id = 0;
  uint32_t media = 0;
  uint32_t bus = 0;
  uint32_t flags = 0;
  float gain = 1.0f;
  float pitch = 1.0f;
  float referenceDistance = 1.0f;
  float maxDistance = 1000.0f;
  uint32_t switchGroup = 0;  // plays only while the object's switch is switchState
  uint32_t switchState = 0;
  SoundVector<BankCurve> curves;
};

enum class ActionType : uint32_t {
  Play = 1,      // target: sound
  Stop = 2,      // target: sound (0: every sound the object plays)
  SetState = 3,  // target: state group, value: state
  SetSwitch = 4, // target: switch group, value: state (on the posting object)
  StopAll = 5,   // every object's sounds
};

struct BankAction {
  ActionType type = ActionType::Play;
  uint32_t target = 0;
  uint32_t value = 0;
};

struct BankEvent {
  uint32_t id = 0;
  SoundVector<BankAction> actions;
};

enum class EffectOwner : uint32_t { Sound = 0, Bus = 1 };

// A named setting of an effect: the HashName of its name and its value.
struct BankEffectParameter {
  uint32_t name = 0;
  float value = 0.0f;
};

// An effect plug-in a sound or a bus plays through, named by company and id
// (SoundEffects.h lists the engine's). A plug-in the engine lacks or the
// program did not register leaves the sound dry.
struct BankEffect {
  EffectOwner ownerKind = EffectOwner::Sound;
  uint32_t owner = 0;  // sound or bus id
  uint32_t company = 0;
  uint32_t plugin = 0;
  uint32_t levelParameter = 0;  // a meter writes the level it measures here
  SoundVector<BankEffectParameter> parameters;
};

// A sound whose signal a source plug-in generates instead of media
// (SoundSources.h lists the engine's), with its settings. Unknown or
// unregistered, the sound does not play.
struct BankSource {
  uint32_t sound = 0;
  uint32_t company = 0;
  uint32_t plugin = 0;
  SoundVector<BankEffectParameter> parameters;
};

struct BankData {
  uint32_t bankId = 0;
  SoundVector<BankParameter> parameters;
  SoundVector<BankGroup> groups;
  SoundVector<BankBus> buses;
  SoundVector<BankSound> sounds;
  SoundVector<BankEvent> events;
  SoundVector<uint32_t> media;
  SoundVector<BankEffect> effects;
  SoundVector<BankSource> sources;
};

// Parses `size` bytes. On refusal returns false and `error` says, naming the
// bank (`name`) and what was wrong; `out` is then left empty.
bool ReadBank(const void* bytes, std::size_t size, const char* name, BankData& out, std::string* error);

// The bank's bytes; false (with `error`) for data the reader would refuse
// (unknown action or flag, unordered curve points, oversized tables).
bool WriteBank(const BankData& bank, std::vector<uint8_t>& out, std::string* error);

}  // namespace SOUND
}  // namespace PLATFORM
