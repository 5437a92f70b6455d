/*
 * Collides an oriented box with the other shapes and with triangles, and holds helpers that
 * transform boxes and manage a part's box shape. A box is kept twice: as centre and half extents
 * in its own frame, placed by `local`, and as axis-aligned bounds that already include `local`.
 * Pair tests use the first form against boxes and the second against spheres. Triangles are
 * brought into the box's frame, clipped to its six faces, and the corners left over become
 * contacts.
 */
#include "kcollide/shape/ShapeBox.h"

#include "kcollide/body/Body.h"
#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/shape/ShapeCompound.h"

#include <cmath>

namespace KC {

kpShapeBox::kpShapeBox() { type = kShapeBox; }

// Reads six floats, centre then half extents. Without a local matrix the box and its bounds are
// the same.
kpShapeBox::kpShapeBox(const float* data) {
  type = kShapeBox;
  for (int i = 0; i < 3; ++i) {
    boxCentre[i] = boundsCentre[i] = data[i];
    boxHalfExtents[i] = boundsHalfExtents[i] = data[3 + i];
  }
}

// The box stays in its own frame, while the bounds enclose it after `local`. A unit half-extent
// cube turned 45 degrees about z gets bounds of about 1.414, 1.414 and 1.
kpShapeBox::kpShapeBox(const float* data, const Matrix4& localMatrix) : local(localMatrix) {
  type = kShapeBox;
  for (int i = 0; i < 3; ++i) {
    boxCentre[i] = data[i];
    boxHalfExtents[i] = data[3 + i];
  }
  float bounds[6];
  TransformBox(bounds, local, boxCentre, boxHalfExtents);
  for (int i = 0; i < 3; ++i) {
    boundsCentre[i] = bounds[i];
    boundsHalfExtents[i] = bounds[3 + i];
  }
}

void kpShapeBox::BoxData(float* out) const {
  for (int i = 0; i < 3; ++i) {
    out[i] = boxCentre[i];
    out[3 + i] = boxHalfExtents[i];
  }
}

// Returns its argument so that the call can stand inside another call's argument list.
const float* kpShapeBox::BoundsData(float* out) const {
  for (int i = 0; i < 3; ++i) {
    out[i] = boundsCentre[i];
    out[3 + i] = boundsHalfExtents[i];
  }
  return out;
}

int kpShapeBox::Collide(Contact* out, const Matrix4& own, const Matrix4& other, const kpShape& shape, bool flip,
                        int capacity) const {
  return shape.CollideBox(out, other, own, *this, !flip, capacity);
}

int kpShapeBox::CollideCompound(Contact* out, const Matrix4& own, const Matrix4& other,
                                const kpShapeCompound& compound, bool flip, int capacity) const {
  return compound.CollideBox(out, other, own, *this, !flip, capacity);
}

int kpShapeBox::CollideBox(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeBox& box, bool flip,
                           int capacity) const {
  if (capacity < 1) return 0;
  // Matrices apply left to right: the box's own placement first, then the body's.
  const Matrix4 ownWorld = local * own;
  const Matrix4 otherWorld = box.local * other;
  float a[6], b[6];
  BoxData(a);
  box.BoxData(b);
  // At most 8 contacts are asked for, fewer if the caller has less room.
  const int n = CollideBoxBox(a, ownWorld, b, otherWorld, out, capacity < 8 ? capacity : 8);
  if (!flip) FlipNormals(out, n);
  return n;
}

int kpShapeBox::CollideSphere(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeSphere& sphere,
                              bool flip, int capacity) const {
  if (capacity < 1) return 0;
  float bounds[6];
  // The bounds include `local` already, so `own` is passed without it.
  const int n = CollideSphereBox(sphere.radius, FrameAt(other, sphere.Centre()), BoundsData(bounds), own, out, 8);
  if (!flip) FlipNormals(out, n);
  return n;
}

void kpShapeBox::DebugDraw(const Matrix4& transform, const uint32_t& colour, kpDebugVisualizer& visualizer) const {
  float box[6];
  BoxData(box);
  visualizer.DrawBox(box, local * transform, colour);
}

void kpShapeBox::CopyFrom(const kpShape& source) {
  CopyBounds(source);
  if (source.type != kShapeBox) return;
  const auto& s = static_cast<const kpShapeBox&>(source);
  for (int i = 0; i < 3; ++i) {
    boxCentre[i] = s.boxCentre[i];
    boxHalfExtents[i] = s.boxHalfExtents[i];
  }
  local = s.local;
}

namespace {

// Clips the polygon (at most 9 points) against v[axis] * sign <= h.
int ClipStage(const Vector3* in, int n, Vector3* out, int axis, float sign, float h) {
  // Most planes miss a small triangle, so an untouched polygon is copied through without computing
  // any crossings.
  bool anyOutside = false;
  for (int i = 0; i < n; ++i) anyOutside |= sign * Get(in[i], axis) > h;
  if (!anyOutside) {
    for (int i = 0; i < n; ++i) out[i] = in[i];
    return n;
  }
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const Vector3& p = in[i];
    const Vector3& q = in[(i + 1) % n];
    const float dp = sign * Get(p, axis) - h;
    const float dq = sign * Get(q, axis) - h;
    // A corner exactly on the plane counts as inside and is kept.
    if (dp <= 0.0f) out[count++] = p;
    if ((dp <= 0.0f) != (dq <= 0.0f)) {
      // The ends lie on different sides, so the divisor is not zero. With h 1, an edge from 0 to 4
      // has distances -1 and 3, giving t 0.25 and a new corner at 1.
      const float t = dp * Recip(dp - dq);
      out[count++] = p + (q - p) * t;
    }
  }
  return count;
}

}  // namespace

int kpShapeBox::CollideTriangles(const Body& body, const TriangleRecord* triangles, int count, Contact* out,
                                 int maxContacts) const {
  if (count < 1) return 0;
  // Includes the box's centre, so in this frame the box is centred on the origin and its faces lie
  // at plus and minus h.
  const Matrix4 frame = KCORE::Matrix4::Translation(Vector3(boxCentre[0], boxCentre[1], boxCentre[2])) * local *
                        body.GetTransform();
  Matrix4 inverse;
  Matrix4::InverseRigid(inverse, frame);
  const float h[3] = {boxHalfExtents[0], boxHalfExtents[1], boxHalfExtents[2]};
  int total = 0;
  for (int t = 0; t < count; ++t) {
    const TriangleRecord& tri = triangles[t];
    // Two buffers used in turn as source and target. Each plane adds at most one corner to a
    // convex polygon, so three corners grow to nine at most.
    Vector3 poly[2][10];
    poly[0][0] = TransformPoint(inverse, tri.V0());
    poly[0][1] = TransformPoint(inverse, tri.V1());
    poly[0][2] = TransformPoint(inverse, tri.V2());
    const Vector3 n = (poly[0][1] - poly[0][0]).Cross(poly[0][2] - poly[0][0]);
    // Skips a triangle whose plane misses the box. Both sides scale with the length of n, so it
    // need not be normalised; the negated test also rejects NaN.
    if (!(std::fabs(n.Dot(poly[0][0])) <= std::fabs(n.x) * h[0] + std::fabs(n.y) * h[1] + std::fabs(n.z) * h[2])) {
      continue;
    }
    // The distance to the nearest face measures a box that has sunk past its
    // middle from the wrong side: one nearly through the floor would read as
    // grazing it. Behind the plane, the depth is how far the box reaches
    // behind it along the normal.
    const Vector3 unit = NormalizeOr(n, Vector3(0, 1, 0));
    const float centreAbove = -unit.Dot(poly[0][0]);
    // Example: half extents of 1, an upward normal and a plane at y 0.5 put the centre 0.5 below
    // it, so the depth is 1 + 0.5 = 1.5, where the nearest face would give 0.5.
    const float behind = centreAbove < 0.0f
                             ? std::fabs(unit.x) * h[0] + std::fabs(unit.y) * h[1] + std::fabs(unit.z) * h[2] - centreAbove
                             : 0.0f;
    int k = 3;
    int cur = 0;
    const int axes[6] = {0, 1, 2, 0, 1, 2};
    for (int stage = 0; stage < 6 && k > 0; ++stage) {
      // The first three stages clip the positive faces, the last three the negative ones. The
      // stage's output becomes the next one's input when `cur` flips.
      k = ClipStage(poly[cur], k, poly[1 - cur], axes[stage], stage < 3 ? 1.0f : -1.0f, h[axes[stage]]);
      cur = 1 - cur;
    }
    if (k == 0) continue;
    Vector3 g;
    for (int i = 0; i < k; ++i) g += poly[cur][i];
    g = g * Recip(static_cast<float>(k));
    // Taken from the world-space vertices, so their winding decides which way it points. A
    // triangle with no area falls back to up.
    const Vector3 worldNormal = NormalizeOr((tri.V1() - tri.V0()).Cross(tri.V2() - tri.V0()), Vector3(0, 1, 0));
    for (int i = 0; i < k; ++i) {
      // Draws the corner a quarter of the way to the polygon's middle. Clipped corners often lie
      // on a face, where the depth would be 0; with the middle at 0 and a corner at 1, the contact
      // sits at 0.75.
      const Vector3 p = g + (poly[cur][i] - g) * 0.75f;
      Contact& c = out[total + i];
      c.position = TransformPoint(frame, p);
      c.normal = worldNormal;
      // Distance to the nearest face, the smallest over the three axes.
      float depth = h[0] - std::fabs(p.x);
      depth = std::fmin(depth, h[1] - std::fabs(p.y));
      depth = std::fmin(depth, h[2] - std::fabs(p.z));
      c.depth = std::fmax(depth, behind);
    }
    FinishTriangleContacts(out + total, k, body, tri.material);
    total += k;
    if (total >= maxContacts) break;
  }
  return total;
}

// The centre moves as a point; the half extents add up absolute matrix terms, so the result
// encloses the turned box. A quarter turn about z takes half extents 1, 2, 3 to 2, 1, 3. Sums are
// made in double and rounded once.
void TransformBox(float* out, const Matrix4& m, const float* centre, const float* halfExtent) {
  for (int j = 0; j < 3; ++j) {
    const double c = static_cast<double>(centre[0]) * m.m[j] + static_cast<double>(centre[1]) * m.m[4 + j] +
                     static_cast<double>(centre[2]) * m.m[8 + j] + m.m[12 + j];
    const double e = std::fabs(static_cast<double>(halfExtent[0]) * m.m[j]) +
                     std::fabs(static_cast<double>(halfExtent[1]) * m.m[4 + j]) +
                     std::fabs(static_cast<double>(halfExtent[2]) * m.m[8 + j]);
    out[j] = static_cast<float>(c);
    out[3 + j] = static_cast<float>(e);
  }
}

void TransformMinMaxBox(float* out, const Matrix4& m, const float* minimum, const float* maximum) {
  const float centre[3] = {(minimum[0] + maximum[0]) * 0.5f, (minimum[1] + maximum[1]) * 0.5f,
                           (minimum[2] + maximum[2]) * 0.5f};
  // Negative half extents (minimum above maximum) pass through uncorrected.
  const float half[3] = {(maximum[0] - minimum[0]) * 0.5f, (maximum[1] - minimum[1]) * 0.5f,
                         (maximum[2] - minimum[2]) * 0.5f};
  for (int j = 0; j < 3; ++j) {
    const double c = static_cast<double>(centre[0]) * m.m[j] + static_cast<double>(centre[1]) * m.m[4 + j] +
                     static_cast<double>(centre[2]) * m.m[8 + j] + m.m[12 + j];
    // Only the matrix terms are made absolute, unlike in TransformBox, so the sign of a half
    // extent survives: minimum 3 and maximum 1 give -1 under the identity.
    const double e = static_cast<double>(half[0]) * std::fabs(m.m[j]) +
                     static_cast<double>(half[1]) * std::fabs(m.m[4 + j]) +
                     static_cast<double>(half[2]) * std::fabs(m.m[8 + j]);
    out[j] = static_cast<float>(c);
    out[3 + j] = static_cast<float>(e);
  }
}

// The record owns its shape: the old one is deleted, which does nothing for null, and the new one
// is built from the record's copy of the box.
void SetBoxShape(PartCollision& record, const float* box) {
  for (int i = 0; i < 6; ++i) record.box[i] = box[i];
  delete record.shape;
  record.shape = new kpShapeBox(record.box);
}

void ReleaseShape(PartCollision& record) {
  delete record.shape;
  // Cleared so that a second release, or a later SetBoxShape, does not delete it again.
  record.shape = nullptr;
}

// Keeps the inverses in step with the extents, which must not be zero if the inverses are to be
// finite. The fourth entry is 0 in both arrays, not an inverse.
void BoxExtents::Set(PartCollision& record, float x, float y, float z) {
  record.halfExtent[0] = x;
  record.halfExtent[1] = y;
  record.halfExtent[2] = z;
  record.halfExtent[3] = 0.0f;
  record.inverseHalfExtent[0] = 1.0f / x;
  record.inverseHalfExtent[1] = 1.0f / y;
  record.inverseHalfExtent[2] = 1.0f / z;
  record.inverseHalfExtent[3] = 0.0f;
}

}  // namespace KC
