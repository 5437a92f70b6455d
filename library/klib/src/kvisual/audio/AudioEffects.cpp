/*
 * Connects the sound system to visual effects and scene triggers. The classes turn names from
 * their property tables into ids when they load, so that playing works with ids alone. AudioEffect
 * gives a running instance its own game object in a pool slot, while ContactAudioEffect and
 * AudioAction keep one object for their whole life. AudioSendEffect and AudioEnvironmentAction
 * change sound state and play nothing. Without a sound system the classes still load but stay
 * silent. RegisterAudioTriggerClasses makes them all available by type name.
 */
#include "kvisual/audio/AudioEffects.h"

#include <string>

#include "kaudio/system/AudioEventSystem.h"
#include "kcore/math/Matrix4.h"
#include "kengine/engine/FrameRecord.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/EffectSettings.h"
#include "kvisual/object/DynamicObject.h"
#include "kvisual/trigger/TriggerManager.h"

namespace KVISUAL {

namespace {

uint32_t AudioEffectsId(const std::string& name) { return KAUDIO::AudioEventSystem::GetId(name.c_str()); }

// Distances are compared squared, which saves the square root: 20 metres becomes 400. Zero or a
// negative setting means no limit.
float AudioEffectsSquaredOrUnlimited(float metres) {
  return metres > 0.0f ? metres * metres : ContactAudioEffect::kUnlimitedSq;
}

float AudioEffectsDistanceSq(const KCORE::Vector3& a, const KCORE::Vector3& b) {
  const KCORE::Vector3 d = a - b;
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

}  // namespace

// --- AudioEffect ----------------------------------------------------------------

AudioEffect::~AudioEffect() {
  // Instances still running when the definition goes lose their objects too.
  if (!sound_) return;
  for (uint32_t slot = 0; slot < pool_.GetCapacity(); ++slot) {
    // A slot with no references has no running instance, so its data is not taken for a game
    // object.
    if (pool_.GetRefCount(slot) == 0) continue;
    const uint32_t object = *pool_.GetSlotData(slot);
    if (object != 0) {
      sound_->StopAll(object);
      sound_->DestroyGameObject(object);
    }
  }
}

void AudioEffect::Init() {
  eventId_ = AudioEffectsId(ReadSettingText(GetProperties(), "AudioEvent"));
  EffectBase::Init();
}

uint32_t AudioEffect::GetGameObject(const EffectDataHandle& handle) const {
  const uint32_t* object = pool_.Get(handle);
  return object ? *object : 0;
}

bool AudioEffect::Start(EffectDataHandle* handle, const KENGINE::FrameRecord& /*frame*/, EffectContext* context) {
  // A handle that already runs an instance is refused, since allocating over it would lose the
  // slot and the sound in it.
  if (handle->IsValid() || !pool_.HasRoom(1)) return false;
  pool_.Allocate(*handle, 1);
  uint32_t* instance = pool_.Get(*handle);
  if (!instance) return false;
  ++running_;
  *instance = 0;
  // Without a sound system the instance still counts as started. Its object stays 0, which Update
  // and Stop check before they use it.
  if (!sound_) return true;
  *instance = sound_->CreateGameObject("AudioEffect");
  // Placed before the event is posted, so the sound starts at the effect's position.
  if (context && context->transform) sound_->SetGameObjectTransform(*instance, *context->transform);
  sound_->PostEvent(*instance, eventId_);
  return true;
}

void AudioEffect::Update(EffectDataHandle* handle, const KENGINE::FrameRecord& /*frame*/, EffectContext* context) {
  const uint32_t* instance = pool_.Get(*handle);
  // When the context has no transform, the sound stays where it was last placed.
  if (!instance || *instance == 0 || !sound_ || !context || !context->transform) return;
  sound_->SetGameObjectTransform(*instance, *context->transform);
}

void AudioEffect::Stop(EffectDataHandle* handle) {
  if (!handle->IsValid()) return;
  // The game object has to go before the release below, because it can be reached only through a
  // valid handle.
  if (uint32_t* instance = pool_.Get(*handle)) {
    if (*instance != 0 && sound_) {
      // Cut, not left to finish.
      sound_->StopAll(*instance);
      sound_->DestroyGameObject(*instance);
    }
    *instance = 0;
  }
  pool_.Release(*handle);
  // The count falls only if the release has really left the handle invalid.
  if (!handle->IsValid() && running_ > 0) --running_;
}

// --- AudioSendEffect ------------------------------------------------------------

void AudioSendEffect::Init() {
  const KCORE::PropertyTable& table = GetProperties();
  rtpcId_ = AudioEffectsId(ReadSettingText(table, "AudioRTPCName"));
  sendValue_ = ReadSettingFloat(table, "SendValue", 0.0f);
  localOnly_ = ReadSettingBool(table, "LocalOnly", false);
  EffectBase::Init();
}

bool AudioSendEffect::Start(EffectDataHandle* /*handle*/, const KENGINE::FrameRecord& /*frame*/,
                            EffectContext* context) {
  // A local-only send needs an object in the context. Without one nothing is sent, yet the start
  // still counts as successful.
  if (localOnly_ && (!context || !context->object)) return true;
  // The value is set for all game objects, not just the one in the context, and no Stop here takes
  // it back.
  if (sound_) sound_->SetRtpc(KAUDIO::kAllGameObjects, rtpcId_, sendValue_);
  return true;
}

// --- ContactAudioEffect ---------------------------------------------------------

ContactAudioEffect::~ContactAudioEffect() {
  if (sound_ && gameObject_ != 0) sound_->DestroyGameObject(gameObject_);
}

void ContactAudioEffect::Init() {
  // The zero check lets Init run again without creating a second object and losing the first.
  if (sound_ && gameObject_ == 0) gameObject_ = sound_->CreateGameObject("ContactAudioEffect");
  eventId_ = AudioEffectsId(ReadSettingText(GetProperties(), "AudioEvent"));
  forceRtpcId_ = AudioEffectsId("RTPC_collision_force");
  EffectBase::Init();
}

void ContactAudioEffect::LoadProperties() {
  const KCORE::PropertyTable& table = GetProperties();
  // Recorded contacts do not carry over to the new thresholds.
  recent_.clear();
  lodDistanceSq_ = AudioEffectsSquaredOrUnlimited(ReadSettingFloat(table, "LodDistance", 0.0f));
  lod_ = nullptr;
  const std::string lodName = ReadSettingText(table, "LodName");
  if (!lodName.empty()) {
    // An effect of another type under that name gives a null from the cast, and the chain ends
    // here.
    if (EffectManager* manager = EffectManager::GetCurrent())
      lod_ = dynamic_cast<const ContactAudioEffect*>(manager->GetEffect(lodName.c_str()));
  }
  // A definition naming itself would never end the walk.
  if (lod_ == this) lod_ = nullptr;
  const float threshold = ReadSettingFloat(table, "TimeThreshold", 0.0f);
  // Seconds become whole milliseconds: 0.25 gives 250. Anything under a millisecond becomes 0,
  // which turns the repeat filter off.
  timeThresholdMs_ = threshold > 0.0f ? static_cast<uint32_t>(threshold * 1000.0f) : 0u;
  timeDistanceSq_ = AudioEffectsSquaredOrUnlimited(ReadSettingFloat(table, "TimeDistance", 0.0f));
}

// lod_ is a plain pointer that does not keep its effect alive, so it has to be cleared when that
// effect goes.
void ContactAudioEffect::Forget(const EffectBase* gone) {
  if (gone == lod_) lod_ = nullptr;
}

const ContactAudioEffect* ContactAudioEffect::FindLod(float distanceSq) const {
  // Bounded: a chain that loops back (A -> B -> A) ends after as many steps
  // as a chain could be long.
  int steps = 0;
  for (const ContactAudioEffect* at = this; at && steps < 64; at = at->lod_, ++steps) {
    // The first definition whose range reaches beyond the distance wins, so a chain should run
    // from short ranges to long ones.
    if (at->lodDistanceSq_ > distanceSq) return at;
  }
  return nullptr;
}

// Tells whether the point is clear of recent contacts and drops expired ones along the way. With
// an unlimited TimeDistance, a contact still within the time threshold blocks others wherever they
// are.
bool ContactAudioEffect::IsFarFromRecentContacts(uint32_t nowMs, const KCORE::Vector3& p) {
  bool far = true;
  std::size_t i = 0;
  while (i < recent_.size()) {
    if (nowMs - recent_[i].timeMs > timeThresholdMs_) {
      // Fills the gap with the last entry and leaves i alone, because the moved entry has not been
      // checked yet. The order of the list is not kept.
      recent_[i] = recent_.back();
      recent_.pop_back();
      continue;
    }
    // The loop goes on after a near contact is found, so that the rest of the expired entries are
    // still removed.
    if (far && AudioEffectsDistanceSq(p, recent_[i].position) < timeDistanceSq_) far = false;
    ++i;
  }
  return far;
}

// Plays a contact as a one-shot. It returns false even after posting the sound and leaves the
// handle unused, so there is no instance to update or stop.
bool ContactAudioEffect::Start(EffectDataHandle* /*handle*/, const KENGINE::FrameRecord& frame,
                               EffectContext* context) {
  if (!sound_) return false;
  const KCORE::Vector3 p = context && context->transform ? context->transform->GetTranslation() : KCORE::Vector3();
  const float d2 = AudioEffectsDistanceSq(sound_->GetListenerPosition(0), p);
  // With a range of 20 metres here and 60 on the next definition, a contact at 30 metres has d2 =
  // 900: not below 400, but below 3600, so the next one plays. At 100 metres none does and the
  // contact is silent.
  const ContactAudioEffect* chosen = d2 < lodDistanceSq_ ? this : (lod_ ? lod_->FindLod(d2) : nullptr);
  if (!chosen) return false;
  const uint32_t now = frame.gameTime.frameTimeMs;
  // The first definition's filter decides, also for a hit played further
  // down the chain.
  if (timeThresholdMs_ != 0 && !IsFarFromRecentContacts(now, p)) return false;
  if (chosen->gameObject_ != 0) {
    // Position and force are set before the event, so the sound starts with both. The object
    // belongs to the chosen definition and is shared by its contacts, so a new one moves it.
    sound_->SetGameObjectPosition(chosen->gameObject_, p);
    sound_->SetRtpc(chosen->gameObject_, chosen->forceRtpcId_, context ? context->momentum : 0.0f);
    sound_->PostEvent(chosen->gameObject_, chosen->eventId_);
  }
  // Only contacts that pass the filter are recorded, so rejected ones do not prolong the pause.
  // With a threshold of 250 ms, hits on one spot at 0, 100, 200 and 300 ms play at 0 and 300.
  if (timeThresholdMs_ != 0) recent_.push_back({now, p});
  return false;
}

// --- AudioAction ----------------------------------------------------------------

AudioAction::~AudioAction() {
  if (sound_ && gameObject_ != 0) sound_->DestroyGameObject(gameObject_);
}

void AudioAction::Load() {
  SceneTriggerActionBase::Load();
  // Made once, so a repeated Load keeps the same object.
  if (sound_ && gameObject_ == 0) gameObject_ = sound_->CreateGameObject("AudioAction");
  eventId_ = AudioEffectsId(ReadSettingText(GetProperties(), "AudioEvent"));
  Link();
}

// Looks the object up by name and can run again without touching the game object or the event.
// With no name, Execute falls back on the context.
void AudioAction::Link() {
  const std::string name = ReadSettingText(GetProperties(), "ObjectName");
  object_ = name.empty() ? nullptr : FindObject(name);
}

void AudioAction::Execute(const KENGINE::FrameRecord& /*frame*/, EffectContext* context) {
  if (!sound_) return;
  // The named object takes precedence over the context's position. With neither, the event goes to
  // the shared global object and no position is set.
  if (object_) {
    sound_->SetGameObjectPosition(gameObject_, object_->GetTransform().GetTranslation());
    sound_->PostEvent(gameObject_, eventId_);
  } else if (!context || !context->transform) {
    sound_->PostEvent(KAUDIO::kGlobalEventObject, eventId_);
  } else {
    sound_->SetGameObjectPosition(gameObject_, context->transform->GetTranslation());
    sound_->PostEvent(gameObject_, eventId_);
  }
}

// --- AudioEnvironmentAction -----------------------------------------------------

void AudioEnvironmentAction::Load() {
  SceneTriggerActionBase::Load();
  const KCORE::PropertyTable& table = GetProperties();
  activate_ = ReadSettingBool(table, "Activate", false);
  // An index of -1 stands for no environment and makes Execute do nothing.
  environmentIndex_ =
      sound_ ? sound_->FindEnvironmentIndex(AudioEffectsId(ReadSettingText(table, "AudioEnvironment"))) : -1;
}

void AudioEnvironmentAction::Execute(const KENGINE::FrameRecord& /*frame*/, EffectContext* /*context*/) {
  if (!sound_ || environmentIndex_ < 0) return;
  // In this order: for environment 0 itself the second call decides.
  sound_->SetEnvironmentBypass(environmentIndex_, activate_);
  sound_->SetEnvironmentBypass(0, !activate_);
}

void RegisterAudioTriggerClasses(TriggerManager& triggers, EffectManager& effects, AudioSystemSource sound) {
  // An empty source could not be called by the factories below, so nothing is registered.
  if (!sound) return;
  // The factories keep a copy of the source and call it when an instance is created, so the sound
  // system is looked up then and not at registration.
  triggers.RegisterActionFactory(AudioAction::kTypeName,
                                 [sound] { return static_cast<TriggerAction*>(new AudioAction(sound())); });
  triggers.RegisterActionFactory(AudioEnvironmentAction::kTypeName,
                                 [sound] { return static_cast<TriggerAction*>(new AudioEnvironmentAction(sound())); });
  effects.RegisterFactory(AudioEffect::kTypeName, [sound] { return static_cast<EffectBase*>(new AudioEffect(sound())); });
  effects.RegisterFactory(AudioSendEffect::kTypeName,
                          [sound] { return static_cast<EffectBase*>(new AudioSendEffect(sound())); });
  effects.RegisterFactory(ContactAudioEffect::kTypeName,
                          [sound] { return static_cast<EffectBase*>(new ContactAudioEffect(sound())); });
}

}  // namespace KVISUAL
