/*
 * Turns a car's place on the route into the point it should steer for, and decides which driving
 * mode shapes that point. Each Update runs the clocks and then one step: the step walks the
 * sectors ahead by a look-ahead distance, asks traffic or the racing line for a lateral goal, and
 * places the target at the walk's end. Lateral values are fractions of the road width, 0 at the
 * left border and 1 at the right. Mode changes come after the target is set, and lateralAim only
 * then creeps towards lateralGoal, so a new goal shows in the target from the next step on.
 */
#include "kai/driver/AIv1RacingNav.h"

#include <algorithm>
#include <cmath>

#include "kgame/track/RouteSector.h"

namespace KAI {

namespace {

using KCORE::Vector3;
using KGAME::RouteSector;

// Positive when b points to the left of a, negative to the right, 0 when parallel or when either
// vector is zero. The sight tests below rely on this sign.
float NavCross2(const Vector3& a, const Vector3& b) { return a.x * b.z - a.z * b.x; }
Vector3 NavFlat(const Vector3& v) { return Vector3(v.x, 0.0f, v.z); }
Vector3 NavLerp(const Vector3& a, const Vector3& b, float t) { return a + (b - a) * t; }
float NavUniform(KCORE::RandomMT& random) {
  return static_cast<float>(static_cast<double>(random.Next()) / 4294967296.0);
}

// The alternative sector replacing s in the walk when the car is to change
// routes at s.
const RouteSector* NavAlternative(const RouteSector* s, int32_t takingLinkAt) {
  if (takingLinkAt < 0 || s == nullptr || s->index != takingLinkAt || s->branch == nullptr) return nullptr;
  if (s->route == nullptr || s->route->index != 0) return nullptr;  // only a main-route sector branches off
  return s->branch;
}

Vector3 NavCentre(const RouteSector* s) { return (s->left + s->right) * 0.5f; }

// The distance along segment a->b where the ray from p along dir crosses
// it; 0 when there is no valid crossing.
float NavRaySegment(const Vector3& p, const Vector3& dir, const Vector3& a, const Vector3& b) {
  const Vector3 seg = NavFlat(b - a);
  const float denom = NavCross2(dir, seg);
  if (std::fabs(denom) < 1e-9f) return 0.0f;
  // Example: p at the origin, dir (0, 1) in x and z, a (-2, 10), b (6, 10) give t = 10 and s =
  // 0.25, so the result is 2, a quarter of the 8 long segment.
  const Vector3 ap = NavFlat(a - p);
  const float t = NavCross2(ap, seg) / denom;  // along the ray
  const float s = NavCross2(ap, dir) / denom;  // along the segment, 0..1
  if (t < 0.0f || t > 1e6f || s < 0.0f || s > 1.0f) return 0.0f;
  return s * seg.Length();
}

}  // namespace

void AIv1RacingNav::SetMode(int32_t m, const AIv1NavCar& car) {
  // Asking for the current mode changes nothing, so modeTimeMs keeps running and the entry actions
  // are not repeated.
  if (m == mode) return;
  modeTimeMs = 0;
  switch (m) {
    case kStart:
      lateralOverride = 0;
      if (car.sector != nullptr) lateralGoal = lateralAim = car.lateral;
      break;
    case kCruise:
      if (traffic) traffic->considerBehind = 0;
      break;
    case kOvertake:
      if (traffic) traffic->considerBehind = 0;
      // Blocking is entered only after a long enough cruise, so this makes the car earn that time
      // again once it returns to kCruise.
      cruiseClockMs = 0;
      break;
    case kBlock:
      if (traffic) traffic->considerBehind = 1;
      cruiseClockMs = 0;
      break;
    case kBump:
      cooldownMs = 5000;
      cruiseClockMs = 0;
      if (traffic) {
        traffic->considerBehind = 0;
        const float l = traffic->bumpTargetLateral;
        // Aims a quarter of the road width to one side of the bump target, held on the road.
        // Setting goal and aim together skips the slow creep in DrivingStep.
        lateralGoal = lateralAim = traffic->bumpSide < 0 ? std::max(l - 0.25f, 0.0f) : std::min(l + 0.25f, 1.0f);
      }
      break;
    default:
      break;
  }
  mode = m;
}

void AIv1RacingNav::ResetNavigation() {
  // The mode is written directly, so no entry action of SetMode runs. The lateral override, target
  // and waypoint keep their values.
  lateralAim = lateralGoal = 0.5f;
  mode = kNone;
  modeTimeMs = 0;
  cooldownMs = 0;
  cruiseClockMs = 0;
}

// The distance grows with forward speed only; rolling backwards counts as 0. With modifier 1,
// minimum 10 and speed 40, cruising gives 50, overtaking 36.4 and bumping 15.4, before the limits
// below.
float AIv1RacingNav::LookAhead(int32_t forMode, const AIv1NavCar& car, float callerValue) const {
  const float base = std::max(0.0f, car.velocity.Dot(car.forwardAxis));
  float d = callerValue;
  switch (forMode) {
    case kCruise:
    case kBlock:
      d = settings.lookAheadModifier * base + settings.lookAheadMin;
      break;
    case kOvertake:
      d = settings.lookAheadModifier * base * 0.66f + settings.lookAheadMin;
      break;
    case kBump:
      d = (settings.lookAheadModifier * base * 0.3f + settings.lookAheadMin) * 0.7f;
      break;
    default:
      break;
  }
  if (traffic && traffic->frontContact > 0.0f) d *= 1.0f - traffic->frontContact * 0.2f;
  if (lateralOverride) d += std::fabs(car.lateralOffset);
  d = std::min(d, settings.lookAheadMax);
  if (traffic) d = std::min(d, traffic->impactDistance);
  // The minimum is applied last, so it wins even over a nearer impact distance.
  return std::max(d, settings.lookAheadMin);
}

AIv1RouteWalk AIv1RacingNav::Walk(const AIv1NavCar& car, float d) {
  AIv1RouteWalk result;
  const RouteSector* cur = car.sector;
  if (cur == nullptr) return result;
  // Measured from the start of the car's sector, not from the car. 30 into a 50 long sector with d
  // = 60 gives 90: 40 remain for the next sector, which is fraction 0.8 if that is also 50 long.
  float budget = car.distanceInSector + d;
  result.narrowest = cur->width;
  const Vector3 p = NavFlat(car.position);
  const Vector3 v = NavFlat(car.velocity);

  const RouteSector* first = cur->next;
  if (const RouteSector* alt = NavAlternative(cur, car.takingLinkAt)) first = alt;
  if (const RouteSector* alt = NavAlternative(cur->next, car.takingLinkAt)) first = alt;
  Vector3 leftV, rightV;
  if (first != nullptr) {
    leftV = NavFlat(first->left) - p;
    rightV = NavFlat(first->right) - p;
    // A border already on the wrong side of the direction of travel gives no sight line. The zero
    // vector makes every later cross product 0, so that side neither stops the walk nor narrows
    // during it.
    if (NavCross2(v, leftV) < 0.0f) leftV = Vector3();
    if (NavCross2(v, rightV) > 0.0f) rightV = Vector3();
  }

  // A route is a loop of at most a few hundred sectors; the bound only
  // guards against a broken chain.
  for (int guard = 0; guard < 1024 && cur->length > 0.0f && budget > cur->length; ++guard) {
    // The first step's route change is already held in first; swapping the car's own sector here
    // would apply distanceInSector to a different sector.
    if (guard > 0) {
      if (const RouteSector* alt = NavAlternative(cur, car.takingLinkAt)) cur = alt;
    }
    result.narrowest = std::min(result.narrowest, cur->width);
    const RouteSector* next = cur == car.sector && first != nullptr ? first : cur->next;
    // At the end of an open chain the budget left exceeds the length, so the fraction clamps to 1
    // and the walk ends at the far edge.
    if (next == nullptr) break;
    const Vector3 c = NavFlat(NavCentre(next)) - p;
    const bool leftOut = NavCross2(leftV, c) > 0.0f;
    const bool rightOut = NavCross2(rightV, c) < 0.0f;
    if (leftOut || rightOut) {
      // The road's centre has bent out of view, so the walk ends in this sector where the sight
      // line crosses the centre line. Without a crossing it ends at the sector's start.
      budget = NavRaySegment(p, leftOut ? leftV : rightV, NavCentre(cur), NavCentre(next));
      break;
    }
    const Vector3 nl = NavFlat(next->left) - p;
    const Vector3 nr = NavFlat(next->right) - p;
    // A sight line may only move inwards, and only while the new border point stays on its own
    // side of the velocity. This keeps the tightest corner passed so far.
    if (NavCross2(leftV, nl) < 0.0f && NavCross2(v, nl) > 0.0f) leftV = nl;
    if (NavCross2(rightV, nr) > 0.0f && NavCross2(v, nr) < 0.0f) rightV = nr;
    budget -= cur->length;
    cur = next;
  }
  result.sector = cur;
  result.fraction = cur->length > 0.0f ? std::min(std::max(budget / cur->length, 0.0f), 1.0f) : 0.0f;
  result.sightLeft = leftV;
  result.sightRight = rightV;
  return result;
}

float AIv1RacingNav::KeepInSight(const AIv1NavCar& car, const AIv1RouteWalk& walk, float u) {
  if (walk.sector == nullptr) return u;
  const Vector3 p = NavFlat(car.position);
  const Vector3 a = NavFlat(SectorPoint(walk.sector, walk.fraction, 0.0f)) - p;
  const Vector3 b = NavFlat(SectorPoint(walk.sector, walk.fraction, 1.0f)) - p;
  const float width = (b - a).Length();
  // Also protects the division by width below; the negated test catches NaN too.
  if (!(width > 0.0f)) return u;
  // Both sides are linear in u: left of the left sight line is out, and
  // right of the right one.
  float lo = 0.0f, hi = 1.0f;
  const float la = NavCross2(walk.sightLeft, a), lb = NavCross2(walk.sightLeft, b);
  // The zero of a linear function: la = 3 and lb = -9 give lo = 0.25. If the right end is out as
  // well, the whole cross-section is hidden and lo becomes 1.
  if (la > 0.0f) lo = lb < 0.0f ? la / (la - lb) : 1.0f;
  const float ra = NavCross2(walk.sightRight, a), rb = NavCross2(walk.sightRight, b);
  if (rb < 0.0f) hi = ra > 0.0f ? ra / (ra - rb) : 0.0f;
  // The sight line grazes the corner: keep the car's side off it.
  const float margin = std::min(car.halfWidth * 1.5f / width, 0.45f);
  // Only a bound set by a sight line gets the margin. A half width of 1 on a road 10 wide adds
  // 0.15, moving 0.25 to 0.40.
  if (lo > 0.0f) lo = std::min(lo + margin, 1.0f);
  if (hi < 1.0f) hi = std::max(hi - margin, 0.0f);
  // No gap wide enough is left, so the wish u is dropped for the middle between the two bounds.
  if (lo > hi) return 0.5f * (lo + hi);
  return std::min(std::max(u, lo), hi);
}

float AIv1RacingNav::LineAt(const RouteSector* s, float f) {
  // A Catmull-Rom curve through four neighbouring fractions: f = 0 gives this sector's value, f =
  // 1 the next one's. At a chain's end the nearest sector stands in for the missing neighbour.
  // Between the ends the curve can overshoot its inputs.
  const RouteSector* p = s->previous ? s->previous : s;
  const RouteSector* n = s->next ? s->next : s;
  const RouteSector* n2 = n->next ? n->next : n;
  // The racing line's fraction across the full width; the drivable range
  // is the whole width here.
  const float cp = p->racelineFraction, cs = s->racelineFraction, cn = n->racelineFraction,
              cn2 = n2->racelineFraction;
  const float f2 = f * f, f3 = f2 * f;
  return cs + 0.5f * (cn - cp) * f + (cp - 2.5f * cs + 2.0f * cn - 0.5f * cn2) * f2 +
         (-0.5f * cp + 1.5f * cs - 1.5f * cn + 0.5f * cn2) * f3;
}

Vector3 AIv1RacingNav::SectorPoint(const RouteSector* s, float f, float u) {
  // Borders are stored at a sector's start, so its end is the successor's start. Without a
  // successor, f has no effect.
  const RouteSector* n = s->next ? s->next : s;
  return NavLerp(NavLerp(s->left, s->right, u), NavLerp(n->left, n->right, u), f);
}

void AIv1RacingNav::Update(float stepSeconds, const AIv1NavCar& car, const AIv1TrafficCar& selfTraffic,
                           const AIv1TrafficCar* bumpTargetCar, float routeLength, KCORE::RandomMT& random) {
  const int32_t ms = static_cast<int32_t>(stepSeconds * 1000.0f);
  cooldownMs = std::max(cooldownMs - ms, 0);
  modeTimeMs += ms;
  if (mode == kCruise) cruiseClockMs += ms;
  if (mode == kStart) {
    StartStep(car, random);
  } else if ((mode >= kCruise && mode <= kBump) || mode == kWaypoint) {
    DrivingStep(car, selfTraffic, bumpTargetCar, routeLength, random);
  }
}

// Lasts a single step: it sets one target and then always leaves kStart for kCruise or kWaypoint.
void AIv1RacingNav::StartStep(const AIv1NavCar& car, KCORE::RandomMT& random) {
  if (car.sector == nullptr) {
    target = car.position + car.forwardAxis * 10.0f;
  } else {
    float d = std::max(0.0f, car.velocity.Dot(car.forwardAxis)) * settings.lookAheadModifier + settings.lookAheadMin;
    if (lateralOverride) d += std::fabs(car.lateralOffset);
    d = std::min(d, settings.lookAheadMax);
    const AIv1RouteWalk walk = Walk(car, d);
    target = SectorPoint(walk.sector, walk.fraction, KeepInSight(car, walk, lateralAim));
  }
  if (!useWaypointAtStart) {
    SetMode(kCruise, car);
  } else {
    waypoint = car.position + car.forwardAxis * (50.0f + 60.0f * NavUniform(random));
    SetMode(kWaypoint, car);
  }
}

void AIv1RacingNav::DrivingStep(const AIv1NavCar& car, const AIv1TrafficCar& selfTraffic,
                                const AIv1TrafficCar* bumpTargetCar, float routeLength, KCORE::RandomMT& random) {
  bumpBrake = false;
  if (mode == kWaypoint) {
    const Vector3 to = waypoint - car.position;
    // Within 1 of the waypoint the old target stays, which avoids normalizing a vector close to
    // zero.
    if (to.LengthSquared() >= 1.0f) target = car.position + to.Normalized() * 5.0f;
  } else if (car.sector != nullptr) {
    const AIv1RouteWalk walk = Walk(car, LookAhead(mode, car, settings.lookAheadMin));
    float line = LineAt(walk.sector, walk.fraction);
    // The car's half width plus half again, as a fraction of the narrowest road on the walk: 1 on
    // a width of 12 gives 0.125.
    const float hw = walk.narrowest > 0.0f ? std::min(0.45f, car.halfWidth * 1.5f / walk.narrowest) : 0.45f;
    if (mode == kOvertake || mode == kBlock) {
      line = car.sector->nextCurveDirection < 0 ? std::max(line - 0.5f * hw, 0.0f) : std::min(line + 0.5f * hw, 1.0f);
    }
    if (mode == kBump && bumpTargetCar != nullptr) {
      if (car.forwardSpeed - bumpTargetCar->forwardSpeed > 10.0f) {
        bumpBrake = true;
      } else {
        bumpCommitted = 1;
        line = bumpTargetCar->lateral;
      }
    }
    lateralGoal = traffic ? traffic->ChooseLateral(selfTraffic, hw, car.lateral, line) : line;
    target = SectorPoint(walk.sector, walk.fraction, KeepInSight(car, walk, lateralAim));
  }

  // Later rules override earlier ones: overtaking replaces the switch's choice, and a bump target
  // replaces both. SetMode then runs at most once.
  int32_t next = mode;
  const AIv1Traffic* t = traffic;
  switch (mode) {
    case kCruise:
      if (t && cooldownMs == 0 && cruiseClockMs > kBlockClockMs && t->behindPressure > 0.5f) {
        // The cooldown starts before the draw, so a refused block also waits 5 seconds for its
        // next chance instead of drawing at every step.
        cooldownMs = 5000;
        if (NavUniform(random) < settings.blockAggression) next = kBlock;
      }
      break;
    case kOvertake:
      if (!t || t->aheadPressure < 0.001f) next = kCruise;
      break;
    case kBlock:
      if (!t || t->behindPressure < 0.001f || t->leftBlocked || t->rightBlocked) next = kCruise;
      break;
    case kBump: {
      bool holds = modeTimeMs < 5001 && bumpTargetCar != nullptr && bumpTargetCar->hasSector && car.wheelOnGround;
      if (holds) {
        const float d = AIv1Traffic::WrappedDistance(selfTraffic.routeDistance, bumpTargetCar->routeDistance,
                                                     routeLength);
        // With a half length of 2 the bump goes on while the target lies between 2 behind and 4
        // ahead.
        holds = d > -bumpTargetCar->halfLength && d < 2.0f * bumpTargetCar->halfLength;
      }
      if (!holds) {
        // A target left set would start the bump again on the next step.
        if (traffic) traffic->bumpTarget = -1;
        next = kCruise;
      }
      break;
    }
    case kWaypoint:
      if ((waypoint - car.position).LengthSquared() < 25.0f) next = kCruise;
      break;
    default:
      break;
  }
  if (t) {
    float ot = t->aheadHuman ? settings.humanOvertakeAggression : settings.overtakeAggression;
    if (mode == kWaypoint) ot = 0.0f;
    // An aggression of 0.3 starts overtaking above a pressure of 0.7, yet it ends only below
    // 0.001, so the mode does not flicker around one threshold.
    if (mode != kBump && t->aheadPressure > 1.0f - ot) next = kOvertake;
    if (mode != kBump && mode != kWaypoint && t->bumpTarget >= 0) {
      cooldownMs = 5000;
      bumpCommitted = 0;
      next = kBump;
    }
  }
  if (next != mode) SetMode(next, car);

  if (!lateralOverride) {
    // The limit is per call, not per second: crossing the full width takes 200 steps. Under an
    // override the aim is left as it is.
    const float step = std::min(std::max(lateralGoal - lateralAim, -0.005f), 0.005f);
    lateralAim += step;
  }
}

}  // namespace KAI
