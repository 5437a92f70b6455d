/*
 * Implements three small effects: one bursts other effects according to contact momentum, one
 * pushes a body on every update, and one waits a random time before starting another effect.
 * Loading the properties resolves the effects they refer to through the current manager, so that
 * manager must exist by then. The force and timed effects keep an instance in a pool behind the
 * caller's handle, while the contact effect finishes its work inside Start.
 */
#include "kvisual/effect/SimpleEffects.h"

#include <algorithm>
#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/world/Records.h"
#include "kcore/time/FrameRecord.h"
#include "kvisual/effect/EffectManager.h"
#include "kvisual/effect/EffectSettings.h"

namespace KVISUAL {

bool EffectPoolHasRoom(const EffectDataPoolBase& pool) { return pool.HasRoom(1); }

void ContactEffect::LoadProperties() {
  entries_.clear();
  const std::vector<std::string> names = ReadSettingTexts(GetProperties(), "Effect");
  const std::vector<KCORE::Vector2> ranges = ReadSettingVector2s(GetProperties(), "MomentumMinMax");
  EffectManager* manager = EffectManager::GetCurrent();
  // Names and ranges pair up by index, and extras are ignored: three names with two ranges give at
  // most two entries.
  const size_t n = std::min(names.size(), ranges.size());
  for (size_t i = 0; i < n; ++i) {
    EffectBase* effect = manager ? manager->GetEffect(names[i].c_str()) : nullptr;
    // A burst of itself would never end.
    if (!effect || effect == this) continue;
    entries_.push_back({effect, ranges[i].x, ranges[i].y});
  }
}

// Entries hold plain pointers, so this must run before the effect they point to is destroyed.
void ContactEffect::Forget(const EffectBase* gone) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [gone](const Entry& e) { return e.effect == gone; }),
                 entries_.end());
}

// Returns false even after bursting effects, because nothing stays running and the caller's handle
// is never filled.
bool ContactEffect::Start(EffectDataHandle*, const KENGINE::FrameRecord& frame, EffectContext* context) {
  if (!context || !EffectPoolHasRoom(pool_)) return false;
  const float m = std::fabs(context->momentum);
  // Changes go into a copy, so the caller's context stays as it was.
  EffectContext copy = *context;
  copy.isContact = 1;
  if (copy.object && copy.otherObject && (copy.otherObject->behaviourFlags & 4u))
    copy.velocity = &copy.otherObject->motion.linearVelocity;
  for (const Entry& entry : entries_) {
    // The upper bound is excluded, so adjoining ranges don't both fire: with 0 to 5 and 5 to 10, a
    // momentum of -5 counts as 5 and matches only the second. Overlapping ranges can each fire.
    if (!(entry.min <= m && m < entry.max)) continue;
    EffectDataHandle fresh;
    if (entry.effect->Start(&fresh, frame, &copy)) {
      entry.effect->Update(&fresh, frame, &copy);
      entry.effect->Stop(&fresh);
    }
    fresh.Release();
  }
  return false;
}

void ForceEffect::LoadProperties() {
  const KCORE::PropertyTable& t = GetProperties();
  velocity_ = ReadSettingVector3(t, "Velocity", KCORE::Vector3());
  velocityNudge_ = ReadSettingVector3(t, "VelocityNudge", KCORE::Vector3());
  location_ = ReadSettingVector3(t, "Location", KCORE::Vector3());
  velocityRelative_ = ReadSettingBool(t, "IsVelocityRelative", false);
}

bool ForceEffect::Start(EffectDataHandle* handle, const KENGINE::FrameRecord&, EffectContext* context) {
  if (!context || !context->object || handle->IsValid() || !EffectPoolHasRoom(pool_)) return false;
  pool_.Allocate(*handle, 1);
  Instance* instance = pool_.Get(*handle);
  if (!instance) return false;
  instance->body = context->object;
  return true;
}

void ForceEffect::Update(EffectDataHandle* handle, const KENGINE::FrameRecord&, EffectContext*) {
  Instance* instance = pool_.Get(*handle);
  KC::Body* body = instance ? instance->body : nullptr;
  if (!body) return;
  const uint32_t x = randomState_;
  const uint32_t a = x * 16807u;
  const uint32_t b = a * 16807u;
  const uint32_t c = b * 16807u;
  // Saves the last of three draws, so the next update continues the sequence. All instances of
  // this effect share the state, so the order of updates decides which numbers each one gets.
  randomState_ = c;
  const float r1 = EffectRandomSigned(c), r2 = EffectRandomSigned(b), r3 = EffectRandomSigned(a);
  const float mass = body->mass;
  // Multiplying by mass makes the settings act as an acceleration, equal for light and heavy
  // bodies. Velocity 2, nudge 0.5 and a draw of 0.5 give 2.25, or a force of 225 at mass 100.
  KCORE::Vector3 f((velocity_.x + velocityNudge_.x * r1) * mass, (velocity_.y + velocityNudge_.y * r2) * mass,
                   (velocity_.z + velocityNudge_.z * r3) * mass);
  const KCORE::Matrix4 m = body->GetTransform();
  const KCORE::Vector3 X = m.GetRow3(0), Y = m.GetRow3(1), Z = m.GetRow3(2);
  if (velocityRelative_) f = X * f.x + Y * f.y + Z * f.z;
  // The offset turns with the body whether or not the force does. An offset of 2 along Z with a
  // force of 150 along X gives a torque of 300 about Y.
  const KCORE::Vector3 l = X * location_.x + Y * location_.y + Z * location_.z;
  body->motion.force = body->motion.force + f;
  body->motion.torque = body->motion.torque + l.Cross(f);
}

void RandomTimedEffect::LoadProperties() {
  const KCORE::Vector2 range = ReadSettingVector2(GetProperties(), "TimeRange", KCORE::Vector2());
  timeMin_ = range.x;
  timeMax_ = range.y;
  EffectManager* manager = EffectManager::GetCurrent();
  const std::string name = ReadSettingText(GetProperties(), "Effect");
  effectId_ = manager ? manager->FindEffect(name.c_str()) : 0;
  // Starting itself would chain without end.
  if (effectId_ != 0 && effectId_ == GetId()) effectId_ = 0;
}

bool RandomTimedEffect::Start(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext* context) {
  if (handle->IsValid() || !EffectPoolHasRoom(pool_)) return false;
  const float u = EffectRandomUnit(EffectRandomNext(EffectThreadRandomState()));
  // A range of 2 to 4 with a draw of 0.25 waits 2500 ms, so a start at 10000 fires at 12500.
  // Doubles keep whole milliseconds exact across the 32-bit range.
  const double delayMs = (static_cast<double>(timeMin_) + static_cast<double>(timeMax_ - timeMin_) * u) * 1000.0;
  const double fire = std::round(static_cast<double>(frame.gameTime.tickTimeMs) + delayMs);
  pool_.Allocate(*handle, 1);
  Instance* instance = pool_.Get(*handle);
  if (!instance) return false;
  instance->body = context ? context->object : nullptr;
  // Stored per instance, so reloading the properties doesn't change a start that is already
  // waiting.
  instance->effectId = effectId_;
  // Clamped before the cast, because converting a double outside the unsigned range is undefined.
  instance->fireTimeMs = fire <= 0.0 ? 0u : fire >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(fire);
  return true;
}

void RandomTimedEffect::Update(EffectDataHandle* handle, const KENGINE::FrameRecord& frame, EffectContext*) {
  Instance* instance = pool_.Get(*handle);
  if (!instance || frame.gameTime.tickTimeMs < instance->fireTimeMs) return;
  KC::CollisionRecord contact;
  // Builds a contact from the body's present state, with its up axis as the normal. Without a body
  // the record keeps its defaults apart from the marker.
  if (KC::Body* body = instance->body) {
    const KCORE::Vector3 v = body->motion.linearVelocity;
    const KCORE::Vector3 p = body->GetPosition();
    const KCORE::Vector3 up = body->GetTransform().GetRow3(1);
    contact.reflectedVelocity[0] = v.x, contact.reflectedVelocity[1] = v.y, contact.reflectedVelocity[2] = v.z;
    contact.position[0] = p.x, contact.position[1] = p.y, contact.position[2] = p.z;
    contact.normal[0] = up.x, contact.normal[1] = up.y, contact.normal[2] = up.z;
    contact.first = body;
    contact.surfaceIds[0] = contact.surfaceIds[1] = static_cast<uint16_t>(body->surfaceId);
  }
  contact.marker = -1;
  // Copied out before Stop, after which the instance is no longer read.
  const uint32_t id = instance->effectId;
  Stop(handle);
  if (EffectManager* manager = EffectManager::GetCurrent()) manager->StartEffect(id, frame, contact, nullptr);
}

}  // namespace KVISUAL
