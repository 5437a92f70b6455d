#pragma once
// The engine's private state, shared by its files.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sound/SoundEngine.h"

namespace PLATFORM {
namespace SOUND {

struct SoundMediaBuffer {
  uint32_t id = 0;
  ALuint buffer = 0;
  uint32_t bytes = 0;
};

struct SoundLoadedBank {
  uint32_t bankId = 0;
  std::string name;
  BankData data;
  SoundVector<SoundMediaBuffer> media;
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
  bool enabled = false;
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

  // The bank thread's queue.
  std::mutex jobLock;
  std::condition_variable jobReady;
  SoundVector<SoundBankJob> jobs;
  bool stopping = false;
  std::thread bankThread;

  MessageHook messageHook = nullptr;
  void* messageContext = nullptr;

  void Message(const std::string& text) const;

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
