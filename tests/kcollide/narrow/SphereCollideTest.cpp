/*
 * Checks a sphere against another sphere, a box and a triangle, and the closest-point search on a
 * triangle, using answers worked out by hand. The colliders return a contact count, and the
 * contact is read only after that count is asserted to be 1. The normal's direction depends on the
 * pair: it points toward the first sphere for spheres and triangles, but from the sphere into the
 * box for boxes.
 */
#include "kcollide/narrow/Contact.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KC::Contact;
using KC::Matrix4;
using KC::TriangleRecord;
using KC::Vector3;

Matrix4 PlacedAt(float x, float y, float z) { return Matrix4::Translation(Vector3(x, y, z)); }

void ExpectSphereVec(const Vector3& v, float x, float y, float z, float tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

TEST(SphereSphere, TouchingOverlappingAndCoincident) {
  Contact c;
  // The radii add up to exactly the distance, 1 + 0.5 = 1.5, and that does not count as a hit. The
  // box test further down does accept an exact touch.
  EXPECT_EQ(KC::CollideSphereSphere(1.0f, PlacedAt(0, 0, 0), 0.5f, PlacedAt(1.5f, 0, 0), &c, 1), 0);
  ASSERT_EQ(KC::CollideSphereSphere(1.0f, PlacedAt(0, 0, 0), 1.0f, PlacedAt(1.5f, 0, 0), &c, 1), 1);
  EXPECT_FLOAT_EQ(c.depth, 0.5f);
  ExpectSphereVec(c.normal, -1, 0, 0);  // from sphere 2 toward sphere 1
  // The surfaces cross the line of centres at x = 1 and x = 0.5, and the contact lies midway at
  // 0.75.
  ExpectSphereVec(c.position, 0.75f, 0, 0);
  // Coincident centres: a finite fallback normal, full depth.
  ASSERT_EQ(KC::CollideSphereSphere(1.0f, PlacedAt(2, 2, 2), 1.0f, PlacedAt(2, 2, 2), &c, 1), 1);
  EXPECT_FLOAT_EQ(c.depth, 2.0f);
  ExpectSphereVec(c.normal, 0, 1, 0);
  EXPECT_TRUE(std::isfinite(c.position.x));
}

TEST(SphereBox, FaceCentreEdgeAndMiss) {
  const float box[6] = {0, 0, 0, 1, 1, 1};
  Contact c;
  // Centre exactly on the +y face: inside, normal into the box.
  ASSERT_EQ(KC::CollideSphereBox(0.5f, PlacedAt(0, 1, 0), box, Matrix4(), &c, 1), 1);
  ExpectSphereVec(c.normal, 0, -1, 0);
  EXPECT_FLOAT_EQ(c.depth, 0.5f);
  // Centre at the centre of a cube: X axis, +X (zero is not positive).
  ASSERT_EQ(KC::CollideSphereBox(0.5f, PlacedAt(0, 0, 0), box, Matrix4(), &c, 1), 1);
  ExpectSphereVec(c.normal, 1, 0, 0);
  // For a centre inside the box the depth is the radius plus the way out to the nearest face, 0.5
  // + 1 = 1.5.
  EXPECT_FLOAT_EQ(c.depth, 1.5f);
  // Touching the edge x = 1, y = 1 from outside at exactly the radius.
  const float s = 1.0f + std::sqrt(0.5f) * 0.5f;
  // The radius is computed from the rounded s, not written as 0.5, so that it matches the distance
  // to the edge as closely as floats allow.
  const float r = std::sqrt((s - 1) * (s - 1) * 2);
  ASSERT_EQ(KC::CollideSphereBox(r, PlacedAt(s, s, 0), box, Matrix4(), &c, 1), 1);
  EXPECT_NEAR(c.depth, 0.0f, 1e-6f);
  ExpectSphereVec(c.position, 1, 1, 0);
  EXPECT_EQ(KC::CollideSphereBox(0.5f, PlacedAt(3, 0, 0), box, Matrix4(), &c, 1), 0);
  // A turned box: the sphere meets the face along the turned axis.
  const Matrix4 turned = Matrix4::RotationY(0.5f) * PlacedAt(5, 0, 0);
  // The centre is 0.2 outside the face at local x = 1, which leaves a depth of 0.5 - 0.2 = 0.3.
  const Vector3 face = turned.TransformPoint(Vector3(1.2f, 0, 0));
  ASSERT_EQ(KC::CollideSphereBox(0.5f, PlacedAt(face.x, face.y, face.z), box, turned, &c, 1), 1);
  EXPECT_NEAR(c.depth, 0.3f, 1e-5f);
  const Vector3 inward = -turned.TransformVector(Vector3(1, 0, 0));
  ExpectSphereVec(c.normal, inward.x, inward.y, inward.z);
}

TEST(ClosestPointOnTriangle, Features) {
  const Vector3 p0(0, 0, 0), p1(2, 0, 0), p2(0, 2, 0);
  Vector3 q;
  EXPECT_EQ(KC::ClosestPointOnTriangle(Vector3(-1, -1, 0), p0, p1, p2, &q), KC::kFeatureVertex0);
  ExpectSphereVec(q, 0, 0, 0);
  EXPECT_EQ(KC::ClosestPointOnTriangle(Vector3(2, 2, 0), p0, p1, p2, &q), KC::kFeatureEdge12);
  ExpectSphereVec(q, 1, 1, 0);
  // This point lies past the P1 end of both edges that meet there, so neither edge can hold the
  // closest point.
  EXPECT_EQ(KC::ClosestPointOnTriangle(Vector3(3, -1, 0), p0, p1, p2, &q), KC::kFeatureVertex1);
  EXPECT_EQ(KC::ClosestPointOnTriangle(Vector3(1, -1, 0), p0, p1, p2, &q), KC::kFeatureEdge01);
  EXPECT_EQ(KC::ClosestPointOnTriangle(Vector3(-1, 1, 0), p0, p1, p2, &q), KC::kFeatureEdge20);
  EXPECT_EQ(KC::ClosestPointOnTriangle(Vector3(-1, 3, 0), p0, p1, p2, &q), KC::kFeatureVertex2);
  EXPECT_EQ(KC::ClosestPointOnTriangle(Vector3(0.5f, 0.5f, 3), p0, p1, p2, &q), KC::kFeatureFace);
  ExpectSphereVec(q, 0.5f, 0.5f, 0);
}

TriangleRecord SphereTri(Vector3 a, Vector3 b, Vector3 c, uint32_t mask = 0) {
  TriangleRecord t;
  t.SetVertices(a, b, c);
  t.edgeMask = mask;
  // A nonzero material lets the face case see that it is carried over into the contact.
  t.material = 7;
  return t;
}

TEST(SphereTriangle, FaceBehindVertexAndMasks) {
  // Face normal +z.
  const TriangleRecord t = SphereTri(Vector3(-2, -2, 0), Vector3(2, -2, 0), Vector3(0, 2, 0));
  Contact c;
  ASSERT_EQ(KC::CollideSphereTriangle(1.0f, PlacedAt(0, 0, 0.5f), Vector3(), t, &c, 1), 1);
  ExpectSphereVec(c.normal, 0, 0, 1);
  EXPECT_NEAR(c.depth, 0.5f, 1e-6f);
  EXPECT_EQ(c.material, 7u);
  // Centre 0.1 behind: pushed through to the front.
  ASSERT_EQ(KC::CollideSphereTriangle(1.0f, PlacedAt(0, 0, -0.1f), Vector3(), t, &c, 1), 1);
  // Depth is the radius minus the signed height above the face, 1 - (-0.1) = 1.1, so it keeps
  // growing as the centre sinks behind.
  EXPECT_NEAR(c.depth, 1.1f, 1e-6f);
  ExpectSphereVec(c.normal, 0, 0, 1);

  // Touching only vertex P1 = (2, -2, 0) from beyond it.
  const Vector3 s(2.5f, -2.5f, 0.2f);
  // The centre is about 0.73 from P1, well within the radius of 1, so only the mask can reject
  // this hit. Bits 1 and 2 together do so, while bit 1 alone leaves the contact in place.
  EXPECT_EQ(KC::CollideSphereTriangle(1.0f, PlacedAt(s.x, s.y, s.z), Vector3(), SphereTri(t.V0(), t.V1(), t.V2(), 1 | 2), &c, 1), 0);
  ASSERT_EQ(KC::CollideSphereTriangle(1.0f, PlacedAt(s.x, s.y, s.z), Vector3(), SphereTri(t.V0(), t.V1(), t.V2(), 1), &c, 1), 1);
  // A vertex hit takes its normal from the vertex to the sphere's centre, not from the face.
  const Vector3 n = (s - Vector3(2, -2, 0)).Normalized();
  ExpectSphereVec(c.normal, n.x, n.y, n.z);
  EXPECT_EQ(KC::CollideSphereTriangle(0.5f, PlacedAt(0, 0, 3), Vector3(), t, &c, 1), 0);
  // A degenerate triangle gives nothing rather than a NaN normal.
  EXPECT_EQ(KC::CollideSphereTriangle(1.0f, PlacedAt(0, 0, 0), Vector3(), SphereTri(Vector3(), Vector3(), Vector3()), &c, 1), 0);
}

}  // namespace
