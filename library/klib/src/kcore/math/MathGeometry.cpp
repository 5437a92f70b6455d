/*
 * Stateless geometry queries on segments, rays, boxes, triangles and moving spheres. Segments,
 * rays and sweeps are written as a start plus a multiple of an unnormalised vector, so the
 * parameters returned are fractions of that vector and not distances. The functions don't call one
 * another, and most work is done on dot products and squared lengths to put off or avoid divisions
 * and roots.
 */
#include "kcore/math/MathGeometry.h"

#include "kcore/math/MathUtil.h"

#include <cmath>

namespace KCORE {

Vector3 ClosestPointOnSegment(const Vector3& start, const Vector3& direction, const Vector3& point) {
  const float len2 = direction.LengthSquared();
  // A zero-length segment is just its start point; the negated test also catches a NaN length.
  if (!(len2 > 0.0f)) return start;
  // For direction (4, 0, 0) from the origin and point (6, 1, 0), the ratio is 24 / 16 = 1.5, which
  // clamps to 1 and yields the far end.
  const float t = Clamp((point - start).Dot(direction) / len2, 0.0f, 1.0f);
  return start + direction * t;
}

// Clips the ray's parameter interval against the pair of planes on each axis; the ray hits if some
// interval is left. entry and exit may be null and are written only on a hit.
bool IntersectRayBox(const Vector3& origin, const Vector3& direction, const Vector3& boxMin,
                     const Vector3& boxMax, float* entry, float* exit) {
  float tEntry = -kFloatMax;
  float tExit = kFloatMax;
  const float o[3] = {origin.x, origin.y, origin.z};
  const float d[3] = {direction.x, direction.y, direction.z};
  const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
  const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
  for (int axis = 0; axis < 3; ++axis) {
    // A ray parallel to this pair of planes never crosses them, so it either misses outright or
    // puts no limit on the interval.
    if (d[axis] == 0.0f) {
      if (o[axis] < lo[axis] || o[axis] > hi[axis]) return false;
      continue;
    }
    float t1 = (lo[axis] - o[axis]) / d[axis];
    float t2 = (hi[axis] - o[axis]) / d[axis];
    // A negative direction meets the high plane first. Origin 6, direction -1 and bounds 2 to 4
    // give t1 = 4 and t2 = 2, which must be swapped.
    if (t1 > t2) { const float tmp = t1; t1 = t2; t2 = tmp; }
    if (t1 > tEntry) tEntry = t1;
    if (t2 < tExit) tExit = t2;
  }
  // A negative exit puts the whole box behind the origin. A negative entry alone is accepted and
  // means the origin is already inside.
  if (tExit < tEntry || tExit < 0.0f) return false;
  if (entry) *entry = tEntry;
  if (exit) *exit = tExit;
  return true;
}

// Builds p perpendicular to n and then q as n cross p. n must have unit length for q to have it
// too. Branching on the size of n.z keeps a at about 0.5 or more for a unit n, so the reciprocal
// root stays well conditioned.
void MakeOrthonormalBasis(const Vector3& n, Vector3* p, Vector3* q) {
  if (std::fabs(n.z) > 0.70710677f) {
    const float a = n.y * n.y + n.z * n.z;
    const float k = 1.0f / std::sqrt(a);
    *p = {0.0f, -n.z * k, n.y * k};
    *q = {a * k, -n.x * p->z, n.x * p->y};
  } else {
    const float a = n.x * n.x + n.y * n.y;
    if (!(a > 0.0f)) {
      // Only the zero vector gets here; its "perpendiculars" are arbitrary.
      *p = {1.0f, 0.0f, 0.0f};
      *q = {0.0f, 1.0f, 0.0f};
      return;
    }
    const float k = 1.0f / std::sqrt(a);
    *p = {-n.y * k, n.x * k, 0.0f};
    *q = {-n.z * p->y, n.z * p->x, a * k};
  }
}

// Tests barycentric coordinates left multiplied by the triangle's determinant, which saves a
// division. Edges count as inside. Only the in-plane part of q matters, so a point off the plane
// is judged by its projection. With corners (0,0), (2,0), (0,2) and q (1, 0.5), u = 8, v = 4 and
// the limit is 16, so q is inside.
bool PointInTriangle(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& q) {
  const Vector3 e0 = p1 - p0;
  const Vector3 e1 = p2 - p0;
  const Vector3 w = q - p0;
  const float e00 = e0.Dot(e0), e01 = e0.Dot(e1), e11 = e1.Dot(e1);
  const float w0 = w.Dot(e0), w1 = w.Dot(e1);
  const float u = e11 * w0 - w1 * e01;
  const float v = e00 * w1 - w0 * e01;
  return u >= 0.0f && v >= 0.0f && u + v <= e00 * e11 - e01 * e01;
}

// Minimises the squared distance from p to base + s * e0 + t * e1 over s >= 0, t >= 0, s + t <= 1.
// The unconstrained minimum is found first, and its signs pick one of seven regions; outside
// region 0 the answer is moved to an edge or corner. nearest may be null.
float SquaredDistancePointTriangle(const Vector3& base, const Vector3& e0, const Vector3& e1, const Vector3& p,
                                   Vector3* nearest) {
  const Vector3 diff = base - p;
  const float a = e0.Dot(e0), b = e0.Dot(e1), c = e1.Dot(e1);
  const float d = e0.Dot(diff), e = e1.Dot(diff), f = diff.Dot(diff);
  const float det = std::fabs(a * c - b * b);
  float s = b * e - c * d;
  float t = b * d - a * e;
  float sq;
  // s and t still carry a factor of det here, so the s + t <= 1 edge is compared with det.
  if (s + t <= det) {
    if (s < 0.0f) {
      if (t < 0.0f) {  // region 4
        // Next to the base corner either edge may hold the minimum. A negative d means distance
        // falls along e0, so the t = 0 edge is searched; otherwise the s = 0 edge is.
        if (d < 0.0f) {
          t = 0.0f;
          if (-d >= a) { s = 1.0f; sq = a + 2.0f * d + f; }
          else { s = -d / a; sq = d * s + f; }
        } else {
          s = 0.0f;
          if (e >= 0.0f) { t = 0.0f; sq = f; }
          else if (-e >= c) { t = 1.0f; sq = c + 2.0f * e + f; }
          else { t = -e / c; sq = e * t + f; }
        }
      } else {  // region 3
        s = 0.0f;
        if (e >= 0.0f) { t = 0.0f; sq = f; }
        else if (-e >= c) { t = 1.0f; sq = c + 2.0f * e + f; }
        else { t = -e / c; sq = e * t + f; }
      }
    } else if (t < 0.0f) {  // region 5
      t = 0.0f;
      if (d >= 0.0f) { s = 0.0f; sq = f; }
      else if (-d >= a) { s = 1.0f; sq = a + 2.0f * d + f; }
      else { s = -d / a; sq = d * s + f; }
    } else {  // region 0
      if (det > 0.0f) {
        const float inv = 1.0f / det;
        s *= inv;
        t *= inv;
      } else {
        s = 0.0f;
        t = 0.0f;
      }
      sq = s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
    }
  } else {
    if (s < 0.0f) {  // region 2
      const float tmp0 = b + d, tmp1 = c + e;
      // Beyond the e1 corner, this comparison tells whether distance falls along the slanted edge;
      // if not, the minimum is on s = 0.
      if (tmp1 > tmp0) {
        // denom is the squared length of e0 - e1, the slanted edge, so numer / denom is the
        // position along it.
        const float numer = tmp1 - tmp0, denom = a - 2.0f * b + c;
        if (numer >= denom) { s = 1.0f; t = 0.0f; sq = a + 2.0f * d + f; }
        else {
          s = numer / denom; t = 1.0f - s;
          sq = s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
        }
      } else {
        s = 0.0f;
        if (tmp1 <= 0.0f) { t = 1.0f; sq = c + 2.0f * e + f; }
        else if (e >= 0.0f) { t = 0.0f; sq = f; }
        else { t = -e / c; sq = e * t + f; }
      }
    } else if (t < 0.0f) {  // region 6
      // Mirror image of region 2, with the roles of s and t exchanged.
      const float tmp0 = b + e, tmp1 = a + d;
      if (tmp1 > tmp0) {
        const float numer = tmp1 - tmp0, denom = a - 2.0f * b + c;
        if (numer >= denom) { t = 1.0f; s = 0.0f; sq = c + 2.0f * e + f; }
        else {
          t = numer / denom; s = 1.0f - t;
          sq = s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
        }
      } else {
        t = 0.0f;
        if (tmp1 <= 0.0f) { s = 1.0f; sq = a + 2.0f * d + f; }
        else if (d >= 0.0f) { s = 0.0f; sq = f; }
        else { s = -d / a; sq = d * s + f; }
      }
    } else {  // region 1
      const float numer = c + e - b - d;
      if (numer <= 0.0f) { s = 0.0f; t = 1.0f; sq = c + 2.0f * e + f; }
      else {
        const float denom = a - 2.0f * b + c;
        if (numer >= denom) { s = 1.0f; t = 0.0f; sq = a + 2.0f * d + f; }
        else {
          s = numer / denom; t = 1.0f - s;
          sq = s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
        }
      }
    }
  }
  if (nearest) *nearest = base + e0 * s + e1 * t;
  // Rounding can leave a tiny negative value when p touches the triangle.
  return std::fabs(sq);
}

// Finds when a moving sphere first touches an edge, first as an infinite cylinder around the
// edge's line and then as a sphere around edgeOrigin. fraction is both input and output: it must
// hold the best hit so far, and only an earlier hit replaces it and writes point. The far end of
// the edge isn't tested here.
bool SweepSphereEdge(const Vector3& start, const Vector3& motion, float radius, const Vector3& edgeOrigin,
                     const Vector3& edge, float* fraction, Vector3* point) {
  const Vector3 m = start - edgeOrigin;
  const float dd = motion.Dot(motion);
  const float de = motion.Dot(edge);
  const float ee = edge.Dot(edge);
  const float me = m.Dot(edge);
  const float dm = motion.Dot(m);
  const float mm = m.Dot(m);
  const float r2 = radius * radius;

  const float a = de * de - dd * ee;
  // a is minus the squared length of motion cross edge, so it nears zero when the two are parallel
  // or very short. The cylinder equation is then skipped and only the corner is tested.
  if (!(std::fabs(a) < 0.0001f)) {
    const float b = 2.0f * (de * me - dm * ee);
    const float c = me * me - mm * ee + r2 * ee;
    const float disc = b * b - 4.0f * a * c;
    if (!(disc > 0.0f)) return false;
    const float root = std::sqrt(disc);
    const float ta = (-b - root) / (2.0f * a);
    const float tb = (-b + root) / (2.0f * a);
    // a is negative here, so the usual root order is reversed; Min selects the first contact.
    const float t = Min(ta, tb);
    if (t < 0.0f || !(t < *fraction)) return false;
    // f is the contact's position along the edge scaled by ee, which places it on the edge when it
    // lies between 0 and ee.
    const float f = (m + motion * t).Dot(edge);
    if (f >= 0.0f && f <= ee) {
      *fraction = t;
      *point = edgeOrigin + edge * (f / ee);
      return true;
    }
  }
  if (!(dd > 0.0f)) return false;
  const float disc = (2.0f * dm) * (2.0f * dm) - 4.0f * dd * (mm - r2);
  if (!(disc > 0.0f)) return false;
  // Starting 5 away with radius 1 and moving 8 straight at the corner gives dd = 64, dm = -40 and
  // a root of 16, so t = (80 - 16) / 128 = 0.5.
  const float t = (-2.0f * dm - std::sqrt(disc)) / (2.0f * dd);
  if (t < 0.0f || !(t < *fraction)) return false;
  *fraction = t;
  *point = edgeOrigin;
  return true;
}

}  // namespace KCORE
