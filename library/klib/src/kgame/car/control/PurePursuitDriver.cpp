/*
 * Steers a car along a line of points and picks throttle, brake and gear to suit the bends ahead.
 * PursuitLine::Set turns the points into running distances and curvatures, and the other line
 * queries work on those, ignoring height when measuring. In each step PurePursuit projects the car
 * onto the line, aims at a point further along and limits speed by the sharpest bend in its
 * preview. The driver feeds it the car's pose and speed through the port and passes the result on
 * as controls. The segment found in one step narrows the search in the next.
 */
#include "kgame/car/control/PurePursuitDriver.h"

#include <algorithm>
#include <cmath>

#include "kcollide/math/KcMath.h"
#include "kengine/engine/FrameRecord.h"

namespace KGAME {

namespace {

float Horizontal(const KCORE::Vector3& a, const KCORE::Vector3& b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  return std::sqrt(dx * dx + dz * dz);
}

}  // namespace

void PursuitLine::Set(const KCORE::Vector3* points, int count, bool closed) {
  points_.Clear();
  curvature_.Clear();
  start_.Clear();
  length_ = 0.0f;
  // Two points cannot enclose a loop, so closing needs at least three.
  closed_ = closed && count > 2;
  if (!points || count <= 0) return;
  for (int i = 0; i < count; ++i) points_.PushBack(points[i]);
  const int n = count;
  for (int i = 0; i < n; ++i) {
    // start_[i] is the distance from the first point to point i. It never decreases, which the
    // binary search in SegmentAt relies on.
    start_.PushBack(length_);
    if (i + 1 < n) length_ += Horizontal(points[i], points[i + 1]);
  }
  if (closed_) length_ += Horizontal(points[n - 1], points[0]);
  for (int i = 0; i < n; ++i) {
    float k = 0.0f;
    const bool inner = i > 0 && i + 1 < n;
    // The ends of an open line have no neighbour on one side and keep curvature 0.
    if (inner || closed_) {
      const KCORE::Vector3& p = points[(i + n - 1) % n];
      const KCORE::Vector3& q = points[i];
      const KCORE::Vector3& r = points[(i + 1) % n];
      const float ax = q.x - p.x, az = q.z - p.z, bx = r.x - q.x, bz = r.z - q.z;
      const float la = std::sqrt(ax * ax + az * az), lb = std::sqrt(bx * bx + bz * bz);
      // A repeated point has no direction on one side, so it counts as straight and avoids a
      // division by zero.
      if (la > 0.0f && lb > 0.0f) {
        const float turn = std::fabs(KC::Atan2(ax * bz - az * bx, ax * bx + az * bz));
        // Turn angle over the mean length of the two sides: a right angle between sides of 10
        // gives 1.571 / 10, about 0.157.
        k = turn / (0.5f * (la + lb));
      }
    }
    curvature_.PushBack(k);
  }
}

// Brings a distance into the line's range. On a closed line of length 100, -5 becomes 95 and 230
// becomes 30; an open line clamps them to 0 and 100.
float PursuitLine::Wrap(float distance) const {
  if (length_ <= 0.0f) return 0.0f;
  if (!closed_) return std::clamp(distance, 0.0f, length_);
  float d = std::fmod(distance, length_);
  if (d < 0.0f) d += length_;
  return d;
}

int PursuitLine::SegmentAt(float distance, float* local) const {
  const int segments = GetSegmentCount();
  if (segments <= 0) {
    *local = 0.0f;
    return 0;
  }
  const float d = Wrap(distance);
  // The last point whose start is not beyond d.
  int lo = 0, hi = GetPointCount();
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (start_[static_cast<std::size_t>(mid)] <= d) lo = mid;
    else hi = mid;
  }
  // At the very end of an open line the search lands on the last point, which starts no segment.
  // Stepping back makes local the full length of the last segment.
  if (lo >= segments) lo = segments - 1;
  *local = d - start_[static_cast<std::size_t>(lo)];
  return lo;
}

KCORE::Vector3 PursuitLine::PointAt(float distance) const {
  const int n = GetPointCount();
  if (n == 0) return {};
  if (n == 1 || GetSegmentCount() <= 0) return points_[0];
  float local = 0.0f;
  const int s = SegmentAt(distance, &local);
  const KCORE::Vector3& a = points_[static_cast<std::size_t>(s)];
  const KCORE::Vector3& b = points_[static_cast<std::size_t>((s + 1) % n)];
  const float span = Horizontal(a, b);
  // The fraction is measured horizontally but applied to the whole vector, so height is
  // interpolated too. Coinciding points give the first one.
  const float t = span > 0.0f ? std::clamp(local / span, 0.0f, 1.0f) : 0.0f;
  return a + (b - a) * t;
}

// Finds the distance along the line of the point nearest to position. A usable hint limits the
// search to nearby segments, which is cheaper and keeps the result from jumping to another stretch
// that passes close by.
float PursuitLine::Project(const KCORE::Vector3& position, int hint, int window, int* segment) const {
  const int segments = GetSegmentCount();
  const int n = GetPointCount();
  if (segments <= 0) {
    if (segment) *segment = 0;
    return 0.0f;
  }
  int first = 0, count = segments;
  // The window takes in one segment behind the hint: hint 10 with window 5 checks segments 9 to
  // 15. Short lines are searched in full.
  if (hint >= 0 && window > 0 && window + 2 < segments) {
    first = hint - 1;
    count = window + 2;
  }
  float best = -1.0f, bestDistance = 0.0f;
  int bestSegment = 0;
  for (int k = 0; k < count; ++k) {
    int s = first + k;
    // The second modulo handles negative indices: -1 on a closed line becomes the last segment.
    if (closed_) s = ((s % segments) + segments) % segments;
    else if (s < 0 || s >= segments) continue;
    const KCORE::Vector3& a = points_[static_cast<std::size_t>(s)];
    const KCORE::Vector3& b = points_[static_cast<std::size_t>((s + 1) % n)];
    const float ex = b.x - a.x, ez = b.z - a.z;
    const float span2 = ex * ex + ez * ez;
    const float px = position.x - a.x, pz = position.z - a.z;
    const float t = span2 > 0.0f ? std::clamp((px * ex + pz * ez) / span2, 0.0f, 1.0f) : 0.0f;
    const float dx = px - ex * t, dz = pz - ez * t;
    const float d2 = dx * dx + dz * dz;
    // A negative best marks that nothing has been found yet; on equal distances the earlier
    // candidate stays.
    if (best < 0.0f || d2 < best) {
      best = d2;
      bestSegment = s;
      bestDistance = start_[static_cast<std::size_t>(s)] + t * std::sqrt(span2);
    }
  }
  if (segment) *segment = bestSegment;
  return bestDistance;
}

float PursuitLine::MaxCurvature(float from, float to) const {
  const int n = GetPointCount();
  if (n < 3 || !(to > from)) return 0.0f;
  float local = 0.0f;
  int s = SegmentAt(from, &local);
  // Starts negative by the part of the segment already passed. With points 10 apart and from at
  // 12, covered goes from -2 to 8, the distance to the point at 20.
  float covered = -local;
  float most = 0.0f;
  const int segments = GetSegmentCount();
  // Each point after the start, until the covered distance passes the span
  // (at most one lap).
  for (int k = 0; k < n; ++k) {
    const int next = (s + 1) % n;
    const float span = Horizontal(points_[static_cast<std::size_t>(s)], points_[static_cast<std::size_t>(next)]);
    covered += span;
    if (covered > to - from) break;
    if (!closed_ && s + 1 >= segments) {
      most = std::max(most, curvature_[static_cast<std::size_t>(next)]);
      break;
    }
    most = std::max(most, curvature_[static_cast<std::size_t>(next)]);
    s = next;
  }
  return most;
}

// ---------------------------------------------------------------------------

PursuitCommand PurePursuit::Step(const KCORE::Vector3& position, const KCORE::Vector3& right,
                                 const KCORE::Vector3& forward, float forwardSpeed, float wheelBase,
                                 float maxSteerAngle) {
  PursuitCommand out;
  if (line.GetSegmentCount() <= 0) {
    // With no line to follow, the car is told to brake fully.
    out.brake = 1.0f;
    out.aim = position;
    return out;
  }
  const float speed = std::fabs(forwardSpeed);
  // A negative segment_ means no earlier result, so the whole line is searched.
  out.distance = line.Project(position, segment_, segment_ < 0 ? 0 : settings.searchWindow, &segment_);
  const float lookAhead = settings.lookAheadMin + settings.lookAheadPerSpeed * speed;
  out.aim = line.PointAt(out.distance + lookAhead);

  const KCORE::Vector3 d = out.aim - position;
  const float x = d.Dot(right), z = d.Dot(forward);
  const float l2 = x * x + z * z;
  // Curvature of the circle through the car that is tangent to its heading and meets the aim
  // point. An aim 2 to the right and 10 ahead gives 4 / 104, about 0.038; a wheel base of 2.6
  // turns that into an angle of about 0.1.
  const float curvature = l2 > 1e-6f ? 2.0f * x / l2 : 0.0f;
  const float angle = KC::Atan2(wheelBase * curvature, 1.0f);
  out.steering = maxSteerAngle > 0.0f ? std::clamp(angle / maxSteerAngle, -1.0f, 1.0f) : 0.0f;

  const float preview = std::max(lookAhead, settings.previewPerSpeed * speed);
  const float bend = line.MaxCurvature(out.distance, out.distance + preview);
  out.targetSpeed = settings.maxSpeed;
  // From lateral acceleration = speed² × curvature: a limit of 8 and a bend of 0.02 allow a speed
  // of 20.
  if (bend > 1e-6f) out.targetSpeed = std::min(out.targetSpeed, std::sqrt(settings.lateralAcceleration / bend));

  if (forwardSpeed < out.targetSpeed) {
    out.throttle = std::clamp((out.targetSpeed - forwardSpeed) * settings.throttleGain, 0.0f, 1.0f);
  } else if (forwardSpeed > out.targetSpeed + settings.brakeMargin) {
    out.brake = std::clamp((forwardSpeed - out.targetSpeed) * settings.brakeGain, 0.0f, 1.0f);
  }
  return out;
}

// ---------------------------------------------------------------------------

void PurePursuitDriver::Update(const KENGINE::FrameRecord& frame) { Drive(frame.gameTicks.tickStepMs); }

// Takes dt in seconds and needs a car, which Drive has checked. After a request it waits 0.1 s
// before looking again; neutral and reverse lead to first gear.
void PurePursuitDriver::Shift(float dt) {
  CarControlPort* car = GetCar();
  shiftHold_ -= dt;
  if (shiftHold_ > 0.0f) return;
  shiftHold_ = 0.0f;
  const int gear = car->GetCurrentGear();
  int want = gear < 1 ? 1 : car->ProposeGear();
  if (want < 1) want = 1;
  if (want != gear) {
    RequestGear(want);
    shiftHold_ = 0.1f;
  }
}

void PurePursuitDriver::Drive(uint32_t stepMs) {
  CarControlPort* car = GetCar();
  if (car) {
    const KCORE::Matrix4 frame = car->GetTransform();
    const KCORE::Vector3 forward = frame.GetRow3(2);
    const float maxSteer =
        pursuit_.settings.maxSteerAngle > 0.0f ? pursuit_.settings.maxSteerAngle : car->GetTireTurnAngleOut();
    last_ = pursuit_.Step(frame.GetTranslation(), frame.GetRow3(0), forward, car->GetVelocity().Dot(forward),
                          car->GetWheelBase(), maxSteer);
    SetControlC(last_.steering);
    SetThrottle(last_.throttle);
    SetBrake(last_.brake);
    Shift(static_cast<float>(stepMs) * 0.001f);
  }
  // Runs without a car too, and comes last so that it sees the controls set above.
  ApplyControls(stepMs);
}

}  // namespace KGAME
