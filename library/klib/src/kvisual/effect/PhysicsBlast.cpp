/*
 * Runs blasts that spread outwards from a centre and push the bodies they reach. Adding a blast
 * records the bodies inside its radius, sorted by distance; each update then grows the front and
 * pushes recorded bodies from nearest to farthest until one lies beyond it. Bodies already reached
 * are pushed again on later updates, until the blast has covered its whole list and is dropped.
 * Listeners are told of each push before the body is changed, and may add or remove listeners
 * during that call.
 */
#include "kvisual/effect/PhysicsBlast.h"

#include <algorithm>
#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/world/World.h"
#include "kengine/engine/FrameRecord.h"
#include "kvisual/effect/EffectBase.h"
#include "kvisual/object/DynamicObject.h"

namespace KVISUAL {

namespace {

float BlastRandomSigned() { return EffectRandomSigned(EffectRandomNext(EffectThreadRandomState())); }

float BlastClamp(float v, float limit) { return std::min(std::max(v, -limit), limit); }

// The bodies in the world within the cube about the centre, at most the
// blast's limit, in the order the world gives them.
std::vector<KC::Body*> BlastQuery(const KC::World& world, const KCORE::Vector3& centre, float halfSize) {
  // The buffer starts at full size because the query writes straight into it, then shrinks to the
  // count returned; a negative count is treated as none.
  std::vector<KC::Body*> found(BlastSystem::kMaxBlastBodies);
  const int32_t n = world.QueryBox(found.data(), BlastSystem::kMaxBlastBodies, centre.x, centre.y, centre.z, halfSize);
  found.resize(static_cast<size_t>(std::max(n, 0)));
  return found;
}

}  // namespace

// Returns bits that are tested against the blast's exclude mask: category 0x14 gives 8 | 2 = 10.
// Bit 8 also makes PushBody apply a force instead of changing the velocity.
int32_t BlastSystem::BodyKind(const KC::Body& body) {
  int32_t kind = 0;
  if (body.collisionCategory & 0xCu) kind |= 8;
  if ((body.collisionCategory & 0x10u) || DynamicObject::FromBody(&body)) kind |= 2;
  return kind;
}

// Returns false when the list is full or no world is available. A blast that finds no bodies is
// still stored, and the next Update drops it.
bool BlastSystem::Add(const KCORE::Vector3& centre, const BlastSettings& settings, KC::World* world) {
  if (!world) world = KC::World::Current();
  if (static_cast<int>(blasts_.size()) >= kMaxBlasts || !world) return false;
  PhysicsBlast blast;
  blast.centre = centre;
  blast.settings = settings;
  // Keeps the weight computed in Update between 0 and 1.
  blast.settings.minForceWeight = std::min(std::max(settings.minForceWeight, 0.0f), 1.0f);
  const float radius2 = settings.radius * settings.radius;
  for (KC::Body* body : BlastQuery(*world, centre, settings.radius)) {
    if (!(body->stateFlags & KC::kStateInWorld) || (BodyKind(*body) & settings.exclude)) continue;
    const KCORE::Vector3 d = body->GetPosition() - centre;
    const float distance2 = d.Dot(d);
    // The query covers a cube, so bodies in its corners are dropped here. The negated test also
    // drops a distance that is not a number, which would upset the sort.
    if (!(distance2 < radius2)) continue;
    // Lighter bodies get a stronger push: force 3 gives 6 at mass 500 and 3 at mass 1000. A body
    // without positive mass gets 0, which avoids the division.
    const float push = body->mass > 0.0f ? (1000.0f / body->mass) * settings.force : 0.0f;
    blast.entries.push_back({distance2, body, push});
  }
  // Nearest first; equal distances keep the world's order.
  std::stable_sort(blast.entries.begin(), blast.entries.end(),
                   [](const PhysicsBlast::Entry& a, const PhysicsBlast::Entry& b) {
                     return a.distanceSquared < b.distanceSquared;
                   });
  blasts_.push_back(std::move(blast));
  return true;
}

void BlastSystem::Update(const KENGINE::FrameRecord& frame, KC::World* world) {
  if (!world) world = KC::World::Current();
  const float dt = static_cast<float>(frame.gameTicks.tickStepMs) * 0.001f;
  for (size_t b = 0; b < blasts_.size();) {
    PhysicsBlast& blast = blasts_[b];
    const BlastSettings& s = blast.settings;
    blast.front += s.speed * dt;
    // Falls linearly as the front advances: radius 10, speed 20 and a 0.05 s step put the front at
    // 1 and the weight at 0.9. The weight affects only the debris test in PushBody, not the push
    // itself.
    const float weight = std::min(1.0f, std::max(s.minForceWeight, 1.0f - (s.radius > 0.0f ? blast.front / s.radius : 1.0f)));
    // Bodies that left the world (or were freed) are not among these.
    std::vector<KC::Body*> alive;
    // Twice the radius, so that bodies already pushed outwards are still found. With no world the
    // list stays empty, every entry counts as absent, and the world pointer is never dereferenced
    // below.
    if (world) alive = BlastQuery(*world, blast.centre, s.radius * 2.0f);
    std::sort(alive.begin(), alive.end());
    const float reach = (blast.front + 0.0001f) * (blast.front + 0.0001f);
    size_t i = 0;
    for (; i < blast.entries.size(); ++i) {
      const PhysicsBlast::Entry& entry = blast.entries[i];
      // The pointer is looked up before its flags are read, because a recorded body may no longer
      // exist.
      const bool present = std::binary_search(alive.begin(), alive.end(), entry.body) &&
                           (entry.body->stateFlags & KC::kStateInWorld);
      if (!present) continue;
      // Stopping here relies on the sort made in Add. Absent bodies are skipped first, so they
      // can't hold the blast open.
      if (reach < entry.distanceSquared) break;
      PushBody(blast, entry, weight, dt, *world, frame);
    }
    blast.reached = static_cast<int32_t>(i);
    if (i == blast.entries.size()) {
      // The last blast fills the gap and b stays put, so the moved one is still updated this
      // frame.
      blasts_[b] = std::move(blasts_.back());
      blasts_.pop_back();
      continue;
    }
    ++b;
  }
}

bool BlastSystem::PushBody(PhysicsBlast& blast, const PhysicsBlast::Entry& entry, float weight, float dt,
                           KC::World& world, const KENGINE::FrameRecord& frame) {
  const BlastSettings& s = blast.settings;
  KC::Body* body = entry.body;
  Invoke(blast, std::sqrt(entry.distanceSquared), body);
  // The direction follows the body's current position, while listeners and the front use the
  // distance recorded in Add.
  KCORE::Vector3 d = body->GetPosition() - blast.centre;
  const float r1 = BlastRandomSigned(), r2 = BlastRandomSigned(), r3 = BlastRandomSigned();
  d = d + KCORE::Vector3(r1, r2, r3) * s.randomDirectionMultiplier;
  const float length2 = d.Dot(d);
  // A body almost at the centre keeps its tiny offset, since dividing by a length near zero would
  // blow it up.
  if (length2 > 0.001f) d = d * (1.0f / std::sqrt(length2));
  KCORE::Vector3 v = d * entry.push;
  v.y *= s.upwardsForceMultiplier;
  DynamicObject* object = DynamicObject::FromBody(body);
  bool applies = true;
  if (object && (object->GetMode() & 4)) applies = object->Activate(4);
  if (!(body->stateFlags & KC::kStateActive)) world.WakeBody(body);
  body->behaviourFlags |= KC::kBehaviourStaticWorld | KC::kBehaviourMaySleep;
  body->behaviourFlags &= ~KC::kBehaviourSensor;
  body->motion.force = KCORE::Vector3();
  body->motion.torque = KCORE::Vector3();
  // A body whose activation was refused has still been woken and lost its gathered force and
  // torque, but gets no push.
  if (!applies) return false;
  if (BodyKind(*body) & 8) {
    body->motion.force = body->motion.force + v * s.carForceMultiplier;
  } else {
    KCORE::Vector3& velocity = body->motion.linearVelocity;
    velocity.x = BlastClamp(velocity.x + v.x, s.maxVelocity);
    velocity.y = BlastClamp(velocity.y + v.y, s.maxVelocity);
    velocity.z = BlastClamp(velocity.z + v.z, s.maxVelocity);
  }
  const float a1 = BlastRandomSigned(), a2 = BlastRandomSigned(), a3 = BlastRandomSigned();
  body->motion.angularVelocity = KCORE::Vector3(a1, a2, a3) * s.angularVelMultiplier;
  if (object && (object->GetStateFlags() & DynamicObject::kBreaksToDebris) && !object->IsBroken()) {
    // Mass is on both sides, so for positive mass it cancels out. Threshold 0.5 gives 4.905;
    // multiplier 10, weight 0.9, push length 12 and a 0.05 s step give 5.4, so the object breaks.
    const float hold = body->mass * 9.81f * object->GetDamageThreshold();
    const float hit = s.decomposeMultiplier * weight * std::sqrt(v.Dot(v)) * body->mass * dt;
    if (hold < hit) object->StartDebris(&frame);
  }
  return true;
}

void BlastSystem::AddListener(void* object, HitFunction function) { listeners_.push_back({object, function}); }

// Entries are blanked first and erased only outside Invoke, whose loop walks the same list by
// index.
void BlastSystem::RemoveListener(void* object, HitFunction function) {
  for (Listener& l : listeners_) {
    if (l.object == object && l.function == function) l = {nullptr, nullptr};
  }
  if (!invoking_) {
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [](const Listener& l) { return !l.object && !l.function; }),
                     listeners_.end());
  }
}

void BlastSystem::Invoke(const PhysicsBlast& blast, float distance, KC::Body* body) {
  const bool outer = !invoking_;
  invoking_ = true;
  // Appended listeners are called too: the length is read on every pass.
  for (size_t i = 0; i < listeners_.size(); ++i) {
    // Copied because the call may append listeners and move the vector's storage.
    const Listener l = listeners_[i];
    if (l.function) l.function(l.object, blast, distance, body);
  }
  // A nested call leaves the clean-up to the outermost one, whose loop is still using the indices.
  if (!outer) return;
  for (size_t i = listeners_.size(); i-- > 0;) {
    if (!listeners_[i].object && !listeners_[i].function) listeners_.erase(listeners_.begin() + static_cast<long>(i));
  }
  invoking_ = false;
}

}  // namespace KVISUAL
