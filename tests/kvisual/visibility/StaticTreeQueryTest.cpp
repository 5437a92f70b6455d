// The static tree's query against a plain test of every leaf, and against
// the physics' tree it replaced: on random boxes, points, views, extra
// planes, occluders, cell bits and distance rules the sets are the same, leaf
// for leaf, whether the tree was rebuilt or grown by insertion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "kcollide/tree/QuantizedDbvt.h"
#include "kcore/math/MathRandom.h"
#include "kvisual/AntiportalShapes.h"
#include "kvisual/visibility/QuantizedStaticTree.h"
#include "kvisual/visibility/VisibilitySet.h"

using namespace KVISUAL;
using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;

namespace {

using Query = StaticTree::Query;

// The trees hand back the address or index of one of these. The reach has its own point and
// radius, so the distance rules can be decided apart from the box.
struct Leaf {
  Vector3 centre, half;
  uint32_t cell;
  StaticTree::Reach reach;
};

bool UsesCells(Query q) { return q == Query::Full || q == Query::ExtraPlanesCells; }
// The two forms with extra planes ignore occluders; Full and NoCells do the reverse and ignore the
// extra planes.
bool UsesClip(Query q) { return q == Query::ExtraPlanes || q == Query::ExtraPlanesCells; }

// One leaf as a flat loop tests it: its grid box against the planes (and the
// extra planes or the occluders), its cell, its point against the rules.
bool PlainAccepts(const QuantizedStaticTree& tree, int32_t id, const StaticTree::Reach& reach, Query query,
                  const KCORE::Frustum& frustum, const CellBitset& cells, const StaticTree::DistanceRule* rule) {
  int32_t mn[3], mx[3];
  uint16_t tag = 0;
  // An id without a live leaf, such as -1, is never accepted.
  if (!tree.GetLeaf(id, mn, mx, &tag)) return false;
  if (rule && !VisibilitySet::PassesDistanceRules(KCORE::PlaneDistance(rule->reference, reach.point), reach.radius,
                                                   rule->scale, reach.maxDistance)) {
    return false;
  }
  if (UsesCells(query) && !cells.Test(tag)) return false;
  float c[3], h[3];
  for (int a = 0; a < 3; ++a) {
    // The box is read back from the tree's own grid corners, not from the leaf's floats. Both
    // sides then test the same box, which is why these tests can demand equal sets and need no
    // margin.
    const float lo = KC::kpQuantizedDbvt::Dequantize(mn[a]), hi = KC::kpQuantizedDbvt::Dequantize(mx[a]);
    c[a] = (lo + hi) * 0.5f;
    h[a] = hi - c[a];
  }
  const Vector3 centre(c[0], c[1], c[2]), half(h[0], h[1], h[2]);
  if (frustum.CullsBox(centre, half, UsesClip(query))) return false;
  return UsesClip(query) || !BoxHiddenByOccluders(frustum, centre, half);
}

KCORE::Camera RandomCamera(KCORE::RandomMT& random, float spread) {
  KCORE::Camera camera;
  camera.frustum = KCORE::Frustum::PerspectiveRecord(0.4f + random.NextFloat() * 1.8f, 0.8f + random.NextFloat(),
                                                     0.5f, 200.0f + random.NextFloat() * 4000.0f);
  camera.matrix = Matrix4::RotationEuler(random.NextFloat() - 0.5f, random.NextFloat() * 6.2831853f, 0.0f);
  camera.matrix.SetTranslation(
      Vector3((random.NextFloat() - 0.5f) * spread, random.NextFloat() * 40.0f, (random.NextFloat() - 0.5f) * spread));
  return camera;
}

class StaticTreeQuery : public ::testing::Test {
 protected:
  void Fill(uint32_t seed, uint32_t count, float spread) {
    KCORE::RandomMT random(seed);
    auto range = [&](float lo, float hi) { return lo + (hi - lo) * random.NextFloat(); };
    for (uint32_t i = 0; i < count; ++i) {
      Leaf leaf;
      leaf.centre = Vector3(range(-spread, spread), range(-50, 50), range(-spread, spread));
      // Some boxes are slivers, some large; some points lie off their box.
      const float size = random.NextFloat() < 0.1f ? 0.01f : range(0.2f, 30.0f);
      leaf.half = Vector3(size * range(0.2f, 1.0f), size * range(0.2f, 1.0f), size * range(0.2f, 1.0f));
      leaf.reach.point = leaf.centre;
      // One point in five is moved up to 40 units sideways on each axis, so a query that measured
      // from the box instead of the reach would give a different set.
      if (random.NextFloat() < 0.2f) leaf.reach.point = leaf.centre + Vector3(range(-40, 40), 0, range(-40, 40));
      leaf.reach.radius = range(0.2f, 30.0f);
      leaf.reach.maxDistance = random.NextFloat() < 0.1f ? FLT_MAX : range(50.0f, 4000.0f);
      leaf.cell = CellOf(leaf.centre.x, leaf.centre.z);
      leaves_.push_back(leaf);
    }
  }

  // Both trees hold every leaf; ids_[i] is leaf i's id in ours.
  void Insert(bool rebuild) {
    old_.keepLeafTags = 1;
    // Our tree grows a box by a grid step itself. The physics' tree gets its corners padded by
    // hand, so that both hold the same box and can be compared leaf for leaf.
    const float step = 1.0f / 256.0f;
    for (size_t i = 0; i < leaves_.size(); ++i) {
      const Leaf& l = leaves_[i];
      // The tree receives the address of the leaf, so Fill must be finished first: growing the
      // vector afterwards would leave dangling pointers. The physics' tree stores the index
      // instead.
      ids_.push_back(tree_.Insert(l.centre, l.half, l.cell, &leaves_[i], &l.reach));
      const float mn[3] = {l.centre.x - l.half.x - step, l.centre.y - l.half.y - step, l.centre.z - l.half.z - step};
      const float mx[3] = {l.centre.x + l.half.x + step, l.centre.y + l.half.y + step, l.centre.z + l.half.z + step};
      ASSERT_NE(old_.Insert(mn, mx, static_cast<uint32_t>(i), static_cast<uint16_t>(l.cell)), KC::kDbvtInvalidLeaf);
    }
    if (rebuild) {
      tree_.Rebuild(128);
      old_.Rebuild(128);
    }
  }

  // Queries ours, the plain loop and the physics' tree; expects one set.
  size_t Compare(Query query, const KCORE::Frustum& frustum, const CellBitset& cells,
                 const StaticTree::DistanceRule* rule, const std::string& what) {
    // There is room for each leaf, so no set is cut short and a difference can only come from the
    // tests themselves.
    std::vector<void*> found(leaves_.size());
    const uint32_t n = tree_.QueryFrustum(query, frustum, cells, found.data(), static_cast<uint32_t>(found.size()), rule);
    std::vector<const Leaf*> ours;
    for (uint32_t i = 0; i < n; ++i) ours.push_back(static_cast<const Leaf*>(found[i]));
    // Leaves lie in one array, so address order is index order. The plain list is built in that
    // order and needs no sort.
    std::sort(ours.begin(), ours.end());

    std::vector<const Leaf*> plain;
    for (size_t i = 0; i < leaves_.size(); ++i) {
      if (PlainAccepts(tree_, ids_[i], leaves_[i].reach, query, frustum, cells, rule)) plain.push_back(&leaves_[i]);
    }
    EXPECT_EQ(ours, plain) << what << ": against the plain loop";

    std::vector<uint32_t> words(leaves_.size());
    int32_t m = 0;
    switch (query) {
      case Query::Full:
        m = old_.QueryFrustum(frustum, cells.bytes, words.data(), static_cast<int32_t>(words.size()));
        break;
      case Query::NoCells:
        m = old_.QueryFrustumUntagged(frustum, words.data(), static_cast<int32_t>(words.size()));
        break;
      case Query::ExtraPlanes:
        m = old_.QueryFrustumClipUntagged(frustum, words.data(), static_cast<int32_t>(words.size()));
        break;
      case Query::ExtraPlanesCells:
        m = old_.QueryFrustumClip(frustum, cells.bytes, words.data(), static_cast<int32_t>(words.size()));
        break;
    }
    std::vector<const Leaf*> before;
    for (int32_t i = 0; i < m; ++i) {
      const Leaf& l = leaves_[words[static_cast<size_t>(i)]];
      // The physics' tree takes no distance rule, so its result is filtered afterwards. Ours
      // applies the rule inside the query and has to reach the same set.
      if (rule && !VisibilitySet::PassesDistanceRules(KCORE::PlaneDistance(rule->reference, l.reach.point),
                                                       l.reach.radius, rule->scale, l.reach.maxDistance)) {
        continue;
      }
      before.push_back(&l);
    }
    std::sort(before.begin(), before.end());
    EXPECT_EQ(ours, before) << what << ": against the physics' tree";
    return ours.size();
  }

  // Random views through every query form, with and without rules.
  void RunViews(uint32_t seed, float spread, int views) {
    KCORE::RandomMT random(seed);
    size_t seen = 0, total = 0;
    for (int v = 0; v < views; ++v) {
      const KCORE::Camera camera = RandomCamera(random, spread);
      KCORE::Frustum frustum;
      frustum.BuildPlanes(camera.frustum, camera.matrix);
      // From none to ten extra planes. About a fifth are set but inactive, and those must not cull
      // anything.
      const uint32_t extra = static_cast<uint32_t>(random.Next() % 11);
      for (uint32_t p = 0; p < extra; ++p) {
        Vector3 n(random.NextFloat() - 0.5f, random.NextFloat() - 0.5f, random.NextFloat() - 0.5f);
        n = n * (1.0f / std::max(n.Length(), 1e-3f));
        frustum.SetClipPlane(static_cast<int>(p), Vector4(n, (random.NextFloat() - 0.2f) * spread),
                             random.NextFloat() < 0.8f);
      }
      // Walls in front of the eye become the occluders of the view.
      std::vector<Antiportal> walls;
      for (int w = 0; w < 6; ++w) {
        const Vector3 local((random.NextFloat() - 0.5f) * 100, random.NextFloat() * 10, 10 + random.NextFloat() * 80);
        // Walls are placed in the camera's space, 10 to 90 units ahead, and then moved to the
        // world, so they stand before the eye whichever way it looks.
        const Vector3 at = camera.matrix.TransformPoint(local);
        walls.push_back(kvisual_test::QuadAntiportal(at.x, at.y, at.z, 5 + random.NextFloat() * 30));
      }
      std::vector<const Antiportal*> candidates;
      for (const Antiportal& wall : walls) candidates.push_back(&wall);
      SelectOccluders(camera.matrix.GetTranslation(), candidates.data(), static_cast<uint32_t>(candidates.size()),
                      frustum);
      CellBitset cells;
      cells.SetAll();
      // Every third view has random cell bits, so the queries that use cells drop leaves which the
      // others keep; in the remaining views all cells are open.
      if (v % 3 == 1) {
        for (uint8_t& byte : cells.bytes) byte = static_cast<uint8_t>(random.Next());
      }
      StaticTree::DistanceRule rule;
      rule.reference = frustum.planes[KCORE::Frustum::kPlaneNear];
      // Every fourth view uses the scale of a no-distance pass, 1e8, where in practice only the
      // maximum distance limits a leaf.
      rule.scale = (v % 4 == 3) ? 100.0f * 1e6f : 20.0f + random.NextFloat() * 400.0f;
      for (Query query : {Query::Full, Query::NoCells, Query::ExtraPlanes, Query::ExtraPlanesCells}) {
        for (bool withRule : {false, true}) {
          const std::string what = "view " + std::to_string(v) + " query " + std::to_string(int(query)) +
                                   (withRule ? " with rules" : "");
          seen += Compare(query, frustum, cells, withRule ? &rule : nullptr, what);
          total += leaves_.size();
        }
      }
    }
    // The two bounds show that the views neither missed everything nor took everything; in either
    // case equal sets would prove little.
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, total);
  }

  // Must not grow or move once Insert has run, because tree_ holds pointers into it.
  std::vector<Leaf> leaves_;
  std::vector<int32_t> ids_;
  QuantizedStaticTree tree_;
  KC::kpQuantizedDbvt old_;
};

TEST_F(StaticTreeQuery, RebuiltTreeMatchesThePlainLoopOnRandomScenes) {
  Fill(101, 4000, 3000);
  Insert(true);
  RunViews(102, 3000, 24);
}

TEST_F(StaticTreeQuery, InsertedTreeMatchesThePlainLoopOnACrowdedScene) {
  // Small spread: many boxes cross the planes and the walls.
  Fill(201, 3000, 150);
  Insert(false);
  RunViews(202, 150, 24);
  // After removing every third leaf the layout follows.
  for (size_t i = 0; i < leaves_.size(); i += 3) {
    tree_.Remove(ids_[i]);
    leaves_[i].reach.maxDistance = -1.0f;  // the plain loop never takes it
    ids_[i] = -1;
  }
  KCORE::Frustum frustum;
  frustum.BuildPlanes(KCORE::Frustum::PerspectiveRecord(1.5f, 1.0f, 0.5f, 5000.0f), Matrix4());
  CellBitset cells;
  cells.SetAll();
  std::vector<void*> found(leaves_.size());
  const uint32_t n = tree_.QueryFrustum(Query::NoCells, frustum, cells, found.data(), uint32_t(found.size()));
  for (uint32_t i = 0; i < n; ++i) {
    const auto* leaf = static_cast<const Leaf*>(found[i]);
    // The pointer difference is the leaf's index, and the removed ones are the multiples of three.
    EXPECT_NE((leaf - leaves_.data()) % 3, 0) << "a removed leaf is found";
  }
  // Without this an empty result would pass the loop above unnoticed.
  EXPECT_GT(n, 0u);
}

TEST_F(StaticTreeQuery, OverviewsTakeWholeSubtreesOnlyWhenEveryLeafPasses) {
  // From high above, every box lies inside the view: only the distance rules
  // decide, and many reaches end within the span of the scene's heights.
  Fill(401, 3000, 3000);
  // Ordered comparisons with NaN are false, and a minimum or maximum over a subtree can silently
  // lose one. These two leaves make sure that a subtree's bounds never decide differently from the
  // rule for the single leaf. They are set before Insert, which hands the reaches to the tree.
  leaves_[17].reach.radius = NAN;
  leaves_[1234].reach.maxDistance = NAN;
  Insert(true);
  CellBitset cells;
  cells.SetAll();
  // Shadow passes measure from another camera's plane than the view's own:
  // "sideways" puts it across the scene, where a negative scale leaves the
  // leaves of small radius passing and those of large radius not.
  const struct {
    float scale;
    float height;
    // With a scale of -20, a point at -100 passes for a radius of 0.2, since -100 < -4, but not
    // for a radius of 30, where the limit is -600. The largest radius in a subtree is then the
    // strictest one, the reverse of a positive scale.
    bool sideways;
  } views[] = {{1e8f, 200.0f, false}, {10.0f, 200.0f, false}, {1.0f, 80.0f, false}, {1e8f, 3000.0f, false},
               {0.0f, 200.0f, false},  {-0.5f, 200.0f, true},  {-20.0f, 200.0f, true}, {10.0f, 200.0f, true}};
  for (const auto& view : views) {
    KCORE::Frustum frustum;
    Matrix4 eye = Matrix4::RotationEuler(1.5707964f, 0.3f, 0.0f);
    eye.SetTranslation({0, view.height, 0});
    // A view of 3.1 radians is almost flat. From height 200 the highest centres are 150 below the
    // eye, where it spans about 150 * tan(1.55) = 7,200 to each side, well past the scene's
    // corners at some 4,240.
    frustum.BuildPlanes(KCORE::Frustum::PerspectiveRecord(3.1f, 1.0f, 0.5f, 20000.0f), eye);
    StaticTree::DistanceRule rule;
    // The sideways normal has length 1 and lies level, so distances change across the ground
    // instead of with height: at x = -1000, z = 0 it gives -800 + 100 = -700.
    rule.reference = view.sideways ? Vector4(0.8f, 0.0f, 0.6f, 100.0f) : frustum.planes[KCORE::Frustum::kPlaneNear];
    rule.scale = view.scale;
    const std::string what = "scale " + std::to_string(view.scale) + " height " + std::to_string(view.height) +
                             (view.sideways ? " sideways" : "");
    for (Query query : {Query::Full, Query::NoCells}) {
      Compare(query, frustum, cells, &rule, what);
      Compare(query, frustum, cells, nullptr, what + " without rules");
    }
  }
}

TEST_F(StaticTreeQuery, QueriesStopAtTheirRoom) {
  Fill(301, 500, 100);
  Insert(true);
  KCORE::Frustum frustum;
  // Seen from 400 units back with a very wide view, the whole scene of 100 to each side is in
  // sight, so there are far more hits than the room of 7.
  frustum.BuildPlanes(KCORE::Frustum::PerspectiveRecord(3.0f, 1.0f, 0.5f, 5000.0f), Matrix4::Translation({0, 0, -400}));
  CellBitset cells;
  cells.SetAll();
  // The array is larger than the room passed on, so a write too many lands in slot 7, where it can
  // be seen, and not outside the memory.
  std::vector<void*> found(leaves_.size() + 1, nullptr);
  EXPECT_EQ(tree_.QueryFrustum(Query::Full, frustum, cells, found.data(), 7), 7u);
  EXPECT_EQ(found[7], nullptr) << "nothing written past the room";
  EXPECT_EQ(tree_.QueryFrustum(Query::Full, frustum, cells, found.data(), 0), 0u);
}

}  // namespace
