/*
 * Keeps one settings block shared by counted users, and turns a body's hit against a steep surface
 * into a slide along it with some bounce and spin. The block is filled from the property pool when
 * the first user arrives. Step looks at contacts added since its last call, picks one and rewrites
 * the body's velocities at once. The turned rotation is only stored; ApplyCorrection writes it to
 * the body, so it has to run after Step.
 */
#include "kgame/damage/CollisionHelper.h"

#include <cmath>

#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

CollisionHelperSettings gCollisionHelperSettings;
int gCollisionHelperUsers = 0;

// A missing or non-finite value leaves out as it was, so the default set by the caller survives.
void CollisionHelperReadFloat(KCORE::PropertyPool* pool, const char* key, float& out) {
  const float* v = pool->GetValuePtr<float>(KCORE::PropertyPath("Settings.CollisionHelpers") + KCORE::PropertyPath(key));
  if (v && std::isfinite(*v)) out = *v;
}

}  // namespace

// Only the step from 0 to 1 users resets the block and reads the pool; later users share that
// result. Each call needs one Release, and once the count is back at 0 the next call loads afresh.
CollisionHelperSettings* CollisionHelperSettings::Acquire() {
  if (gCollisionHelperUsers++ == 0) {
    gCollisionHelperSettings = CollisionHelperSettings{};
    if (KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent()) {
      CollisionHelperSettings& s = gCollisionHelperSettings;
      CollisionHelperReadFloat(pool, "RubberActivationSpeed", s.rubberActivationSpeed);
      CollisionHelperReadFloat(pool, "RubberSpeedMin", s.rubberSpeedMin);
      CollisionHelperReadFloat(pool, "RubberSpeedMax", s.rubberSpeedMax);
      CollisionHelperReadFloat(pool, "RubberAngularAdjustMin", s.rubberAngularAdjustMin);
      CollisionHelperReadFloat(pool, "RubberAngularAdjustMax", s.rubberAngularAdjustMax);
      CollisionHelperReadFloat(pool, "RubberBounceSpeedMin", s.rubberBounceSpeedMin);
      CollisionHelperReadFloat(pool, "RubberBounceSpeedMax", s.rubberBounceSpeedMax);
      CollisionHelperReadFloat(pool, "RubberBounceValue", s.rubberBounceValue);
      CollisionHelperReadFloat(pool, "SlowDownMultiplier", s.slowDownMultiplier);
      if (const int* t = pool->GetValuePtr<int>(KCORE::PropertyPath("Settings.CollisionHelpers.GrinderTimeLimit"))) {
        s.grinderTimeLimit = *t;
      }
      CollisionHelperReadFloat(pool, "GrinderDotLimit", s.grinderDotLimit);
      CollisionHelperReadFloat(pool, "GrinderForcePerKg", s.grinderForcePerKg);
    }
  }
  return &gCollisionHelperSettings;
}

void CollisionHelperSettings::Release() {
  // Every helper gives back its own hold only: the block stays for the others.
  if (gCollisionHelperUsers > 0) --gCollisionHelperUsers;
}

CollisionHelperSettings* CollisionHelperSettings::Get() {
  return gCollisionHelperUsers > 0 ? &gCollisionHelperSettings : nullptr;
}

int CollisionHelperSettings::GetUserCount() { return gCollisionHelperUsers; }

// Reads into a copy and assigns it only when every test passes, so a refused table leaves this
// object unchanged. Absent keys keep their present value; without a pool nothing changes and the
// call succeeds.
bool CollisionHelperTuning::Load(const KCORE::PropertyPath& table, std::string* error) {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return true;
  CollisionHelperTuning next = *this;
  std::string bad;
  auto readFloat = [&](const char* key, float& out) {
    if (const float* v = pool->GetValuePtr<float>(table + KCORE::PropertyPath(key))) {
      if (!std::isfinite(*v) && bad.empty()) bad = std::string(key) + ": not a finite number";
      out = *v;
    }
  };
  auto readPair = [&](const char* key, KCORE::Vector2& out) {
    if (const KCORE::Vector2* v = pool->GetValuePtr<KCORE::Vector2>(table + KCORE::PropertyPath(key))) {
      if ((!std::isfinite(v->x) || !std::isfinite(v->y)) && bad.empty()) bad = std::string(key) + ": not finite";
      out = *v;
    }
  };
  readFloat("ActivationSpeed", next.activationSpeed);
  readPair("AngularAdjust", next.angularAdjust);
  readFloat("AngularCorrection", next.angularCorrection);
  readPair("BounceSpeed", next.bounceSpeed);
  readFloat("BounceValue", next.bounceValue);
  readFloat("SlowdownMultiplier", next.slowdownMultiplier);
  readPair("Speed", next.speed);
  // Step divides by this span, so equal bounds are refused here. BounceSpeed may have equal
  // bounds, because its comparisons in Step settle on 0 or 1 before the division.
  if (bad.empty() && !(next.speed.y > next.speed.x)) {
    bad = "Speed: the upper bound must lie above the lower one";
  }
  if (bad.empty() && next.bounceSpeed.y < next.bounceSpeed.x) {
    bad = "BounceSpeed: the upper bound lies below the lower one";
  }
  if (!bad.empty()) {
    if (error) *error = std::string(table.ToString().c_str()) + "." + bad;
    return false;
  }
  *this = next;
  return true;
}

WallCollisionHelper::WallCollisionHelper() { CollisionHelperSettings::Acquire(); }
WallCollisionHelper::~WallCollisionHelper() { CollisionHelperSettings::Release(); }

void WallCollisionHelper::Step(const CollisionHelperContact* contacts, uint32_t count, CollisionHelperBody& body) {
  const uint32_t n = count;
  // Nothing is new, or the list has shrunk. With 5 seen and 2 now, the count drops to 2, so index
  // 2 is the next one examined.
  if (n <= contactsSeen_) {
    contactsSeen_ = n;
    return;
  }
  const KCORE::Vector3 right = body.rotation.GetRow3(0);
  const KCORE::Vector3 up = body.rotation.GetRow3(1);
  const KCORE::Vector3 forward = body.rotation.GetRow3(2);
  const KCORE::Vector3 v = body.linearVelocity;
  const float s = v.Length();
  if (up.y < 0.7f || s < tuning.activationSpeed) {
    contactsSeen_ = n;
    return;
  }
  auto toWorld = [&](const KCORE::Vector3& d) { return right * d.x + up * d.y + forward * d.z; };
  const CollisionHelperContact* picked = nullptr;
  float best = 0.0f;
  for (uint32_t i = contactsSeen_; i < n; ++i) {
    const CollisionHelperContact& c = contacts[i];
    // A contact with another body needs heavyContacts_, both flags clear and a mass of at least
    // 1000; the negated comparison drops NaN too. One without a body skips these tests.
    if (c.other) {
      if (!heavyContacts_ || c.other->active || c.other->secondFlag4 || !(c.other->mass >= 1000.0f)) continue;
    }
    // The normal is in body space: it must point more sideways than lengthways and, turned to the
    // world, lie almost level.
    if (!(std::fabs(c.normal.x) > std::fabs(c.normal.z))) continue;
    if (!(std::fabs(toWorld(c.normal).y) < 0.15f)) continue;
    const float reach = c.offset.x * c.offset.x + c.offset.z * c.offset.z;
    if (reach > best) {
      best = reach;
      picked = &c;
    }
  }
  if (!picked) {
    contactsSeen_ = n;
    return;
  }
  KCORE::Vector3 w = toWorld(picked->normal);
  if (w.y > 0.0f) w.y = 0.0f;
  w.Normalize();
  KCORE::Matrix4 turn;
  const float side = w.z * forward.x - w.x * forward.z;
  KCORE::Matrix4::RotationAxis(turn, KCORE::Vector3(0.0f, 1.0f, 0.0f), side <= 0.0f ? 1.57f : -1.57f);
  KCORE::Vector3 t = turn.TransformVector(w);
  t.Normalize();
  const float c = tuning.angularCorrection;
  // A correction of 0.25 takes a quarter of t and three quarters of forward in x and z; y comes
  // from t alone.
  if (c > 0.0f) {
    corrected_ = body.rotation;
    KCORE::Vector3 f(c * t.x + (1.0f - c) * forward.x, t.y, c * t.z + (1.0f - c) * forward.z);
    f.Normalize();
    corrected_.m[8] = f.x;
    corrected_.m[9] = f.y;
    corrected_.m[10] = f.z;
    correctionPending_ = true;
  }
  float k;
  if (s <= tuning.bounceSpeed.x) {
    k = 0.0f;
  } else if (s >= tuning.bounceSpeed.y) {
    k = 1.0f;
  } else {
    k = (s - tuning.bounceSpeed.x) / (tuning.bounceSpeed.y - tuning.bounceSpeed.x);
  }
  // The speed along the wall normal is dropped and replaced by the bounce. With 20 along the wall,
  // a multiplier of 0.9, bounceValue 4 and k 0.5, the body leaves with 18 along the wall and 2
  // along its normal.
  const KCORE::Vector3 vw = w * v.Dot(w);
  KCORE::Vector3 vt = v - vw;
  vt *= body.boosting ? 0.95f : tuning.slowdownMultiplier;
  KCORE::Vector3 nv = vt + w * (tuning.bounceValue * k);
  if (nv.y > 0.0f) nv.y = 0.0f;
  body.linearVelocity = nv;

  float ramp = (s - tuning.speed.x) / (tuning.speed.y - tuning.speed.x);
  ramp = ramp < 0.0f ? 0.0f : (ramp > 1.0f ? 1.0f : ramp);
  // With ramp 0.5, angularAdjust (1, 2) and normal.x 0.8 the yaw is 0.5 * (1 + 0.2 * 2) = 0.7.
  float yaw = ramp * (tuning.angularAdjust.x + (1.0f - std::fabs(picked->normal.x)) * tuning.angularAdjust.y);
  const float sideSign = picked->normal.x >= 0.0f ? 1.0f : -1.0f;
  const float endSign = picked->point.z >= 0.0f ? 1.0f : -1.0f;
  const float motion = forward.Dot(v) > 0.0f ? 1.0f : -1.0f;
  // A hit at the trailing end gets no yaw, and the assignment below then stops the old spin.
  if (endSign * motion < 0.0f) yaw = 0.0f;
  body.angularVelocity = up * (sideSign * endSign * yaw);
  contactsSeen_ = n;
}

// The flag makes this a one-time write; the stored matrix replaces the whole rotation, changes
// made since Step included.
void WallCollisionHelper::ApplyCorrection(CollisionHelperBody& body) {
  if (!correctionPending_) return;
  body.rotation = corrected_;
  body.moved = true;
  correctionPending_ = false;
}

}  // namespace KGAME
