#pragma once
// A view volume for culling: six view planes, up to ten extra clip planes
// with enable words, and up to sixteen occluders of five planes each. A plane
// is (normal, distance) with the inside where n.p + d >= 0.

#include "kcore/math/Matrix4.h"
#include "kcore/math/Vector.h"

#include <cstdint>

namespace KCORE {

struct Frustum {
  static constexpr int kClipPlanes = 10;
  static constexpr int kOccluders = 16;

  Vector4 planes[6];
  Vector4 clipPlanes[kClipPlanes];
  // Lane 0 all ones makes the clip plane active.
  uint32_t clipEnable[kClipPlanes][4] = {};
  Vector4 occluders[kOccluders][5];
  Vector4 centreScale = Vector4(0.5f, 0.5f, 0.5f, 1.0f);
  int32_t occluderCount = 0;

  // No clip planes, no occluders, the centre-scale (0.5, 0.5, 0.5, 1).
  void Reset();
  // The six planes of a row-vector view-projection matrix with depth 0 to 1,
  // normalised: left, right, bottom, top, near, far.
  void SetFromViewProjection(const Matrix4& viewProjection);
  void SetClipPlane(int index, const Vector4& plane, bool active);

  // Plane slots, in the order SetFromViewProjection writes them.
  static constexpr int kPlaneLeft = 0;
  static constexpr int kPlaneRight = 1;
  static constexpr int kPlaneBottom = 2;
  static constexpr int kPlaneTop = 3;
  static constexpr int kPlaneNear = 4;
  static constexpr int kPlaneFar = 5;
  static constexpr int kOccluderPlanes = 5;

  // The six planes of the view through the rigid world matrix (the view is
  // its inverse) and the projection of the record.
  void BuildPlanes(const FrustumRecord& record, const Matrix4& world);
  // A perspective record: right = tan(fov / 2) * near, top = right * aspect.
  static FrustumRecord PerspectiveRecord(float fieldOfView, float aspect, float nearPlane, float farPlane);

  bool IsClipPlaneActive(int index) const { return clipEnable[index][0] != 0; }
  // Whether the sphere reaches into the six planes (distance + radius >= 0 for each).
  bool AcceptsSphere(const Vector3& centre, float radius) const;
  // Whether the box (centre, half extents) lies wholly outside one of the six
  // planes, or with clip one of the active clip planes.
  bool CullsBox(const Vector3& centre, const Vector3& halfExtent, bool clip) const;
  // The same for a sphere.
  bool CullsSphere(const Vector3& centre, float radius, bool clip) const;
};

inline float PlaneDistance(const Vector4& plane, const Vector3& point) {
  return plane.x * point.x + plane.y * point.y + plane.z * point.z + plane.w;
}

}  // namespace KCORE
