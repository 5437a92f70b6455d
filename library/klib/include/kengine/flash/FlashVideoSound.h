#pragma once
// The sound track of menu videos, played through the sound engine's audio
// input source: the video player hands each stream a PCM source, and the
// sound engine pulls samples from it through three callbacks (format, data,
// gain) keyed by the playing id the engine gave the stream's source.
//
// Threads: the sound engine calls the callbacks on its own thread (its
// RenderAudio or its loopback render); the streams' Start, Stop and Pause come
// from the video player. The playing-id map and each stream's state are
// guarded by the system's lock, which is never held while calling the sound
// engine (whose own lock is held around the callbacks), so a callback for a
// stream that stopped meanwhile answers silence. Streams go before their
// system.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kcore/time/Timer.h"
#include "platform/sound/SoundEngine.h"

namespace KFLASH {

// Decoded samples of a video, one buffer per channel (32-bit float).
class FlashVideoPcmSource {
 public:
  virtual ~FlashVideoPcmSource() = default;
  // Writes up to `frames` samples into each of `channelCount` buffers and
  // answers how many it wrote (0: none ready now).
  virtual uint32_t GetSamples(float* const* channels, uint32_t channelCount, uint32_t frames) = 0;
};

struct FlashSoundPosition {
  PLATFORM::SOUND::Vector position;
  PLATFORM::SOUND::Vector orientation{0.0f, 0.0f, 1.0f};
};

class FlashVideoSoundSystem;

class FlashVideoSound {
 public:
  enum State : uint32_t { Stopped = 0, Playing = 1, Paused = 2 };

  FlashVideoSound(FlashVideoSoundSystem* system, PLATFORM::SOUND::SoundEngine* engine);
  ~FlashVideoSound();
  FlashVideoSound(const FlashVideoSound&) = delete;
  FlashVideoSound& operator=(const FlashVideoSound&) = delete;

  // Registers the stream's game object; false for 0 channels.
  bool CreateOutput(uint32_t channels, uint32_t sampleRate);
  void DestroyOutput();
  // Starts pulling from `source` (held until Stop).
  void Start(std::shared_ptr<FlashVideoPcmSource> source);
  void Stop();
  void Pause(bool pause);
  // Before any sample was delivered 0 of 1000; then the time played since
  // Start in microseconds (rate 1,000,000), paused time left out.
  void GetPosition(uint64_t* samples, uint32_t* rate);
  void SetSpatialInfo(const std::vector<FlashSoundPosition>& positions);
  void SetVolume(float volume);
  float GetVolume() const;

  State GetState() const;
  uint32_t GetChannels() const { return channels_; }
  uint32_t GetSampleRate() const { return sampleRate_; }
  uint64_t GetSamplesDelivered() const;
  PLATFORM::SOUND::PlayingId GetPlayingId() const;
  // The stream's sound-engine object: a number of its own from a range kept
  // for video streams (never derived from an address).
  PLATFORM::SOUND::GameObjectId GetGameObject() const { return gameObject_; }

 private:
  friend class FlashVideoSoundSystem;

  FlashVideoSoundSystem* system_;
  PLATFORM::SOUND::SoundEngine* engine_;
  std::shared_ptr<FlashVideoPcmSource> source_;
  uint32_t channels_ = 0;
  State state_ = Stopped;
  uint64_t samplesDelivered_ = 0;
  uint32_t sampleRate_ = 0;
  float volume_ = 1.0f;
  KCORE::Timer timer_;
  uint64_t playedUs_ = 0;
  PLATFORM::SOUND::PlayingId playingId_ = 0;
  PLATFORM::SOUND::GameObjectId gameObject_ = 0;
  bool outputCreated_ = false;
};

class FlashVideoSoundSystem {
 public:
  // The audio input source's plug-in: company 0, id 200.
  static constexpr uint32_t kPluginCompany = 0;
  static constexpr uint32_t kPluginId = 200;

  // Installs the audio input callbacks and registers the plug-in; a system
  // whose engine is null or refuses the plug-in makes no streams.
  explicit FlashVideoSoundSystem(PLATFORM::SOUND::SoundEngine* engine);
  ~FlashVideoSoundSystem();
  FlashVideoSoundSystem(const FlashVideoSoundSystem&) = delete;
  FlashVideoSoundSystem& operator=(const FlashVideoSoundSystem&) = delete;

  bool IsInitialised() const { return initialised_; }
  // A new stream, or null when not initialised.
  std::unique_ptr<FlashVideoSound> Create();
  // Once a frame: lets the sound engine render.
  void Update();

  // The sound engine's audio input format word for a channel count: 32-bit
  // samples, 4 bytes a channel, the mask 0x3F (5.1), 0x3 (stereo) or 0x4
  // (centre).
  static uint32_t ChannelMask(uint32_t channels);
  static uint32_t FormatWord(uint32_t channels);

  size_t GetPlayingCount() const;

  // The sound engine's audio input callbacks (context: the system). A
  // playing id not in the map answers no data, leaves the format as it is
  // and has the gain 1.
  static void OnExecute(PLATFORM::SOUND::PlayingId id, void* context, PLATFORM::SOUND::AudioInputBuffer* buffer);
  static void OnGetFormat(PLATFORM::SOUND::PlayingId id, void* context, PLATFORM::SOUND::AudioInputFormat* format);
  static float OnGetGain(PLATFORM::SOUND::PlayingId id, void* context);

 private:
  friend class FlashVideoSound;
  void Enter(PLATFORM::SOUND::PlayingId id, FlashVideoSound* stream);
  void Leave(PLATFORM::SOUND::PlayingId id);

  FlashVideoSound* Find(PLATFORM::SOUND::PlayingId id) const;  // mutex_ held

  PLATFORM::SOUND::SoundEngine* engine_;
  bool initialised_ = false;
  mutable std::mutex mutex_;
  std::vector<std::pair<PLATFORM::SOUND::PlayingId, FlashVideoSound*>> playing_;  // sorted by id
};

}  // namespace KFLASH
