#pragma once
// A source of sound events: it reads its settings table from the property
// tree, loads the sound banks the table lists ("Soundbanks"), tells its
// subclass once they are all loaded, looks ids up by name and posts events
// on its own game object. The sound engine sits behind AudioBackend; until
// it exists a recording backend stands in, so that tests and headless runs
// can see what would have been played.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/resource/Resource.h"

namespace KAUDIO {
class AudioEventSystem;
}  // namespace KAUDIO

namespace KENGINE {

// The sound engine as the sources reach it.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void PostEvent(const void* source, uint32_t eventId) = 0;
  virtual void SetPosition(const void* /*source*/, const KCORE::Vector3& /*position*/) {}
  virtual void Unregister(const void* /*source*/) {}
  // Stops every sound of the source's game object.
  virtual void StopAll(const void* /*source*/) {}
  virtual void SetRtpc(const void* /*source*/, uint32_t /*rtpc*/, float /*value*/) {}
  // Sets a state group of the sound engine (global, not per object).
  virtual void SetState(uint32_t /*stateGroup*/, uint32_t /*state*/) {}
  // Whether the source's game object has a sound playing.
  virtual bool IsPlaying(const void* /*source*/) const { return false; }
  // The event system whose banks the sources load; null loads none (the
  // sources then take their tables as loaded at once).
  virtual KAUDIO::AudioEventSystem* GetEventSystem() const { return nullptr; }

  // The backend of the process; null plays nothing.
  static AudioBackend* GetCurrent();
  static void SetCurrent(AudioBackend* backend);
};

// Keeps every post in order.
class RecordingAudioBackend : public AudioBackend {
 public:
  struct Post {
    const void* source;
    uint32_t eventId;
  };
  struct StateChange {
    uint32_t group;
    uint32_t state;
  };
  void PostEvent(const void* source, uint32_t eventId) override { posts.push_back({source, eventId}); }
  void SetState(uint32_t stateGroup, uint32_t state) override { states.push_back({stateGroup, state}); }
  void Unregister(const void* source) override;
  // The ids posted by one source, in order.
  std::vector<uint32_t> PostsOf(const void* source) const;

  std::vector<Post> posts;
  std::vector<StateChange> states;
};

// Installs a backend for a scope (tests), putting the previous one back.
class ScopedAudioBackend {
 public:
  explicit ScopedAudioBackend(AudioBackend* backend) : previous_(AudioBackend::GetCurrent()) {
    AudioBackend::SetCurrent(backend);
  }
  ~ScopedAudioBackend() { AudioBackend::SetCurrent(previous_); }
  ScopedAudioBackend(const ScopedAudioBackend&) = delete;
  ScopedAudioBackend& operator=(const ScopedAudioBackend&) = delete;

 private:
  AudioBackend* previous_;
};

class AudioSource {
 public:
  AudioSource() = default;
  virtual ~AudioSource();
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  // Binds the settings table at the path and requests the banks it lists
  // under "Soundbanks" (empty names skipped); OnSoundBanksLoaded runs once
  // the last of them has loaded, at once when it lists none or no event
  // system loads banks. False, with a message, when there is no table
  // there; the hook then does not run.
  bool Init(const KCORE::PropertyPath& tablePath);
  // The id of the event the table names under `name`: the hash of the
  // string stored there (of its first element for an array), or an int
  // stored there as the id itself; 0 when the table has neither.
  uint32_t GetEventId(const char* name) const;
  // Stops the source's sounds, drops its own bank handles (a bank another
  // holder shares stays loaded; one nobody holds is unloaded by its
  // handler) and loads the banks the table lists now, telling the subclass
  // again once they are loaded. Subclasses holding settings of their own
  // re-read them in OnSoundBanksLoaded.
  void Reload();
  // Posts the event on this source's game object (id 0 posts nothing).
  void PostEvent(uint32_t eventId);
  void SetPosition(const KCORE::Vector3& position);
  // Sets a parameter (id of its name) on this source's game object.
  void SetRtpc(uint32_t rtpc, float value);
  // Sets a state group of the sound engine (id 0 for either sets nothing).
  void SetState(uint32_t stateGroup, uint32_t state);
  // Stops every sound of this source's game object.
  void StopAll();
  bool IsPlaying() const;
  // The event system behind the process's backend, or null (recording
  // stand-in, or no sound engine).
  static KAUDIO::AudioEventSystem* GetEventSystem();
  // The backend this source sounds through. A source that is a component
  // finds it, at Init, through its own "Audio" property (the audio
  // component's path): that component's engine, or nothing when the
  // property names no audio component or the component is gone. A source
  // without the property (a plain object, or a component the rules gave
  // none) uses the process's backend.
  AudioBackend* GetBackend() const;
  // The event system behind GetBackend(), or null.
  KAUDIO::AudioEventSystem* GetAudioEventSystem() const;
  // Whether Init found the "Audio" property, and whether it named an audio
  // component.
  bool HasAudioProperty() const { return audioNamed_; }
  bool HasAudioComponent() const { return audioCell_ != nullptr; }
  // The sound engine's id of a name (the hash shared with the bank tool).
  static uint32_t GetId(const char* name);
  // Stops the source's sounds and runs the shutdown hook.
  void Shutdown();

  // True once OnSoundBanksLoaded has run for the current banks.
  bool IsLoaded() const { return loaded_; }
  const KCORE::PropertyPath& GetTablePath() const { return tablePath_; }
  std::size_t GetBankCount() const { return banks_.size(); }
  const KCORE::ResourceHandle& GetBank(std::size_t index) const { return *banks_[index]; }

 protected:
  // Runs once the banks of the table are loaded (the table at `table`);
  // the base runs OnEventsLoaded.
  virtual void OnSoundBanksLoaded(const KCORE::PropertyPath& table);
  // Runs once the table is loaded: look up the ids here.
  virtual void OnEventsLoaded() {}
  virtual void OnShutdown() {}

 private:
  void LoadSoundBanks();
  void BanksLoaded();
  static void OnBankLoaded(void* object, void* context, KCORE::ResourceBase& resource, uint32_t event);

  void BindAudio();

  KCORE::PropertyPath tablePath_;
  // The audio component's backend as the "Audio" property found it.
  std::shared_ptr<AudioBackend* const> audioCell_;
  bool audioNamed_ = false;
  bool bound_ = false;   // the table exists
  bool loaded_ = false;  // and its banks are loaded
  // Own handles only; each carries this source's listener registration.
  std::vector<std::unique_ptr<KCORE::ResourceHandle>> banks_;
  std::size_t loadedBanks_ = 0;
};

}  // namespace KENGINE
