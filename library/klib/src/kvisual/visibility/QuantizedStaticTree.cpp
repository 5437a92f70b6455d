#include "kvisual/visibility/QuantizedStaticTree.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "kcollide/tree/QuantizedDbvt.h"

namespace KVISUAL {
namespace {

// The tree truncates to its 1/256-unit grid; a box grown by one step never
// loses a sliver at a frustum's edge.
constexpr float kGridStep = 1.0f / 256.0f;

// A shortcut (a plane dropped, a subtree pruned) needs its test to clear the
// rounding of both the node's and a leaf's test by this share of their
// magnitude: far above the few float roundings in each, far below anything
// that matters for speed.
constexpr float kMargin = 1e-5f;

float Dequantize(int32_t q) { return KC::kpQuantizedDbvt::Dequantize(q); }

// A grid box as floats, with its centre and half extent computed by the very
// arithmetic of the plain per-leaf test.
void BoxFloats(const int32_t* qmin, const int32_t* qmax, float* mn, float* mx, float* centre, float* half) {
  for (int a = 0; a < 3; ++a) {
    mn[a] = Dequantize(qmin[a]);
    mx[a] = Dequantize(qmax[a]);
    centre[a] = (mn[a] + mx[a]) * 0.5f;
    half[a] = mx[a] - centre[a];
  }
}

// ex ey + ey ez + ez ex of a grid box, in grid units squared.
double HalfArea(const int32_t* min, const int32_t* max) {
  const double x = double(max[0]) - min[0], y = double(max[1]) - min[1], z = double(max[2]) - min[2];
  return x * y + y * z + z * x;
}

double UnionHalfArea(const int32_t* amin, const int32_t* amax, const int32_t* bmin, const int32_t* bmax) {
  int32_t mn[3], mx[3];
  for (int i = 0; i < 3; ++i) {
    mn[i] = std::min(amin[i], bmin[i]);
    mx[i] = std::max(amax[i], bmax[i]);
  }
  return HalfArea(mn, mx);
}

// A plane of a query with the margin its shortcuts must clear anywhere in
// the tree: the plane's magnitude over the tree's extent.
struct Plane {
  float x, y, z, w;
  float margin;
};

Plane MakePlane(const KCORE::Vector4& p, float extent) {
  const float size = (std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z)) * extent + std::fabs(p.w);
  return {p.x, p.y, p.z, p.w, size * kMargin};
}

// A query's plane for four leaves at once, with its absolute normal.
struct Open {
  __m128 x, y, z, w, ax, ay, az;
};

// Whether one of the occluders left open hides a leaf's box (centre, half
// extents): inside all five planes of one, as the plain test has it.
bool HiddenByOccluders(const Plane (*occluders)[5], uint32_t open, float x, float y, float z, float ex, float ey,
                       float ez) {
  for (uint32_t m = open; m; m &= m - 1) {
    bool hidden = true;
    for (int o = 0; o < 5 && hidden; ++o) {
      const Plane& p = occluders[__builtin_ctz(m)][o];
      const float d = p.x * x + p.y * y + p.z * z + p.w;
      const float r = std::fabs(p.x) * ex + std::fabs(p.y) * ey + std::fabs(p.z) * ez;
      hidden = r < d;
    }
    if (hidden) return true;
  }
  return false;
}

// The smaller, but NaN when either is: a subtree holding a NaN reach is
// never taken whole.
float MinOrNan(float a, float b) { return std::isnan(a) || std::isnan(b) ? NAN : std::min(a, b); }

}  // namespace

uint32_t QuantizedStaticTree::NewNode() {
  if (!freeNodes_.empty()) {
    const uint32_t node = freeNodes_.back();
    freeNodes_.pop_back();
    return node;
  }
  nodes_.emplace_back();
  return static_cast<uint32_t>(nodes_.size() - 1);
}

void QuantizedStaticTree::FreeNode(uint32_t node) { freeNodes_.push_back(node); }

int32_t QuantizedStaticTree::Insert(const KCORE::Vector3& centre, const KCORE::Vector3& half, uint32_t cell,
                                    void* user, const Reach* reach) {
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    if (slots_.size() >= kMaxLeaves) return -1;
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  const uint32_t leaf = NewNode();
  Node& n = nodes_[leaf];
  const float min[3] = {centre.x - half.x - kGridStep, centre.y - half.y - kGridStep, centre.z - half.z - kGridStep};
  const float max[3] = {centre.x + half.x + kGridStep, centre.y + half.y + kGridStep, centre.z + half.z + kGridStep};
  for (int i = 0; i < 3; ++i) {
    n.min[i] = KC::kpQuantizedDbvt::Quantize(min[i]);
    n.max[i] = KC::kpQuantizedDbvt::Quantize(max[i]);
  }
  n.child[0] = n.child[1] = kNone;
  n.slot = slot;
  n.leafCount = 1;
  Slot& s = slots_[slot];
  s.user = user;
  s.node = leaf;
  s.tag = static_cast<uint16_t>(std::min(cell, kOutsideCell));
  s.reach = reach ? *reach : Reach{};
  // Linked when next needed: a level's thousands of insertions become one
  // top-down build instead of a chain grown box by box.
  pending_.push_back(leaf);
  ++leafCount_;
  laid_ = false;
  return static_cast<int32_t>(slot);
}

void QuantizedStaticTree::InsertNode(uint32_t leaf) {
  if (root_ == kNone) {
    root_ = leaf;
    nodes_[leaf].parent = kNone;
    return;
  }
  // Down the cheaper side by surface area, as the physics' tree does.
  uint32_t at = root_;
  while (nodes_[at].slot == kNone) {
    Node& n = nodes_[at];
    ++n.leafCount;
    const Node& l = nodes_[leaf];
    double cost[2];
    for (int c = 0; c < 2; ++c) {
      const Node& k = nodes_[n.child[c]];
      const double u = UnionHalfArea(k.min, k.max, l.min, l.max);
      cost[c] = u + (u - HalfArea(k.min, k.max)) * k.leafCount;
    }
    at = cost[1] < cost[0] ? n.child[1] : n.child[0];
  }
  const uint32_t sibling = at;
  const uint32_t grand = nodes_[sibling].parent;
  const uint32_t parent = NewNode();
  Node& p = nodes_[parent];
  p.child[0] = sibling;
  p.child[1] = leaf;
  p.slot = kNone;
  p.leafCount = nodes_[sibling].leafCount + 1;
  p.parent = grand;
  nodes_[sibling].parent = parent;
  nodes_[leaf].parent = parent;
  if (grand == kNone) root_ = parent;
  else nodes_[grand].child[nodes_[grand].child[0] == sibling ? 0 : 1] = parent;
  for (uint32_t a = parent; a != kNone; a = nodes_[a].parent) Refit(a);
}

void QuantizedStaticTree::Refit(uint32_t node) {
  Node& n = nodes_[node];
  const Node& a = nodes_[n.child[0]];
  const Node& b = nodes_[n.child[1]];
  for (int i = 0; i < 3; ++i) {
    n.min[i] = std::min(a.min[i], b.min[i]);
    n.max[i] = std::max(a.max[i], b.max[i]);
  }
}

void QuantizedStaticTree::UnlinkNode(uint32_t leaf) {
  if (leaf == root_) {
    root_ = kNone;
    return;
  }
  const uint32_t parent = nodes_[leaf].parent;
  const uint32_t sibling = nodes_[parent].child[nodes_[parent].child[0] == leaf ? 1 : 0];
  const uint32_t grand = nodes_[parent].parent;
  FreeNode(parent);
  nodes_[sibling].parent = grand;
  if (grand == kNone) {
    root_ = sibling;
    return;
  }
  nodes_[grand].child[nodes_[grand].child[0] == parent ? 0 : 1] = sibling;
  for (uint32_t a = grand; a != kNone; a = nodes_[a].parent) {
    --nodes_[a].leafCount;
    Refit(a);
  }
}

void QuantizedStaticTree::Remove(int32_t leaf) {
  // Only a live leaf of this tree: anything else would corrupt it.
  if (leaf < 0 || static_cast<size_t>(leaf) >= slots_.size()) return;
  Slot& s = slots_[static_cast<size_t>(leaf)];
  if (s.node == kNone) return;
  Link();
  UnlinkNode(s.node);
  FreeNode(s.node);
  s = Slot{nullptr, kNone, 0, Reach{}};
  freeSlots_.push_back(static_cast<uint32_t>(leaf));
  --leafCount_;
  laid_ = false;
}

bool QuantizedStaticTree::GetLeaf(int32_t leaf, int32_t* min, int32_t* max, uint16_t* tag) const {
  if (leaf < 0 || static_cast<size_t>(leaf) >= slots_.size()) return false;
  const Slot& s = slots_[static_cast<size_t>(leaf)];
  if (s.node == kNone) return false;
  for (int i = 0; i < 3; ++i) {
    min[i] = nodes_[s.node].min[i];
    max[i] = nodes_[s.node].max[i];
  }
  *tag = s.tag;
  return true;
}

uint32_t QuantizedStaticTree::GetDepth() {
  Link();
  if (root_ == kNone) return 0;
  uint32_t deepest = 0;
  std::vector<std::pair<uint32_t, uint32_t>> stack{{root_, 1}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (nodes_[node].slot == kNone) {
      stack.emplace_back(nodes_[node].child[0], depth + 1);
      stack.emplace_back(nodes_[node].child[1], depth + 1);
    }
  }
  return deepest;
}

void QuantizedStaticTree::Link() {
  if (pending_.empty()) return;
  // Many new leaves against those linked: building afresh costs less and
  // gives the better tree.
  if (pending_.size() * 4 >= leafCount_) {
    BuildAll();
    return;
  }
  for (uint32_t leaf : pending_) InsertNode(leaf);
  pending_.clear();
}

void QuantizedStaticTree::Rebuild(uint32_t) {
  BuildAll();
  // Laid out now, while the level loads, rather than in its first frame.
  Lay();
}

void QuantizedStaticTree::BuildAll() {
  scratch_.assign(pending_.begin(), pending_.end());
  pending_.clear();
  std::vector<uint32_t> stack;
  if (root_ != kNone) stack.push_back(root_);
  while (!stack.empty()) {
    const uint32_t node = stack.back();
    stack.pop_back();
    if (nodes_[node].slot != kNone) {
      scratch_.push_back(node);
      continue;
    }
    stack.push_back(nodes_[node].child[1]);
    stack.push_back(nodes_[node].child[0]);
    FreeNode(node);
  }
  root_ = kNone;
  laid_ = false;
  if (scratch_.empty()) return;
  std::vector<Centre> centres(scratch_.size());
  for (size_t i = 0; i < scratch_.size(); ++i) {
    const Node& n = nodes_[scratch_[i]];
    centres[i].node = scratch_[i];
    for (int a = 0; a < 3; ++a) centres[i].twice[a] = int64_t{n.min[a]} + n.max[a];
  }
  root_ = BuildTopDown(centres.data(), static_cast<uint32_t>(centres.size()));
  nodes_[root_].parent = kNone;
}

// Halves at the median of the leaves' centres along the axis where they
// spread most; ties go by node index, so a rebuild is repeatable.
uint32_t QuantizedStaticTree::BuildTopDown(Centre* leaves, uint32_t count) {
  if (count == 1) return leaves[0].node;
  int64_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = leaves[0].twice[a];
  for (uint32_t i = 1; i < count; ++i) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], leaves[i].twice[a]);
      hi[a] = std::max(hi[a], leaves[i].twice[a]);
    }
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a) {
    if (hi[a] - lo[a] > hi[axis] - lo[axis]) axis = a;
  }
  const uint32_t half = count / 2;
  std::nth_element(leaves, leaves + half, leaves + count, [axis](const Centre& x, const Centre& y) {
    return x.twice[axis] != y.twice[axis] ? x.twice[axis] < y.twice[axis] : x.node < y.node;
  });
  const uint32_t c0 = BuildTopDown(leaves, half);
  const uint32_t c1 = BuildTopDown(leaves + half, count - half);
  const uint32_t node = NewNode();
  Node* nodes = nodes_.data();
  Node& n = nodes[node];
  n.child[0] = c0;
  n.child[1] = c1;
  n.slot = kNone;
  n.leafCount = nodes[c0].leafCount + nodes[c1].leafCount;
  nodes[c0].parent = node;
  nodes[c1].parent = node;
  Refit(node);
  return node;
}

void QuantizedStaticTree::Lay() {
  Link();
  laid_ = true;
  flat_.clear();
  users_.clear();
  tags_.clear();
  spans_.clear();
  flatDepth_ = 0;
  extent_ = 0.0f;
  if (root_ == kNone) return;
  // The nodes in depth-first order with their spans, skips by node index;
  // the quads' lines of each bucket apart, until the blocks are laid.
  std::vector<Flat> flat;
  std::vector<Span> spans;
  std::vector<Lanes> lines;
  std::vector<uint32_t> firstLine;
  flat.reserve(static_cast<size_t>(leafCount_) / 2 + 1);
  spans.reserve(static_cast<size_t>(leafCount_) / 2 + 1);
  firstLine.reserve(static_cast<size_t>(leafCount_) / 2 + 1);
  lines.reserve(static_cast<size_t>(leafCount_) + 3);
  users_.reserve(leafCount_);
  tags_.reserve(leafCount_);
  // Depth first, child 0 first; subtrees of few leaves become one bucket
  // whose leaves lie side by side.
  struct Visit {
    uint32_t node, depth;
  };
  std::vector<Visit> stack{{root_, 1}};
  std::vector<uint32_t> below;
  // A bucket's leaves while it is gathered.
  struct Item {
    float centre[3];
    float half[3];
    float point[3];
    float radius;
    float maxDistance;
    uint32_t slot;
  };
  std::vector<Item> items;
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    flatDepth_ = std::max(flatDepth_, v.depth);
    const Node& n = nodes_[v.node];
    Flat f{};
    float mn[3], mx[3];
    BoxFloats(n.min, n.max, mn, mx, f.centre, f.half);
    for (int a = 0; a < 3; ++a) extent_ = std::max(extent_, std::max(std::fabs(mn[a]), std::fabs(mx[a])));
    f.bucket = kNone;
    f.skip = kNone;
    if (n.leafCount > kBucketSize) {
      stack.push_back({n.child[1], v.depth + 1});
      stack.push_back({n.child[0], v.depth + 1});
      flat.push_back(f);
      firstLine.push_back(kNone);
      spans.push_back({});
      continue;
    }
    const auto first = static_cast<uint32_t>(users_.size());
    items.clear();
    Span span{first, first, INFINITY, INFINITY};
    below.assign(1, v.node);
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    f.radius = -INFINITY;
    f.maxDistance = -INFINITY;
    while (!below.empty()) {
      const Node& b = nodes_[below.back()];
      below.pop_back();
      if (b.slot == kNone) {
        below.push_back(b.child[1]);
        below.push_back(b.child[0]);
        continue;
      }
      const Reach& r = slots_[b.slot].reach;
      Item item{};
      float bmn[3], bmx[3];
      BoxFloats(b.min, b.max, bmn, bmx, item.centre, item.half);
      item.point[0] = r.point.x;
      item.point[1] = r.point.y;
      item.point[2] = r.point.z;
      item.radius = r.radius;
      item.maxDistance = r.maxDistance;
      item.slot = b.slot;
      items.push_back(item);
      span.minRadius = MinOrNan(span.minRadius, r.radius);
      span.minMaxDistance = MinOrNan(span.minMaxDistance, r.maxDistance);
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], item.point[a]);
        hi[a] = std::max(hi[a], item.point[a]);
        // A point that is not finite makes every margin infinite: no shortcuts at all.
        extent_ = std::isfinite(item.point[a]) ? std::max(extent_, std::fabs(item.point[a])) : INFINITY;
      }
      f.radius = std::max(f.radius, r.radius);
      f.maxDistance = std::max(f.maxDistance, r.maxDistance);
    }
    for (int a = 0; a < 3; ++a) {
      f.pointCentre[a] = (lo[a] + hi[a]) * 0.5f;
      f.pointHalf[a] = (hi[a] - lo[a]) * 0.5f;
    }
    // Largest radius first: a query leaves the bucket at the first leaf too
    // small for the bucket's nearest point.
    std::sort(items.begin(), items.end(), [](const Item& x, const Item& y) {
      const float rx = std::isnan(x.radius) ? -INFINITY : x.radius, ry = std::isnan(y.radius) ? -INFINITY : y.radius;
      return rx != ry ? rx > ry : x.slot < y.slot;
    });
    firstLine.push_back(static_cast<uint32_t>(lines.size()));
    for (size_t k = 0; k < items.size(); ++k) {
      const Item& item = items[k];
      users_.push_back(slots_[item.slot].user);
      tags_.push_back(slots_[item.slot].tag);
      if (k % 4 == 0) lines.resize(lines.size() + kQuadBlocks, Lanes{});
      Lanes* q = &lines[lines.size() - kQuadBlocks];
      const size_t l = k % 4;
      const float values[11] = {item.centre[0], item.centre[1], item.centre[2], item.half[0],
                                item.half[1],   item.half[2],   item.point[0],  item.point[1],
                                item.point[2],  item.radius,    item.maxDistance};
      for (size_t v = 0; v < 11; ++v) q[v / 4].v[(v % 4) * 4 + l] = values[v];
    }
    f.bucket = static_cast<uint32_t>(items.size()) << kBucketShift | first;
    f.skip = static_cast<uint32_t>(flat.size() + 1);
    flat.push_back(f);
    span.end = static_cast<uint32_t>(users_.size());
    spans.push_back(span);
  }
  // Skips and the point boxes, children before parents: a parent's first
  // child follows it, its second follows the first's subtree.
  for (size_t i = flat.size(); i-- > 0;) {
    Flat& f = flat[i];
    if (f.bucket != kNone) continue;
    const Flat& a = flat[i + 1];
    const Flat& b = flat[a.skip];
    f.skip = b.skip;
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(a.pointCentre[k] - a.pointHalf[k], b.pointCentre[k] - b.pointHalf[k]);
      hi[k] = std::max(a.pointCentre[k] + a.pointHalf[k], b.pointCentre[k] + b.pointHalf[k]);
      f.pointCentre[k] = (lo[k] + hi[k]) * 0.5f;
      f.pointHalf[k] = (hi[k] - lo[k]) * 0.5f;
    }
    f.radius = std::max(a.radius, b.radius);
    f.maxDistance = std::max(a.maxDistance, b.maxDistance);
    const Span& sa = spans[i + 1];
    const Span& sb = spans[flat[i + 1].skip];
    spans[i] = {sa.first, sb.end, MinOrNan(sa.minRadius, sb.minRadius),
                MinOrNan(sa.minMaxDistance, sb.minMaxDistance)};
  }
  // The blocks: each node, a bucket's quads right after it.
  std::vector<uint32_t> blockOf(flat.size() + 1);
  uint32_t blocks = 0;
  for (size_t n = 0; n < flat.size(); ++n) {
    blockOf[n] = blocks;
    const uint32_t leaves = flat[n].bucket == kNone ? 0 : flat[n].bucket >> kBucketShift;
    blocks += 1 + (leaves + 3) / 4 * kQuadBlocks;
  }
  blockOf[flat.size()] = blocks;
  flat_.resize(blocks);
  spans_.assign(blocks, Span{});
  for (size_t n = 0; n < flat.size(); ++n) {
    Flat f = flat[n];
    // An inner node's second child follows its first one's subtree.
    f.skip = f.bucket == kNone ? blockOf[flat[n + 1].skip] : kNone;
    flat_[blockOf[n]].node = f;
    spans_[blockOf[n]] = spans[n];
    if (f.bucket == kNone) continue;
    const uint32_t count = ((f.bucket >> kBucketShift) + 3) / 4 * kQuadBlocks;
    for (uint32_t k = 0; k < count; ++k) flat_[blockOf[n] + 1 + k].lanes = lines[firstLine[n] + k];
  }
}

uint32_t QuantizedStaticTree::QueryFrustum(Query query, const KCORE::Frustum& frustum, const CellBitset& cells,
                                           void** out, uint32_t maximum, const DistanceRule* rule) {
  if (!laid_) Lay();
  if (flat_.empty() || maximum == 0) return 0;
  bool useCells = query == Query::Full || query == Query::ExtraPlanesCells;
  if (useCells) {
    // Every pass marks every cell: then no tag needs a look.
    bool all = (cells.bytes[kOutsideCell >> 3] >> (kOutsideCell & 7)) & 1u;
    for (uint32_t b = 0; all && b < kOutsideCell >> 3; ++b) all = cells.bytes[b] == 0xFF;
    useCells = !all;
  }
  const bool useClip = query == Query::ExtraPlanes || query == Query::ExtraPlanesCells;

  // Planes 0-5 the view's, 6-15 the active extra planes.
  Plane planes[6 + KCORE::Frustum::kClipPlanes];
  uint32_t planeMask = 0x3F;
  for (int p = 0; p < 6; ++p) planes[p] = MakePlane(frustum.planes[p], extent_);
  if (useClip) {
    for (int p = 0; p < KCORE::Frustum::kClipPlanes; ++p) {
      if (frustum.clipEnable[p][0] == 0) continue;
      planes[6 + p] = MakePlane(frustum.clipPlanes[p], extent_);
      planeMask |= 1u << (6 + p);
    }
  }
  Plane occluders[KCORE::Frustum::kOccluders][5];
  uint32_t occluderMask = 0;
  if (!useClip) {
    const int count = std::min(std::max(frustum.occluderCount, 0), KCORE::Frustum::kOccluders);
    for (int o = 0; o < count; ++o) {
      for (int p = 0; p < 5; ++p) occluders[o][p] = MakePlane(frustum.occluders[o][p], extent_);
      occluderMask |= 1u << o;
    }
  }
  Plane reference{};
  float scale = 0.0f;
  if (rule) {
    reference = MakePlane(rule->reference, extent_);
    scale = rule->scale;
  }
  const __m128 refX = _mm_set1_ps(reference.x), refY = _mm_set1_ps(reference.y), refZ = _mm_set1_ps(reference.z);
  const __m128 refW = _mm_set1_ps(reference.w), scaleV = _mm_set1_ps(scale);
  const __m128 signBit = _mm_set1_ps(-0.0f);

  struct Waiting {
    uint32_t index, planes, occluders;
  };
  // Each level holds at most one waiting second child.
  Waiting stackBuffer[64];
  std::vector<Waiting> stackHeap;
  Waiting* stack = stackBuffer;
  if (flatDepth_ > 64) {
    stackHeap.resize(flatDepth_);
    stack = stackHeap.data();
  }
  uint32_t sp = 0;
  uint32_t count = 0;
  uint32_t i = 0;
  uint32_t pm = planeMask, om = occluderMask;
  const Block* flat = flat_.data();
  for (;;) {
    const Flat& f = flat[i].node;
    if (f.bucket != kNone) {
      // A bucket's leaves are read unless the tests below drop it: their
      // lines are fetched while those tests run.
      const uint32_t lines = ((f.bucket >> kBucketShift) + 3) / 4 * kQuadBlocks;
      for (uint32_t b = 1; b <= lines; ++b) _mm_prefetch(reinterpret_cast<const char*>(flat + i + b), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(users_.data() + (f.bucket & kBucketFirst)), _MM_HINT_T0);
    }
    const float cx = f.centre[0], cy = f.centre[1], cz = f.centre[2];
    const float hx = f.half[0], hy = f.half[1], hz = f.half[2];
    bool pass = true;
    float nearest = 0.0f;
    // A node (or bucket): shortcuts only with the margin.
    if (rule) {
      // The nearest any point below can be, against the farthest any can pass.
      const float d = reference.x * f.pointCentre[0] + reference.y * f.pointCentre[1] +
                      reference.z * f.pointCentre[2] + reference.w;
      const float r = std::fabs(reference.x) * f.pointHalf[0] + std::fabs(reference.y) * f.pointHalf[1] +
                      std::fabs(reference.z) * f.pointHalf[2];
      // With a negative scale the largest radius gives the smallest reach.
      const float reach = scale >= 0.0f ? std::min(f.maxDistance, f.radius * scale) : f.maxDistance;
      nearest = d - r;
      pass = !(nearest >= reach + reference.margin);
    }
    for (uint32_t m = pm; pass && m; m &= m - 1) {
      const int b = __builtin_ctz(m);
      const Plane& p = planes[b];
      const float d = p.x * cx + p.y * cy + p.z * cz + p.w;
      const float r = std::fabs(p.x) * hx + std::fabs(p.y) * hy + std::fabs(p.z) * hz;
      if (d + r < -p.margin) pass = false;           // wholly outside
      else if (d - r > p.margin) pm &= ~(1u << b);  // wholly inside: not tested below
    }
    for (uint32_t m = om; pass && m; m &= m - 1) {
      const int o = __builtin_ctz(m);
      bool hidden = true;
      for (int k = 0; k < 5; ++k) {
        const Plane& p = occluders[o][k];
        const float d = p.x * cx + p.y * cy + p.z * cz + p.w;
        const float r = std::fabs(p.x) * hx + std::fabs(p.y) * hy + std::fabs(p.z) * hz;
        if (d + r < -p.margin) {  // wholly outside the volume: it hides nothing below
          om &= ~(1u << o);
          hidden = false;
          break;
        }
        hidden = hidden && d - r > p.margin;
      }
      pass = !hidden;
    }
    if (pass && pm == 0 && om == 0 && !useCells) {
      // Nothing left to cut but the distance rules: when even the farthest
      // point below is nearer than the smallest reach, every leaf passes.
      const Span& span = spans_[i];
      bool whole = true;
      if (rule) {
        const float d = reference.x * f.pointCentre[0] + reference.y * f.pointCentre[1] +
                        reference.z * f.pointCentre[2] + reference.w;
        const float r = std::fabs(reference.x) * f.pointHalf[0] + std::fabs(reference.y) * f.pointHalf[1] +
                        std::fabs(reference.z) * f.pointHalf[2];
        const float farthest = d + r + reference.margin;
        whole = scale >= 0.0f && farthest < span.minMaxDistance && farthest < span.minRadius * scale;
      }
      if (whole) {
        const uint32_t take = std::min(span.end - span.first, maximum - count);
        std::copy_n(users_.data() + span.first, take, out + count);
        count += take;
        if (count == maximum) return count;
        if (sp == 0) break;
        --sp;
        i = stack[sp].index;
        pm = stack[sp].planes;
        om = stack[sp].occluders;
        continue;
      }
    }
    if (pass && f.bucket == kNone) {
      // Both children are read next: their lines are fetched together.
      _mm_prefetch(reinterpret_cast<const char*>(flat + f.skip), _MM_HINT_T0);
      stack[sp++] = {f.skip, pm, om};
      ++i;
      continue;
    }
    if (pass) {
      // The leaves, four at a time: the plain tests, with the very
      // arithmetic of a flat loop (the same products and sums in the same
      // order, no fused steps), for whatever the nodes above left open.
      Open open[6 + KCORE::Frustum::kClipPlanes];
      int opened = 0;
      for (uint32_t m = pm; m; m &= m - 1) {
        const Plane& p = planes[__builtin_ctz(m)];
        open[opened++] = {_mm_set1_ps(p.x),         _mm_set1_ps(p.y),         _mm_set1_ps(p.z),
                          _mm_set1_ps(p.w),         _mm_set1_ps(std::fabs(p.x)), _mm_set1_ps(std::fabs(p.y)),
                          _mm_set1_ps(std::fabs(p.z))};
      }
      const uint32_t first = f.bucket & kBucketFirst;
      const uint32_t leaves = f.bucket >> kBucketShift;
      const Block* quads = flat + i + 1;
      void* const* users = users_.data() + first;
      const uint16_t* tags = tags_.data() + first;
      const float cut = nearest - reference.margin;
      for (uint32_t k = 0; k < leaves; k += 4) {
        const float* q0 = quads[k / 4 * kQuadBlocks].lanes.v;
        const float* q1 = quads[k / 4 * kQuadBlocks + 1].lanes.v;
        const float* q2 = quads[k / 4 * kQuadBlocks + 2].lanes.v;
        // The lanes that hold leaves.
        int bits = leaves - k >= 4 ? 0xF : (1 << (leaves - k)) - 1;
        if (rule) {
          // These leaves and all after them are too small for the nearest
          // point (the first lane holds the largest radius).
          if (scale >= 0.0f && q2[4] * scale <= cut) break;
          const __m128 reach = _mm_mul_ps(_mm_load_ps(q2 + 4), scaleV);
          const __m128 d = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(refX, _mm_load_ps(q1 + 8)),
                                                            _mm_mul_ps(refY, _mm_load_ps(q1 + 12))),
                                                 _mm_mul_ps(refZ, _mm_load_ps(q2))),
                                      refW);
          bits &= _mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(d, _mm_load_ps(q2 + 8)), _mm_cmplt_ps(d, reach)));
        }
        const __m128 x = _mm_load_ps(q0), y = _mm_load_ps(q0 + 4), z = _mm_load_ps(q0 + 8);
        const __m128 ex = _mm_load_ps(q0 + 12), ey = _mm_load_ps(q1), ez = _mm_load_ps(q1 + 4);
        __m128 in = _mm_castsi128_ps(_mm_set1_epi32(-1));
        for (int a = 0; a < opened; ++a) {
          const Open& p = open[a];
          const __m128 d = _mm_add_ps(
              _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.x, x), _mm_mul_ps(p.y, y)), _mm_mul_ps(p.z, z)), p.w);
          const __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.ax, ex), _mm_mul_ps(p.ay, ey)), _mm_mul_ps(p.az, ez));
          // Kept unless d < -r (a NaN keeps it, as in the plain test).
          in = _mm_and_ps(in, _mm_cmpnlt_ps(d, _mm_xor_ps(r, signBit)));
        }
        bits &= _mm_movemask_ps(in);
        for (; bits; bits &= bits - 1) {
          const uint32_t at = k + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(bits)));
          if (useCells && ((cells.bytes[tags[at] >> 3] >> (tags[at] & 7)) & 1u) == 0) continue;
          const uint32_t l = at % 4;
          if (om && HiddenByOccluders(occluders, om, q0[l], q0[4 + l], q0[8 + l], q0[12 + l], q1[l], q1[4 + l])) {
            continue;
          }
          out[count++] = users[at];
          if (count == maximum) return count;
        }
      }
    }
    if (sp == 0) break;
    --sp;
    i = stack[sp].index;
    pm = stack[sp].planes;
    om = stack[sp].occluders;
  }
  return count;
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
