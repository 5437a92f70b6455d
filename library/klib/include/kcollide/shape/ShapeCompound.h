#pragma once
// A shape of child shapes sharing their body's frame. A compound made only of
// spheres keeps them in a table sorted into eight octants around its centre
// and takes fast paths against a box, another all-sphere compound and a
// triangle list.

#include "kcollide/shape/Shape.h"

#include <vector>

namespace KC {

struct SphereOctant {
  float minimum[4] = {0, 0, 0, 0};
  float maximum[4] = {0, 0, 0, 0};
  uint32_t first = 0;
  uint32_t count = 0;
};

struct SphereOctants {
  std::vector<float> spheres;  // centre x, y, z (body frame) and radius per sphere
  uint32_t sphereCount = 0;    // the number of children when the table was made
  SphereOctant octants[8];
};

// Spheres a table path takes from one compound; more are left out and reported.
constexpr int kMaxTableSpheres = 1024;
// Triangles the sphere-table path takes from one list.
constexpr int kMaxTableTriangles = 256;

class kpShapeCompound : public kpShape {
 public:
  kpShapeCompound() { type = kShapeCompound; }
  ~kpShapeCompound() override;
  kpShapeCompound(const kpShapeCompound&) = delete;
  kpShapeCompound& operator=(const kpShapeCompound&) = delete;

  void Reserve(int n) { children.reserve(static_cast<size_t>(n)); }
  // The compound owns the child.
  void AddChild(kpShape* child) { children.push_back(child); }
  // allSpheres, the bounds and, for spheres, the table.
  void Finalize();
  // Bounds from the children (an empty compound has zero bounds); rebuilds
  // the sphere table when allSpheres is set.
  void UpdateBounds();
  // Every child's bounds centre from its sphere centre.
  void SyncSphereCentres();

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

  std::vector<kpShape*> children;
  uint32_t allSpheres = 0;
  SphereOctants* sphereTable = nullptr;

 private:
  void BuildSphereTable();
  void DeleteChildren();
};

}  // namespace KC
