/*
 * Starts and stops the sound engine and passes the game's sound requests on to it. Init builds the
 * parts in dependency order (memory pool, stream dispatcher, bank handler, engine, plug-ins, first
 * bank, listeners) and Shutdown takes them down so that each part outlives its users. Banks come
 * in by two routes: LoadBank counts uses by name in this class, while RequestBank hands out
 * resource handles from the bank handler. Listener records are kept here beside the engine's own,
 * because the nearest-listener queries and the emitter placement on a box are computed from them.
 */
#include "kaudio/system/AudioEventSystem.h"

#include <cmath>
#include <new>

#include "kaudio/io/MultiIODeviceDispatcher.h"
#include "kaudio/resource/AudioEventResource.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/memory/PoolMemoryManager.h"
#include "kcore/resource/ResourceManager.h"
#include "kcore/time/FrameRecord.h"
#include "platform/sound/SoundSources.h"

namespace KAUDIO {

namespace SND = PLATFORM::SOUND;

namespace {

// The pool behind the sound engine's allocation hooks, kept in a global
// while the system runs: the engine allocates from its own threads.
KCORE::PoolMemoryManager* g_audioPool = nullptr;

// Both hooks go through the global pool, so it must be set before the engine starts and cleared
// only after the engine has ended. Without a pool, allocation yields null and freeing does
// nothing.
void* AudioAllocHook(void* /*context*/, std::size_t size) { return g_audioPool ? g_audioPool->Allocate(size) : nullptr; }
void AudioFreeHook(void* /*context*/, void* block) {
  if (g_audioPool != nullptr) g_audioPool->Free(block);
}

// The aligned delete in Shutdown must be given the same alignment as the aligned new in Init,
// hence one shared constant.
constexpr std::size_t kAudioRegionAlignment = 4096;

void AudioEngineMessage(const char* text, void* /*context*/) { KCORE::DebugPrint("Default", "audio: %s\n", text); }

// A name's place in this table is the index that FindEnvironmentIndex returns and
// SetEnvironmentBypass takes, so reordering the names changes what stored indices mean. The table
// needs a name for each slot, since Init turns every entry into an id.
const char* const kAudioAmbienceNames[AudioEventSystem::kAmbienceCount] = {
    "City_Default_01", "Highway_Area_01", "Short_Tunnel_Area_01", "WareHouse"};

// The effect plug-ins the banks may use, registered in this order.
constexpr SND::PluginId kAudioEffectPlugins[] = {
    {0, 106},  // Delay
    {0, 118},  // RoomVerb
    {0, 108},  // Compressor
    {0, 109},  // Expander
    {0, 115},  // Matrix Reverb
    {0, 105},  // Parametric EQ
    {0, 110},  // Peak Limiter
    {256, 110},  // futz box
    {0, 125},  // Flanger
    {0, 126},  // Guitar Distortion
    {0, 131},  // Tremolo
    {0, 129},  // Meter
    {0, 130},  // Time Stretch
};

// The generated sources, after the effects.
constexpr SND::PluginId kAudioSourcePlugins[] = {
    {0, 101},  // Silence
    {0, 100},  // Sine
};

// The motion generator and the pad's rumble device, which player 0 feels
// through listener 0.
constexpr SND::PluginId kAudioMotionGenerator{0, 405};
// Used twice in Init: once to register the device with the engine and once to attach it to player
// 0. Both calls must name the same pair.
constexpr SND::PluginId kAudioRumbleDevice{0, 406};

// Copies the axes as they are, with no swap or change of scale between game and engine.
SND::Vector AudioVector(const KCORE::Vector3& v) { return {v.x, v.y, v.z}; }

}  // namespace

// The memory sizes are plain byte counts where they are handed to an allocator: engineMemorySize
// of 32505856 is 31 MiB, and the bank pool of 18874368 is 18 MiB.
AudioConfig AudioConfig::Default() {
  AudioConfig c;
  c.bankFolder = "Data/Sound/SoundEvents";
  c.initialBank = "Init.bnk";
  c.engineMemorySize = 32505856;
  c.defaultPoolSize = 1048576;
  c.lowerEnginePoolSize = 8388608;
  c.streamManagerMemory = 1048576;
  c.deferredDeviceIoMemory = 204800;
  c.bankPoolSize = 18874368;
  c.maxPositioningPaths = 16;
  c.maxTransitions = 128;
  c.language = "English(US)";
  return c;
}

// A single empty string or zero size rejects the whole configuration. The output setting is not
// checked.
bool AudioConfig::IsValid() const {
  return !bankFolder.IsEmpty() && !initialBank.IsEmpty() && !language.IsEmpty() && engineMemorySize != 0 &&
         defaultPoolSize != 0 && lowerEnginePoolSize != 0 && streamManagerMemory != 0 &&
         deferredDeviceIoMemory != 0 && bankPoolSize != 0 && maxPositioningPaths != 0 && maxTransitions != 0;
}

// Room for four banks without reallocation; it is not a limit, and the list grows past it.
AudioEventSystem::AudioEventSystem() { loadedBanks_.reserve(4); }

AudioEventSystem::~AudioEventSystem() { Shutdown(); }

// A second call while the system runs does nothing, even with another configuration; Shutdown has
// to come first.
void AudioEventSystem::Init(const AudioConfig& config) {
  if (initialised_) return;
  if (!config.IsValid()) {
    // If FatalError returns false the game goes on. Nothing has been built and initialised_ is
    // still false, so a later Init with a valid configuration can succeed.
    if (KCORE::FatalError(__FILE__, __LINE__, "AudioEventSystem::Init: Invalid AudioConfig.")) __builtin_trap();
    return;
  }
  // Set before anything is built and kept even if the engine fails to start, so Shutdown still
  // releases the pool, the dispatcher and the handler.
  initialised_ = true;
  memorySize_ = config.engineMemorySize;
  memoryRegion_ = ::operator new(memorySize_, std::align_val_t(kAudioRegionAlignment));
  pool_ = new KCORE::PoolMemoryManager(memoryRegion_, memorySize_, true);
  // Must come before engine_.Init, whose allocations arrive through the hooks and would get null
  // without it.
  g_audioPool = pool_;

  dispatcher_ = new MultiIODeviceDispatcher(streams_);
  bankHandler_ = new AudioEventResourceHandler(engine_);
  // The handler takes itself off the manager's list in its own destructor, so Shutdown has no
  // matching call.
  if (KCORE::ResourceManager* manager = KCORE::ResourceManager::Get()) manager->AddHandler(bankHandler_);

  // One blocking device; a deferred one is only ever validated.
  SND::DeviceSettings blocking;
  blocking.scheduler = SND::SchedulerKind::Blocking;
  blocking.ioMemorySize = config.streamManagerMemory;
  dispatcher_->AddDevice(blocking);

  SND::InitSettings settings;
  settings.output = config.output;
  settings.bankMemorySize = config.bankPoolSize;
  settings.maxPositioningPaths = config.maxPositioningPaths;
  settings.maxTransitions = config.maxTransitions;
  SND::MemoryHooks hooks;
  hooks.allocate = AudioAllocHook;
  hooks.free = AudioFreeHook;
  // Hooked up before Init, so messages from the engine's start-up reach the log too.
  engine_.SetMessageHook(AudioEngineMessage, nullptr);
  // A failed start is only logged. The rest of the set-up still runs, and Shutdown asks
  // IsInitialised before ending the engine.
  if (engine_.Init(settings, hooks, &streams_) != SND::Result::Success)
    KCORE::DebugPrint("Default", "audio: the sound engine did not start; the game stays silent\n");
  bankPool_ = 1;
  for (const SND::PluginId& plugin : kAudioEffectPlugins) engine_.RegisterEffectPlugin(plugin.company, plugin.id);
  for (const SND::PluginId& plugin : kAudioSourcePlugins) engine_.RegisterSourcePlugin(plugin.company, plugin.id);
  engine_.RegisterMotionPlugin(kAudioMotionGenerator.company, kAudioMotionGenerator.id);
  engine_.RegisterMotionDevice(kAudioRumbleDevice.company, kAudioRumbleDevice.id);
  engine_.RegisterCodec(SND::kCodecVorbis.company, SND::kCodecVorbis.id);

  std::string base = config.bankFolder.c_str();
  // The default folder becomes "Data/Sound/SoundEvents\". Path and language are both set before
  // the first bank is asked for below.
  base += "\\";
  dispatcher_->SetBasePath(base.c_str());
  streams_.SetCurrentLanguage(config.language.c_str());

  // The name is kept so that Shutdown can release this very bank.
  initialBank_ = config.initialBank;
  LoadBank(initialBank_.c_str());

  SetListenerActive(0, true);
  engine_.SetListenerSpatialization(0, true);
  engine_.AddPlayerMotionDevice(0, kAudioRumbleDevice.company, kAudioRumbleDevice.id);
  engine_.SetPlayerListener(0, 0);
  // Listener 0 starts with audio on and motion off, so the rumble device attached above stays out
  // of use until SetListenerPipeline turns motion on.
  engine_.SetListenerPipeline(0, true, false);

  // The environments start bypassed although their send value is 1.0; SetEnvironmentBypass
  // switches them in one by one.
  for (int i = 0; i < kAmbienceCount; ++i) {
    ambience_[i].environmentId = GetId(kAudioAmbienceNames[i]);
    ambience_[i].value = 1.0f;
    engine_.BypassEnvironment(ambience_[i].environmentId, true);
  }

  // The last argument is a bit mask of listeners: 1 means listener 0 alone, where CreateGameObject
  // passes 3 for listeners 0 and 1.
  engine_.RegisterGameObject(kGlobalEventObject, "Global_Event", 1u);
  for (const char* volume : {"Global_Music_Volume", "Global_SFX_Volume", "Global_Voice_Volume"})
    engine_.SetRtpcValue(GetId(volume), 0.8f, kAllGameObjects, 0);
}

// The order matters, since each part is still used by the ones taken down before it. A second
// call, such as the destructor's after an explicit Shutdown, skips the teardown and only resets
// the records.
void AudioEventSystem::Shutdown() {
  if (initialised_) {
    // Gives back the one use taken by Init. If others loaded the same bank, its count stays above
    // zero and the engine is not asked to unload it here.
    UnloadBank(initialBank_.c_str());
    // Comes before engine_.Term because the handler's destructor waits for unload completions,
    // which only a running engine delivers. This can block for up to about ten seconds.
    delete bankHandler_;
    bankHandler_ = nullptr;
    if (engine_.IsInitialised()) {
      engine_.UnregisterAllGameObjects();
      engine_.Term();
    }
    // The engine was started with streams_, which the dispatcher serves, so the dispatcher goes
    // after the engine.
    delete dispatcher_;
    dispatcher_ = nullptr;
    bankPool_ = -1;
    loadedBanks_.clear();
    // Cleared before the pool is deleted, so a late call to the hooks finds null rather than a
    // dead pool. The region goes last because the pool was built on top of it.
    g_audioPool = nullptr;
    delete pool_;
    pool_ = nullptr;
    ::operator delete(memoryRegion_, std::align_val_t(kAudioRegionAlignment));
    memoryRegion_ = nullptr;
    initialised_ = false;
  }
  for (AudioListenerRecord& l : listeners_) l = AudioListenerRecord{};
  loadedBanks_.clear();
  initialBank_.Clear();
}

// Loads a bank once and counts further requests for the same name. Two loads followed by one
// unload leave a count of 1 and the bank in the engine. The engine's result is not kept, so an
// entry records uses and does not prove that the load worked.
void AudioEventSystem::LoadBank(const char* name) {
  for (LoadedBank& b : loadedBanks_) {
    if (b.name == name) {
      ++b.count;
      return;
    }
  }
  uint32_t id = 0;
  engine_.LoadBank(name, &id);
  loadedBanks_.push_back({name, id, 1});
}

// Drops one use and unloads the bank when the last one goes; a name that is not in the list is
// ignored. Returning right after the erase means the shifted index is not used again.
void AudioEventSystem::UnloadBank(const char* name) {
  for (std::size_t i = 0; i < loadedBanks_.size(); ++i) {
    if (loadedBanks_[i].name != name) continue;
    if (--loadedBanks_[i].count == 0) {
      engine_.UnloadBank(name);
      loadedBanks_.erase(loadedBanks_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

uint32_t AudioEventSystem::GetBankUseCount(const char* name) const {
  for (const LoadedBank& b : loadedBanks_) {
    if (b.name == name) return b.count;
  }
  return 0;
}

// Ids come from a counter and are not reused while this object lives, so two objects may share a
// name. Each new object gets the send values of all the ambience environments, and the bypass
// switches then decide which of them are active.
GameObjectId AudioEventSystem::CreateGameObject(const char* name) {
  GameObjectId id = nextGameObject_++;
  // Both listeners may hear every object; listener 1 is in use only in
  // split screen.
  engine_.RegisterGameObject(id, name, 3u);
  SND::EnvironmentValue values[kAmbienceCount];
  for (int i = 0; i < kAmbienceCount; ++i) values[i] = {ambience_[i].environmentId, ambience_[i].value};
  engine_.SetEnvironmentValues(id, values, kAmbienceCount);
  return id;
}

void AudioEventSystem::DestroyGameObject(GameObjectId object) { engine_.UnregisterGameObject(object); }

bool AudioEventSystem::IsGameObjectActive(GameObjectId object) const { return engine_.IsGameObjectActive(object); }

// A bare position carries no facing, so a fixed direction along negative x is passed. Use
// SetGameObjectTransform for sounds whose facing matters.
void AudioEventSystem::SetGameObjectPosition(GameObjectId object, const KCORE::Vector3& position) {
  engine_.SetPosition(object, AudioVector(position), {-1.0f, 0.0f, 0.0f});
}

void AudioEventSystem::SetGameObjectTransform(GameObjectId object, const KCORE::Matrix4& transform) {
  // The facing is the third row of the matrix, handed over without normalising.
  engine_.SetPosition(object, AudioVector(transform.GetTranslation()), AudioVector(transform.GetRow3(2)));
}

void AudioEventSystem::SetRtpc(GameObjectId object, uint32_t rtpc, float value) {
  engine_.SetRtpcValue(rtpc, value, object, 0);
}

void AudioEventSystem::SetSwitch(GameObjectId object, uint32_t switchGroup, uint32_t switchState) {
  engine_.SetSwitch(switchGroup, switchState, object);
}

void AudioEventSystem::SetState(uint32_t stateGroup, uint32_t state) { engine_.SetState(stateGroup, state); }

SND::PlayingId AudioEventSystem::PostEvent(GameObjectId object, uint32_t eventId) {
  return engine_.PostEvent(eventId, object);
}

SND::PlayingId AudioEventSystem::PostEvent(GameObjectId object, const char* eventName) {
  return engine_.PostEvent(eventName, object);
}

void AudioEventSystem::StopAll(GameObjectId object) { engine_.StopAll(object); }

void AudioEventSystem::RenderAudio() { engine_.RenderAudio(); }

// Negative indices are stopped here because the cast would turn -1 into 4294967295. There is no
// upper check against kListenerCount, unlike in SetListenerActive.
void AudioEventSystem::SetListenerPipeline(int listener, bool audio, bool motion) {
  if (listener >= 0) engine_.SetListenerPipeline(static_cast<uint32_t>(listener), audio, motion);
}

bool AudioEventSystem::IsListenerAudioOn(int listener) const {
  return listener >= 0 && engine_.IsListenerAudioOn(static_cast<uint32_t>(listener));
}

bool AudioEventSystem::IsListenerMotionOn(int listener) const {
  return listener >= 0 && engine_.IsListenerMotionOn(static_cast<uint32_t>(listener));
}

// Returns -1 for an unknown id. SetEnvironmentBypass ignores that value, so the result can be
// passed straight on.
int AudioEventSystem::FindEnvironmentIndex(uint32_t environmentId) const {
  for (int i = 0; i < kAmbienceCount; ++i) {
    if (ambience_[i].environmentId == environmentId) return i;
  }
  return -1;
}

// The flag has the opposite sense to the method's name: enabled = true switches the environment
// in, so the engine is told bypass = false.
void AudioEventSystem::SetEnvironmentBypass(int index, bool enabled) {
  if (index < 0 || index >= kAmbienceCount) return;
  engine_.BypassEnvironment(ambience_[index].environmentId, !enabled);
}

void AudioEventSystem::SetListenerActive(int listener, bool active) {
  if (listener < 0 || listener >= kListenerCount) return;
  // The record is updated along with the engine because SetListener and the nearest-listener
  // search read the flag from here.
  listeners_[listener].active = active;
  engine_.SetListenerEnabled(static_cast<uint32_t>(listener), active);
}

bool AudioEventSystem::IsListenerActive(int listener) const {
  return listener >= 0 && listener < kListenerCount && listeners_[listener].active;
}

// Ignored while the listener is inactive, so SetListenerActive must come first. Until then the
// queries keep returning the last values stored. The top vector goes to the engine only and is not
// recorded.
void AudioEventSystem::SetListener(int listener, const KCORE::Vector3& front, const KCORE::Vector3& top,
                                   const KCORE::Vector3& position, const KCORE::Vector3& velocity) {
  if (!IsListenerActive(listener)) return;
  SND::ListenerPosition p;
  p.front = AudioVector(front);
  p.top = AudioVector(top);
  p.position = AudioVector(position);
  engine_.SetListenerPosition(static_cast<uint32_t>(listener), p);
  engine_.SetListenerVelocity(static_cast<uint32_t>(listener), AudioVector(velocity));
  listeners_[listener].position = position;
  listeners_[listener].front = front;
  listeners_[listener].velocity = velocity;
}

// An inactive listener still reports its last recorded position; only an index out of range gives
// a default vector.
KCORE::Vector3 AudioEventSystem::GetListenerPosition(int listener) const {
  return listener >= 0 && listener < kListenerCount ? listeners_[listener].position : KCORE::Vector3{};
}

KCORE::Vector3 AudioEventSystem::GetListenerVelocity(int listener) const {
  return listener >= 0 && listener < kListenerCount ? listeners_[listener].velocity : KCORE::Vector3{};
}

// The result is 0 or 1 whatever the input, so callers index listeners_ without a check. At equal
// distances, say 5 and 5, listener 0 wins.
int AudioEventSystem::NearestListener(const KCORE::Vector3& point) const {
  // Listener 0 whether active or not; listener 1 only when active and
  // strictly nearer.
  float d0 = (point - listeners_[0].position).Length();
  if (listeners_[1].active && (point - listeners_[1].position).Length() < d0) return 1;
  return 0;
}

float AudioEventSystem::GetNearestListenerDistance(const KCORE::Vector3& point) const {
  return (point - listeners_[NearestListener(point)].position).Length();
}

KCORE::Vector3 AudioEventSystem::GetNearestListenerPosition(const KCORE::Vector3& point) const {
  return listeners_[NearestListener(point)].position;
}

KCORE::Vector3 AudioEventSystem::GetNearestListenerVelocity(const KCORE::Vector3& point) const {
  return listeners_[NearestListener(point)].velocity;
}

// Finds the point on a box from which a sound should reach the nearest listener, by following a
// ray from the listener towards the centre. The centre, minimum and maximum are in the box's own
// space, and the result is in world space. The nearest listener is chosen by distance to the
// transform's origin, not to the centre.
bool AudioEventSystem::GetEmitterPointOnBox(KCORE::Vector3* out, const KCORE::Matrix4& transform,
                                            const KCORE::Vector3& centre, const KCORE::Vector3& minimum,
                                            const KCORE::Vector3& maximum) const {
  KCORE::Matrix4 inverse;
  KCORE::Matrix4::InverseAffine(inverse, transform);
  KCORE::Vector3 origin = inverse.TransformPoint(GetNearestListenerPosition(transform.GetTranslation()));
  KCORE::Vector3 direction = centre - origin;
  float length = direction.Length();
  // With unit length, t below is a distance in box space. A listener exactly at the centre keeps
  // the zero vector, which the axis test below handles without dividing.
  if (length > 0.0f) direction = {direction.x / length, direction.y / length, direction.z / length};
  const float o[3] = {origin.x, origin.y, origin.z};
  const float d[3] = {direction.x, direction.y, direction.z};
  const float lo[3] = {minimum.x, minimum.y, minimum.z};
  const float hi[3] = {maximum.x, maximum.y, maximum.z};
  float enter = -INFINITY, exit = INFINITY;
  bool hit = true;
  // Clips the ray against the two planes of each axis: it is inside the box from the largest entry
  // to the smallest exit. For a box from -1 to 1 and a listener at (5, 0, 0), the x planes give 6
  // and 4, swapped to enter 4 and exit 6, so the point is (1, 0, 0).
  for (int axis = 0; axis < 3 && hit; ++axis) {
    // A ray parallel to these planes never crosses them, so it either lies between them for its
    // whole length or misses the box.
    if (d[axis] == 0.0f) {
      if (o[axis] < lo[axis] || o[axis] > hi[axis]) hit = false;
      continue;
    }
    float t1 = (lo[axis] - o[axis]) / d[axis];
    float t2 = (hi[axis] - o[axis]) / d[axis];
    if (t1 > t2) std::swap(t1, t2);
    enter = std::max(enter, t1);
    exit = std::min(exit, t2);
  }
  if (hit && (exit < enter || exit < 0.0f)) hit = false;
  // From inside the box, enter is negative and the point lies on the surface behind the listener:
  // from (0.5, 0, 0) in the same box, t is -0.5 and the point is again (1, 0, 0). A miss uses t =
  // 0, the listener's own position.
  float t = hit ? enter : 0.0f;
  // At the centre itself no axis sets enter, which stays at minus infinity; zero then puts the
  // point on the listener while the result is still a hit.
  if (!std::isfinite(t)) t = 0.0f;
  KCORE::Vector3 local = {origin.x + d[0] * t, origin.y + d[1] * t, origin.z + d[2] * t};
  *out = transform.TransformPoint(local);
  return hit;
}

// Before Init and after Shutdown there is no handler, so the handle comes back reset. Otherwise
// the bank may still be loading when this returns, since the handler's Update does that work.
void AudioEventSystem::RequestBank(const char* bankName, KCORE::ResourceHandle* handle) {
  if (bankHandler_ == nullptr) {
    handle->Reset();
    return;
  }
  *handle = bankHandler_->Request(bankName, bankPool_);
}

bool AudioEventSystem::IsPaused(const KENGINE::FrameRecord& frame) { return frame.paused; }

}  // namespace KAUDIO
