/*
 * Limits how many sounds of one kind play at once. A group creates a fixed set of voice game
 * objects and lends them to requests, either first come, first served or by a score worked out
 * again on each update. Requests sit packed in an array, while idle voices form a free list linked
 * by index. A request that gets a voice follows its emitter body until it is culled, ends or is
 * stopped, and the voice then returns to the list. The manager finds the sound engine, builds
 * groups from property settings and updates them at the end of unpaused frames.
 */
#include "kgame/audio/AudioCulling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "kaudio/system/AudioEventSystem.h"
#include "kcollide/body/Body.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/Audio.h"
#include "kengine/components/AudioSource.h"
#include "kengine/engine/FrameRecord.h"

namespace KGAME {

using KCORE::PropertyPath;
using KCORE::Vector3;

namespace {

KCORE::Vector3 CullingBodyVelocity(const KC::Body& body) { return body.motion.linearVelocity; }

}  // namespace

// --- sound engine over the event system -------------------------------------------

uint32_t EventSystemCullingEngine::CreateGameObject(const char* name) { return system_.CreateGameObject(name); }
void EventSystemCullingEngine::DestroyGameObject(uint32_t object) { system_.DestroyGameObject(object); }
bool EventSystemCullingEngine::IsGameObjectActive(uint32_t object) const { return system_.IsGameObjectActive(object); }
void EventSystemCullingEngine::SetGameObjectPosition(uint32_t object, const Vector3& position) {
  system_.SetGameObjectPosition(object, position);
}
void EventSystemCullingEngine::SetRtpc(uint32_t object, uint32_t rtpc, float value) {
  system_.SetRtpc(object, rtpc, value);
}
void EventSystemCullingEngine::SetSwitch(uint32_t object, uint32_t group, uint32_t state) {
  system_.SetSwitch(object, group, state);
}
void EventSystemCullingEngine::PostEvent(uint32_t object, uint32_t event) { system_.PostEvent(object, event); }
void EventSystemCullingEngine::StopAll(uint32_t object) { system_.StopAll(object); }
float EventSystemCullingEngine::GetNearestListenerDistance(const Vector3& point) const {
  return system_.GetNearestListenerDistance(point);
}
Vector3 EventSystemCullingEngine::GetNearestListenerVelocity(const Vector3& point) const {
  return system_.GetNearestListenerVelocity(point);
}

// --- settings ---------------------------------------------------------------------

bool AudioCullingSettings::Read(const PropertyPath& path, const char** missing) {
  // With no current pool every lookup gives null, so the fields keep their values and
  // "PlaybackLimit", the first key asked for, is reported missing.
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // Holds the first missing key. Reading goes on after it, so settings that do exist are still
  // filled in when the result is false.
  const char* absent = nullptr;
  auto readInt = [&](const char* key, int32_t* out) {
    const int32_t* v = pool ? pool->GetValuePtr<int32_t>(path + PropertyPath(key)) : nullptr;
    if (v) *out = *v;
    else if (!absent) absent = key;
  };
  readInt("PlaybackLimit", &playbackLimit);
  readInt("DelayBetweenSounds", &delayBetweenSounds);
  readInt("DistancePriority", &distancePriority);
  readInt("AlreadyPlayingPriority", &alreadyPlayingPriority);
  const float* distance = pool ? pool->GetValuePtr<float>(path + PropertyPath("MaxDistance")) : nullptr;
  if (distance) maxDistance = *distance;
  else if (!absent) absent = "MaxDistance";
  auto readBool = [&](const char* key, bool* out) {
    const bool* v = pool ? pool->GetValuePtr<bool>(path + PropertyPath(key)) : nullptr;
    if (v) *out = *v;
    else if (!absent) absent = key;
  };
  readBool("UsePriorityCulling", &usePriorityCulling);
  readBool("UseDistanceCulling", &useDistanceCulling);
  if (missing) *missing = absent;
  return absent == nullptr;
}

// --- group ------------------------------------------------------------------------

AudioCullingGroup::AudioCullingGroup(CullingSoundEngine* engine, const AudioCullingSettings& settings,
                                     const char* voiceName)
    : engine_(engine), settings_(settings) {
  for (int i = 0; i < kMaxRequests; ++i) table_[i] = &requests_[i];
  // A negative limit means no voices at all, the same as 0.
  const int32_t count = std::max(settings_.playbackLimit, 0);
  voices_.resize(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    voices_[static_cast<std::size_t>(i)].gameObject = engine_ ? engine_->CreateGameObject(voiceName) : 0;
    // Chains the voices by index, with -1 as the end. A limit of 3 gives 0 -> 1 -> 2 -> -1, with
    // the head at 0 and the tail at 2.
    voices_[static_cast<std::size_t>(i)].next = i + 1 < count ? i + 1 : -1;
  }
  freeHead_ = count > 0 ? 0 : -1;
  // For a count of 0 this is -1 too, which matches the empty head.
  freeTail_ = count - 1;
}

// Does not give the game objects back to the engine. The owner has to call DestroyVoices first, as
// the manager's destructor does.
AudioCullingGroup::~AudioCullingGroup() = default;

// Emptying the free list along with the voices keeps StartOrRefresh from taking an index that no
// longer exists. Requests are not touched here, so StopAll belongs before this call.
void AudioCullingGroup::DestroyVoices() {
  if (!engine_) return;
  for (const Voice& voice : voices_) engine_->DestroyGameObject(voice.gameObject);
  voices_.clear();
  freeHead_ = freeTail_ = -1;
}

// Keeps the emitter pointer, not a copy of the body: the body is read again on later updates and
// must outlive the request. A request that finds the array full is dropped without notice to the
// caller.
void AudioCullingGroup::AddRequestWithSwitch(uint32_t event, uint32_t followUpEvent, const KC::Body* emitter,
                                             uint32_t parameterFlags, bool dropWhenCulled, int32_t basePriority,
                                             bool hasSwitch, uint32_t switchGroup, uint32_t switchState) {
  if (activeCount_ >= kMaxRequests) return;
  // Without priorities, Update refreshes requests that hold a voice but never starts a waiting
  // one. A request that cannot start right now is therefore refused instead of queued.
  if (!settings_.usePriorityCulling && (activeCount_ >= settings_.playbackLimit || startDelay_ > 0)) return;
  AudioCullingRequest& r = requests_[activeCount_++];
  // The slot may still hold an earlier request, since Remove lowers the count without clearing
  // anything.
  r = AudioCullingRequest();
  r.event = event;
  r.followUpEvent = followUpEvent;
  r.switchGroup = switchGroup;
  r.switchState = switchState;
  r.emitter = emitter;
  r.basePriority = basePriority;
  r.parameterFlags = parameterFlags;
  r.dropWhenCulled = dropWhenCulled;
  r.hasSwitch = hasSwitch;
  r.followUpPending = followUpEvent != 0;
  // In priority mode the start waits for the next Update, where the new request is ranked against
  // the others.
  if (!settings_.usePriorityCulling) StartOrRefresh(r);
}

// Takes a voice from the head of the free list, while ReleaseVoice appends at the tail, so the
// voice that has been idle longest is used first. A request that already has a voice just gets new
// parameter values; its event is not posted again.
void AudioCullingGroup::StartOrRefresh(AudioCullingRequest& request) {
  if (request.holdsVoice) {
    ApplyParameters(request);
    return;
  }
  if (startDelay_ > 0 || freeHead_ < 0 || !engine_) return;
  Voice& voice = voices_[static_cast<std::size_t>(freeHead_)];
  request.gameObject = voice.gameObject;
  request.voiceIndex = freeHead_;
  freeHead_ = voice.next;
  // The last free voice was taken, so both ends go to -1.
  if (freeHead_ < 0) freeTail_ = -1;
  voice.next = -1;
  // Position, parameters and switch are set before the event is posted, so that the sound begins
  // with them.
  ApplyParameters(request);
  if (request.hasSwitch) engine_->SetSwitch(request.gameObject, request.switchGroup, request.switchState);
  engine_->PostEvent(request.gameObject, request.event);
  // The bonus helps a playing sound keep its voice against newcomers with nearly the same score.
  request.playingBonus = settings_.alreadyPlayingPriority;
  request.holdsVoice = true;
  request.playTime = 0;
  // The delay is shared by the whole group. With a delay of 100 and updates of 16 ms it reaches 0
  // on the seventh update, and until then no other request can start.
  startDelay_ = settings_.delayBetweenSounds;
}

// A request without an emitter keeps whatever its voice was last given, because position and both
// speeds come from the body.
void AudioCullingGroup::ApplyParameters(const AudioCullingRequest& request) {
  if (!engine_ || !request.emitter) return;
  const Vector3 position = request.emitter->GetPosition();
  const Vector3 velocity = CullingBodyVelocity(*request.emitter);
  if (request.parameterFlags & (kFollowPosition | kFollowPositionToo)) {
    engine_->SetGameObjectPosition(request.gameObject, position);
  }
  if (request.parameterFlags & kSpeed) {
    // The factor 3.6 turns metres per second into km/h, so 10 m/s is sent as 36.
    engine_->SetRtpc(request.gameObject, speedParameter_, velocity.Length() * 3.6f);
  }
  if (request.parameterFlags & kRelativeSpeed) {
    const Vector3 listener = engine_->GetNearestListenerVelocity(position);
    // The length of the velocity difference: a listener moving alongside the emitter at the same
    // velocity gives 0, whatever their speed.
    engine_->SetRtpc(request.gameObject, relativeSpeedParameter_, (listener - velocity).Length() * 3.6f);
  }
}

// Does nothing for a request without a voice, so callers need not check first. The request itself
// stays in the array; if it wins a voice again later, its event is posted afresh.
void AudioCullingGroup::ReleaseVoice(AudioCullingRequest& request) {
  if (!request.holdsVoice) return;
  if (engine_) engine_->StopAll(request.gameObject);
  const int32_t index = request.voiceIndex;
  if (index >= 0 && static_cast<std::size_t>(index) < voices_.size()) {
    // An empty list takes the voice as its head; otherwise it is linked behind the old tail.
    // Either way it becomes the new tail.
    if (freeHead_ < 0) {
      freeHead_ = index;
    } else {
      voices_[static_cast<std::size_t>(freeTail_)].next = index;
    }
    voices_[static_cast<std::size_t>(index)].next = -1;
    freeTail_ = index;
  }
  // Without the voice the request must compete on distance and base priority alone.
  request.playingBonus = 0;
  request.holdsVoice = false;
  request.voiceIndex = -1;
}

// Fills the gap with the last request, so order is not kept: removing index 1 of 4 moves request 3
// to index 1. Loops must look at the same index again, and pointers in table_ are stale until
// rebuilt. A held voice must be released beforehand, or its index is lost.
void AudioCullingGroup::Remove(int index) {
  --activeCount_;
  if (index != activeCount_) requests_[index] = requests_[activeCount_];
}

// Nearness is worth more the closer the sound is. A DistancePriority of 1000 at distance 3 gives
// 333 after truncation; with a playing bonus of 50 and a base priority of 10 the score is 393.
int32_t AudioCullingGroup::Score(const AudioCullingRequest& request, float distance) const {
  // The nearest a sound can be is 1 mm: a source on the listener would
  // otherwise divide by zero (and a NaN distance scores nothing).
  double term = 0.0;
  if (!std::isnan(distance)) {
    term = static_cast<double>(settings_.distancePriority) / std::max(static_cast<double>(distance), 1e-3);
    term = std::trunc(std::min(std::max(term, -1e9), 1e9));
  }
  // Summed as a double because the three parts together can exceed 32 bits. The clamp comes before
  // the cast, as converting an out-of-range value is undefined.
  const double score = term + request.playingBonus + request.basePriority;
  return static_cast<int32_t>(std::min(std::max(score, -2147483648.0), 2147483647.0));
}

void AudioCullingGroup::Update(int32_t elapsedMs) {
  // Held at 0 once run out, so a long quiet spell cannot wrap it.
  startDelay_ = std::max(startDelay_ - std::max(elapsedMs, 0), 0);
  if (!engine_) return;

  // In this mode the engine is not asked whether a sound has ended. A voice comes back through
  // distance culling, the play time limit or StopAll.
  if (!settings_.usePriorityCulling) {
    // The index advances only past a request that stays, because Remove puts another one in the
    // freed slot.
    for (int i = 0; i < activeCount_;) {
      AudioCullingRequest& r = requests_[i];
      const Vector3 at = r.emitter ? r.emitter->GetPosition() : Vector3();
      if (settings_.useDistanceCulling && engine_->GetNearestListenerDistance(at) >= settings_.maxDistance) {
        ReleaseVoice(r);
        Remove(i);
        continue;
      }
      if (r.holdsVoice) {
        r.playTime += static_cast<uint32_t>(std::max(elapsedMs, 0));
        if (r.playTime > static_cast<uint32_t>(kMaxPlayTimeMs)) {
          ReleaseVoice(r);
          Remove(i);
          continue;
        }
        ApplyParameters(r);
      }
      ++i;
    }
    return;
  }

  for (int i = 0; i < activeCount_;) {
    AudioCullingRequest& r = requests_[i];
    const Vector3 at = r.emitter ? r.emitter->GetPosition() : Vector3();
    const float d = engine_->GetNearestListenerDistance(at);
    // Only a request with a voice can have finished; one still waiting for its turn must not be
    // taken for an ended sound.
    const bool finished = r.holdsVoice && !engine_->IsGameObjectActive(r.gameObject);
    // cullPending was set by the ranking of the previous update. Removal waits until here because
    // removing during the ranking would move requests that table_ still points to.
    if ((settings_.useDistanceCulling && d >= settings_.maxDistance) || r.cullPending) {
      ReleaseVoice(r);
      Remove(i);
      continue;
    }
    // The follow-up plays on the same voice, which stays held. Clearing the flag lets the next
    // finish release it.
    if (finished && r.followUpPending) {
      engine_->PostEvent(r.gameObject, r.followUpEvent);
      r.followUpPending = false;
    } else if (finished) {
      ReleaseVoice(r);
      Remove(i);
      continue;
    }
    r.priority = Score(r, d);
    ++i;
  }

  // The removals above may have moved requests, so the pointers are set again. Sorting pointers
  // leaves the requests in place.
  for (int i = 0; i < activeCount_; ++i) table_[i] = &requests_[i];
  if (activeCount_ >= 2) std::sort(table_, table_ + activeCount_, ComparePriority);
  const int n = std::min(std::max(settings_.playbackLimit, 0), activeCount_);
  // The losers give up their voices before the winners start. The other way round, a new winner
  // could find the free list empty.
  for (int i = n; i < activeCount_; ++i) {
    ReleaseVoice(*table_[i]);
    table_[i]->cullPending = table_[i]->dropWhenCulled;
  }
  for (int i = 0; i < n; ++i) {
    AudioCullingRequest& r = *table_[i];
    StartOrRefresh(r);
    // A winner can still lack a voice, for example while the start delay runs. If it is marked to
    // be dropped, it goes on the next update.
    r.cullPending = !r.holdsVoice && r.dropWhenCulled;
  }
}

void AudioCullingGroup::StopAll() {
  // Remove(0) moves the last request to the front, so repeating index 0 reaches all of them.
  while (activeCount_ > 0) {
    ReleaseVoice(requests_[0]);
    Remove(0);
  }
}

std::vector<uint32_t> AudioCullingGroup::FreeVoices() const {
  std::vector<uint32_t> out;
  // The size test ends the walk even if the links ever formed a loop.
  for (int32_t i = freeHead_; i >= 0 && out.size() <= voices_.size(); i = voices_[static_cast<std::size_t>(i)].next) {
    out.push_back(voices_[static_cast<std::size_t>(i)].gameObject);
  }
  return out;
}

int AudioCullingGroup::CountPlaying() const {
  int playing = 0;
  for (int i = 0; i < activeCount_; ++i) playing += requests_[i].holdsVoice ? 1 : 0;
  return playing;
}

// --- manager ----------------------------------------------------------------------

AudioCullingManager::AudioCullingManager(KENGINE::GameClientServerBase* owner, const PropertyPath& parentPath,
                                         const PropertyPath& name)
    : ClientComponent(owner, parentPath, name) {}

AudioCullingManager::~AudioCullingManager() {
  // Requests give their voices back first, since DestroyVoices clears the list they index into.
  StopAll();
  for (auto& group : groups_) group->DestroyVoices();
  groups_.clear();
}

void AudioCullingManager::Init() {
  ClientComponent::Init();
  SetUpdateMask(KENGINE::HookBits::EndFrame);
  FindSoundEngine();
}

// Through the "Audio" property, as the sources do; without it, the
// process's sound engine.
void AudioCullingManager::FindSoundEngine() {
  // Once found, the engine is kept, so AddGroup can call this repeatedly at no cost.
  if (engine_) return;
  bool named = false;
  const std::shared_ptr<KENGINE::AudioBackend* const> cell = KENGINE::Audio::FindBackendCell(*this, &named);
  // A backend that is named but cannot be found gives null; the current backend is used only when
  // none is named.
  KENGINE::AudioBackend* backend = cell ? *cell : (named ? nullptr : KENGINE::AudioBackend::GetCurrent());
  if (KAUDIO::AudioEventSystem* system = backend ? backend->GetEventSystem() : nullptr) {
    ownEngine_ = std::make_unique<EventSystemCullingEngine>(*system);
    engine_ = ownEngine_.get();
  }
}

// The manager owns the group, and the pointer stays valid until the manager is destroyed. Callers
// must expect null, which they get when a setting is missing or no sound engine is found yet.
AudioCullingGroup* AudioCullingManager::AddGroup(const PropertyPath& settingsPath) {
  AudioCullingSettings settings;
  const char* missing = nullptr;
  if (!settings.Read(settingsPath, &missing)) {
    std::fprintf(stderr, "AudioCullingManager: %s lacks %s; its sounds stay silent\n",
                 settingsPath.ToString().c_str(), missing ? missing : "a setting");
    return nullptr;
  }
  // The sound engine may start after this component (the owners add their
  // groups from their own Init).
  FindSoundEngine();
  if (!engine_) return nullptr;
  const std::string full = settingsPath.ToString().c_str();
  // Voices are named after the last part of the path, so a path ending in ".Crash" gives "Crash".
  // A path without a dot is used whole.
  const std::size_t dot = full.rfind('.');
  const std::string voiceName = dot == std::string::npos ? full : full.substr(dot + 1);
  groups_.push_back(std::make_unique<AudioCullingGroup>(engine_, settings, voiceName.c_str()));
  return groups_.back().get();
}

void AudioCullingManager::EndFrame(const KENGINE::FrameRecord& frame) {
  // Paused frames advance neither start delays nor play times.
  if (KAUDIO::AudioEventSystem::IsPaused(frame)) return;
  const int32_t elapsed = static_cast<int32_t>(frame.gameTime.frameSpanMs);
  for (auto& group : groups_) group->Update(elapsed);
}

void AudioCullingManager::Reset(const KENGINE::FrameRecord& /*frame*/) { StopAll(); }

void AudioCullingManager::StopAll() {
  for (auto& group : groups_) group->StopAll();
}

}  // namespace KGAME
