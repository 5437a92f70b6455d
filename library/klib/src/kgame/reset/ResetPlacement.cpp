/*
 * Works out where a car goes on a reset, from the course's linked sectors, reset points and
 * checkpoints. The Choose functions pick a sector from the car's last and current ones,
 * WalkBackToResetSector moves it back to a usable one, and SectorResetPose turns it into a
 * position and orientation. The checkpoint functions credit gates that the car skips by being
 * moved forward. A sector of -1 means none throughout, and walks over the links are bounded by one
 * lap, so a closed course cannot loop forever.
 */
#include "kgame/reset/ResetPlacement.h"

#include <algorithm>
#include <cmath>

#include "kcore/math/MathGeometry.h"

namespace KGAME {

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;

// One lap: no walk over the links takes more steps than there are sectors.
int PlacementLapBound(const ResetCourse& course) { return std::max(course.SectorCount(), 0) + 1; }

Vector3 PlacementResetPosition(const ResetCourse& course, int sector) {
  const Vector3 p = course.ResetPoint(sector);
  const Vector3 d = course.ResetDirection(sector);
  // Lifted by 1.5 and moved slightly along the stored direction on the flat. The point (10, 2, 5)
  // with direction (0, 0, 1) gives (10, 3.5, 5.2).
  return Vector3(p.x + 0.2f * d.x, p.y + 1.5f, p.z + 0.2f * d.z);
}

float PlacementFlatDot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.z * b.z; }

// Whether the gate lies between the two raceline points: their offsets to
// the gate (projection minus point) point opposite ways. A gate through the
// first point counts for the span that starts there and not for the one
// that ends there, so that a gate on a sector's start edge is crossed once
// (a strict test would count it for neither span).
bool PlacementGateBetween(const Vector3& toGateFromFirst, const Vector3& toGateFromSecond) {
  constexpr float kOnLine = 1e-6f;  // squared: a thousandth of a unit
  const bool firstOn = PlacementFlatDot(toGateFromFirst, toGateFromFirst) < kOnLine;
  const bool secondOn = PlacementFlatDot(toGateFromSecond, toGateFromSecond) < kOnLine;
  if (firstOn || secondOn) return firstOn && !secondOn;
  // Opposite offsets give a negative product: points 2 before and 3 behind the gate have offsets 2
  // and -3, so the product is -6. Height plays no part.
  return PlacementFlatDot(toGateFromFirst, toGateFromSecond) < 0.0f;
}

}  // namespace

ResetPose SectorResetPose(const ResetCourse& course, int sector, float speed) {
  ResetPose pose;
  pose.position = PlacementResetPosition(course, sector);
  pose.speed = speed;
  // A stored direction need not be of unit length; the car's rows must be.
  Vector3 forward = course.ResetDirection(sector);
  const float length = forward.Length();
  forward = length > 0.0f ? forward * (1.0f / length) : Vector3(0.0f, 0.0f, 1.0f);
  const float flat = std::sqrt(forward.z * forward.z + forward.x * forward.x);
  // Level and at right angles to forward, so the car gets no roll. Forward (1, 0, 0) gives right
  // (0, 0, -1) and up (0, 1, 0). A vertical direction has no flat part to divide by and takes the
  // x axis.
  const Vector3 right = flat > 0.0f ? Vector3(forward.z / flat, 0.0f, -forward.x / flat) : Vector3(1.0f, 0.0f, 0.0f);
  const Vector3 up = forward.Cross(right);
  pose.orientation = Matrix4();
  pose.orientation.SetRow3(0, right);
  pose.orientation.SetRow3(1, up);
  pose.orientation.SetRow3(2, forward);
  return pose;
}

ResetPose GridResetPose(const ResetCourse* course, int carId) {
  ResetPose pose;
  pose.orientation = Matrix4();
  if (course && course->StartPoint(carId, pose.position, pose.orientation)) {
    // The position is returned on its own, so the matrix keeps only the rotation.
    pose.orientation.SetTranslation(Vector3());
  } else {
    // A failed StartPoint may have written part of its outputs, so both are set back to the origin
    // and identity.
    pose.position = Vector3();
    pose.orientation = Matrix4();
  }
  pose.speed = 0.0f;
  return pose;
}

bool FindNearestResetPoint(const ResetCourse* course, Vector3& position, Matrix4& orientation) {
  // Compared with squared distances, so points further than about 31,600 units are not found. Of
  // two points equally near, the first wins.
  float best = 1e9f;
  int found = -1;
  Vector3 bestPosition;
  Matrix4 bestOrientation;
  const int count = course ? course->ResetPointCount() : 0;
  for (int i = 0; i < count; ++i) {
    Vector3 at;
    Matrix4 turn;
    if (!course->ResetPointAt(i, at, turn)) continue;
    const float distance = (at - position).LengthSquared();
    if (distance < best) {
      best = distance;
      found = i;
      bestPosition = at;
      bestOrientation = turn;
    }
  }
  if (found < 0) {
    position = Vector3();
    orientation = Matrix4();
    return false;
  }
  position = bestPosition;
  orientation = bestOrientation;
  orientation.SetTranslation(Vector3());
  return true;
}

// With last 7 and current 8 the car goes back to 7; with both at 7 it goes to the sector linked
// before 7. An unknown last sector gives the first of the course.
int ChooseSectorBehind(const ResetCourse& course, const ResetSectorState& state) {
  if (state.last < 0) return course.FirstSector();
  if (state.last != state.current) return state.last;
  return course.Previous(state.last);
}

// The given sector is tested first and returned if it is usable. -1 means that the links ended or
// a whole lap had no usable sector.
int WalkBackToResetSector(const ResetCourse& course, int sector, bool skipBlocked, bool mainRouteOnly) {
  const int bound = PlacementLapBound(course);
  for (int n = 0; n < bound && sector >= 0; ++n) {
    const bool usable = course.ResetAllowed(sector) && !(skipBlocked && course.ResetBlocked(sector)) &&
                        !(mainRouteOnly && !course.OnMainRoute(sector));
    if (usable) return sector;
    sector = course.Previous(sector);
  }
  return -1;
}

bool SectorCrossesCheckpoint(const ResetCourse& course, int sector, int checkpoint) {
  Vector3 e1, e2;
  if (sector < 0 || !course.Checkpoint(checkpoint, e1, e2)) return false;
  const int next = course.Next(sector);
  if (next < 0) return false;
  const Vector3 a = course.ResetPoint(sector);
  const Vector3 b = course.ResetPoint(next);
  // The projections are clamped to the gate, so a point beyond its end lands on that end and is
  // rejected by the distance test below.
  const Vector3 p1 = KCORE::ClosestPointOnSegment(e1, e2 - e1, a);
  const Vector3 p2 = KCORE::ClosestPointOnSegment(e1, e2 - e1, b);
  // A crossing within a unit of either end of the gate does not count.
  for (const Vector3& p : {p1, p2}) {
    if ((p - e1).LengthSquared() < 1.0f || (p - e2).LengthSquared() < 1.0f) return false;
  }
  return PlacementGateBetween(p1 - a, p2 - b);
}

int ChooseSectorAhead(const ResetCourse& course, const ResetSectorState& state, ResetCheckpointTracker* tracker) {
  const int last = state.last;
  int next;
  if (last < 0) {
    next = course.FirstSector();
  } else if (state.current >= 0) {
    // A last sector that differs from the current one is itself the target; otherwise the one
    // after it is.
    next = last != state.current ? last : course.Next(last);
  } else {
    next = course.Next(last);
  }
  // The car is not sent into a side route. It stays at its last sector, and no checkpoint is
  // credited.
  if (next >= 0 && course.StartsSideRoute(next)) return last;
  if (tracker) {
    if (last >= 0 && SectorCrossesCheckpoint(course, last, tracker->GetNextCheckpoint())) tracker->PassCheckpoint();
    // The next checkpoint is asked for again, because the line above may have just passed one.
    if (next >= 0 && SectorCrossesCheckpoint(course, next, tracker->GetNextCheckpoint())) tracker->PassCheckpoint();
  }
  return next;
}

bool SegmentCrossesGate(const ResetCourse& course, int sector, int checkpoint) {
  Vector3 p0, p1;
  if (sector < 0 || !course.Checkpoint(checkpoint, p0, p1)) return false;
  const int next = course.Next(sector);
  if (next < 0) return false;
  const Vector3 gate = p1 - p0;
  const float gateSquared = gate.LengthSquared();
  if (!(gateSquared > 0.0f)) return false;  // a gate of no width is crossed nowhere
  const Vector3 a = course.ResetPoint(sector);
  const Vector3 b = course.ResetPoint(next);
  Vector3 q[2];
  const Vector3 points[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    const float t = (points[i] - p0).Dot(gate) / gateSquared;
    // Unlike in SectorCrossesCheckpoint the projection is not clamped, so a point beside the gate
    // ends the test here. On a gate 10 long, t = 0.05 lies 0.5 from the end and is rejected by the
    // test below.
    if (t < 0.0f || t > 1.0f) return false;
    q[i] = p0 + gate * t;
    if ((q[i] - p0).LengthSquared() < 1.0f || (q[i] - p1).LengthSquared() < 1.0f) return false;
  }
  return PlacementGateBetween(q[0] - a, q[1] - b);
}

void CreditCheckpointsUpTo(const ResetCourse& course, int own, int target, ResetCheckpointTracker& tracker) {
  if (own < 0 || target < 0) return;
  const float length = course.Length();
  const float goal = course.Distance(target);
  const float from = course.Distance(own);
  // Only a target ahead of the car (possibly across the start line).
  if (!(from - 1.0f < goal || goal < from - 0.5f * length)) return;
  const int bound = PlacementLapBound(course);
  for (int n = 0; n < bound && own >= 0; ++n) {
    const int checkpoint = tracker.GetNextCheckpoint();
    // At most one checkpoint is credited for each sector, and only the next one due, so the order
    // of checkpoints is kept.
    if (checkpoint >= 0 && checkpoint < course.CheckpointCount() && SegmentCrossesGate(course, own, checkpoint)) {
      tracker.PassCheckpoint();
    }
    const float at = course.Distance(own);
    // Tested after the crediting, so the target sector's own gate still counts. The last condition
    // catches a walk that overshot the start line: with the goal at 995 and the car at 5 on a lap
    // of 1000, the gap of 990 is more than 660.
    if ((goal - 0.1f <= at && at < goal + 0.5f * length) || goal - at > 0.66f * length) return;
    own = course.Next(own);
  }
}

FraggerResetChoice ChooseSectorBehindFragger(const ResetCourse& course, const FraggerResetInput& in) {
  FraggerResetChoice choice;
  if (in.fragger < 0) {
    choice.speed = in.deltaConfigured ? in.staticDeathSpeed : in.defaultSpeed;
    // Without a fragger the car goes one sector behind its own last one, or stays on that one if
    // nothing precedes it.
    int target = in.own.last;
    if (target < 0) return choice;
    const int previous = course.Previous(target);
    if (previous >= 0) target = previous;
    choice.sector = target;
    return choice;
  }
  const float s = in.fraggerSpeed;
  // With a delta of -5 and limits of 20 and 30, a fragger at 40 gives 35, cut to 30. The upper
  // limit is applied last and wins. Without a delta, the car is never slower than the default
  // speed.
  choice.speed = in.deltaConfigured ? std::min(std::max(in.speedMin, s + in.speedDelta), in.speedMax)
                                    : std::max(s, in.defaultSpeed);
  int candidate = in.fraggerState.last;
  if (candidate < 0) return choice;
  // A fragger still inside its last sector, or with no known current one, would be too close, so
  // the search begins one sector back.
  if (in.fraggerState.current < 0 || in.fraggerState.current == in.fraggerState.last) {
    candidate = course.Previous(candidate);
  }
  // Back until the reset point lies far enough from the fragger; one lap
  // without such a point gives the grid.
  const int bound = PlacementLapBound(course);
  for (int n = 0; n < bound && candidate >= 0; ++n) {
    const int usable = WalkBackToResetSector(course, candidate, false, false);
    if (usable < 0) return choice;
    const Vector3 point = PlacementResetPosition(course, usable);
    if ((point - in.fraggerPosition).Length() >= in.distanceMin) {
      // The distance is measured at the usable sector, but the candidate is returned. Place walks
      // back from it again under its own stricter conditions and may end further back.
      choice.sector = candidate;
      return choice;
    }
    candidate = course.Previous(candidate);
  }
  return choice;
}

}  // namespace KGAME
