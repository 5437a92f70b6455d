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
  planes[4] = c2;
  planes[5] = c3 - c2;
  for (Vector4& p : planes) {
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (len > 0.0f) p = p * (1.0f / len);
  }
}

void Frustum::SetClipPlane(int index, const Vector4& plane, bool active) {
  if (index < 0 || index >= kClipPlanes) return;
  clipPlanes[index] = plane;
  const uint32_t word = active ? 0xFFFFFFFFu : 0u;
  for (uint32_t& w : clipEnable[index]) w = word;
}

}  // namespace KCORE
