/*
 * Keeps a binary tree of boxes in integer steps of 1/256 and answers box, pair and frustum queries
 * on it. Nodes sit in one array and refer to each other by 16-bit index; a leaf holds the caller's
 * word, an inner node the union of its two children and a leaf count. Slots come from an index
 * list split at used, so a leaf keeps its index while it is moved, the tree is rebuilt or the
 * array grows. Insert makes room before it links, while moves, Rebuild and Optimize reuse slots
 * they have just given up. Queries walk from the root and skip subtrees whose box fails the test.
 */
#include "kcollide/tree/QuantizedDbvt.h"

#include "kcollide/math/KcMath.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

namespace KC {

namespace {

// One integer step as a length, 1/256. It must stay the inverse of the factor in Quantize, or
// areas no longer match the stored boxes.
constexpr float kUnit = 0.00390625f;

// Four-lane forms of the box arithmetic (SSE2, the x86-64 baseline). Lane 3
// of a node's vectors carries its links and is never used in a result.
inline __m128i MinEpi32(__m128i a, __m128i b) {
  // SSE2 has no 32-bit integer minimum, so the compare mask picks b where a is greater and a
  // elsewhere.
  const __m128i gt = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
}

inline __m128i MaxEpi32(__m128i a, __m128i b) {
  const __m128i gt = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(gt, a), _mm_andnot_si128(gt, b));
}

// The aligned load needs the node's min on a 16-byte boundary and reads four lanes, the fourth
// being link data.
inline __m128i LoadMin(const DbvtNode& n) { return _mm_load_si128(reinterpret_cast<const __m128i*>(n.min)); }
inline __m128i LoadMax(const DbvtNode& n) { return _mm_load_si128(reinterpret_cast<const __m128i*>(n.max)); }

// ex ey + ey ez + ez ex of the dequantised box.
inline float HalfArea(__m128i mn, __m128i mx) {
  const __m128 unit = _mm_set1_ps(kUnit);
  const __m128 e = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(mx), unit), _mm_mul_ps(_mm_cvtepi32_ps(mn), unit));
  // The shuffle turns x, y, z into y, z, x, so the lanes of the product hold xy, yz and zx. A box
  // of 512 by 256 by 768 steps has edges 2, 1 and 3 and gives 2 + 3 + 6 = 11.
  const __m128 p = _mm_mul_ps(e, _mm_shuffle_ps(e, e, _MM_SHUFFLE(3, 0, 2, 1)));
  const float xy = _mm_cvtss_f32(p);
  const float yz = _mm_cvtss_f32(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
  const float zx = _mm_cvtss_f32(_mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)));
  return xy + yz + zx;
}

inline float HalfArea(const DbvtNode& n) { return HalfArea(LoadMin(n), LoadMax(n)); }

inline float UnionHalfArea(const DbvtNode& a, const DbvtNode& b) {
  return HalfArea(MinEpi32(LoadMin(a), LoadMin(b)), MaxEpi32(LoadMax(a), LoadMax(b)));
}

inline bool Overlap(const DbvtNode& a, const DbvtNode& b) {
  // Both compares are strict, so boxes that only share a face do not overlap. A box from 0 to 256
  // and one from 256 to 512 on an axis fail there, as 256 < 256 is false.
  const __m128i m = _mm_and_si128(_mm_cmplt_epi32(LoadMin(a), LoadMax(b)), _mm_cmplt_epi32(LoadMin(b), LoadMax(a)));
  // The mask with 7 drops the sign bit of lane 3, where link data was compared.
  return (_mm_movemask_ps(_mm_castsi128_ps(m)) & 7) == 7;
}

// Sets the node's box to the union of its children; true when it changed.
inline bool UnionInto(DbvtNode& n, const DbvtNode& a, const DbvtNode& b) {
  // The refit loops stop on a false result: if this box stays the same, no ancestor's box can
  // change because of it.
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const int32_t mn = std::min(a.min[i], b.min[i]);
    const int32_t mx = std::max(a.max[i], b.max[i]);
    changed |= mn != n.min[i] || mx != n.max[i];
    n.min[i] = mn;
    n.max[i] = mx;
  }
  return changed;
}

// Memory from here has to go back through FreeAligned, since aligned new must be paired with
// delete of the same alignment.
void* AllocAligned(size_t bytes) { return ::operator new(bytes, std::align_val_t(128)); }
void FreeAligned(void* p) {
  if (p) ::operator delete(p, std::align_val_t(128));
}

}  // namespace

// Scales by 256, so 1.5 becomes 384. Node boxes and query boxes both pass through here, which
// makes them comparable as integers.
int32_t kpQuantizedDbvt::Quantize(float x) { return SaturateToInt32(x * 256.0f); }

kpQuantizedDbvt::kpQuantizedDbvt() {
  for (int i = 0; i < 4; ++i) {
    // The defaults equal SetMargins(0.1f, 0.5f), because that method stores half of its factor.
    margin[i] = 0.1f;
    prediction[i] = 0.25f;
  }
}

kpQuantizedDbvt::~kpQuantizedDbvt() {
  FreeAligned(nodes_);
  delete[] freeIndices_;
  delete[] leafTags_;
  capacity = 0;
  used = 0;
}

// Takes effect when Update next pads a leaf; boxes already in the tree keep the padding they have.
void kpQuantizedDbvt::SetMargins(float m, float factor) {
  for (int i = 0; i < 4; ++i) {
    margin[i] = m;
    prediction[i] = 0.5f * factor;
  }
}

void kpQuantizedDbvt::Reserve(int32_t n) {
  // Node indices are kept in 16 bits, so a larger request is cut to the node limit. A request at
  // or below the present capacity does nothing, so the tree never shrinks.
  if (n > kDbvtMaxNodes) n = kDbvtMaxNodes;
  if (n <= capacity) return;
  auto* nodes = static_cast<DbvtNode*>(AllocAligned(sizeof(DbvtNode) * static_cast<size_t>(n)));
  auto* freeIdx = new uint16_t[static_cast<size_t>(n)];
  if (nodes_) std::memcpy(nodes, nodes_, sizeof(DbvtNode) * static_cast<size_t>(capacity));
  if (freeIndices_) std::memcpy(freeIdx, freeIndices_, sizeof(uint16_t) * static_cast<size_t>(capacity));
  // Entries below used are taken and the rest are free. The old part is copied as it is, and the
  // new slots join the free part, each naming itself.
  for (int32_t i = capacity; i < n; ++i) freeIdx[i] = static_cast<uint16_t>(i);
  FreeAligned(nodes_);
  delete[] freeIndices_;
  nodes_ = nodes;
  freeIndices_ = freeIdx;
  // A tag array is made only when the capacity rises while keepLeafTags is set. New entries start
  // at zero and old tags are carried over under the same leaf index.
  if (keepLeafTags) {
    auto* tags = new uint16_t[static_cast<size_t>(n)]();
    if (leafTags_) std::memcpy(tags, leafTags_, sizeof(uint16_t) * static_cast<size_t>(capacity));
    delete[] leafTags_;
    leafTags_ = tags;
  }
  capacity = n;
}

bool kpQuantizedDbvt::Grow() {
  if (capacity >= kDbvtMaxNodes) return false;
  // The first call jumps to initialCapacity and later ones add growthIncrement, with Reserve
  // cutting the sum at the limit. The result says whether at least one slot is free, which may be
  // fewer than Insert needs, so Insert loops.
  Reserve(capacity == 0 ? initialCapacity : capacity + growthIncrement);
  return used < capacity;
}

// Keeps the arrays for reuse. Putting the index list back in order makes the next inserts count up
// from slot 0, and leaf indices handed out before this call no longer name anything.
void kpQuantizedDbvt::Clear() {
  root = kDbvtNone;
  leafCount = 0;
  used = 0;
  for (int32_t i = 0; i < capacity; ++i) freeIndices_[i] = static_cast<uint16_t>(i);
}

// Does no bounds check: the caller must know that used is below capacity. It never moves the node
// array, so node pointers held across the call stay valid.
uint32_t kpQuantizedDbvt::TakeIndex() { return freeIndices_[used++]; }

// The list works as a stack, so the slot given back last is the next one taken.
void kpQuantizedDbvt::GiveIndex(uint32_t index) { freeIndices_[--used] = static_cast<uint16_t>(index); }

void kpQuantizedDbvt::StoreBox(uint32_t node, const float* min, const float* max) {
  DbvtNode& n = nodes_[node];
  for (int i = 0; i < 3; ++i) {
    n.min[i] = Quantize(min[i]);
    n.max[i] = Quantize(max[i]);
  }
}

uint32_t kpQuantizedDbvt::Insert(const float* min, const float* max, uint32_t userWord, uint16_t tag) {
  // The first leaf becomes the root and needs one slot; each later one also needs an inner node
  // above it. A tree of 4 leaves therefore uses 7 nodes.
  const int32_t need = root == kDbvtNone ? 1 : 2;
  while (used + need > capacity) {
    // Room is secured before anything is linked, so a refused insert leaves the leaves and links
    // as they were.
    if (!Grow()) {
      ReportLimit(Limit::TreeNodes, "a bounding-volume tree (65,535 nodes)");
      return kDbvtInvalidLeaf;
    }
  }
  const uint32_t leaf = TakeIndex();
  // The box has to be stored before InsertLeaf, which reads it to choose the place.
  StoreBox(leaf, min, max);
  nodes_[leaf].link = userWord;
  nodes_[leaf].leafCount = 1;
  InsertLeaf(root, leaf);
  ++leafCount;
  if (leafTags_) leafTags_[leaf] = tag;
  return leaf;
}

// Links a node whose box is already set. It walks down to a leaf, puts a new inner node in that
// leaf's place and hangs both below it. Counts are raised on the way down and boxes widened on the
// way up. Counts rise only from start downwards, so start has to be the root for the totals to
// hold.
void kpQuantizedDbvt::InsertLeaf(uint32_t start, uint32_t leaf) {
  DbvtNode* n = nodes_;
  if (root == kDbvtNone) {
    root = leaf;
    n[leaf].parent = kDbvtNone;
    return;
  }
  const uint32_t p = TakeIndex();
  uint32_t cur = start;
  const DbvtNode& l = n[leaf];
  while (!n[cur].IsLeaf()) {
    DbvtNode& c = n[cur];
    ++c.leafCount;
    const uint32_t c0 = c.Child(0), c1 = c.Child(1);
    const float u0 = UnionHalfArea(n[c0], l);
    const float u1 = UnionHalfArea(n[c1], l);
    // The cost of a child is the half area of its union with the leaf, plus the growth times its
    // leaf count. With area 10, union 12 and 4 leaves it is 12 + 2 * 4 = 20; with area 3, union 11
    // and 1 leaf it is 11 + 8 = 19, so the second child is taken. A tie goes to child 0.
    const float cost0 = u0 + (u0 - HalfArea(n[c0])) * static_cast<float>(n[c0].leafCount);
    const float cost1 = u1 + (u1 - HalfArea(n[c1])) * static_cast<float>(n[c1].leafCount);
    cur = cost1 < cost0 ? c1 : c0;
  }
  const uint32_t s = cur;
  const uint32_t g = n[s].parent;
  DbvtNode& P = n[p];
  P.link = 0;
  P.SetChild(0, s);
  P.SetChild(1, leaf);
  UnionInto(P, n[s], l);
  P.leafCount = 2;
  P.parent = static_cast<uint16_t>(g);
  n[s].parent = static_cast<uint16_t>(p);
  n[leaf].parent = static_cast<uint16_t>(p);
  if (g == kDbvtNone) {
    root = p;
    return;
  }
  n[g].SetChild(n[g].Child(0) == s ? 0 : 1, p);
  // Stops at the first ancestor whose box already held the leaf. The counts above it are right
  // already, having been raised on the way down.
  for (uint32_t a = g; a != kDbvtNone; a = n[a].parent) {
    if (!UnionInto(n[a], n[n[a].Child(0)], n[n[a].Child(1)])) break;
  }
}

// Takes a leaf out of the tree by lifting its sibling into the parent's place. The parent's slot
// is given back but the leaf's own is not, so a caller can link the leaf again: InsertLeaf then
// takes the freed slot and needs no growth.
void kpQuantizedDbvt::UnlinkLeaf(uint32_t leaf) {
  DbvtNode* n = nodes_;
  if (leaf == root) {
    root = kDbvtNone;
    return;
  }
  const uint32_t p = n[leaf].parent;
  const uint32_t s = n[p].Child(0) == leaf ? n[p].Child(1) : n[p].Child(0);
  const uint32_t g = n[p].parent;
  if (g == kDbvtNone) {
    root = s;
    n[s].parent = kDbvtNone;
    GiveIndex(p);
    return;
  }
  n[g].SetChild(n[g].Child(0) == p ? 0 : 1, s);
  n[s].parent = static_cast<uint16_t>(g);
  GiveIndex(p);
  uint32_t a = g;
  for (; a != kDbvtNone; a = n[a].parent) {
    --n[a].leafCount;
    // Once a box stays the same the refit can end, but every ancestor still has one leaf fewer.
    // Moving to the parent before the break keeps this node from being counted down twice.
    if (!UnionInto(n[a], n[n[a].Child(0)], n[n[a].Child(1)])) {
      a = n[a].parent;
      break;
    }
  }
  for (; a != kDbvtNone; a = n[a].parent) --n[a].leafCount;
}

void kpQuantizedDbvt::Remove(uint32_t leaf) {
  // Drops indices beyond the array. An index inside it is not checked further and must name a leaf
  // that is in the tree.
  if (leaf >= static_cast<uint32_t>(capacity)) return;
  UnlinkLeaf(leaf);
  // Given back after the parent's slot, the leaf's index is on top of the list, so the next Insert
  // returns the same index.
  GiveIndex(leaf);
  --leafCount;
}

// Moves a leaf under the same index, with its user word and tag untouched. Relinking from the root
// lets a leaf that has travelled far find a new neighbour.
void kpQuantizedDbvt::SetLeafBox(uint32_t leaf, const float* min, const float* max) {
  UnlinkLeaf(leaf);
  StoreBox(leaf, min, max);
  InsertLeaf(root, leaf);
}

// Has three outcomes: a box clear of the stored one is stored as given, a box inside it leaves the
// tree alone and returns false, and one that sticks out is stored with padding. The leaf must be
// in the tree.
bool kpQuantizedDbvt::Update(uint32_t leaf, const float* min, const float* max, const float* velocity) {
  const DbvtNode& s = nodes_[leaf];
  int32_t qmin[3], qmax[3];
  for (int i = 0; i < 3; ++i) {
    qmin[i] = Quantize(min[i]);
    qmax[i] = Quantize(max[i]);
  }
  bool overlap = true, inside = true;
  for (int i = 0; i < 3; ++i) {
    // The overlap test is strict, so touching counts as apart, while the inside test accepts equal
    // faces.
    overlap &= qmin[i] < s.max[i] && s.min[i] < qmax[i];
    inside &= qmin[i] >= s.min[i] && qmax[i] <= s.max[i];
  }
  if (!overlap) {
    SetLeafBox(leaf, min, max);
    return true;
  }
  if (inside) return false;
  float lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    const float e = max[i] - min[i];
    lo[i] = min[i] - margin[i];
    hi[i] = max[i] + margin[i];
    // Stretches the box on the side it is moving to, by a part of its own edge length. With the
    // default values, an edge from 0 to 2 and a positive velocity give -0.1 to 2.1 + 0.25 * 2 =
    // 2.6. Zero velocity stretches the low side.
    if (velocity[i] > 0.0f) hi[i] += prediction[i] * e;
    else lo[i] -= prediction[i] * e;
  }
  SetLeafBox(leaf, lo, hi);
  return true;
}

// Collects the leaves, gives back the inner nodes and builds a new hierarchy over the same leaf
// slots. A tree of n leaves frees n - 1 inner nodes and the build takes n - 1, so the array need
// not grow.
void kpQuantizedDbvt::Rebuild(int32_t threshold) {
  if (leafCount == 0) return;
  scratch_.resize(static_cast<size_t>(leafCount));
  int32_t count = 0;
  // Depth first, child 0 first; internal nodes are given back on the way.
  uint32_t stack[kDbvtStackSize];
  int sp = 0;
  stack[sp++] = root;
  while (sp > 0) {
    const uint32_t node = stack[--sp];
    if (nodes_[node].IsLeaf()) {
      scratch_[static_cast<size_t>(count++)] = node;
      continue;
    }
    if (sp + 2 > kDbvtStackSize) {
      ReportLimit(Limit::TreeStack, "a tree traversal stack");
      break;
    }
    // Child 1 goes on the stack first so that child 0 comes off first.
    stack[sp++] = nodes_[node].Child(1);
    stack[sp++] = nodes_[node].Child(0);
    GiveIndex(node);
  }
  root = kDbvtNone;
  root = BuildTopDown(scratch_.data(), count, threshold);
  // The build sets the parents of children only, so the top node, which may be a single leaf, gets
  // its own here.
  nodes_[root].parent = kDbvtNone;
}

// Splits the leaves in two, builds each half and returns the top node of the result. It reorders
// the leaves array in place. Groups of at most threshold leaves go to BuildBottomUp, which leaves
// its top node in slot 0.
uint32_t kpQuantizedDbvt::BuildTopDown(uint32_t* leaves, int32_t n, int32_t threshold) {
  if (n < 2) return leaves[0];
  if (n <= threshold) {
    BuildBottomUp(leaves, n);
    return leaves[0];
  }
  DbvtNode* nd = nodes_;
  int32_t mn[3], mx[3];
  for (int a = 0; a < 3; ++a) { mn[a] = nd[leaves[0]].min[a]; mx[a] = nd[leaves[0]].max[a]; }
  for (int32_t i = 1; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      mn[a] = std::min(mn[a], nd[leaves[i]].min[a]);
      mx[a] = std::max(mx[a], nd[leaves[i]].max[a]);
    }
  }
  // Compares min + max, twice the centre, which avoids halving; 64 bits keep the sum from
  // overflowing. Leaves 0 to 2, 1 to 3 and 8 to 10 have bounds 0 to 10, and their sums 2, 4 and 18
  // against 10 put two leaves on the low side and one on the high side.
  int64_t c2[3];
  int32_t side1[3] = {0, 0, 0};
  for (int a = 0; a < 3; ++a) c2[a] = static_cast<int64_t>(mn[a]) + mx[a];
  for (int32_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      if (static_cast<int64_t>(nd[leaves[i]].min[a]) + nd[leaves[i]].max[a] >= c2[a]) ++side1[a];
    }
  }
  int axis = -1;
  int32_t best = n;
  for (int a = 0; a < 3; ++a) {
    const int32_t s1 = side1[a], s0 = n - s1;
    // An axis with all leaves on one side cannot split them. Among the others the most even split
    // wins, and the lower axis on a tie.
    if (s0 == 0 || s1 == 0) continue;
    const int32_t diff = s0 > s1 ? s0 - s1 : s1 - s0;
    if (diff < best) { best = diff; axis = a; }
  }
  int32_t k;
  if (axis >= 0) {
    k = 0;
    // Swaps the low-side leaves to the front, so slots 0 to k - 1 form one half and the rest the
    // other.
    for (int32_t i = 0; i < n; ++i) {
      if (static_cast<int64_t>(nd[leaves[i]].min[axis]) + nd[leaves[i]].max[axis] < c2[axis]) {
        std::swap(leaves[i], leaves[k]);
        ++k;
      }
    }
  } else {
    // No axis separates the centres, for instance when they coincide, so the list is cut in the
    // middle. With n at least 2 both halves hold a leaf and the recursion ends.
    k = n / 2;
  }
  const uint32_t node = TakeIndex();
  for (int a = 0; a < 3; ++a) { nodes_[node].min[a] = mn[a]; nodes_[node].max[a] = mx[a]; }
  nodes_[node].leafCount = static_cast<uint16_t>(n);
  const uint32_t c0 = BuildTopDown(leaves, k, threshold);
  const uint32_t c1 = BuildTopDown(leaves + k, n - k, threshold);
  nodes_[node].link = 0;
  nodes_[node].SetChild(0, c0);
  nodes_[node].SetChild(1, c1);
  nodes_[c0].parent = static_cast<uint16_t>(node);
  nodes_[c1].parent = static_cast<uint16_t>(node);
  return node;
}

// Joins the cheapest pair of nodes again and again until one is left, in leaves[0]. Each round
// tests all pairs, so the work grows with the cube of n, which is why the threshold should stay
// small.
void kpQuantizedDbvt::BuildBottomUp(uint32_t* leaves, int32_t n) {
  DbvtNode* nd = nodes_;
  while (n > 1) {
    float best = FLT_MAX;
    int32_t bi = 0, bj = 1;
    for (int32_t i = 0; i < n; ++i) {
      const DbvtNode& a = nd[leaves[i]];
      const float ca = static_cast<float>(a.leafCount);
      const float sa = HalfArea(a) * ca;
      for (int32_t j = i + 1; j < n; ++j) {
        const DbvtNode& b = nd[leaves[j]];
        const float cost = UnionHalfArea(a, b) * (ca + static_cast<float>(b.leafCount)) - sa;
        // Equal costs let the later pair win.
        if (cost <= best) { best = cost; bi = i; bj = j; }
      }
    }
    const uint32_t node = TakeIndex();
    DbvtNode& p = nd[node];
    UnionInto(p, nd[leaves[bi]], nd[leaves[bj]]);
    p.leafCount = static_cast<uint16_t>(nd[leaves[bi]].leafCount + nd[leaves[bj]].leafCount);
    p.link = 0;
    p.SetChild(0, leaves[bi]);
    p.SetChild(1, leaves[bj]);
    nd[leaves[bi]].parent = static_cast<uint16_t>(node);
    nd[leaves[bj]].parent = static_cast<uint16_t>(node);
    leaves[bi] = node;
    // The last entry fills the gap. As bi is below bj, the new node's slot is never the last one
    // and is not lost when n drops.
    leaves[bj] = leaves[n - 1];
    --n;
  }
}

// Each pass follows a path from the root to one leaf, unlinks that leaf and inserts it again from
// the root. The cost is spread over calls, since optimizePath persists between them.
void kpQuantizedDbvt::Optimize(int32_t passes) {
  if (root == kDbvtNone || passes < 1) return;
  DbvtNode* n = nodes_;
  for (int32_t pass = 0; pass < passes; ++pass) {
    uint32_t node = root;
    uint32_t bit = 0;
    while (!n[node].IsLeaf()) {
      const uint32_t p = n[node].parent;
      // Only inner nodes are tested here, so leaf indices held by callers do not change. The
      // explicit check for kDbvtNone keeps the root, which has no parent, out of the exchange.
      if (p != kDbvtNone && p > node) {
        // node and its parent change places so parents sit ahead of children.
        const uint32_t g = n[p].parent;
        const int slot = n[p].Child(0) == node ? 0 : 1;
        const uint32_t sibling = n[p].Child(1 - slot);
        if (g == kDbvtNone) root = node;
        else n[g].SetChild(n[g].Child(0) == p ? 0 : 1, node);
        n[node].parent = static_cast<uint16_t>(g);
        // The children have to be read before the node's links are overwritten further down.
        const uint32_t k0 = n[node].Child(0), k1 = n[node].Child(1);
        n[p].link = 0;
        n[p].SetChild(0, k0);
        n[p].SetChild(1, k1);
        n[k0].parent = static_cast<uint16_t>(p);
        n[k1].parent = static_cast<uint16_t>(p);
        n[node].link = 0;
        n[node].SetChild(slot, p);
        n[node].SetChild(1 - slot, sibling);
        n[sibling].parent = static_cast<uint16_t>(node);
        n[p].parent = static_cast<uint16_t>(node);
        for (int a = 0; a < 3; ++a) {
          // Box and leaf count belong to the place in the tree and not to the slot, so they change
          // over with the links.
          std::swap(n[node].min[a], n[p].min[a]);
          std::swap(n[node].max[a], n[p].max[a]);
        }
        std::swap(n[node].leafCount, n[p].leafCount);
        // Slot p now stands where node stood, so the walk goes on from the same place in the tree.
        node = p;
      }
      // The lowest bit chooses at the root, so successive passes alternate between its two
      // children. The bits are used again after 32 levels.
      node = n[node].Child(static_cast<int>((optimizePath >> bit) & 1u));
      bit = (bit + 1) & 31u;
    }
    UnlinkLeaf(node);
    InsertLeaf(root, node);
    ++optimizePath;
  }
}

namespace {

// Depth-first walk with an explicit stack (child 0 continues, child 1 waits).
// `pass` decides whether a node is entered; `leaf` takes a passing leaf and
// returns false to end the walk.
template <typename Pass, typename Leaf>
void WalkTree(const DbvtNode* nodes, uint32_t root, Pass pass, Leaf leaf) {
  uint32_t stack[kDbvtStackSize];
  int sp = 0;
  uint32_t node = root;
  for (;;) {
    const DbvtNode& n = nodes[node];
    bool descend = false;
    if (pass(node, n)) {
      if (n.IsLeaf()) {
        if (!leaf(n)) return;
      } else {
        // One child waits per level. With the stack full, child 1 and all below it are left out of
        // the walk, and the limit is reported.
        if (sp < kDbvtStackSize) stack[sp++] = n.Child(1);
        else ReportLimit(Limit::TreeStack, "a tree traversal stack");
        node = n.Child(0);
        descend = true;
      }
    }
    if (!descend) {
      if (sp == 0) return;
      node = stack[--sp];
    }
  }
}

}  // namespace

// Emits the user word of each leaf whose stored, possibly padded, box overlaps the query. A result
// equal to maxCount can mean that more leaves were left.
int32_t kpQuantizedDbvt::QueryAABB(const float* min, const float* max, EmitWord emit, void* context,
                                   int32_t maxCount) const {
  if (root == kDbvtNone) return 0;
  // Only the three box lanes are filled, as Overlap ignores the fourth.
  DbvtNode q;
  for (int i = 0; i < 3; ++i) {
    q.min[i] = Quantize(min[i]);
    q.max[i] = Quantize(max[i]);
  }
  int32_t count = 0;
  WalkTree(nodes_, root, [&](uint32_t, const DbvtNode& n) { return Overlap(q, n); },
           [&](const DbvtNode& n) {
             // Tested before the emit, so a maxCount of zero emits nothing.
             if (count >= maxCount) return false;
             emit(context, count++, n.link);
             return true;
           });
  return count;
}

int32_t kpQuantizedDbvt::QueryAABB(const float* min, const float* max, uint32_t* out, int32_t maxCount) const {
  // The output array travels as the context pointer, which lets a lambda without captures serve as
  // the callback. It needs room for maxCount words.
  return QueryAABB(
      min, max, [](void* context, int32_t index, uint32_t word) { static_cast<uint32_t*>(context)[index] = word; }, out,
      maxCount);
}

namespace {

struct NodePair {
  uint16_t a, b;
};

// One walk serves both pair queries: within one tree (kSame: a node paired
// with itself expands into its child pairs, two internal nodes always both
// split) and between two trees (the larger of two internal nodes is split
// alone when the other is less than half its size).
template <bool kSame>
int32_t CollectPairWalk(const DbvtNode* n, uint32_t rootA, const DbvtNode* m, uint32_t rootB, uint32_t* out,
                        int32_t maxPairs) {
  NodePair stack[kDbvtStackSize];
  int sp = 0;
  int32_t count = 0;
  uint32_t a = rootA, b = rootB;
  auto push = [&](uint32_t x, uint32_t y) {
    if (sp < kDbvtStackSize) stack[sp++] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    else ReportLimit(Limit::TreeStack, "a tree traversal stack");
  };
  auto size = [](const DbvtNode& x) {
    return static_cast<int64_t>(x.max[0]) - x.min[0] + static_cast<int64_t>(x.max[1]) - x.min[1] +
           static_cast<int64_t>(x.max[2]) - x.min[2];
  };
  for (;;) {
    bool cont = false;
    // A node against itself becomes both children against themselves and one against the other, so
    // each pair of leaves is reached once. A leaf against itself yields nothing.
    if (kSame && a == b) {
      if (!n[a].IsLeaf()) {
        const uint32_t c0 = n[a].Child(0), c1 = n[a].Child(1);
        push(c1, c1);
        push(c0, c1);
        a = b = c0;
        cont = true;
      }
    } else if (Overlap(n[a], m[b])) {
      const bool la = n[a].IsLeaf(), lb = m[b].IsLeaf();
      // Sizes stay zero when a leaf is involved or the trees are the same, so the size tests below
      // fail and the leaf tests decide.
      const int64_t sa = la || lb || kSame ? 0 : size(n[a]);
      const int64_t sb = la || lb || kSame ? 0 : size(m[b]);
      if (la && lb) {
        if (count >= maxPairs) return count;
        // Each pair fills two words, so the output needs room for twice maxPairs.
        out[2 * count] = n[a].link;
        out[2 * count + 1] = m[b].link;
        ++count;
      } else if (la || (!kSame && sa < (sb >> 1))) {
        push(a, m[b].Child(1));
        b = m[b].Child(0);
        cont = true;
      } else if (lb || (!kSame && sb < (sa >> 1))) {
        push(n[a].Child(1), b);
        a = n[a].Child(0);
        cont = true;
      } else {
        const uint32_t a0 = n[a].Child(0), a1 = n[a].Child(1), b0 = m[b].Child(0), b1 = m[b].Child(1);
        push(a1, b1);
        push(a1, b0);
        push(a0, b1);
        a = a0;
        b = b0;
        cont = true;
      }
    }
    if (!cont) {
      if (sp == 0) break;
      --sp;
      a = stack[sp].a;
      b = stack[sp].b;
    }
  }
  return count;
}

}  // namespace

int32_t kpQuantizedDbvt::CollectPairs(uint32_t* out, int32_t maxPairs) const {
  if (root == kDbvtNone) return 0;
  return CollectPairWalk<true>(nodes_, root, nodes_, root, out, maxPairs);
}

// The first word of each pair comes from this tree and the second from the other one.
int32_t kpQuantizedDbvt::CollectPairsWith(const kpQuantizedDbvt& second, uint32_t* out, int32_t maxPairs) const {
  if (root == kDbvtNone || second.root == kDbvtNone) return 0;
  return CollectPairWalk<false>(nodes_, root, second.nodes_, second.root, out, maxPairs);
}

// kMode bit 0: tag filter; bit 1: clip planes instead of occluders.
template <int kMode>
int32_t kpQuantizedDbvt::Frustum(const KCORE::Frustum& view, const uint8_t* tagBits, uint32_t* out,
                                 int32_t maxCount) const {
  // The leaf step below writes before it tests the count, so a maxCount under 1 has to be turned
  // away here.
  if (root == kDbvtNone || maxCount < 1) return 0;
  // A tag query on a tree without tags has nothing to filter by: it finds nothing.
  if ((kMode & 1) && (!leafTags_ || !tagBits)) return 0;
  const KCORE::Vector4 sc = view.centreScale;
  int32_t count = 0;
  auto outside = [](const KCORE::Vector4& p, float cx, float cy, float cz, float cw, float hx, float hy, float hz) {
    // d is the signed distance of the centre and r the reach of the box along the plane normal,
    // both scaled by the normal's length. The box is outside only if all of it lies on the
    // negative side.
    const float d = p.x * cx + p.y * cy + p.z * cz + p.w * cw;
    const float r = std::fabs(p.x) * hx + std::fabs(p.y) * hy + std::fabs(p.z) * hz;
    return d < -r;
  };
  auto visible = [&](uint32_t node, const DbvtNode& n) {
    bool pass = true;
    // Only leaves have tags, so inner nodes go straight to the plane tests. Tag 19 is bit 3 of
    // byte 2.
    if ((kMode & 1) && n.IsLeaf()) {
      const uint16_t tag = leafTags_[node];
      pass = (tagBits[tag >> 3] >> (tag & 7)) & 1u;
    }
    if (pass) {
      const float mnx = Dequantize(n.min[0]), mny = Dequantize(n.min[1]), mnz = Dequantize(n.min[2]);
      const float mxx = Dequantize(n.max[0]), mxy = Dequantize(n.max[1]), mxz = Dequantize(n.max[2]);
      const float cx = (mnx + mxx) * sc.x, cy = (mny + mxy) * sc.y, cz = (mnz + mxz) * sc.z;
      // With a scale of 0.5 an edge from 2 to 6 has centre 4 and half length 2.
      const float hx = mxx - cx, hy = mxy - cy, hz = mxz - cz;
      for (int p = 0; p < 6 && pass; ++p) pass = !outside(view.planes[p], cx, cy, cz, sc.w, hx, hy, hz);
      if (pass && (kMode & 2)) {
        for (int p = 0; p < KCORE::Frustum::kClipPlanes && pass; ++p) {
          if (view.clipEnable[p][0] == 0) continue;
          pass = !outside(view.clipPlanes[p], cx, cy, cz, sc.w, hx, hy, hz);
        }
      } else if (pass) {
        const int occluders = std::min(std::max(view.occluderCount, 0), KCORE::Frustum::kOccluders);
        for (int o = 0; o < occluders && pass; ++o) {
          bool hidden = true;
          for (int p = 0; p < 5 && hidden; ++p) {
            const KCORE::Vector4& pl = view.occluders[o][p];
            const float d = pl.x * cx + pl.y * cy + pl.z * cz + pl.w * sc.w;
            const float r = std::fabs(pl.x) * hx + std::fabs(pl.y) * hy + std::fabs(pl.z) * hz;
            // A box counts as hidden by an occluder only when it lies wholly on the positive side
            // of all five planes. Two occluders that each cover a part of it do not add up.
            hidden = r < d;
          }
          pass = !hidden;
        }
      }
    }
    return pass;
  };
  WalkTree(nodes_, root, visible, [&](const DbvtNode& n) {
    out[count++] = n.link;
    return count < maxCount;
  });
  return count;
}

int32_t kpQuantizedDbvt::QueryFrustumUntagged(const KCORE::Frustum& view, uint32_t* out, int32_t maxCount) const {
  // The null tag set is allowed here, as mode bit 0 is clear and it is never read.
  return Frustum<0>(view, nullptr, out, maxCount);
}

int32_t kpQuantizedDbvt::QueryFrustum(const KCORE::Frustum& view, const uint8_t* tagBits, uint32_t* out,
                                      int32_t maxCount) const {
  return Frustum<1>(view, tagBits, out, maxCount);
}

int32_t kpQuantizedDbvt::QueryFrustumClipUntagged(const KCORE::Frustum& view, uint32_t* out, int32_t maxCount) const {
  return Frustum<2>(view, nullptr, out, maxCount);
}

int32_t kpQuantizedDbvt::QueryFrustumClip(const KCORE::Frustum& view, const uint8_t* tagBits, uint32_t* out,
                                          int32_t maxCount) const {
  return Frustum<3>(view, tagBits, out, maxCount);
}

}  // namespace KC
