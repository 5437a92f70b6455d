#pragma once
// Effects and trigger actions that sound: an event on a game object that
// follows a running effect, a global parameter set once, one-shot contact
// sounds with a force parameter, a chain of levels of detail by listener
// distance and a filter against repeated hits at one place, an event posted
// by a trigger, and the ambience environments switched by a trigger. Each is
// made with the audio event system it plays on (null: silent).

#include <cstdint>
#include <vector>

#include "kcore/math/Vector.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/effect/EffectDataPool.h"
#include "kvisual/trigger/TriggerAction.h"

namespace KAUDIO {
class AudioEventSystem;
}

namespace KVISUAL {

class EffectManager;
class TriggerManager;

class AudioEffect final : public EffectBase {
 public:
  static constexpr const char* kTypeName = "AudioEffect";
  static constexpr uint32_t kCapacity = 128;

  explicit AudioEffect(KAUDIO::AudioEventSystem* sound) : sound_(sound) { pool_.Init(kCapacity, 1); }
  ~AudioEffect() override;

  const char* GetTypeName() const override { return kTypeName; }
  uint32_t GetInstanceCount() const override { return running_; }
  void Init() override;
  void LoadProperties() override {}
  // A new game object at the context's transform posting the event; false
  // (nothing plays) once 127 instances run.
  bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  // Cuts the instance's sounds and drops its game object.
  void Stop(EffectDataHandle* handle) override;
  // The sound follows the running effect.
  void Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;

  uint32_t GetEventId() const { return eventId_; }
  // The game object of a running instance, or 0.
  uint32_t GetGameObject(const EffectDataHandle& handle) const;

 private:
  KAUDIO::AudioEventSystem* sound_;
  EffectDataPool<uint32_t> pool_;
  uint32_t eventId_ = 0;
  uint32_t running_ = 0;
};

class AudioSendEffect final : public EffectBase {
 public:
  static constexpr const char* kTypeName = "AudioSendEffect";

  explicit AudioSendEffect(KAUDIO::AudioEventSystem* sound) : sound_(sound) {}

  const char* GetTypeName() const override { return kTypeName; }
  uint32_t GetInstanceCount() const override { return 0; }
  void Init() override;
  void LoadProperties() override {}
  // Sets the parameter globally once (not with "LocalOnly" and no object in
  // the context); never keeps an instance.
  bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Stop(EffectDataHandle*) override {}
  void Update(EffectDataHandle*, const KENGINE::FrameRecord&, EffectContext*) override {}

  uint32_t GetRtpcId() const { return rtpcId_; }
  float GetSendValue() const { return sendValue_; }
  bool IsLocalOnly() const { return localOnly_; }

 private:
  KAUDIO::AudioEventSystem* sound_;
  uint32_t rtpcId_ = 0;
  float sendValue_ = 0.0f;  // a missing "SendValue" reads 0
  bool localOnly_ = false;  // a missing "LocalOnly" reads false
};

class ContactAudioEffect final : public EffectBase {
 public:
  static constexpr const char* kTypeName = "ContactAudioEffect";
  // The squared distance that stands for "no limit" (about 31.6 km).
  static constexpr float kUnlimitedSq = 1e9f;

  struct ContactRecord {
    uint32_t timeMs;
    KCORE::Vector3 position;
  };

  explicit ContactAudioEffect(KAUDIO::AudioEventSystem* sound) : sound_(sound) {}
  ~ContactAudioEffect() override;

  const char* GetTypeName() const override { return kTypeName; }
  uint32_t GetInstanceCount() const override { return 0; }
  void Init() override;
  void LoadProperties() override;
  // One hit: picks the definition of the chain for the listener's distance,
  // skips a hit near a recent one, places, sets the force and posts. Never
  // keeps an instance.
  bool Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) override;
  void Reset(EffectDataHandle*) override {}
  void Stop(EffectDataHandle*) override {}
  void Update(EffectDataHandle*, const KENGINE::FrameRecord&, EffectContext*) override {}
  void Forget(const EffectBase* gone) override;

  // The first definition down the chain from here whose distance limit is
  // beyond d² (this one included), or null.
  const ContactAudioEffect* FindLod(float distanceSq) const;
  // False when a recorded hit within the time threshold lies within the
  // time distance of `p`; every expired record is dropped on the way.
  bool IsFarFromRecentContacts(uint32_t nowMs, const KCORE::Vector3& p);

  uint32_t GetGameObject() const { return gameObject_; }
  uint32_t GetEventId() const { return eventId_; }
  const ContactAudioEffect* GetLod() const { return lod_; }
  float GetLodDistanceSq() const { return lodDistanceSq_; }
  uint32_t GetTimeThresholdMs() const { return timeThresholdMs_; }
  float GetTimeDistanceSq() const { return timeDistanceSq_; }
  const std::vector<ContactRecord>& GetRecentContacts() const { return recent_; }

 private:
  std::vector<ContactRecord> recent_;
  KAUDIO::AudioEventSystem* sound_;
  uint32_t gameObject_ = 0;
  uint32_t eventId_ = 0;
  uint32_t forceRtpcId_ = 0;
  const ContactAudioEffect* lod_ = nullptr;
  float lodDistanceSq_ = kUnlimitedSq;
  uint32_t timeThresholdMs_ = 0;
  float timeDistanceSq_ = kUnlimitedSq;
};

class AudioAction final : public SceneTriggerActionBase {
 public:
  static constexpr const char* kTypeName = "AudioAction";

  explicit AudioAction(KAUDIO::AudioEventSystem* sound) : sound_(sound) {}
  ~AudioAction() override;

  void Load() override;
  void Link() override;
  // At the named object, else at the context's transform, else on the
  // global event object.
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return kTypeName; }

  uint32_t GetGameObject() const { return gameObject_; }
  uint32_t GetEventId() const { return eventId_; }

 private:
  KAUDIO::AudioEventSystem* sound_;
  uint32_t gameObject_ = 0;
  uint32_t eventId_ = 0;
  DynamicObject* object_ = nullptr;
};

class AudioEnvironmentAction final : public SceneTriggerActionBase {
 public:
  static constexpr const char* kTypeName = "AudioEnvironmentAction";

  explicit AudioEnvironmentAction(KAUDIO::AudioEventSystem* sound) : sound_(sound) {}

  void Load() override;
  // Switches the environment as asked and the default environment (0) the
  // other way.
  void Execute(const KENGINE::FrameRecord& frame, EffectContext* context) override;
  const char* GetTypeName() const override { return kTypeName; }

  int32_t GetEnvironmentIndex() const { return environmentIndex_; }

 private:
  KAUDIO::AudioEventSystem* sound_;
  bool activate_ = false;
  int32_t environmentIndex_ = -1;
};

// The audio event system an object is made with, asked at each creation: a
// manager keeps its first registration for the process, so the classes must
// not hold on to one audio component's system.
using AudioSystemSource = KAUDIO::AudioEventSystem* (*)();
// Registers the three effects and the two actions.
void RegisterAudioTriggerClasses(TriggerManager& triggers, EffectManager& effects, AudioSystemSource sound);

}  // namespace KVISUAL
