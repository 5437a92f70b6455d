#include "kcore/math/Frustum.h"

#include <gtest/gtest.h>

namespace {

using KCORE::Frustum;
using KCORE::Vector4;

float Side(const Vector4& plane, float x, float y, float z) { return plane.x * x + plane.y * y + plane.z * z + plane.w; }

TEST(Frustum, PlanesOfAViewProjectionAndReset) {
  Frustum f;
  // Identity: the unit clip volume |x| <= 1, |y| <= 1, 0 <= z <= 1.
  f.SetFromViewProjection(KCORE::Matrix4());
  const float inside[3] = {0.5f, -0.5f, 0.5f};
  for (const Vector4& p : f.planes) EXPECT_GT(Side(p, inside[0], inside[1], inside[2]), 0.0f);
  EXPECT_LT(Side(f.planes[0], -2, 0, 0.5f), 0.0f);  // left
  EXPECT_LT(Side(f.planes[1], 2, 0, 0.5f), 0.0f);   // right
  EXPECT_LT(Side(f.planes[4], 0, 0, -0.5f), 0.0f);  // near
  EXPECT_LT(Side(f.planes[5], 0, 0, 1.5f), 0.0f);   // far
  EXPECT_FLOAT_EQ(f.planes[0].x, 1.0f);  // normal of unit length
  EXPECT_FLOAT_EQ(f.planes[0].w, 1.0f);

  // A scaled projection gives the same, normalised planes.
  KCORE::Matrix4 scaled = KCORE::Matrix4::Scaling(KCORE::Vector3(2, 2, 1));
  Frustum g;
  g.SetFromViewProjection(scaled);
  EXPECT_LT(Side(g.planes[1], 0.6f, 0, 0.5f), 0.0f);
  EXPECT_GT(Side(g.planes[1], 0.4f, 0, 0.5f), 0.0f);

  f.SetClipPlane(3, Vector4(0, 1, 0, 0), true);
  f.occluderCount = 4;
  f.centreScale = Vector4(1, 1, 1, 1);
  EXPECT_EQ(f.clipEnable[3][0], 0xFFFFFFFFu);
  f.SetClipPlane(12, Vector4(), true);  // out of range: ignored
  f.Reset();
  EXPECT_EQ(f.clipEnable[3][0], 0u);
  EXPECT_EQ(f.occluderCount, 0);
  EXPECT_EQ(f.centreScale, Vector4(0.5f, 0.5f, 0.5f, 1.0f));
}

}  // namespace
