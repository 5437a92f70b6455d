/*
 * Pins down the conventions of the vector, colour, matrix, quaternion and geometry code by
 * comparing independent routes to the same result. Matrices act on row vectors, so in a product
 * the left factor applies first, while quaternion products apply the right factor first. The
 * ExpectNear overloads and ExpectSameRotation carry the tolerance for these comparisons; exact
 * comparisons are kept for results that must not round, such as zero-length or untouched outputs.
 */
#include "kcore/math/Color.h"
#include "kcore/math/MathGeometry.h"
#include "kcore/math/MathUtil.h"
#include "kcore/math/Matrix4.h"
#include "kcore/math/Quaternion.h"
#include "kcore/math/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

namespace {

using namespace KCORE;

// An absolute tolerance; tests that chain inverses or contact solving pass a wider one.
constexpr float kTol = 1e-5f;

void ExpectNear(const Vector3& a, const Vector3& b, float tol = kTol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

void ExpectNear(const Matrix4& a, const Matrix4& b, float tol = kTol) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

// q and -q are the same rotation.
void ExpectSameRotation(const Quaternion& a, const Quaternion& b, float tol = kTol) {
  // A negative dot product means the two lie on opposite halves of the sphere, so b is negated
  // before the components are compared.
  const float s = a.Dot(b) < 0.0f ? -1.0f : 1.0f;
  EXPECT_NEAR(a.x, s * b.x, tol);
  EXPECT_NEAR(a.y, s * b.y, tol);
  EXPECT_NEAR(a.z, s * b.z, tol);
  EXPECT_NEAR(a.w, s * b.w, tol);
}

TEST(MathTypes, LayoutsAreThePlainFloatsInOrder) {
  static_assert(std::is_standard_layout_v<Vector2> && std::is_standard_layout_v<Vector3> &&
                std::is_standard_layout_v<Vector4> && std::is_standard_layout_v<Quaternion> &&
                std::is_standard_layout_v<Matrix4> && std::is_standard_layout_v<Color>);
  static_assert(sizeof(Vector2) == 8 && sizeof(Vector3) == 12 && sizeof(Vector4) == 16);
  Vector4 v(1, 2, 3, 4);
  // Reading the components through a pointer to x relies on their being contiguous and in the
  // order x, y, z, w.
  const float* f = &v.x;
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[3], 4.0f);
}

TEST(MathTypes, VectorOperations) {
  const Vector3 a(1, 2, 3), b(4, 5, 6);
  EXPECT_EQ(a + b, Vector3(5, 7, 9));
  EXPECT_EQ(a.Dot(b), 32.0f);
  EXPECT_EQ(Vector3(1, 0, 0).Cross(Vector3(0, 1, 0)), Vector3(0, 0, 1));
  Vector3 n(3, 0, 4);
  // Normalize works in place and returns the length from before the division: sqrt(9 + 16) = 5.
  EXPECT_EQ(n.Normalize(), 5.0f);
  ExpectNear(n, Vector3(0.6f, 0, 0.8f));
  Vector3 zero;
  EXPECT_EQ(zero.Normalize(), 0.0f);
  EXPECT_EQ(zero, Vector3());  // stays zero, no NaN
  EXPECT_EQ(Vector2(3, 4).Length(), 5.0f);
}

TEST(MathTypes, ScalarHelpers) {
  EXPECT_EQ(Clamp(5, 0, 3), 3);
  EXPECT_EQ(Clamp(-1.0f, 0.0f, 1.0f), 0.0f);
  EXPECT_EQ(Lerp(2.0f, 4.0f, 0.25f), 2.5f);
  // 3*pi - 4*pi = -pi: an odd multiple of pi comes out at the lower end of the range.
  EXPECT_NEAR(WrapAngle(3.0f * kPi), -kPi, 1e-5f);
  EXPECT_NEAR(WrapAngle(-0.5f), -0.5f, 1e-6f);
  // The result is the second angle minus the first, taken the short way round: -2*pi + 0.2 wraps
  // to 0.2.
  EXPECT_NEAR(AngleDifference(kPi - 0.1f, -kPi + 0.1f), 0.2f, 1e-5f);
  EXPECT_NEAR(RadiansToDegrees(DegreesToRadians(37.0f)), 37.0f, 1e-4f);
  EXPECT_EQ(BitLength(0), 0u);
  EXPECT_EQ(BitLength(1), 1u);
  // 20 is 10100 in binary, five digits. Zero has none.
  EXPECT_EQ(BitLength(20), 5u);
  EXPECT_EQ(BitLength(~0ull), 64u);
  // Shifting a 64-bit value by 64 is undefined in C++, so this exponent needs its own case, which
  // yields 0.
  EXPECT_EQ(Pow2(64), 0u);
}

TEST(MathTypes, ColorChannelsByteThreeMostSignificant) {
  const Color c = Color::FromARGB(0x11, 0x22, 0x33, 0x44);
  EXPECT_EQ(c.value, 0x11223344u);
  EXPECT_EQ(c.A(), 0x11);
  EXPECT_EQ(c.R(), 0x22);
  EXPECT_EQ(c.B(), 0x44);
  EXPECT_EQ(c, Color(0x11223344u));
  // The vector holds red, green, blue, alpha, while the word has alpha in its top byte: 0x33 = 51
  // gives 51/255 = 0.2 for blue.
  EXPECT_EQ(Color(0x80FF0033u).ToVector4(), Vector4(1.0f, 0.0f, 0.2f, 128.0f / 255.0f));
  // Channels are clamped, so 2.0 becomes 0xFF, and rounded to nearest, so 0.5*255 = 127.5 becomes
  // 128 = 0x80.
  EXPECT_EQ(Color::FromFloats(1.0f, 0.0f, 2.0f, 0.5f).value, 0x80FF00FFu);
  // NaN passes ordinary range comparisons as false, yet it has to end up as 0 and not as an
  // undefined conversion.
  EXPECT_EQ(Color::FromFloats(NAN, 0, 0, 1).R(), 0);
  // Each channel is blended on its own: 0xFF gives 127.5, rounded to 0x80, and 0x80 gives 0x40.
  EXPECT_EQ(LerpColor(Color(0x00000000u), Color(0xFF80FF00u), 0.5f).value, 0x80408000u);
}

TEST(Matrix4, AxisRotationsMapAsRowVectors) {
  const float a = 0.3f, c = std::cos(a), s = std::sin(a);
  const Vector3 p(1, 2, 3);
  // The point multiplies from the left, so the sine terms have the opposite signs to a
  // column-vector matrix.
  ExpectNear(Matrix4::RotationX(a).TransformPoint(p), Vector3(1, 2 * c - 3 * s, 2 * s + 3 * c));
  ExpectNear(Matrix4::RotationY(a).TransformPoint(p), Vector3(1 * c + 3 * s, 2, -1 * s + 3 * c));
  ExpectNear(Matrix4::RotationZ(a).TransformPoint(p), Vector3(1 * c - 2 * s, 1 * s + 2 * c, 3));
  // The axis form agrees with the single-axis ones.
  Matrix4 ra;
  Matrix4::RotationAxis(ra, Vector3(0, 1, 0), a);
  ExpectNear(ra, Matrix4::RotationY(a));
}

TEST(Matrix4, EulerRotationIsXThenYThenZ) {
  const float x = 0.4f, y = -0.7f, z = 1.1f;
  const Matrix4 e = Matrix4::RotationEuler(x, y, z);
  ExpectNear(e, Matrix4::RotationX(x) * Matrix4::RotationY(y) * Matrix4::RotationZ(z));
  EXPECT_NEAR(e.m[2], -std::sin(y), kTol);  // row 0 = (cz cy, sz cy, -sy)
  // This is not the inverse of RotationEuler. The second angle is asin(m[1]), here asin(sin 1.1 *
  // cos 0.7), about 0.75, although y was -0.7.
  const Vector3 angles = e.ToEulerAngles();
  // heading = atan2(-r0[2], r0[0]), attitude = asin(r0[1]), bank = atan2(-r2[1], r1[1])
  EXPECT_NEAR(angles.x, std::atan2(-e.m[2], e.m[0]), kTol);
  EXPECT_NEAR(angles.y, std::asin(e.m[1]), kTol);
  EXPECT_NEAR(angles.z, std::atan2(-e.m[9], e.m[5]), kTol);
  // At an attitude of 90 degrees heading and bank turn about the same axis, so the bank is fixed
  // at 0.
  const Vector3 pole = Matrix4::RotationZ(kHalfPi).ToEulerAngles();
  EXPECT_NEAR(pole.y, 1.5707964f, kTol);
  EXPECT_EQ(pole.z, 0.0f);
}

TEST(Matrix4, MultiplyAppliesLeftFirstAndMayAliasItsOperands) {
  const Matrix4 move = Matrix4::Translation(Vector3(1, 0, 0));
  const Matrix4 turn = Matrix4::RotationZ(kHalfPi);
  // Translate first, then turn: (0,0,0) -> (1,0,0) -> (0,1,0).
  ExpectNear((move * turn).TransformPoint(Vector3()), Vector3(0, 1, 0));
  // Turning first leaves the origin in place; the move then takes it to (1, 0, 0).
  ExpectNear((turn * move).TransformPoint(Vector3()), Vector3(1, 0, 0));
  Matrix4 m = move;
  // The output is also the left operand here and the right operand below, so no element may be
  // overwritten while it is still needed.
  Matrix4::Multiply(m, m, turn);
  ExpectNear(m, move * turn);
  Matrix4 r = turn;
  Matrix4::Multiply(r, move, r);
  ExpectNear(r, move * turn);
  m = move;
  // The Post forms multiply on the right, so the added transform acts after those already in m.
  m.PostRotateZ(kHalfPi);
  ExpectNear(m, move * turn);
  m = turn;
  m.PostTranslate(Vector3(2, 3, 4));
  ExpectNear(m, turn * Matrix4::Translation(Vector3(2, 3, 4)));
}

TEST(Matrix4, InversesUndoTheTransform) {
  Matrix4 rigid = Matrix4::RotationEuler(0.3f, 1.2f, -0.4f);
  rigid.SetTranslation(Vector3(5, -2, 7));
  // The scale is applied before the rotation and move. This matrix is no longer rigid, so a
  // transposed 3x3 part would not invert it.
  Matrix4 affine = Matrix4::Scaling(Vector3(2, 0.5f, 3)) * rigid;

  Matrix4 inv;
  Matrix4::InverseAffine(inv, affine);
  ExpectNear(affine * inv, Matrix4::Identity(), 1e-4f);
  // This form relies on a pure rotation plus a translation; it gets the unscaled matrix for that
  // reason.
  Matrix4::InverseRigid(inv, rigid);
  ExpectNear(rigid * inv, Matrix4::Identity(), 1e-5f);
  Matrix4 inPlace = affine;
  inPlace.InverseAffine();
  ExpectNear(inPlace * affine, Matrix4::Identity(), 1e-4f);
  ASSERT_TRUE(Matrix4::Inverse(inv, affine));
  ExpectNear(inv * affine, Matrix4::Identity(), 1e-4f);

  // The cofactor form copies elements 3, 7, 11 and 15.
  Matrix4 odd = rigid;
  // Elements 3 and 15 lie in the last column, which is (0, 0, 0, 1) for an affine matrix. Odd
  // values show whether they are carried over or reset.
  odd.m[3] = 0.25f;
  odd.m[15] = 2.0f;
  Matrix4::InverseAffine(inv, odd);
  EXPECT_EQ(inv.m[3], 0.25f);
  EXPECT_EQ(inv.m[15], 2.0f);

  // A singular matrix gives finite values instead of infinities.
  Matrix4 flat = Matrix4::Scaling(Vector3(1, 0, 1));
  // The y scale of 0 makes the determinant 0, so dividing by it would give infinities.
  Matrix4::InverseAffine(inv, flat);
  for (float v : inv.m) EXPECT_TRUE(std::isfinite(v));
  // The general inverse reports a singular matrix through its return value, which callers must
  // check before using the output.
  EXPECT_FALSE(Matrix4::Inverse(inv, flat));
}

TEST(Matrix4, RotationProductsOfThreeByThreeParts) {
  const Matrix4 p = Matrix4::RotationEuler(0.1f, 0.2f, 0.3f);
  const Matrix4 q = Matrix4::RotationEuler(-0.5f, 0.4f, 1.0f);
  Matrix4 out = Matrix4::Zero();
  // A marker in the translation row, which starts as zero, so that a stray write to it is noticed.
  out.m[12] = 9.0f;
  Matrix4::TransformVector(out, p, q);  // P * Q^T
  Matrix4 qt;
  Matrix4::Transpose(qt, q);
  const Matrix4 expected = p * qt;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(out(i, j), expected(i, j), kTol);
  EXPECT_EQ(out.m[12], 9.0f);  // translation row not written

  Matrix4::TransposeMultiplyRotation(out, p, q);  // P^T * Q
  Matrix4 pt;
  Matrix4::Transpose(pt, p);
  const Matrix4 expected2 = pt * q;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(out(i, j), expected2(i, j), kTol);

  Matrix4 mr = p;
  mr.SetTranslation(Vector3(1, 2, 3));
  // Only the 3x3 part is multiplied. A full product would also rotate the translation and move (1,
  // 2, 3).
  mr.MultiplyRotation(q);
  ExpectNear(mr.GetTranslation(), Vector3(1, 2, 3));
  EXPECT_NEAR(mr(1, 2), (p * q)(1, 2), kTol);
  // A row vector (1, 0, 0) times the matrix picks out row 0, so the rows are the images of the
  // axes.
  ExpectNear(p.TransformVector(Vector3(1, 0, 0)), p.GetRow3(0));
}

TEST(Matrix4, FrustumProjectionMapsNearToZeroAndFarToOne) {
  FrustumRecord f;
  f.left = -2; f.right = 2; f.bottom = -1; f.top = 1; f.nearPlane = 1; f.farPlane = 100;
  for (uint32_t ortho : {0u, 1u}) {
    f.orthographic = ortho;
    Matrix4 proj;
    Matrix4::FromFrustum(proj, f);
    // The point (right, top, near) must land on the corner (1, 1, 0) in both projections. The
    // checks divide by w, since a perspective result is homogeneous.
    const Vector4 nearCorner = proj.Transform(Vector4(2, 1, 1, 1));
    const Vector4 farCentre = proj.Transform(Vector4(0, 0, 100, 1));
    EXPECT_NEAR(nearCorner.x / nearCorner.w, 1.0f, kTol);
    EXPECT_NEAR(nearCorner.y / nearCorner.w, 1.0f, kTol);
    EXPECT_NEAR(nearCorner.z / nearCorner.w, 0.0f, kTol);
    EXPECT_NEAR(farCentre.z / farCentre.w, 1.0f, kTol);
  }
}

TEST(Quaternion, AgreesWithMatrixRotations) {
  const Vector3 axis = Vector3(1, 2, -2).Normalized();
  const float angle = 0.9f;
  const Quaternion q = Quaternion::FromAxisAngle(axis, angle);
  Matrix4 ra;
  Matrix4::RotationAxis(ra, axis, angle);
  ExpectNear(Matrix4::FromQuaternion(q), ra);
  const Vector3 p(0.3f, -1.0f, 2.0f);
  ExpectNear(q.Rotate(p), ra.TransformPoint(p));
  // A longer axis gives the same quaternion; a zero axis the identity.
  ExpectSameRotation(Quaternion::FromAxisAngle(axis * 3.0f, angle), q);
  EXPECT_EQ(Quaternion::FromAxisAngle(Vector3(), 1.0f), Quaternion::Identity());
  // Euler angles: same rotation as the matrix form, and back.
  const Quaternion e = Quaternion::FromEuler(0.4f, -0.7f, 1.1f);
  ExpectNear(Matrix4::FromQuaternion(e), Matrix4::RotationEuler(0.4f, -0.7f, 1.1f));
  // Unlike the matrix version, the quaternion's ToEulerAngles does return the x, y, z given to
  // FromEuler, at least away from the pole at y = +-90 degrees.
  ExpectNear(e.ToEulerAngles(), Vector3(0.4f, -0.7f, 1.1f));
  // Hamilton product composes: a * b is b, then a.
  const Quaternion b = Quaternion::FromAxisAngle(Vector3(0, 1, 0), 0.5f);
  // The factor order is reversed between the two forms: q * b corresponds to M(b) * M(q).
  ExpectNear(Matrix4::FromQuaternion(q * b), Matrix4::FromQuaternion(b) * Matrix4::FromQuaternion(q));
  ExpectSameRotation(q * q.Conjugate(), Quaternion::Identity());
}

TEST(Quaternion, FromQuaternionKeepsTranslation) {
  Matrix4 m = Matrix4::Translation(Vector3(4, 5, 6));
  // A wrong value in the corner shows that the in-place conversion rewrites element 15 while
  // leaving the translation elements alone.
  m.m[15] = 3.0f;
  Matrix4::FromQuaternion(m, Quaternion::FromAxisAngle(Vector3(0, 0, 1), 1.0f));
  ExpectNear(m.GetTranslation(), Vector3(4, 5, 6));
  EXPECT_EQ(m.m[15], 1.0f);
  ExpectNear(Matrix4::FromQuaternion(Quaternion()).GetTranslation(), Vector3());
}

TEST(Quaternion, FromMatrixCoversEveryBranch) {
  const struct {
    const char* name;
    Vector3 axis;
    float angle;
  } cases[] = {
      {"positive trace", {1, 1, 0}, 0.5f},
      {"x largest", {1, 0.1f, 0.1f}, 3.0f},
      {"y largest", {0.1f, 1, -0.2f}, 3.1f},
      {"z largest", {0.2f, -0.1f, 1}, 2.9f},
      {"half turn about x", {1, 0, 0}, kPi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trace of a rotation matrix is 1 + 2*cos(angle). At 0.5 it is about 2.76; at 3.0 it is
    // about -0.98, so the conversion must start from the largest diagonal element instead. The
    // listed axes decide which one that is. At a half turn w is about 0 and can't serve as the
    // divisor.
    const Quaternion q = Quaternion::FromAxisAngle(c.axis, c.angle);
    Matrix4 m = Matrix4::FromQuaternion(q);
    // The translation must have no influence on the extracted rotation.
    m.SetTranslation(Vector3(7, 8, 9));
    ExpectSameRotation(Quaternion::FromMatrix(m), q, 1e-5f);
  }
  EXPECT_EQ(Quaternion::FromMatrix(Matrix4()), Quaternion::Identity());
}

TEST(Quaternion, SlerpInterpolatesOnTheShortArc) {
  const Quaternion a = Quaternion::FromAxisAngle(Vector3(0, 0, 1), 0.2f);
  const Quaternion b = Quaternion::FromAxisAngle(Vector3(0, 0, 1), 1.4f);
  ExpectSameRotation(Quaternion::Slerp(a, b, 0.0f), a);
  ExpectSameRotation(Quaternion::Slerp(a, b, 1.0f), b);
  // Both ends turn about z, so the midpoint is the mean angle: (0.2 + 1.4) / 2 = 0.8.
  ExpectSameRotation(Quaternion::Slerp(a, b, 0.5f), Quaternion::FromAxisAngle(Vector3(0, 0, 1), 0.8f));
  // The negated end is the same rotation: the result still takes the short way.
  ExpectSameRotation(Quaternion::Slerp(a, -b, 0.5f), Quaternion::FromAxisAngle(Vector3(0, 0, 1), 0.8f));
  // Equal ends interpolate linearly without dividing by sin(0).
  const Quaternion same = Quaternion::Slerp(a, a, 0.3f);
  ExpectSameRotation(same, a);
}

TEST(Quaternion, RotationVectorGivesAxisTimesAngle) {
  const Quaternion from = Quaternion::FromAxisAngle(Vector3(0, 1, 0), 0.3f);
  const Quaternion to = Quaternion::FromAxisAngle(Vector3(0, 1, 0), 0.8f);
  const Vector3 r = Quaternion::RotationVector(from, to);
  // The relative turn is 0.8 - 0.3 = 0.5 about y. Its sign is left open, so the test does not fix
  // the direction.
  EXPECT_NEAR(std::fabs(r.y), 0.5f, 1e-3f);
  EXPECT_NEAR(r.x, 0.0f, 1e-5f);
  EXPECT_EQ(Quaternion::RotationVector(from, from), Vector3());
  // The negated quaternion is the same rotation with a dot product of -1, the far end of the acos
  // range. Just finite components are required.
  const Vector3 opposite = Quaternion::RotationVector(from, -from);
  EXPECT_TRUE(std::isfinite(opposite.x) && std::isfinite(opposite.y) && std::isfinite(opposite.z));
}

TEST(Geometry, IntersectRayBoxSlabTest) {
  const Vector3 lo(-1, -1, -1), hi(1, 1, 1);
  const struct {
    const char* name;
    Vector3 origin, direction;
    bool hit;
    float entry, exit;
  } cases[] = {
      {"straight through", {-3, 0, 0}, {1, 0, 0}, true, 2, 4},
      {"ray vector scales parameters", {-3, 0, 0}, {2, 0, 0}, true, 1, 2},
      {"from inside", {0, 0, 0}, {0, 1, 0}, true, -1, 1},
      {"zero component outside slab", {-3, 2, 0}, {1, 0, 0}, false, 0, 0},
      {"zero component inside slab", {-3, 0.5f, 0.5f}, {1, 0, 0}, true, 2, 4},
      {"box behind", {3, 0, 0}, {1, 0, 0}, false, 0, 0},
      {"passes beside", {-3, 0, 0}, {1, 1, 0}, false, 0, 0},
      {"touches an edge", {-2, 0, 0}, {1, 1, 0}, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parameters are in units of the direction vector: from x = -3, direction 1 meets the
    // planes at 2 and 4, direction 2 at 1 and 2. From inside, the entry is negative. "Passes
    // beside" has x in [2, 4] and y in [-1, 1], which don't overlap; "touches an edge" has [1, 3]
    // and [-1, 1], which share t = 1 and count as a hit.
    float entry = 99, exit = 99;
    EXPECT_EQ(IntersectRayBox(c.origin, c.direction, lo, hi, &entry, &exit), c.hit);
    if (c.hit) {
      EXPECT_NEAR(entry, c.entry, kTol);
      EXPECT_NEAR(exit, c.exit, kTol);
    } else {
      // After a miss the entry value stays as the caller left it.
      EXPECT_EQ(entry, 99.0f);
    }
  }
}

TEST(Geometry, ClosestPointBasisAndTriangleTests) {
  const Vector3 start(0, 0, 0), dir(2, 0, 0);
  // dir is the whole segment, not a unit vector: t = dot((1,5,0), dir) / 4 = 0.5. The next two
  // points give t = -2 and 4.5, which are clamped to 0 and 1.
  ExpectNear(ClosestPointOnSegment(start, dir, Vector3(1, 5, 0)), Vector3(1, 0, 0));
  ExpectNear(ClosestPointOnSegment(start, dir, Vector3(-4, 1, 0)), start);
  ExpectNear(ClosestPointOnSegment(start, dir, Vector3(9, 1, 0)), Vector3(2, 0, 0));
  // A segment of length 0 would divide by 0; its start is the answer.
  ExpectNear(ClosestPointOnSegment(start, Vector3(), Vector3(9, 1, 0)), start);

  // The normals include axis-aligned ones, where a fixed helper axis could be parallel to n and
  // give a zero cross product.
  for (const Vector3& n : {Vector3(0, 0, 1), Vector3(0, 0.6f, -0.8f), Vector3(1, 0, 0), Vector3(0.6f, 0.8f, 0)}) {
    Vector3 p, q;
    MakeOrthonormalBasis(n, &p, &q);
    EXPECT_NEAR(p.Length(), 1.0f, kTol);
    EXPECT_NEAR(q.Length(), 1.0f, kTol);
    EXPECT_NEAR(p.Dot(n), 0.0f, kTol);
    EXPECT_NEAR(q.Dot(n), 0.0f, kTol);
    EXPECT_NEAR(p.Dot(q), 0.0f, kTol);
  }

  const Vector3 a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
  EXPECT_TRUE(PointInTriangle(a, b, c, Vector3(0.5f, 0.5f, 0)));
  // (1, 1) lies on the slanted side, since x + y = 2; the border counts as inside.
  EXPECT_TRUE(PointInTriangle(a, b, c, Vector3(1, 1, 0)));   // on the border
  EXPECT_TRUE(PointInTriangle(a, b, c, a));
  EXPECT_FALSE(PointInTriangle(a, b, c, Vector3(1.5f, 1.5f, 0)));
  EXPECT_FALSE(PointInTriangle(a, b, c, Vector3(-0.1f, 0.5f, 0)));
}

TEST(Geometry, SquaredDistancePointTriangleByRegion) {
  const Vector3 base(0, 0, 0), e0(2, 0, 0), e1(0, 2, 0);
  const struct {
    const char* name;
    Vector3 p, nearest;
  } cases[] = {
      {"above the face", {0.5f, 0.5f, 3}, {0.5f, 0.5f, 0}},
      {"beyond the base corner", {-1, -1, 0}, {0, 0, 0}},
      {"beside edge e1", {-1, 1, 0}, {0, 1, 0}},
      {"beside edge e0", {1, -1, 1}, {1, 0, 0}},
      {"beyond the hypotenuse", {2, 2, 0}, {1, 1, 0}},
      {"beyond corner e0", {4, -1, 0}, {2, 0, 0}},
      {"beyond corner e1", {-1, 4, 0}, {0, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vector3 nearest;
    // The triangle is given as a corner and two edge vectors. The cases cover the seven regions:
    // the face, three edges and three corners. For (2, 2, 0) the nearest point is (1, 1, 0) and
    // the squared distance 2.
    const float d2 = SquaredDistancePointTriangle(base, e0, e1, c.p, &nearest);
    ExpectNear(nearest, c.nearest);
    EXPECT_NEAR(d2, (c.p - c.nearest).LengthSquared(), 1e-4f);
  }
}

TEST(Geometry, SweepSphereEdgeFindsFirstContact) {
  // Edge along x from (0,0,0) to (4,0,0); sphere of radius 1 moving down y.
  float fraction = 1.0f;
  Vector3 point;
  // The centre starts at y = 5 and touches at y = 1, after 4 of the 8 units: fraction 0.5. The
  // fraction is also an input, the limit a contact must beat, so it starts at 1 for the whole
  // sweep.
  EXPECT_TRUE(SweepSphereEdge(Vector3(2, 5, 0), Vector3(0, -8, 0), 1.0f, Vector3(), Vector3(4, 0, 0), &fraction, &point));
  EXPECT_NEAR(fraction, 0.5f, 1e-4f);
  ExpectNear(point, Vector3(2, 0, 0), 1e-4f);
  // A later contact than the current fraction changes nothing.
  fraction = 0.25f;
  point = Vector3(9, 9, 9);
  EXPECT_FALSE(SweepSphereEdge(Vector3(2, 5, 0), Vector3(0, -8, 0), 1.0f, Vector3(), Vector3(4, 0, 0), &fraction, &point));
  EXPECT_EQ(fraction, 0.25f);
  EXPECT_EQ(point, Vector3(9, 9, 9));
  // Passing the end of the edge touches its origin.
  fraction = 1.0f;
  // The centre passes half a unit before the edge's start, so contact is with that end point, at a
  // centre height of sqrt(1 - 0.25), about 0.87.
  EXPECT_TRUE(SweepSphereEdge(Vector3(-0.5f, 5, 0), Vector3(0, -8, 0), 1.0f, Vector3(), Vector3(4, 0, 0), &fraction, &point));
  ExpectNear(point, Vector3());
  // Missing it entirely.
  fraction = 1.0f;
  // At z = 3 the path stays three units from the edge, beyond the radius of 1.
  EXPECT_FALSE(SweepSphereEdge(Vector3(2, 5, 3), Vector3(0, -8, 0), 1.0f, Vector3(), Vector3(4, 0, 0), &fraction, &point));
}

}  // namespace
