#include "kgame/camera/CameraAim.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kgraphics/device/Material.h"

namespace {

using KCORE::Vector3;

void ExpectNear(const Vector3& actual, const Vector3& expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-6f) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-6f) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-6f) << what;
}

// A curve whose value is the distance itself (linear between far keys), so
// the value read tells the distance the curve was asked at.
KGAME::CameraAimSettings IdentitySettings() {
  KGAME::CameraAimSettings settings;
  settings.fovCurve.AddKey(0.0f, 0.0f, 1.0f, 1.0f);
  settings.fovCurve.AddKey(100.0f, 100.0f, 1.0f, 1.0f);
  return settings;
}

TEST(CameraAimTest, AimsRowsPositionAndFieldOfView) {
  struct Case {
    const char* what;
    Vector3 eye, target, up;
    Vector3 right, upRow, forward;
    float curveAt;  // the distance the curve is read at
  };
  const Case cases[] = {
      {"straight ahead", {0, 0, 0}, {0, 0, 10}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 10.0f},
      {"looking along +x", {1, 2, 3}, {6, 2, 3}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 5.0f},
      // Eye on the target: the view turns to +z and the curve is read at its
      // least distance.
      {"eye on the target", {4, 5, 6}, {4, 5, 6}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.1f},
      // Up along the view: right falls back to +x.
      {"up along the view", {0, 0, 0}, {0, 3, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 3.0f},
      {"target closer than the least distance", {0, 0, 0}, {0, 0, 0.05f}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0},
       {0, 0, 1}, 0.1f},
  };
  const KGAME::CameraAimSettings settings = IdentitySettings();
  for (const Case& c : cases) {
    KGAME::CameraAim tracker;
    tracker.SetSettings(&settings);
    tracker.fovOffset = 0.25f;
    KCORE::Camera camera;
    tracker.LookAt(c.eye, c.target, camera, c.up);
    ExpectNear(camera.matrix.GetRow3(0), c.right, c.what);
    ExpectNear(camera.matrix.GetRow3(1), c.upRow, c.what);
    ExpectNear(camera.matrix.GetRow3(2), c.forward, c.what);
    EXPECT_EQ(camera.matrix.GetTranslation(), c.eye) << c.what;
    EXPECT_NEAR(camera.fov, c.curveAt + 0.25f, 1e-5f) << c.what;
    EXPECT_EQ(tracker.fov, camera.fov) << c.what;
    EXPECT_EQ(tracker.lastEye, c.eye) << c.what;
    EXPECT_EQ(tracker.lastTarget, c.target) << c.what;
    EXPECT_EQ(tracker.lastUp, c.up) << c.what;
  }
}

TEST(CameraAimTest, UnusableCurveIsReadAtTheLeastDistance) {
  // A subclass reporting its curve unusable although it has keys.
  struct Unusable : KGAME::CameraAimSettings {
    bool IsFovCurveUsable() const override { return false; }
  };
  Unusable settings;
  settings.fovCurve = IdentitySettings().fovCurve;
  KGAME::CameraAim tracker;
  tracker.SetSettings(&settings);
  KCORE::Camera camera;
  tracker.LookAt({0, 0, 0}, {0, 0, 50}, camera, {0, 1, 0});
  EXPECT_NEAR(camera.fov, 0.1f, 1e-6f);
}

TEST(CameraAimTest, WithoutSettingsTheFieldOfViewIsKept) {
  KGAME::CameraAim tracker;
  KCORE::Camera camera;
  camera.fov = 1.2f;
  tracker.LookAt({0, 0, 0}, {0, 0, 5}, camera, {0, 1, 0});
  EXPECT_EQ(camera.fov, 1.2f);
  ExpectNear(camera.matrix.GetRow3(2), {0, 0, 1}, "forward");
}

}  // namespace
