#include "../world/SceneFixture.h"

#include "kcollide/query/TriangleGather.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using KCTEST::Scene;
using KCORE::Vector3;

// Nine floor tiles of two triangles each, 4 units apart.
void AddTiles(Scene& s) {
  for (int i = 0; i < 9; ++i) {
    const float x = 4.0f * static_cast<float>(i % 3), z = 4.0f * static_cast<float>(i / 3);
    std::vector<KC::KdBuildTriangle> tris(2);
    tris[0].p[0] = Vector3(-2, 0, -2);
    tris[0].p[1] = Vector3(-2, 0, 2);
    tris[0].p[2] = Vector3(2, 0, -2);
    tris[1].p[0] = Vector3(2, 0, -2);
    tris[1].p[1] = Vector3(-2, 0, 2);
    tris[1].p[2] = Vector3(2, 0, 2);
    s.AddMesh(tris, KC::Matrix4::Translation(Vector3(x, 0, z)));
  }
}

TEST(TriangleGather, WorldAndSnapshotQueriesAgree) {
  Scene s(false);
  KC::StaticSceneSnapshot empty;
  empty.Take(s.world);
  KC::TriangleRecord out[64];
  KC::QueryBox box;
  box.centre[0] = 4.0f;
  box.centre[2] = 4.0f;
  box.halfExtents[0] = 3.0f;
  box.halfExtents[1] = 1.0f;
  box.halfExtents[2] = 0.5f;
  EXPECT_EQ(KC::QueryShapesInTree(empty.Snapshot(), box, KC::Matrix4(), s.world.StaticMaterialFlags(), out, 64, 1), 0u);
  AddTiles(s);
  KC::StaticSceneSnapshot snap;
  snap.Take(s.world);
  const KC::Matrix4 turn = KC::Matrix4::RotationY(0.3f);
  const uint32_t a = KC::QueryShapes(s.world, box, turn, s.world.StaticMaterialFlags(), out, 64, 1);
  KC::TriangleRecord other[64];
  const uint32_t b = KC::QueryShapesInTree(snap.Snapshot(), box, turn, snap.Snapshot().materials, other, 64, 1);
  ASSERT_EQ(a, b);
  EXPECT_GT(a, 2u);
  for (uint32_t i = 0; i < a; ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[i].P0[k], other[i].P0[k]);
  }
  // The untransformed form is the identity transform.
  const uint32_t c = KC::QueryShapesUntransformed(s.world, box, s.world.StaticMaterialFlags(), other, 64, 1);
  EXPECT_EQ(c, KC::QueryShapes(s.world, box, KC::Matrix4(), s.world.StaticMaterialFlags(), out, 64, 1));
  // A capacity reached in one mesh stops there.
  EXPECT_EQ(KC::QueryShapes(s.world, box, turn, s.world.StaticMaterialFlags(), out, 1, 1), 1u);
}

TEST(TriangleGather, TreeQueryIgnoresBoxesThatOnlyTouch) {
  Scene s(false);
  AddTiles(s);
  KC::StaticSceneSnapshot snap;
  snap.Take(s.world);
  uint32_t ids[16];
  const KC::TreeView& view = *snap.Snapshot().statics->tree;
  // Tile 0 spans x in [-2, 2]; a box starting exactly at its edge does not overlap it.
  const float lo[3] = {-10, -1, -10}, hi[3] = {-2, 1, 10};
  EXPECT_EQ(KC::QueryTreeAABBPrefetched(view, lo, hi, ids, 16), 0u);
  const float hi2[3] = {-1.99f, 1, 10};
  EXPECT_EQ(KC::QueryTreeAABBPrefetched(view, lo, hi2, ids, 16), 3u);
}

// The snapshot's walk finds what the tree's own box query finds, also for
// boxes beyond the range of the tree's integer units.
TEST(TriangleGather, TreeViewQueryMatchesTheTreeQuery) {
  KC::kpQuantizedDbvt tree;
  const float farMin[3] = {-2.0e7f, -1, -1}, farMax[3] = {0, 1, 1};
  const float nearMin[3] = {2, -1, -1}, nearMax[3] = {3, 1, 1};
  tree.Insert(farMin, farMax, 1);
  tree.Insert(nearMin, nearMax, 2);
  const KC::TreeView view{tree.Root(), &tree.Node(0)};
  struct Case {
    float lo[3], hi[3];
    uint32_t expected;
  };
  const Case cases[] = {
      {{-4.0e7f, -1, -1}, {-3.0e7f, 1, 1}, 0},  // both ends saturate below the range
      {{-1, -1, -1}, {2.5f, 1, 1}, 2},
      {{-1.0e7f, -1, -1}, {-5, 1, 1}, 1},
      {{4, -1, -1}, {5, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    uint32_t fromTree[4], fromView[4];
    const int32_t n = tree.QueryAABB(c.lo, c.hi, fromTree, 4);
    ASSERT_EQ(static_cast<uint32_t>(n), c.expected) << c.lo[0];
    ASSERT_EQ(KC::QueryTreeAABBPrefetched(view, c.lo, c.hi, fromView, 4), c.expected) << c.lo[0];
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(fromTree[i], fromView[i]);
  }
}

// The records a snapshot's table holds (by leaf index, with gaps).
uint32_t Records(const KC::CollisionSnapshot& scene) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < scene.statics->recordCount; ++i) n += scene.statics->records[i] ? 1u : 0u;
  return n;
}

TEST(TriangleGather, StaticChangesWaitForReadersWhoThenSeeThem) {
  KC::StaticSceneSnapshot snapshot;
  {
    KC::StaticSceneReader reader;
    EXPECT_EQ(reader.Read(snapshot), nullptr);  // no world
  }
  Scene s(false);
  AddTiles(s);
  const KC::StaticRecord* removed = s.statics[0].get();
  {
    KC::StaticSceneReader reader;
    const KC::CollisionSnapshot* scene = reader.Read(snapshot);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(Records(*scene), 9u);
    EXPECT_EQ(scene->statics->records[s.statics[0]->proxyId], removed);
    EXPECT_EQ(reader.Read(snapshot), scene);  // unchanged: not taken again
  }
  // A worker reads while the main thread removes a record: the removal
  // waits until the worker is done, and the next read no longer finds it.
  std::atomic<int> stage{0};
  std::thread worker([&] {
    KC::StaticSceneReader reader;
    stage = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stage = 2;
  });
  while (stage.load() == 0) std::this_thread::yield();
  s.world.RemoveStaticProxy(s.statics[0].get());
  EXPECT_EQ(stage.load(), 2);
  worker.join();
  KC::StaticSceneReader reader;
  const KC::CollisionSnapshot* scene = reader.Read(snapshot);
  ASSERT_NE(scene, nullptr);
  for (uint32_t i = 0; i < scene->statics->recordCount; ++i) EXPECT_NE(scene->statics->records[i], removed);
  EXPECT_EQ(Records(*scene), 8u);
}

}  // namespace
