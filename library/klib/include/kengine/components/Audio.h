#pragma once
// The engine's audio component: the sound system as the other components
// reach it, by path. Until the sound system exists it plays nothing; the
// listeners the sound engine hears from sit behind AudioListeners, which the
// sound engine implements and a recording stand-in keeps until then.

#include <memory>
#include <vector>

#include "kengine/component/GameComponent.h"

namespace KAUDIO {
class AudioEventSystem;
struct AudioConfig;
}  // namespace KAUDIO

namespace KENGINE {

class AudioBackend;
class AudioEventBackend;

// The points the sound engine hears from: listener 0 serves the first local
// player and is always active; listener 1 serves a second local player
// (split screen) and is active only while there is one.
class AudioListeners {
 public:
  static constexpr int kCount = 2;
  virtual ~AudioListeners() = default;
  // An index outside 0..kCount-1 is ignored.
  virtual void SetListenerActive(int listener, bool active) = 0;
  // False for an index outside 0..kCount-1.
  virtual bool IsListenerActive(int listener) const = 0;
};

// Keeps the flags and every call in order, for tests and headless runs.
class RecordingAudioListeners : public AudioListeners {
 public:
  struct Call {
    int listener;
    bool active;
  };
  void SetListenerActive(int listener, bool active) override;
  bool IsListenerActive(int listener) const override;
  const std::vector<Call>& GetCalls() const { return calls_; }

 private:
  bool active_[kCount] = {true, false};
  std::vector<Call> calls_;
};

// How the audio component starts the sound engine in Init: not at all (the
// recording stand-ins stay; the default, so that test programs building
// components play nothing), on the default device (a discarding loopback
// without one, said once), or straight on a discarding loopback (headless
// runs: the mix is made and dropped, nothing reaches a device).
enum class SoundStart : uint8_t { Off, Device, Discard };

class Audio : public ClientComponent {
 public:
  static constexpr int kSecondListener = 1;

  using ClientComponent::ClientComponent;
  // Stops the sound engine when it was started.
  ~Audio() override;

  // The process's choice for every audio component's Init; the program
  // sets it before its engine starts.
  static void SetSoundStart(SoundStart start);
  static SoundStart GetSoundStart();
  // The base initialisation, then the sound engine with the fixed
  // configuration (KAUDIO::AudioConfig::Default) as SetSoundStart asks.
  void Init() override;

  // Starts the sound engine behind this component: the audio event system
  // with `config`, its listeners behind GetListeners() (listener 1's flag
  // carried over), its backend as the process's audio backend while this
  // component lives, and one RenderAudio a frame in EndFrame. Until then the
  // component keeps the recording stand-ins. False when the engine did not
  // start (the stand-ins stay).
  bool StartSoundEngine(const KAUDIO::AudioConfig& config);
  // The running event system, or null.
  KAUDIO::AudioEventSystem* GetEventSystem() const { return events_; }
  // What the sources that name this component in their "Audio" property
  // sound through: the running engine's backend, else a stand-in set here
  // (tests; not owned), else null.
  AudioBackend* GetBackend() const { return *backendCell_; }
  void SetStandInBackend(AudioBackend* standIn);
  // The sound engine a component reaches through its own "Audio" property
  // (the audio component's path, as a path or text). `named` tells whether
  // the property is there: without it the caller may use the process's
  // backend (AudioBackend::GetCurrent). The cell holds this component's
  // backend as it changes and null once the component is gone, so a holder
  // that outlives it goes silent instead of reaching a dead engine; null
  // when the property names no audio component.
  static std::shared_ptr<AudioBackend* const> FindBackendCell(const GameComponent& component, bool* named);
  // Renders one audio frame. While the game is paused both listeners go
  // deaf, so every sound pauses with it (voices keep their place and are
  // heard again on resuming).
  void EndFrame(const FrameRecord& frame) override;
  bool IsSoundPaused() const { return soundPaused_; }

  // Listener 1 follows the number of local human players: active with more
  // than one.
  void SetSecondListenerActive(bool active) { listeners_->SetListenerActive(kSecondListener, active); }
  bool IsSecondListenerActive() const { return listeners_->IsListenerActive(kSecondListener); }
  AudioListeners& GetListeners() const { return *listeners_; }
  // Puts the sound engine's listeners in place; null puts a fresh recording
  // stand-in back.
  void SetListeners(std::unique_ptr<AudioListeners> listeners);

 private:
  std::unique_ptr<AudioListeners> listeners_ = std::make_unique<RecordingAudioListeners>();
  // Owned; raw so that the header needs no complete types.
  KAUDIO::AudioEventSystem* events_ = nullptr;
  AudioEventBackend* backend_ = nullptr;
  AudioBackend* previousBackend_ = nullptr;
  std::shared_ptr<AudioBackend*> backendCell_ = std::make_shared<AudioBackend*>(nullptr);
  bool soundPaused_ = false;
};

}  // namespace KENGINE
