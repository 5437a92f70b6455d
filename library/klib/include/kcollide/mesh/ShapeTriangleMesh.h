#pragma once
// The static triangle-mesh shape: a kd-tree walked by the queries. It never
// produces contacts itself.

#include "kcollide/mesh/KDTree.h"
#include "kcollide/shape/Shape.h"

namespace KC {

class kpShapeTriangleMesh : public kpShape {
 public:
  static constexpr uint32_t kDebugLeaves = 511;
  static constexpr uint32_t kDebugTriangles = 512;

  // Takes ownership of the tree (null for a clone); the bounds are the
  // tree's grid box dequantised.
  explicit kpShapeTriangleMesh(LKDTree* tree);
  ~kpShapeTriangleMesh() override;
  kpShapeTriangleMesh(const kpShapeTriangleMesh&) = delete;
  kpShapeTriangleMesh& operator=(const kpShapeTriangleMesh&) = delete;

  int CollideTriangles(const Body&, const TriangleRecord*, int, Contact*, int) const override { return 0; }
  int CollideCompound(Contact*, const Matrix4&, const Matrix4&, const kpShapeCompound&, bool, int) const override {
    return 0;
  }
  int CollideBox(Contact*, const Matrix4&, const Matrix4&, const kpShapeBox&, bool, int) const override { return 0; }
  int CollideSphere(Contact*, const Matrix4&, const Matrix4&, const kpShapeSphere&, bool, int) const override {
    return 0;
  }
  int Collide(Contact*, const Matrix4&, const Matrix4&, const kpShape&, bool, int) const override { return 0; }
  // The edges of the triangles of the first kDebugLeaves leaves (at most
  // kDebugTriangles triangles); a shape without a tree draws its bounds.
  void DebugDraw(const Matrix4& transform, const uint32_t& colour, kpDebugVisualizer& visualizer) const override;
  void CopyFrom(const kpShape& source) override { CopyBounds(source); }

  LKDTree* tree = nullptr;
};

}  // namespace KC
