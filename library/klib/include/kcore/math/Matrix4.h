#pragma once
// 4x4 single-precision matrix, 16 floats row by row. Points and directions are
// row vectors multiplied from the left (p' = p * M): rows 0 to 2 are the
// transformed axes and elements 12 to 14 the translation.

#include "kcore/math/Vector.h"

namespace KCORE {

struct Quaternion;

// The seven-value projection record: the view volume at the near plane and
// whether the projection is orthographic.
struct FrustumRecord {
  float left = -1.0f;
  float right = 1.0f;
  float bottom = -1.0f;
  float top = 1.0f;
  float nearPlane = 1.0f;
  float farPlane = 1000.0f;
  uint32_t orthographic = 0;
};

struct Matrix4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  constexpr Matrix4() = default;

  static constexpr Matrix4 Identity() { return Matrix4(); }
  static Matrix4 Zero();

  float& operator()(int row, int column) { return m[row * 4 + column]; }
  float operator()(int row, int column) const { return m[row * 4 + column]; }

  Vector3 GetRow3(int row) const { return {m[row * 4], m[row * 4 + 1], m[row * 4 + 2]}; }
  void SetRow3(int row, const Vector3& v) { m[row * 4] = v.x; m[row * 4 + 1] = v.y; m[row * 4 + 2] = v.z; }
  Vector4 GetRow(int row) const { return {m[row * 4], m[row * 4 + 1], m[row * 4 + 2], m[row * 4 + 3]}; }
  void SetRow(int row, const Vector4& v) {
    m[row * 4] = v.x; m[row * 4 + 1] = v.y; m[row * 4 + 2] = v.z; m[row * 4 + 3] = v.w;
  }
  Vector3 GetTranslation() const { return GetRow3(3); }
  void SetTranslation(const Vector3& t) { SetRow3(3, t); }

  bool operator==(const Matrix4& o) const;
  bool operator!=(const Matrix4& o) const { return !(*this == o); }
  Matrix4 operator*(const Matrix4& o) const { Matrix4 r; Multiply(r, *this, o); return r; }

  // out = left * right: a point is transformed by left first, then by right.
  // out may be the same matrix as either operand.
  static void Multiply(Matrix4& out, const Matrix4& left, const Matrix4& right);

  // Inverts an affine matrix: the 3x3 part by cofactors over its determinant,
  // the translation row -(t * inverse 3x3); elements 3, 7, 11 and 15 copied from
  // m. A singular 3x3 part gives the identity 3x3 instead of infinities.
  static void InverseAffine(Matrix4& out, const Matrix4& m);
  // In place, same rule.
  void InverseAffine() { InverseAffine(*this, *this); }
  // Inverse of a rotation-plus-translation matrix: transposed rotation,
  // translation rotated back and negated. out may be m.
  static void InverseRigid(Matrix4& out, const Matrix4& m);
  // General 4x4 inverse; returns false (and leaves out unchanged) when singular.
  static bool Inverse(Matrix4& out, const Matrix4& m);
  static void Transpose(Matrix4& out, const Matrix4& m);

  // Transformation of a point (translation applied) and of a direction
  // (rotation part only).
  Vector3 TransformPoint(const Vector3& p) const;
  Vector3 TransformVector(const Vector3& v) const;
  Vector4 Transform(const Vector4& v) const;

  // Row i of out is (Pi.Q0, Pi.Q1, Pi.Q2, 0) over the first three floats of the
  // rows: the rotation part of P * Q^T. The translation row is not written.
  static void TransformVector(Matrix4& out, const Matrix4& p, const Matrix4& q);
  // Row i of out is (sum_k Rki Sk0, sum_k Rki Sk1, sum_k Rki Sk2, 0): the
  // rotation part of R^T * S. The translation row is not written.
  static void TransposeMultiplyRotation(Matrix4& out, const Matrix4& r, const Matrix4& s);
  // Multiplies the 3x3 rotation parts in place (this = this * rotation over
  // the first three rows and columns); the translation row is unchanged.
  void MultiplyRotation(const Matrix4& rotation);

  // Rotations for row vectors. RotationX(a) maps (x, y, z) to
  // (x, y cos a - z sin a, y sin a + z cos a); RotationY(a) maps it to
  // (x cos a + z sin a, y, -x sin a + z cos a); RotationZ(a) to
  // (x cos a - y sin a, x sin a + y cos a, z).
  static void RotationX(Matrix4& out, float angle);
  static void RotationY(Matrix4& out, float angle);
  static void RotationZ(Matrix4& out, float angle);
  static Matrix4 RotationX(float angle) { Matrix4 r; RotationX(r, angle); return r; }
  static Matrix4 RotationY(float angle) { Matrix4 r; RotationY(r, angle); return r; }
  static Matrix4 RotationZ(float angle) { Matrix4 r; RotationZ(r, angle); return r; }
  // Rotation about x, then y, then z (radians).
  static void RotationEuler(Matrix4& out, float xAngle, float yAngle, float zAngle);
  static Matrix4 RotationEuler(float xAngle, float yAngle, float zAngle) {
    Matrix4 r; RotationEuler(r, xAngle, yAngle, zAngle); return r;
  }
  // Rotation about a unit axis (radians); the whole matrix is replaced.
  static void RotationAxis(Matrix4& out, const Vector3& axis, float angle);
  static Matrix4 Translation(const Vector3& t);
  static Matrix4 Scaling(const Vector3& s);

  // this = this * translation / rotation about z (post-multiplication).
  void PostTranslate(const Vector3& t);
  void PostTranslate(float x, float y, float z) { PostTranslate(Vector3(x, y, z)); }
  void PostRotateZ(float angle);

  // Writes the rotation rows of a unit quaternion and sets element 15 to 1;
  // the translation row is left as it was.
  static void FromQuaternion(Matrix4& out, const Quaternion& q);
  // Rotation from a quaternion with zero translation.
  static Matrix4 FromQuaternion(const Quaternion& q);
  // Rows 0-2 from three vectors with w 0, row 3 = (0, 0, 0, 1).
  static Matrix4 FromAxes(const Vector3& xAxis, const Vector3& yAxis, const Vector3& zAxis);
  // Projection of a frustum record with the depth range 0 to 1.
  static void FromFrustum(Matrix4& out, const FrustumRecord& frustum);

  // (heading, attitude, bank) of the rotation rows: heading = atan2(-r0[2], r0[0]),
  // attitude = asin(r0[1]), bank = atan2(-r2[1], r1[1]); near the poles
  // (r0[1] beyond +-0.9999) (atan2(r2[0], r2[2]), +-pi/2, 0).
  static Vector3 ToEulerAngles(const Vector3& row0, const Vector3& row1, const Vector3& row2);
  Vector3 ToEulerAngles() const { return ToEulerAngles(GetRow3(0), GetRow3(1), GetRow3(2)); }
};

static_assert(sizeof(Matrix4) == 64);

}  // namespace KCORE
