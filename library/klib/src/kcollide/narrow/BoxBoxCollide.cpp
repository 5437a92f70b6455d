/*
 * Builds contacts between two oriented boxes with a separating-axis test, plus the two polygon
 * helpers that its face case needs. CollideBoxBox tries up to 15 axes and leaves at the first gap;
 * otherwise the axis of least overlap picks the route. An edge pair gives one contact midway
 * between the edges. A face axis projects the facing side of the other box onto the reference
 * face, clips it to that rectangle and thins the result to the caller's limit. Contact normals
 * point from box 2 toward box 1 on both routes.
 */
#include "kcollide/narrow/Contact.h"

#include <cfloat>
#include <cmath>

namespace KC {

namespace {

constexpr float kPi = 3.14159265358979f;

// One chop of the polygon against x < e (axis 0) or y < e (axis 1), with the
// sign flipping the kept side. Returns the point count, or -1 once 8 points
// were emitted (the whole clip then stops with those 8).
int Chop(const float* in, int n, float* out, int axis, float sign, float e, bool* full) {
  int count = 0;
  const int other = 1 - axis;
  for (int k = 0; k < n; ++k) {
    const float* p = in + 2 * ((k + n - 1) % n);
    const float* q = in + 2 * k;
    // The strict comparison counts a point lying on the edge as outside. A crossing needs one end
    // on each side, so the division below has a nonzero divisor.
    const bool pIn = sign * p[axis] < sign * e;
    const bool qIn = sign * q[axis] < sign * e;
    if (pIn) {
      out[2 * count] = p[0];
      out[2 * count + 1] = p[1];
      if (++count == 8) { *full = true; return count; }
    }
    if (pIn != qIn) {
      float point[2];
      point[axis] = e;
      point[other] = p[other] + (e - p[axis]) / (q[axis] - p[axis]) * (q[other] - p[other]);
      out[2 * count] = point[0];
      out[2 * count + 1] = point[1];
      if (++count == 8) { *full = true; return count; }
    }
  }
  return count;
}

}  // namespace

int ClipQuadToRectangle(float hx, float hy, const float* quad, float* out) {
  float a[16];
  float b[16];
  for (int i = 0; i < 8; ++i) a[i] = quad[i];
  bool full = false;
  int n = 4;
  const int axes[4] = {0, 0, 1, 1};
  const float signs[4] = {1.0f, -1.0f, 1.0f, -1.0f};
  const float edges[4] = {hx, -hx, hy, -hy};
  float* src = a;
  float* dst = b;
  // The swap leaves src on the newest polygon, even after the break. A convex quad gains at most
  // one corner per stage, so 4 + 4 = 8 points is the ceiling and out needs room for 16 floats.
  for (int stage = 0; stage < 4 && n > 0; ++stage) {
    n = Chop(src, n, dst, axes[stage], signs[stage], edges[stage], &full);
    float* t = src; src = dst; dst = t;
    if (full) break;
  }
  for (int i = 0; i < 2 * n; ++i) out[i] = src[i];
  return n;
}

// Spreads the picks evenly by angle around the centroid, starting with i0. The points must follow
// the outline in order, n may not exceed the 8 local slots, and m may not exceed n, or i0 is
// handed out again.
void CullContactPoints(int n, const float* p, int m, int i0, int* indices) {
  if (n == 1) { indices[0] = 0; return; }
  float cx, cy;
  if (n == 2) {
    cx = 0.5f * (p[0] + p[2]);
    cy = 0.5f * (p[1] + p[3]);
  } else {
    float sum = 0.0f;
    cx = 0.0f;
    cy = 0.0f;
    for (int i = 0; i < n - 1; ++i) {
      const float q = p[2 * i] * p[2 * i + 3] - p[2 * i + 2] * p[2 * i + 1];
      sum += q;
      cx += q * (p[2 * i] + p[2 * i + 2]);
      cy += q * (p[2 * i + 1] + p[2 * i + 3]);
    }
    const float q = p[2 * n - 2] * p[1] - p[0] * p[2 * n - 1];
    // A polygon of no area has no area centroid: fall back on the mean.
    const float area = sum + q;
    // area is twice the signed area, hence the 3 instead of 6, and the winding sign cancels. The
    // square (0,0), (1,0), (1,1), (0,1) gives area 2 and a cx sum of 3, so cx = 3 / 6 = 0.5.
    if (std::fabs(area) > 1e-18f) {
      const float a = 1.0f / (3.0f * area);
      cx = a * (cx + q * (p[2 * n - 2] + p[0]));
      cy = a * (cy + q * (p[2 * n - 1] + p[1]));
    } else {
      cx = 0.0f; cy = 0.0f;
      for (int i = 0; i < n; ++i) { cx += p[2 * i]; cy += p[2 * i + 1]; }
      cx /= static_cast<float>(n);
      cy /= static_cast<float>(n);
    }
  }
  float angle[8];
  bool available[8];
  for (int i = 0; i < n; ++i) {
    angle[i] = Atan2(p[2 * i + 1] - cy, p[2 * i] - cx);
    available[i] = true;
  }
  available[i0] = false;
  indices[0] = i0;
  for (int j = 1; j < m; ++j) {
    // With m = 4 and angle[i0] = 2.0 the first target is 3.571, which wraps to -2.712. One
    // subtraction is enough because j stays below m. The distance d is folded too, so angles on
    // either side of pi count as close.
    float target = static_cast<float>(j) * (2.0f * kPi / static_cast<float>(m)) + angle[i0];
    if (target > kPi) target -= 2.0f * kPi;
    float best = FLT_MAX;
    int chosen = i0;
    for (int i = 0; i < n; ++i) {
      if (!available[i]) continue;
      float d = std::fabs(angle[i] - target);
      if (d > kPi) d = 2.0f * kPi - d;
      if (d <= best) { best = d; chosen = i; }
    }
    available[chosen] = false;
    indices[j] = chosen;
  }
}

int CollideBoxBox(const float* boxData1, const Matrix4& transform1, const float* boxData2,
                  const Matrix4& transform2, Contact* out, int maxCount) {
  if (maxCount < 1) return 0;
  const Vector3 c1 = TransformPoint(transform1, Vector3(boxData1[0], boxData1[1], boxData1[2]));
  const Vector3 c2 = TransformPoint(transform2, Vector3(boxData2[0], boxData2[1], boxData2[2]));
  const float h1[3] = {boxData1[3], boxData1[4], boxData1[5]};
  const float h2[3] = {boxData2[3], boxData2[4], boxData2[5]};
  const Vector3 U[3] = {Row(transform1, 0), Row(transform1, 1), Row(transform1, 2)};
  const Vector3 V[3] = {Row(transform2, 0), Row(transform2, 1), Row(transform2, 2)};
  const Vector3 p = c2 - c1;
  const float pp[3] = {U[0].Dot(p), U[1].Dot(p), U[2].Dot(p)};
  float R[3][3];
  float Q[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      R[i][j] = U[i].Dot(V[j]);
      Q[i][j] = std::fabs(R[i][j]);
    }
  }

  float best = -FLT_MAX;
  int code = 0;
  bool negative = false;
  Vector3 normal;
  for (int i = 0; i < 3; ++i) {
    // s is the centre distance along the axis minus both half widths. Aligned boxes of half extent
    // 1 with centres 1.8 apart give 1.8 - 2 = -0.2. The largest s is the shallowest overlap, and a
    // tie stays with the earlier axis.
    const float s = std::fabs(pp[i]) - (h1[i] + h2[0] * Q[i][0] + h2[1] * Q[i][1] + h2[2] * Q[i][2]);
    if (s > 0.0f) return 0;
    if (s > best) { best = s; code = 1 + i; negative = pp[i] < 0.0f; normal = U[i]; }
  }
  for (int j = 0; j < 3; ++j) {
    const float proj = V[j].Dot(p);
    const float s = std::fabs(proj) - (h2[j] + h1[0] * Q[0][j] + h1[1] * Q[1][j] + h1[2] * Q[2][j]);
    if (s > 0.0f) return 0;
    if (s > best) { best = s; code = 4 + j; negative = proj < 0.0f; normal = V[j]; }
  }

  // best is not positive here, so 0.99 of it raises the bar: with best = -0.5 an edge axis must
  // exceed -0.495. Near ties therefore go to a face, which can yield several points.
  float threshold = 0.99f * best;
  float edgeLength = 1.0f;
  for (int i = 0; i < 3; ++i) {
    const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      const float expr = pp[i2] * R[i1][j] - pp[i1] * R[i2][j];
      const float l = std::sqrt(R[i1][j] * R[i1][j] + R[i2][j] * R[i2][j]);
      const float s = std::fabs(expr) - (h1[i1] * Q[i2][j] + h1[i2] * Q[i1][j] + h2[j1] * Q[i][j2] + h2[j2] * Q[i][j1]);
      if (s > 0.0f) return 0;
      // The cross axis is not of unit length, so its gap is divided by l before it competes with
      // the face axes. Almost parallel edges give no usable direction.
      if (l > 1e-19f) {
        const float sl = s / l;
        if (sl > threshold) {
          best = sl;
          threshold = sl;
          // The edge code unpacks as (code - 8) / 4 and (code - 8) % 4: i = 2, j = 1 packs to 17,
          // then 9 / 4 = 2 and 9 % 4 = 1.
          code = 8 + 4 * i + j;
          negative = expr < 0.0f;
          // e_i x (R_0j, R_1j, R_2j) in box 1's frame, turned into the world.
          normal = U[i1] * -R[i2][j] + U[i2] * R[i1][j];
          edgeLength = l;
        }
      }
    }
  }
  if (code >= 8) normal = normal * (1.0f / edgeLength);
  if (negative) normal = -normal;
  const float depth = -best;

  if (code >= 8) {
    Vector3 e1 = c1, e2 = c2;
    // Go from each centre to the corner reaching furthest into the other box: along the normal for
    // box 1, against it for box 2. Those corners lie on the two touching edges.
    for (int k = 0; k < 3; ++k) {
      e1 += U[k] * ((normal.Dot(U[k]) > 0.0f ? 1.0f : -1.0f) * h1[k]);
      e2 += V[k] * ((normal.Dot(V[k]) >= 0.0f ? -1.0f : 1.0f) * h2[k]);
    }
    const Vector3 ua = U[(code - 8) / 4];
    const Vector3 ub = V[(code - 8) % 4];
    const Vector3 d = e2 - e1;
    const float q1 = ua.Dot(d);
    const float q2 = -ub.Dot(d);
    const float k = ua.Dot(ub);
    const float den = 1.0f - k * k;
    float alpha = 0.0f, beta = 0.0f;
    // Nearly parallel lines have no stable closest pair; with both weights left at 0 the contact
    // falls midway between the corners.
    if (den > 0.0001f) {
      alpha = (q1 + k * q2) / den;
      beta = (k * q1 + q2) / den;
    }
    out[0].position = ((e1 + ua * alpha) + (e2 + ub * beta)) * 0.5f;
    out[0].normal = -normal;
    out[0].depth = depth;
    return 1;
  }

  // Face case: reference box a, incident box b.
  const bool swap = code > 3;
  const Vector3* Ra = swap ? V : U;
  const Vector3* Rb = swap ? U : V;
  const float* Sa = swap ? h2 : h1;
  const float* Sb = swap ? h1 : h2;
  const Vector3 pa = swap ? c2 : c1;
  const Vector3 pb = swap ? c1 : c2;
  // normal runs from box 1 to box 2, so the flip makes nref point from box a to box b in either
  // case.
  const Vector3 nref = swap ? -normal : normal;
  float nr[3], anr[3];
  for (int k = 0; k < 3; ++k) {
    nr[k] = Rb[k].Dot(nref);
    anr[k] = std::fabs(nr[k]);
  }
  int L, a1, a2;
  if (anr[1] > anr[0]) L = anr[1] > anr[2] ? 1 : 2;
  else L = anr[0] > anr[2] ? 0 : 2;
  a1 = L == 0 ? 1 : 0;
  a2 = L == 2 ? 1 : 2;
  Vector3 c = pb - pa;
  // L is b's axis most in line with nref. Stepping along it against nref reaches the centre of the
  // side facing a, relative to a's centre.
  c = nr[L] >= 0.0f ? c - Rb[L] * Sb[L] : c + Rb[L] * Sb[L];
  const int N = swap ? code - 4 : code - 1;
  const int f1 = N == 0 ? 1 : 0;
  const int f2 = N == 2 ? 1 : 2;
  const float u1 = c.Dot(Ra[f1]);
  const float u2 = c.Dot(Ra[f2]);
  const float m11 = Ra[f1].Dot(Rb[a1]), m12 = Ra[f1].Dot(Rb[a2]);
  const float m21 = Ra[f2].Dot(Rb[a1]), m22 = Ra[f2].Dot(Rb[a2]);
  const float k1 = m11 * Sb[a1], k2 = m21 * Sb[a1], k3 = m12 * Sb[a2], k4 = m22 * Sb[a2];
  const float quad[8] = {u1 - k1 - k3, u2 - k2 - k4, u1 - k1 + k3, u2 - k2 + k4,
                         u1 + k1 + k3, u2 + k2 + k4, u1 + k1 - k3, u2 + k2 - k4};
  float clipped[16];
  const int n = ClipQuadToRectangle(Sa[f1], Sa[f2], quad, clipped);
  if (n < 1) return 0;
  const float detRaw = m11 * m22 - m12 * m21;
  // An incident face seen edge-on has no 2-D inverse: no face contacts then.
  if (detRaw == 0.0f) return 0;
  const float det = 1.0f / detRaw;
  Vector3 points[8];
  float depths[8];
  float kept2d[16];
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    // Inverting the 2x2 projection finds where the clipped point sits on b's face and so restores
    // its height. Points beyond the reference face have a negative dep and are dropped.
    const float x = clipped[2 * i] - u1, y = clipped[2 * i + 1] - u2;
    const float t1 = (m22 * x - m12 * y) * det;
    const float t2 = (m11 * y - m21 * x) * det;
    const Vector3 point = c + Rb[a1] * t1 + Rb[a2] * t2;
    const float dep = Sa[N] - nref.Dot(point);
    if (dep >= 0.0f) {
      points[kept] = point;
      depths[kept] = dep;
      kept2d[2 * kept] = clipped[2 * i];
      kept2d[2 * kept + 1] = clipped[2 * i + 1];
      ++kept;
    }
  }
  if (kept == 0) return 0;
  if (kept <= maxCount) {
    for (int i = 0; i < kept; ++i) {
      out[i].position = points[i] + pa;
      out[i].normal = -normal;
      out[i].depth = depths[i];
    }
    return kept;
  }
  // Culling starts from the deepest point, so that one survives any limit.
  int deepest = 0;
  for (int i = 1; i < kept; ++i) {
    if (depths[i] > depths[deepest]) deepest = i;
  }
  int chosen[8];
  CullContactPoints(kept, kept2d, maxCount, deepest, chosen);
  for (int i = 0; i < maxCount; ++i) {
    out[i].position = points[chosen[i]] + pa;
    out[i].normal = -normal;
    out[i].depth = depths[chosen[i]];
  }
  return maxCount;
}

}  // namespace KC
