#include "kcore/math/Frustum.h"

#include <cmath>
#include <cstring>

namespace KCORE {
namespace {

Vector4 Column(const Matrix4& m, int j) { return {m.m[j], m.m[4 + j], m.m[8 + j], m.m[12 + j]}; }

Vector4 NormalisedPlane(const Vector4& p) {
  const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  return length > 0.0f ? p * (1.0f / length) : p;
}

}  // namespace

void Frustum::Reset() {
  std::memset(masks, 0, sizeof masks);
  constant = {0.5f, 0.5f, 0.5f, 1.0f};
  occluderCount = 0;
}

void Frustum::BuildPlanes(const FrustumRecord& record, const Matrix4& world) {
  Matrix4 view;
  Matrix4::InverseRigid(view, world);
  Matrix4 projection;
  Matrix4::FromFrustum(projection, record);
  const Matrix4 viewProjection = view * projection;
  const Vector4 c0 = Column(viewProjection, 0), c1 = Column(viewProjection, 1);
  const Vector4 c2 = Column(viewProjection, 2), c3 = Column(viewProjection, 3);
  planes[kPlaneNear] = NormalisedPlane(c2);
  planes[kPlaneFar] = NormalisedPlane(c3 - c2);
  planes[kPlaneLeft] = NormalisedPlane(c3 + c0);
  planes[kPlaneRight] = NormalisedPlane(c3 - c0);
  planes[kPlaneTop] = NormalisedPlane(c3 - c1);
  planes[kPlaneBottom] = NormalisedPlane(c3 + c1);
}

FrustumRecord Frustum::PerspectiveRecord(float fieldOfView, float aspect, float nearPlane, float farPlane) {
  FrustumRecord record;
  record.right = std::tan(fieldOfView * 0.5f) * nearPlane;
  record.left = -record.right;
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

bool Frustum::CullsBox(const Vector3& centre, const Vector3& half, bool extra) const {
  auto outside = [&](const Vector4& p) {
    const float radius = std::fabs(p.x) * half.x + std::fabs(p.y) * half.y + std::fabs(p.z) * half.z;
    return PlaneDistance(p, centre) < -radius;
  };
  for (const Vector4& plane : planes) {
    if (outside(plane)) return true;
  }
  for (int i = 0; extra && i < kExtraPlanes; ++i) {
    if (IsExtraPlaneMasked(i) && outside(extraPlanes[i])) return true;
  }
  return false;
}

bool Frustum::CullsSphere(const Vector3& centre, float radius, bool extra) const {
  for (const Vector4& plane : planes) {
    if (PlaneDistance(plane, centre) < -radius) return true;
  }
  for (int i = 0; extra && i < kExtraPlanes; ++i) {
    if (IsExtraPlaneMasked(i) && PlaneDistance(extraPlanes[i], centre) < -radius) return true;
  }
  return false;
}

}  // namespace KCORE
