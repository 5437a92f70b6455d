#pragma once
// The oriented box shape, box transforms and the box shapes of car parts.

#include "kcollide/shape/Shape.h"

namespace KC {

class kpShapeBox : public kpShape {
 public:
  kpShapeBox();
  // Six floats: centre, then half extents; they are also the bounds.
  explicit kpShapeBox(const float* centreAndHalfExtents);
  // The bounds enclose the box carried through `local`.
  kpShapeBox(const float* centreAndHalfExtents, const Matrix4& local);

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

  // Centre and half extents as six floats.
  void BoxData(float* out) const;
  const float* BoundsData(float* out) const;

  float boxCentre[3] = {0, 0, 0};
  float boxHalfExtents[3] = {0, 0, 0};
  Matrix4 local;
};

// Box record: centre (3 floats) then half extents (3 floats).
// The box around a box carried through a matrix: the centre is mapped as a
// point; each half extent j is the sum over i of |half extent i x m(i, j)|.
void TransformBox(float* out, const Matrix4& matrix, const float* centre, const float* halfExtent);
void TransformMinMaxBox(float* out, const Matrix4& matrix, const float* minimum, const float* maximum);

// The collision record of a car part or camera collision object.
struct PartCollision {
  float box[6] = {0, 0, 0, 0, 0, 0};
  float halfExtent[4] = {0, 0, 0, 0};
  float inverseHalfExtent[4] = {0, 0, 0, 0};
  kpShape* shape = nullptr;
};

void SetBoxShape(PartCollision& record, const float* box);
void ReleaseShape(PartCollision& record);

struct BoxExtents {
  // halfExtent = (x, y, z, 0), inverseHalfExtent their full-precision
  // reciprocals (a zero extent gives an infinite reciprocal).
  static void Set(PartCollision& record, float x, float y, float z);
};

}  // namespace KC
