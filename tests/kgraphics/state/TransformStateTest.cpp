/*
 * Tests the transform matrices, the camera's history, blending and copying, and the material
 * defaults, without a device. Points are row vectors, so a matrix holds its translation in
 * elements 12 to 14. The projection tests send known points through the matrix and look at the
 * result after the division by w.
 */
#include "kgraphics/state/TransformState.h"

#include "kgraphics/device/Material.h"

#include <gtest/gtest.h>

#include <cstring>

using KCORE::Matrix4;
using KGRAPHICS::TransformState;

namespace {

// A point through a row-vector matrix, divided by w.
void Project(const Matrix4& m, const float p[3], float out[3]) {
  float v[4];
  // The point has an implied w of 1, which adds the translation row unscaled. The resulting w must
  // not be zero, as the next step divides by it.
  for (int c = 0; c < 4; ++c) v[c] = p[0] * m.m[c] + p[1] * m.m[4 + c] + p[2] * m.m[8 + c] + m.m[12 + c];
  for (int i = 0; i < 3; ++i) out[i] = v[i] / v[3];
}

// Pixel y runs down while clip y runs up, so (0, 0) lands on (-1, 1) and (1280, 720) on (1, -1).
TEST(TransformState, TwoDMapsPixelsToClipSpace) {
  TransformState t;
  t.Set2D(1280, 720, 0.0f, 1.0f);
  float out[3];
  const float topLeft[3] = {0, 0, 0};
  Project(t.projection, topLeft, out);
  EXPECT_FLOAT_EQ(out[0], -1.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  const float bottomRight[3] = {1280, 720, 1};
  Project(t.projection, bottomRight, out);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], -1.0f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
}

TEST(TransformState, PerspectiveDepthRunsFromZeroToOne) {
  TransformState t;
  KCORE::FrustumRecord f{-1, 1, -1, 1, 1, 100, 0};
  t.SetProjection(f);
  float out[3];
  const float nearPoint[3] = {0, 0, 1}, farPoint[3] = {0, 0, 100};
  Project(t.projection, nearPoint, out);
  EXPECT_NEAR(out[2], 0.0f, 1e-6);
  Project(t.projection, farPoint, out);
  EXPECT_NEAR(out[2], 1.0f, 1e-6);
  // Another kind keeps the matrix but still marks both flags.
  Matrix4 before = t.projection;
  // Both flags are cleared first, so the checks below can only pass if SetProjection sets them
  // again.
  t.worldDirty = t.viewDirty = 0;
  KCORE::FrustumRecord other{-5, 5, -5, 5, 1, 2, 7};
  t.SetProjection(other);
  EXPECT_EQ(0, std::memcmp(before.m, t.projection.m, sizeof before.m));
  EXPECT_EQ(t.worldDirty, 1u);
  EXPECT_EQ(t.viewDirty, 1u);
  // The new record is stored even though the matrix is left alone.
  EXPECT_EQ(t.frustum.orthographic, 7u);
}

TEST(TransformState, RigidInverseUndoesTheFrame) {
  Matrix4 frame;
  // Axes rotated a quarter turn about y, positioned at (1, 2, 3).
  const float m[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 2, 3, 1};
  std::memcpy(frame.m, m, sizeof m);
  Matrix4 view = TransformState::RigidInverse(frame);
  Matrix4 product;
  Matrix4::Multiply(product, frame, view);
  // In a flat 4 by 4 array the diagonal sits at 0, 5, 10 and 15, the multiples of 5, so this
  // compares the product with the identity.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-6) << i;
}

TEST(Camera, HistoryAndBlend) {
  KCORE::Camera camera;
  EXPECT_TRUE(camera.cut);
  EXPECT_FLOAT_EQ(camera.zNear, 0.1f);
  EXPECT_FLOAT_EQ(camera.fov, 1.5707964f);
  int cuts = 0;
  camera.AddCutListener([&](KCORE::Camera&) { ++cuts; });
  camera.matrix.m[12] = 5;
  camera.PushHistory();
  // History stores view matrices, the inverse of the camera's own, so a position of 5 appears as
  // -5. The previous entry moves to slot 1.
  EXPECT_FLOAT_EQ(camera.history[0].m[12], -5.0f);
  EXPECT_FLOAT_EQ(camera.history[1].m[12], 0.0f);
  // Fills the history with the current view and calls the listeners once. PushHistory above did
  // not call them.
  camera.ResetHistory();
  EXPECT_EQ(cuts, 1);
  for (const Matrix4& h : camera.history) EXPECT_FLOAT_EQ(h.m[12], -5.0f);

  KCORE::Camera from, to, out;
  // A new camera starts with cut set, which would make Blend jump instead of interpolating.
  from.cut = to.cut = false;
  to.matrix.m[12] = 10;
  to.zFar = 500;
  out.Blend(from, to, 0.0f);
  EXPECT_FLOAT_EQ(out.matrix.m[12], 0.0f);
  EXPECT_FLOAT_EQ(out.zFar, 1000.0f);
  EXPECT_FALSE(out.cut);
  out.Blend(from, to, 0.5f);
  EXPECT_FLOAT_EQ(out.matrix.m[12], 5.0f);
  // A cut in the target overrides the weight: even at 0 the result takes position 10 and stays
  // marked as a cut.
  to.cut = true;
  out.Blend(from, to, 0.0f);
  EXPECT_FLOAT_EQ(out.matrix.m[12], 10.0f);
  EXPECT_TRUE(out.cut);
}

TEST(Camera, CopyTakesEveryFieldAndTheListeners) {
  KCORE::Camera source;
  int cuts = 0;
  source.AddCutListener([&](KCORE::Camera&) { ++cuts; });
  source.matrix.m[13] = 4;
  source.PushHistory();
  source.cut = false;
  source.frustum.left = -2;
  source.zFar = 250;
  source.value2 = 7;
  source.masks[1] = 0x10;
  source.flags = 3;
  KCORE::Camera copy(source);
  KCORE::Camera assigned;
  assigned = source;
  for (const KCORE::Camera* c : {&copy, &assigned}) {
    EXPECT_FLOAT_EQ(c->matrix.m[13], 4.0f);
    EXPECT_FLOAT_EQ(c->history[0].m[13], -4.0f);  // copied, not reset to the current view
    EXPECT_FLOAT_EQ(c->history[1].m[13], 0.0f);
    EXPECT_FALSE(c->cut);
    EXPECT_FLOAT_EQ(c->frustum.left, -2.0f);
    EXPECT_FLOAT_EQ(c->zFar, 250.0f);
    EXPECT_FLOAT_EQ(c->value2, 7.0f);
    EXPECT_EQ(c->masks[0], 0xFFFFFFFFu);
    EXPECT_EQ(c->masks[1], 0x10u);
    EXPECT_EQ(c->flags, 3u);
  }
  EXPECT_EQ(cuts, 0);
  // The listener counts through a reference to cuts, so one more call shows that assignment
  // carried it over. Until here neither copying nor assigning had called it.
  assigned.ResetHistory();
  EXPECT_EQ(cuts, 1);
}

TEST(Material, ResetValues) {
  KCORE::Material material("DisclaimerMaterial");
  EXPECT_EQ(material.shader, 15u);
  EXPECT_EQ(material.alphaReference, 8u);
  EXPECT_EQ(material.priority, 8u);
  EXPECT_EQ(material.blendMode, 0u);
  for (KCORE::Texture* t : material.textures) EXPECT_EQ(t, nullptr);
  EXPECT_STREQ(material.name.c_str(), "DisclaimerMaterial");
}

}  // namespace
