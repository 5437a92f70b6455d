// The cameras the user steers: the fly-through camera's speed limits,
// clamps and flight, the orbiting camera's angles, distance, floor and
// automatic orbit, and the free-camera director that feeds and switches
// them on real time.

#include "kcollide/body/Body.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/engine/GameClient.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgame/freecam/FreeCamera.h"
#include "kgame/freecam/FreeCameraDirector.h"
#include "kgame/freecam/SphericalCamera.h"
#include "kgame/level/Level.h"
#include "kgraphics/device/Material.h"

#include "../camera/CameraTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using KCORE::Vector3;
using KGAME::CameraFrameContext;
using KGAME::FreeCamera;
using KGAME::FreeCameraDirector;
using KGAME::FreeCameraSettings;
using KGAME::SphericalCamera;

// Runs camera updates into a camera record of its own, optionally following
// a body.
class FreeCamTestRig {
 public:
  explicit FreeCamTestRig(const KC::Body* body = nullptr) {
    KGAME::CameraPublished record;
    record.camera = &output;
    record.body1 = body;
    record.body2 = body;
    scope_ = std::make_unique<KGAME::ScopedCameraPublished>(record);
  }
  void Run(KGAME::BaseCamera& camera, int frames, uint32_t stepMs = 16) {
    for (int i = 0; i < frames; ++i) camera.Update(CameraFrameContext::WithStepMs(stepMs));
  }
  KCORE::Camera output;

 private:
  std::unique_ptr<KGAME::ScopedCameraPublished> scope_;
};

TEST(FreeCameraTest, PitchAndRollSaturateAtTheirLimitsWhateverTheInput) {
  struct Case {
    Vector3 rotate;  // yaw, pitch, roll rates
    float pitch, roll;
  };
  const float p = FreeCamera::kPitchLimit, r = FreeCamera::kRollLimit;
  // RotSpeed 0.2 and TiltSpeed 0.02 per second: large rates reach the limits
  // within a few hundred frames.
  for (const Case& c : {Case{{0, 500, 0}, p, 0}, Case{{0, -500, 0}, -p, 0}, Case{{0, 0, 5000}, 0, r},
                        Case{{0, 0, -5000}, 0, -r}, Case{{3, 500, -5000}, p, -r}}) {
    FreeCamTestRig rig;
    FreeCameraSettings settings;
    FreeCamera camera;
    camera.SetSettings(&settings);
    camera.SetRotateInput(c.rotate);
    rig.Run(camera, 400);
    EXPECT_FLOAT_EQ(camera.GetPitch(), c.pitch) << c.rotate.y;
    EXPECT_FLOAT_EQ(camera.GetRoll(), c.roll) << c.rotate.z;
    // The view stays finite at the pitch limit (tan of nearly pi/2).
    EXPECT_TRUE(std::isfinite(rig.output.matrix.GetRow3(2).y));
  }
  EXPECT_FLOAT_EQ(FreeCamera::kPitchLimit, 1.5697963f);
  EXPECT_FLOAT_EQ(FreeCamera::kRollLimit, 1.133889f);
}

TEST(FreeCameraTest, SpeedLimitFollowsGearBoostAndSlowInputs) {
  struct Case {
    bool fast;
    float boost, slow;
    float limit;
  };
  // Gear1 2, Gear2 10, BoostMultiplier 15, SlowMultiplier 0.005. Without
  // slowing the full gear speed applies (the limit used to be the slow
  // multiplier's share of it whenever the slow input was below 1).
  const Case cases[] = {
      {false, 0.0f, 0.0f, 2.0f},
      {true, 0.0f, 0.0f, 10.0f},
      {false, 0.01f, 0.0f, 14.0f},  // max(0.15, 1) x 7 x gear
      {true, 0.01f, 0.0f, 70.0f},
      {false, 1.0f, 0.0f, 210.0f},  // 15 x 7 x 2
      {false, 0.0f, 1.0f, 0.01f},   // full slowing: 0.005 x 2
      {false, 0.0f, 0.5f, 1.005f},  // half way
      {false, 1.0f, 1.0f, 1.05f},
  };
  FreeCameraSettings settings;
  for (const Case& c : cases) {
    FreeCamera camera;
    camera.SetSettings(&settings);
    camera.SetFastMode(c.fast);
    camera.SetBoost(c.boost);
    camera.SetSlow(c.slow);
    EXPECT_NEAR(camera.GetSpeedLimit(), c.limit, 1e-5f) << c.fast << " " << c.boost << " " << c.slow;
  }
}

TEST(FreeCameraTest, FliesAlongItsViewAndStopsAnAxisAtOnceOnReleaseOrReverse) {
  struct Case {
    float yaw;
    Vector3 direction;  // world direction of forward flight
  };
  const float half = 1.5707964f;
  for (const Case& c : {Case{0.0f, {0, 0, 1}}, Case{half, {1, 0, 0}}, Case{-half, {-1, 0, 0}}}) {
    FreeCamTestRig rig;
    FreeCameraSettings settings;
    settings.acceleration = 10.0f;
    FreeCamera camera;
    camera.SetSettings(&settings);
    camera.SetPose(Vector3(0, 25, 0), c.yaw, 0.0f, 0.0f);
    camera.SetMoveInput(Vector3(0, 0, 1));
    // Velocity grows by input x Acceleration x dt per update up to the
    // limit (Gear1Speed 2 per update).
    rig.Run(camera, 1, 100);
    EXPECT_FLOAT_EQ(camera.GetVelocity().z, 1.0f);
    rig.Run(camera, 9, 100);
    EXPECT_FLOAT_EQ(camera.GetVelocity().z, 2.0f);
    const Vector3 moved = camera.GetPosition() - Vector3(0, 25, 0);
    // 1 + 9 x 2 along the view.
    EXPECT_NEAR(moved.Dot(c.direction), 19.0f, 1e-4f) << c.yaw;
    EXPECT_NEAR((moved - c.direction * moved.Dot(c.direction)).Length(), 0.0f, 1e-4f) << c.yaw;
    EXPECT_EQ(rig.output.matrix.GetTranslation(), camera.GetPosition());

    // Releasing the key stops at once; so does reversing.
    camera.SetMoveInput(Vector3(0, 0, 0));
    EXPECT_EQ(camera.GetVelocity().z, 0.0f);
    camera.SetMoveInput(Vector3(0, 0, 1));
    rig.Run(camera, 3, 100);
    camera.SetMoveInput(Vector3(0, 0, -1));
    EXPECT_EQ(camera.GetVelocity().z, 0.0f);
  }
}

TEST(FreeCameraTest, LooksAtTheTargetBodyAndKeepsItsDirectionWithoutOne) {
  KC::Body body;
  body.motion.position[0] = 10.0f;
  body.motion.position[1] = 25.0f;
  FreeCameraSettings settings;
  {
    FreeCamTestRig rig(&body);
    FreeCamera camera;
    camera.SetSettings(&settings);
    camera.SetLookAtTarget(true);
    rig.Run(camera, 1);
    EXPECT_NEAR(rig.output.matrix.GetRow3(2).x, 1.0f, 1e-5f);
    // Lens: degrees into radians, the settings' clip planes.
    EXPECT_NEAR(rig.output.fov, 80.0f * 0.017453292f, 1e-6f);
    EXPECT_FLOAT_EQ(rig.output.zNear, 0.5f);
    EXPECT_FLOAT_EQ(rig.output.zFar, 4000.0f);
  }
  FreeCamTestRig rig;
  FreeCamera camera;
  camera.SetSettings(&settings);
  camera.SetPose(Vector3(0, 25, 0), 0.7f, 0.2f, 0.0f);
  const Vector3 view = camera.GetViewDirection();
  camera.SetLookAtTarget(true);
  rig.Run(camera, 1);
  EXPECT_NEAR((rig.output.matrix.GetRow3(2) - view).Length(), 0.0f, 1e-5f);
}

TEST(FreeCameraTest, SetFromMatrixTakesPositionYawAndPitchAndTheCopyDropsBoostAndSlow) {
  FreeCamera camera;
  KCORE::Matrix4 world = KCORE::Matrix4::RotationX(-0.3f) * KCORE::Matrix4::RotationY(0.9f);
  world.SetTranslation(Vector3(4, 5, 6));
  camera.SetFromMatrix(world);
  EXPECT_EQ(camera.GetPosition(), Vector3(4, 5, 6));
  const Vector3 f = world.GetRow3(2);
  EXPECT_FLOAT_EQ(camera.GetYaw(), std::atan2(f.x, f.z));
  EXPECT_FLOAT_EQ(camera.GetPitch(), std::asin(f.y));

  camera.SetBoost(1.0f);
  camera.SetSlow(0.5f);
  const auto copy = std::static_pointer_cast<FreeCamera>(camera.Clone());
  EXPECT_EQ(copy->GetPosition(), camera.GetPosition());
  EXPECT_EQ(copy->GetYaw(), camera.GetYaw());
  EXPECT_EQ(copy->GetBoost(), 0.0f);
  EXPECT_EQ(copy->GetSlow(), 0.0f);
  EXPECT_EQ(copy->self.lock(), copy);
}

// --- Spherical camera --------------------------------------------------------

float SphericalTestDistance(const SphericalCamera& camera) { return (camera.GetPosition() - camera.GetPivot()).Length(); }

TEST(SphericalCameraTest, ElevationStaysBetweenItsLimitsAndTheCameraOutsideTheMinimumDistance) {
  SphericalCamera camera;
  camera.Rotate(0.0f, -5.0f);
  EXPECT_FLOAT_EQ(camera.GetElevation(), 0.1f);
  EXPECT_FLOAT_EQ(camera.GetTargetElevation(), 0.1f);
  camera.Rotate(0.0f, 10.0f);
  EXPECT_FLOAT_EQ(camera.GetElevation(), 1.6415927f);
  camera.SetAngles(0.3f, -1.0f);
  EXPECT_FLOAT_EQ(camera.GetElevation(), 0.1f);
  camera.RotateTarget(0.0f, 9.0f);
  EXPECT_FLOAT_EQ(camera.GetTargetElevation(), 1.6415927f);
  EXPECT_FLOAT_EQ(camera.GetElevation(), 0.1f);

  // Below the pole at most a little under the horizontal plane.
  FreeCamTestRig rig;
  FreeCameraSettings settings;
  SphericalCamera low;
  low.SetSettings(&settings);
  low.SetFollowTarget(false);
  low.SetPivot(Vector3(0, 10, 0));
  low.SetAngles(0.0f, 3.0f);
  low.Zoom(-50.0f);  // clamped to 3.5
  EXPECT_FLOAT_EQ(low.GetDistance(), 3.5f);
  rig.Run(low, 5);
  EXPECT_NEAR(SphericalTestDistance(low), 3.5f, 1e-4f);
  EXPECT_LT(low.GetPosition().y, 10.0f);
  EXPECT_GT(low.GetPosition().y, 10.0f - 3.5f * 0.08f);
  // The camera looks at the pivot.
  const Vector3 toPivot = (low.GetPivot() - rig.output.matrix.GetTranslation()).Normalized();
  EXPECT_NEAR((rig.output.matrix.GetRow3(2) - toPivot).Length(), 0.0f, 1e-5f);

  // A stored distance below the minimum is used as the minimum.
  SphericalCamera near;
  near.SetSettings(&settings);
  near.SetFollowTarget(false);
  near.SetDistance(1.0f);
  rig.Run(near, 1);
  EXPECT_NEAR(SphericalTestDistance(near), 3.5f, 1e-4f);
}

TEST(SphericalCameraTest, AutoOrbitCirclesAtItsOwnRateWhateverTheYawInput) {
  // 0.15 x SphericalSpeed x pi radians per second.
  FreeCameraSettings settings;
  const float rate = 0.15f * settings.sphericalSpeed * 3.14159265f;
  for (const float yawInput : {0.0f, 1.0f, -1.0f}) {
    FreeCamTestRig rig;
    SphericalCamera camera;
    camera.SetSettings(&settings);
    camera.SetFollowTarget(false);
    camera.SetDistance(8.0f);
    camera.SetAutoOrbit(true);
    camera.SetRotateInput(yawInput, 0.0f);
    rig.Run(camera, 60);
    const float after60 = camera.GetAzimuth();
    rig.Run(camera, 125);  // two more seconds
    // It keeps circling: the easing towards the target angle no longer pulls
    // it back to a standing offset.
    EXPECT_NEAR(camera.GetAzimuth() - after60, rate * 2.0f, rate * 2.0f * 1e-4f) << yawInput;
    EXPECT_NEAR(camera.GetTargetAzimuth(), camera.GetAzimuth(), 1e-3f) << yawInput;
    EXPECT_NEAR(SphericalTestDistance(camera), 8.0f, 1e-3f);
  }
}

TEST(SphericalCameraTest, ALockedDistanceKeepsTheCameraLevelAndIgnoresPitchInput) {
  FreeCamTestRig rig;
  FreeCameraSettings settings;
  SphericalCamera camera;
  camera.SetSettings(&settings);
  camera.SetFollowTarget(false);
  camera.SetPivot(Vector3(1, 2, 3));
  camera.SetAngles(0.0f, 0.8f);
  camera.SetDistance(10.0f);
  camera.SetRotateInput(0.0f, 1.0f);
  rig.Run(camera, 30);
  EXPECT_FLOAT_EQ(camera.GetElevation(), 0.8f);
  EXPECT_FLOAT_EQ(camera.GetPosition().y, 2.0f);
  // At the locked distance, whatever the elevation: the circle used to
  // shrink to 10 x sin(0.8) here, and to 1 at the lowest elevation.
  EXPECT_NEAR(SphericalTestDistance(camera), 10.0f, 1e-4f);
  camera.SetAngles(0.4f, 0.1f);
  rig.Run(camera, 1);
  EXPECT_NEAR(SphericalTestDistance(camera), 10.0f, 1e-4f);
  EXPECT_FLOAT_EQ(camera.GetPosition().y, 2.0f);
  // Unlocked, the same input moves it.
  camera.ReleaseDistance();
  rig.Run(camera, 1);
  EXPECT_GT(camera.GetElevation(), 0.8f);
}

TEST(SphericalCameraTest, TheFloorLiftsTheCameraAboveTheGround) {
  struct Case {
    float belowOrLowest, lowest;  // probe answers for modes 6 and 1
    float floor;
  };
  const float none = 1e37f;
  const Case cases[] = {{5.0f, 0.0f, 5.6f}, {none, 3.0f, 3.6f}, {none, none, 0.6f}, {-2.0f, 0.0f, -1.4f}};
  for (const Case& c : cases) {
    SphericalCamera camera;
    int calls = 0;
    camera.SetGroundProbe([&](const Vector3&, int mode) {
      ++calls;
      return mode == KGAME::kGroundBelowOrLowest ? c.belowOrLowest : c.lowest;
    });
    // The camera starts at (0, 25, 0): only a floor above that lifts it.
    EXPECT_FALSE(camera.KeepAboveGround());
    FreeCamTestRig rig;
    FreeCameraSettings settings;
    camera.SetSettings(&settings);
    camera.SetFollowTarget(false);
    camera.SetPivot(Vector3(0, -20, 0));
    camera.SetAngles(0.0f, 1.2f);
    camera.SetDistance(6.0f);
    camera.ReleaseDistance();
    rig.Run(camera, 1);
    EXPECT_FLOAT_EQ(camera.GetPosition().y, c.floor) << c.belowOrLowest << " " << c.lowest;
    EXPECT_FLOAT_EQ(rig.output.matrix.GetTranslation().y, c.floor);
  }
  // Without a ground nothing is lifted.
  SphericalCamera free;
  EXPECT_FALSE(free.KeepAboveGround());
}

TEST(SphericalCameraTest, TakesOverAViewAroundTheTargetAndFollowsTheBody) {
  KC::Body body;
  body.motion.position[0] = 100.0f;
  FreeCamTestRig rig(&body);
  FreeCameraSettings settings;
  SphericalCamera camera;
  camera.SetSettings(&settings);
  KCORE::Matrix4 view;
  view.SetTranslation(Vector3(100.0f + 3.0f, 4.0f, 0.0f));
  camera.SetAutoOrbit(true);
  camera.SetDistance(2.0f);
  camera.SetFromMatrix(view);
  EXPECT_FALSE(camera.IsAutoOrbit());
  EXPECT_FALSE(camera.IsDistanceLocked());
  EXPECT_FLOAT_EQ(camera.GetDistance(), 5.0f);
  EXPECT_NEAR(camera.GetAzimuth(), 0.0f, 1e-6f);
  EXPECT_NEAR(camera.GetElevation(), std::acos(0.8f), 1e-6f);
  rig.Run(camera, 1);
  // The same place, now around the body.
  EXPECT_NEAR((camera.GetPosition() - Vector3(103, 4, 0)).Length(), 0.0f, 1e-4f);
  body.motion.position[2] = 7.0f;
  rig.Run(camera, 1);
  EXPECT_NEAR((camera.GetPosition() - Vector3(103, 4, 7)).Length(), 0.0f, 1e-4f);

  // A car turned a quarter round: the view is taken over where it is (the
  // offset used to be read in the car's axes, turning the camera round it).
  KCORE::Matrix4 turned = KCORE::Matrix4::RotationY(1.5707964f);
  turned.SetTranslation(Vector3(100, 0, 0));
  body.SetTransform(turned);
  SphericalCamera again;
  again.SetSettings(&settings);
  view.SetTranslation(Vector3(100.0f + 3.0f, 4.0f, 0.0f));
  again.SetFromMatrix(view);
  rig.Run(again, 1);
  EXPECT_NEAR((again.GetPosition() - Vector3(103, 4, 0)).Length(), 0.0f, 1e-4f);
}

// --- Director ------------------------------------------------------------------

void FreeCamTestStep(KGAME::ViewportCameraSlot& slot, uint32_t gameMs, uint32_t realMs) {
  const KENGINE::FrameRecord frame = cameratest::Frame(gameMs, realMs);
  slot.BeginFrame(frame);
  slot.Update(frame);
  slot.EndFrame(frame);
  slot.SyncFrame(frame);
}

TEST(FreeCameraDirectorTest, FliesOnRealTimeWithInputThatLastsOneFrame) {
  KGAME::ViewportCameraSlot slot(true);
  FreeCameraDirector& director = *slot.GetFreeCameraDirector();
  EXPECT_EQ(director.GetCurrentCamera().get(), director.GetFreeCamera());
  slot.SwitchToFreeCamera();
  const Vector3 start = director.GetFreeCamera()->GetPosition();

  // The game is paused (no game step): the free camera still moves.
  director.SetMoveInput(Vector3(0, 0, 1));
  FreeCamTestStep(slot, 0, 16);
  const Vector3 afterOne = director.GetFreeCamera()->GetPosition();
  EXPECT_GT((afterOne - start).Length(), 0.0f);
  EXPECT_EQ(slot.GetCurrentCamera().matrix.GetTranslation(), afterOne);
  EXPECT_EQ(director.GetMoveInput(), Vector3());

  // Not given again: the axis stops.
  FreeCamTestStep(slot, 0, 16);
  EXPECT_EQ(director.GetFreeCamera()->GetPosition(), afterOne);
  EXPECT_EQ(director.GetFreeCamera()->GetVelocity(), Vector3());

  // The director's field of view reaches the camera every frame.
  director.IncreaseFieldOfView();
  FreeCamTestStep(slot, 0, 16);
  EXPECT_NEAR(slot.GetCurrentCamera().fov, 80.1f * 0.017453292f, 1e-5f);
}

TEST(FreeCameraDirectorTest, SwitchesCamerasAndClearingFallsBackToTheSelectedOne) {
  KCORE::PropertyPool pool{"freecam-switch"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  auto client = std::make_unique<KENGINE::GameClient>(nullptr, KCORE::PropertyPath("Client"));
  auto* target = new KGAME::CameraTarget(client.get(), KCORE::PropertyPath(), KCORE::PropertyPath("Target"));
  {
    KGAME::ViewportCameraSlot slot(false);
    FreeCameraDirector& director = *slot.GetFreeCameraDirector();
    director.UseSphericalCamera();
    EXPECT_TRUE(director.IsSphericalCameraActive());

    // Boost and slow only reach the free camera while it plays.
    director.SetBoostInput(1.0f);
    director.SetSlowInput(1.0f);
    EXPECT_EQ(director.GetFreeCamera()->GetBoost(), 0.0f);
    EXPECT_EQ(director.GetFreeCamera()->GetSlow(), 0.0f);

    // A target change clears the camera and plays the selected one again.
    director.SetTarget(target);
    EXPECT_TRUE(director.IsSphericalCameraActive());
    director.SetTarget(nullptr);

    director.SetSphericalDistance(12.0f);
    director.SetSphericalAutoOrbit(true);
    EXPECT_TRUE(director.GetSphericalCamera()->IsDistanceLocked());
    EXPECT_TRUE(director.GetSphericalCamera()->IsAutoOrbit());
    director.ClearSphericalDistance();
    EXPECT_FALSE(director.GetSphericalCamera()->IsDistanceLocked());

    director.UseFreeCamera();
    EXPECT_FALSE(director.IsSphericalCameraActive());
    director.SetBoostInput(0.5f);
    EXPECT_EQ(director.GetFreeCamera()->GetBoost(), 0.5f);
    director.ClearCamera();
    EXPECT_EQ(director.GetCurrentCamera().get(), director.GetFreeCamera());
  }
  target->Release();
  client.reset();
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(FreeCameraDirectorTest, ReadsItsSettingsFromTheDatabaseEveryFrame) {
  KCORE::PropertyPool pool{"freecam"};
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    pool.SetValue<float>(KCORE::PropertyPath("Data.Camera.FreeCamera.Gear1Speed"), 3.0f);
    KGAME::ViewportCameraSlot slot(false);
    FreeCameraDirector& director = *slot.GetFreeCameraDirector();
    EXPECT_FLOAT_EQ(director.GetSettings().gear1Speed, 3.0f);
    // A missing key is created with its default.
    const float* tilt = pool.GetValuePtr<float>(KCORE::PropertyPath("Data.Camera.FreeCamera.TiltSpeed"));
    ASSERT_NE(tilt, nullptr);
    EXPECT_FLOAT_EQ(*tilt, 0.02f);
    // An edit shows in the next frame.
    pool.SetValue<float>(KCORE::PropertyPath("Data.Camera.FreeCamera.Gear1Speed"), 4.0f);
    FreeCamTestStep(slot, 16, 16);
    EXPECT_FLOAT_EQ(director.GetSettings().gear1Speed, 4.0f);
    EXPECT_FLOAT_EQ(director.GetFreeCamera()->GetSpeedLimit(), 4.0f);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
