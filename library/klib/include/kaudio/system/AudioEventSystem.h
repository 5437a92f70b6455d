#pragma once
// The game's only gateway to the sound engine: starts and stops it, owns its
// memory, its file access and the bank resources, issues game-object ids,
// keeps the four ambience environments and the two listeners, and turns the
// game's audio calls (events, parameters, switches, states, positions,
// listeners) into the engine's. Names become ids through the engine's hash.

#include <cstdint>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kcore/resource/Resource.h"
#include "kcore/text/String.h"
#include "platform/sound/SoundEngine.h"

namespace KCORE {
class PoolMemoryManager;
}  // namespace KCORE
namespace KENGINE {
struct FrameRecord;
}  // namespace KENGINE

namespace KAUDIO {

class MultiIODeviceDispatcher;
class AudioEventResourceHandler;

using GameObjectId = PLATFORM::SOUND::GameObjectId;
// Posts of camera directors and global trigger actions.
constexpr GameObjectId kGlobalEventObject = PLATFORM::SOUND::kGlobalEventObject;
// As a parameter's object: global; as StopAll's: every object.
constexpr GameObjectId kAllGameObjects = PLATFORM::SOUND::kAllGameObjects;

struct AudioConfig {
  KCORE::String bankFolder;          // base path of the file resolver
  KCORE::String initialBank;         // loaded by name at start-up
  uint32_t engineMemorySize = 0;     // the region behind the allocation hooks
  uint32_t defaultPoolSize = 0;
  uint32_t lowerEnginePoolSize = 0;
  uint32_t streamManagerMemory = 0;
  uint32_t deferredDeviceIoMemory = 0;  // validated only
  uint32_t bankPoolSize = 0;
  uint32_t maxPositioningPaths = 0;
  uint32_t maxTransitions = 0;
  KCORE::String language;
  // Where the mix goes: the default device (a discarding loopback without
  // one), or a loopback device tests render from.
  PLATFORM::SOUND::OutputKind output = PLATFORM::SOUND::OutputKind::Device;

  // The configuration of the game's audio component.
  static AudioConfig Default();
  // Three non-empty strings and eight non-zero numbers.
  bool IsValid() const;
};

struct AudioListenerRecord {
  bool active = false;
  KCORE::Vector3 position;
  KCORE::Vector3 front;
  KCORE::Vector3 velocity;
};

struct AmbienceEntry {
  uint32_t environmentId = 0;
  float value = 0.0f;
};

class AudioEventSystem {
 public:
  static constexpr int kListenerCount = 2;
  static constexpr int kAmbienceCount = 4;

  AudioEventSystem();
  ~AudioEventSystem();
  AudioEventSystem(const AudioEventSystem&) = delete;
  AudioEventSystem& operator=(const AudioEventSystem&) = delete;

  // An invalid configuration is a fatal error ("AudioEventSystem::Init:
  // Invalid AudioConfig.") and starts nothing.
  void Init(const AudioConfig& config);
  void Shutdown();
  bool IsInitialised() const { return initialised_; }

  GameObjectId CreateGameObject(const char* name);
  void DestroyGameObject(GameObjectId object);
  bool IsGameObjectActive(GameObjectId object) const;
  void SetGameObjectPosition(GameObjectId object, const KCORE::Vector3& position);
  void SetGameObjectTransform(GameObjectId object, const KCORE::Matrix4& transform);
  void SetRtpc(GameObjectId object, uint32_t rtpc, float value);
  void SetSwitch(GameObjectId object, uint32_t switchGroup, uint32_t switchState);
  void SetState(uint32_t stateGroup, uint32_t state);
  PLATFORM::SOUND::PlayingId PostEvent(GameObjectId object, uint32_t eventId);
  PLATFORM::SOUND::PlayingId PostEvent(GameObjectId object, const char* eventName);
  void StopAll(GameObjectId object);
  static uint32_t GetId(const char* name) { return PLATFORM::SOUND::HashName(name); }
  void RenderAudio();
  void SetListenerPipeline(int listener, bool audio, bool motion);
  bool IsListenerAudioOn(int listener) const;
  bool IsListenerMotionOn(int listener) const;

  int FindEnvironmentIndex(uint32_t environmentId) const;
  void SetEnvironmentBypass(int index, bool enabled);
  const AmbienceEntry* GetAmbienceTable() const { return ambience_; }

  void SetListenerActive(int listener, bool active);
  bool IsListenerActive(int listener) const;
  void SetListener(int listener, const KCORE::Vector3& front, const KCORE::Vector3& top,
                   const KCORE::Vector3& position, const KCORE::Vector3& velocity);
  KCORE::Vector3 GetListenerPosition(int listener) const;
  KCORE::Vector3 GetListenerVelocity(int listener) const;
  float GetNearestListenerDistance(const KCORE::Vector3& point) const;
  KCORE::Vector3 GetNearestListenerPosition(const KCORE::Vector3& point) const;
  KCORE::Vector3 GetNearestListenerVelocity(const KCORE::Vector3& point) const;
  // The point where the line from the nearest listener to the box's centre
  // enters the box (box values in the transform's frame), in world space;
  // false (and the listener's point) when the line misses.
  bool GetEmitterPointOnBox(KCORE::Vector3* out, const KCORE::Matrix4& transform, const KCORE::Vector3& centre,
                            const KCORE::Vector3& minimum, const KCORE::Vector3& maximum) const;

  // A counted handle on the bank's resource (replacing what `handle` held).
  void RequestBank(const char* bankName, KCORE::ResourceHandle* handle);
  // True while the game is paused (the frame record's running word is zero).
  static bool IsPaused(const KENGINE::FrameRecord& frame);

  PLATFORM::SOUND::SoundEngine& GetEngine() { return engine_; }
  AudioEventResourceHandler* GetBankHandler() const { return bankHandler_; }
  MultiIODeviceDispatcher* GetDispatcher() const { return dispatcher_; }
  // The loaded-bank list of the initial bank's loads: name and use count.
  uint32_t GetBankUseCount(const char* name) const;
  GameObjectId PeekNextGameObjectId() const { return nextGameObject_; }

 private:
  struct LoadedBank {
    KCORE::String name;
    uint32_t id;
    uint32_t count;
  };
  void LoadBank(const char* name);
  void UnloadBank(const char* name);
  int NearestListener(const KCORE::Vector3& point) const;

  bool initialised_ = false;
  void* memoryRegion_ = nullptr;
  uint32_t memorySize_ = 0;
  int32_t bankPool_ = -1;
  KCORE::PoolMemoryManager* pool_ = nullptr;
  PLATFORM::SOUND::StreamManager streams_;
  PLATFORM::SOUND::SoundEngine engine_;
  MultiIODeviceDispatcher* dispatcher_ = nullptr;
  AudioEventResourceHandler* bankHandler_ = nullptr;
  KCORE::String initialBank_;
  std::vector<LoadedBank> loadedBanks_;
  AudioListenerRecord listeners_[kListenerCount];
  GameObjectId nextGameObject_ = 1;
  AmbienceEntry ambience_[kAmbienceCount];
};

}  // namespace KAUDIO
