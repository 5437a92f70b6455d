#pragma once
// A bounding-volume tree of static level content as the visibility set uses
// it: leaves are boxes with a user pointer and the culling cell of their
// centre, and queries return the user pointers of the leaves a frustum record
// (and, for models, the distance rules) does not reject.

#include <cfloat>
#include <cstdint>
#include <memory>

#include "kcore/math/Frustum.h"
#include "kvisual/visibility/CullingCells.h"

namespace KVISUAL {

class StaticTree {
 public:
  // Which tests a query makes besides the record's six planes.
  enum class Query {
    Full,               // occlusion volumes and the cell bitset
    NoCells,            // occlusion volumes
    ExtraPlanes,        // the masked extra planes
    ExtraPlanesCells,   // the masked extra planes, occlusion volumes and the cell bitset
  };

  // What the distance rules read of a model's leaf: the instance's position,
  // its sphere radius and its maximum draw distance. A static instance keeps
  // them from its insertion on: moving one means removing and adding it.
  struct Reach {
    KCORE::Vector3 point;
    float radius = 0.0f;
    float maxDistance = 0.0f;
  };
  // The distance rules of a query: a leaf passes when the distance d of its
  // point to the reference plane has d < maxDistance and d < radius * scale.
  struct DistanceRule {
    KCORE::Vector4 reference;
    float scale = 0.0f;
  };

  virtual ~StaticTree() = default;
  // Inserts a leaf of the box (centre, half extents); returns its id (>= 0),
  // or -1 when the tree cannot hold it. Leaves without a reach are never
  // queried with distance rules.
  virtual int32_t Insert(const KCORE::Vector3& centre, const KCORE::Vector3& halfExtent, uint32_t cell, void* user,
                         const Reach* reach = nullptr) = 0;
  virtual void Remove(int32_t leaf) = 0;
  // Rebuilds the tree from its leaves, in groups of at most switchOver leaves.
  virtual void Rebuild(uint32_t switchOver) = 0;
  virtual uint32_t GetLeafCount() const = 0;
  // The user pointers of at most maximum leaves not rejected; returns the
  // count. With a rule, only leaves that pass it.
  virtual uint32_t QueryFrustum(Query query, const KCORE::Frustum& frustum, const CellBitset& cells, void** out,
                                uint32_t maximum, const DistanceRule* rule = nullptr) = 0;
};

// The five static trees; each may be absent (its content is then not kept).
struct StaticTrees {
  std::unique_ptr<StaticTree> models;
  std::unique_ptr<StaticTree> horizon;
  std::unique_ptr<StaticTree> antiportals;
  std::unique_ptr<StaticTree> lights;
  std::unique_ptr<StaticTree> clutter;
};

}  // namespace KVISUAL
