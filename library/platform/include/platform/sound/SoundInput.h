#pragma once
// The sound engine's audio input source: a voice whose samples come from the
// host through callbacks instead of from media (a video's sound track, a
// generated tone). The host installs the callbacks once, registers the
// source's plug-in id, and plays the source on a game object; the engine then
// asks, for the voice's playing id, its format once (at the first mix after
// the play, so the host can note the id first) and its gain and samples as it
// mixes. A format without speakers ends the voice with a message.
//
// The callbacks run on the thread that mixes: the caller of RenderAudio (or
// RenderLoopback). They may meet a playing id the host already stopped.

#include <cstdint>

#include "platform/sound/SoundTypes.h"

namespace PLATFORM {
namespace SOUND {

struct AudioInputFormat {
  uint32_t sampleRate = 48000;
  // Speaker bits: 0x1 left, 0x2 right, 0x4 centre, 0x8 low frequency,
  // 0x10 back left, 0x20 back right. 0x3 stereo, 0x3F 5.1.
  uint32_t channelMask = 0x3;
  // The host's format word, kept as given (32-bit float samples are what the
  // engine reads whatever it says).
  uint32_t formatWord = 0;
};

// Status answers of the execute callback.
constexpr uint32_t kAudioInputNoMoreData = 2;
constexpr uint32_t kAudioInputDataReady = 45;

constexpr uint32_t kAudioInputMaxChannels = 6;

struct AudioInputBuffer {
  uint32_t channelMask = 0;            // as the format said
  uint32_t maxFrames = 0;              // each channel's capacity
  float* channels[kAudioInputMaxChannels] = {};  // one buffer a speaker bit, low bit first
  uint32_t validFrames = 0;            // filled by the callback
  uint32_t status = kAudioInputNoMoreData;
};

using AudioInputExecute = void (*)(PlayingId id, void* context, AudioInputBuffer* buffer);
using AudioInputGetFormat = void (*)(PlayingId id, void* context, AudioInputFormat* format);
using AudioInputGetGain = float (*)(PlayingId id, void* context);

struct AudioInputCallbacks {
  AudioInputExecute execute = nullptr;
  AudioInputGetFormat getFormat = nullptr;
  AudioInputGetGain getGain = nullptr;
  void* context = nullptr;
};

// How several positions of one object are heard.
enum class MultiPositionType : uint32_t { SingleSource = 0, MultiSources = 1, MultiDirections = 2 };

}  // namespace SOUND
}  // namespace PLATFORM
