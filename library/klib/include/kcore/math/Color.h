#pragma once
// Colours. `Color` is the stored form: one 32-bit word of four 8-bit channels,
// byte 3 the most significant. The channels follow the graphics device's
// packed order: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.

#include "kcore/math/Vector.h"

#include <cstdint>

namespace KCORE {

struct Color {
  uint32_t value = 0;

  constexpr Color() = default;
  constexpr explicit Color(uint32_t v) : value(v) {}

  static constexpr Color FromARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return Color((uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b));
  }
  // Channels from floats in [0, 1]; values outside are clamped, halves round up.
  static Color FromFloats(float r, float g, float b, float a = 1.0f);

  constexpr uint8_t Byte(int index) const { return uint8_t(value >> (8 * index)); }
  constexpr uint8_t A() const { return Byte(3); }
  constexpr uint8_t R() const { return Byte(2); }
  constexpr uint8_t G() const { return Byte(1); }
  constexpr uint8_t B() const { return Byte(0); }

  // (red, green, blue, alpha), each channel / 255.
  constexpr Vector4 ToVector4() const {
    return {R() / 255.0f, G() / 255.0f, B() / 255.0f, A() / 255.0f};
  }

  void SetByte(int index, uint8_t v) {
    value = (value & ~(0xFFu << (8 * index))) | (uint32_t(v) << (8 * index));
  }

  constexpr bool operator==(const Color& o) const { return value == o.value; }
  constexpr bool operator!=(const Color& o) const { return value != o.value; }
};

static_assert(sizeof(Color) == 4);

// Channel-wise interpolation of two packed colours, t in [0, 1].
Color LerpColor(Color a, Color b, float t);

}  // namespace KCORE
