#pragma once
// Small numeric helpers of the physics code. Reciprocals and reciprocal
// square roots start from an exactly rounded division or square root and take
// one Newton step, so every x86-64 processor computes the same bits (hardware
// estimates differ between processor makers, and lockstep peers must agree).

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

#include <cmath>
#include <cstdint>

namespace KC {

using KCORE::Matrix4;
using KCORE::Vector3;

// 1/x: exact quotient refined by y(2 - xy).
inline float Recip(float x) {
  const float y = 1.0f / x;
  return y * (2.0f - x * y);
}

// 1/sqrt(x): exact value refined by 0.5y(3 - xy^2).
inline float RSqrt(float x) {
  const float y = 1.0f / std::sqrt(x);
  return 0.5f * y * (3.0f - x * y * y);
}

// atan2 as the C library gives it (within one unit in the last place, the
// same special values), from the core's deterministic functions: C libraries
// differ between versions and processors, and lockstep peers must agree on
// every bit.
float Atan2(float y, float x);

inline Vector3 Row(const Matrix4& m, int row) { return m.GetRow3(row); }

// p.x row 0 + p.y row 1 + p.z row 2 + row 3.
inline Vector3 TransformPoint(const Matrix4& m, const Vector3& p) {
  return Vector3(p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                 p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                 p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]);
}

inline Vector3 RotateVector(const Matrix4& m, const Vector3& v) {
  return Vector3(v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
                 v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]);
}

// Coordinates of a world vector along the matrix's three axis rows.
inline Vector3 InverseRotateVector(const Matrix4& m, const Vector3& v) {
  return Vector3(v.Dot(Row(m, 0)), v.Dot(Row(m, 1)), v.Dot(Row(m, 2)));
}

inline Vector3 Abs(const Vector3& v) { return Vector3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }
inline Vector3 Min(const Vector3& a, const Vector3& b) {
  return Vector3(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z);
}
inline Vector3 Max(const Vector3& a, const Vector3& b) {
  return Vector3(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z);
}
inline float Get(const Vector3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
inline void Set(Vector3& v, int axis, float value) { (axis == 0 ? v.x : (axis == 1 ? v.y : v.z)) = value; }

// Unit vector along v with the deterministic reciprocal square root; the
// fallback when v is zero or not finite.
inline Vector3 NormalizeOr(const Vector3& v, const Vector3& fallback) {
  const float l2 = v.LengthSquared();
  if (!(l2 > 0.0f) || !std::isfinite(l2)) return fallback;
  return v * RSqrt(l2);
}

// The transform with its translation replaced by the image of a local point.
inline Matrix4 FrameAt(const Matrix4& m, const Vector3& localCentre) {
  Matrix4 f = m;
  f.SetTranslation(TransformPoint(m, localCentre));
  return f;
}

// trunc(v) saturated to the 32-bit range (2147483520 is the largest float
// below 2^31); NaN gives 0.
inline int32_t SaturateToInt32(float v) {
  if (v > 2147483520.0f) return 0x7FFFFFFF;
  if (v < -2147483648.0f) return static_cast<int32_t>(0x80000000u);
  if (v != v) return 0;
  return static_cast<int32_t>(v);
}

// R^T diag(d) R for the rotation rows R: a body-axis diagonal (an inverse
// inertia) in world axes. Column 3 of out is zeroed.
inline void CongruentDiagonal(const float r[3][4], const Vector3& d, float out[3][4]) {
  const float dd[3] = {d.x, d.y, d.z};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 3; ++k) s += r[k][i] * dd[k] * r[k][j];
      out[i][j] = s;
    }
    out[i][3] = 0.0f;
  }
}

// The world box (min, max) of a local box (centre, half extents) under a transform.
inline void WorldBounds(const float* centre, const float* halfExtents, const Matrix4& m, float* min, float* max) {
  const Vector3 c = TransformPoint(m, Vector3(centre[0], centre[1], centre[2]));
  const Vector3 e = Abs(Row(m, 0)) * halfExtents[0] + Abs(Row(m, 1)) * halfExtents[1] + Abs(Row(m, 2)) * halfExtents[2];
  const Vector3 lo = c - e, hi = c + e;
  min[0] = lo.x; min[1] = lo.y; min[2] = lo.z;
  max[0] = hi.x; max[1] = hi.y; max[2] = hi.z;
}

// Fixed stores that a bad input or a rare scene could overrun. A full store
// stops adding; the first time each one fills, the debug output says so.
enum class Limit : uint32_t {
  ShapeContacts,
  TriangleContacts,
  SphereTable,
  TreeNodes,
  TreeStack,
  Proxies,
  PairBuffer,
  MeshDeferredCells,
  MeshLeafList,
  MeshTriangles,
  CollisionRecords,
  ImpactRecords,
  WorldListNodes,
  WakeList,
  IslandStack,
  GroupStack,
  GroupList,
  SleepCandidates,
  RayStack,
  SoftBodyGroup,
  SoftBodyPlanes,
  SoftBodyWakeList,
  DeformRing,
  DeformMatrices,
  Count
};

void ReportLimit(Limit limit, const char* what);
// How often each limit was hit since the last reset (tests read it).
uint32_t LimitHits(Limit limit);
void ResetLimitHits();

}  // namespace KC
