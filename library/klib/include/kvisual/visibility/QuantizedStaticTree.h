#pragma once
// The static tree over the physics' quantised bounding-volume tree: leaves
// carry a slot of the user pointer table as their word and their culling cell
// as their tag, so the cell bitset is the tree's tag filter.

#include <cstdint>
#include <vector>

#include "kcollide/tree/QuantizedDbvt.h"
#include "kvisual/visibility/StaticTree.h"

namespace KVISUAL {

class QuantizedStaticTree final : public StaticTree {
 public:
  QuantizedStaticTree();

  // -1 when the tree is full (the tree reported it once).
  int32_t Insert(const KCORE::Vector3& centre, const KCORE::Vector3& halfExtent, uint32_t cell, void* user) override;
  // Nothing for an id that is not a live leaf of this tree.
  void Remove(int32_t leaf) override;
  void Rebuild(uint32_t switchOver) override;
  uint32_t GetLeafCount() const override { return static_cast<uint32_t>(tree_.LeafCount()); }
  uint32_t QueryFrustum(Query query, const KCORE::Frustum& frustum, const CellBitset& cells, void** out,
                        uint32_t maximum) override;

  const KC::kpQuantizedDbvt& GetTree() const { return tree_; }

 private:
  KC::kpQuantizedDbvt tree_;
  std::vector<void*> users_;
  std::vector<int32_t> leaves_;  // the leaf of each slot, -1 for a free one
  std::vector<uint32_t> freeSlots_;
  std::vector<uint32_t> words_;
};

// Five quantised trees: the visibility set's own.
StaticTrees MakeQuantizedStaticTrees();

}  // namespace KVISUAL
