/*
 * Models a route as linked sectors and derives their geometry, racing line and bend data. A sector
 * spans from its own start edge to the start edge of its next sector, so the calculations read
 * neighbours through next and previous. The main route is a closed ring; an alternative starts
 * beside the main sector its first sector's branch points to, and its last next link leads back to
 * the ring. Alternatives copy values from the main route, so the main route must go first in each
 * pass. After a band change the order is ClampBands, RelaxRaceline, UpdateRaceline.
 */
#include "kgame/track/RouteSector.h"

#include <algorithm>
#include <cmath>

#include "kcore/math/DetMath.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyPath.h"
#include "kcore/property/PropertyPool.h"

namespace KGAME {

using KCORE::Vector3;

namespace {

float RouteCross2(const Vector3& u, const Vector3& v) { return u.x * v.z - u.z * v.x; }

Vector3 RouteFlatNormalised(float x, float z) {
  Vector3 v(x, 0.0f, z);
  v.Normalize();
  return v;
}

// Uniform Catmull-Rom through four points, x and z, y = 0.
Vector3 RouteCatmullRom(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3, float t) {
  const float t2 = t * t, t3 = t2 * t;
  auto axis = [&](float c0, float c1, float c2, float c3) {
    // At t = 0 this gives c1 and at t = 1 it gives c2; c0 and c3 only shape the tangents.
    return c1 + (0.5f * c2 - 0.5f * c0) * t + (c0 - 2.5f * c1 + 2.0f * c2 - 0.5f * c3) * t2 +
           (-0.5f * c0 + 1.5f * c1 - 1.5f * c2 + 0.5f * c3) * t3;
  };
  return Vector3(axis(p0.x, p1.x, p2.x, p3.x), 0.0f, axis(p0.z, p1.z, p2.z, p3.z));
}

Vector3 RouteLateral(const RouteSector& s, float u) {
  // u runs across the raceline band, not the whole edge: with borders 0.2 and 0.8, u = 0.5 gives w
  // = 0.5 and u = 0 gives 0.2.
  const float w = s.leftRaceline * (1.0f - u) + s.rightRaceline * u;
  return Vector3(s.left.x * (1.0f - w) + s.right.x * w, 0.0f, s.left.z * (1.0f - w) + s.right.z * w);
}

}  // namespace

// --- RouteSector ---------------------------------------------------------------

int RouteSector::Classify(const Vector3& p) const {
  const RouteSector& n = *next;
  // The signs assume that, with left at x = 0 and right at x = 10, travel goes towards +z. The
  // tests are strict, so a point exactly on an edge counts as inside. The order matters for points
  // failing several tests: beyond wins over before, and both win over off side.
  if (RouteCross2(n.left - n.right, p - n.right) < 0.0f) return kSectorBeyond;
  if (RouteCross2(right - left, p - left) < 0.0f) return kSectorBefore;
  if (RouteCross2(n.left - left, p - left) > 0.0f) return kSectorOffSide;
  if (RouteCross2(n.right - right, p - n.right) < 0.0f) return kSectorOffSide;
  return kSectorInside;
}

float RouteSector::ProgressFraction(const Vector3& p) const {
  // d1 is the distance past the start edge and d2 is negative until the next edge is crossed. In a
  // straight sector 20 long, a point 5 in gives 5 / (5 + 15) = 0.25. The result is not clamped, so
  // points outside can fall below 0 or above 1.
  const float d1 = (p - left).Dot(edgeNormal);
  const float d2 = (p - next->right).Dot(next->edgeNormal);
  const float span = d1 - d2;
  // The build refuses sectors whose edges meet, so a zero span only comes
  // from a point far outside; report the start edge.
  return span != 0.0f ? d1 / span : 0.0f;
}

Vector3 RouteSector::RacelinePointAt(float t) const {
  return RouteCatmullRom(previous->racelinePoint, racelinePoint, next->racelinePoint, next->next->racelinePoint, t);
}

Vector3 RouteSector::LateralPoint(float t, float u) const {
  return RouteCatmullRom(RouteLateral(*previous, u), RouteLateral(*this, u), RouteLateral(*next, u),
                         RouteLateral(*next->next, u), t);
}

float RouteSector::CurveRadius(float d, int* side) const {
  // The radius is that of the circle through three points: the raceline point of the next sector,
  // one d ahead of it and one d behind it. The height is dropped because the spline points have y
  // = 0.
  const Vector3 m(next->racelinePoint.x, 0.0f, next->racelinePoint.z);
  // Each walk stops after one lap: a route of zero-length sectors (refused
  // at build) cannot loop forever.
  const RouteSector* s = next;
  // Whole sectors are used up until the rest falls inside one. With d = 15 and lengths 10 and 8, r
  // becomes 5 and the spline is read at 5 / 8 = 0.625.
  float r = d;
  for (int steps = 0; r > s->length && steps < 65536 && s->length > 0.0f; ++steps) {
    r -= s->length;
    s = s->next;
  }
  const Vector3 f = s->length > 0.0f ? s->RacelinePointAt(r / s->length) : s->RacelinePointAt(0.0f);
  s = this;
  r = d;
  for (int steps = 0; r > s->length && steps < 65536 && s->length > 0.0f; ++steps) {
    r -= s->length;
    s = s->previous;
  }
  // The backward walk enters each sector at its end, hence 1 minus the fraction.
  const Vector3 v = s->length > 0.0f ? s->RacelinePointAt(1.0f - r / s->length) : s->RacelinePointAt(1.0f);
  const float e1 = (v - m).Length(), e2 = (m - f).Length(), e3 = (f - v).Length();
  // The side is 1 when the point ahead bends towards the right edge and -1 otherwise, a straight
  // line included, so it means something only together with the radius.
  if (side) *side = RouteCross2(v - m, f - m) > 0.0f ? 1 : -1;
  const float h = (e1 + e2 + e3) * 0.5f;
  const float area2 = h * (h - e1) * (h - e2) * (h - e3);
  // Heron's formula gives the squared area, which rounding can push below zero for nearly
  // collinear points; the square root is guarded against that.
  const float area = area2 > 0.0f ? std::sqrt(area2) : 0.0f;
  // Three points almost in line have no usable circle, so a huge radius stands for straight and
  // the division by a tiny area is avoided.
  if (area < 0.001f) return 1000000.0f;
  return e1 * e2 * e3 / (4.0f * area);
}

void RouteSector::UpdateTurn() {
  int side = 0;
  const float r15 = CurveRadius(15.0f, &side);
  const float r20 = CurveRadius(20.0f, nullptr);
  // The shorter span weighs three times the longer one. Radii of 100 at 15 and 200 at 20 give 75 +
  // 50 = 125, which just counts as straight because the limit is strict.
  curveRadius = 0.25f * r20 + 0.75f * r15;
  curveDirection = curveRadius < 125.0f ? side : 0;
}

// --- RouteSectorArray ----------------------------------------------------------

RouteSector* RouteSectorArray::At(int32_t i) {
  if (sectors.empty()) return nullptr;
  // Any negative index gives the last sector, while an index past the end gives null; there is no
  // wrapping.
  if (i < 0) return &sectors.back();
  return i < Count() ? &sectors[static_cast<size_t>(i)] : nullptr;
}

// The cast only shares the lookup above, which writes nothing.
const RouteSector* RouteSectorArray::At(int32_t i) const { return const_cast<RouteSectorArray*>(this)->At(i); }

void RouteSectorArray::ClearVisits() {
  for (RouteSector& s : sectors) s.visited = 0;
  visitCounter = 0;
}

void RouteSectorArray::Clear() {
  index = 0;
  alternative = 0;
  choiceWeight = 0.5f;
  visitCounter = 0;
  trackLength = 0.0f;
  // Sectors of other routes may hold raw pointers into this vector, so their links are stale after
  // this and must be rebuilt or cleared too.
  sectors.clear();
  name = KCORE::String();
  curveDriven_ = KCORE::HermiteCurve();
  curveNotDriven_ = KCORE::HermiteCurve();
  curvesRead_ = false;
}

void RouteSectorArray::Init(int32_t routeIndex, const char* routeName) {
  // This drops the sectors as well, so they have to be filled in after Init.
  Clear();
  index = routeIndex;
  alternative = routeIndex != 0 ? 1u : 0u;
  name = routeName ? routeName : "";
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  // Without a current pool the curves stay empty and curvesRead_ stays false.
  if (!pool) return;
  std::string table = "Data.CurrentAI.AltRoutes.";
  table += name.IsEmpty() ? "default" : name.c_str();
  // Absent curves read empty (value 0 everywhere).
  KCORE::Property<KCORE::HermiteCurve> driven, notDriven;
  if (driven.BindExisting(KCORE::PropertyPath((table + ".CurveDriven").c_str()))) curveDriven_ = driven.Get();
  if (notDriven.BindExisting(KCORE::PropertyPath((table + ".CurveNotDriven").c_str())))
    curveNotDriven_ = notDriven.Get();
  curvesRead_ = true;
}

float RouteSectorArray::CurveValue(float x) const {
  // The not-driven curve applies until visitCounter reaches the sector count, that is, until each
  // sector has been visited. The 0.01 turns a curve value of 50 into 0.5.
  const KCORE::HermiteCurve& curve = visitCounter < Count() ? curveNotDriven_ : curveDriven_;
  return curve.Evaluate(x) * 0.01f;
}

void RouteSectorArray::UpdateGeometry(float* mainLength) {
  if (sectors.empty()) return;
  if (alternative) {
    RouteSector& first = sectors.front();
    // The first sector of an alternative shares the start edge of its branch sector, so edge,
    // bands and raceline point are copied before anything is derived from them.
    const RouteSector& j = *first.branch;
    first.left = j.left;
    first.right = j.right;
    first.leftSafe = j.leftSafe;
    first.rightSafe = j.rightSafe;
    first.leftRaceline = j.leftRaceline;
    first.rightRaceline = j.rightRaceline;
    first.racelinePoint = j.racelinePoint;
  }
  float d = 0.0f;
  for (size_t i = 0; i < sectors.size(); ++i) {
    RouteSector& s = sectors[i];
    const RouteSector& n = *s.next;
    s.distance = d;
    s.index = static_cast<int32_t>(i);
    s.length = ((s.left + s.right) * 0.5f - (n.left + n.right) * 0.5f).Length();
    s.width = (s.left - s.right).Length();
    const Vector3 dl = n.left - s.left, dr = n.right - s.right, e = s.left - s.right;
    // Both side normals point into the sector, and edgeNormal points along the direction of
    // travel, which ProgressFraction relies on.
    s.leftSideNormal = RouteFlatNormalised(dl.z, -dl.x);
    s.rightSideNormal = RouteFlatNormalised(-dr.z, dr.x);
    s.edgeNormal = RouteFlatNormalised(e.z, -e.x);
    s.racelineDirection = (n.racelinePoint - s.racelinePoint).Normalized();
    s.racelineSide = Vector3(s.racelineDirection.z, 0.0f, -s.racelineDirection.x);
    d += s.length;
  }
  if (!alternative) {
    trackLength = d;
    if (mainLength) *mainLength = d;
  }
  for (RouteSector& s : sectors) s.racelineFraction = s.width > 0.0f ? (s.left - s.racelinePoint).Length() / s.width : 0.0f;
  // The bend radii walk over sector lengths and raceline points, so this must wait until the loop
  // above has finished. On an alternative the walks also reach main sectors, whose geometry must
  // already be there.
  UpdateCurves();
  if (alternative) {
    const float l = trackLength;
    const RouteSector& j = *sectors.front().branch;
    const RouteSector& x = *sectors.back().next;
    // Distances on an alternative are stretched to match the stretch of main route it bypasses.
    // With a lap of 1000, branch at 900 and rejoin at 100, delta is -800 + 1000 = 200. On a route
    // 250 long, the sector starting at 150 gets 150 * 200 / 250 + 900 = 1020, which wraps to 20.
    float delta = x.distance - j.distance;
    if (delta < 0.0f) delta += l;
    const float total = d;
    float c = 0.0f;
    for (RouteSector& s : sectors) {
      float at = total > 0.0f ? c * delta / total + j.distance : j.distance;
      if (at > l) at -= l;
      c += s.length;
      s.distance = at;
    }
  }
}

void RouteSectorArray::ClampBands() {
  if (sectors.empty()) return;
  if (alternative) {
    RouteSector& first = sectors.front();
    const RouteSector& j = *first.branch;
    first.leftSafe = j.leftSafe;
    first.rightSafe = j.rightSafe;
    first.leftRaceline = j.leftRaceline;
    first.rightRaceline = j.rightRaceline;
  }
  for (RouteSector& s : sectors) {
    // The raceline band is cut to the safe band: safe 0.3 to 0.9 with raceline 0.1 to 0.8 leaves
    // 0.3 to 0.8, a band 5 wide on an edge of 10.
    s.leftRaceline = std::max(s.leftSafe, s.leftRaceline);
    s.rightRaceline = std::min(s.rightSafe, s.rightRaceline);
    s.raceBandWidth = s.width * (s.rightRaceline - s.leftRaceline);
  }
}

float RouteSectorArray::TurnAngle(int32_t i) const {
  const int32_t n = Count();
  const RouteSector& s = sectors[static_cast<size_t>(i)];
  Vector3 p0, p2;
  if (i > 0) {
    p0 = sectors[static_cast<size_t>(i - 1)].racelinePoint;
  } else {
    // At the ends the main route wraps around, while an alternative looks at the main sector
    // before its branch and at the one where it rejoins.
    p0 = alternative ? s.branch->previous->racelinePoint : sectors.back().racelinePoint;
  }
  if (i < n - 1) {
    p2 = sectors[static_cast<size_t>(i + 1)].racelinePoint;
  } else {
    p2 = alternative ? s.next->racelinePoint : sectors.front().racelinePoint;
  }
  const Vector3 p1 = s.racelinePoint;
  const Vector3 a1 = RouteFlatNormalised(p1.x - p0.x, p1.z - p0.z);
  const Vector3 a2 = RouteFlatNormalised(p2.x - p1.x, p2.z - p1.z);
  // Rounding can take the dot product of two unit vectors just past 1, outside the domain of the
  // arc cosine.
  const float dot = std::clamp(a1.x * a2.x + a1.z * a2.z, -1.0f, 1.0f);
  const float theta = KCORE::DetMath::Acos(dot);
  // A bend to the right gives a negative angle and one to the left a positive angle; RelaxRaceline
  // depends on this sign.
  return a1.x * a2.z - a1.z * a2.x < 0.0f ? -theta : theta;
}

void RouteSectorArray::RelaxRaceline(bool keepCurrent) {
  const int32_t n = Count();
  if (n == 0) return;
  struct Work {
    float t, v, g, s, lo, hi;
  };
  std::vector<Work> work(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    RouteSector& s = sectors[static_cast<size_t>(i)];
    Work& k = work[static_cast<size_t>(i)];
    const float w = s.width > 0.0f ? s.width : 1.0f;
    const float safe = (s.rightSafe - s.leftSafe) * w, race = (s.rightRaceline - s.leftRaceline) * w;
    // The margins are 2 from the safe border and 1 from the raceline border, shrinking to a third
    // of a narrow band. On an edge 10 wide with safe 0 to 1 and raceline 0.2 to 0.8, lo is 0.3, hi
    // is 0.7 and the start is 0.5.
    const float m1 = safe < 6.0f ? safe / 3.0f : 2.0f;
    const float m2 = race < 3.0f ? race / 3.0f : 1.0f;
    k.lo = std::max(s.leftRaceline + m2 / w, s.leftSafe + m1 / w);
    k.hi = std::min(s.rightRaceline - m2 / w, s.rightSafe - m1 / w);
    k.t = (k.lo + k.hi) * 0.5f;
    if (keepCurrent) {
      // A band narrower than its margins (lo above hi) ends at hi.
      k.t = std::min(std::max((s.racelinePoint - s.left).Length() / w, k.lo), k.hi);
    }
    s.racelinePoint = s.left + (s.right - s.left) * k.t;
    k.v = 0.0f;
    // t is a fraction of the edge, so the gain falls with width: 1.6 for a width of 10, and capped
    // at 2 below 8.
    k.g = std::min(16.0f / w, 2.0f);
    float stiff = 1.0f;
    if (i < n - 1 && race > 0.0f) {
      // Points packed closer together than the band is wide react more weakly, down to half
      // strength.
      const float r = (sectors[static_cast<size_t>(i + 1)].racelinePoint - s.racelinePoint).Length() / race;
      if (r < 1.0f) stiff = r;
    }
    k.s = std::max(0.2f * stiff, 0.1f);
  }
  if (alternative) {
    // Both ends of an alternative are pinned to main route points, so the main route must be
    // relaxed beforehand.
    sectors.front().racelinePoint = sectors.front().branch->racelinePoint;
    sectors.back().racelinePoint = sectors.back().next->previous->racelinePoint;
  }
  const int iterations = alternative ? 500 : 2000;
  for (int it = 0; it < iterations; ++it) {
    // All angles are turned into velocities before any point moves, so the result does not depend
    // on the sector order within the pass. A right bend has a negative angle, which raises v and
    // moves the point right, to the inside, while its neighbours are pushed the other way.
    for (int32_t i = 0; i < n; ++i) {
      const float a = TurnAngle(i) * work[static_cast<size_t>(i)].s;
      work[static_cast<size_t>(i)].v -= a;
      if (!alternative) {
        work[static_cast<size_t>((i + n - 1) % n)].v += 0.5f * a;
        work[static_cast<size_t>((i + 1) % n)].v += 0.5f * a;
      } else {
        // An end sector has only one neighbour in the route, which takes the full share instead of
        // half.
        if (i > 0) work[static_cast<size_t>(i - 1)].v += (i == n - 1 ? 1.0f : 0.5f) * a;
        if (i < n - 1) work[static_cast<size_t>(i + 1)].v += (i == 0 ? 1.0f : 0.5f) * a;
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      if (alternative && (i == 0 || i == n - 1)) continue;
      Work& k = work[static_cast<size_t>(i)];
      RouteSector& s = sectors[static_cast<size_t>(i)];
      // This is not std::clamp because lo may exceed hi, where std::clamp is undefined. The
      // velocity is damped by 5 percent per pass so that the line settles.
      k.t = std::min(std::max(k.t + k.g * k.v, k.lo), k.hi);
      s.racelinePoint = s.left + (s.right - s.left) * k.t;
      k.v *= 0.95f;
    }
  }
}

void RouteSectorArray::UpdateRaceline() {
  if (sectors.empty()) return;
  if (alternative) sectors.front().racelinePoint = sectors.front().branch->racelinePoint;
  for (RouteSector& s : sectors) {
    // RelaxRaceline moves only the points, so everything derived from them is refreshed here, and
    // the bends last because they read the new points.
    s.racelineDirection = (s.next->racelinePoint - s.racelinePoint).Normalized();
    s.racelineSide = Vector3(s.racelineDirection.z, 0.0f, -s.racelineDirection.x);
    s.racelineFraction = s.width > 0.0f ? (s.left - s.racelinePoint).Length() / s.width : 0.0f;
  }
  UpdateCurves();
}

void RouteSectorArray::UpdateCurves() {
  // All turns of the route are computed first, since the walks read the direction and radius of
  // sectors further on.
  for (RouteSector& s : sectors) s.UpdateTurn();
  // The walks below follow next links, which may leave this route; they end
  // when they come back to the start or after a lap's worth of steps.
  const int32_t limit = 65536;
  for (RouteSector& s : sectors) {
    // The minimum covers this sector and the rest of its bend, not the part already passed: radii
    // 80, 60, 90 in one bend give 60, 60, 90.
    s.minCurveRadius = s.curveRadius;
    if (s.curveDirection != 0) {
      const RouteSector* at = s.next;
      for (int32_t k = 0; at && at != &s && at->curveDirection == s.curveDirection && k < limit; ++k) {
        s.minCurveRadius = std::min(s.minCurveRadius, at->curveRadius);
        at = at->next;
      }
      s.nextCurveDirection = s.curveDirection;
    } else {
      s.nextCurveDirection = 0;
      // A straight sector takes the direction of the first bend ahead. A walk from an alternative
      // ends up on the main ring and cannot meet its start again, so there the step limit ends it
      // if no bend is found.
      const RouteSector* at = s.next;
      for (int32_t k = 0; at && at != &s && k < limit; ++k) {
        if (at->curveDirection != 0) {
          s.nextCurveDirection = at->curveDirection;
          break;
        }
        at = at->next;
      }
    }
  }
}

}  // namespace KGAME
