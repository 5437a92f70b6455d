#pragma once
// Scalar helpers shared by the value types, curves and coders. Single precision
// throughout, as the rest of the engine.

#include <cmath>
#include <cstdint>

namespace KCORE {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;
constexpr float kFloatMax = 3.4028235e38f;

template <typename T>
constexpr T Min(T a, T b) { return b < a ? b : a; }
template <typename T>
constexpr T Max(T a, T b) { return a < b ? b : a; }

// Clamps v into [lo, hi]; lo wins when the bounds cross.
template <typename T>
constexpr T Clamp(T v, T lo, T hi) { return v < lo ? lo : (hi < v ? hi : v); }

template <typename T>
constexpr T Square(T v) { return v * v; }

inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }

inline float DegreesToRadians(float degrees) { return degrees * (kPi / 180.0f); }
inline float RadiansToDegrees(float radians) { return radians * (180.0f / kPi); }

// Wraps an angle into [-pi, pi).
inline float WrapAngle(float radians) {
  float a = std::fmod(radians + kPi, kTwoPi);
  if (a < 0.0f) a += kTwoPi;
  return a - kPi;
}

// Signed shortest difference to - from, in [-pi, pi).
inline float AngleDifference(float from, float to) { return WrapAngle(to - from); }

inline float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Number of significant bits: 0 for 0, 1 for 1, 2 for 2 and 3, ...
constexpr uint32_t BitLength(uint64_t v) {
  uint32_t n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Shifts that give 0 instead of undefined behaviour for counts of 64 and more.
constexpr uint64_t ShiftRight64(uint64_t v, uint32_t count) { return count >= 64 ? 0 : v >> count; }
constexpr uint64_t ShiftLeft64(uint64_t v, uint32_t count) { return count >= 64 ? 0 : v << count; }
constexpr uint64_t Pow2(uint32_t exponent) { return ShiftLeft64(1, exponent); }

// Floating-point values that are finite (neither infinite nor NaN).
inline bool IsFinite(float v) { return std::isfinite(v); }

}  // namespace KCORE
