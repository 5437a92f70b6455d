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
};

}  // namespace KCORE
