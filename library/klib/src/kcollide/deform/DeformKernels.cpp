/*
 * Answers geometric questions about tetrahedra and moving spheres without keeping any state. The
 * containment and closest-point tests share one side-of-face check and one face table, and
 * FindAltitudeConstraint tries containment over the whole list before it falls back on distance.
 * SweepSphereTriangles stands apart: it tests a moving sphere against the faces, edges and corners
 * of a triangle list and keeps the earliest contact.
 */
#include "kcollide/deform/DeformKernels.h"

#include "kcollide/softbody/SoftBodySolve.h"

#include <cfloat>
#include <cmath>

namespace KC {

namespace {

// Beyond the face (f0, f1, f2) as seen from the opposite corner f3; a product
// of exactly zero (on the face) is not beyond.
bool Beyond(const Vector3& f0, const Vector3& f1, const Vector3& f2, const Vector3& f3, const Vector3& p) {
  // Multiplying the two signed distances makes the winding of the face irrelevant: with f3 at 2
  // and p at -1 the product is -2, so p is beyond, and flipping the normal changes both signs.
  const Vector3 n = (f1 - f0).Cross(f2 - f0);
  return (f3 - f0).Dot(n) * (p - f0).Dot(n) < 0.0f;
}

// A face's three corner indices plus the remaining corner, which shows Beyond which side is the
// inner one.
struct Face {
  int a, b, c, opposite;
};
// The four faces in the order both tetrahedron tests visit them.
constexpr Face kFaces[4] = {{0, 1, 2, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {1, 3, 2, 0}};

// Gives the entry time of the sweep, the earlier of the two crossings. Needs a and disc above
// zero, which callers check. With a 1, b -4 and disc 4 the result is (4 - 2) / 2 = 1.
float SmallerRoot(float a, float b, float disc) {
  const float root = LengthFromRSqrt(disc);
  return (-b - root) * Recip(2.0f * a);
}

// Touching boxes count as overlapping, so this quick rejection keeps triangles that lie right at
// the sweep's limit.
bool BoxesOverlap(const Vector3& lo, const Vector3& hi, const TriangleRecord& t) {
  const Vector3 a = t.V0(), b = t.V1(), c = t.V2();
  const Vector3 tlo = Min(a, Min(b, c)), thi = Max(a, Max(b, c));
  return tlo.x <= hi.x && thi.x >= lo.x && tlo.y <= hi.y && thi.y >= lo.y && tlo.z <= hi.z && thi.z >= lo.z;
}

}  // namespace

bool PointInTetrahedron(const Vector3& p, const Vector3& q0, const Vector3& q1, const Vector3& q2,
                        const Vector3& q3) {
  const Vector3 q[4] = {q0, q1, q2, q3};
  for (const Face& f : kFaces)
    if (Beyond(q[f.a], q[f.b], q[f.c], q[f.opposite], p)) return false;
  return true;
}

// Only faces that p is beyond are tried, since the nearest surface point of an outside point lies
// on one of them. A point beyond no face comes back unchanged, at distance zero.
Vector3 ClosestPointOnTetrahedron(const Vector3& p, const Vector3& q0, const Vector3& q1, const Vector3& q2,
                                  const Vector3& q3) {
  const Vector3 q[4] = {q0, q1, q2, q3};
  Vector3 best = p;
  float bestDistance = FLT_MAX;
  for (const Face& f : kFaces) {
    if (!Beyond(q[f.a], q[f.b], q[f.c], q[f.opposite], p)) continue;
    Vector3 onFace;
    ClosestPointOnTriangle(p, q[f.a], q[f.b], q[f.c], &onFace);
    const float d = (onFace - p).LengthSquared();
    if (d < bestDistance) {
      bestDistance = d;
      best = onFace;
    }
  }
  return best;
}

// Searches the rest pose, so the answer does not shift as the body deforms. The first tetrahedron
// holding the point wins; failing that, the nearest one does, with ties going to the lower index.
// Returns -1 only for an empty list.
int32_t FindAltitudeConstraint(const Vector4* rest, const SoftBodyAltitude* constraints, uint32_t count,
                               const Vector3& point) {
  auto corner = [&](const SoftBodyAltitude& c, int k) { return rest[c.nodes[k]].XYZ(); };
  for (uint32_t i = 0; i < count; ++i) {
    const SoftBodyAltitude& c = constraints[i];
    if (PointInTetrahedron(point, corner(c, 0), corner(c, 1), corner(c, 2), corner(c, 3)))
      return static_cast<int32_t>(i);
  }
  int32_t best = -1;
  float bestDistance = FLT_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    const SoftBodyAltitude& c = constraints[i];
    const Vector3 q = ClosestPointOnTetrahedron(point, corner(c, 0), corner(c, 1), corner(c, 2), corner(c, 3));
    const float d = LengthFromRSqrt((q - point).LengthSquared());
    // The best < 0 test accepts the first candidate whatever its distance, so a non-empty list
    // yields an index even if distances are NaN.
    if (best < 0 || d < bestDistance) {
      best = static_cast<int32_t>(i);
      bestDistance = d;
    }
  }
  return best;
}

// Reports the earliest contact strictly between the start and end of the motion and before the
// incoming *fraction. On a miss, hit and *fraction stay as they were, and hit.normal is written
// only when wantNormal is set.
bool SweepSphereTriangles(ProbeHit& hit, const ProbeSegment& sweep, float radius, const TriangleRecord* triangles,
                          int32_t count, float* fraction, bool wantNormal) {
  const Vector3 s(sweep.start[0], sweep.start[1], sweep.start[2]);
  const Vector3 d(sweep.motion[0], sweep.motion[1], sweep.motion[2]);
  const Vector3 r3(radius, radius, radius);
  const Vector3 lo = Min(s, s + d) - r3, hi = Max(s, s + d) + r3;
  float best = *fraction;
  bool found = false;
  Vector3 point;
  auto take = [&](float t, const Vector3& at) {
    if (t > 0.0f && t < 1.0f && t < best) {
      best = t;
      point = at;
      found = true;
      return true;
    }
    return false;
  };
  for (int32_t i = 0; i < count; ++i) {
    const TriangleRecord& tri = triangles[i];
    if (!BoxesOverlap(lo, hi, tri)) continue;
    const Vector3 p[3] = {tri.V0(), tri.V1(), tri.V2()};
    // Face.
    const Vector3 n = NormalizeOr((p[1] - p[0]).Cross(p[2] - p[1]), Vector3());
    const float dn = d.Dot(n);
    if (std::fabs(dn) > 0.00001f) {
      const float inv = Recip(dn);
      // The time at which the centre is one radius short of the plane. The absolute value makes it
      // work from either side: 5 units away, radius 1 and a motion of 10 towards it give 0.5 - 0.1
      // = 0.4.
      const float t = (p[0] - s).Dot(n) * inv - std::fabs(radius * inv);
      const Vector3 c = s + d * t;
      const float a0 = (p[1] - p[0]).Cross(c - p[0]).Dot(n);
      const float a1 = (p[2] - p[1]).Cross(c - p[1]).Dot(n);
      const float a2 = (p[0] - p[2]).Cross(c - p[2]).Dot(n);
      const bool inside = (a0 >= 0.0f && a1 >= 0.0f && a2 >= 0.0f) || (a0 <= 0.0f && a1 <= 0.0f && a2 <= 0.0f);
      // Projects the centre onto the plane to get the contact point.
      if (inside) take(t, c - n * (c - p[0]).Dot(n));
    }
    // Edges: the cylinder around the edge, else the sphere around its start.
    for (int k = 0; k < 3; ++k) {
      const Vector3 e0 = p[k];
      const Vector3 e = p[(k + 1) % 3] - e0;
      const Vector3 se = s - e0;
      const Vector3 de = d.Cross(e);
      const Vector3 sxe = se.Cross(e);
      // Sets the squared distance from the centre to the edge line equal to the squared radius,
      // with both sides multiplied by ee to avoid a division. This gives alpha * t * t + beta * t
      // + gamma = 0.
      const float ee = e.LengthSquared();
      const float alpha = de.LengthSquared();
      const float beta = 2.0f * de.Dot(sxe);
      const float gamma = sxe.LengthSquared() - radius * radius * ee;
      const float disc = beta * beta - 4.0f * alpha * gamma;
      bool edgeTaken = false;
      if (disc > 0.00001f && std::fabs(2.0f * alpha) > 0.00001f && ee > 0.0f) {
        const float t = SmallerRoot(alpha, beta, disc);
        const float u = (s + d * t - e0).Dot(e) * Recip(ee);
        // Only contacts strictly between the edge's ends count here. The ends are left to the
        // sphere test below, and as each corner starts one of the three edges, all three corners
        // are covered.
        if (u > 0.0f && u < 1.0f) edgeTaken = take(t, e0 + e * u);
      }
      if (edgeTaken) continue;
      const float a = d.LengthSquared();
      const float b = 2.0f * d.Dot(se);
      const float c = se.LengthSquared() - radius * radius;
      const float vdisc = b * b - 4.0f * a * c;
      if (vdisc > 0.00001f && a > 0.0f) take(SmallerRoot(a, b, vdisc), e0);
    }
  }
  if (!found) return false;
  *fraction = best;
  hit.point[0] = point.x;
  hit.point[1] = point.y;
  hit.point[2] = point.z;
  if (wantNormal) {
    // The normal points from the contact to the sphere's centre at that moment. Doubles limit the
    // rounding error when the coordinates are large and the difference small; a zero length gives
    // a zero normal.
    const double nx = static_cast<double>(s.x) + static_cast<double>(best) * d.x - point.x;
    const double ny = static_cast<double>(s.y) + static_cast<double>(best) * d.y - point.y;
    const double nz = static_cast<double>(s.z) + static_cast<double>(best) * d.z - point.z;
    const double l = std::sqrt(nx * nx + ny * ny + nz * nz);
    const double inv = l > 0.0 ? 1.0 / l : 0.0;
    hit.normal[0] = static_cast<float>(nx * inv);
    hit.normal[1] = static_cast<float>(ny * inv);
    hit.normal[2] = static_cast<float>(nz * inv);
  }
  return true;
}

}  // namespace KC
