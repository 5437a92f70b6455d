#include "kvisual/visibility/QuantizedStaticTree.h"

#include <algorithm>

namespace KVISUAL {
namespace {

// The tree truncates to its 1/256-unit grid; a box grown by one step never
// loses a sliver at a frustum's edge.
constexpr float kGridStep = 1.0f / 256.0f;

}  // namespace

QuantizedStaticTree::QuantizedStaticTree() {
  // Tags must be kept from the first node on: they hold the cells.
  tree_.keepLeafTags = 1;
}

int32_t QuantizedStaticTree::Insert(const KCORE::Vector3& centre, const KCORE::Vector3& half, uint32_t cell,
                                    void* user) {
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
    users_[slot] = user;
  } else {
    slot = static_cast<uint32_t>(users_.size());
    users_.push_back(user);
    leaves_.push_back(-1);
  }
  const float min[3] = {centre.x - half.x - kGridStep, centre.y - half.y - kGridStep, centre.z - half.z - kGridStep};
  const float max[3] = {centre.x + half.x + kGridStep, centre.y + half.y + kGridStep, centre.z + half.z + kGridStep};
  const uint32_t leaf = tree_.Insert(min, max, slot, static_cast<uint16_t>(std::min(cell, kOutsideCell)));
  if (leaf == KC::kDbvtInvalidLeaf) {
    users_[slot] = nullptr;
    freeSlots_.push_back(slot);
    return -1;
  }
  leaves_[slot] = static_cast<int32_t>(leaf);
  return static_cast<int32_t>(leaf);
}

void QuantizedStaticTree::Remove(int32_t leaf) {
  // Only a live leaf of this tree: removing any other node would corrupt it.
  if (leaf < 0 || leaf >= tree_.Capacity() || !tree_.Node(static_cast<uint32_t>(leaf)).IsLeaf()) return;
  const uint32_t slot = tree_.UserWord(static_cast<uint32_t>(leaf));
  if (slot >= leaves_.size() || leaves_[slot] != leaf) return;
  tree_.Remove(static_cast<uint32_t>(leaf));
  users_[slot] = nullptr;
  leaves_[slot] = -1;
  freeSlots_.push_back(slot);
}

void QuantizedStaticTree::Rebuild(uint32_t switchOver) {
  tree_.Rebuild(static_cast<int32_t>(std::min<uint32_t>(switchOver, INT32_MAX)));
}

uint32_t QuantizedStaticTree::QueryFrustum(Query query, const KCORE::Frustum& frustum, const CellBitset& cells,
                                           void** out, uint32_t maximum) {
  const int32_t room = static_cast<int32_t>(std::min<uint32_t>(maximum, INT32_MAX));
  if (words_.size() < static_cast<size_t>(room)) words_.resize(static_cast<size_t>(room));
  int32_t found = 0;
  switch (query) {
    case Query::Full:
      found = tree_.QueryFrustum(frustum, cells.bytes, words_.data(), room);
      break;
    case Query::NoCells:
      found = tree_.QueryFrustumUntagged(frustum, words_.data(), room);
      break;
    case Query::ExtraPlanes:
      found = tree_.QueryFrustumClipUntagged(frustum, words_.data(), room);
      break;
    case Query::ExtraPlanesCells:
      found = tree_.QueryFrustumClip(frustum, cells.bytes, words_.data(), room);
      break;
  }
  uint32_t n = 0;
  for (int32_t i = 0; i < found; ++i) {
    const uint32_t slot = words_[static_cast<size_t>(i)];
    if (slot < users_.size()) out[n++] = users_[slot];
  }
  return n;
}

StaticTrees MakeQuantizedStaticTrees() {
  StaticTrees trees;
  trees.models = std::make_unique<QuantizedStaticTree>();
  trees.horizon = std::make_unique<QuantizedStaticTree>();
  trees.antiportals = std::make_unique<QuantizedStaticTree>();
  trees.lights = std::make_unique<QuantizedStaticTree>();
  trees.clutter = std::make_unique<QuantizedStaticTree>();
  return trees;
}

}  // namespace KVISUAL
