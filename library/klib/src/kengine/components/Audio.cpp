/*
 * Runs the sound engine for one audio component and publishes its backend to sources. A
 * process-wide setting, read in Init, decides whether an engine starts. A started backend is
 * reachable in two ways: through a shared cell, which sources naming this component hold, and
 * through the global current backend, which the others use. Starting and destroying mirror each
 * other, and the second listener's state is carried across both. While an engine runs, EndFrame
 * renders its audio.
 */
#include "kengine/components/Audio.h"

#include <utility>

#include "kaudio/system/AudioEventSystem.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/AudioEventBackend.h"
#include "kengine/engine/GameClientServerBase.h"

namespace KENGINE {

namespace {
SoundStart gAudioSoundStart = SoundStart::Off;
}  // namespace

// Init reads this setting once, so a change made afterwards does not start or stop an engine in a
// component already initialised.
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

// An index outside 0..kCount-1 is neither applied nor recorded. A valid call is recorded even when
// the flag does not change.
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

// A running engine keeps its own backend.
void Audio::SetStandInBackend(AudioBackend* standIn) {
  if (events_ == nullptr) *backendCell_ = standIn;
}

// Hands out the cell, not the backend in it, so a source sees a backend that starts later and sees
// null once the component is gone. named tells the two null results apart: false means no property
// exists and the global backend applies, true means a property exists but leads to no Audio
// component.
std::shared_ptr<AudioBackend* const> Audio::FindBackendCell(const GameComponent& component, bool* named) {
  *named = false;
  if (KCORE::PropertyPool::GetCurrent() == nullptr) return nullptr;
  const KCORE::PropertyPath at = component.GetFullPath() + KCORE::PropertyPath("Audio");
  KCORE::PropertyPath target;
  KCORE::Property<KCORE::PropertyPath> path;
  KCORE::Property<KCORE::String> text;
  if (path.BindExisting(at)) {
    *named = true;
    target = path.Get();
  } else if (text.BindExisting(at)) {
    *named = true;
    // Empty text still counts as named, so the source ends up silent and does not fall back to the
    // global backend.
    if (!text.Get().IsEmpty()) target = KCORE::PropertyPath(text.Get().c_str());
  }
  GameClientServerBase* owner = component.GetOwner();
  auto* audio = !target.IsEmpty() && owner ? dynamic_cast<Audio*>(owner->GetComponent(target)) : nullptr;
  if (audio == nullptr) return nullptr;
  return audio->backendCell_;
}

Audio::~Audio() {
  // Sources that outlive the component go silent.
  *backendCell_ = nullptr;
  if (events_ == nullptr) return;
  // If another backend has become current since, it stays current.
  if (AudioBackend::GetCurrent() == backend_) AudioBackend::SetCurrent(previousBackend_);
  const bool second = IsSecondListenerActive();
  listeners_ = std::make_unique<RecordingAudioListeners>();
  listeners_->SetListenerActive(kSecondListener, second);
  // The backend goes before the event system because its destructor still stops and destroys game
  // objects there.
  delete backend_;
  backend_ = nullptr;
  delete events_;
  events_ = nullptr;
}

bool Audio::StartSoundEngine(const KAUDIO::AudioConfig& config) {
  if (events_ != nullptr) return true;
  auto* events = new KAUDIO::AudioEventSystem();
  events->Init(config);
  // Nothing has been published yet, so a failed start leaves the cell, the listeners and the
  // current backend as they were.
  if (!events->IsInitialised() || !events->GetEngine().IsInitialised()) {
    delete events;
    return false;
  }
  events_ = events;
  // Read before listeners_ is replaced, since the new object would not know the old one's state.
  const bool second = IsSecondListenerActive();
  listeners_ = std::make_unique<AudioEventListeners>(*events_);
  listeners_->SetListenerActive(kSecondListener, second);
  backend_ = new AudioEventBackend(*events_);
  *backendCell_ = backend_;
  previousBackend_ = AudioBackend::GetCurrent();
  AudioBackend::SetCurrent(backend_);
  AddUpdateFlags(HookBits::EndFrame);
  return true;
}

void Audio::EndFrame(const FrameRecord& frame) {
  if (events_ == nullptr) return;
  const bool paused = KAUDIO::AudioEventSystem::IsPaused(frame);
  // The pipelines are touched only when the pause state flips, with each listener's motion setting
  // passed back unchanged. RenderAudio below runs in paused frames too.
  if (paused != soundPaused_) {
    soundPaused_ = paused;
    for (int listener = 0; listener < KAUDIO::AudioEventSystem::kListenerCount; ++listener)
      events_->SetListenerPipeline(listener, !paused, events_->IsListenerMotionOn(listener));
  }
  events_->RenderAudio();
}

}  // namespace KENGINE
