/*
 * Turns a camera into six inward-facing planes and tests spheres and boxes against them. A
 * perspective record and a world matrix pass through BuildPlanes into SetFromViewProjection, which
 * fills the planes that the tests read. A negative distance lies outside a plane. The extra clip
 * planes are set separately and are consulted only when the caller passes clip.
 */
#include "kcore/math/Frustum.h"

#include <cmath>

namespace KCORE {

void Frustum::Reset() {
  for (auto& e : clipEnable) e[0] = e[1] = e[2] = e[3] = 0;
  centreScale = Vector4(0.5f, 0.5f, 0.5f, 1.0f);
  occluderCount = 0;
}

void Frustum::SetFromViewProjection(const Matrix4& m) {
  auto column = [&](int c) { return Vector4(m(0, c), m(1, c), m(2, c), m(3, c)); };
  const Vector4 c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
  planes[0] = c3 + c0;
  planes[1] = c3 - c0;
  planes[2] = c3 + c1;
  planes[3] = c3 - c1;
  // Clip depth runs from 0 to w, as FromFrustum builds it, so the near test is z >= 0 and needs no
  // c3 term.
  planes[4] = c2;
  planes[5] = c3 - c2;
  for (Vector4& p : planes) {
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // The tests compare plane distances with radii, so normals must have unit length. A zero
    // normal is left unscaled to avoid dividing by zero.
    if (len > 0.0f) p = p * (1.0f / len);
  }
}

void Frustum::SetClipPlane(int index, const Vector4& plane, bool active) {
  if (index < 0 || index >= kClipPlanes) return;
  clipPlanes[index] = plane;
  const uint32_t word = active ? 0xFFFFFFFFu : 0u;
  for (uint32_t& w : clipEnable[index]) w = word;
}

void Frustum::BuildPlanes(const FrustumRecord& record, const Matrix4& world) {
  Matrix4 view;
  // InverseRigid transposes the rotation, so world must hold no scale or shear.
  Matrix4::InverseRigid(view, world);
  Matrix4 projection;
  Matrix4::FromFrustum(projection, record);
  SetFromViewProjection(view * projection);
}

FrustumRecord Frustum::PerspectiveRecord(float fieldOfView, float aspect, float nearPlane, float farPlane) {
  FrustumRecord record;
  record.right = std::tan(fieldOfView * 0.5f) * nearPlane;
  record.left = -record.right;
  // Here aspect is height over width and fieldOfView is horizontal: right 1 with aspect 0.5 gives
  // top 0.5.
  record.top = record.right * aspect;
  record.bottom = -record.top;
  record.nearPlane = nearPlane;
  record.farPlane = farPlane;
  record.orthographic = 0;
  return record;
}

bool Frustum::AcceptsSphere(const Vector3& centre, float radius) const {
  for (const Vector4& plane : planes) {
    if (PlaneDistance(plane, centre) + radius < 0.0f) return false;
  }
  return true;
}

bool Frustum::CullsBox(const Vector3& centre, const Vector3& half, bool clip) const {
  auto outside = [&](const Vector4& p) {
    // Half-extent of the box along the normal: normal (0.6, 0.8, 0) with half (1, 2, 1) gives 2.2.
    const float radius = std::fabs(p.x) * half.x + std::fabs(p.y) * half.y + std::fabs(p.z) * half.z;
    return PlaneDistance(p, centre) < -radius;
  };
  for (const Vector4& plane : planes) {
    if (outside(plane)) return true;
  }
  for (int i = 0; clip && i < kClipPlanes; ++i) {
    if (IsClipPlaneActive(i) && outside(clipPlanes[i])) return true;
  }
  return false;
}

bool Frustum::CullsSphere(const Vector3& centre, float radius, bool clip) const {
  for (const Vector4& plane : planes) {
    if (PlaneDistance(plane, centre) < -radius) return true;
  }
  for (int i = 0; clip && i < kClipPlanes; ++i) {
    if (IsClipPlaneActive(i) && PlaneDistance(clipPlanes[i], centre) < -radius) return true;
  }
  return false;
}

}  // namespace KCORE
