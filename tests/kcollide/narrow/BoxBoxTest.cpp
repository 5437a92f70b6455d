#include "kcollide/narrow/Contact.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KC::Contact;
using KC::Matrix4;
using KC::Vector3;

Matrix4 At(float x, float y, float z) { return Matrix4::Translation(Vector3(x, y, z)); }

TEST(BoxBox, SeparatedByGap) {
  const float unit[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
  Contact c[8];
  EXPECT_EQ(KC::CollideBoxBox(unit, At(0, 0, 0), unit, At(1.001f, 0, 0), c, 8), 0);
}

TEST(BoxBox, CubeRestingOnLargerBoxGivesFourCorners) {
  const float cube[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
  const float slab[6] = {0, 0, 0, 4, 1, 4};
  Contact c[8];
  // Cube (box 1) sinks 0.1 into the slab (box 2) whose top is y = 1.
  const int n = KC::CollideBoxBox(cube, At(0, 1.4f, 0), slab, At(0, 0, 0), c, 8);
  ASSERT_EQ(n, 4);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(c[i].normal.y, 1.0f, 1e-6f);  // from box 2 toward box 1
    EXPECT_NEAR(c[i].depth, 0.1f, 1e-5f);
    EXPECT_NEAR(std::fabs(c[i].position.x), 0.5f, 1e-5f);
    EXPECT_NEAR(std::fabs(c[i].position.z), 0.5f, 1e-5f);
    // The cube's face comes first among equal separations, so it is the
    // reference face and the points lie on the slab's (incident) face.
    EXPECT_NEAR(c[i].position.y, 1.0f, 1e-5f);
  }
}

TEST(BoxBox, EdgeAgainstEdgeGivesOneMidpointContact) {
  const float unit[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
  // Box 1 turned 45 degrees about z, box 2 turned 45 degrees about x: their
  // edges cross at right angles.
  const Matrix4 a = Matrix4::RotationZ(0.785398163f);
  const float reach = std::sqrt(0.5f);
  const Matrix4 b = Matrix4::RotationX(0.785398163f) * At(0, 2 * reach - 0.05f, 0);
  Contact c[8];
  ASSERT_EQ(KC::CollideBoxBox(unit, a, unit, b, c, 8), 1);
  EXPECT_NEAR(c[0].depth, 0.05f, 1e-4f);
  EXPECT_NEAR(c[0].normal.y, -1.0f, 1e-4f);  // box 1 lies below box 2
  EXPECT_NEAR(c[0].position.x, 0.0f, 1e-4f);
  EXPECT_NEAR(c[0].position.y, reach - 0.025f, 1e-4f);
  EXPECT_NEAR(c[0].position.z, 0.0f, 1e-4f);
}

TEST(BoxBox, CullsToMaximumStartingWithTheDeepest) {
  const float cube[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
  const float slab[6] = {0, 0, 0, 4, 1, 4};
  // A slightly tilted cube: the four corners differ in depth.
  const Matrix4 tilt = Matrix4::RotationX(0.05f) * At(0, 1.4f, 0);
  Contact all[8], some[2];
  const int n = KC::CollideBoxBox(cube, tilt, slab, At(0, 0, 0), all, 8);
  ASSERT_GE(n, 3);
  ASSERT_EQ(KC::CollideBoxBox(cube, tilt, slab, At(0, 0, 0), some, 2), 2);
  float deepest = 0;
  for (int i = 0; i < n; ++i) deepest = std::fmax(deepest, all[i].depth);
  EXPECT_FLOAT_EQ(some[0].depth, deepest);
}

TEST(BoxBox, ZeroExtentsAndCoincidentBoxesStayFinite) {
  const float point[6] = {0, 0, 0, 0, 0, 0};
  const float unit[6] = {0, 0, 0, 0.5f, 0.5f, 0.5f};
  Contact c[8];
  const int cases[][2] = {{0, 0}, {0, 1}, {1, 1}};
  const float* boxes[2] = {point, unit};
  for (const auto& pair : cases) {
    const int n = KC::CollideBoxBox(boxes[pair[0]], At(0, 0, 0), boxes[pair[1]], At(0, 0, 0), c, 8);
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(std::isfinite(c[i].normal.x) && std::isfinite(c[i].normal.y) && std::isfinite(c[i].normal.z));
      EXPECT_TRUE(std::isfinite(c[i].depth));
      EXPECT_TRUE(std::isfinite(c[i].position.x));
    }
  }
}

TEST(ClipQuadToRectangle, StopsAtEightPoints) {
  // A square turned 45 degrees and larger than the rectangle: each corner is
  // cut, giving 8 crossing points.
  const float quad[8] = {0, -1.4f, 1.4f, 0, 0, 1.4f, -1.4f, 0};
  float out[16];
  EXPECT_EQ(KC::ClipQuadToRectangle(1, 1, quad, out), 8);
  const float inside[8] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  EXPECT_EQ(KC::ClipQuadToRectangle(1, 1, inside, out), 4);
  const float outside[8] = {2, 2, 3, 2, 3, 3, 2, 3};
  EXPECT_EQ(KC::ClipQuadToRectangle(1, 1, outside, out), 0);
}

TEST(CullContactPoints, SpreadsAroundCentroid) {
  // Eight points on a circle; four wanted from point 0: every other point.
  float p[16];
  for (int i = 0; i < 8; ++i) {
    p[2 * i] = std::cos(static_cast<float>(i) * 0.785398163f);
    p[2 * i + 1] = std::sin(static_cast<float>(i) * 0.785398163f);
  }
  int idx[4];
  KC::CullContactPoints(8, p, 4, 0, idx);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[1], 2);
  EXPECT_EQ(idx[2], 4);
  EXPECT_EQ(idx[3], 6);
}

}  // namespace
