#pragma once
// The dynamic bounding-volume tree: axis-aligned boxes on a 1/256-unit integer
// grid, two children per internal node, 16-bit node indices. Every leaf holds a
// 32-bit user word (an id or handle of the owner's choosing) and optionally a
// 16-bit tag for the frustum queries. Insertion by surface-area cost, a
// predictive move, a top-down rebuild and an incremental optimisation pass.

#include "kcore/math/Frustum.h"

#include <cstdint>
#include <vector>

namespace KC {

constexpr uint32_t kDbvtNone = 0xFFFF;
// Handle of a leaf that could not be inserted (the tree holds 65,535 nodes).
constexpr uint32_t kDbvtInvalidLeaf = 0xFFFFFFFFu;
constexpr int kDbvtMaxNodes = 65535;
// Entries of a query's traversal stack.
constexpr int kDbvtStackSize = 4096;

struct alignas(16) DbvtNode {
  int32_t min[3];
  uint16_t parent;
  uint16_t leafCount;  // 1 marks a leaf
  int32_t max[3];
  uint32_t link;  // internal: child 0 | child 1 << 16; leaf: the user word

  bool IsLeaf() const { return leafCount == 1; }
  uint32_t Child(int i) const { return i == 0 ? (link & 0xFFFFu) : (link >> 16); }
  void SetChild(int i, uint32_t c) { link = i == 0 ? ((link & 0xFFFF0000u) | c) : ((link & 0xFFFFu) | (c << 16)); }
};
static_assert(sizeof(DbvtNode) == 32, "nodes are two four-lane vectors");

class kpQuantizedDbvt {
 public:
  kpQuantizedDbvt();
  ~kpQuantizedDbvt();
  kpQuantizedDbvt(const kpQuantizedDbvt&) = delete;
  kpQuantizedDbvt& operator=(const kpQuantizedDbvt&) = delete;

  // trunc(x * 256) with saturation.
  static int32_t Quantize(float x);
  static float Dequantize(int32_t q) { return static_cast<float>(q) * 0.00390625f; }

  void SetGrowth(int32_t initial, int32_t increment) { initialCapacity = initial; growthIncrement = increment; }
  // margin (m, m, m, m); prediction 0.5 * factor.
  void SetMargins(float m, float factor);
  void Reserve(int32_t n);
  void Clear();

  // min and max: three floats each. Returns the leaf's node index, or
  // kDbvtInvalidLeaf when the tree is full (reported once).
  uint32_t Insert(const float* min, const float* max, uint32_t userWord, uint16_t tag = 0);
  void Remove(uint32_t leaf);
  void SetLeafBox(uint32_t leaf, const float* min, const float* max);
  // Predictive move; false when nothing had to change.
  bool Update(uint32_t leaf, const float* min, const float* max, const float* velocity);
  void Rebuild(int32_t threshold);
  void Optimize(int32_t passes);

  // Queries. Each returns the number of words (or pairs) written, never more
  // than the maximum.
  int32_t QueryAABB(const float* min, const float* max, uint32_t* out, int32_t maxCount) const;
  // The same walk handing each user word to `emit` (with its result index).
  using EmitWord = void (*)(void* context, int32_t index, uint32_t word);
  int32_t QueryAABB(const float* min, const float* max, EmitWord emit, void* context, int32_t maxCount) const;
  int32_t CollectPairs(uint32_t* out, int32_t maxPairs) const;
  int32_t CollectPairsWith(const kpQuantizedDbvt& second, uint32_t* out, int32_t maxPairs) const;
  int32_t QueryFrustumUntagged(const KCORE::Frustum& view, uint32_t* out, int32_t maxCount) const;
  int32_t QueryFrustum(const KCORE::Frustum& view, const uint8_t* tagBits, uint32_t* out, int32_t maxCount) const;
  int32_t QueryFrustumClipUntagged(const KCORE::Frustum& view, uint32_t* out, int32_t maxCount) const;
  int32_t QueryFrustumClip(const KCORE::Frustum& view, const uint8_t* tagBits, uint32_t* out, int32_t maxCount) const;

  const DbvtNode& Node(uint32_t i) const { return nodes_[i]; }
  uint32_t Root() const { return root; }
  int32_t LeafCount() const { return leafCount; }
  int32_t Capacity() const { return capacity; }
  int32_t Used() const { return used; }
  uint32_t UserWord(uint32_t leaf) const { return nodes_[leaf].link; }
  void SetUserWord(uint32_t leaf, uint32_t word) { nodes_[leaf].link = word; }
  uint16_t LeafTag(uint32_t leaf) const { return leafTags_ ? leafTags_[leaf] : 0; }

  float margin[4];
  float prediction[4];
  uint32_t root = kDbvtNone;
  int32_t capacity = 0;
  int32_t used = 0;
  int32_t leafCount = 0;
  int32_t growthIncrement = 4096;
  int32_t initialCapacity = 8192;
  uint32_t optimizePath = 0;
  uint32_t keepLeafTags = 0;

 private:
  template <int kMode>
  int32_t Frustum(const KCORE::Frustum& view, const uint8_t* tagBits, uint32_t* out, int32_t maxCount) const;
  bool Grow();
  uint32_t TakeIndex();
  void GiveIndex(uint32_t index);
  void InsertLeaf(uint32_t start, uint32_t leaf);
  void UnlinkLeaf(uint32_t leaf);
  void Refit(uint32_t node);
  uint32_t BuildTopDown(uint32_t* leaves, int32_t n, int32_t threshold);
  void BuildBottomUp(uint32_t* leaves, int32_t n);
  void StoreBox(uint32_t node, const float* min, const float* max);

  DbvtNode* nodes_ = nullptr;
  uint16_t* leafTags_ = nullptr;
  uint16_t* freeIndices_ = nullptr;
  std::vector<uint32_t> scratch_;
};

}  // namespace KC
