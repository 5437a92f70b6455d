#pragma once
// A cubic polynomial over a repeating unit input, stored as property values:
// coefficients c3, c2, c1, c0, a maximum, a repeat factor and a mode, in this
// order (seven 32-bit fields, 28 bytes).

#include <cstdint>

namespace KCORE {

struct CubicCurve {
  enum Mode : uint32_t { kModeDefault = 0, kModePingPong = 1 };

  float c3 = 0.0f;
  float c2 = 0.0f;
  float c1 = 0.0f;
  float c0 = 0.0f;
  float maximum = 1.0f;
  float repeat = 1.0f;
  uint32_t mode = kModeDefault;

  constexpr CubicCurve() = default;
  constexpr CubicCurve(float c3_, float c2_, float c1_, float c0_, float maximum_, float repeat_, uint32_t mode_)
      : c3(c3_), c2(c2_), c1(c1_), c0(c0_), maximum(maximum_), repeat(repeat_), mode(mode_) {}

  // y = x * repeat; f = y - floor(y); in ping-pong mode f = 1 - |2f - 1|;
  // p = ((c3 f + c2) f + c1) f + c0, raised to 0 when not above 0 and lowered
  // to the maximum when not below it.
  float Evaluate(float x) const;

  bool operator==(const CubicCurve& o) const {
    return c3 == o.c3 && c2 == o.c2 && c1 == o.c1 && c0 == o.c0 && maximum == o.maximum && repeat == o.repeat &&
           mode == o.mode;
  }
  bool operator!=(const CubicCurve& o) const { return !(*this == o); }
};

static_assert(sizeof(CubicCurve) == 28);

}  // namespace KCORE
