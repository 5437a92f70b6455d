#pragma once
// A bounding-volume tree of static level content as the visibility set uses
// it: leaves are boxes with a user pointer and the culling cell of their
// centre, and queries return the user pointers of the leaves a frustum record
// does not reject. The physics' quantised trees stand behind it.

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

  virtual ~StaticTree() = default;
  // Inserts a leaf of the box (centre, half extents); returns its id (>= 0).
  virtual int32_t Insert(const KCORE::Vector3& centre, const KCORE::Vector3& halfExtent, uint32_t cell,
                         void* user) = 0;
  virtual void Remove(int32_t leaf) = 0;
  // Rebuilds the tree from its leaves, in groups of at most switchOver leaves.
  virtual void Rebuild(uint32_t switchOver) = 0;
  virtual uint32_t GetLeafCount() const = 0;
  // The user pointers of at most maximum leaves not rejected; returns the count.
  virtual uint32_t QueryFrustum(Query query, const KCORE::Frustum& frustum, const CellBitset& cells, void** out,
                                uint32_t maximum) = 0;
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
