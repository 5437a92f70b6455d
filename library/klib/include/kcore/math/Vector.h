/*
 * Small value types for vector arithmetic that hold nothing but their floats, so copies are
 * independent and no call order matters. Operators work component by component and return new
 * values, while the compound forms change the left operand and return it for chaining. Dot is the
 * base of the length functions: LengthSquared is the dot product with itself, Length its square
 * root, and Normalize divides by that length. Free functions at the end add scalar-first products
 * and linear interpolation, and a size check guards the layout.
 */
#pragma once
// Two-, three- and four-component single-precision vectors. The layouts are
// part of the property and record formats: plain floats x, y, z, w in order.

#include <cmath>
#include <cstdint>

namespace KCORE {

struct Vector2 {
  float x = 0.0f;
  float y = 0.0f;

  constexpr Vector2() = default;
  constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

  constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator-() const { return {-x, -y}; }
  constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vector2 operator/(float s) const { return {x / s, y / s}; }
  Vector2& operator+=(const Vector2& o) { x += o.x; y += o.y; return *this; }
  Vector2& operator-=(const Vector2& o) { x -= o.x; y -= o.y; return *this; }
  Vector2& operator*=(float s) { x *= s; y *= s; return *this; }
  // Exact comparison without tolerance: results that differ only by rounding are unequal, 0 equals
  // -0, and a vector holding NaN is unequal even to itself.
  constexpr bool operator==(const Vector2& o) const { return x == o.x && y == o.y; }
  constexpr bool operator!=(const Vector2& o) const { return !(*this == o); }

  constexpr float Dot(const Vector2& o) const { return x * o.x + y * o.y; }
  // Needs no square root, so it stays constexpr and suits comparing lengths, which order the same
  // way as their squares.
  constexpr float LengthSquared() const { return Dot(*this); }
  float Length() const { return std::sqrt(LengthSquared()); }
  // Scales to unit length and returns the previous length; a zero vector stays zero.
  float Normalize() {
    const float len = Length();
    // The test prevents a division by zero. It also fails for a NaN length and for components so
    // small that their squares underflow to 0; such vectors are left unchanged.
    if (len > 0.0f) { const float inv = 1.0f / len; x *= inv; y *= inv; }
    return len;
  }
  // Normalizes a copy, so the original keeps its length; a zero vector comes back as zero.
  Vector2 Normalized() const { Vector2 v = *this; v.Normalize(); return v; }
};

struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  constexpr Vector3() = default;
  constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  constexpr Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3 operator-() const { return {-x, -y, -z}; }
  constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  constexpr bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
  constexpr bool operator!=(const Vector3& o) const { return !(*this == o); }

  constexpr float Dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  // Order matters: swapping the operands negates the result. (1,0,0) cross (0,1,0) gives (0,0,1),
  // and parallel vectors give zero.
  constexpr Vector3 Cross(const Vector3& o) const {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  // Component-wise product.
  constexpr Vector3 Scale(const Vector3& o) const { return {x * o.x, y * o.y, z * o.z}; }
  constexpr float LengthSquared() const { return Dot(*this); }
  float Length() const { return std::sqrt(LengthSquared()); }
  // Same contract as the two-component version: (3,0,4) returns 5 and becomes about (0.6,0,0.8).
  float Normalize() {
    const float len = Length();
    if (len > 0.0f) { const float inv = 1.0f / len; x *= inv; y *= inv; z *= inv; }
    return len;
  }
  Vector3 Normalized() const { Vector3 v = *this; v.Normalize(); return v; }
};

struct Vector4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;

  constexpr Vector4() = default;
  constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr Vector4(const Vector3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

  // Drops w without dividing by it.
  constexpr Vector3 XYZ() const { return {x, y, z}; }

  constexpr Vector4 operator+(const Vector4& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
  constexpr Vector4 operator-(const Vector4& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
  constexpr Vector4 operator-() const { return {-x, -y, -z, -w}; }
  constexpr Vector4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
  constexpr Vector4 operator/(float s) const { return {x / s, y / s, z / s, w / s}; }
  Vector4& operator+=(const Vector4& o) { x += o.x; y += o.y; z += o.z; w += o.w; return *this; }
  Vector4& operator-=(const Vector4& o) { x -= o.x; y -= o.y; z -= o.z; w -= o.w; return *this; }
  Vector4& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
  constexpr bool operator==(const Vector4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
  constexpr bool operator!=(const Vector4& o) const { return !(*this == o); }

  constexpr float Dot(const Vector4& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
  constexpr float LengthSquared() const { return Dot(*this); }
  float Length() const { return std::sqrt(LengthSquared()); }
  // The length includes w, so the x, y, z part alone is generally not of unit length afterwards.
  float Normalize() {
    const float len = Length();
    if (len > 0.0f) { const float inv = 1.0f / len; x *= inv; y *= inv; z *= inv; w *= inv; }
    return len;
  }
  Vector4 Normalized() const { Vector4 v = *this; v.Normalize(); return v; }
};

// The member operators accept the scalar only on the right; these overloads forward to them so
// that s * v compiles too.
inline constexpr Vector2 operator*(float s, const Vector2& v) { return v * s; }
inline constexpr Vector3 operator*(float s, const Vector3& v) { return v * s; }
inline constexpr Vector4 operator*(float s, const Vector4& v) { return v * s; }

// t is not clamped: from 2 to 6, t = 0.25 gives 3 and t = 1.5 extrapolates to 8. At t = 1 rounding
// can leave the result slightly off b.
inline Vector3 Lerp(const Vector3& a, const Vector3& b, float t) { return a + (b - a) * t; }
inline Vector2 Lerp(const Vector2& a, const Vector2& b, float t) { return a + (b - a) * t; }
inline Vector4 Lerp(const Vector4& a, const Vector4& b, float t) { return a + (b - a) * t; }

// Stops the build if a virtual function, an extra member or padding changes a size, since stored
// data depends on tightly packed four-byte floats.
static_assert(sizeof(Vector2) == 8 && sizeof(Vector3) == 12 && sizeof(Vector4) == 16);

}  // namespace KCORE
