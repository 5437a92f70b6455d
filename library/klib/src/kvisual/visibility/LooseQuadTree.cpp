/*
 * Sorts model instances by centre into the leaves of a quadtree over x and z, whose node boxes
 * start out widened by a looseness margin. Init lays out the nodes and must run before instances
 * can be linked; Insert, Move and Remove then relink entries and mark the touched leaves. Refit
 * later tightens only the marked leaves around their entries, so many changes between two calls
 * cost one pass.
 */
#include "kvisual/visibility/LooseQuadTree.h"

#include <algorithm>
#include <cmath>

#include "kvisual/model/VisualModel.h"
#include "kvisual/visibility/ModelInstance.h"

namespace KVISUAL {
namespace {

// The cell of a coordinate: truncated, clamped into the grid; NaN reads 0.
uint32_t Cell(float offset, float reciprocal, uint32_t resolution) {
  const float f = offset * reciprocal;
  if (!(f > 0.0f)) return 0;
  // Tested before the cast, since converting a float too large for uint32_t is undefined.
  if (f >= static_cast<float>(resolution)) return resolution - 1;
  return std::min(static_cast<uint32_t>(f), resolution - 1);
}

}  // namespace

void LooseQuadTree::Init(const KCORE::Vector3& minimum, const KCORE::Vector3& maximum, float looseness) {
  const float threshold = 2.0f * looseness + 64.0f;
  float sx = maximum.x - minimum.x;
  float sz = maximum.z - minimum.z;
  uint32_t depth = 1;
  size_t count = 1;
  // Both sides halve until either falls below the threshold or depth reaches 12. A 1000 by 1000
  // area with looseness 50 has threshold 164 and stops at 125: depth 4, 1 + 4 + 16 + 64 = 85
  // nodes, 8 leaves a side.
  while (sx >= threshold && sz >= threshold && depth < 12) {
    sx *= 0.5f;
    sz *= 0.5f;
    count += size_t{1} << (2 * depth);
    ++depth;
  }
  depth_ = depth;
  resolution_ = 1u << (depth - 1);
  origin_ = minimum;
  const float height = maximum.y - minimum.y;
  leafSize_ = {sx, height, sz};
  // A flat axis gets reciprocal 0, which puts every point in cell 0 instead of dividing by zero.
  reciprocalLeafSize_ = {sx > 0 ? 1.0f / sx : 0.0f, height > 0 ? 1.0f / height : 0.0f, sz > 0 ? 1.0f / sz : 0.0f};
  // Sized in full before the loop below takes child and parent pointers into it; growing it later
  // would leave them dangling.
  nodes_.assign(count, Node{});
  changed_.assign((size_t{resolution_} * resolution_ + 7) / 8, 0);
  dirty_ = false;

  size_t levelStart = 0;
  for (uint32_t level = 0; level < depth; ++level) {
    const uint32_t r = 1u << level;
    const float nodeX = (maximum.x - minimum.x) / static_cast<float>(r);
    const float nodeZ = (maximum.z - minimum.z) / static_cast<float>(r);
    const size_t nextStart = levelStart + size_t{r} * r;
    for (uint32_t z = 0; z < r; ++z) {
      for (uint32_t x = 0; x < r; ++x) {
        Node& node = nodes_[levelStart + QuadNodeIndex(x, z, r)];
        node.centre = {minimum.x + (static_cast<float>(x) + 0.5f) * nodeX, minimum.y + height * 0.5f,
                       minimum.z + (static_cast<float>(z) + 0.5f) * nodeZ};
        node.halfExtent = {nodeX * 0.5f + looseness, height * 0.5f, nodeZ * 0.5f + looseness};
        if (level + 1 < depth) {
          // The four children lie side by side, so one pointer serves. The formula must match the
          // order QuadNodeIndex gives the next level: for r = 2, x = 1, z = 0 they start at 5 + 4
          // = 9.
          node.children = &nodes_[nextStart + 4 * (size_t{z} * r + x)];
          for (int c = 0; c < 4; ++c) node.children[c].parent = &node;
        }
      }
    }
    if (level + 1 == depth) leafLevel_ = levelStart;
    levelStart = nextStart;
  }
}

LooseQuadTree::Entry* LooseQuadTree::EntryOf(const ModelInstance* instance) {
  return reinterpret_cast<Entry*>(instance->treeHandle);
}

KCORE::Vector3 LooseQuadTree::CentreOf(const ModelInstance* instance) const {
  const KCORE::Vector3 local = instance->lodSet ? instance->lodSet->centre : KCORE::Vector3();
  return instance->source ? instance->source->TransformPoint(local) : local;
}

LooseQuadTree::Entry* LooseQuadTree::TakeEntry() {
  if (free_.empty()) {
    blocks_.push_back(std::make_unique<Entry[]>(kEntriesPerBlock));
    Entry* block = blocks_.back().get();
    // Pushed backwards so that block[0] is handed out first. A block is not resized, so the entry
    // addresses kept in treeHandle stay valid as blocks_ grows.
    for (uint32_t i = kEntriesPerBlock; i-- > 0;) free_.push_back(&block[i]);
  }
  Entry* entry = free_.back();
  free_.pop_back();
  *entry = Entry{};
  ++live_;
  return entry;
}

uint32_t LooseQuadTree::LeafOf(const KCORE::Vector3& point) const {
  const uint32_t x = Cell(point.x - origin_.x, reciprocalLeafSize_.x, resolution_);
  const uint32_t z = Cell(point.z - origin_.z, reciprocalLeafSize_.z, resolution_);
  return QuadNodeIndex(x, z, resolution_);
}

void LooseQuadTree::MarkChanged(uint32_t leaf) {
  changed_[leaf >> 3] = static_cast<uint8_t>(changed_[leaf >> 3] | 1u << (leaf & 7));
  dirty_ = true;
}

void LooseQuadTree::Place(Entry* entry) {
  if (entry->leaf != kNoLeaf || nodes_.empty()) return;
  const uint32_t leaf = LeafOf(entry->centre);
  Node& node = nodes_[leafLevel_ + leaf];
  entry->previous = nullptr;
  entry->next = node.entries;
  if (node.entries) node.entries->previous = entry;
  node.entries = entry;
  entry->leaf = leaf;
  MarkChanged(leaf);
}

void LooseQuadTree::Unlink(Entry* entry) {
  if (entry->leaf == kNoLeaf) return;
  Node& node = nodes_[leafLevel_ + entry->leaf];
  // Marked while entry->leaf still names the list being left.
  MarkChanged(entry->leaf);
  if (entry->previous) {
    entry->previous->next = entry->next;
  } else {
    node.entries = entry->next;
  }
  if (entry->next) entry->next->previous = entry->previous;
  entry->next = entry->previous = nullptr;
  entry->leaf = kNoLeaf;
}

LooseQuadTree::Entry* LooseQuadTree::Insert(ModelInstance* instance) {
  Entry* entry = TakeEntry();
  instance->treeHandle = reinterpret_cast<uintptr_t>(entry);
  entry->instance = instance;
  entry->centre = CentreOf(instance);
  entry->radius = (instance->lodSet ? instance->lodSet->radius : 0.0f) + 0.01f;
  Place(entry);
  return entry;
}

void LooseQuadTree::Remove(ModelInstance* instance) {
  Entry* entry = EntryOf(instance);
  if (entry == nullptr) return;
  Unlink(entry);
  entry->instance = nullptr;
  free_.push_back(entry);
  --live_;
  instance->treeHandle = 0;
}

void LooseQuadTree::Move(Entry* entry) {
  entry->centre = CentreOf(entry->instance);
  if (entry->leaf != kNoLeaf) {
    // Marked even when the leaf stays the same, because the new centre shifts its fitted box.
    // Unlink has to precede Place, which ignores an entry that already has a leaf.
    MarkChanged(entry->leaf);
    const uint32_t leaf = LeafOf(entry->centre);
    if (leaf != entry->leaf) {
      Unlink(entry);
      Place(entry);
    }
  }
  dirty_ = true;
}

void LooseQuadTree::DetachAll() {
  const uint32_t leaves = resolution_ * resolution_;
  for (uint32_t leaf = 0; leaf < leaves; ++leaf) {
    Node& node = nodes_[leafLevel_ + leaf];
    while (node.entries) Remove(node.entries->instance);
  }
}

void LooseQuadTree::Refit() {
  if (!dirty_) return;
  const uint32_t leaves = resolution_ * resolution_;
  for (uint32_t leaf = 0; leaf < leaves; ++leaf) {
    if ((changed_[leaf >> 3] >> (leaf & 7) & 1) == 0) continue;
    Node& node = nodes_[leafLevel_ + leaf];
    // An emptied leaf keeps its last box; folding no entries would add opposite infinities and
    // give a NaN centre.
    if (node.entries == nullptr) continue;
    KCORE::Vector3 lo(INFINITY, INFINITY, INFINITY), hi(-INFINITY, -INFINITY, -INFINITY);
    for (const Entry* e = node.entries; e; e = e->next) {
      const KCORE::Vector3 r(e->radius, e->radius, e->radius);
      const KCORE::Vector3 a = e->centre - r, b = e->centre + r;
      lo = {std::min(lo.x, a.x), std::min(lo.y, a.y), std::min(lo.z, a.z)};
      hi = {std::max(hi.x, b.x), std::max(hi.y, b.y), std::max(hi.z, b.z)};
    }
    // Entries at x 10 and 20 with radii 2 and 5 span 8 to 25: centre 16.5, half extent 8.5.
    node.centre = (lo + hi) * 0.5f;
    node.halfExtent = (hi - lo) * 0.5f;
  }
  std::fill(changed_.begin(), changed_.end(), 0);
  dirty_ = false;
}

}  // namespace KVISUAL
