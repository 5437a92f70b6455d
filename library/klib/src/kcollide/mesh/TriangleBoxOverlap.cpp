#include "kcollide/mesh/TriangleBoxOverlap.h"

#include <emmintrin.h>

#include <cmath>

namespace KC {

bool TriangleOverlapsBox(const Vector3 q[3], const float h[3]) {
  const Vector3 n = (q[1] - q[0]).Cross(q[2] - q[0]);
  const float d = n.Dot(q[0]);
  const Vector3 least(n.x > 0 ? -h[0] : h[0], n.y > 0 ? -h[1] : h[1], n.z > 0 ? -h[2] : h[2]);
  if (n.Dot(least) > d || n.Dot(-least) < d) return false;
  const Vector3 edges[3] = {q[1] - q[0], q[2] - q[1], q[0] - q[2]};
  const Vector3 boxAxes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  for (const Vector3& e : edges) {
    for (const Vector3& b : boxAxes) {
      const Vector3 a = e.Cross(b);
      const float r = h[0] * std::fabs(a.x) + h[1] * std::fabs(a.y) + h[2] * std::fabs(a.z);
      const float p0 = a.Dot(q[0]), p1 = a.Dot(q[1]), p2 = a.Dot(q[2]);
      const float lo = std::fmin(p0, std::fmin(p1, p2));
      const float hi = std::fmax(p0, std::fmax(p1, p2));
      if (lo > r || hi < -r) return false;
    }
  }
  return true;
}

namespace {

// Beyond this a coordinate or half extent leaves the lane to the one-triangle
// form; below it no product or sum of the lane form overflows.
constexpr float kTriangleBoxFinite = 1e18f;

struct TriangleBoxLanes {
  __m128 v[9];  // vertex k, axis a at 3 * k + a
  __m128 h[3];
  __m128 X(int k, int a) const { return v[3 * k + a]; }
};

__m128 TriangleBoxAbs(__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }

// One edge-cross-axis axis with its two non-zero components u (box axis i)
// and v (box axis j): the lanes it separates. The general form multiplies
// the third, zero component too; with finite operands those products are
// zeros that leave each sum as it is, so both forms compare the same values.
__m128 TriangleBoxSeparates(const TriangleBoxLanes& l, __m128 u, __m128 v, int i, int j) {
  const __m128 r = _mm_add_ps(_mm_mul_ps(l.h[i], TriangleBoxAbs(u)), _mm_mul_ps(l.h[j], TriangleBoxAbs(v)));
  const __m128 c0 = _mm_add_ps(_mm_mul_ps(u, l.X(0, i)), _mm_mul_ps(v, l.X(0, j)));
  const __m128 c1 = _mm_add_ps(_mm_mul_ps(u, l.X(1, i)), _mm_mul_ps(v, l.X(1, j)));
  const __m128 c2 = _mm_add_ps(_mm_mul_ps(u, l.X(2, i)), _mm_mul_ps(v, l.X(2, j)));
  // Finite lanes: the same least and greatest values as fmin and fmax.
  const __m128 lo = _mm_min_ps(c0, _mm_min_ps(c1, c2));
  const __m128 hi = _mm_max_ps(c0, _mm_max_ps(c1, c2));
  const __m128 negR = _mm_xor_ps(r, _mm_set1_ps(-0.0f));
  return _mm_or_ps(_mm_cmpgt_ps(lo, r), _mm_cmplt_ps(hi, negR));
}

}  // namespace

uint32_t TrianglesOverlapBox4(const float q[9][4], const float h[3]) {
  TriangleBoxLanes l;
  __m128 finite = _mm_castsi128_ps(_mm_set1_epi32(-1));
  const __m128 limit = _mm_set1_ps(kTriangleBoxFinite);
  for (int c = 0; c < 9; ++c) {
    l.v[c] = _mm_loadu_ps(q[c]);
    finite = _mm_and_ps(finite, _mm_cmplt_ps(TriangleBoxAbs(l.v[c]), limit));
  }
  for (int a = 0; a < 3; ++a) {
    l.h[a] = _mm_set1_ps(h[a]);
    finite = _mm_and_ps(finite, _mm_cmplt_ps(TriangleBoxAbs(l.h[a]), limit));
  }
  const uint32_t laneForm = static_cast<uint32_t>(_mm_movemask_ps(finite));
  uint32_t result = 0;
  if (laneForm != 0) {
    // The plane of the triangle, as the one-triangle form computes it.
    __m128 e1[3], e2[3];
    for (int a = 0; a < 3; ++a) {
      e1[a] = _mm_sub_ps(l.X(1, a), l.X(0, a));
      e2[a] = _mm_sub_ps(l.X(2, a), l.X(0, a));
    }
    const __m128 n[3] = {_mm_sub_ps(_mm_mul_ps(e1[1], e2[2]), _mm_mul_ps(e1[2], e2[1])),
                         _mm_sub_ps(_mm_mul_ps(e1[2], e2[0]), _mm_mul_ps(e1[0], e2[2])),
                         _mm_sub_ps(_mm_mul_ps(e1[0], e2[1]), _mm_mul_ps(e1[1], e2[0]))};
    const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n[0], l.X(0, 0)), _mm_mul_ps(n[1], l.X(0, 1))),
                                _mm_mul_ps(n[2], l.X(0, 2)));
    __m128 least[3], most[3];
    for (int a = 0; a < 3; ++a) {
      const __m128 negH = _mm_xor_ps(l.h[a], _mm_set1_ps(-0.0f));
      const __m128 positive = _mm_cmpgt_ps(n[a], _mm_setzero_ps());
      least[a] = _mm_or_ps(_mm_and_ps(positive, negH), _mm_andnot_ps(positive, l.h[a]));
      most[a] = _mm_xor_ps(least[a], _mm_set1_ps(-0.0f));
    }
    const __m128 below = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n[0], least[0]), _mm_mul_ps(n[1], least[1])),
                                    _mm_mul_ps(n[2], least[2]));
    const __m128 above = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n[0], most[0]), _mm_mul_ps(n[1], most[1])),
                                    _mm_mul_ps(n[2], most[2]));
    __m128 apart = _mm_or_ps(_mm_cmpgt_ps(below, d), _mm_cmplt_ps(above, d));
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (int k = 0; k < 3 && _mm_movemask_ps(apart) != 0xF; ++k) {
      const int to = k == 2 ? 0 : k + 1;
      const __m128 ex = _mm_sub_ps(l.X(to, 0), l.X(k, 0));
      const __m128 ey = _mm_sub_ps(l.X(to, 1), l.X(k, 1));
      const __m128 ez = _mm_sub_ps(l.X(to, 2), l.X(k, 2));
      // e x (1,0,0) = (0, z, -y); e x (0,1,0) = (-z, 0, x); e x (0,0,1) = (y, -x, 0).
      apart = _mm_or_ps(apart, TriangleBoxSeparates(l, ez, _mm_xor_ps(ey, sign), 1, 2));
      apart = _mm_or_ps(apart, TriangleBoxSeparates(l, _mm_xor_ps(ez, sign), ex, 0, 2));
      apart = _mm_or_ps(apart, TriangleBoxSeparates(l, ey, _mm_xor_ps(ex, sign), 0, 1));
    }
    result = laneForm & ~static_cast<uint32_t>(_mm_movemask_ps(apart));
  }
  for (uint32_t lane = 0; lane < 4; ++lane) {
    if (laneForm & (1u << lane)) continue;
    const Vector3 t[3] = {Vector3(q[0][lane], q[1][lane], q[2][lane]), Vector3(q[3][lane], q[4][lane], q[5][lane]),
                          Vector3(q[6][lane], q[7][lane], q[8][lane])};
    if (TriangleOverlapsBox(t, h)) result |= 1u << lane;
  }
  return result;
}

}  // namespace KC
