/*
 * Collides a group of child shapes as one. When the children are all spheres, their centres and
 * radii are copied into a table sorted by octant, and boxes, triangles and other tabled compounds
 * are tested against that table; otherwise the work is passed to the children in order. The table
 * is a copy, so a change to the children takes effect there only after UpdateBounds, and Finalize
 * must first have judged whether they are all spheres. The compound owns both its children and its
 * table.
 */
#include "kcollide/shape/ShapeCompound.h"

#include "kcollide/body/Body.h"
#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/shape/ShapeBox.h"

#include <algorithm>
#include <cmath>

namespace KC {

namespace {

struct WorldSphere {
  Vector3 centre;
  float radius;
};

// Contacts of sphere compounds lean toward the horizontal: y is raised to the
// fifth power and the normal renormalised.
Vector3 Flatten(const Vector3& n) {
  // An odd power keeps the sign of y. A normal of (0.6, 0.8, 0) becomes (0.6, 0.328, 0), about
  // (0.88, 0.48, 0) once normalised; one pointing straight up is unchanged.
  const float y2 = n.y * n.y;
  return NormalizeOr(Vector3(n.x, y2 * y2 * n.y, n.z), n);
}

// The spheres of a table that touch a box given in its own frame (centre and
// half extents), carried to the world by `own`.
int FilterSpheres(const SphereOctants& table, const Matrix4& own, const Matrix4& boxFrame, const float* boxCentre,
                  const float* boxHalf, WorldSphere* out) {
  Matrix4 inverse;
  Matrix4::InverseRigid(inverse, boxFrame);
  int kept = 0;
  const int n = static_cast<int>(table.sphereCount);
  for (int i = 0; i < n; ++i) {
    const float* s = &table.spheres[4 * static_cast<size_t>(i)];
    const Vector3 world = TransformPoint(own, Vector3(s[0], s[1], s[2]));
    const Vector3 local = TransformPoint(inverse, world);
    bool inside = true;
    // The box is grown by the radius on each axis, a coarse test that lets some near misses
    // through at corners: with half extents 1 and radius 0.5, a centre at (1.4, 1.4, 1.4) passes
    // though the corner is 0.69 away. The exact test comes later.
    for (int a = 0; a < 3; ++a) inside &= std::fabs(boxCentre[a] - Get(local, a)) <= boxHalf[a] + s[3];
    if (!inside) continue;
    // `out` has kMaxTableSpheres places, so further spheres are reported and left out.
    if (kept == kMaxTableSpheres) {
      ReportLimit(Limit::SphereTable, "the sphere compound's scratch store");
      break;
    }
    out[kept++] = {world, s[3]};
  }
  return kept;
}

// Visits the children in order, each writing behind the others, until the
// array is full.
template <typename Call>
int VisitChildren(const std::vector<kpShape*>& children, int capacity, Call call) {
  int total = 0;
  for (const kpShape* c : children) {
    // Checked before a child is visited, so an array filled exactly by the last child is not
    // reported.
    if (total >= capacity) {
      ReportLimit(Limit::ShapeContacts, "a shape pair's contact array");
      break;
    }
    total += call(*c, total);
  }
  return total;
}

// Touching boxes count as overlapping, so a flat triangle's box, with no thickness on one axis,
// can still pass.
bool BoxesOverlap(const Vector3& aMin, const Vector3& aMax, const Vector3& bMin, const Vector3& bMax) {
  return aMin.x <= bMax.x && bMin.x <= aMax.x && aMin.y <= bMax.y && bMin.y <= aMax.y && aMin.z <= bMax.z &&
         bMin.z <= aMax.z;
}

}  // namespace

kpShapeCompound::~kpShapeCompound() {
  delete sphereTable;
  DeleteChildren();
}

void kpShapeCompound::DeleteChildren() {
  for (kpShape* c : children) delete c;
  children.clear();
}

// Call after the set of children changes. The type check comes first because UpdateBounds builds
// the table only when `allSpheres` is set.
void kpShapeCompound::Finalize() {
  allSpheres = 1;
  for (const kpShape* c : children) {
    if (c->type != kShapeSphere) allSpheres = 0;
  }
  UpdateBounds();
}

// Merges the children's bounds through their low and high ends. No children gives a zero box at
// the origin.
void kpShapeCompound::UpdateBounds() {
  if (children.empty()) {
    for (int i = 0; i < 3; ++i) boundsCentre[i] = boundsHalfExtents[i] = 0.0f;
  } else {
    float lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
      lo[i] = children[0]->boundsCentre[i] - children[0]->boundsHalfExtents[i];
      hi[i] = children[0]->boundsCentre[i] + children[0]->boundsHalfExtents[i];
    }
    for (size_t c = 1; c < children.size(); ++c) {
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], children[c]->boundsCentre[i] - children[c]->boundsHalfExtents[i]);
        hi[i] = std::max(hi[i], children[c]->boundsCentre[i] + children[c]->boundsHalfExtents[i]);
      }
    }
    for (int i = 0; i < 3; ++i) {
      boundsCentre[i] = (hi[i] + lo[i]) * 0.5f;
      boundsHalfExtents[i] = (hi[i] - lo[i]) * 0.5f;
    }
  }
  // Comes last because the octants are split at the centre just computed.
  if (allSpheres) BuildSphereTable();
}

// Brings the sphere children's bounds back to their centres after these have moved. The compound's
// own bounds and table are not touched, so UpdateBounds has to follow.
void kpShapeCompound::SyncSphereCentres() {
  for (kpShape* c : children) {
    if (c->type != kShapeSphere) continue;
    auto* s = static_cast<kpShapeSphere*>(c);
    for (int i = 0; i < 3; ++i) s->boundsCentre[i] = s->centre[i];
  }
}

// Requires every child to be a sphere, since the children are cast without a check. One pass per
// octant places its spheres side by side: if the first octant holds 3 and the second 2, they start
// at 0 and 3.
void kpShapeCompound::BuildSphereTable() {
  if (!sphereTable) sphereTable = new SphereOctants();
  // A table made for fewer children grows with them rather than overflowing.
  if (sphereTable->sphereCount != children.size()) {
    sphereTable->sphereCount = static_cast<uint32_t>(children.size());
    sphereTable->spheres.assign(4 * children.size(), 0.0f);
  }
  uint32_t placed = 0;
  for (uint32_t octant = 0; octant < 8; ++octant) {
    SphereOctant& o = sphereTable->octants[octant];
    o = SphereOctant();
    o.first = placed;
    for (const kpShape* c : children) {
      const auto* s = static_cast<const kpShapeSphere*>(c);
      // One bit per axis: x gives 1, z gives 2, y gives 4. A centre beyond the middle in x and y
      // only has code 5. A centre exactly on the middle counts as the low side, so each sphere
      // lands in one octant.
      const uint32_t code = (s->centre[0] > boundsCentre[0] ? 1u : 0u) | (s->centre[2] > boundsCentre[2] ? 2u : 0u) |
                            (s->centre[1] > boundsCentre[1] ? 4u : 0u);
      if (code != octant) continue;
      float* out = &sphereTable->spheres[4 * static_cast<size_t>(placed)];
      out[0] = s->centre[0];
      out[1] = s->centre[1];
      out[2] = s->centre[2];
      out[3] = s->radius;
      for (int i = 0; i < 3; ++i) {
        const float lo = s->centre[i] - s->radius, hi = s->centre[i] + s->radius;
        // The first sphere sets the limits and later ones widen them, so the octant's starting
        // values play no part.
        o.minimum[i] = o.count == 0 ? lo : std::min(o.minimum[i], lo);
        o.maximum[i] = o.count == 0 ? hi : std::max(o.maximum[i], hi);
      }
      ++o.count;
      ++placed;
    }
  }
}

int kpShapeCompound::Collide(Contact* out, const Matrix4& own, const Matrix4& other, const kpShape& shape, bool flip,
                             int capacity) const {
  return shape.CollideCompound(out, other, own, *this, !flip, capacity);
}

// Goes child by child even when there is a table. `flip` is passed on unchanged because the
// compound's place in the pair is also its children's.
int kpShapeCompound::CollideSphere(Contact* out, const Matrix4& own, const Matrix4& other,
                                   const kpShapeSphere& sphere, bool flip, int capacity) const {
  return VisitChildren(children, capacity, [&](const kpShape& c, int total) {
    return c.CollideSphere(out + total, own, other, sphere, flip, capacity - total);
  });
}

int kpShapeCompound::CollideBox(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeBox& box,
                                bool flip, int capacity) const {
  if (!sphereTable) {
    return VisitChildren(children, capacity, [&](const kpShape& c, int total) {
      return c.CollideBox(out + total, own, other, box, flip, capacity - total);
    });
  }
  const Matrix4 boxWorld = box.local * other;
  WorldSphere spheres[kMaxTableSpheres];
  // The filter works in the box's own frame, hence the unrotated centre and half extents together
  // with `boxWorld`.
  const int kept = FilterSpheres(*sphereTable, own, boxWorld, box.boxCentre, box.boxHalfExtents, spheres);
  float boxData[6];
  box.BoxData(boxData);
  int total = 0;
  for (int i = 0; i < kept; ++i) {
    if (total >= capacity) {
      ReportLimit(Limit::ShapeContacts, "a shape pair's contact array");
      break;
    }
    Matrix4 frame;
    // The centre is already in world space and a sphere has no orientation, so a plain translation
    // is enough.
    frame.SetTranslation(spheres[i].centre);
    // Asks for one contact per sphere, which the check above has made room for.
    const int k = CollideSphereBox(spheres[i].radius, frame, boxData, boxWorld, out + total, 1);
    if (k) out[total].normal = Flatten(out[total].normal);
    total += k;
  }
  if (flip) FlipNormals(out, total);
  return total;
}

// Uses the tables only if both compounds have one; otherwise each child meets each child of the
// other while there is room, and the nested visits share one output array.
int kpShapeCompound::CollideCompound(Contact* out, const Matrix4& own, const Matrix4& other,
                                     const kpShapeCompound& compound, bool flip, int capacity) const {
  if (!sphereTable || !compound.sphereTable) {
    return VisitChildren(children, capacity, [&](const kpShape& c1, int done) {
      return VisitChildren(compound.children, capacity - done, [&](const kpShape& c2, int total) {
        return c1.Collide(out + done + total, own, other, c2, flip, capacity - done - total);
      });
    });
  }
  WorldSphere mine[kMaxTableSpheres];
  WorldSphere theirs[kMaxTableSpheres];
  // Each side is first cut down to the spheres near the other's bounds, which shortens the
  // pairwise loop below.
  const int nMine = FilterSpheres(*sphereTable, own, other, compound.boundsCentre, compound.boundsHalfExtents, mine);
  const int nTheirs = FilterSpheres(*compound.sphereTable, other, own, boundsCentre, boundsHalfExtents, theirs);
  int total = 0;
  for (int i = 0; i < nMine && total < 128; ++i) {
    for (int j = 0; j < nTheirs; ++j) {
      const Vector3 d = mine[i].centre - theirs[j].centre;
      const float sum = mine[i].radius + theirs[j].radius;
      const float d2 = d.LengthSquared();
      // Spheres that just touch make no contact.
      if (!(d2 < sum * sum)) continue;
      if (total >= capacity) {
        ReportLimit(Limit::ShapeContacts, "a shape pair's contact array");
        // Ends the outer loop as well, since `break` leaves only the inner one.
        i = nMine;
        break;
      }
      // Coincident centres have no direction: take up.
      Vector3 n(0.0f, 1.0f, 0.0f);
      float dist = 0.0f;
      if (d2 > 0.0f) {
        const float inv = RSqrt(d2);
        n = d * inv;
        // The squared distance times the inverse root is the distance itself, so one root serves
        // both results.
        dist = d2 * inv;
      }
      Contact& c = out[total++];
      c.normal = Flatten(n);
      c.depth = sum - dist;
      // Midway between the two deepest surface points, using the unflattened normal. Radii 1 and
      // 0.5 with centres at x 1.2 and 0 give points at 0.2 and 0.5, so position 0.35 and depth
      // 0.3.
      c.position = ((mine[i].centre - n * mine[i].radius) + (theirs[j].centre + n * theirs[j].radius)) * 0.5f;
    }
  }
  // The normal was built from `theirs` towards `mine`. Negating it when `own` comes first makes it
  // point from the pair's first shape to its second in both cases.
  if (!flip) FlipNormals(out, total);
  return total;
}

// With a table, narrows in steps: octants against the box around all the triangles, then against
// single triangles, and then each sphere against the triangles its octant kept. Without one, each
// child tests the whole list while room remains.
int kpShapeCompound::CollideTriangles(const Body& body, const TriangleRecord* triangles, int count, Contact* out,
                                      int maxContacts) const {
  if (!sphereTable) {
    int total = 0;
    for (const kpShape* c : children) {
      if (total >= maxContacts) break;
      total += c->CollideTriangles(body, triangles, count, out + total, maxContacts - total);
    }
    return total;
  }
  if (count < 1 || maxContacts < 1) return 0;
  if (count > kMaxTableTriangles) {
    ReportLimit(Limit::TriangleContacts, "the sphere compound's triangle store");
    // The scratch arrays below have a fixed size, so triangles beyond it are left out after the
    // report.
    count = kMaxTableTriangles;
  }
  const Matrix4 transform = body.GetTransform();
  Matrix4 inverse;
  Matrix4::InverseRigid(inverse, transform);
  Vector3 triMin[kMaxTableTriangles], triMax[kMaxTableTriangles];
  Vector3 worldMin[kMaxTableTriangles], worldMax[kMaxTableTriangles];
  Vector3 unionMin, unionMax;
  for (int t = 0; t < count; ++t) {
    const Vector3 w0 = triangles[t].V0(), w1 = triangles[t].V1(), w2 = triangles[t].V2();
    worldMin[t] = Min(Min(w0, w1), w2);
    worldMax[t] = Max(Max(w0, w1), w2);
    // Octant boxes are in the body's frame, so the triangles need boxes there too. The world boxes
    // serve the sphere test, where centres are in world space.
    const Vector3 a = TransformPoint(inverse, w0), b = TransformPoint(inverse, w1), c = TransformPoint(inverse, w2);
    triMin[t] = Min(Min(a, b), c);
    triMax[t] = Max(Max(a, b), c);
    // The first triangle starts the union; otherwise the origin would be drawn into it.
    unionMin = t == 0 ? triMin[t] : Min(unionMin, triMin[t]);
    unionMax = t == 0 ? triMax[t] : Max(unionMax, triMax[t]);
  }
  const Vector3 v = body.motion.linearVelocity;
  const Vector3 w = body.motion.angularVelocity;
  const Vector3 position = body.GetPosition();
  int listed[kMaxTableTriangles];
  int total = 0;
  for (const SphereOctant& o : sphereTable->octants) {
    if (o.count == 0) continue;
    const Vector3 oMin(o.minimum[0], o.minimum[1], o.minimum[2]);
    const Vector3 oMax(o.maximum[0], o.maximum[1], o.maximum[2]);
    if (!BoxesOverlap(oMin, oMax, unionMin, unionMax)) continue;
    int nListed = 0;
    for (int t = 0; t < count; ++t) {
      if (BoxesOverlap(oMin, oMax, triMin[t], triMax[t])) listed[nListed++] = t;
    }
    if (nListed == 0) continue;
    for (uint32_t s = o.first; s < o.first + o.count; ++s) {
      const float* sp = &sphereTable->spheres[4 * static_cast<size_t>(s)];
      const Vector3 centre = TransformPoint(transform, Vector3(sp[0], sp[1], sp[2]));
      const Vector3 r(sp[3], sp[3], sp[3]);
      const Vector3 sMin = centre - r, sMax = centre + r;
      // Velocity of this sphere's centre, the spin acting on its offset from the body's position.
      const Vector3 vc = v + w.Cross(centre - position);
      Matrix4 frame;
      frame.SetTranslation(centre);
      for (int l = 0; l < nListed; ++l) {
        const int t = listed[l];
        // A sphere is smaller than its octant, so many listed triangles can still be dropped here
        // cheaply.
        if (!BoxesOverlap(sMin, sMax, worldMin[t], worldMax[t])) continue;
        if (total >= maxContacts) {
          ReportLimit(Limit::TriangleContacts, "a body's triangle contact array");
          return total;
        }
        const int k = CollideSphereTriangle(sp[3], frame, vc, triangles[t], out + total, 1);
        // Does nothing when the sphere missed and k is 0.
        FinishTriangleContacts(out + total, k, body, triangles[t].material);
        total += k;
      }
    }
  }
  return total;
}

// The children carry their own offsets, so they share the compound's transform.
void kpShapeCompound::DebugDraw(const Matrix4& transform, const uint32_t& colour, kpDebugVisualizer& visualizer) const {
  for (const kpShape* c : children) c->DebugDraw(transform, colour, visualizer);
}

// Makes a deep copy. The source must be another object, because the old children are deleted
// before the source's are read. Children that Clone cannot copy are left out.
void kpShapeCompound::CopyFrom(const kpShape& source) {
  CopyBounds(source);
  if (source.type != kShapeCompound) return;
  const auto& s = static_cast<const kpShapeCompound&>(source);
  DeleteChildren();
  for (const kpShape* c : s.children) {
    if (kpShape* clone = Clone(*c)) children.push_back(clone);
  }
  allSpheres = s.allSpheres;
  if (s.sphereTable) {
    // The table holds values and no pointers to children, so it can be copied as it stands; an
    // existing one is reused.
    if (!sphereTable) sphereTable = new SphereOctants();
    *sphereTable = *s.sphereTable;
  } else {
    // A table that no longer matches the children would be read past its end.
    delete sphereTable;
    sphereTable = nullptr;
  }
}

}  // namespace KC
