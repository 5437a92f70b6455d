/*
 * Thins contact lists in two independent ways. FilterCompoundContacts picks a rule from the shapes
 * of the two bodies and drops, in place, contacts that lie on the wrong side of a compound's
 * bounds centre or whose points are not closing. ReduceContacts copies at most five representative
 * contacts into a separate array: the deepest one and the extremes along two directions across the
 * average normal. The sign tests assume normals that point from body 2 toward body 1.
 */
#include "kcollide/narrow/ContactFilter.h"

#include "kcollide/body/Body.h"
#include "kcollide/shape/ShapeCompound.h"
#include "kcore/math/MathGeometry.h"

namespace KC {

namespace {

Vector3 ReferencePoint(const Body& body) {
  const kpShape& s = *body.shape;
  return TransformPoint(body.GetTransform(), Vector3(s.boundsCentre[0], s.boundsCentre[1], s.boundsCentre[2]));
}

bool Flagged(const Body* body) {
  return body && body->shape && body->shape->type == kShapeCompound &&
         static_cast<const kpShapeCompound*>(body->shape)->sphereTable != nullptr;
}

// Keeps the survivors in their original order at the front; entries past the returned count hold
// leftovers.
template <typename Keep>
int Compact(Contact* contacts, int count, Keep keep) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (!keep(contacts[i])) continue;
    if (kept != i) contacts[kept] = contacts[i];
    ++kept;
  }
  return kept;
}

}  // namespace

int FilterContactsOneCompound(Contact* contacts, int count, const Body& flagged, const Body& other, float sign) {
  const Vector3 w = ReferencePoint(flagged);
  return Compact(contacts, count, [&](const Contact& c) {
    const Vector3 u = flagged.PointVelocity(c.position) - other.PointVelocity(c.position);
    // sign is 1 when the flagged body is body 1 and -1 when it is body 2, since the normal then
    // points away from it. With normal (0,1,0), sign 1, a contact 0.5 below w and a relative
    // velocity of -2 along y, both products are negative and the contact stays.
    return sign * (c.position - w).Dot(c.normal) <= 0.0f && sign * u.Dot(c.normal) < 0.0f;
  });
}

int FilterContactsBothCompound(Contact* contacts, int count, const Body& body1, const Body& body2) {
  const Vector3 w1 = ReferencePoint(body1), w2 = ReferencePoint(body2);
  return Compact(contacts, count, [&](const Contact& c) {
    // Being on the proper side of either body is enough here, but the closing test still applies.
    const bool side = (c.position - w1).Dot(c.normal) <= 0.0f || (c.position - w2).Dot(c.normal) >= 0.0f;
    const Vector3 u = body1.PointVelocity(c.position) - body2.PointVelocity(c.position);
    return side && u.Dot(c.normal) < 0.0f;
  });
}

int FilterCompoundContacts(Contact* contacts, int count, const Body& body1, const Body* body2) {
  if (!body2) {
    if (!body1.shape || body1.shape->type != kShapeCompound) return count;
    const Vector3 w1 = ReferencePoint(body1);
    return Compact(contacts, count, [&](const Contact& c) {
      // With no second body any compound qualifies, with or without a sphereTable, and a contact
      // with zero normal speed is kept, unlike in the two-body filters.
      return (c.position - w1).Dot(c.normal) <= 0.0f && body1.PointVelocity(c.position).Dot(c.normal) <= 0.0f;
    });
  }
  const bool f1 = Flagged(&body1), f2 = Flagged(body2);
  if (!f1 && !f2) return count;
  if (f1 && f2) return FilterContactsBothCompound(contacts, count, body1, *body2);
  return f1 ? FilterContactsOneCompound(contacts, count, body1, *body2, 1.0f)
            : FilterContactsOneCompound(contacts, count, *body2, body1, -1.0f);
}

int ReduceContacts(Contact* out, int maxCount, const Contact* in, int count) {
  if (count < 1) return 0;
  int deepest = 0;
  float depth = -1.0f;
  Vector3 sum;
  for (int i = 0; i < count; ++i) {
    if (in[i].depth > depth) {
      depth = in[i].depth;
      deepest = i;
    }
    sum += in[i].normal;
  }
  // The full answer can take five slots, so a smaller limit gets the deepest contact alone.
  if (maxCount < 5) {
    out[0] = in[deepest];
    return 1;
  }
  Vector3 reference(0.0f, 1.0f, 0.0f);
  // Opposed normals can cancel out in the sum. The fallbacks keep a near-zero vector away from the
  // reciprocal root.
  if (sum.LengthSquared() > 1e-5f) reference = sum;
  else if (in[deepest].normal.LengthSquared() > 1e-5f) reference = in[deepest].normal;
  reference = reference * RSqrt(reference.LengthSquared());
  Vector3 t1, t2;
  KCORE::MakeOrthonormalBasis(reference, &t1, &t2);
  int min1 = 0, max1 = 0, min2 = 0, max2 = 0;
  float lo1 = in[0].position.Dot(t1), hi1 = lo1, lo2 = in[0].position.Dot(t2), hi2 = lo2;
  for (int i = 1; i < count; ++i) {
    const float p1 = in[i].position.Dot(t1), p2 = in[i].position.Dot(t2);
    if (p1 < lo1) { lo1 = p1; min1 = i; }
    else if (p1 > hi1) { hi1 = p1; max1 = i; }
    if (p2 < lo2) { lo2 = p2; min2 = i; }
    else if (p2 > hi2) { hi2 = p2; max2 = i; }
  }
  const int candidates[5] = {deepest, min1, max1, min2, max2};
  int listed[5];
  int n = 0;
  // One contact may win several roles; comparing indices lists it once, so a single input gives a
  // single output.
  for (int c : candidates) {
    bool seen = false;
    for (int j = 0; j < n && !seen; ++j) seen = listed[j] == c;
    if (seen) continue;
    listed[n] = c;
    out[n++] = in[c];
  }
  return n;
}

}  // namespace KC
