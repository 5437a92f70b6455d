/*
 * Builds, combines and inverts 4x4 matrices stored row by row and applied to row vectors, so
 * translation sits in m[12] to m[14] and the left factor of a product acts first. Static builders
 * write into an out parameter, and the products and inverses work in a local buffer before
 * copying, which lets out be one of the inputs. Several functions touch only the rotation part and
 * leave the rest of the target as it was. The angle-based functions take their trigonometry from
 * DetMath.
 */
#include "kcore/math/Matrix4.h"
#include "kcore/math/DetMath.h"

#include "kcore/math/MathUtil.h"
#include "kcore/math/Quaternion.h"

#include <cmath>
#include <cstring>

namespace KCORE {

Matrix4 Matrix4::Zero() {
  Matrix4 r;
  for (float& v : r.m) v = 0.0f;
  return r;
}

// Compares exactly, with no tolerance, so a matrix holding a NaN is not even equal to itself.
bool Matrix4::operator==(const Matrix4& o) const {
  for (int i = 0; i < 16; ++i)
    if (m[i] != o.m[i]) return false;
  return true;
}

// Forms left * right, which applies left first and then right to a row vector. PostRotateZ passes
// the same matrix as out and left, so r must be complete before anything is written.
void Matrix4::Multiply(Matrix4& out, const Matrix4& left, const Matrix4& right) {
  float r[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r[i * 4 + j] = left.m[i * 4 + 0] * right.m[0 * 4 + j] + left.m[i * 4 + 1] * right.m[1 * 4 + j] +
                     left.m[i * 4 + 2] * right.m[2 * 4 + j] + left.m[i * 4 + 3] * right.m[3 * 4 + j];
    }
  }
  std::memcpy(out.m, r, sizeof(r));
}

// Inverts the upper 3x3 part through its cofactors and then derives the translation from that
// result. It is cheaper than Inverse but assumes the last column is (0, 0, 0, 1). Unlike
// InverseRigid, it handles scale and shear.
void Matrix4::InverseAffine(Matrix4& out, const Matrix4& m) {
  const float a = m.m[0], b = m.m[1], c = m.m[2];
  const float d = m.m[4], e = m.m[5], f = m.m[6];
  const float g = m.m[8], h = m.m[9], i = m.m[10];
  const float c00 = e * i - f * h, c01 = c * h - b * i, c02 = b * f - c * e;
  const float c10 = f * g - d * i, c11 = a * i - c * g, c12 = c * d - a * f;
  const float c20 = d * h - e * g, c21 = b * g - a * h, c22 = a * e - b * d;
  const float det = a * c00 + b * c10 + c * c20;
  float r[16];
  if (det != 0.0f && std::isfinite(det)) {
    const float inv = 1.0f / det;
    r[0] = c00 * inv; r[1] = c01 * inv; r[2] = c02 * inv;
    r[4] = c10 * inv; r[5] = c11 * inv; r[6] = c12 * inv;
    r[8] = c20 * inv; r[9] = c21 * inv; r[10] = c22 * inv;
  } else {
    // A singular matrix has no inverse; the identity keeps later products finite.
    r[0] = 1; r[1] = 0; r[2] = 0;
    r[4] = 0; r[5] = 1; r[6] = 0;
    r[8] = 0; r[9] = 0; r[10] = 1;
  }
  const float tx = m.m[12], ty = m.m[13], tz = m.m[14];
  // Undoing p * A + t means subtracting t and then applying the inverse, so the new translation is
  // -t times the inverted 3x3. Scale 2 with x translation 6 gives 0.5 and -3: 1 maps to 8 and back
  // to 1.
  r[12] = -(tx * r[0] + ty * r[4] + tz * r[8]);
  r[13] = -(tx * r[1] + ty * r[5] + tz * r[9]);
  r[14] = -(tx * r[2] + ty * r[6] + tz * r[10]);
  // The last column is carried over, not inverted.
  r[3] = m.m[3]; r[7] = m.m[7]; r[11] = m.m[11]; r[15] = m.m[15];
  std::memcpy(out.m, r, sizeof(r));
}

// Uses the transpose as the inverse, which holds only when the rotation rows are orthogonal and of
// unit length. A scale of 2 would come back as 2 instead of 0.5. The last column of the input is
// ignored and written as (0, 0, 0, 1).
void Matrix4::InverseRigid(Matrix4& out, const Matrix4& m) {
  float r[16];
  r[0] = m.m[0]; r[1] = m.m[4]; r[2] = m.m[8]; r[3] = 0.0f;
  r[4] = m.m[1]; r[5] = m.m[5]; r[6] = m.m[9]; r[7] = 0.0f;
  r[8] = m.m[2]; r[9] = m.m[6]; r[10] = m.m[10]; r[11] = 0.0f;
  const float tx = m.m[12], ty = m.m[13], tz = m.m[14];
  r[12] = -(tx * r[0] + ty * r[4] + tz * r[8]);
  r[13] = -(tx * r[1] + ty * r[5] + tz * r[9]);
  r[14] = -(tx * r[2] + ty * r[6] + tz * r[10]);
  r[15] = 1.0f;
  std::memcpy(out.m, r, sizeof(r));
}

// General inverse from the full set of cofactors, needed for projections and other matrices whose
// last column isn't (0, 0, 0, 1). Returns false and leaves out untouched when there is no usable
// determinant, so callers must check the result.
bool Matrix4::Inverse(Matrix4& out, const Matrix4& mat) {
  const float* m = mat.m;
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expands the determinant along the first row, reusing the cofactors already placed in the first
  // column of inv.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Only an exact zero or an overflowed or NaN determinant is rejected; a nearly singular matrix
  // still passes and can give very large entries.
  if (det == 0.0f || !std::isfinite(det)) return false;
  const float invDet = 1.0f / det;
  for (int i = 0; i < 16; ++i) out.m[i] = inv[i] * invDet;
  return true;
}

void Matrix4::Transpose(Matrix4& out, const Matrix4& m) {
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[j * 4 + i] = m.m[i * 4 + j];
  std::memcpy(out.m, r, sizeof(r));
}

// Treats p as having w = 1 and drops the resulting w, so there is no perspective divide.
// Projection matrices need Transform instead.
Vector3 Matrix4::TransformPoint(const Vector3& p) const {
  return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
          p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// Omits the translation row, as suits directions and offsets. Normals under uneven scale need the
// inverse transpose, which this does not apply.
Vector3 Matrix4::TransformVector(const Vector3& v) const {
  return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
          v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

Vector4 Matrix4::Transform(const Vector4& v) const {
  return {v.x * m[0] + v.y * m[4] + v.z * m[8] + v.w * m[12], v.x * m[1] + v.y * m[5] + v.z * m[9] + v.w * m[13],
          v.x * m[2] + v.y * m[6] + v.z * m[10] + v.w * m[14], v.x * m[3] + v.y * m[7] + v.z * m[11] + v.w * m[15]};
}

// Dots the rows of p with the rows of q, which gives p times the transpose of q for the 3x3 part.
// For a pure rotation q, that expresses p's axes in q's frame.
void Matrix4::TransformVector(Matrix4& out, const Matrix4& p, const Matrix4& q) {
  float r[12];
  for (int i = 0; i < 3; ++i) {
    const Vector3 pi = p.GetRow3(i);
    for (int j = 0; j < 3; ++j) r[i * 4 + j] = pi.Dot(q.GetRow3(j));
    r[i * 4 + 3] = 0.0f;
  }
  // Only the first three rows are copied, so out keeps its previous translation row and must
  // already hold a valid one.
  std::memcpy(out.m, r, sizeof(r));
}

// Computes the transpose of r times s on the 3x3 parts by pairing columns of r with columns of s.
// With equal rotations the result is the identity.
void Matrix4::TransposeMultiplyRotation(Matrix4& out, const Matrix4& r, const Matrix4& s) {
  float o[12];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      o[i * 4 + j] = r.m[0 * 4 + i] * s.m[0 * 4 + j] + r.m[1 * 4 + i] * s.m[1 * 4 + j] + r.m[2 * 4 + i] * s.m[2 * 4 + j];
    o[i * 4 + 3] = 0.0f;
  }
  // As above, the fourth row of out is left unchanged.
  std::memcpy(out.m, o, sizeof(o));
}

// Applies rot after the current rotation while keeping this matrix's translation and last column.
// A full Multiply would rotate the translation as well.
void Matrix4::MultiplyRotation(const Matrix4& rot) {
  float o[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      o[i * 3 + j] = m[i * 4 + 0] * rot.m[0 * 4 + j] + m[i * 4 + 1] * rot.m[1 * 4 + j] + m[i * 4 + 2] * rot.m[2 * 4 + j];
  // Written back only after all nine sums are done, since each row's sums read that row's old
  // values.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i * 4 + j] = o[i * 3 + j];
}

// A positive angle turns the y axis towards z; at a quarter turn row 1 becomes (0, 0, 1). Entries
// not written here come from the default matrix.
void Matrix4::RotationX(Matrix4& out, float angle) {
  const float c = KCORE::DetMath::Cos(angle), s = KCORE::DetMath::Sin(angle);
  out = Matrix4();
  out.m[5] = c; out.m[6] = s;
  out.m[9] = -s; out.m[10] = c;
}

// A positive angle turns z towards x, which is why the signs sit opposite to those in RotationX
// and RotationZ.
void Matrix4::RotationY(Matrix4& out, float angle) {
  const float c = KCORE::DetMath::Cos(angle), s = KCORE::DetMath::Sin(angle);
  out = Matrix4();
  out.m[0] = c; out.m[2] = -s;
  out.m[8] = s; out.m[10] = c;
}

void Matrix4::RotationZ(Matrix4& out, float angle) {
  const float c = KCORE::DetMath::Cos(angle), s = KCORE::DetMath::Sin(angle);
  out = Matrix4();
  out.m[0] = c; out.m[1] = s;
  out.m[4] = -s; out.m[5] = c;
}

// Equals RotationX * RotationY * RotationZ multiplied out, so x acts first and z last. For
// example, row 0 is (cos y cos z, cos y sin z, -sin y).
void Matrix4::RotationEuler(Matrix4& out, float xAngle, float yAngle, float zAngle) {
  const float cx = KCORE::DetMath::Cos(xAngle), sx = KCORE::DetMath::Sin(xAngle);
  const float cy = KCORE::DetMath::Cos(yAngle), sy = KCORE::DetMath::Sin(yAngle);
  const float cz = KCORE::DetMath::Cos(zAngle), sz = KCORE::DetMath::Sin(zAngle);
  out = Matrix4();
  out.m[0] = cz * cy; out.m[1] = sz * cy; out.m[2] = -sy;
  out.m[4] = sy * sx * cz - sz * cx; out.m[5] = sy * sx * sz + cz * cx; out.m[6] = cy * sx;
  out.m[8] = sy * cx * cz + sz * sx; out.m[9] = sz * sy * cx - sx * cz; out.m[10] = cx * cy;
}

// Rodrigues' rotation formula. The axis must have unit length, or the result also scales and
// skews. With axis (0, 0, 1) it reduces to RotationZ.
void Matrix4::RotationAxis(Matrix4& out, const Vector3& a, float angle) {
  const float c = KCORE::DetMath::Cos(angle), s = KCORE::DetMath::Sin(angle), t = 1.0f - c;
  out = Matrix4();
  out.m[0] = t * a.x * a.x + c;       out.m[1] = t * a.x * a.y + s * a.z; out.m[2] = t * a.x * a.z - s * a.y;
  out.m[4] = t * a.x * a.y - s * a.z; out.m[5] = t * a.y * a.y + c;       out.m[6] = t * a.y * a.z + s * a.x;
  out.m[8] = t * a.x * a.z + s * a.y; out.m[9] = t * a.y * a.z - s * a.x; out.m[10] = t * a.z * a.z + c;
}

Matrix4 Matrix4::Translation(const Vector3& t) {
  Matrix4 r;
  r.SetTranslation(t);
  return r;
}

Matrix4 Matrix4::Scaling(const Vector3& s) {
  Matrix4 r;
  r.m[0] = s.x; r.m[5] = s.y; r.m[10] = s.z;
  return r;
}

void Matrix4::PostTranslate(const Vector3& t) {
  // Multiplying by a translation adds w times the translation to every row.
  for (int i = 0; i < 4; ++i) {
    // In an affine matrix w is 0 for the first three rows and 1 for the last, so only the
    // translation changes. With a projection the other rows can shift too.
    const float w = m[i * 4 + 3];
    m[i * 4 + 0] += w * t.x; m[i * 4 + 1] += w * t.y; m[i * 4 + 2] += w * t.z;
  }
}

void Matrix4::PostRotateZ(float angle) { Multiply(*this, *this, RotationZ(angle)); }

// Expects a unit quaternion, since there is no normalising step. Entries 12 to 14 are not written,
// so out keeps its translation. With z = w = 0.7071, m[0] is about 0 and m[1] about 1, a quarter
// turn from x to y.
void Matrix4::FromQuaternion(Matrix4& out, const Quaternion& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  out.m[0] = 1.0f - 2.0f * (y * y + z * z); out.m[1] = 2.0f * (x * y + z * w); out.m[2] = 2.0f * (x * z - y * w); out.m[3] = 0.0f;
  out.m[4] = 2.0f * (x * y - z * w); out.m[5] = 1.0f - 2.0f * (x * x + z * z); out.m[6] = 2.0f * (y * z + x * w); out.m[7] = 0.0f;
  out.m[8] = 2.0f * (x * z + y * w); out.m[9] = 2.0f * (y * z - x * w); out.m[10] = 1.0f - 2.0f * (x * x + y * y); out.m[11] = 0.0f;
  out.m[15] = 1.0f;
}

Matrix4 Matrix4::FromQuaternion(const Quaternion& q) {
  Matrix4 r;
  // The overload above leaves the translation alone, so it is r's default values that remain
  // there.
  FromQuaternion(r, q);
  return r;
}

// The axes become rows, so transforming (1, 0, 0) yields xAxis. They are neither normalised nor
// checked for being perpendicular.
Matrix4 Matrix4::FromAxes(const Vector3& xAxis, const Vector3& yAxis, const Vector3& zAxis) {
  Matrix4 r;
  r.SetRow(0, Vector4(xAxis, 0.0f));
  r.SetRow(1, Vector4(yAxis, 0.0f));
  r.SetRow(2, Vector4(zAxis, 0.0f));
  r.SetRow(3, Vector4(0.0f, 0.0f, 0.0f, 1.0f));
  return r;
}

// Maps the frustum to x and y from -1 to 1 and depth from 0 at the near plane to 1 at the far
// plane, looking along +z. Left and right, bottom and top, and near and far must each differ,
// because their differences are divisors.
void Matrix4::FromFrustum(Matrix4& out, const FrustumRecord& f) {
  const float l = f.left, r = f.right, b = f.bottom, t = f.top, n = f.nearPlane, fa = f.farPlane;
  out = Zero();
  if (f.orthographic) {
    out.m[0] = 2.0f / (r - l);
    out.m[5] = 2.0f / (t - b);
    // Depth is linear here: near 1 and far 3 give 0.5 and -0.5, so z = 3 maps to 1.
    out.m[10] = 1.0f / (fa - n);
    out.m[12] = (l + r) / (l - r);
    out.m[13] = (t + b) / (b - t);
    out.m[14] = n / (n - fa);
    out.m[15] = 1.0f;
  } else {
    out.m[0] = 2.0f * n / (r - l);
    out.m[5] = 2.0f * n / (t - b);
    // Off-centre terms; both are zero for a symmetric frustum such as PerspectiveRecord makes.
    out.m[8] = (l + r) / (l - r);
    out.m[9] = (t + b) / (b - t);
    // With near 1 and far 2 the terms are 2 and -2: z = 1 gives 0 / 1 = 0 and z = 2 gives 2 / 2 =
    // 1.
    out.m[10] = fa / (fa - n);
    // Copies view-space z into w for the later divide; m[15] must stay zero for this to hold.
    out.m[11] = 1.0f;
    out.m[14] = n * fa / (n - fa);
  }
}

// Takes the three rotation rows and returns the angles about y, z and x, in that order, for a
// rotation applied as x, then z, then y. RotationEuler uses another order, so the result can't be
// passed straight back to it.
Vector3 Matrix4::ToEulerAngles(const Vector3& r0, const Vector3& r1, const Vector3& r2) {
  // Within about a degree of a quarter turn about z, the x and y rotations share an axis and can't
  // be told apart. The x angle is set to 0 and the y angle takes the whole turn.
  if (r0.y > 0.9999f) return {KCORE::DetMath::Atan2(r2.x, r2.z), 1.5707964f, 0.0f};
  if (r0.y < -0.9999f) return {KCORE::DetMath::Atan2(r2.x, r2.z), -1.5707964f, 0.0f};
  return {KCORE::DetMath::Atan2(-r0.z, r0.x), KCORE::DetMath::Asin(r0.y), KCORE::DetMath::Atan2(-r2.y, r1.y)};
}

}  // namespace KCORE
