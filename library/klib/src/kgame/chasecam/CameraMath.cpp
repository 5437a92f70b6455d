/*
 * Geometry and visibility helpers for a chase camera. The plain functions keep distances, work out
 * view angles and find nearest points. The probes gather nearby bodies with one box query, cast a
 * ray through the static world, test the bodies' bounding boxes and report the nearest block as a
 * fraction of the segment. The shifted and occlusion probes run that same test several times over
 * one gathered list. A random generator per thread and a word-to-float conversion complete the
 * set.
 */
#include "kgame/chasecam/CameraMath.h"

#include <cmath>

#include "kcollide/body/Body.h"
#include "kcollide/query/RayCast.h"
#include "kcollide/shape/Shape.h"
#include "kcollide/world/World.h"
#include "kcore/math/MathGeometry.h"
#include "kcore/math/MathRandom.h"
#include "kcore/math/Matrix4.h"

namespace KGAME {
namespace CameraMath {

namespace {
constexpr float kCameraMathTiny = 0.0001f;
// Slightly above a quarter turn (about 1.571), so it exceeds any angle atan can return. It stands
// in when the eye is on the target.
constexpr float kCameraMathNoAngle = 1.6f;
constexpr float kCameraMathNoHit = 99999.0f;

// Centres the query on the segment with 0.7 of its length as half size. A segment of 10 gets 7,
// which leaves 2 beyond each end for probes that move the line. Without a world nothing is
// gathered.
int CameraMathGather(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to,
                     KC::Body** out) {
  if (!world) return 0;
  const KCORE::Vector3 centre = (from + to) * 0.5f;
  const float half = 0.7f * (to - from).Length();
  return world->QueryBox(out, kMaxProbeBodies, centre.x, centre.y, centre.z, half);
}
}  // namespace

// Moves p straight away from q until they are m apart, leaving the height alone. With m 3 and p
// one unit from q, push is 2 and the distance becomes 3.
void KeepDistanceXZ(KCORE::Vector3& p, const KCORE::Vector3& q, float m) {
  const float vx = p.x - q.x, vz = p.z - q.z;
  const float d2 = vx * vx + vz * vz;
  const float d = std::sqrt(d2);
  if (d >= m) return;
  // Points that almost coincide give no direction to push in, so p stays where it is.
  if (d2 > kCameraMathTiny) {
    const float push = (m - d) / d;
    p.x += vx * push;
    p.z += vz * push;
  }
}

float SubtendedAngle(const KCORE::Vector3& eye, const KCORE::Vector3& centre, float radius) {
  const float d = (centre - eye).Length();
  return d > kCameraMathTiny ? std::atan(radius / d) : kCameraMathNoAngle;
}

// From blend 0.5 on only the main target counts. Below that the angle covering both targets
// shrinks by 1.6 times the blend, by 0.4 at 0.25, but the result does not fall below the main
// target's own angle.
float FramingAngle(const KCORE::Vector3& eye, const KCORE::Vector3& second, float secondRadius,
                   const KCORE::Vector3& main, float mainRadius, float blend) {
  if (blend >= 0.5f) return SubtendedAngle(eye, main, mainRadius);
  const KCORE::Vector3 mid = (second + main) * 0.5f;
  const float dm = (mid - eye).Length();
  float angle1 = dm > kCameraMathTiny
                     ? std::atan(((main - second).Length() + (secondRadius + mainRadius) * 0.5f) / dm)
                     : kCameraMathNoAngle;
  angle1 = angle1 - blend * kCameraMathNoAngle;
  const float angle2 = SubtendedAngle(eye, main, mainRadius);
  return angle1 > angle2 ? angle1 : angle2;
}

// Works in x and y; z is merely carried along at the same fraction. The result is the squared
// distance.
float ClosestPointOnSegment2D(const KCORE::Vector3& s, const KCORE::Vector3& d, const KCORE::Vector3& p,
                              KCORE::Vector3& c, float& t, float k, bool& past) {
  past = false;
  const float dot = (p.x - s.x) * d.x + (p.y - s.y) * d.y;
  const float len2 = d.x * d.x + d.y * d.y;
  if (dot <= 0.0f) {
    t = 0.0f;
  } else if (dot >= len2) {
    t = 1.0f;
    past = true;
  } else {
    t = len2 > kCameraMathTiny ? dot / len2 : 0.0f;
  }
  // The shift is added after the first clamp and then clamped again: 0.5 with k 0.2 becomes 0.7.
  // "past" tells of the unshifted point.
  t = t + k;
  if (t <= 0.0f) t = 0.0f;
  if (t >= 1.0f) t = 1.0f;
  c = KCORE::Vector3(s.x + d.x * t, s.y + d.y * t, s.z + d.z * t);
  const float ex = p.x - c.x, ey = p.y - c.y;
  return ex * ex + ey * ey;
}

// Returns true when something is hit, not when the view is free. The direction is left at full
// length with a ray length of 1, so f is a fraction of the segment; without a hit f is untouched.
bool LineOfSight(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f) {
  if (!world) return false;
  KC::RayCast ray;
  ray.length = 1.0f;
  ray.materialTable = world->StaticMaterials();
  ray.frontFacesOnly = 0;
  KC::RayHit hit;
  if (!ray.Cast(*world, from, to - from, hit, 1u)) return false;
  f = hit.t;
  return true;
}

// Tests the body's bounding box, not its exact shape. The segment is moved into the body's space,
// where the box lies along the axes. Multiplying the unit direction by the length makes t a
// fraction of the segment again.
bool SegmentHitsProxy(const KCORE::Vector3& from, const KCORE::Vector3& u, const KC::Body& body, float length,
                      float& t) {
  if (!body.shape) return false;
  KCORE::Matrix4 inverse;
  KCORE::Matrix4::InverseAffine(inverse, body.GetTransform());
  const KCORE::Vector3 localFrom = inverse.TransformPoint(from);
  const KCORE::Vector3 localDir = inverse.TransformVector(u) * length;
  const float* c = body.shape->boundsCentre;
  const float* h = body.shape->boundsHalfExtents;
  const KCORE::Vector3 lo(c[0] - h[0], c[1] - h[1], c[2] - h[2]);
  const KCORE::Vector3 hi(c[0] + h[0], c[1] + h[1], c[2] + h[2]);
  float entry = 0.0f, exit = 0.0f;
  if (!KCORE::IntersectRayBox(localFrom, localDir, lo, hi, &entry, &exit)) return false;
  t = entry;
  return true;
}

// Bodies with userData 0 are not looked up in the ignore set, so the set cannot exclude them. The
// shape test matters to the box test, which reads the shape's bounds.
bool ProbeCounts(const KC::Body& body, const IgnoreSet* ignore) {
  if (ignore && body.userData != 0 && ignore->count(body.userData) != 0) return false;
  if ((body.collisionCategory & kProbeCategoryBit) == 0) return false;
  if ((body.behaviourFlags & KC::kBehaviourSensor) != 0) return false;
  return body.shape != nullptr;
}

int ProbeSegmentAgainst(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f,
                        KC::Body* const* bodies, int count, const IgnoreSet* ignore) {
  float best = kCameraMathNoHit;
  int code = kProbeClear;
  // The static hit comes first so that bodies have to be nearer to count.
  if (LineOfSight(world, from, to, best)) code = kProbeStatic;
  const float length = (to - from).Length();
  KCORE::Vector3 u = to - from;
  if (length > kCameraMathTiny) u = u * (1.0f / length);
  for (int i = 0; i < count; ++i) {
    const KC::Body* body = bodies[i];
    if (!body || !ProbeCounts(*body, ignore)) continue;
    float t = 0.0f;
    if (SegmentHitsProxy(from, u, *body, length, t) && t < best) {
      best = t;
      // A static result keeps its code even when a nearer body lowers the fraction, so f can
      // belong to a body while the code says static.
      if (code == kProbeClear) code = kProbeDynamic;
    }
  }
  // The reported fraction stays between 0.0001 and 1, so callers do not receive zero; the no-hit
  // value ends up as 1.
  if (best <= kCameraMathTiny) {
    f = kCameraMathTiny;
  } else if (best >= 1.0f) {
    f = 1.0f;
  } else {
    f = best;
  }
  return code;
}

int ProbeSegment(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f,
                 const IgnoreSet* ignore) {
  KC::Body* bodies[kMaxProbeBodies];
  const int n = CameraMathGather(world, from, to, bodies);
  return ProbeSegmentAgainst(world, from, to, f, bodies, n, ignore);
}

// Tries six parallel copies of the segment, moved by o along each axis both ways. It stops at the
// first blocked one, so f belongs to that copy and need not be the nearest hit.
bool ProbeShiftedSegments(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f,
                          float o, const IgnoreSet* ignore) {
  KC::Body* bodies[kMaxProbeBodies];
  const int n = CameraMathGather(world, from, to, bodies);
  const KCORE::Vector3 shifts[6] = {KCORE::Vector3(o, 0.0f, 0.0f), KCORE::Vector3(-o, 0.0f, 0.0f),
                                    KCORE::Vector3(0.0f, 0.0f, o), KCORE::Vector3(0.0f, 0.0f, -o),
                                    KCORE::Vector3(0.0f, o, 0.0f), KCORE::Vector3(0.0f, -o, 0.0f)};
  for (const KCORE::Vector3& shift : shifts) {
    if (ProbeSegmentAgainst(world, from + shift, to + shift, f, bodies, n, ignore) > 0) return true;
  }
  return false;
}

// A blocked line counts only if all six lines to moved end points are blocked too. One free line
// gives kProbeClear, while f still holds the fraction of the direct line.
int ProbeOcclusion(const KC::World* world, const KCORE::Vector3& from, const KCORE::Vector3& to, float& f,
                   const IgnoreSet* ignore) {
  KC::Body* bodies[kMaxProbeBodies];
  const int n = CameraMathGather(world, from, to, bodies);
  const int code = ProbeSegmentAgainst(world, from, to, f, bodies, n, ignore);
  if (code <= 0) return code;
  const KCORE::Vector3 moves[6] = {KCORE::Vector3(1.5f, 0.0f, 0.0f), KCORE::Vector3(-1.5f, 0.0f, 0.0f),
                                   KCORE::Vector3(0.0f, 0.0f, 1.5f), KCORE::Vector3(0.0f, 0.0f, -1.5f),
                                   KCORE::Vector3(0.0f, 0.8f, 0.0f), KCORE::Vector3(0.0f, -0.8f, 0.0f)};
  for (const KCORE::Vector3& move : moves) {
    float scratch = 0.0f;
    if (ProbeSegmentAgainst(world, from, to + move, scratch, bodies, n, ignore) <= 0) return kProbeClear;
  }
  return code;
}

// The seed is fixed, so each thread begins with the same sequence.
KCORE::RandomMT& CameraRandom() {
  static thread_local KCORE::RandomMT random(5489u);
  return random;
}

// The factor is one over 2 to the 32nd: the word 0x80000000 gives 0.5.
float UniformFromWord(uint32_t word) {
  const float u = static_cast<float>(word) * 2.3283064e-10f;
  // The largest words round up to 1.
  return u < 1.0f ? u : 0.99999994f;
}

}  // namespace CameraMath
}  // namespace KGAME
