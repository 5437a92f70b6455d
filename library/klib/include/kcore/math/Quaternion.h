#pragma once
// Rotations as quaternions (x, y, z, w), w the scalar part. A unit quaternion
// q rotates a row vector exactly as Matrix4::FromQuaternion(q) does, and
// a * b (Hamilton product) is the rotation b followed by a.

#include "kcore/math/Vector.h"

namespace KCORE {

struct Matrix4;

struct Quaternion {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  constexpr Quaternion() = default;
  constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

  static constexpr Quaternion Identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

  constexpr Vector3 XYZ() const { return {x, y, z}; }

  // Hamilton product.
  constexpr Quaternion operator*(const Quaternion& o) const {
    return {w * o.x + x * o.w + y * o.z - z * o.y,
            w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w,
            w * o.w - x * o.x - y * o.y - z * o.z};
  }
  constexpr Quaternion operator+(const Quaternion& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
  constexpr Quaternion operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
  constexpr Quaternion operator-() const { return {-x, -y, -z, -w}; }
  constexpr bool operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  constexpr bool operator!=(const Quaternion& o) const { return !(*this == o); }

  constexpr Quaternion Conjugate() const { return {-x, -y, -z, w}; }
  constexpr float Dot(const Quaternion& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
  constexpr float LengthSquared() const { return Dot(*this); }
  float Length() const;
  // Scales to unit length; a zero quaternion becomes the identity.
  void Normalize();
  Quaternion Normalized() const { Quaternion q = *this; q.Normalize(); return q; }

  // Rotates a vector by a unit quaternion.
  Vector3 Rotate(const Vector3& v) const;

  // w = cos(angle / 2), (x, y, z) = axis * sin(angle / 2) / |axis|. The axis
  // need not be of unit length; a zero axis gives the identity.
  static void FromAxisAngle(Quaternion& out, const Vector3& axis, float angle);
  static Quaternion FromAxisAngle(const Vector3& axis, float angle) {
    Quaternion q; FromAxisAngle(q, axis, angle); return q;
  }

  // The orientation of the matrix's rotation part, by the trace method. When
  // the trace is not positive the largest diagonal element chooses the branch;
  // a square root of that branch not above 0.0001 gives the identity.
  static void FromMatrix(Quaternion& out, const Matrix4& m);
  static Quaternion FromMatrix(const Matrix4& m) { Quaternion q; FromMatrix(q, m); return q; }

  // The rotation of Matrix4::RotationEuler(x, y, z): about x, then y, then z,
  // built from the half angles.
  static void FromEuler(Quaternion& out, float xAngle, float yAngle, float zAngle);
  static Quaternion FromEuler(float xAngle, float yAngle, float zAngle) {
    Quaternion q; FromEuler(q, xAngle, yAngle, zAngle); return q;
  }

  // Unit quaternion to angles (radians): about x atan2(2(wx + yz), 1 - 2(x² + y²)),
  // about y asin(2(wy - xz)) (argument clamped to [-1, 1]), about z
  // atan2(2(wz + xy), 1 - 2(y² + z²)).
  Vector3 ToEulerAngles() const;

  // Spherical interpolation by t. q1 is negated first when the dot product is
  // negative; when 1 - dot < 1e-8 it interpolates linearly. The result is not
  // normalised.
  static void Slerp(Quaternion& out, const Quaternion& q0, const Quaternion& q1, float t);
  static Quaternion Slerp(const Quaternion& q0, const Quaternion& q1, float t) {
    Quaternion q; Slerp(q, q0, q1, t); return q;
  }

  // Axis times angle of the rotation that turns `from` into `to`: zero when
  // the 4-component dot product d satisfies |d - 1| <= 0.0001, else
  // (from.w * to.xyz - to.w * from.xyz - from.xyz x to.xyz) / sqrt(1 - d²) * 2 acos(d).
  static Vector3 RotationVector(const Quaternion& from, const Quaternion& to);
};

static_assert(sizeof(Quaternion) == 16);

}  // namespace KCORE
