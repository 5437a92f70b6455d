#pragma once
// The race's sounds that belong to no car: the listeners at the viewport
// cameras with pause and resume of every sound (InGameAudio), the beeps of
// traffic vehicles ahead of a listener (TrafficSounds) and the whoosh of
// fast objects passing one (FlybySounds). Traffic and fly-by sounds go
// through a culling group of the AudioCullingManager.

#include <cstdint>
#include <string>
#include <typeindex>
#include <vector>

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"
#include "kengine/component/GameComponent.h"
#include "kengine/components/AudioSource.h"

namespace KC {
class Body;
}  // namespace KC

namespace KGAME {

class AudioCullingGroup;
class AudioCullingManager;
class TrafficManager;
class ViewportManager;

// "Audio.InGame".
class InGameAudio : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "InGameAudio";
  static constexpr const char* kSettings = "Data.Audio.InGame";
  static constexpr int kListeners = 4;
  InGameAudio(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  ~InGameAudio() override;

  void Init() override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;
  // Stops every sound of this component's game object (leaving the race).
  void StopAllSounds();
  // A collectable was picked up (kept for the link; no sound of its own).
  void OnCollected(int /*kind*/, int /*amount*/) {}

  // One frame with the pause state and the cameras given (tests): the
  // transforms of the viewports' cameras, rows x, up, forward, position.
  void Step(bool paused, float frameSeconds, const KCORE::Matrix4* cameras, int count);
  bool IsPausedState() const { return paused_; }
  uint32_t GetPauseEvent() const { return pauseAll_; }
  uint32_t GetResumeEvent() const { return resumeAll_; }

 protected:
  void OnSoundBanksLoaded(const KCORE::PropertyPath& table) override;

 private:
  ViewportManager* viewports_ = nullptr;
  bool paused_ = false;
  bool placed_[kListeners] = {};
  uint32_t pauseAll_ = 0, resumeAll_ = 0, cameraVelocity_ = 0;
};

// Escapes every character a regular expression gives a meaning to, so that
// a name from data matches only itself.
std::string EscapeRegex(const std::string& text);
// The expression that finds components whose path contains the name.
std::string ContainsPattern(const std::string& name);

// "Audio.InGame.TrafficSounds".
class TrafficSounds : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "TrafficSounds";
  static constexpr const char* kSettings = "Data.Audio.TrafficSounds";
  static constexpr const char* kGroupSettings = "Data.Audio.CullingGroups.TrafficSounds";
  static constexpr int kHeard = 8;
  static constexpr int kQueryLimit = 128;
  // Request flags: position, speed and relative speed.
  static constexpr uint32_t kRequestFlags = 13;

  struct SoundType {
    std::string name;
    uint32_t engineStart = 0, engineStop = 0, brakingStart = 0, brakingStop = 0, beepStart = 0, beepStop = 0;
  };
  // A traffic vehicle near a listener: its body and the sound type's name.
  struct Candidate {
    const KC::Body* body = nullptr;
    std::string name;
  };

  TrafficSounds(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                const KCORE::PropertyPath& name);
  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  // One listener's search over the vehicles found near it: requests the
  // first one not heard lately. True when it requested one.
  bool Consider(const std::vector<Candidate>& candidates);
  void SetGroup(AudioCullingGroup* group) { group_ = group; }
  const std::vector<SoundType>& GetTypes() const { return types_; }
  void SetTypes(std::vector<SoundType> types) { types_ = std::move(types); }

 protected:
  void OnSoundBanksLoaded(const KCORE::PropertyPath& table) override;

 private:
  int TypeIndexFor(const std::string& name) const;

  AudioCullingGroup* group_ = nullptr;
  ViewportManager* viewports_ = nullptr;
  std::vector<SoundType> types_;
  float searchRadius_ = 0.0f, searchDistance_ = 0.0f;
  const KC::Body* heard_[kHeard] = {};
  int heardIndex_ = 0;
};

// "Audio.InGame.FlybySounds".
class FlybySounds : public KENGINE::AudioSource, public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "FlybySounds";
  static constexpr const char* kSettings = "Data.Audio.FlybySounds";
  static constexpr const char* kGroupSettings = "Data.Audio.CullingGroups.FlybySounds";
  static constexpr int kRecent = 20;
  static constexpr int kQueryLimit = 64;
  static constexpr int32_t kRecentMs = 1500;
  // Request flags: position and relative speed.
  static constexpr uint32_t kRequestFlags = 9;

  struct Candidate {
    const KC::Body* body = nullptr;
    std::type_index kind = typeid(void);
    KCORE::Vector3 velocity;
  };

  FlybySounds(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
              const KCORE::PropertyPath& name);
  void Init() override;
  void EndFrame(const KENGINE::FrameRecord& frame) override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  // The kinds of the components whose paths contain an added name and no
  // removed one.
  void CollectKinds(const std::vector<std::string>& add, const std::vector<std::string>& remove);
  // Every recent timer falls by the elapsed time (once per listener).
  void Age(int32_t elapsedMs);
  // One listener's candidates: requests the first fast one of a fly-by kind
  // not heard lately. True when it requested one.
  bool Consider(const std::vector<Candidate>& candidates, const KCORE::Vector3& listenerVelocity);
  // The kind of object a body belongs to, as the fly-by set holds kinds:
  // the car's for a car's body, the traffic manager's for one of its
  // vehicles; typeid(void) for any other body (a level object belongs to no
  // component, so it never flies by).
  static std::type_index KindOfBody(const KC::Body* body, const TrafficManager* traffic);
  void SetGroup(AudioCullingGroup* group) { group_ = group; }
  void AddKind(std::type_index kind) { kinds_.push_back(kind); }
  void SetMinRelativeSpeed(float mps) { minRelativeSpeed_ = mps; }
  void SetSoundIds(uint32_t sound, uint32_t stop) { sound_ = sound, soundStop_ = stop; }
  const std::vector<std::type_index>& GetKinds() const { return kinds_; }
  int32_t GetRecentTimer(int index) const { return recent_[index].timerMs; }

 protected:
  void OnSoundBanksLoaded(const KCORE::PropertyPath& table) override;

 private:
  bool IsKind(std::type_index kind) const;

  struct Recent {
    int32_t timerMs = 0;
    const KC::Body* body = nullptr;
  };
  AudioCullingGroup* group_ = nullptr;
  ViewportManager* viewports_ = nullptr;
  std::vector<std::type_index> kinds_;
  std::vector<const KC::Body*> trafficBodies_;  // this frame's, when traffic may fly by
  float searchRadius_ = 0.0f, searchDistance_ = 0.0f, minRelativeSpeed_ = 0.0f;
  uint32_t sound_ = 0, soundStop_ = 0, relativeSpeed_ = 0;
  Recent recent_[kRecent];
  int recentIndex_ = 0;
};

}  // namespace KGAME
