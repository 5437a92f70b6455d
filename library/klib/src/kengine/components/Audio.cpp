#include "kengine/components/Audio.h"

#include <utility>

#include "kaudio/system/AudioEventSystem.h"
#include "kengine/components/AudioEventBackend.h"

namespace KENGINE {

namespace {
SoundStart gAudioSoundStart = SoundStart::Off;
}  // namespace

void Audio::SetSoundStart(SoundStart start) { gAudioSoundStart = start; }
SoundStart Audio::GetSoundStart() { return gAudioSoundStart; }

void Audio::Init() {
  ClientComponent::Init();
  if (gAudioSoundStart == SoundStart::Off) return;
  KAUDIO::AudioConfig config = KAUDIO::AudioConfig::Default();
  config.output = gAudioSoundStart == SoundStart::Device ? PLATFORM::SOUND::OutputKind::Device
                                                         : PLATFORM::SOUND::OutputKind::DiscardingLoopback;
  StartSoundEngine(config);
}

void RecordingAudioListeners::SetListenerActive(int listener, bool active) {
  if (listener < 0 || listener >= kCount) return;
  active_[listener] = active;
  calls_.push_back({listener, active});
}

bool RecordingAudioListeners::IsListenerActive(int listener) const {
  return listener >= 0 && listener < kCount && active_[listener];
}

void Audio::SetListeners(std::unique_ptr<AudioListeners> listeners) {
  listeners_ = listeners ? std::move(listeners) : std::make_unique<RecordingAudioListeners>();
}

Audio::~Audio() {
  if (events_ == nullptr) return;
  if (AudioBackend::GetCurrent() == backend_) AudioBackend::SetCurrent(previousBackend_);
  const bool second = IsSecondListenerActive();
  listeners_ = std::make_unique<RecordingAudioListeners>();
  listeners_->SetListenerActive(kSecondListener, second);
  delete backend_;
  backend_ = nullptr;
  delete events_;
  events_ = nullptr;
}

bool Audio::StartSoundEngine(const KAUDIO::AudioConfig& config) {
  if (events_ != nullptr) return true;
  auto* events = new KAUDIO::AudioEventSystem();
  events->Init(config);
  if (!events->IsInitialised() || !events->GetEngine().IsInitialised()) {
    delete events;
    return false;
  }
  events_ = events;
  const bool second = IsSecondListenerActive();
  listeners_ = std::make_unique<AudioEventListeners>(*events_);
  listeners_->SetListenerActive(kSecondListener, second);
  backend_ = new AudioEventBackend(*events_);
  previousBackend_ = AudioBackend::GetCurrent();
  AudioBackend::SetCurrent(backend_);
  AddUpdateFlags(HookBits::EndFrame);
  return true;
}

void Audio::EndFrame(const FrameRecord& frame) {
  if (events_ == nullptr) return;
  const bool paused = KAUDIO::AudioEventSystem::IsPaused(frame);
  if (paused != soundPaused_) {
    soundPaused_ = paused;
    for (int listener = 0; listener < KAUDIO::AudioEventSystem::kListenerCount; ++listener)
      events_->SetListenerPipeline(listener, !paused, false);
  }
  events_->RenderAudio();
}

}  // namespace KENGINE
