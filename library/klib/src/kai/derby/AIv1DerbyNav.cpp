/*
 * Decides where a derby car should head, as a small set of modes: hunt a victim, ram a car close
 * ahead, or back off across the arena to gain speed. UpdateNavigation runs the handler of the
 * current mode, which moves the target point and may call SetMode; the new mode's handler then
 * runs at the next update. SetField has to supply the own car and the list of cars beforehand,
 * since the choices and distances are worked out from them. Ram and BackOff both lead back to
 * Hunt, which picks a victim afresh on entry.
 */
#include "kai/derby/AIv1DerbyNav.h"

#include <algorithm>
#include <cmath>

#include "kai/driver/AIv1Drive.h"

namespace KAI {

namespace {

using KCORE::Vector3;

Vector3 DerbyNavFlat(const Vector3& v) { return Vector3(v.x, 0.0f, v.z); }

Vector3 DerbyNavUnit(const Vector3& v) {
  Vector3 u = v;
  if (u.LengthSquared() > 0.0f) u.Normalize();
  return u;
}

float DerbyNavFlatDistanceSquared(const Vector3& a, const Vector3& b) { return DerbyNavFlat(a - b).LengthSquared(); }

}  // namespace

// Height is ignored and the edge counts as inside: radius 60 with margin 2 accepts points up to 58
// from the centre. The margin must not exceed the radius, because squaring hides a negative bound.
bool AIv1DerbyNav::InArena(const Vector3& point, float margin) const {
  const float bound = settings.arenaRadius - margin;
  return DerbyNavFlatDistanceSquared(point, settings.arenaCentre) <= bound * bound;
}

namespace {

}  // namespace

// The pointer leads into the current list, so it must not be kept past the next change of the
// field.
const AIv1DerbyCar* AIv1DerbyNav::FindCar(int id) const {
  if (id < 0 || cars_ == nullptr) return nullptr;
  for (const AIv1DerbyCar& c : *cars_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Sets the mode directly, not through SetMode, so no entry step picks a victim or a back-off
// point.
void AIv1DerbyNav::ResetNavigation() {
  mode = kIdle;
  modeTimeMs = 0;
  victim = kNone;
}

void AIv1DerbyNav::SetMode(int32_t m, KCORE::RandomMT& random) {
  // Asking for the current mode changes nothing, so its clock runs on and its entry step is not
  // repeated.
  if (m == mode) return;
  mode = m;
  modeTimeMs = 0;
  if (m == kHunt) EnterHunt(random);
  if (m == kBackOff) EnterBackOff();
}

void AIv1DerbyNav::UpdateNavigation(float stepSeconds, KCORE::RandomMT& random) {
  modeTimeMs += static_cast<int32_t>(stepSeconds * 1000.0f);
  switch (mode) {
    case kHunt:
      Hunt(random);
      break;
    case kRam:
      Ram(random);
      break;
    case kBackOff:
      BackOff(random);
      break;
    // The other modes have no handler, so the target stays where it was until SetMode or a reset
    // is called from outside.
    default:
      break;
  }
}

int AIv1DerbyNav::ChooseVictim(float nearDistance, float farDistance) const {
  if (cars_ == nullptr) return kNone;
  float best = 0.0f;
  int chosen = kNone;
  for (const AIv1DerbyCar& j : *cars_) {
    if (j.id == self_.id || j.raceStatus == 3 || !InArena(j.position, 2.0f)) continue;
    const Vector3 away = self_.position - j.position;
    const float d2 = away.LengthSquared();
    if (!(d2 > nearDistance * nearDistance)) continue;
    // A car behind scores as well as one ahead: a derby car rams with its
    // rear as readily as with its nose.
    const float facing = std::max(0.0f, self_.forward.Dot(DerbyNavUnit(away)));
    float speedRatio = 0.0f;
    if (self_.speed > 1.0f) speedRatio = std::clamp(j.speed / self_.speed, 0.0f, 1.0f);
    // Slower and more damaged cars score higher. A car at full health, taken as 1, gets nothing
    // from this product.
    float score = (1.0f - speedRatio) * facing * (1.0f - j.health);
    if (j.speed < 6.0f && d2 < farDistance * farDistance) {
      const float d = std::sqrt(d2);
      // The bonus for slow cars grows with distance: with near 40 and far 120, a car at 80 gets
      // half of 0.2, so 0.1.
      score += (1.0f - (farDistance - d) / (farDistance - nearDistance)) * 0.2f;
    }
    // Favours the present victim so that the choice does not flicker. At 0.35 it outweighs the
    // distance bonus, which stays below 0.2.
    if (j.id == victim) score += 0.35f;
    // The best score starts at 0, so a car scoring nothing is never chosen here and the callers
    // turn to RandomVictim.
    if (score > best) {
      best = score;
      chosen = j.id;
    }
  }
  return chosen;
}

int AIv1DerbyNav::RandomVictim(KCORE::RandomMT& random) const {
  if (cars_ == nullptr || cars_->size() < 2) return kNone;
  std::vector<int> alive;
  for (const AIv1DerbyCar& j : *cars_) {
    if (j.id != self_.id && j.raceStatus == 1 && InArena(j.position, 2.0f)) alive.push_back(j.id);
  }
  // Also guards the modulo below, which would divide by zero on an empty list.
  if (alive.empty()) return kNone;
  return alive[random.Next() % static_cast<uint32_t>(alive.size())];
}

int AIv1DerbyNav::RamCandidate() const {
  if (cars_ == nullptr) return kNone;
  float reach = 30.0f;
  float slowest = 1000.0f;
  int best = kNone;
  const Vector3 side(self_.forward.z, 0.0f, -self_.forward.x);
  for (const AIv1DerbyCar& j : *cars_) {
    if (j.id == self_.id || j.raceStatus == 3) continue;
    const Vector3 rel = j.position - self_.position;
    const float f = rel.Dot(self_.forward);
    if (!(f > 2.0f && f <= reach)) continue;
    // Inside a cone of about 22 degrees either side of the nose.
    if (std::fabs(rel.Dot(side)) * 2.5f > f) continue;
    const float speed = std::fabs(j.speed);
    if (!(speed < slowest)) continue;
    slowest = speed;
    // Both limits tighten together, so a later car must be slower and no farther than the last one
    // taken. The list order therefore matters: after a car at 20, a slower one at 25 is refused,
    // but in the other order it wins.
    reach = f;
    best = j.id;
  }
  return best;
}

void AIv1DerbyNav::Intercept() {
  const AIv1DerbyCar* v = FindCar(victim);
  if (v == nullptr) return;
  // The meeting time solves |delta + v_v t| = s_o t in the ground plane (x
  // and z; y is height).
  const Vector3 delta = DerbyNavFlat(v->position - self_.position);
  const Vector3 vv = DerbyNavFlat(v->velocity);
  float tau = 1.0f;
  if (!(delta.Length() > 50.0f)) {
    const float so = self_.speed, sv = v->speed;
    // Squaring the meeting equation gives a quadratic in t. Victim 30 ahead and leaving at 10, own
    // speed 20: a = -300, b = 600, c = 900, with roots -1 and 3. The 3 is taken, and 30 + 10 * 3
    // equals 20 * 3.
    const float qa = sv * sv - so * so;
    const float qb = 2.0f * (delta.x * vv.x + delta.z * vv.z);
    const float qc = delta.x * delta.x + delta.z * delta.z;
    if (qa == 0.0f) {
      tau = 1.0f;
    } else {
      // With no meeting time of 0 or more, the aim is the victim's present position.
      tau = 0.0f;
      const float disc = qb * qb - 4.0f * qa * qc;
      if (disc > 0.0f) {
        const float root = std::sqrt(disc);
        float r1 = (-qb - root) / (2.0f * qa);
        float r2 = (-qb + root) / (2.0f * qa);
        if (r1 > r2) std::swap(r1, r2);
        const float t = r1 >= 0.0f ? r1 : r2;
        if (t >= 0.0f) tau = std::min(t, 5.0f);
      }
    }
  }
  aimPoint = v->position + v->velocity * tau;
  aimPoint.y = 0.0f;
  if (drive != nullptr) {
    const Vector3 to = DerbyNavUnit(DerbyNavFlat(aimPoint - self_.position));
    const Vector3 nose = DerbyNavUnit(DerbyNavFlat(self_.forward));
    drive->handbrakeRequest = to.Dot(nose) < 0.6f && self_.speed > 15.0f;
  }
}

void AIv1DerbyNav::SteerAround(const Vector3& goal, int skipped) {
  const Vector3 toGoal = DerbyNavFlat(goal - self_.position);
  const float distance = toGoal.Length();
  // Too close for a steady direction, so the previous target is kept.
  if (distance < 1.0f) return;
  const Vector3 u = toGoal * (1.0f / distance);
  const float far = std::min(20.0f, distance);
  Vector3 push, side;
  if (cars_ != nullptr) {
    for (const AIv1DerbyCar& j : *cars_) {
      if (j.id == self_.id || j.id == skipped) continue;
      const Vector3 w = DerbyNavFlat(self_.position - j.position);
      const float r = w.Length();
      if (!(w.Dot(u) < 1.0f) || r < 1.0f || r > far) continue;
      const Vector3 uw = w * (1.0f / r);
      float rr = std::max(r - 2.5f, 0.1f);
      const float along = uw.Dot(u);
      if (along <= -0.95f) rr *= 0.5f;                               // straight ahead
      if (DerbyNavFlat(j.heading).Dot(uw) >= 0.95f) rr *= 0.5f;      // coming at us
      // Zero at the far limit and at most 1. At distance 10 with far 20, k is 1/7.5 - 1/20, about
      // 0.08; one halving of rr raises it to about 0.22.
      const float k = std::min(1.0f, 1.0f / rr - 1.0f / far);
      push += uw * k;
      // Near the line to the goal the push mostly acts against the car's course and hardly turns
      // it, so a sideways part away from the obstacle is added. An obstacle dead ahead still gets
      // a side.
      if (along <= -0.86f) {
        const bool left = uw.z * u.x - u.z * uw.x > 0.0f;
        side += left ? Vector3(uw.z, 0.0f, -uw.x) * k : Vector3(-uw.z, 0.0f, uw.x) * k;
      }
    }
  }
  target = self_.position + (u + push + side) * 5.0f;
}

bool AIv1DerbyNav::AnyoneLeft() const {
  if (cars_ == nullptr) return false;
  for (const AIv1DerbyCar& j : *cars_) {
    if (j.id != self_.id && j.raceStatus == 1) return true;
  }
  return false;
}

void AIv1DerbyNav::EnterHunt(KCORE::RandomMT& random) {
  const float nearDistance = self_.speed > 20.0f ? 10.0f : 40.0f;
  victim = ChooseVictim(nearDistance, 120.0f);
  if (victim == kNone) victim = RandomVictim(random);
  retargetAtMs = kRetargetMs;
}

void AIv1DerbyNav::EnterBackOff() {
  // Across the arena, measured from its centre like the hunt's bounds.
  const Vector3 fromCentre = DerbyNavUnit(DerbyNavFlat(self_.position - settings.arenaCentre));
  // With radius 60 and favourCentre 0.25 the point lies 45 beyond the centre; a value of 1 gives
  // the centre itself.
  aimPoint = settings.arenaCentre - fromCentre * ((1.0f - settings.favourCentre) * settings.arenaRadius);
}

void AIv1DerbyNav::Hunt(KCORE::RandomMT& random) {
  if (victim == kNone) {
    // Everybody left is outside the arena: wait inside it for them.
    SetMode(AnyoneLeft() ? kBackOff : kNoVictim, random);
    return;
  }
  const AIv1DerbyCar* v = FindCar(victim);
  const float bound = settings.arenaRadius - 2.0f;
  const bool keep = v != nullptr && modeTimeMs <= retargetAtMs &&
                    DerbyNavFlatDistanceSquared(v->position, settings.arenaCentre) <= bound * bound;
  if (!keep) {
    const float nearDistance = self_.speed > 20.0f ? 10.0f : 30.0f;
    victim = ChooseVictim(nearDistance, 100.0f);
    if (victim == kNone) victim = RandomVictim(random);
    // Measured on the mode's own clock, which runs on because the mode does not change here.
    retargetAtMs = modeTimeMs + kRetargetMs;
    if (victim == kNone) {
      SetMode(AnyoneLeft() ? kBackOff : kNoVictim, random);
      return;
    }
  }
  if (self_.speed < 4.0f) {
    // Too slow to hurt anyone: gather speed first (the back-off point is
    // kept, not replaced by the intercept).
    SetMode(kBackOff, random);
    return;
  }
  Intercept();
  SteerAround(aimPoint, victim);
  if (self_.speed > 25.0f) {
    const int candidate = RamCandidate();
    if (candidate != kNone) {
      victim = candidate;
      SetMode(kRam, random);
    }
  }
}

void AIv1DerbyNav::Ram(KCORE::RandomMT& random) {
  Intercept();
  // No steering around others during a ram, unlike Hunt and BackOff. Entry needs a speed above 25
  // but the run ends only below 7, so a small loss of speed does not break it off.
  target = aimPoint;
  // A run that leaves the arena is broken off: the chase would carry the
  // car off the open ground.
  if (self_.speed < 7.0f || !InArena(self_.position, 0.0f)) SetMode(kHunt, random);
}

void AIv1DerbyNav::BackOff(KCORE::RandomMT& random) {
  SteerAround(aimPoint, victim);
  // Ends on enough speed, on time, or within 5 of the point (25 is that distance squared),
  // whichever comes first.
  const bool stay = self_.speed <= settings.exitCruiseSpeed && modeTimeMs <= kBackOffMaxMs &&
                    DerbyNavFlatDistanceSquared(aimPoint, self_.position) >= 25.0f;
  if (!stay) SetMode(kHunt, random);
}

}  // namespace KAI
