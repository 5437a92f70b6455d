/*
 * Builds quaternions from an axis and angle, a matrix or Euler angles, turns vectors by them, and
 * blends or compares two of them. Sines, cosines and their inverses go through DetMath, square
 * roots through the standard library. Rotate, ToEulerAngles, Slerp and RotationVector count on
 * unit length and do not normalise their input.
 */
#include "kcore/math/Quaternion.h"
#include "kcore/math/DetMath.h"

#include "kcore/math/MathUtil.h"
#include "kcore/math/Matrix4.h"

#include <cmath>

namespace KCORE {

float Quaternion::Length() const { return std::sqrt(LengthSquared()); }

void Quaternion::Normalize() {
  const float len = Length();
  // A NaN length fails this test as well as zero, so both end as the identity.
  if (len > 0.0f) {
    const float inv = 1.0f / len;
    x *= inv; y *= inv; z *= inv; w *= inv;
  } else {
    *this = Identity();
  }
}

Vector3 Quaternion::Rotate(const Vector3& v) const {
  // v' = v + 2w (q x v) + 2 q x (q x v)
  const Vector3 q = XYZ();
  // Holds for unit length only. A quarter turn about z on (1, 0, 0) gives t = (0, 1.414, 0), t * w
  // = (0, 1, 0) and q x t = (-1, 0, 0), so the sum is (0, 1, 0).
  const Vector3 t = q.Cross(v) * 2.0f;
  return v + t * w + q.Cross(t);
}

void Quaternion::FromAxisAngle(Quaternion& out, const Vector3& axis, float angle) {
  const float len = axis.Length();
  if (!(len > 0.0f)) {
    out = Identity();
    return;
  }
  const float half = angle * 0.5f;
  // Dividing by the length here lets callers pass an axis that is not unit length.
  const float s = KCORE::DetMath::Sin(half) / len;
  out = {axis.x * s, axis.y * s, axis.z * s, KCORE::DetMath::Cos(half)};
}

void Quaternion::FromMatrix(Quaternion& out, const Matrix4& m) {
  const float m00 = m(0, 0), m11 = m(1, 1), m22 = m(2, 2);
  const float trace = m00 + m11 + m22;
  // A positive trace keeps w above 0.5, so the division is well conditioned. The identity has
  // trace 3, s = 2 and w = 1.
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f);  // 2w
    const float inv = 0.5f / s;
    out = {(m(1, 2) - m(2, 1)) * inv, (m(2, 0) - m(0, 2)) * inv, (m(0, 1) - m(1, 0)) * inv, s * 0.5f};
    return;
  }
  Quaternion q;
  float s;
  // Here w may be near zero, so the largest diagonal entry picks the component to divide by. A
  // half turn about x has diagonal (1, -1, -1), giving s = 2 and x = 1.
  if (m00 >= m11 && m00 >= m22) {
    s = std::sqrt(1.0f + m00 - m11 - m22);  // 2|x|
    if (!(s > 0.0001f)) { out = Identity(); return; }
    const float inv = 0.5f / s;
    q = {s * 0.5f, (m(0, 1) + m(1, 0)) * inv, (m(0, 2) + m(2, 0)) * inv, (m(1, 2) - m(2, 1)) * inv};
  } else if (m11 >= m22) {
    s = std::sqrt(1.0f + m11 - m00 - m22);  // 2|y|
    if (!(s > 0.0001f)) { out = Identity(); return; }
    const float inv = 0.5f / s;
    q = {(m(0, 1) + m(1, 0)) * inv, s * 0.5f, (m(1, 2) + m(2, 1)) * inv, (m(2, 0) - m(0, 2)) * inv};
  } else {
    s = std::sqrt(1.0f + m22 - m00 - m11);  // 2|z|
    if (!(s > 0.0001f)) { out = Identity(); return; }
    const float inv = 0.5f / s;
    q = {(m(0, 2) + m(2, 0)) * inv, (m(1, 2) + m(2, 1)) * inv, s * 0.5f, (m(0, 1) - m(1, 0)) * inv};
  }
  out = q;
}

void Quaternion::FromEuler(Quaternion& out, float xAngle, float yAngle, float zAngle) {
  const float cx = KCORE::DetMath::Cos(xAngle * 0.5f), sx = KCORE::DetMath::Sin(xAngle * 0.5f);
  const float cy = KCORE::DetMath::Cos(yAngle * 0.5f), sy = KCORE::DetMath::Sin(yAngle * 0.5f);
  const float cz = KCORE::DetMath::Cos(zAngle * 0.5f), sz = KCORE::DetMath::Sin(zAngle * 0.5f);
  // qz * qy * qx: x applied first.
  out = {sx * cy * cz - cx * sy * sz,
         cx * sy * cz + sx * cy * sz,
         cx * cy * sz - sx * sy * cz,
         cx * cy * cz + sx * sy * sz};
}

Vector3 Quaternion::ToEulerAngles() const {
  const float ax = KCORE::DetMath::Atan2(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y));
  // Rounding can push the sine just past 1, where the arcsine has no value.
  const float ay = KCORE::DetMath::Asin(Clamp(2.0f * (w * y - x * z), -1.0f, 1.0f));
  const float az = KCORE::DetMath::Atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z));
  return {ax, ay, az};
}

void Quaternion::Slerp(Quaternion& out, const Quaternion& q0, const Quaternion& q1In, float t) {
  Quaternion q1 = q1In;
  float d = q0.Dot(q1);
  // q and -q are the same rotation; flipping one makes the blend take the shorter arc.
  if (d < 0.0f) {
    q1 = -q1;
    d = -d;
  }
  float k0, k1;
  // Equal inputs would make the sine below zero, so they are blended linearly.
  if (1.0f - d < 1e-8f) {
    k0 = 1.0f - t;
    k1 = t;
  } else {
    const float theta = KCORE::DetMath::Acos(Min(d, 1.0f));
    const float invSin = 1.0f / KCORE::DetMath::Sin(theta);
    k0 = KCORE::DetMath::Sin((1.0f - t) * theta) * invSin;
    k1 = KCORE::DetMath::Sin(t * theta) * invSin;
  }
  out = {q0.x * k0 + q1.x * k1, q0.y * k0 + q1.y * k1, q0.z * k0 + q1.z * k1, q0.w * k0 + q1.w * k1};
}

Vector3 Quaternion::RotationVector(const Quaternion& from, const Quaternion& to) {
  const float d = from.Dot(to);
  if (std::fabs(d - 1.0f) <= 0.0001f) return {};
  // Guards the square root and acos against inputs that are not quite unit
  // length (and the opposite sign of the same rotation), which would give NaN.
  const float s2 = 1.0f - d * d;
  if (!(s2 > 0.0f)) return {};
  const Vector3 f = from.XYZ();
  const Vector3 g = to.XYZ();
  // Vector part of conjugate(from) * to, whose length is the sine of half the angle. The last line
  // divides that length out and scales by the full angle, so a quarter turn about z from the
  // identity gives (0, 0, 1.571).
  const Vector3 axis = g * from.w - f * to.w - f.Cross(g);
  return axis * (2.0f * KCORE::DetMath::Acos(Clamp(d, -1.0f, 1.0f)) / std::sqrt(s2));
}

}  // namespace KCORE
