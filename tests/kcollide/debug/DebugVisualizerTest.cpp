/*
 * Checks the line batches a visualizer collects for a sphere, a box and a compound, by line count
 * and by a few vertex positions.
 */
#include "kcollide/debug/DebugVisualizer.h"
#include "kcollide/shape/ShapeBox.h"
#include "kcollide/shape/ShapeCompound.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugVisualizer, SphereAndBoxLines) {
  KC::LineBatchVisualizer vis(256000);
  EXPECT_GE(vis.Batch().GetVertices().capacity(), 512000u);
  vis.DrawSphere(1.0f, KC::Matrix4(), 0xFFFFFFFFu);
  // Two circles of eight lines each, two vertices to a line: the second circle starts at vertex
  // 16, and one step of 45 degrees takes (1, 0) to (0.7071, -0.7071).
  ASSERT_EQ(vis.Batch().GetLineCount(), 16u);
  const auto& v = vis.Batch().GetVertices();
  EXPECT_NEAR(v[0].x, 1.0f, 1e-6f);
  EXPECT_NEAR(v[1].x, 0.7071f, 1e-4f);
  EXPECT_NEAR(v[1].y, -0.7071f, 1e-4f);
  // The second circle lies in the z-y plane.
  EXPECT_NEAR(v[16].x, 0.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(v[16].z), 1.0f, 1e-6f);

  KC::LineBatchVisualizer boxes(16);
  // With zero half extents all twelve edges collapse onto the centre.
  const float point[6] = {1, 2, 3, 0, 0, 0};
  boxes.DrawBox(point, KC::Matrix4(), 0xFF00FF00u);
  ASSERT_EQ(boxes.Batch().GetLineCount(), 12u);
  for (const auto& p : boxes.Batch().GetVertices()) {
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.z, 3.0f);
  }
}

TEST(DebugVisualizer, ShapesDrawThemselves) {
  KC::LineBatchVisualizer vis(64);
  auto* compound = new KC::kpShapeCompound();
  const float c[3] = {0, 0, 0};
  const float b[6] = {0, 0, 0, 1, 1, 1};
  compound->AddChild(new KC::kpShapeSphere(1.0f, c));
  compound->AddChild(new KC::kpShapeBox(b));
  compound->Finalize();
  compound->DebugDraw(KC::Matrix4(), 0xFFFFFFFFu, vis);
  // The compound draws through its children: 16 lines for the sphere and 12 for the box.
  EXPECT_EQ(vis.Batch().GetLineCount(), 28u);
  delete compound;
}

}  // namespace
