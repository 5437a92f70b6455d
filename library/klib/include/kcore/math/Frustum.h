#pragma once
// The view-volume record of the culling passes: six planes of the view, ten
// extra planes with their masks, sixteen occlusion volumes of five planes, a
// constant whose last float is the w of points, and the count of occlusion
// volumes. Planes are (nx, ny, nz, w), normalised, normals pointing into the
// region that passes; a point's distance is n . p + w.

#include <cstdint>

#include "kcore/math/Matrix4.h"

namespace KCORE {

struct Frustum {
  static constexpr int kPlaneNear = 0;
  static constexpr int kPlaneFar = 1;
  static constexpr int kPlaneLeft = 2;
  static constexpr int kPlaneRight = 3;
  static constexpr int kPlaneTop = 4;
  static constexpr int kPlaneBottom = 5;
  static constexpr int kExtraPlanes = 10;
  static constexpr int kMaxOccluders = 16;
  static constexpr int kOccluderPlanes = 5;

  Vector4 planes[6];
  Vector4 extraPlanes[kExtraPlanes];
  uint32_t masks[kExtraPlanes][4];
  Vector4 occluders[kMaxOccluders][kOccluderPlanes];
  Vector4 constant;
  uint32_t occluderCount;

  Frustum() { Reset(); }

  // Clears the masks, sets the constant (0.5, 0.5, 0.5, 1) and the occluder count to 0.
  void Reset();
  // The six planes of the view through the rigid world matrix (the view is its
  // inverse) and the projection of the record, depth 0 at near and 1 at far.
  void BuildPlanes(const FrustumRecord& record, const Matrix4& world);
  // A perspective record: right = tan(fov / 2) * near, top = right * aspect.
  static FrustumRecord PerspectiveRecord(float fieldOfView, float aspect, float nearPlane, float farPlane);

  // Whether the sphere reaches into the six planes (distance + radius >= 0 for each).
  bool AcceptsSphere(const Vector3& centre, float radius) const;
  // Whether the box (centre, half extents) lies wholly outside one of the six
  // planes, or with extraPlanes one of the extra planes whose mask is set.
  bool CullsBox(const Vector3& centre, const Vector3& halfExtent, bool extraPlanes) const;
  // The same for a sphere.
  bool CullsSphere(const Vector3& centre, float radius, bool extraPlanes) const;
  bool IsExtraPlaneMasked(int index) const {
    return (masks[index][0] | masks[index][1] | masks[index][2] | masks[index][3]) != 0;
  }
};

inline float PlaneDistance(const Vector4& plane, const Vector3& point) {
  return plane.x * point.x + plane.y * point.y + plane.z * point.z + plane.w;
}

}  // namespace KCORE
