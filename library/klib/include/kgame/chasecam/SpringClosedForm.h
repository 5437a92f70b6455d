#pragma once
// The camera spring's step with its clamp off is linear in (offset,
// velocity): v' = d (v - k x), x' = x + dt v', that is (x, v) times a fixed
// 2 x 2 matrix. Raising it to the frame count (by squaring) gives the state
// after any number of frames at once: the check and the peer of the stepped
// springs.

namespace KGAME {
namespace SpringClosedForm {

struct Matrix2 {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0;  // rows (a b) (c d)
  Matrix2 operator*(const Matrix2& o) const {
    return {a * o.a + b * o.c, a * o.b + b * o.d, c * o.a + d * o.c, c * o.b + d * o.d};
  }
};

// One frame: x' = (1 - dt d k) x + dt d v; v' = -d k x + d v.
inline Matrix2 StepMatrix(double strength, double damp, double dt) {
  return {1.0 - dt * damp * strength, dt * damp, -damp * strength, damp};
}

inline Matrix2 Power(Matrix2 m, int frames) {
  Matrix2 result;
  for (unsigned n = frames > 0 ? static_cast<unsigned>(frames) : 0u; n; n >>= 1) {
    if (n & 1u) result = result * m;
    m = m * m;
  }
  return result;
}

// The state after `frames` steps.
inline void Advance(double strength, double damp, double dt, int frames, double& x, double& v) {
  const Matrix2 m = Power(StepMatrix(strength, damp, dt), frames);
  const double x0 = x, v0 = v;
  x = m.a * x0 + m.b * v0;
  v = m.c * x0 + m.d * v0;
}

}  // namespace SpringClosedForm
}  // namespace KGAME
