#pragma once
// Collision shapes. Pairs are collided by double dispatch: Collide calls the
// argument's operation for its own type with the transforms swapped and `flip`
// inverted, so each pair of types ends in one routine. Typed operations return
// normals from this shape toward the argument shape when `flip` is clear and
// the other way when it is set; through CollideShapes they point from shape 1
// toward shape 2.
//
// Every operation writes at most `capacity` contacts (the narrow-phase calls
// are capped at 8 each); a full array stops adding and says so once.

#include "kcollide/narrow/Contact.h"

#include <cstdint>

namespace KC {

class Body;
class kpDebugVisualizer;
class kpShapeBox;
class kpShapeCompound;
class kpShapeSphere;

// Room a caller of CollideShapes provides by default: the largest count the
// world's pair pass takes from one pair.
constexpr int kShapeContactCapacity = 160;

enum ShapeType : uint32_t { kShapeSphere = 0, kShapeBox = 1, kShapeCompound = 2, kShapeTriangleMesh = 3 };

class kpShape {
 public:
  virtual ~kpShape() = default;
  // The shape placed by the body's transform and moving with its velocities
  // against world-space triangles. Sphere and compound results stop at
  // maxContacts; a box may pass it by up to 8 (one triangle's clip).
  virtual int CollideTriangles(const Body& body, const TriangleRecord* triangles, int count, Contact* out,
                               int maxContacts) const = 0;
  virtual int CollideCompound(Contact* out, const Matrix4& own, const Matrix4& other,
                              const kpShapeCompound& compound, bool flip, int capacity) const = 0;
  virtual int CollideBox(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeBox& box, bool flip,
                         int capacity) const = 0;
  virtual int CollideSphere(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeSphere& sphere,
                            bool flip, int capacity) const = 0;
  virtual int Collide(Contact* out, const Matrix4& own, const Matrix4& other, const kpShape& shape, bool flip,
                      int capacity) const = 0;
  virtual void DebugDraw(const Matrix4& transform, const uint32_t& colour, kpDebugVisualizer& visualizer) const = 0;
  virtual void CopyFrom(const kpShape& source) = 0;

  // A new shape of the source's type filled by CopyFrom; null for an unknown type.
  static kpShape* Clone(const kpShape& source);

  float boundsCentre[3] = {0, 0, 0};
  float boundsHalfExtents[3] = {0, 0, 0};
  uint32_t type = kShapeSphere;

 protected:
  void CopyBounds(const kpShape& source);
};

class kpShapeSphere : public kpShape {
 public:
  kpShapeSphere() { type = kShapeSphere; }
  kpShapeSphere(float radius, const float* centre);

  int CollideTriangles(const Body& body, const TriangleRecord* triangles, int count, Contact* out,
                       int maxContacts) const override;
  int CollideCompound(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeCompound& compound,
                      bool flip, int capacity) const override;
  int CollideBox(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeBox& box, bool flip,
                 int capacity) const override;
  int CollideSphere(Contact* out, const Matrix4& own, const Matrix4& other, const kpShapeSphere& sphere, bool flip,
                    int capacity) const override;
  int Collide(Contact* out, const Matrix4& own, const Matrix4& other, const kpShape& shape, bool flip,
              int capacity) const override;
  void DebugDraw(const Matrix4& transform, const uint32_t& colour, kpDebugVisualizer& visualizer) const override;
  void CopyFrom(const kpShape& source) override;

  Vector3 Centre() const { return Vector3(centre[0], centre[1], centre[2]); }

  float centre[3] = {0, 0, 0};
  float radius = 0.0f;
};

int CollideShapes(Contact* out, const Matrix4& transform1, const kpShape& shape1, const Matrix4& transform2,
                  const kpShape& shape2, int capacity = kShapeContactCapacity);

// Negates the normals of n contacts.
void FlipNormals(Contact* contacts, int n);

// Completes n contacts of a body with a triangle: the body's point velocity,
// zero for the static world, the triangle's material.
void FinishTriangleContacts(Contact* contacts, int n, const Body& body, uint32_t material);

}  // namespace KC
