// A triangle mesh's developer drawing: which leaves the walk takes, how many
// triangles it draws and where their edges land.

#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/mesh/KDTree.h"
#include "kcollide/mesh/KDTreeBuilder.h"
#include "kcollide/mesh/ShapeTriangleMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <vector>

namespace {

using KC::KdBuildTriangle;
using KC::Vector3;

// Keeps every line with its colour.
class MeshDebugDrawLines final : public KC::kpDebugVisualizer {
 public:
  struct Line {
    Vector3 from, to;
    uint32_t colour;
  };
  // Copies the coordinates, so the recorded lines do not depend on the caller's arrays after the
  // call.
  void DrawLine(const float* from, const float* to, const uint32_t& colour) override {
    lines.push_back({Vector3(from[0], from[1], from[2]), Vector3(to[0], to[1], to[2]), colour});
  }
  std::vector<Line> lines;
};

// Small triangles on a row of cells, every corner a multiple of 1/4 (exact on
// a grid of 64 units a world unit).
std::vector<KdBuildTriangle> MeshDebugDrawRow(int count) {
  std::vector<KdBuildTriangle> tris;
  for (int i = 0; i < count; ++i) {
    KdBuildTriangle t;
    // Forty triangles a row: number 41 lands at x = 1.5, z = 1.5. Each one is 1 unit wide on a
    // pitch of 1.5, so no two share an edge and every edge in the drawing test is distinct.
    const float x = float(i % 40) * 1.5f, z = float(i / 40) * 1.5f;
    t.p[0] = Vector3(x, 0.25f, z);
    t.p[1] = Vector3(x + 1.0f, 0.5f, z);
    t.p[2] = Vector3(x, 0.75f, z + 1.0f);
    tris.push_back(t);
  }
  return tris;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so only work in void
// functions. A failure is therefore recorded, but the function still goes on to return a shape.
std::unique_ptr<KC::kpShapeTriangleMesh> MeshDebugDrawShape(const std::vector<KdBuildTriangle>& tris,
                                                            uint32_t perLeaf) {
  KC::KdBuildOptions options;
  options.maxLeafTriangles = perLeaf;
  std::vector<uint8_t> blob;
  KCORE::String error;
  EXPECT_TRUE(KC::BuildKdTreeBlob(tris, options, &blob, &error)) << error.c_str();
  auto* tree = new KC::LKDTree();
  EXPECT_TRUE(tree->Load(blob.data(), blob.data() + blob.size(), &error)) << error.c_str();
  return std::make_unique<KC::kpShapeTriangleMesh>(tree);
}

using MeshDebugDrawPoint = std::array<float, 3>;
using MeshDebugDrawEdge = std::pair<MeshDebugDrawPoint, MeshDebugDrawPoint>;

// Puts the smaller end first, so an edge compares equal whichever way it was drawn.
MeshDebugDrawEdge MeshDebugDrawEdgeOf(const Vector3& a, const Vector3& b) {
  MeshDebugDrawPoint p{a.x, a.y, a.z}, q{b.x, b.y, b.z};
  return p < q ? MeshDebugDrawEdge{p, q} : MeshDebugDrawEdge{q, p};
}

TEST(MeshDebugDraw, TheWalkTakesEveryLeafWithTrianglesUpToTheLimit) {
  const struct {
    int triangles;
    uint32_t perLeaf;
    uint32_t maxLeaves;
  } cases[] = {{1, 8, 511}, {100, 4, 511}, {100, 1, 511}, {100, 1, 40}, {100, 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.triangles << " triangles, " << c.perLeaf << " a leaf, at most "
                                    << c.maxLeaves << " leaves");
    auto mesh = MeshDebugDrawShape(MeshDebugDrawRow(c.triangles), c.perLeaf);
    const KC::LKDTree& tree = *mesh->tree;
    // Every leaf that holds triangles, as the node array lists them.
    std::multiset<std::pair<uint32_t, uint32_t>> all;
    const uint32_t* nodes = tree.Nodes();
    for (uint32_t i = 0; i < tree.NodeBytes() / 8; ++i)
      if (KC::KdNode::IsLeaf(nodes[2 * i]) && KC::KdNode::TriangleCount(nodes[2 * i + 1]) != 0)
        all.insert({nodes[2 * i], nodes[2 * i + 1]});

    // One pair more than the limit, filled with a marker. With a limit of 40 there are 82 words,
    // so the check at index 2 * n = 80 stays inside the vector even when the walk fills its whole
    // allowance.
    std::vector<uint32_t> leaves(2 * size_t(c.maxLeaves) + 2, 0xDEADBEEFu);
    const uint32_t n = tree.CollectLeaves(leaves.data(), c.maxLeaves);
    EXPECT_EQ(n, std::min<uint32_t>(c.maxLeaves, uint32_t(all.size())));
    EXPECT_EQ(leaves[2 * n], 0xDEADBEEFu) << "nothing written past the count";
    std::multiset<std::pair<uint32_t, uint32_t>> taken;
    uint32_t triangles = 0;
    for (uint32_t i = 0; i < n; ++i) {
      taken.insert({leaves[2 * i], leaves[2 * i + 1]});
      triangles += KC::KdNode::TriangleCount(leaves[2 * i + 1]);
    }
    // Both sides are multisets, so the number of copies counts too: a leaf stored once but
    // collected twice fails here.
    EXPECT_TRUE(std::includes(all.begin(), all.end(), taken.begin(), taken.end())) << "only real leaves";
    EXPECT_EQ(taken.size(), size_t(n)) << "no leaf twice";
    // The sum covers the whole mesh only when the limit cut nothing off.
    if (n == all.size()) EXPECT_EQ(triangles, uint32_t(c.triangles));
  }
  KC::LKDTree empty;
  uint32_t out[2] = {0, 0};
  EXPECT_EQ(empty.CollectLeaves(out, 1), 0u) << "an unloaded tree";
}

TEST(MeshDebugDraw, EachTriangleOfTheFirstLeavesIsDrawnByItsThreeEdgesInPlace) {
  const auto tris = MeshDebugDrawRow(12);
  auto mesh = MeshDebugDrawShape(tris, 2);
  KC::Matrix4 transform;
  transform.SetTranslation(Vector3(10.0f, -2.0f, 3.0f));
  MeshDebugDrawLines out;
  mesh->DebugDraw(transform, 0xFFFF00FFu, out);
  // 12 triangles of 3 edges. The count is checked on its own because the sets below would swallow
  // an edge drawn twice.
  ASSERT_EQ(out.lines.size(), 36u);
  std::set<MeshDebugDrawEdge> expected, drawn;
  for (const KdBuildTriangle& t : tris)
    for (int k = 0; k < 3; ++k) expected.insert(MeshDebugDrawEdgeOf(t.p[k], t.p[(k + 1) % 3]));
  const Vector3 shift(10.0f, -2.0f, 3.0f);
  for (const auto& line : out.lines) {
    EXPECT_EQ(line.colour, 0xFFFF00FFu);
    // Undoing the move brings the lines back to mesh space. Quarters and whole numbers of this
    // size are exact in a float, so the sets can be compared without a tolerance.
    drawn.insert(MeshDebugDrawEdgeOf(line.from - shift, line.to - shift));
  }
  EXPECT_EQ(drawn, expected) << "the grid coordinates times the scale, moved by the transform";
}

// The first two cases expect 1533 and 1536 lines, one triangle apart, which shows which of the two
// limits stopped the drawing. The third stays below both and must come out whole.
TEST(MeshDebugDraw, ALargeMeshIsCutAtTheLeafAndTriangleLimits) {
  const struct {
    int triangles;
    uint32_t perLeaf;
    size_t lines;
  } cases[] = {
      {600, 1, 3 * 511},  // one triangle a leaf: 511 leaves
      {600, 2, 3 * 512},  // two a leaf: the triangle store fills first
      {400, 2, 3 * 400},  // 200 leaves: all of it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.triangles << " triangles, " << c.perLeaf << " a leaf");
    auto mesh = MeshDebugDrawShape(MeshDebugDrawRow(c.triangles), c.perLeaf);
    MeshDebugDrawLines out;
    mesh->DebugDraw(KC::Matrix4(), 1u, out);
    EXPECT_EQ(out.lines.size(), c.lines);
  }
}

// With a centre of 1 and a half extent of 0.5 the box runs from x = 0.5 to 1.5, and its 12 edges
// must lie within that range.
TEST(MeshDebugDraw, AMeshWithoutATreeDrawsItsBounds) {
  KC::kpShapeTriangleMesh clone(nullptr);
  clone.boundsCentre[0] = 1.0f;
  clone.boundsHalfExtents[0] = clone.boundsHalfExtents[1] = clone.boundsHalfExtents[2] = 0.5f;
  MeshDebugDrawLines out;
  clone.DebugDraw(KC::Matrix4(), 7u, out);
  ASSERT_EQ(out.lines.size(), 12u);
  for (const auto& line : out.lines) {
    EXPECT_GE(std::min(line.from.x, line.to.x), 0.5f);
    EXPECT_LE(std::max(line.from.x, line.to.x), 1.5f);
  }
}

}  // namespace
