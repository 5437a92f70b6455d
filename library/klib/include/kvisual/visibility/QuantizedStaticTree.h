#pragma once
// The static tree: boxes on the physics' 1/256-unit grid (grown by one step,
// so truncation never loses a sliver at a frustum's edge) in a binary
// bounding-volume tree with 32-bit indices, so a level holds as many leaves
// as memory allows. Leaves carry their culling cell as a 16-bit tag (the cell
// bitset filters on it) and, for models, their reach for the distance rules.
//
// Changes go to a linked tree: new leaves wait until the next query, removal
// or rebuild, and then are built in top down with the rest (when they are
// many) or inserted by surface area. The first query after a change lays the
// tree out depth first in one array, subtrees of up to 63 leaves as one
// bucket of leaves side by side (largest radius first) right after its node,
// tested four at a time; each node holds the box its planes see, the box of
// its leaves' points and the largest radius and draw distance below it. A
// query passes down which planes and occluders still cut a node: a node
// wholly inside a plane drops it for its subtree, one wholly outside an
// occluder's volume drops that occluder, and the distance rules prune a
// subtree none of whose points can pass. Those shortcuts are taken only with
// a margin above the rounding of the tests, so a query returns exactly the
// leaves that the plain per-leaf tests accept. A subtree that no plane,
// occluder, cell or distance rule can cut any more is taken whole.

#include <cstdint>
#include <vector>

#include "kvisual/visibility/StaticTree.h"

namespace KVISUAL {

class QuantizedStaticTree final : public StaticTree {
 public:
  // Leaf ids stay below 2^26 (67 million): a query's buckets address them
  // in 26 bits, and instance handles keep bit 31 as a mark.
  static constexpr uint32_t kMaxLeaves = (1u << 26) - 1;

  QuantizedStaticTree() = default;

  int32_t Insert(const KCORE::Vector3& centre, const KCORE::Vector3& halfExtent, uint32_t cell, void* user,
                 const Reach* reach = nullptr) override;
  // Nothing for an id that is not a live leaf of this tree.
  void Remove(int32_t leaf) override;
  // A top-down rebuild, laid out for queries at once; the switch-over count
  // plays no part in this tree.
  void Rebuild(uint32_t switchOver) override;
  uint32_t GetLeafCount() const override { return leafCount_; }
  uint32_t QueryFrustum(Query query, const KCORE::Frustum& frustum, const CellBitset& cells, void** out,
                        uint32_t maximum, const DistanceRule* rule = nullptr) override;

  // A live leaf's grid box (1/256 units) and tag; false for any other id.
  bool GetLeaf(int32_t leaf, int32_t* min, int32_t* max, uint16_t* tag) const;
  // Levels of the tree (0 when empty).
  uint32_t GetDepth();

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  struct Node {
    int32_t min[3];
    int32_t max[3];
    uint32_t parent;
    uint32_t child[2];  // kNone for a leaf
    uint32_t slot;      // a leaf's id; kNone for an inner node
    uint32_t leafCount;
  };
  struct Slot {
    void* user;
    uint32_t node;  // kNone when free
    uint16_t tag;
    Reach reach;
  };
  // Subtrees of at most this many leaves are laid out as one bucket.
  static constexpr uint32_t kBucketSize = 63;
  static constexpr uint32_t kBucketShift = 26;
  static constexpr uint32_t kBucketFirst = (1u << kBucketShift) - 1;
  // One node of the depth-first layout (a cache line).
  struct Flat {
    float centre[3];  // the planes' box
    float half[3];
    float pointCentre[3];  // the box of the leaves' points
    float pointHalf[3];
    float radius;       // the largest below
    float maxDistance;  // the largest below
    uint32_t skip;      // an inner node's second child (its block); kNone in a bucket
    uint32_t bucket;    // leaf count << kBucketShift | first user; kNone for an inner node
  };
  // One cache line of the layout: a node, or a third of a bucket's quad.
  // A bucket's leaves follow its node, four to a quad of three lines, with
  // four lanes of each value side by side, tested at once: their boxes as
  // the per-leaf tests compute them (centre x, y, z, half x | half y, z,
  // point x, y | point z, radius, draw distance, unused); a walk down the
  // tree reads forward through memory. Their users and tags lie in parallel
  // arrays (without gaps), read only for leaves that pass.
  struct Lanes {
    float v[16];
  };
  union alignas(64) Block {
    Flat node;
    Lanes lanes;
  };
  static_assert(sizeof(Block) == 64, "a block is one cache line");
  static constexpr uint32_t kQuadBlocks = 3;
  // A layout node's leaves (users first..end, contiguous by the depth-first
  // layout) and the smallest reach below it: what accepting a whole subtree
  // needs, kept apart so the walk's cache lines stay whole.
  struct Span {
    uint32_t first, end;
    float minRadius;       // NaN when any below is NaN
    float minMaxDistance;  // NaN when any below is NaN
  };

  uint32_t NewNode();
  void FreeNode(uint32_t node);
  void InsertNode(uint32_t leaf);
  void UnlinkNode(uint32_t leaf);
  void Refit(uint32_t node);
  void Link();
  void BuildAll();
  // A leaf's node and the sum of its box's corners (twice its centre).
  struct Centre {
    int64_t twice[3];
    uint32_t node;
  };
  uint32_t BuildTopDown(Centre* leaves, uint32_t count);
  void Lay();

  std::vector<Node> nodes_;
  std::vector<uint32_t> freeNodes_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  std::vector<uint32_t> pending_;  // leaves inserted but not linked yet
  uint32_t root_ = kNone;
  uint32_t leafCount_ = 0;

  // The depth-first layout, rebuilt on the first query after a change.
  std::vector<Block> flat_;
  std::vector<void*> users_;
  std::vector<uint16_t> tags_;
  std::vector<Span> spans_;
  bool laid_ = true;
  uint32_t flatDepth_ = 0;
  // The largest |coordinate| of any box or point: it bounds the rounding.
  float extent_ = 0.0f;
  std::vector<uint32_t> scratch_;
};

// Five quantised trees: the visibility set's own.
StaticTrees MakeQuantizedStaticTrees();

}  // namespace KVISUAL
