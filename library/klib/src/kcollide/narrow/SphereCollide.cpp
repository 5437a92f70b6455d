/*
 * Computes at most one contact for a sphere against a sphere, a box or a triangle, by comparing a
 * centre or closest-point distance with the radius. The triangle test relies on
 * ClosestPointOnTriangle, whose feature code says whether a corner, an edge or the face is
 * nearest. Normal directions differ by pair: sphere-sphere points toward the first sphere,
 * sphere-box points from the sphere into the box, and sphere-triangle points toward the sphere or
 * along the triangle's front. On a miss the output contact is left unwritten.
 */
#include "kcollide/narrow/Contact.h"

#include <cmath>

namespace KC {

void TriangleRecord::SetVertices(const Vector3& a, const Vector3& b, const Vector3& c) {
  P0[0] = a.x; P0[1] = a.y; P0[2] = a.z; P0[3] = 0.0f;
  P1[0] = b.x; P1[1] = b.y; P1[2] = b.z; P1[3] = 0.0f;
  P2[0] = c.x; P2[1] = c.y; P2[2] = c.z; P2[3] = 0.0f;
}

int CollideSphereSphere(float radius1, const Matrix4& transform1, float radius2, const Matrix4& transform2,
                        Contact* out, int) {
  const Vector3 c1 = transform1.GetTranslation();
  const Vector3 c2 = transform2.GetTranslation();
  const Vector3 delta = c1 - c2;
  const float d = std::sqrt(delta.LengthSquared());
  const float sum = radius1 + radius2;
  // Spheres that just touch give no contact, and a NaN distance is refused as well. Past this line
  // sum is above zero, so its reciprocal is defined.
  if (!(d < sum)) return 0;
  out->depth = sum - d;
  out->normal = d > 0.0f ? delta * Recip(d) : Vector3(0.0f, 1.0f, 0.0f);
  // Splits the centre line by the radii: radii 1 and 3 with centres 2 apart give depth 2 and a
  // point 1 / 4 of the way, 0.5 from c1.
  out->position = c1 + (c2 - c1) * (radius1 * Recip(sum));
  return 1;
}

int CollideSphereBox(float radius, const Matrix4& sphereTransform, const float* boxData,
                     const Matrix4& boxTransform, Contact* out, int) {
  const Vector3 s = sphereTransform.GetTranslation();
  const Vector3 m = TransformPoint(boxTransform, Vector3(boxData[0], boxData[1], boxData[2]));
  const float h[3] = {boxData[3], boxData[4], boxData[5]};
  const Vector3 axes[3] = {Row(boxTransform, 0), Row(boxTransform, 1), Row(boxTransform, 2)};
  const Vector3 rel = s - m;
  float l[3] = {rel.Dot(axes[0]), rel.Dot(axes[1]), rel.Dot(axes[2])};
  bool clamped = false;
  Vector3 inward;  // into the box across the first clamped face
  for (int i = 0; i < 3; ++i) {
    if (l[i] < -h[i]) {
      l[i] = -h[i];
      if (!clamped) inward = axes[i];
      clamped = true;
    } else if (l[i] > h[i]) {
      l[i] = h[i];
      if (!clamped) inward = -axes[i];
      clamped = true;
    }
  }
  // The centre is inside the box, so the nearest face decides. With h = 1, l = 0.9 on that axis
  // and radius 0.5, the gap is 0.1 and the depth 0.6: the centre must reach the face and then
  // clear it by a radius.
  if (!clamped) {
    int best = 0;
    float bestGap = h[0] - std::fabs(l[0]);
    for (int i = 1; i < 3; ++i) {
      const float gap = h[i] - std::fabs(l[i]);
      if (gap < bestGap) { bestGap = gap; best = i; }
    }
    const float sign = l[best] > 0.0f ? -1.0f : 1.0f;
    out->normal = axes[best] * sign;
    out->position = s;
    out->depth = bestGap + radius;
    return 1;
  }
  const Vector3 q = m + axes[0] * l[0] + axes[1] * l[1] + axes[2] * l[2];
  const Vector3 toBox = q - s;
  const float dist = std::sqrt(toBox.LengthSquared());
  const float depth = radius - dist;
  // Exact touching counts as a contact of depth 0 here, unlike between two spheres.
  if (depth < 0.0f) return 0;
  out->position = q;
  // Rounding can put the clamped point on the centre: the face axis then
  // gives the direction instead of a division by zero.
  out->normal = dist > 0.0f ? toBox * Recip(dist) : inward;
  out->depth = depth;
  return 1;
}

int ClosestPointOnTriangle(const Vector3& x, const Vector3& p0, const Vector3& p1, const Vector3& p2,
                           Vector3* point) {
  const Vector3 e1 = p1 - p0;
  const Vector3 e2 = p2 - p0;
  const Vector3 x0 = x - p0;
  const float d1 = e1.Dot(x0);
  const float d2 = e2.Dot(x0);
  if (d1 <= 0.0f && d2 <= 0.0f) { *point = p0; return kFeatureVertex0; }
  const Vector3 x1 = x - p1;
  const float d3 = e1.Dot(x1);
  const float d4 = e2.Dot(x1);
  if (d3 >= 0.0f && d4 <= d3) { *point = p1; return kFeatureVertex1; }
  const float s2 = d1 * d4 - d3 * d2;
  // Nearest to edge 01 when its area term is not positive and x projects between the ends. For an
  // edge from 0 to 2 on the x axis and x at 0.5, d1 = 1 and d3 = -3, so the fraction is 1 / 4.
  if (s2 <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    *point = p0 + e1 * (d1 / (d1 - d3));
    return kFeatureEdge01;
  }
  const Vector3 x2 = x - p2;
  const float d5 = e1.Dot(x2);
  const float d6 = e2.Dot(x2);
  if (d6 >= 0.0f && d5 <= d6) { *point = p2; return kFeatureVertex2; }
  const float s1 = d5 * d2 - d1 * d6;
  if (s1 <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    *point = p0 + e2 * (d2 / (d2 - d6));
    return kFeatureEdge20;
  }
  const float s0 = d3 * d6 - d5 * d4;
  if (s0 <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
    *point = p1 + (p2 - p1) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    return kFeatureEdge12;
  }
  // All three area terms are positive by now; s1 and s2, divided by the total, are the weights of
  // p1 and p2.
  const float k = 1.0f / (s0 + s1 + s2);
  *point = p0 + e1 * (s1 * k) + e2 * (s2 * k);
  return kFeatureFace;
}

int CollideSphereTriangle(float radius, const Matrix4& sphereTransform, const Vector3&,
                          const TriangleRecord& triangle, Contact* out, int) {
  const Vector3 s = sphereTransform.GetTranslation();
  const Vector3 p0 = triangle.V0(), p1 = triangle.V1(), p2 = triangle.V2();
  Vector3 q;
  const int code = ClosestPointOnTriangle(s, p0, p1, p2, &q);
  const Vector3 d = s - q;
  const float dist2 = d.LengthSquared();
  const float r2 = radius * radius;
  if (!(dist2 < r2)) return 0;
  if (code != kFeatureFace) {
    // An edge or corner is skipped only when every bit of its code is set in edgeMask. Face hits
    // ignore the mask.
    if ((triangle.edgeMask & static_cast<uint32_t>(code)) == static_cast<uint32_t>(code)) return 0;
    if (dist2 > 1e-9f) {
      const Vector3 n = d * RSqrt(dist2);
      out->position = q;
      out->material = triangle.material;
      out->normal = n;
      out->depth = radius - d.Dot(n);
      return 1;
    }
  }
  const Vector3 face = (p1 - p0).Cross(p2 - p0);
  const float f2 = face.LengthSquared();
  if (!(f2 > 0.0f)) return 0;  // a degenerate triangle has no front to push toward
  const Vector3 n = face * RSqrt(f2);
  const float nd = n.Dot(d);
  float disc = nd * nd - dist2 + r2;
  if (disc < 0.0f) disc = 0.0f;
  out->position = q;
  out->material = triangle.material;
  out->normal = n;
  // Measures the push along the front normal until the sphere clears q. With radius 1 and the
  // centre 0.3 in front of the face, the depth is -0.3 + 1 = 0.7; 0.3 behind it gives 1.3, so the
  // sphere leaves through the front.
  out->depth = -nd + std::sqrt(disc);
  return 1;
}

}  // namespace KC
