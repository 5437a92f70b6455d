#include "kvisual/shadow/ShadowFrustum.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kcore/math/Frustum.h"
#include "../PropertyFixture.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using KCORE::Vector4;

KCORE::Camera ViewCamera(const Vector3& position, const Matrix4& rotation = Matrix4()) {
  KCORE::Camera camera;
  camera.matrix = rotation;
  camera.matrix.SetTranslation(position);
  camera.frustum = KCORE::Frustum::PerspectiveRecord(1.2f, 0.75f, 0.5f, 1000.0f);
  return camera;
}

Vector3 TexelOf(const Matrix4& shadow, const Vector3& point, float size) {
  const Vector4 t = shadow.Transform(Vector4(point.x, point.y, point.z, 1.0f));
  return {t.x * size, t.y * size, t.z};
}

float Fraction(float x) { return x - std::floor(x); }

class ShadowFrustumTest : public kvisualtest::PropertyFixture {
 protected:
  void SetUp() override {
    PropertyFixture::SetUp();
    KVISUAL::GetShadowFrustumSettings() = KVISUAL::ShadowFrustumSettings();
  }
};

TEST_F(ShadowFrustumTest, MovingCameraKeepsShadowTexelsStill) {
  const Vector3 light = Vector3(0.3f, -1.0f, 0.45f).Normalized();
  const Vector3 point(3.7f, 0.2f, 21.3f);
  for (uint32_t size : {1024u, 2048u}) {
    KVISUAL::SetupShadowCascades(ViewCamera(Vector3(0, 2, 0)), light, size);
    const Vector3 first = TexelOf(KVISUAL::GetShadowMatrices()[1], point, float(size));
    const float radius = KVISUAL::GetShadowCascade(1).radius;
    for (float step : {0.013f, 0.21f, 1.37f, 4.02f}) {
      KVISUAL::SetupShadowCascades(ViewCamera(Vector3(step, 2.0f + step * 0.1f, step * 0.5f)), light, size);
      EXPECT_FLOAT_EQ(KVISUAL::GetShadowCascade(1).radius, radius);
      const Vector3 moved = TexelOf(KVISUAL::GetShadowMatrices()[1], point, float(size));
      EXPECT_NEAR(Fraction(moved.x + 0.5f), Fraction(first.x + 0.5f), 2e-2f) << step;
      EXPECT_NEAR(Fraction(moved.y + 0.5f), Fraction(first.y + 0.5f), 2e-2f) << step;
      // The snapped centre stays within a texel of the fitted one, and on the light's axis not at all.
      const KVISUAL::ShadowCascade& c = KVISUAL::GetShadowCascade(1);
      const Vector3 centre = c.world.GetTranslation() + light * ((200.0f + 200.0f) * 0.5f);
      const Vector3 offset = centre - c.fittedCentre;
      EXPECT_NEAR(offset.Dot(light), 0.0f, 1e-3f);
      EXPECT_LE(offset.Length(), 2.0f * radius / float(size) * 1.5f);
    }
  }
}

TEST_F(ShadowFrustumTest, DefaultSplitsAndTheHalfTexelOffset) {
  const KCORE::Camera view = ViewCamera(Vector3(0, 0, 0));
  KVISUAL::SetupShadowCascades(view, Vector3(0, -1, 0), 1024);  // light straight down
  const float n = view.frustum.nearPlane;
  const float starts[4] = {0, 10, 30, 70};
  Matrix4 p;
  Matrix4::FromFrustum(p, view.frustum);
  for (int k = 0; k < 4; ++k) {
    const float z = starts[k] + n;
    EXPECT_FLOAT_EQ(KVISUAL::GetCascadeSplitDepths()[k], (z * p(2, 2) + p(3, 2)) / z);
    EXPECT_TRUE(std::isfinite(KVISUAL::GetShadowMatrices()[k](0, 0)));
  }
  // The cascade camera's own position lands half a texel off the centre.
  const KVISUAL::ShadowCascade& c = KVISUAL::GetShadowCascade(0);
  const Vector3 centre = c.world.GetTranslation() + Vector3(0, -1, 0) * 200.0f;
  const Vector4 t = c.shadowMatrix.Transform(Vector4(centre.x, centre.y, centre.z, 1));
  EXPECT_NEAR(t.x, 0.5f + 0.5f / 1024.0f, 1e-5f);
  EXPECT_NEAR(t.y, 0.5f + 0.5f / 1024.0f, 1e-5f);
  EXPECT_EQ(c.frustum.orthographic, 1u);
}

// The sun pass lights cascade c (3 down to 1) where the scene lies beyond the
// box of cascade c - 1: the box faces draw with counter-clockwise triangles
// culled, so a face draws when its winding normal (c1 - c0) x (c2 - c0) points
// at the eye, and it selects the point when it crosses the eye's ray at or
// before the point. The first cascade to select a point lights it; cascade 0
// takes the rest. Returns the cascade that lights the point.
int SelectedCascade(const Vector3& eye, const Vector3& point) {
  for (int c = 3; c >= 1; --c) {
    const KVISUAL::ShadowCascade& box = KVISUAL::GetShadowCascade(c - 1);
    for (const auto& face : box.boxFaces) {
      const Vector3 normal = (face[1] - face[0]).Cross(face[2] - face[0]);
      if (normal.Dot(eye - face[0]) <= 0.0f) continue;  // culled
      const Vector3 ray = point - eye;
      const float along = normal.Dot(ray);
      if (along == 0.0f) continue;
      const float t = normal.Dot(face[0] - eye) / along;
      if (t <= 0.0f || t > 1.0f) continue;
      const Vector3 hit = eye + ray * t;
      // Neighbouring faces share their edges (a ray along an edge counts on both).
      bool inside = true;
      for (int k = 0; k < 4; ++k) {
        const Vector3 edge = face[(k + 1) % 4] - face[k];
        if (edge.Cross(hit - face[k]).Dot(normal) < -1e-4f * edge.LengthSquared() * normal.Length()) inside = false;
      }
      if (inside) return c;
    }
  }
  return 0;
}

TEST_F(ShadowFrustumTest, SunPassLightsEveryVisiblePointThroughACascadeThatHoldsItAndItsCasters) {
  struct Case {
    const char* name;
    Vector3 eye, target, light;
  };
  // The views and suns of a level: the sun low ahead (shadows run at the
  // viewer), behind, to the side, overhead, and a view looking down.
  const Case cases[] = {
      {"low sun ahead", {-30, 3, -76}, {0, 2.5f, -64}, -Vector3(0.9f, 0.4f, 0.2f)},
      {"low sun behind", {-30, 3, -76}, {0, 2.5f, -64}, Vector3(0.9f, -0.4f, 0.2f)},
      {"sun to the side", {10, 2, 5}, {10, 2, 40}, Vector3(-1.0f, -0.5f, 0.1f)},
      {"sun overhead", {0, 20, 0}, {30, 0, 30}, Vector3(0, -1, 0)},
      {"looking down", {0, 60, 0}, {5, 0, 1}, Vector3(0.3f, -0.8f, 0.5f)},
  };
  for (const Case& k : cases) {
    KCORE::Camera view;
    const Vector3 forward = (k.target - k.eye).Normalized();
    const Vector3 right = Vector3(0, 1, 0).Cross(forward).Normalized();
    view.matrix = Matrix4::FromAxes(right, forward.Cross(right), forward);
    view.matrix.SetTranslation(k.eye);
    view.frustum = KCORE::Frustum::PerspectiveRecord(1.5707964f, 9.0f / 16.0f, 0.5f, 1000.0f);
    KVISUAL::SetupShadowCascades(view, k.light, 1024);
    const KCORE::FrustumRecord& r = view.frustum;
    const float n = r.nearPlane, lastDepth = KVISUAL::kLastSplitDepth + n;
    int used[4] = {};
    for (float depth = n + 0.37f; depth < lastDepth; depth *= 1.09f)
      for (float sx = 0.0f; sx <= 1.0f; sx += 0.125f)
        for (float sy = 0.0f; sy <= 1.0f; sy += 0.125f) {
          const Vector3 local((r.left + (r.right - r.left) * sx) * depth / n,
                              (r.bottom + (r.top - r.bottom) * sy) * depth / n, depth);
          const Vector3 point = view.matrix.TransformPoint(local);
          const int c = SelectedCascade(k.eye, point);
          ++used[c];
          const KVISUAL::ShadowCascade& cascade = KVISUAL::GetShadowCascade(c);
          // Inside the cascade's map, depth range included (a point on the
          // box's edge lands on the map's edge, give or take the half texel).
          const Vector4 t = cascade.shadowMatrix.Transform(Vector4(point.x, point.y, point.z, 1.0f));
          const char* what = k.name;
          const float lo = -1.0f / 1024.0f, hi = 1.0f + 1.0f / 1024.0f;
          EXPECT_TRUE(t.x >= lo && t.x <= hi && t.y >= lo && t.y <= hi && t.z >= 0.0f && t.z <= 1.0f)
              << what << ": depth " << depth << " cascade " << c << " map (" << t.x << ", " << t.y << ", " << t.z
              << ")";
          // Within the view depths whose casters the cascade draws.
          const float start = KVISUAL::GetShadowFrustumSettings().splitDepth[c] + n;
          EXPECT_GE(depth, start - 1e-3f) << what << ": cascade " << c;
          EXPECT_LE(depth, n + cascade.viewRange[1]) << what << ": cascade " << c;
        }
    for (int c = 0; c < 4; ++c) EXPECT_GT(used[c], 0) << k.name << ": cascade " << c << " lights nothing";
  }
}

TEST_F(ShadowFrustumTest, SilhouettePlanesComeFromPlanesFacingOppositeWays) {
  // A unit cube: left/right (x), bottom/top (y), near/far (z), normals inward.
  const Vector4 cube[6] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, 1, 0, 1}, {0, -1, 0, 1}, {0, 0, 1, 1}, {0, 0, -1, 1}};
  Vector4 out[12];
  EXPECT_EQ(KVISUAL::BuildSilhouettePlanes(out, cube, Vector3(0, -1, 0)), 0);  // d products are all 0 or -0
  const int count = KVISUAL::BuildSilhouettePlanes(out, cube, Vector3(1, -1, 0).Normalized());
  EXPECT_EQ(count, 2);  // the x pair against the y pair, twice
  for (int k = 0; k < count; ++k) EXPECT_NEAR(Vector3(out[k].x, out[k].y, out[k].z).Dot(Vector3(1, -1, 0)), 0, 1e-6f);
}

TEST_F(ShadowFrustumTest, CasterPlanesPickTheSliceSideByTheLight) {
  const KCORE::Camera view = ViewCamera(Vector3(0, 0, 0));
  Vector4 planes[KVISUAL::kMaxCasterPlanes];
  // Light against the view: the near slice plane, facing along the view.
  int count = KVISUAL::BuildShadowCasterPlanes(planes, view, Vector3(0, 0, -1), 10, 30);
  ASSERT_GE(count, 1);
  EXPECT_EQ(planes[0].z, 1.0f);
  EXPECT_FLOAT_EQ(planes[0].w, -(0.5f + 10.0f));
  for (const Vector3& light : {Vector3(0, 0, 1), Vector3(1, 0, 0)}) {
    count = KVISUAL::BuildShadowCasterPlanes(planes, view, light, 10, 30);
    EXPECT_EQ(planes[0].z, -1.0f);
    EXPECT_LE(count, KVISUAL::kMaxCasterPlanes);
    // The slice centre passes every plane.
    for (int k = 0; k < count; ++k) EXPECT_GE(KCORE::PlaneDistance(planes[k], Vector3(0, 0, 20.5f)), 0.0f);
  }
}

TEST_F(ShadowFrustumTest, SettingsMapTheirTablesAndAmbientCameraFollowsTheView) {
  Define<float>("Data.Effect.ShadowMap.Frustum.StartDistance", 300.0f);
  Define<float>("Data.Effect.ShadowMap.Ambient.Frustum.FrustumWidth", 100.0f);
  Define<bool>("Data.Effect.ShadowMap.Ambient.Frustum.IsViewCentered", true);
  KVISUAL::ReadShadowFrustumSettings();
  KVISUAL::ReadAmbientShadowFrustumSettings();
  EXPECT_EQ(KVISUAL::GetShadowFrustumSettings().startDistance, 300.0f);
  EXPECT_EQ(KVISUAL::GetShadowFrustumSettings().splitDepth[3], 70.0f);

  KVISUAL::RequestAmbientShadowRedraw();
  EXPECT_TRUE(KVISUAL::IsAmbientShadowRedrawRequested());
  const KVISUAL::AmbientShadowCamera a = KVISUAL::SetupAmbientShadowCamera(ViewCamera(Vector3(10, 5, -3)));
  EXPECT_FALSE(KVISUAL::IsAmbientShadowRedrawRequested());
  EXPECT_EQ(a.camera.matrix.GetTranslation(), Vector3(10, 5 + 32, -3));
  EXPECT_EQ(a.camera.frustum.right, 50.0f);
  EXPECT_EQ(a.camera.matrix.GetRow3(2), Vector3(0, -1, 0));

  pool_.SetValue<bool>("Data.Effect.ShadowMap.Ambient.Frustum.IsViewCentered", false);
  pool_.DispatchChanges();
  EXPECT_EQ(KVISUAL::SetupAmbientShadowCamera(ViewCamera(Vector3(10, 5, -3))).camera.matrix.GetTranslation(),
            Vector3(0, 32, 0));
  KVISUAL::UnmapShadowFrustumSettings();
  KVISUAL::GetAmbientShadowFrustumSettings() = KVISUAL::AmbientShadowFrustumSettings();
}

}  // namespace
