#pragma once
// Culling groups: each group plays at most a fixed number of short sounds
// at a time out of the requests its owner makes (traffic beeps, fly-bys).
// A group owns a fixed pool of sound-engine game objects (its voices),
// keeps the voices of playing requests at their bodies, and picks which
// requests play by distance and priority. The manager component owns the
// groups and updates them once a frame.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/Vector.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/component/GameComponent.h"

namespace KAUDIO {
class AudioEventSystem;
}  // namespace KAUDIO

namespace KC {
class Body;
}  // namespace KC

namespace KGAME {

// The sound-engine calls a group makes; tests record them.
class CullingSoundEngine {
 public:
  virtual ~CullingSoundEngine() = default;
  virtual uint32_t CreateGameObject(const char* name) = 0;
  virtual void DestroyGameObject(uint32_t object) = 0;
  virtual bool IsGameObjectActive(uint32_t object) const = 0;
  virtual void SetGameObjectPosition(uint32_t object, const KCORE::Vector3& position) = 0;
  virtual void SetRtpc(uint32_t object, uint32_t rtpc, float value) = 0;
  virtual void SetSwitch(uint32_t object, uint32_t group, uint32_t state) = 0;
  virtual void PostEvent(uint32_t object, uint32_t event) = 0;
  virtual void StopAll(uint32_t object) = 0;
  virtual float GetNearestListenerDistance(const KCORE::Vector3& point) const = 0;
  virtual KCORE::Vector3 GetNearestListenerVelocity(const KCORE::Vector3& point) const = 0;
};

// The same calls on the audio event system.
class EventSystemCullingEngine : public CullingSoundEngine {
 public:
  explicit EventSystemCullingEngine(KAUDIO::AudioEventSystem& system) : system_(system) {}
  uint32_t CreateGameObject(const char* name) override;
  void DestroyGameObject(uint32_t object) override;
  bool IsGameObjectActive(uint32_t object) const override;
  void SetGameObjectPosition(uint32_t object, const KCORE::Vector3& position) override;
  void SetRtpc(uint32_t object, uint32_t rtpc, float value) override;
  void SetSwitch(uint32_t object, uint32_t group, uint32_t state) override;
  void PostEvent(uint32_t object, uint32_t event) override;
  void StopAll(uint32_t object) override;
  float GetNearestListenerDistance(const KCORE::Vector3& point) const override;
  KCORE::Vector3 GetNearestListenerVelocity(const KCORE::Vector3& point) const override;

 private:
  KAUDIO::AudioEventSystem& system_;
};

struct AudioCullingSettings {
  int32_t playbackLimit = 0;
  int32_t delayBetweenSounds = 0;  // ms
  int32_t distancePriority = 0;
  int32_t alreadyPlayingPriority = 0;
  float maxDistance = 0.0f;
  bool usePriorityCulling = false;
  bool useDistanceCulling = false;

  // All seven under the path; false (naming the first missing one in
  // `missing`) when any is absent.
  bool Read(const KCORE::PropertyPath& path, const char** missing = nullptr);
};

struct AudioCullingRequest {
  uint32_t event = 0;
  uint32_t followUpEvent = 0;
  uint32_t switchGroup = 0;
  uint32_t switchState = 0;
  const KC::Body* emitter = nullptr;
  int32_t basePriority = 0;
  uint32_t parameterFlags = 0;
  uint32_t playTime = 0;  // ms, without priority culling
  int32_t playingBonus = 0;
  bool dropWhenCulled = false;
  int32_t priority = 0;
  uint32_t gameObject = 0;
  int32_t voiceIndex = -1;
  bool cullPending = false;
  bool hasSwitch = false;
  bool followUpPending = false;
  bool holdsVoice = false;
};

class AudioCullingGroup {
 public:
  static constexpr int kMaxRequests = 64;
  static constexpr int32_t kMaxPlayTimeMs = 2000;
  // Parameter flags.
  static constexpr uint32_t kFollowPosition = 0x1;
  static constexpr uint32_t kFollowPositionToo = 0x2;
  static constexpr uint32_t kSpeed = 0x4;
  static constexpr uint32_t kRelativeSpeed = 0x8;

  // Makes the voices: one game object each, named `voiceName`.
  AudioCullingGroup(CullingSoundEngine* engine, const AudioCullingSettings& settings, const char* voiceName);
  ~AudioCullingGroup();
  AudioCullingGroup(const AudioCullingGroup&) = delete;
  AudioCullingGroup& operator=(const AudioCullingGroup&) = delete;

  void AddRequest(uint32_t event, uint32_t followUpEvent, const KC::Body* emitter, uint32_t parameterFlags,
                  bool dropWhenCulled, int32_t basePriority) {
    AddRequestWithSwitch(event, followUpEvent, emitter, parameterFlags, dropWhenCulled, basePriority, false, 0, 0);
  }
  void AddRequestWithSwitch(uint32_t event, uint32_t followUpEvent, const KC::Body* emitter, uint32_t parameterFlags,
                            bool dropWhenCulled, int32_t basePriority, bool hasSwitch, uint32_t switchGroup,
                            uint32_t switchState);
  void Update(int32_t elapsedMs);
  // Releases every voice and removes every request.
  void StopAll();
  // Destroys the voices in the sound engine (the manager's destructor).
  void DestroyVoices();

  void SetSpeedParameter(uint32_t rtpc) { speedParameter_ = rtpc; }
  void SetRelativeSpeedParameter(uint32_t rtpc) { relativeSpeedParameter_ = rtpc; }

  static bool ComparePriority(const AudioCullingRequest* a, const AudioCullingRequest* b) {
    return a->priority > b->priority;
  }
  // The score of a request at distance d: DistancePriority / d (whole part)
  // plus its bonus and base priority. A request on top of the listener
  // counts as the nearest possible instead of dividing by zero.
  int32_t Score(const AudioCullingRequest& request, float distance) const;

  int GetActiveCount() const { return activeCount_; }
  const AudioCullingRequest& GetRequest(int index) const { return requests_[index]; }
  int32_t GetStartDelay() const { return startDelay_; }
  int32_t GetFreeHead() const { return freeHead_; }
  int32_t GetFreeTail() const { return freeTail_; }
  const AudioCullingSettings& GetSettings() const { return settings_; }
  // The free voices' game objects, head first.
  std::vector<uint32_t> FreeVoices() const;
  int CountPlaying() const;

 private:
  void StartOrRefresh(AudioCullingRequest& request);
  void ApplyParameters(const AudioCullingRequest& request);
  void ReleaseVoice(AudioCullingRequest& request);
  void Remove(int index);

  struct Voice {
    uint32_t gameObject = 0;
    int32_t next = -1;
  };

  CullingSoundEngine* engine_;
  AudioCullingSettings settings_;
  AudioCullingRequest requests_[kMaxRequests];
  AudioCullingRequest* table_[kMaxRequests];
  std::vector<Voice> voices_;
  int activeCount_ = 0;
  int32_t freeHead_ = -1;
  int32_t freeTail_ = -1;
  uint32_t speedParameter_ = 0;
  uint32_t relativeSpeedParameter_ = 0;
  int32_t startDelay_ = 0;
};

// "Audio.InGame.AudioCullingManager".
class AudioCullingManager : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "AudioCullingManager";
  AudioCullingManager(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                      const KCORE::PropertyPath& name);
  ~AudioCullingManager() override;

  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  // A group for the settings at the path (its voices named after the last
  // part of the path); null when the settings are incomplete or no sound
  // engine runs. The group lives as long as the manager.
  AudioCullingGroup* AddGroup(const KCORE::PropertyPath& settingsPath);
  void StopAll();
  // Replaces the sound engine the groups use (tests); not owned.
  void SetSoundEngine(CullingSoundEngine* engine) { engine_ = engine; }
  CullingSoundEngine* GetSoundEngine() const { return engine_; }
  std::size_t GetGroupCount() const { return groups_.size(); }

 private:
  void FindSoundEngine();

  std::unique_ptr<EventSystemCullingEngine> ownEngine_;
  CullingSoundEngine* engine_ = nullptr;
  std::vector<std::unique_ptr<AudioCullingGroup>> groups_;
};

}  // namespace KGAME
