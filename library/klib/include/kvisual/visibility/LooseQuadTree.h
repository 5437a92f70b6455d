#pragma once
// A complete quad tree over the x-z plane for instances that move: every node
// exists from the start, so moving never allocates. Nodes are loose (grown by
// the looseness on x and z); leaves refit to the spheres of their entries
// after they change. Nodes of a level are stored in groups of four siblings.

#include <cstdint>
#include <memory>
#include <vector>

#include "kcore/math/Vector.h"

namespace KVISUAL {

struct ModelInstance;

class LooseQuadTree {
 public:
  static constexpr uint32_t kNoLeaf = 0x7FFFFFFF;
  static constexpr uint32_t kEntriesPerBlock = 20480;

  struct Entry {
    Entry* next = nullptr;
    Entry* previous = nullptr;
    ModelInstance* instance = nullptr;
    uint32_t leaf = kNoLeaf;
    KCORE::Vector3 centre;
    float radius = 0.0f;
  };

  struct Node {
    KCORE::Vector3 centre;
    KCORE::Vector3 halfExtent;
    Node* children = nullptr;  // the first of four siblings; null for a leaf
    Node* parent = nullptr;
    Entry* entries = nullptr;  // a leaf's list
  };

  LooseQuadTree() = default;
  LooseQuadTree(const LooseQuadTree&) = delete;
  LooseQuadTree& operator=(const LooseQuadTree&) = delete;

  // Builds every node between the corners: levels halve until a leaf would be
  // smaller than 2 * looseness + 64 on x or z.
  void Init(const KCORE::Vector3& minimum, const KCORE::Vector3& maximum, float looseness);

  // Files the instance by its level-of-detail sphere placed by its source
  // matrix; the instance's tree handle becomes its entry.
  Entry* Insert(ModelInstance* instance);
  void Remove(ModelInstance* instance);
  // Recomputes the entry's centre and moves it to the leaf of the new centre.
  void Move(Entry* entry);
  // Boxes of changed, non-empty leaves become the union of their spheres.
  void Refit();
  // Lets go of every entry: their instances are left in no tree.
  void DetachAll();

  // Index (in its level's storage) of the leaf holding a point; points off
  // the tree fall in the nearest edge leaf.
  uint32_t LeafOf(const KCORE::Vector3& point) const;
  uint32_t GetDepth() const { return depth_; }
  uint32_t GetResolution() const { return resolution_; }
  uint32_t GetNodeCount() const { return static_cast<uint32_t>(nodes_.size()); }
  const Node* GetRoot() const { return nodes_.empty() ? nullptr : &nodes_[0]; }
  const Node& GetLeaf(uint32_t index) const { return nodes_[leafLevel_ + index]; }
  bool IsLeaf(const Node* node) const { return node->children == nullptr; }
  size_t GetLiveEntries() const { return live_; }

  static Entry* EntryOf(const ModelInstance* instance);

 private:
  void Place(Entry* entry);
  void Unlink(Entry* entry);
  void MarkChanged(uint32_t leaf);
  KCORE::Vector3 CentreOf(const ModelInstance* instance) const;
  Entry* TakeEntry();

  std::vector<Node> nodes_;
  size_t leafLevel_ = 0;
  std::vector<uint8_t> changed_;
  uint32_t depth_ = 0;
  uint32_t resolution_ = 0;
  bool dirty_ = false;
  KCORE::Vector3 origin_;
  KCORE::Vector3 reciprocalLeafSize_;
  KCORE::Vector3 leafSize_;
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  std::vector<Entry*> free_;
  size_t live_ = 0;
};

// Index of node (x, z) within a level of r x r nodes.
inline uint32_t QuadNodeIndex(uint32_t x, uint32_t z, uint32_t r) {
  return 4 * ((z >> 1) * (r / 2) + (x >> 1)) + 2 * (z & 1) + (x & 1);
}

}  // namespace KVISUAL
