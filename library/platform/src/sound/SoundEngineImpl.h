#pragma once
// The engine's private state, shared by its files.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sound/SoundEffects.h"
#include "platform/sound/SoundEngine.h"
#include "platform/sound/SoundSources.h"

namespace PLATFORM {
namespace SOUND {

// Frames a meter's level is taken over: the peak of each block is kept
// with the media.
constexpr uint32_t kSoundMeterBlock = 512;
// Effects a voice plays through at most (sends asked of the output).
constexpr uint32_t kSoundMaxSends = 4;
// The mixer is only asked for whole groups of this many frames: OpenAL
// Soft's reverb (1.19) steps through a render in multiples of 4 while it
// fades to new settings, and a render of another size can leave it a step
// of none, after which it writes past its buffers.
constexpr uint32_t kSoundRenderGroup = 4;
// Channels of a loopback device's frame (stereo floats).
constexpr uint32_t kSoundRenderChannels = 2;

struct SoundMediaBuffer {
  uint32_t id = 0;
  ALuint buffer = 0;
  uint32_t bytes = 0;
  SoundVector<float> peaks;  // 0..1, one a meter block
};

// A bank effect's mixer objects, made at its first use; `slot` stays 0 when
// they could not be made.
struct SoundEffectSlot {
  bool tried = false;
  ALuint slot = 0;
  ALuint effect = 0;
};

// The effect extension's calls, found at Init.
struct SoundEfx {
  bool present = false;
  uint32_t maxSends = 0;
  LPALGENEFFECTS genEffects = nullptr;
  LPALDELETEEFFECTS deleteEffects = nullptr;
  LPALEFFECTI effecti = nullptr;
  LPALEFFECTF effectf = nullptr;
  LPALGENAUXILIARYEFFECTSLOTS genSlots = nullptr;
  LPALDELETEAUXILIARYEFFECTSLOTS deleteSlots = nullptr;
  LPALAUXILIARYEFFECTSLOTI sloti = nullptr;
  LPALAUXILIARYEFFECTSLOTF slotf = nullptr;
  LPALGENFILTERS genFilters = nullptr;
  LPALDELETEFILTERS deleteFilters = nullptr;
  LPALFILTERI filteri = nullptr;
  LPALFILTERF filterf = nullptr;
};

struct SoundLoadedBank {
  uint32_t bankId = 0;
  std::string name;
  BankData data;
  SoundVector<SoundMediaBuffer> media;
  SoundVector<SoundEffectSlot> effectSlots;  // one for each of data.effects
  // One for each of data.sources, its id the sound's; buffer 0 when the
  // engine has no such plug-in.
  SoundVector<SoundMediaBuffer> sourceBuffers;
  uint64_t bytes = 0;  // counted against the bank memory
};

template <class K, class V>
struct SoundPair {
  K key;
  V value;
};

struct SoundGameObject {
  GameObjectId id = 0;
  uint32_t listenerMask = 0xFFFFFFFFu;
  Vector position;
  Vector orientation{0.0f, 0.0f, 1.0f};
  Vector velocity;
  SoundVector<SoundPair<uint32_t, uint32_t>> switches;
  SoundVector<SoundPair<uint32_t, float>> parameters;
  EnvironmentValue environments[SoundEngine::kMaxEnvironmentsPerObject];
  uint32_t environmentCount = 0;
  // SetMultiplePositions: all of them kept, voices placed at the first.
  SoundVector<ListenerPosition> positions;
  MultiPositionType positionType = MultiPositionType::SingleSource;
};

struct SoundVoice {
  ALuint source = 0;
  GameObjectId object = 0;
  PlayingId playing = 0;
  uint32_t bankId = 0;
  const BankSound* sound = nullptr;
  const SoundMediaBuffer* media = nullptr;
  float gain = 0.0f;  // as last set, before placement
  ALuint sends[kSoundMaxSends] = {};  // effect slots, by send
  bool stopped = false;
};

// A voice of the audio input source: buffers filled from the host's
// callbacks and queued on a streaming source as the mixer needs them.
struct SoundInputVoice {
  ALuint source = 0;
  GameObjectId object = 0;
  PlayingId playing = 0;
  AudioInputFormat format;
  uint32_t channels = 0;           // speaker bits in the format's mask
  SoundVector<ALuint> freeBuffers;  // made, not queued
  uint32_t queuedFrames = 0;
  SoundVector<uint32_t> queuedSizes;  // frames of each queued buffer, oldest first
  bool ended = false;               // the host said no more data
  bool stopped = false;
};

struct SoundListener {
  ListenerPosition position;
  Vector velocity;
  bool spatialised = true;
  bool audioOn = true;
  bool motionOn = true;
  bool enabled = false;
};

struct SoundMotionPlayer {
  bool hasDevice = false;
  PluginId device;
  uint32_t listener = 0;
};

struct SoundBankJob {
  bool load = true;
  std::string name;
  uint32_t bankId = 0;
  BankCallback callback = nullptr;
  void* cookie = nullptr;
};

struct SoundEngine::Impl {
  InitSettings settings;
  StreamManager* streams = nullptr;
  OutputKind output = OutputKind::Device;
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  LPALCRENDERSAMPLESSOFT renderSamples = nullptr;
  uint64_t lastRenderNs = 0;
  SoundVector<float> discard;
  // Frames mixed past the end of the last render, handed out first by the
  // next one: spareFrames of them from spare[spareStart].
  float spare[kSoundRenderGroup * kSoundRenderChannels] = {};
  uint32_t spareStart = 0;
  uint32_t spareFrames = 0;

  // Guards everything below: the bank thread inserts and removes banks.
  mutable std::recursive_mutex lock;
  SoundVector<SoundLoadedBank*> banks;
  uint64_t bankBytes = 0;
  SoundVector<SoundGameObject> objects;
  SoundVector<SoundVoice> voices;
  SoundVector<SoundPair<uint32_t, float>> globalParameters;
  SoundVector<SoundPair<uint32_t, uint32_t>> states;
  SoundVector<uint32_t> bypassedEnvironments;
  SoundListener listeners[kMaxListeners];
  PlayingId nextPlaying = 1;
  AudioInputCallbacks inputCallbacks;
  SoundVector<SoundPair<uint32_t, uint32_t>> sourcePlugins;  // company, plug-in id
  SoundVector<SoundInputVoice> inputVoices;
  SoundVector<float> inputPlanar;
  SoundVector<float> inputInterleaved;

  // Every plug-in registration in order: effects, generated sources, codecs
  // and the motion set-up.
  SoundVector<PluginRegistration> registrations;
  SoundVector<PluginId> sourcesSaid;  // plug-ins whose absence was reported
  SoundMotionPlayer motionPlayers[kMaxPlayers];

  // Effects.
  SoundEfx efx;
  ALuint dryFilter = 0;  // lowers a voice's dry path under its insert effects
  SoundVector<PluginId> effectsSaid;  // plug-ins whose absence was reported
  bool saidNoEffects = false;
  bool saidSends = false;

  // The bank thread's queue.
  std::mutex jobLock;
  std::condition_variable jobReady;
  SoundVector<SoundBankJob> jobs;
  bool stopping = false;
  std::thread bankThread;

  MessageHook messageHook = nullptr;
  void* messageContext = nullptr;

  void Message(const std::string& text) const;
  // Mixes `frames` frames of the loopback device into `out`, asking the
  // mixer for whole groups only (lock held).
  void Render(float* out, uint32_t frames);

  // Lookups across the loaded banks (lock held).
  const BankEvent* FindEvent(uint32_t id) const;
  const BankSound* FindSound(uint32_t id, uint32_t* bankId) const;
  const BankBus* FindBus(uint32_t id) const;
  const BankParameter* FindParameter(uint32_t id) const;
  const BankGroup* FindGroup(uint32_t id) const;
  SoundGameObject* FindObject(GameObjectId id);
  const SoundGameObject* FindObject(GameObjectId id) const;
  float ParameterValue(uint32_t id, const SoundGameObject* object) const;
  uint32_t StateOf(uint32_t group) const;
  uint32_t SwitchOf(uint32_t group, const SoundGameObject* object) const;

  // Voices (lock held).
  void StartVoice(const BankSound& sound, uint32_t bankId, SoundGameObject& object, PlayingId playing);
  void UpdateVoice(SoundVoice& voice);
  void StopVoices(GameObjectId object, uint32_t soundId);
  void StopBankVoices(uint32_t bankId);
  void ReapVoices();
  void UpdateAll();
  void SetGlobalParameter(uint32_t id, float value) { SetParameter(globalParameters, id, value); }
  static void SetParameter(SoundVector<SoundPair<uint32_t, float>>& table, uint32_t id, float value);

  // Effects (lock held but for InitEffects and TermEffects, which run with
  // the context current at Init and Term).
  void InitEffects();
  void TermEffects();
  bool IsEffectRegistered(uint32_t company, uint32_t plugin) const;
  // Sends the voice through its sound's effects, then its buses' outwards.
  void AttachEffects(SoundVoice& voice);
  bool VoiceUsesEffect(const SoundVoice& voice, const BankEffect& effect) const;
  void MakeEffectSlot(const BankEffect& effect, const EffectPluginInfo& info, SoundEffectSlot& slot);
  // Takes the bank's slots off every voice, then deletes them.
  void ReleaseBankEffects(SoundLoadedBank& bank);
  // Writes each registered meter's level into its parameter.
  void UpdateMeters();
  void SayOnceFor(const BankEffect& effect, const std::string& text);
  // Registrations (lock held).
  bool IsRegistered(PluginType type, uint32_t company, uint32_t id) const;
  // Adds it to the list when new.
  void Register(PluginType type, uint32_t company, uint32_t id);
  // Generated sources: made at load (bank not yet shared), and the buffer a
  // sound of a loaded bank plays instead of media; null when it names no
  // source. `refused` is set when it names one that may not play, said once.
  void MakeSourceBuffers(SoundLoadedBank& bank);
  const SoundMediaBuffer* SourceBufferFor(const SoundLoadedBank& bank, const BankSound& sound, bool* refused);
  // Audio input voices (lock held): fills each voice's queue to cover
  // `frames` frames of the output.
  void PumpInputVoices(uint32_t frames);
  void StopInputVoices(GameObjectId object);
  void ReapInputVoices();

  // Banks.
  Result LoadBankNow(const std::string& name, uint32_t* bankId);
  Result UnloadBankNow(uint32_t bankId);
  void FreeBank(SoundLoadedBank* bank);
  void BankThreadMain();
};

}  // namespace SOUND
}  // namespace PLATFORM
