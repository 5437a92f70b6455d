// The engine's public calls: output, game objects, listeners, parameters,
// switches, states, events and the frame. Voices and banks are in their own
// files.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "SoundEngineImpl.h"
#include "platform/system/Time.h"

namespace PLATFORM {
namespace SOUND {

namespace {

// The fallback to a discarding output is said once a process.
std::atomic<bool> g_soundSaidDiscarding{false};

// Opens OpenAL Soft's loopback device, which mixes only when renderSamples is called. On failure
// device and context are null again, so the caller may free the engine or report without closing
// anything.
bool SoundOpenLoopback(SoundEngine::Impl& e, uint32_t sampleRate) {
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto supported =
      reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
  e.renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  // All three extension calls must be found before a device is opened, so this early return has
  // nothing to close.
  if (open == nullptr || supported == nullptr || e.renderSamples == nullptr) return false;
  e.device = open(nullptr);
  if (e.device == nullptr) return false;
  // The loopback device has to accept stereo floats at this rate before a context is asked for,
  // since Render and its callers count two floats a frame.
  if (!supported(e.device, static_cast<ALCsizei>(sampleRate), ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
    alcCloseDevice(e.device);
    e.device = nullptr;
    return false;
  }
  // No head-related filtering: the mix stays a plain stereo pan, which
  // tests can measure.
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                               ALC_FREQUENCY, static_cast<ALCint>(sampleRate), ALC_HRTF_SOFT, ALC_FALSE,
                               ALC_MONO_SOURCES, static_cast<ALCint>(e.settings.maxVoices),
                               ALC_MAX_AUXILIARY_SENDS, static_cast<ALCint>(kSoundMaxSends), 0};
  e.context = alcCreateContext(e.device, attributes);
  if (e.context == nullptr) {
    alcCloseDevice(e.device);
    e.device = nullptr;
    return false;
  }
  return true;
}

// Holds back what is written to the error stream while the default device
// is sought: on a machine without a sound card libasound and OpenAL Soft
// explain their failed opens line after line, where this layer says it in
// one. Release writes the held text out, without those libraries' own lines
// when no device opened; whatever else came meanwhile (another thread's)
// still goes out.
class SoundErrorStreamHold {
 public:
  // The flush comes before the swap, so text already buffered still goes to the real stream. If
  // the temporary file, the dup or the dup2 fails, saved_ ends at -1, stderr stays as it was and
  // nothing is held back.
  SoundErrorStreamHold() {
    std::fflush(stderr);
    held_ = std::tmpfile();
    saved_ = held_ != nullptr ? ::dup(STDERR_FILENO) : -1;
    if (saved_ >= 0 && ::dup2(::fileno(held_), STDERR_FILENO) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
  }
  ~SoundErrorStreamHold() { Release(false); }
  SoundErrorStreamHold(const SoundErrorStreamHold&) = delete;
  SoundErrorStreamHold& operator=(const SoundErrorStreamHold&) = delete;

  // May be called more than once: the first call leaves saved_ at -1 and held_ null, so the
  // destructor's later call does nothing. With saved_ at -1 from the start it only closes the
  // temporary file.
  void Release(bool dropLibraryLines) {
    if (saved_ >= 0) {
      // Pushes what stderr still buffers into the held file while descriptor 2 points there.
      // Flushed after the swap back, it would skip the filter and come out ahead of the held text.
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
      // Reading starts only once descriptor 2 is the real stream again; otherwise the fputs below
      // would write into the file being read.
      std::rewind(held_);
      char line[1024];
      bool lineStart = true;
      bool dropping = false;
      while (std::fgets(line, sizeof line, held_) != nullptr) {
        // A line longer than 1023 characters arrives in several pieces. Only its first piece is
        // tested for a prefix, and the later pieces follow that decision, so a long library line
        // is dropped or kept whole.
        if (lineStart) dropping = dropLibraryLines && IsLibraryLine(line);
        lineStart = std::strchr(line, '\n') != nullptr;
        if (!dropping) std::fputs(line, stderr);
      }
    }
    if (held_ != nullptr) std::fclose(held_);
    held_ = nullptr;
  }

 private:
  static bool IsLibraryLine(const char* line) {
    for (const char* prefix : {"ALSA lib ", "AL lib: ", "[ALSOFT] "}) {
      if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
  }

  std::FILE* held_ = nullptr;
  int saved_ = -1;
};

// Opens the system's default output with the error stream held only around alcOpenDevice. On
// failure device and context are null, which lets Init try the loopback device on the same Impl.
bool SoundOpenDefault(SoundEngine::Impl& e) {
  SoundErrorStreamHold hold;
  e.device = alcOpenDevice(nullptr);
  // Ends the hold at once, so messages from making the context go straight out. The libraries'
  // lines are dropped only when no device opened; Init then sends its own message.
  hold.Release(e.device == nullptr);
  if (e.device == nullptr) return false;
  const ALCint attributes[] = {ALC_MONO_SOURCES, static_cast<ALCint>(e.settings.maxVoices), ALC_MAX_AUXILIARY_SENDS,
                               static_cast<ALCint>(kSoundMaxSends), 0};
  e.context = alcCreateContext(e.device, attributes);
  if (e.context == nullptr) {
    alcCloseDevice(e.device);
    e.device = nullptr;
    return false;
  }
  return true;
}

}  // namespace

// Does nothing without a hook. The hook gets a pointer into `text`, so it must copy whatever it
// wants to keep after it returns.
void SoundEngine::Impl::Message(const std::string& text) const {
  if (messageHook != nullptr) messageHook(text.c_str(), messageContext);
}

// Hands out frames left from the last call, then mixes whole groups straight into `out`, then
// mixes one more group into `spare` for the rest. With nothing spare, 10 frames become 8 mixed
// directly and 2 copied from a group of 4, leaving spareStart 2 and spareFrames 2. A following
// call for 5 takes those 2, mixes another group and copies 3, leaving 1.
void SoundEngine::Impl::Render(float* out, uint32_t frames) {
  const uint32_t given = std::min(frames, spareFrames);
  std::memcpy(out, spare + spareStart * kSoundRenderChannels, sizeof(float) * given * kSoundRenderChannels);
  spareStart += given;
  spareFrames -= given;
  out += given * kSoundRenderChannels;
  frames -= given;
  const uint32_t whole = frames - frames % kSoundRenderGroup;
  if (whole > 0) renderSamples(device, out, static_cast<ALCsizei>(whole));
  out += static_cast<std::size_t>(whole) * kSoundRenderChannels;
  frames -= whole;
  // Reached only when the spare frames are used up: had any been left over, the request would have
  // been met in full above and `frames` would be 0. Overwriting `spare` therefore loses no sound.
  if (frames > 0) {
    renderSamples(device, spare, static_cast<ALCsizei>(kSoundRenderGroup));
    std::memcpy(out, spare, sizeof(float) * frames * kSoundRenderChannels);
    spareStart = frames;
    spareFrames = kSoundRenderGroup - frames;
  }
}

SoundEngine::SoundEngine() = default;

SoundEngine::~SoundEngine() { Term(); }

// Kept in the engine as well as in Impl, so a hook set before Init is there for Init's own
// messages and one set earlier outlives Term.
void SoundEngine::SetMessageHook(MessageHook hook, void* context) {
  messageHook_ = hook;
  messageContext_ = context;
  if (impl_ != nullptr) {
    impl_->messageHook = hook;
    impl_->messageContext = context;
  }
}

// Builds Impl in hook memory, opens an output, sets up OpenAL and starts the bank thread last.
// Each failure undoes the steps before it and leaves impl_ null, so Init can be called again. A
// second Init without Term fails and changes nothing.
Result SoundEngine::Init(const InitSettings& settings, const MemoryHooks& hooks, StreamManager* streams) {
  if (impl_ != nullptr) return Result::Fail;
  if (streams == nullptr || settings.maxVoices == 0 || settings.bankMemorySize == 0 || settings.sampleRate == 0 ||
      hooks.allocate == nullptr || hooks.free == nullptr)
    return Result::InvalidParameter;
  // Installed before the first HookAllocate, and taken away again on each failure path only after
  // the block has gone back through HookFree.
  SetMemoryHooks(&hooks);
  void* block = HookAllocate(sizeof(Impl));
  if (block == nullptr) {
    SetMemoryHooks(nullptr);
    return Result::NoMemory;
  }
  Impl* e = new (block) Impl();
  e->settings = settings;
  e->streams = streams;
  e->messageHook = messageHook_;
  e->messageContext = messageContext_;

  bool opened = false;
  if (settings.output == OutputKind::Device) {
    opened = SoundOpenDefault(*e);
    e->output = OutputKind::Device;
    if (!opened) {
      // The output kind becomes DiscardingLoopback rather than Loopback, so RenderAudio does the
      // mixing by the clock and RenderLoopback refuses to hand out frames.
      opened = SoundOpenLoopback(*e, settings.sampleRate);
      e->output = OutputKind::DiscardingLoopback;
      if (opened && !g_soundSaidDiscarding.exchange(true))
        e->Message("no sound device could be opened: sound is mixed and discarded");
    }
  } else {
    opened = SoundOpenLoopback(*e, settings.sampleRate);
    e->output = settings.output;
  }
  if (!opened) {
    e->Message("no sound output could be opened");
    // Impl was made with placement new, so it is destroyed by hand before its block is returned.
    // The bank thread has not started yet, so there is nothing to join.
    e->~Impl();
    HookFree(block);
    SetMemoryHooks(nullptr);
    return Result::Fail;
  }
  // The al calls below act on the current context, and InitEffects needs it too, so this must come
  // first.
  alcMakeContextCurrent(e->context);
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  // The OpenAL listener is placed at the origin, facing -Z with +Y up. The SetListener calls do
  // not touch it; they only store into `listeners`.
  alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
  alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
  const ALfloat orientation[] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
  alListenerfv(AL_ORIENTATION, orientation);
  e->InitEffects();
  // Listeners start disabled; the first is switched on so that there is one without a call to
  // SetListenerEnabled.
  e->listeners[0].enabled = true;
  e->lastRenderNs = GetMonotonicNs();
  impl_ = e;
  // Started last, when the rest of Impl is set up. The thread holds the bare pointer, so Term must
  // join it before freeing Impl.
  e->bankThread = std::thread([e] { e->BankThreadMain(); });
  return Result::Success;
}

// Takes things down in the reverse of their dependence: bank thread, voices, banks, effects,
// context, device, Impl, and the memory hooks last. Calling it without an engine does nothing, so
// the destructor may follow an explicit Term.
void SoundEngine::Term() {
  if (impl_ == nullptr) return;
  Impl* e = impl_;
  {
    // The flag is set under the queue's mutex, so the thread cannot check it, miss the
    // notification and then wait for good.
    std::lock_guard<std::mutex> guard(e->jobLock);
    e->stopping = true;
  }
  e->jobReady.notify_all();
  // Joined before `lock` is taken: the bank thread takes that lock to insert and remove banks, and
  // joining while holding it could deadlock.
  if (e->bankThread.joinable()) e->bankThread.join();
  {
    std::lock_guard<std::recursive_mutex> guard(e->lock);
    // Voices point at sounds and media inside the banks, so they are stopped and reaped before any
    // bank is freed.
    e->StopVoices(kAllGameObjects, 0);
    e->StopInputVoices(kAllGameObjects);
    e->ReapVoices();
    e->ReapInputVoices();
    for (SoundLoadedBank* bank : e->banks) e->FreeBank(bank);
    e->banks.clear();
    e->objects.clear();
  }
  // Effects are deleted while the context is still current. The guard's block has ended by now, so
  // the mutex is free when ~Impl destroys it.
  e->TermEffects();
  alcMakeContextCurrent(nullptr);
  if (e->context != nullptr) alcDestroyContext(e->context);
  if (e->device != nullptr) alcCloseDevice(e->device);
  impl_ = nullptr;
  e->~Impl();
  HookFree(e);
  SetMemoryHooks(nullptr);
}

bool SoundEngine::IsInitialised() const { return impl_ != nullptr; }
// Answers Device without an engine as well; use IsInitialised to tell the two cases apart.
OutputKind SoundEngine::GetOutputKind() const { return impl_ ? impl_->output : OutputKind::Device; }
uint32_t SoundEngine::GetSampleRate() const { return impl_ ? impl_->settings.sampleRate : 0; }

// Registering an id twice changes only its listener mask and keeps position, switches, parameters
// and environments. kAllGameObjects is refused because other calls read it as every object.
Result SoundEngine::RegisterGameObject(GameObjectId object, const char* /*name*/, uint32_t listenerMask) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (object == kAllGameObjects) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  SoundGameObject* existing = impl_->FindObject(object);
  if (existing != nullptr) {
    existing->listenerMask = listenerMask;
    return Result::Success;
  }
  SoundGameObject o;
  o.id = object;
  o.listenerMask = listenerMask;
  // Growing the vector can move the objects, so a pointer from FindObject must not be kept past
  // the lock or across a registration.
  impl_->objects.push_back(std::move(o));
  return Result::Success;
}

// The object's voices are stopped and reaped before its entry goes, so none is left naming a
// removed object. kAllGameObjects gives UnknownId, since it is never registered.
Result SoundEngine::UnregisterGameObject(GameObjectId object) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  for (std::size_t i = 0; i < impl_->objects.size(); ++i) {
    if (impl_->objects[i].id == object) {
      impl_->StopVoices(object, 0);
      impl_->StopInputVoices(object);
      impl_->ReapVoices();
      impl_->ReapInputVoices();
      impl_->objects.erase(impl_->objects.begin() + static_cast<std::ptrdiff_t>(i));
      return Result::Success;
    }
  }
  return Result::UnknownId;
}

void SoundEngine::UnregisterAllGameObjects() {
  if (impl_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  impl_->StopVoices(kAllGameObjects, 0);
  impl_->StopInputVoices(kAllGameObjects);
  impl_->ReapVoices();
  impl_->ReapInputVoices();
  impl_->objects.clear();
}

bool SoundEngine::IsGameObjectRegistered(GameObjectId object) const {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  return impl_->FindObject(object) != nullptr;
}

// Asks OpenAL for the state of each voice not marked stopped. A source not yet started or paused
// counts as active, while one that has played out does not, even before it is reaped. Input voices
// go by their flag alone.
bool SoundEngine::IsGameObjectActive(GameObjectId object) const {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  for (const SoundVoice& v : impl_->voices) {
    if (v.object != object || v.stopped) continue;
    ALint state = AL_STOPPED;
    alGetSourcei(v.source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING || state == AL_INITIAL || state == AL_PAUSED) return true;
  }
  for (const SoundInputVoice& v : impl_->inputVoices)
    if (v.object == object && !v.stopped) return true;
  return false;
}

Result SoundEngine::SetActiveListeners(GameObjectId object, uint32_t listenerMask) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  SoundGameObject* o = impl_->FindObject(object);
  if (o == nullptr) return Result::UnknownId;
  o->listenerMask = listenerMask;
  return Result::Success;
}

Result SoundEngine::SetPosition(GameObjectId object, const Vector& position, const Vector& orientation) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  SoundGameObject* o = impl_->FindObject(object);
  if (o == nullptr) return Result::UnknownId;
  o->position = position;
  o->orientation = orientation;
  return Result::Success;
}

Result SoundEngine::SetVelocity(GameObjectId object, const Vector& velocity) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  SoundGameObject* o = impl_->FindObject(object);
  if (o == nullptr) return Result::UnknownId;
  o->velocity = velocity;
  return Result::Success;
}

// Replaces the whole list rather than adding to it; a count of 0, with null values allowed, clears
// it. Old entries beyond the new count stay in the array but are not read.
Result SoundEngine::SetEnvironmentValues(GameObjectId object, const EnvironmentValue* values, uint32_t count) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (count > kMaxEnvironmentsPerObject || (count > 0 && values == nullptr)) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  SoundGameObject* o = impl_->FindObject(object);
  if (o == nullptr) return Result::UnknownId;
  for (uint32_t i = 0; i < count; ++i) o->environments[i] = values[i];
  o->environmentCount = count;
  return Result::Success;
}

// `count` holds the room in `values` on entry and the number copied on return: with 3 stored and
// room for 2, 2 are copied and `count` stays 2. On an error it is left unchanged.
Result SoundEngine::GetEnvironmentValues(GameObjectId object, EnvironmentValue* values, uint32_t* count) const {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  const SoundGameObject* o = impl_->FindObject(object);
  if (o == nullptr) return Result::UnknownId;
  uint32_t n = o->environmentCount < *count ? o->environmentCount : *count;
  for (uint32_t i = 0; i < n; ++i) values[i] = o->environments[i];
  *count = n;
  return Result::Success;
}

// The list works as a set: an id is added only when the search did not find it, so removing one
// entry is enough to end a bypass. Repeating a call is harmless and gives Success.
Result SoundEngine::BypassEnvironment(uint32_t environmentId, bool bypass) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  auto& list = impl_->bypassedEnvironments;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == environmentId) {
      if (!bypass) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return Result::Success;
    }
  }
  if (bypass) list.push_back(environmentId);
  return Result::Success;
}

bool SoundEngine::IsEnvironmentBypassed(uint32_t environmentId) const {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  for (uint32_t id : impl_->bypassedEnvironments) {
    if (id == environmentId) return true;
  }
  return false;
}

Result SoundEngine::SetListenerPosition(uint32_t index, const ListenerPosition& position) {
  if (impl_ == nullptr) return Result::NotInitialised;
  // The index is checked here because `listeners` is a fixed array; the check needs no lock since
  // the bound is a constant.
  if (index >= kMaxListeners) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  impl_->listeners[index].position = position;
  return Result::Success;
}

Result SoundEngine::SetListenerVelocity(uint32_t index, const Vector& velocity) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (index >= kMaxListeners) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  impl_->listeners[index].velocity = velocity;
  return Result::Success;
}

Result SoundEngine::SetListenerSpatialization(uint32_t index, bool spatialised) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (index >= kMaxListeners) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  impl_->listeners[index].spatialised = spatialised;
  return Result::Success;
}

Result SoundEngine::SetListenerEnabled(uint32_t index, bool enabled) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (index >= kMaxListeners) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  impl_->listeners[index].enabled = enabled;
  return Result::Success;
}

Result SoundEngine::SetListenerPipeline(uint32_t index, bool audio, bool motion) {
  if (impl_ == nullptr) return Result::NotInitialised;
  if (index >= kMaxListeners) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  impl_->listeners[index].audioOn = audio;
  impl_->listeners[index].motionOn = motion;
  return Result::Success;
}

bool SoundEngine::IsListenerAudioOn(uint32_t index) const {
  if (impl_ == nullptr || index >= kMaxListeners) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  return impl_->listeners[index].audioOn;
}

Result SoundEngine::SetRtpcValue(uint32_t parameterId, float value, GameObjectId object, uint32_t /*transitionMs*/) {
  if (impl_ == nullptr) return Result::NotInitialised;
  // Only a NaN differs from itself. It would pass both comparisons of the clamp below and be
  // stored.
  if (value != value) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  // Clamps to the range a loaded bank gives: with a range of 0 to 100, 130 is stored as 100. A
  // parameter that no loaded bank defines is stored as given.
  if (const BankParameter* p = impl_->FindParameter(parameterId)) {
    value = value < p->minValue ? p->minValue : value > p->maxValue ? p->maxValue : value;
  }
  if (object == kAllGameObjects) {
    impl_->SetGlobalParameter(parameterId, value);
    return Result::Success;
  }
  SoundGameObject* o = impl_->FindObject(object);
  if (o == nullptr) return Result::UnknownId;
  Impl::SetParameter(o->parameters, parameterId, value);
  return Result::Success;
}

// A parameter is known when a loaded bank defines it, or a value was set for it globally or on
// this object. Otherwise the answer is false and `value` is untouched. An unregistered object is
// not an error: the value is looked up as if no object were given.
bool SoundEngine::GetRtpcValue(uint32_t parameterId, GameObjectId object, float* value) const {
  if (impl_ == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  const SoundGameObject* o = object == kAllGameObjects ? nullptr : impl_->FindObject(object);
  bool known = impl_->FindParameter(parameterId) != nullptr;
  for (const auto& entry : impl_->globalParameters) known = known || entry.key == parameterId;
  if (o != nullptr) {
    for (const auto& entry : o->parameters) known = known || entry.key == parameterId;
  }
  if (!known) return false;
  *value = impl_->ParameterValue(parameterId, o);
  return true;
}

Result SoundEngine::SetSwitch(uint32_t switchGroup, uint32_t switchState, GameObjectId object) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  SoundGameObject* o = impl_->FindObject(object);
  if (o == nullptr) return Result::UnknownId;
  // Overwriting in place keeps one entry a group, so a lookup cannot meet an older value. SetState
  // does the same for the global states.
  for (auto& entry : o->switches) {
    if (entry.key == switchGroup) {
      entry.value = switchState;
      return Result::Success;
    }
  }
  o->switches.push_back({switchGroup, switchState});
  return Result::Success;
}

Result SoundEngine::SetState(uint32_t stateGroup, uint32_t state) {
  if (impl_ == nullptr) return Result::NotInitialised;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  for (auto& entry : impl_->states) {
    if (entry.key == stateGroup) {
      entry.value = state;
      return Result::Success;
    }
  }
  impl_->states.push_back({stateGroup, state});
  return Result::Success;
}

uint32_t SoundEngine::GetState(uint32_t stateGroup) const {
  if (impl_ == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  return impl_->StateOf(stateGroup);
}

// Runs the event's actions in order under one hold of the lock, which also keeps the bank thread
// from removing the bank that `event` points into. Returns 0 only when there is no engine, event
// or registered object. Another id does not prove that something plays, as a Play action may be
// skipped.
PlayingId SoundEngine::PostEvent(uint32_t eventId, GameObjectId object) {
  if (impl_ == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  const BankEvent* event = impl_->FindEvent(eventId);
  SoundGameObject* o = impl_->FindObject(object);
  if (event == nullptr || o == nullptr) return 0;
  PlayingId playing = impl_->nextPlaying++;
  // 0 means failure to the caller, so the counter steps over it when it wraps.
  if (impl_->nextPlaying == 0) impl_->nextPlaying = 1;
  for (const BankAction& a : event->actions) {
    switch (a.type) {
      case ActionType::Play: {
        uint32_t bankId = 0;
        const BankSound* sound = impl_->FindSound(a.target, &bankId);
        if (sound == nullptr) break;
        // Switch group 0 means the sound has no condition. Otherwise it plays only if the object's
        // switch matches, so a SetSwitch action placed earlier in the same event already decides
        // this one.
        if (sound->switchGroup != 0 && impl_->SwitchOf(sound->switchGroup, o) != sound->switchState) break;
        impl_->StartVoice(*sound, bankId, *o, playing);
        o = impl_->FindObject(object);  // the object table does not move here, but stay safe
        break;
      }
      case ActionType::Stop:
        // Limited to the posting object and the target sound, whereas StopAll below reaches the
        // voices of all objects.
        impl_->StopVoices(object, a.target);
        break;
      case ActionType::SetState:
        // The public call takes the lock again on this thread, which works only because the mutex
        // is recursive.
        SetState(a.target, a.value);
        break;
      case ActionType::SetSwitch:
        SetSwitch(a.target, a.value, object);
        break;
      case ActionType::StopAll:
        impl_->StopVoices(kAllGameObjects, 0);
        break;
    }
  }
  return playing;
}

PlayingId SoundEngine::PostEvent(const char* eventName, GameObjectId object) {
  return PostEvent(HashName(eventName), object);
}

// Silences an object, or all of them for kAllGameObjects, but leaves them registered with their
// settings.
void SoundEngine::StopAll(GameObjectId object) {
  if (impl_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  impl_->StopVoices(object, 0);
  impl_->StopInputVoices(object);
  impl_->ReapVoices();
  impl_->ReapInputVoices();
}

// Goes by the stopped flags and does not ask OpenAL, so a voice whose source has just played out
// can still be counted until a later reap, where IsGameObjectActive would already say no.
uint32_t SoundEngine::GetPlayingVoiceCount() const {
  if (impl_ == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(impl_->lock);
  uint32_t n = 0;
  for (const SoundVoice& v : impl_->voices) n += v.stopped ? 0 : 1;
  for (const SoundInputVoice& v : impl_->inputVoices) n += v.stopped ? 0 : 1;
  return n;
}

// The frame call: updates voices, queues input audio, then reaps what has ended. On a real device
// OpenAL mixes by itself, and with a Loopback output mixing waits for RenderLoopback, so only the
// discarding output is mixed here.
void SoundEngine::RenderAudio() {
  if (impl_ == nullptr) return;
  Impl& e = *impl_;
  std::lock_guard<std::recursive_mutex> guard(e.lock);
  e.UpdateAll();
  // A tenth of a second ahead: more than a frame's worth at any frame rate.
  e.PumpInputVoices(e.settings.sampleRate / 10);
  if (e.output == OutputKind::DiscardingLoopback) {
    // Keep time moving so that voices end as they would on a device.
    uint64_t now = GetMonotonicNs();
    uint64_t elapsed = now - e.lastRenderNs;
    e.lastRenderNs = now;
    // Caps the catch-up at a quarter of a second, so a long pause does not cause a long burst of
    // mixing. At 48000 Hz that is at most 12000 frames, while a 16 ms frame gives 768. Capping
    // before the multiplication also keeps the product within 64 bits.
    if (elapsed > 250000000u) elapsed = 250000000u;
    uint64_t frames = elapsed * e.settings.sampleRate / 1000000000u;
    constexpr uint32_t kChunk = 1024;
    if (e.discard.size() < kChunk * 2) e.discard.resize(kChunk * 2);
    // The chunk is a multiple of the render group, so the buffer stays at 2048 floats whatever the
    // elapsed time, and Render carries an uneven remainder over to the next call.
    while (frames > 0) {
      uint32_t n = frames < kChunk ? static_cast<uint32_t>(frames) : kChunk;
      e.Render(e.discard.data(), n);
      frames -= n;
    }
  }
  e.ReapVoices();
  e.ReapInputVoices();
}

// Mixes on request for the Loopback output only; `out` must have room for two floats a frame.
// Input voices are filled for this many frames before mixing, and ended voices are reaped after
// it, so their last sound is in `out`.
Result SoundEngine::RenderLoopback(float* out, uint32_t frames) {
  if (impl_ == nullptr) return Result::NotInitialised;
  Impl& e = *impl_;
  if (e.output != OutputKind::Loopback || out == nullptr) return Result::InvalidParameter;
  std::lock_guard<std::recursive_mutex> guard(e.lock);
  e.UpdateAll();
  e.PumpInputVoices(frames);
  e.Render(out, frames);
  e.ReapVoices();
  e.ReapInputVoices();
  return Result::Success;
}

}  // namespace SOUND
}  // namespace PLATFORM
