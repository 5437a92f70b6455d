/*
 * Holds the shape code common to the collision types, and the sphere. A pair is resolved by double
 * dispatch: CollideShapes calls Collide on the first shape, which calls the second shape's method
 * for the first one's type. Each such swap exchanges the transforms and inverts `flip`, so the
 * normals come out the same way round whichever shape does the work. Triangle contacts take
 * another path, straight from a body's shape, and are completed with velocities and material
 * afterwards.
 */
#include "kcollide/shape/Shape.h"

#include "kcollide/body/Body.h"
#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/shape/ShapeCompound.h"

namespace KC {

void FlipNormals(Contact* contacts, int n) {
  for (int i = 0; i < n; ++i) contacts[i].normal = -contacts[i].normal;
}

// Needs the positions to be filled in already, since the body's velocity depends on the point. The
// triangle's side gets zero velocity because it does not move.
void FinishTriangleContacts(Contact* contacts, int n, const Body& body, uint32_t material) {
  for (int i = 0; i < n; ++i) {
    contacts[i].velocity1 = body.PointVelocity(contacts[i].position);
    contacts[i].velocity2 = Vector3();
    contacts[i].material = material;
  }
}

void kpShape::CopyBounds(const kpShape& source) {
  for (int i = 0; i < 3; ++i) {
    boundsCentre[i] = source.boundsCentre[i];
    boundsHalfExtents[i] = source.boundsHalfExtents[i];
  }
}

// Builds an empty shape of the same type and lets CopyFrom fill it; a compound clones its children
// through here in turn. The caller owns the result, which is null for a type not listed.
kpShape* kpShape::Clone(const kpShape& source) {
  kpShape* shape = nullptr;
  switch (source.type) {
    case kShapeSphere: shape = new kpShapeSphere(); break;
    case kShapeBox: shape = new kpShapeBox(); break;
    case kShapeCompound: shape = new kpShapeCompound(); break;
    case kShapeTriangleMesh: shape = new kpShapeTriangleMesh(nullptr); break;
    default: return nullptr;
  }
  shape->CopyFrom(source);
  return shape;
}

kpShapeSphere::kpShapeSphere(float r, const float* c) {
  type = kShapeSphere;
  radius = r;
  for (int i = 0; i < 3; ++i) {
    centre[i] = c[i];
    // Goes through the low and high ends, as for a box given by its corners: centre 10 and radius
    // 2 give 8 and 12, then centre 10 and half extent 2.
    boundsCentre[i] = ((c[i] + r) + (c[i] - r)) * 0.5f;
    boundsHalfExtents[i] = ((c[i] + r) - (c[i] - r)) * 0.5f;
  }
}

// With `flip` false `own` is the first shape of the pair, with `flip` true the second. The
// helper's normals already suit the second case, so only the first is negated.
int kpShapeSphere::CollideSphere(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeSphere& sphere,
                                 bool flip, int capacity) const {
  if (capacity < 1) return 0;
  const int n = CollideSphereSphere(radius, FrameAt(own, Centre()), sphere.radius, FrameAt(other, sphere.Centre()),
                                    out, 8);
  if (!flip) FlipNormals(out, n);
  return n;
}

int kpShapeSphere::CollideBox(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeBox& box,
                              bool flip, int capacity) const {
  if (capacity < 1) return 0;
  float bounds[6];
  const int n = CollideSphereBox(radius, FrameAt(own, Centre()), box.BoundsData(bounds), other, out, 8);
  // The opposite condition to CollideSphere, because this helper takes the sphere first whichever
  // shape leads the pair.
  if (flip) FlipNormals(out, n);
  return n;
}

// The compound does the work, so the roles are exchanged and `flip` is inverted to match.
int kpShapeSphere::CollideCompound(Contact* out, const Matrix4& own, const Matrix4& other,
                                   const kpShapeCompound& compound, bool flip, int capacity) const {
  return compound.CollideSphere(out, other, own, *this, !flip, capacity);
}

int kpShapeSphere::Collide(Contact* out, const Matrix4& own, const Matrix4& other, const kpShape& shape, bool flip,
                           int capacity) const {
  return shape.CollideSphere(out, other, own, *this, !flip, capacity);
}

int kpShapeSphere::CollideTriangles(const Body& body, const TriangleRecord* triangles, int count, Contact* out,
                                    int maxContacts) const {
  if (count < 1 || maxContacts < 1) return 0;
  const Matrix4 transform = body.GetTransform();
  const Matrix4 frame = FrameAt(transform, Centre());
  // Velocity of the sphere's centre, not the body's: the spin acts on the centre's offset turned
  // into world axes.
  const Vector3 vc = body.motion.linearVelocity + body.motion.angularVelocity.Cross(RotateVector(transform, Centre()));
  int total = 0;
  for (int i = 0; i < count; ++i) {
    const int k = CollideSphereTriangle(radius, frame, vc, triangles[i], out + total, 8);
    FinishTriangleContacts(out + total, k, body, triangles[i].material);
    total += k;
    if (total >= maxContacts) return total;
  }
  return total;
}

void kpShapeSphere::DebugDraw(const Matrix4& transform, const uint32_t& colour, kpDebugVisualizer& visualizer) const {
  visualizer.DrawSphere(radius, FrameAt(transform, Centre()), colour);
}

void kpShapeSphere::CopyFrom(const kpShape& source) {
  // Bounds are taken over even when the types differ; the sphere's own fields are not.
  CopyBounds(source);
  if (source.type != kShapeSphere) return;
  const auto& s = static_cast<const kpShapeSphere&>(source);
  for (int i = 0; i < 3; ++i) centre[i] = s.centre[i];
  radius = s.radius;
}

int CollideShapes(Contact* out, const Matrix4& transform1, const kpShape& shape1, const Matrix4& transform2,
                  const kpShape& shape2, int capacity) {
  return shape1.Collide(out, transform1, transform2, shape2, false, capacity);
}

}  // namespace KC
