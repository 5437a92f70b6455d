/*
 * Checks the geometry a line batch builds for a rotated box, and how the batch manager owns the
 * object that draws. A batch collects coloured vertices in pairs, one pair per line. The manager
 * collects pointers to batches and hands them to its implementation on Flush. CountingImp stands
 * in for a renderer and records what it was given and when it was destroyed.
 */
#include "kcore/debug/LineBatch.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace {

struct CountingImp : KCORE::LineBatchImp {
  explicit CountingImp(int* destroyed) : destroyed(destroyed) {}
  ~CountingImp() override { ++*destroyed; }
  void Draw(void* argument, const std::vector<KCORE::LineBatch*>& batches) override {
    lastArgument = argument;
    lastBatchCount = batches.size();
    ++draws;
  }
  int* destroyed;
  void* lastArgument = nullptr;
  size_t lastBatchCount = 0;
  int draws = 0;
};

TEST(LineBatch, OrientedBoxHasTwelveEdgesOnItsCorners) {
  KCORE::LineBatch batch;
  batch.Clear(5);
  EXPECT_EQ(batch.GetMode(), 5u);
  const float centre[3] = {10, 0, 0};
  // Rotated a quarter turn about z: local x runs along world y.
  const float axes[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  // Each half size goes with the axis of the same index. The 2 belongs to the local y axis, which
  // is world -x, so x is 10 - 2 = 8 or 10 + 2 = 12.
  const float half[3] = {1, 2, 3};
  batch.AddOrientedBox(centre, axes, half, 0xFF0000FFu);
  ASSERT_EQ(batch.GetLineCount(), 12u);

  std::set<std::tuple<float, float, float>> corners;
  for (const KCORE::LineVertex& v : batch.GetVertices()) {
    corners.insert({v.x, v.y, v.z});
    EXPECT_EQ(v.colour, 0xFF0000FFu);
  }
  // Twelve lines give 24 vertices, but three edges meet at each corner, so 8 distinct points
  // remain. Exact float comparison works because the coordinates are small whole numbers.
  ASSERT_EQ(corners.size(), 8u);
  for (const auto& [x, y, z] : corners) {
    EXPECT_TRUE(x == 8 || x == 12) << x;  // ±2 along world x (local y)
    EXPECT_TRUE(y == -1 || y == 1) << y;
    EXPECT_TRUE(z == -3 || z == 3) << z;
  }
  // Every edge is parallel to one box axis.
  const auto& v = batch.GetVertices();
  for (size_t i = 0; i < v.size(); i += 2) {
    const int changed = (v[i].x != v[i + 1].x) + (v[i].y != v[i + 1].y) + (v[i].z != v[i + 1].z);
    EXPECT_EQ(changed, 1);
  }
  batch.Clear(0);
  EXPECT_EQ(batch.GetLineCount(), 0u);
}

TEST(LineBatchManager, ImplementationOwnershipAndFlush) {
  KCORE::LineBatchManager* manager = KCORE::LineBatchManager::Create();
  ASSERT_EQ(manager, KCORE::LineBatchManager::Get());
  EXPECT_NE(dynamic_cast<KCORE::LineBatchImpDummy*>(manager->GetImplementation()), nullptr);
  manager->Flush(nullptr);  // the dummy draws nothing

  // The count lives outside the implementation because it is read after the manager has deleted
  // that object.
  int destroyed = 0;
  auto* first = new CountingImp(&destroyed);
  manager->SetImplementation(first);
  KCORE::LineBatch a, b;
  manager->AddBatch(&a);
  manager->AddBatch(&b);
  manager->AddBatch(&a);  // once only
  int argument = 0;
  manager->Flush(&argument);
  EXPECT_EQ(first->draws, 1);
  EXPECT_EQ(first->lastArgument, &argument);
  EXPECT_EQ(first->lastBatchCount, 2u);

  manager->SetImplementation(nullptr);  // deletes the current one, back to a dummy
  EXPECT_EQ(destroyed, 1);
  EXPECT_NE(dynamic_cast<KCORE::LineBatchImpDummy*>(manager->GetImplementation()), nullptr);

  manager->SetImplementation(new CountingImp(&destroyed));
  KCORE::LineBatchManager::Release();  // the destructor deletes the implementation
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(KCORE::LineBatchManager::Get(), nullptr);
}

}  // namespace
