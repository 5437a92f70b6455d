/*
 * Connects a game component's sounds to an audio backend and loads the banks its property table
 * lists. Init picks the backend, looks up the table and requests the banks; once all of them
 * report loaded, the OnSoundBanksLoaded hook runs. Calls such as PostEvent and SetPosition then
 * fetch the backend afresh and pass the source's address as key. Without a backend they do
 * nothing. A recording backend and the global current backend are kept here as well.
 */
#include "kengine/components/AudioSource.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "kaudio/system/AudioEventSystem.h"
#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"
#include "kengine/components/Audio.h"

namespace KENGINE {

namespace {
AudioBackend* gAudioSourceBackend = nullptr;
}  // namespace

AudioBackend* AudioBackend::GetCurrent() { return gAudioSourceBackend; }
// Only the pointer is stored, so whoever sets a backend has to replace it here before deleting it.
void AudioBackend::SetCurrent(AudioBackend* backend) { gAudioSourceBackend = backend; }

void RecordingAudioBackend::Unregister(const void* source) {
  posts.erase(std::remove_if(posts.begin(), posts.end(), [source](const Post& p) { return p.source == source; }),
              posts.end());
}

// Ids come back in the order posted, with repeats kept.
std::vector<uint32_t> RecordingAudioBackend::PostsOf(const void* source) const {
  std::vector<uint32_t> ids;
  for (const Post& post : posts) {
    if (post.source == source) ids.push_back(post.eventId);
  }
  return ids;
}

AudioSource::~AudioSource() {
  if (AudioBackend* backend = GetBackend()) backend->Unregister(this);
  // Each handle drops its listener registration and its reference; a bank
  // nobody else holds is unloaded by its handler.
  banks_.clear();
}

// A bound cell decides alone, even when it holds null because its component has no engine running.
// A source whose property led nowhere gets null too. The global backend serves only sources
// without that property.
AudioBackend* AudioSource::GetBackend() const {
  if (audioCell_) return *audioCell_;
  return audioNamed_ ? nullptr : AudioBackend::GetCurrent();
}

KAUDIO::AudioEventSystem* AudioSource::GetAudioEventSystem() const {
  const AudioBackend* backend = GetBackend();
  return backend ? backend->GetEventSystem() : nullptr;
}

// Sources are components of their subclasses (a second base), reached here
// once they are whole.
void AudioSource::BindAudio() {
  const auto* component = dynamic_cast<const GameComponent*>(this);
  if (component == nullptr) return;
  // The old backend knows this source by address, so it is told to forget it before the binding
  // changes.
  if (AudioBackend* before = GetBackend()) before->Unregister(this);
  audioCell_ = Audio::FindBackendCell(*component, &audioNamed_);
  if (audioNamed_ && !audioCell_) {
    KCORE::DebugOut("AudioSource: %s: its \"Audio\" property names no audio component; it stays silent\n",
                    component->GetFullPath().ToString().c_str());
  }
}

bool AudioSource::Init(const KCORE::PropertyPath& tablePath) {
  // Binding comes first because LoadSoundBanks asks the chosen backend for its event system.
  BindAudio();
  tablePath_ = tablePath;
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  bound_ = pool && pool->FindTable(tablePath) != nullptr;
  loaded_ = false;
  if (!bound_) {
    KCORE::DebugOut("AudioSource: no sound-event table at %s; the source stays silent\n",
                    tablePath.ToString().c_str());
    return false;
  }
  // Handles from an earlier Init must go, or they would be counted among the banks awaited now.
  banks_.clear();
  LoadSoundBanks();
  return true;
}

void AudioSource::OnSoundBanksLoaded(const KCORE::PropertyPath& /*table*/) { OnEventsLoaded(); }

void AudioSource::LoadSoundBanks() {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  KAUDIO::AudioEventSystem* system = GetAudioEventSystem();
  loadedBanks_ = 0;
  if (pool && system) {
    const KCORE::PropertyPath list = tablePath_ + KCORE::PropertyPath("Soundbanks");
    for (int i = 0;; ++i) {
      // The first index without a string ends the list, while an empty string is only skipped:
      // \"A\", \"\", \"B\" requests two banks.
      const KCORE::String* name = pool->GetValuePtr<KCORE::String>(list, i);
      if (name == nullptr) break;
      if (name->c_str()[0] == '\0') continue;
      auto handle = std::make_unique<KCORE::ResourceHandle>();
      system->RequestBank(name->c_str(), handle.get());
      // A request that leaves its handle empty is not kept, so the completion count does not wait
      // for it.
      if (*handle) banks_.push_back(std::move(handle));
    }
  }
  // With nothing to wait for, completion is reported at once, so the hook can run before Init or
  // Reload has returned.
  if (banks_.empty()) {
    BanksLoaded();
    return;
  }
  // Registered once all are requested, so that the count compares with the
  // whole list.
  for (auto& handle : banks_) handle->SetCallback(&AudioSource::OnBankLoaded, this);
}

void AudioSource::OnBankLoaded(void* object, void* /*context*/, KCORE::ResourceBase& /*resource*/, uint32_t event) {
  if (event != KCORE::ResourceEvent::Loaded) return;
  auto* self = static_cast<AudioSource*>(object);
  // With three banks, the third Loaded event makes the count 3 and reports completion. Because the
  // test is for equality, a further Loaded event gives 4 and reports nothing.
  if (++self->loadedBanks_ == self->banks_.size()) self->BanksLoaded();
}

void AudioSource::BanksLoaded() {
  // Set before the hook runs, so the hook already sees the source as loaded.
  loaded_ = true;
  OnSoundBanksLoaded(tablePath_);
}

void AudioSource::Reload() {
  if (AudioBackend* backend = GetBackend()) backend->StopAll(this);
  // Unloading the banks themselves would take them from every other holder,
  // and loading again while those unloads run would mix the old handles'
  // completions with the new ones. Dropping our own handles does neither: a
  // bank nobody else holds is unloaded by its handler, and a request for it
  // meanwhile loads it again once the unload is done.
  banks_.clear();
  // Has to be cleared before LoadSoundBanks, which may set it again before returning.
  loaded_ = false;
  LoadSoundBanks();
}

// Accepts three property types in turn: text, whose name is turned into an id, then int, then
// uint32_t. The result 0 means no event, and PostEvent ignores it, so an unknown name can be
// passed straight on.
uint32_t AudioSource::GetEventId(const char* name) const {
  const KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!bound_ || !pool || !name || !*name) return 0;
  const KCORE::PropertyPath path = tablePath_ + KCORE::PropertyPath(name);
  if (const KCORE::String* text = pool->GetValuePtr<KCORE::String>(path)) {
    return text->c_str()[0] != '\0' ? KAUDIO::AudioEventSystem::GetId(text->c_str()) : 0;
  }
  // A negative int keeps its bit pattern: -1 becomes 4294967295.
  if (const int* id = pool->GetValuePtr<int>(path)) return static_cast<uint32_t>(*id);
  if (const uint32_t* id = pool->GetValuePtr<uint32_t>(path)) return *id;
  return 0;
}

void AudioSource::PostEvent(uint32_t eventId) {
  if (eventId == 0) return;
  if (AudioBackend* backend = GetBackend()) backend->PostEvent(this, eventId);
}

void AudioSource::SetPosition(const KCORE::Vector3& position) {
  if (AudioBackend* backend = GetBackend()) backend->SetPosition(this, position);
}

void AudioSource::SetRtpc(uint32_t rtpc, float value) {
  if (AudioBackend* backend = GetBackend()) backend->SetRtpc(this, rtpc, value);
}

// Unlike the other calls, this one passes no source, so the state is not tied to this object.
void AudioSource::SetState(uint32_t stateGroup, uint32_t state) {
  if (stateGroup == 0 || state == 0) return;
  if (AudioBackend* backend = GetBackend()) backend->SetState(stateGroup, state);
}

void AudioSource::StopAll() {
  if (AudioBackend* backend = GetBackend()) backend->StopAll(this);
}

// Asks the global current backend, not the one a source may be bound to; GetAudioEventSystem
// follows the binding.
KAUDIO::AudioEventSystem* AudioSource::GetEventSystem() {
  const AudioBackend* backend = AudioBackend::GetCurrent();
  return backend ? backend->GetEventSystem() : nullptr;
}

uint32_t AudioSource::GetId(const char* name) { return KAUDIO::AudioEventSystem::GetId(name ? name : ""); }

bool AudioSource::IsPlaying() const {
  const AudioBackend* backend = GetBackend();
  return backend != nullptr && backend->IsPlaying(this);
}

void AudioSource::Shutdown() {
  // The hook runs while the source still counts as bound, so it can look up events by name.
  // Afterwards GetEventId returns 0.
  OnShutdown();
  bound_ = false;
  loaded_ = false;
}

}  // namespace KENGINE
