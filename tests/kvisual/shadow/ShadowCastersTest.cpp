/*
 * Runs the cascade and ambient shadow passes against a target that logs its calls instead of
 * drawing, with an empty visibility set, so that only the call order and the matrices handed over
 * are tested. The passes read settings shared by the whole program, so each test first puts its
 * own back to their defaults.
 */
#include "kvisual/shadow/ShadowCasters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcore/math/Frustum.h"
#include "kvisual/shadow/ShadowFrustum.h"
#include "kvisual/visibility/VisibilitySet.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;

// Both begin methods log the call before they return succeed, so a refused begin still shows up in
// calls. Matrices are kept for the cascade begins only, one for each.
struct RecordingTarget final : KVISUAL::ShadowMapTarget {
  bool BeginShadowMaps(const KCORE::Camera&, int cascades, const Matrix4& shadowMatrix) override {
    calls.push_back("begin " + std::to_string(cascades));
    matrices.push_back(shadowMatrix);
    return succeed;
  }
  void BeginShadowCascade(int index, const KCORE::Camera&, const Matrix4&) override {
    calls.push_back("cascade " + std::to_string(index));
  }
  void EndShadowMaps() override { calls.push_back("end"); }
  void SetAmbientShadowMatrix(const Matrix4& m) override { ambient = m; }
  bool BeginAmbientShadow(const KCORE::Camera&, const Matrix4&) override {
    calls.push_back("ambient");
    return succeed;
  }
  void EndAmbientShadow() override { calls.push_back("ambient end"); }
  std::vector<std::string> calls;
  std::vector<Matrix4> matrices;
  Matrix4 ambient;
  bool succeed = true;
};

KCORE::Camera View() {
  KCORE::Camera camera;
  camera.frustum = KCORE::Frustum::PerspectiveRecord(1.2f, 0.75f, 0.5f, 1000.0f);
  return camera;
}

TEST(ShadowCastersTest, CascadesBeginAndEndInOrderWithTheirOwnMatrices) {
  KVISUAL::GetShadowFrustumSettings() = KVISUAL::ShadowFrustumSettings();
  KVISUAL::VisibilitySet visibility;
  RecordingTarget target;
  std::vector<KVISUAL::ModelInstance*> list;
  KVISUAL::ShadowPass pass{&visibility, &target, nullptr, &list, 1024, 2};
  KVISUAL::RenderShadowCascades(pass, View(), Vector3(0.2f, -1, 0.1f));
  EXPECT_EQ(target.calls, (std::vector<std::string>{"begin 4", "cascade 0", "end", "begin 4", "cascade 1", "end",
                                                     "begin 4", "cascade 2", "end", "begin 4", "cascade 3", "end"}));
  // Every cascade begins its own map, so the i-th begin must have been given the i-th global
  // shadow matrix.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(target.matrices[i], KVISUAL::GetShadowMatrices()[i]);

  // A map that does not begin is skipped: no cascade, no end.
  target.calls.clear();
  target.succeed = false;
  KVISUAL::RenderShadowCascades(pass, View(), Vector3(0.2f, -1, 0.1f));
  // The four entries are the four refused begins: one refusal does not stop the cascades after it.
  EXPECT_EQ(target.calls.size(), 4u);
}

TEST(ShadowCastersTest, AmbientMapClearsTheRequestAndSetsItsMatrix) {
  KVISUAL::GetAmbientShadowFrustumSettings() = KVISUAL::AmbientShadowFrustumSettings();
  KVISUAL::VisibilitySet visibility;
  RecordingTarget target;
  std::vector<KVISUAL::ModelInstance*> list;
  KVISUAL::ShadowPass pass{&visibility, &target, nullptr, &list, 1024, 2};
  // Raised first so that the false read after the pass shows that the pass cleared it.
  KVISUAL::RequestAmbientShadowRedraw();
  KVISUAL::RenderAmbientShadowMap(pass, View());
  EXPECT_FALSE(KVISUAL::IsAmbientShadowRedrawRequested());
  EXPECT_EQ(target.calls, (std::vector<std::string>{"ambient", "ambient end"}));
  // The ambient camera looks straight down over the target point.
  const Vector3 below = target.ambient.TransformPoint(Vector3(0, -10, 0));
  // A point on the camera's axis maps to 0 here, whereas the cascade matrices put their centre
  // near 0.5.
  EXPECT_NEAR(below.x, 0.0f, 1e-6f);
  EXPECT_NEAR(below.y, 0.0f, 1e-6f);
}

}  // namespace
