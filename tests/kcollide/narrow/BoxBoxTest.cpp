#include "kcollide/narrow/Contact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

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

namespace {

// Separating-axis overlap in double precision over all 15 axes; returns the
// smallest gap (negative when overlapping).
double ReferenceGap(const float* d1, const Matrix4& t1, const float* d2, const Matrix4& t2) {
  const Vector3 c1 = KC::TransformPoint(t1, Vector3(d1[0], d1[1], d1[2]));
  const Vector3 c2 = KC::TransformPoint(t2, Vector3(d2[0], d2[1], d2[2]));
  Vector3 axes[15];
  int n = 0;
  for (int i = 0; i < 3; ++i) axes[n++] = KC::Row(t1, i);
  for (int i = 0; i < 3; ++i) axes[n++] = KC::Row(t2, i);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) axes[n++] = KC::Row(t1, i).Cross(KC::Row(t2, j));
  }
  double gap = -1e30;
  for (const Vector3& a : axes) {
    const double len = std::sqrt(static_cast<double>(a.LengthSquared()));
    if (len < 1e-6) continue;
    double r = 0;
    for (int i = 0; i < 3; ++i) {
      r += d1[3 + i] * std::fabs(static_cast<double>(a.Dot(KC::Row(t1, i))));
      r += d2[3 + i] * std::fabs(static_cast<double>(a.Dot(KC::Row(t2, i))));
    }
    const double g = (std::fabs(static_cast<double>(a.Dot(c2 - c1))) - r) / len;
    gap = std::max(gap, g);
  }
  return gap;
}

bool InsideExpanded(const Vector3& p, const float* d, const Matrix4& t, float grow) {
  const Vector3 rel = p - KC::TransformPoint(t, Vector3(d[0], d[1], d[2]));
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(rel.Dot(KC::Row(t, i))) > d[3 + i] + grow) return false;
  }
  return true;
}

TEST(BoxBox, RandomPairsAgreeWithASeparatingAxisReference) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> size(0.1f, 2.0f), angle(-3.1f, 3.1f), offset(-2.5f, 2.5f);
  int touching = 0;
  for (int k = 0; k < 3000; ++k) {
    float d1[6] = {0, 0, 0, size(rng), size(rng), size(rng)};
    float d2[6] = {offset(rng) * 0.2f, 0, 0, size(rng), size(rng), size(rng)};
    const Matrix4 t1 = Matrix4::RotationEuler(angle(rng), angle(rng), angle(rng)) * At(offset(rng), 0, 0);
    const Matrix4 t2 = Matrix4::RotationEuler(angle(rng), angle(rng), angle(rng)) *
                       At(offset(rng), offset(rng), offset(rng));
    const double gap = ReferenceGap(d1, t1, d2, t2);
    if (std::fabs(gap) < 1e-3) continue;  // too close to call in single precision
    Contact c[8];
    const int n = KC::CollideBoxBox(d1, t1, d2, t2, c, 8);
    if (gap > 0) {
      EXPECT_EQ(n, 0);
      continue;
    }
    ++touching;
    ASSERT_GT(n, 0);
    const Vector3 c1 = KC::TransformPoint(t1, Vector3(d1[0], d1[1], d1[2]));
    const Vector3 c2 = KC::TransformPoint(t2, Vector3(d2[0], d2[1], d2[2]));
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(c[i].normal.Length(), 1.0f, 1e-4f);
      EXPECT_GE(c[i].depth, 0.0f);
      EXPECT_LE(c[i].depth, -gap * 1.02 + 1e-3);  // never deeper than the least penetration
      EXPECT_GE(c[i].normal.Dot(c1 - c2), -1e-4f);  // from box 2 toward box 1
      EXPECT_TRUE(InsideExpanded(c[i].position, d1, t1, c[i].depth + 1e-3f));
      EXPECT_TRUE(InsideExpanded(c[i].position, d2, t2, c[i].depth + 1e-3f));
    }
  }
  EXPECT_GT(touching, 500);
}

}  // namespace
