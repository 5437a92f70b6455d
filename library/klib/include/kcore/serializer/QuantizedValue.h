#pragma once
// Quantised floats as the deformation records keep them (a code, its width
// and the range), and their read-out as Vector2 and Vector3.

#include <cstdint>

#include "kcore/math/Vector.h"

namespace KCORE {

struct QuantizedFloat {
  uint32_t q = 0;
  // Bits 0-6: the width w of q; bit 7 is a flag of the record's owner.
  uint8_t widthByte = 0;
  float minimum = 0.0f;
  float maximum = 0.0f;

  uint32_t GetWidth() const { return widthByte & 0x7Fu; }
  // minimum + q / (2^w - 1) * (maximum - minimum) in extended precision,
  // rounded once to float. A width of 0 or of 32 and more has no top code:
  // such a record reads as its minimum and the answer is false.
  bool ReadOut(float& out) const {
    const uint32_t w = GetWidth();
    if (w == 0 || w >= 32) {
      out = minimum;
      return false;
    }
    const long double top = (long double)((uint32_t(1) << w) - 1);
    out = float((long double)minimum + (long double)q / top * ((long double)maximum - (long double)minimum));
    return true;
  }
};

struct QuantizedVector2 {
  QuantizedFloat x, y;
  // Each component in order; false when any width has no top code.
  bool ReadOut(Vector2& out) const {
    const bool a = x.ReadOut(out.x);
    const bool b = y.ReadOut(out.y);
    return a && b;
  }
};

struct QuantizedVector3 {
  QuantizedFloat x, y, z;
  bool ReadOut(Vector3& out) const {
    const bool a = x.ReadOut(out.x);
    const bool b = y.ReadOut(out.y);
    const bool c = z.ReadOut(out.z);
    return a && b && c;
  }
};

}  // namespace KCORE
