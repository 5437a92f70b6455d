#pragma once
// The sound engine behind the engine's audio interfaces: an AudioBackend
// that gives every audio source a game object of the audio event system and
// posts its events there, and AudioListeners that switch the event system's
// listeners. Installed in place of the recording stand-ins (which tests keep).

#include <cstdint>
#include <unordered_map>

#include "kaudio/system/AudioEventSystem.h"
#include "kengine/components/Audio.h"
#include "kengine/components/AudioSource.h"

namespace KENGINE {

class AudioEventBackend : public AudioBackend {
 public:
  explicit AudioEventBackend(KAUDIO::AudioEventSystem& system) : system_(system) {}
  // Destroys the game objects it made.
  ~AudioEventBackend() override;
  AudioEventBackend(const AudioEventBackend&) = delete;
  AudioEventBackend& operator=(const AudioEventBackend&) = delete;

  void PostEvent(const void* source, uint32_t eventId) override;
  void SetPosition(const void* source, const KCORE::Vector3& position) override;
  void Unregister(const void* source) override;
  void StopAll(const void* source) override;
  void SetRtpc(const void* source, uint32_t rtpc, float value) override;
  void SetState(uint32_t stateGroup, uint32_t state) override { system_.SetState(stateGroup, state); }
  bool IsPlaying(const void* source) const override;
  KAUDIO::AudioEventSystem* GetEventSystem() const override { return &system_; }

  // The source's game object, made on first use; 0 for none yet.
  KAUDIO::GameObjectId FindGameObject(const void* source) const;

 private:
  KAUDIO::GameObjectId GameObjectOf(const void* source);

  KAUDIO::AudioEventSystem& system_;
  std::unordered_map<const void*, KAUDIO::GameObjectId> objects_;
};

class AudioEventListeners : public AudioListeners {
 public:
  explicit AudioEventListeners(KAUDIO::AudioEventSystem& system) : system_(system) {}
  void SetListenerActive(int listener, bool active) override { system_.SetListenerActive(listener, active); }
  bool IsListenerActive(int listener) const override { return system_.IsListenerActive(listener); }

 private:
  KAUDIO::AudioEventSystem& system_;
};

}  // namespace KENGINE
