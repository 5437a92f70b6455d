/*
 * Compares the tree's box, pair and frustum queries with brute-force answers on seeded random
 * boxes, and checks its structure after inserting, moving, removing, rebuilding and optimising.
 * The tree stores boxes as integers and may enlarge them when they move, so the expected results
 * are computed from the stored leaf boxes and not from the floats passed in. Tests keep the leaf
 * indices returned by Insert and rely on them staying valid through Update, Rebuild and Optimize.
 * Results carry the user word given at insertion, and both sides are sorted before comparison
 * where walk order would matter.
 */
#include "kcollide/math/KcMath.h"
#include "kcollide/tree/QuantizedDbvt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

using KC::kpQuantizedDbvt;

struct Box {
  float min[3];
  float max[3];
};

// The minimum corner lies within the world range, but the maximum can stick out by up to maxSize.
// Sizes start at 0.05, so no box is flat. Each call advances the generator, so adding or moving a
// call changes all boxes after it.
Box RandomBox(std::mt19937& rng, float world, float maxSize) {
  std::uniform_real_distribution<float> pos(-world, world), size(0.05f, maxSize);
  Box b;
  for (int a = 0; a < 3; ++a) {
    b.min[a] = pos(rng);
    b.max[a] = b.min[a] + size(rng);
  }
  return b;
}

// Parent links, leaf counts, child containment and the leaf total.
void CheckTree(const kpQuantizedDbvt& t) {
  if (t.Root() == KC::kDbvtNone) {
    EXPECT_EQ(t.LeafCount(), 0);
    return;
  }
  EXPECT_EQ(t.Node(t.Root()).parent, KC::kDbvtNone);
  // An explicit stack keeps a badly balanced, deep tree from exhausting the call stack.
  std::vector<uint32_t> stack = {t.Root()};
  int leaves = 0;
  while (!stack.empty()) {
    const uint32_t n = stack.back();
    stack.pop_back();
    const KC::DbvtNode& node = t.Node(n);
    if (node.IsLeaf()) {
      ++leaves;
      continue;
    }
    int count = 0;
    for (int c = 0; c < 2; ++c) {
      const KC::DbvtNode& child = t.Node(node.Child(c));
      // ASSERT leaves this helper at the first broken link, before the walk can follow wrong
      // indices further; the calling test goes on.
      ASSERT_EQ(child.parent, n);
      for (int a = 0; a < 3; ++a) {
        ASSERT_LE(node.min[a], child.min[a]);
        ASSERT_GE(node.max[a], child.max[a]);
      }
      count += child.leafCount;
      stack.push_back(node.Child(c));
    }
    ASSERT_EQ(node.leafCount, count);
  }
  EXPECT_EQ(leaves, t.LeafCount());
}

// The comparisons are strict, so touching boxes do not overlap: for 0..1 and 1..2 the test 1 < 1
// fails. The tree's queries have to follow the same rule.
bool StoredOverlap(const KC::DbvtNode& a, const KC::DbvtNode& b) {
  for (int i = 0; i < 3; ++i) {
    if (!(a.min[i] < b.max[i] && b.min[i] < a.max[i])) return false;
  }
  return true;
}

// Pairs of stored leaf boxes by a sweep along x.
std::vector<std::pair<uint32_t, uint32_t>> BrutePairs(const kpQuantizedDbvt& t, const std::vector<uint32_t>& leaves,
                                                      const kpQuantizedDbvt* other = nullptr,
                                                      const std::vector<uint32_t>* otherLeaves = nullptr) {
  // A leaf index means something only together with its tree: side 0 is t, side 1 is other.
  struct Entry {
    int32_t minX;
    uint32_t leaf;
    int side;
  };
  std::vector<Entry> entries;
  for (uint32_t l : leaves) entries.push_back({t.Node(l).min[0], l, 0});
  // otherLeaves is read whenever other is given, so the two must be passed together.
  if (other) for (uint32_t l : *otherLeaves) entries.push_back({other->Node(l).min[0], l, 1});
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.minX < b.minX; });
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (size_t i = 0; i < entries.size(); ++i) {
    const KC::DbvtNode& a = entries[i].side ? other->Node(entries[i].leaf) : t.Node(entries[i].leaf);
    // Entries are sorted by minX, so once one starts at or beyond a's right edge no later one can
    // overlap a, and the inner loop ends.
    for (size_t j = i + 1; j < entries.size() && entries[j].minX < a.max[0]; ++j) {
      if (other && entries[i].side == entries[j].side) continue;
      const KC::DbvtNode& b = entries[j].side ? other->Node(entries[j].leaf) : t.Node(entries[j].leaf);
      if (!StoredOverlap(a, b)) continue;
      uint32_t ua = a.link, ub = b.link;
      if (other) {
        // The sweep may meet the leaf of the other tree first, so the words are swapped to keep
        // t's word in front: 100007 and 7 become (7, 100007). Within one tree the smaller word
        // goes first instead.
        if (entries[i].side == 1) std::swap(ua, ub);
      } else if (ua > ub) {
        std::swap(ua, ub);
      }
      pairs.emplace_back(ua, ub);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// n counts pairs, so 2 * n words are read. Pass order for pairs from a single tree, where (9, 4)
// and (4, 9) mean the same; between two trees the position tells which tree a word came from and
// must be kept. Duplicates stay in the list and make the comparison fail.
std::vector<std::pair<uint32_t, uint32_t>> Collected(const uint32_t* words, int32_t n, bool order) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t a = words[2 * i], b = words[2 * i + 1];
    if (order && a > b) std::swap(a, b);
    pairs.emplace_back(a, b);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

void CheckBoxQueries(const kpQuantizedDbvt& t, const std::vector<uint32_t>& leaves, std::mt19937& rng) {
  // One place more than there are leaves, so a leaf reported twice can show up as an extra result
  // even when all leaves are hit.
  std::vector<uint32_t> out(leaves.size() + 1);
  for (int q = 0; q < 30; ++q) {
    const Box b = RandomBox(rng, 100.0f, 20.0f);
    const int32_t n = t.QueryAABB(b.min, b.max, out.data(), static_cast<int32_t>(out.size()));
    std::vector<uint32_t> got(out.begin(), out.begin() + n);
    std::sort(got.begin(), got.end());
    // A node is used here only to carry min and max into StoredOverlap. The query box goes through
    // Quantize as well, so that expectation and tree compare the same integers.
    KC::DbvtNode query;
    for (int a = 0; a < 3; ++a) {
      query.min[a] = kpQuantizedDbvt::Quantize(b.min[a]);
      query.max[a] = kpQuantizedDbvt::Quantize(b.max[a]);
    }
    std::vector<uint32_t> expected;
    for (uint32_t l : leaves) {
      if (StoredOverlap(query, t.Node(l))) expected.push_back(t.UserWord(l));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(got, expected);
  }
}

// 20,000 boxes inserted, moved, partly removed, rebuilt and optimised; after
// each phase the tree is sound and its box and pair queries equal brute force.
TEST(QuantizedDbvt, TwentyThousandBoxesAgreeWithBruteForce) {
  constexpr int kBoxes = 20000;
  std::mt19937 rng(1234);
  kpQuantizedDbvt tree;
  std::vector<Box> boxes(kBoxes);
  std::vector<uint32_t> leaves(kBoxes);
  for (int i = 0; i < kBoxes; ++i) {
    boxes[static_cast<size_t>(i)] = RandomBox(rng, 100.0f, 2.0f);
    leaves[static_cast<size_t>(i)] = tree.Insert(boxes[static_cast<size_t>(i)].min, boxes[static_cast<size_t>(i)].max,
                                                 static_cast<uint32_t>(i));
    ASSERT_NE(leaves[static_cast<size_t>(i)], KC::kDbvtInvalidLeaf);
  }
  std::vector<uint32_t> pairWords(2 * 400000);
  auto checkAll = [&](const char* phase) {
    SCOPED_TRACE(phase);
    CheckTree(tree);
    CheckBoxQueries(tree, leaves, rng);
    const int32_t n = tree.CollectPairs(pairWords.data(), 400000);
    // A count equal to the capacity could mean a cut-off list, so it has to stay below it for the
    // comparison to mean anything.
    ASSERT_LT(n, 400000);
    EXPECT_EQ(Collected(pairWords.data(), n, true), BrutePairs(tree, leaves));
    // Every stored box holds the box last given.
    for (size_t i = 0; i < leaves.size(); ++i) {
      const KC::DbvtNode& node = tree.Node(leaves[i]);
      // The user word is the index into boxes. That still holds after removals, because leaves
      // shrinks but boxes does not.
      const Box& b = boxes[node.link];
      for (int a = 0; a < 3; ++a) {
        ASSERT_LE(node.min[a], kpQuantizedDbvt::Quantize(b.min[a]));
        ASSERT_GE(node.max[a], kpQuantizedDbvt::Quantize(b.max[a]));
      }
    }
  };
  checkAll("inserted");

  std::uniform_real_distribution<float> step(-0.4f, 0.4f);
  int changed = 0;
  for (int frame = 0; frame < 3; ++frame) {
    for (size_t i = 0; i < leaves.size(); ++i) {
      float v[3];
      Box& b = boxes[tree.UserWord(leaves[i])];
      for (int a = 0; a < 3; ++a) {
        v[a] = step(rng);
        b.min[a] += v[a];
        b.max[a] += v[a];
      }
      // Update returns false when the moved box still fits the stored one, and the tree is then
      // left as it is. The stored box can therefore be larger than the current one, which is why
      // checkAll tests containment and not equality.
      changed += tree.Update(leaves[i], b.min, b.max, v) ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 0);
  checkAll("moved");

  // Remove every third leaf.
  std::vector<uint32_t> kept;
  // Indices 0, 3, ... 19999 go, 6667 of them, which leaves 13333 leaves.
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (i % 3 == 0) tree.Remove(leaves[i]);
    else kept.push_back(leaves[i]);
  }
  leaves = kept;
  EXPECT_EQ(tree.LeafCount(), static_cast<int32_t>(leaves.size()));
  checkAll("removed");
  tree.Rebuild(128);
  checkAll("rebuilt");
  tree.Optimize(500);
  checkAll("optimised");
}

TEST(QuantizedDbvt, PairsBetweenTwoTrees) {
  std::mt19937 rng(77);
  kpQuantizedDbvt a, b;
  std::vector<uint32_t> la, lb;
  for (int i = 0; i < 3000; ++i) {
    const Box x = RandomBox(rng, 50.0f, 3.0f);
    la.push_back(a.Insert(x.min, x.max, static_cast<uint32_t>(i)));
    const Box y = RandomBox(rng, 50.0f, i % 100 == 0 ? 30.0f : 1.0f);
    // Words of the second tree start at 100000, so a pair with its sides exchanged cannot pass for
    // a correct one.
    lb.push_back(b.Insert(y.min, y.max, static_cast<uint32_t>(100000 + i)));
  }
  std::vector<uint32_t> words(2 * 200000);
  const int32_t n = a.CollectPairsWith(b, words.data(), 200000);
  EXPECT_EQ(Collected(words.data(), n, false), BrutePairs(a, la, &b, &lb));
  // The limit is tested before writing.
  EXPECT_EQ(a.CollectPairsWith(b, words.data(), 5), std::min(5, n));
  kpQuantizedDbvt empty;
  EXPECT_EQ(a.CollectPairsWith(empty, words.data(), 10), 0);
}

TEST(QuantizedDbvt, FrustumQueriesAgreeWithBruteForce) {
  std::mt19937 rng(8);
  kpQuantizedDbvt tree;
  // Set before the first insertion, so that the tag of each leaf is kept from the start.
  tree.keepLeafTags = 1;
  std::vector<uint32_t> leaves;
  for (int i = 0; i < 5000; ++i) {
    const Box b = RandomBox(rng, 100.0f, 3.0f);
    leaves.push_back(tree.Insert(b.min, b.max, static_cast<uint32_t>(i), static_cast<uint16_t>(i % 16)));
  }
  KCORE::Frustum view;
  view.Reset();
  // A box-shaped view volume |x| < 40, |y| < 30, z in (-20, 60), plus a clip
  // plane x + z > 0 and one occluder hiding everything beyond z = 30 near the axis.
  view.planes[0] = KCORE::Vector4(1, 0, 0, 40);
  view.planes[1] = KCORE::Vector4(-1, 0, 0, 40);
  view.planes[2] = KCORE::Vector4(0, 1, 0, 30);
  view.planes[3] = KCORE::Vector4(0, -1, 0, 30);
  view.planes[4] = KCORE::Vector4(0, 0, 1, 20);
  view.planes[5] = KCORE::Vector4(0, 0, -1, 60);
  view.SetClipPlane(0, KCORE::Vector4(0.70710678f, 0, 0.70710678f, 0), true);
  view.occluderCount = 1;
  // The occluder is the region z > 30, |x| < 10, |y| < 10, with its normals pointing inwards as
  // for the view planes.
  view.occluders[0][0] = KCORE::Vector4(0, 0, 1, -30);
  view.occluders[0][1] = KCORE::Vector4(1, 0, 0, 10);
  view.occluders[0][2] = KCORE::Vector4(-1, 0, 0, 10);
  view.occluders[0][3] = KCORE::Vector4(0, 1, 0, 10);
  view.occluders[0][4] = KCORE::Vector4(0, -1, 0, 10);
  // Tag 9 sits in byte 9 >> 3 = 1 at bit 9 & 7 = 1, hence the value 0x02 in the second byte.
  uint8_t tagBits[2] = {0, 0x02};  // tag 9 only

  // Returns the plane's distance d to the box centre and the reach r of the box along the normal.
  // The box is wholly outside if d < -r and wholly inside if d > r. Example: x from -43 to -41
  // against the first plane gives d = -42 + 40 = -2 and r = 1, so it is outside.
  auto test = [&](const KCORE::Vector4& p, const KC::DbvtNode& n) {
    const float mn[3] = {kpQuantizedDbvt::Dequantize(n.min[0]), kpQuantizedDbvt::Dequantize(n.min[1]),
                         kpQuantizedDbvt::Dequantize(n.min[2])};
    const float mx[3] = {kpQuantizedDbvt::Dequantize(n.max[0]), kpQuantizedDbvt::Dequantize(n.max[1]),
                         kpQuantizedDbvt::Dequantize(n.max[2])};
    const float c[3] = {(mn[0] + mx[0]) * 0.5f, (mn[1] + mx[1]) * 0.5f, (mn[2] + mx[2]) * 0.5f};
    const float h[3] = {mx[0] - c[0], mx[1] - c[1], mx[2] - c[2]};
    const float d = p.x * c[0] + p.y * c[1] + p.z * c[2] + p.w;
    const float r = std::fabs(p.x) * h[0] + std::fabs(p.y) * h[1] + std::fabs(p.z) * h[2];
    return std::make_pair(d, r);
  };
  // Brute-force counterpart of the four frustum queries: tags first, then the view planes, then
  // either the clip plane or the occluder. With clip set the function returns before the occluder,
  // so occluded boxes count as visible in that mode.
  auto visible = [&](uint32_t leaf, bool clip, bool tags) {
    const KC::DbvtNode& n = tree.Node(leaf);
    if (tags) {
      const uint16_t tag = tree.LeafTag(leaf);
      if (!((tagBits[tag >> 3] >> (tag & 7)) & 1)) return false;
    }
    for (const auto& p : view.planes) {
      const auto [d, r] = test(p, n);
      if (d < -r) return false;
    }
    if (clip) {
      const auto [d, r] = test(view.clipPlanes[0], n);
      return !(d < -r);
    }
    bool hidden = true;
    for (const auto& p : view.occluders[0]) {
      const auto [d, r] = test(p, n);
      // A box is hidden only if it lies wholly inside every occluder plane; one that pokes out
      // past a single plane stays visible.
      hidden = hidden && r < d;
    }
    return !hidden;
  };
  std::vector<uint32_t> out(leaves.size());
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    // Bit 0 of mode selects the tag filter and bit 1 the clip plane, so 0 to 3 cover the four
    // queries.
    const bool tags = mode & 1, clip = mode & 2;
    int32_t n = 0;
    const int32_t cap = static_cast<int32_t>(out.size());
    if (mode == 0) n = tree.QueryFrustumUntagged(view, out.data(), cap);
    if (mode == 1) n = tree.QueryFrustum(view, tagBits, out.data(), cap);
    if (mode == 2) n = tree.QueryFrustumClipUntagged(view, out.data(), cap);
    if (mode == 3) n = tree.QueryFrustumClip(view, tagBits, out.data(), cap);
    std::vector<uint32_t> got(out.begin(), out.begin() + n), expected;
    for (uint32_t l : leaves) {
      if (visible(l, clip, tags)) expected.push_back(tree.UserWord(l));
    }
    // Only got needs sorting: leaves was filled in order with i as the user word, so expected is
    // ascending already.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // Guards against a view that sees nothing, where two empty lists would agree.
    EXPECT_GT(expected.size(), 0u);
    if (tags) {
      for (uint32_t w : got) EXPECT_EQ(w % 16, 9u);
    }
  }
  EXPECT_EQ(tree.QueryFrustumUntagged(view, out.data(), 3), 3);
  // A tree without tags answers a tagged query with nothing.
  kpQuantizedDbvt plain;
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  plain.Insert(lo, hi, 1);
  EXPECT_EQ(plain.QueryFrustum(view, tagBits, out.data(), 10), 0);
}

TEST(QuantizedDbvt, EdgeCases) {
  // Small negatives go to 0, so Quantize does not round down, which would give -1. Values beyond
  // the integer range are clamped to its ends, since converting such a float directly is undefined
  // in C++.
  EXPECT_EQ(kpQuantizedDbvt::Quantize(-0.001f), 0);
  EXPECT_EQ(kpQuantizedDbvt::Quantize(1e10f), 0x7FFFFFFF);
  EXPECT_EQ(kpQuantizedDbvt::Quantize(-1e10f), static_cast<int32_t>(0x80000000u));

  kpQuantizedDbvt t;
  const float a0[3] = {0, 0, 0}, a1[3] = {1, 1, 1};
  const float b0[3] = {1, 0, 0}, b1[3] = {2, 1, 1};
  const uint32_t la = t.Insert(a0, a1, 10);
  EXPECT_EQ(la, 0u);
  EXPECT_EQ(t.Root(), la);
  uint32_t words[8];
  EXPECT_EQ(t.CollectPairs(words, 4), 0);
  const uint32_t lb = t.Insert(b0, b1, 11);
  EXPECT_EQ(lb, 1u);  // the leaf index is taken before its new parent's
  // Touching faces do not overlap.
  EXPECT_EQ(t.CollectPairs(words, 4), 0);
  // The query box touches the first leaf at x = 1 and, by the strict comparison, finds only the
  // second.
  EXPECT_EQ(t.QueryAABB(b0, b1, words, 4), 1);
  t.Remove(lb);
  const uint32_t lc = t.Insert(b0, b1, 12);
  EXPECT_EQ(lc, 1u);  // the last freed index comes back first
  t.Remove(lc);
  t.Remove(la);
  EXPECT_EQ(t.Root(), KC::kDbvtNone);
  // Removing the last leaf also has to give back the inner nodes, or the used count would stay
  // above 0.
  EXPECT_EQ(t.Used(), 0);

  // Update: inside -> false; sticking out -> margin and prediction; away -> exact.
  const uint32_t l = t.Insert(a0, a1, 1);
  const float inner0[3] = {0.25f, 0.25f, 0.25f}, inner1[3] = {0.75f, 0.75f, 0.75f};
  const float v[3] = {1, 0, -1};
  EXPECT_FALSE(t.Update(l, inner0, inner1, v));
  const float out0[3] = {0.5f, 0.5f, 0.5f}, out1[3] = {1.5f, 1.5f, 1.5f};
  // The box leaves the stored one but still overlaps it, so it is stored with a margin of 0.1 on
  // each side and 0.25 more on one side per axis. The sign of the velocity picks that side; y gets
  // the same 0.25 at speed 0 as x does at speed 1.
  EXPECT_TRUE(t.Update(l, out0, out1, v));
  const KC::DbvtNode& n = t.Node(l);
  EXPECT_EQ(n.max[0], kpQuantizedDbvt::Quantize(1.5f + 0.1f + 0.25f));  // grown on the velocity side
  EXPECT_EQ(n.min[0], kpQuantizedDbvt::Quantize(0.5f - 0.1f));
  EXPECT_EQ(n.min[1], kpQuantizedDbvt::Quantize(0.5f - 0.1f - 0.25f));  // zero velocity: the min side
  const float far0[3] = {10, 10, 10}, far1[3] = {11, 11, 11};
  // A box clear of the stored one counts as a jump and is stored exactly, without margin or
  // prediction, although v is not zero.
  EXPECT_TRUE(t.Update(l, far0, far1, v));
  EXPECT_EQ(t.Node(l).min[0], kpQuantizedDbvt::Quantize(10.0f));
}

TEST(QuantizedDbvt, RebuildOfCoincidentBoxesAndNodeLimit) {
  kpQuantizedDbvt same;
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  // All 300 boxes share one centre, so no split by position can separate them; Rebuild still has
  // to divide them into a sound tree and keep each leaf.
  for (int i = 0; i < 300; ++i) same.Insert(lo, hi, static_cast<uint32_t>(i));
  same.Rebuild(128);
  CheckTree(same);
  uint32_t words[400];
  EXPECT_EQ(same.QueryAABB(lo, hi, words, 400), 300);

  KC::ResetLimitHits();
  kpQuantizedDbvt full;
  std::mt19937 rng(3);
  int inserted = 0;
  uint32_t last = 0;
  for (int i = 0; i < 33000; ++i) {
    const Box b = RandomBox(rng, 100.0f, 1.0f);
    last = full.Insert(b.min, b.max, static_cast<uint32_t>(i));
    if (last == KC::kDbvtInvalidLeaf) break;
    ++inserted;
  }
  EXPECT_EQ(last, KC::kDbvtInvalidLeaf);
  // A binary tree with 32768 leaves has 32767 inner nodes, 65535 in all, and another leaf would
  // need two more. The loop bound of 33000 lies above this so that the limit is reached.
  EXPECT_EQ(inserted, 32768);
  EXPECT_EQ(KC::LimitHits(KC::Limit::TreeNodes), 1u);
  // The refused insertion must leave the full tree as sound as it was.
  CheckTree(full);
  KC::ResetLimitHits();
}

}  // namespace
