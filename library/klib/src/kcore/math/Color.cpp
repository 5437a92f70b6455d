#include "kcore/math/Color.h"

#include "kcore/math/MathUtil.h"

namespace KCORE {

namespace {
uint8_t ToByte(float v) {
  // NaN fails both comparisons of Clamp and would reach the cast; map it to 0.
  if (!(v == v)) return 0;
  return uint8_t(Clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}
}  // namespace

Color Color::FromFloats(float r, float g, float b, float a) {
  return FromARGB(ToByte(a), ToByte(r), ToByte(g), ToByte(b));
}

Color LerpColor(Color a, Color b, float t) {
  Color out;
  for (int i = 0; i < 4; ++i) {
    const float v = Lerp(float(a.Byte(i)), float(b.Byte(i)), Clamp(t, 0.0f, 1.0f));
    out.SetByte(i, uint8_t(Clamp(v + 0.5f, 0.0f, 255.0f)));
  }
  return out;
}

}  // namespace KCORE
