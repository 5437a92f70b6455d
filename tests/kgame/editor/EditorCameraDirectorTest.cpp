// The editor's camera director: the zoom range around a held object, the
// pitch range, the height limit from the settings, the look-at matrix and
// its far clip, how the camera follows a held object that is lifted or
// moved, the pick offset fading, and standing still while the editor is
// paused or test-driving.

#include "kgame/editor/EditorCameraDirector.h"

#include "../camera/CameraTestSupport.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/camera/ViewportCameraSlot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KCORE::Vector3;
using KGAME::EditorCameraDirector;

class EdCamBox final : public KGAME::EditorCameraSubject {
 public:
  EdCamBox(Vector3 position, Vector3 halfExtents) : position(position), halfExtents(halfExtents) {}
  Vector3 GetCameraSubjectPosition() const override { return position; }
  Vector3 GetCameraSubjectHalfExtents() const override { return halfExtents; }
  Vector3 position;
  Vector3 halfExtents;
};

class EdCamClient final : public KGAME::EditorCameraClient {
 public:
  bool IsEditorPaused() const override { return paused; }
  bool IsTestDriving() const override { return driving; }
  bool paused = false;
  bool driving = false;
};

void EdCamExpectNear(const Vector3& got, const Vector3& want, float tolerance, const char* what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

class EditorCameraDirectorTest : public ::testing::Test {
 protected:
  void SetUp() override { KCORE::PropertyPool::MakeCurrent(&pool); }
  void TearDown() override { KCORE::PropertyPool::MakeCurrent(nullptr); }
  // The database's height ceiling, written before the director reads it.
  void SetHeightMax(float value) {
    pool.Create<float>(KCORE::PropertyPath("Settings.AdvancedMode.CameraHeightMax"), value);
  }
  void Step(EditorCameraDirector& director) {
    director.Update(KGAME::MakeDirectorFrame(cameratest::Frame(16, 16), false));
  }

  KCORE::PropertyPool pool;
  KGAME::ViewportCameraSlot slot{false};
};

TEST_F(EditorCameraDirectorTest, ZoomStaysBetweenTheHeldObjectsMinimumAndTheMaximum) {
  struct Case {
    const char* what;
    bool held;
    Vector3 halfExtents;
    Vector3 pickOffset;
    float zoom;
    float minimum, distance;
  };
  // The object stands at (0, 0, 20); the camera at the origin.
  const Case cases[] = {
      {"free camera, zoomed in", false, {}, {}, -50.0f, 2.0f, 2.0f},
      {"free camera, zoomed out", false, {}, {}, 500.0f, 2.0f, 100.0f},
      {"half extents (3, 4, 0)", true, {3, 4, 0}, {}, -50.0f, 5.5f, 5.5f},
      {"with the pick offset", true, {3, 4, 0}, {0, 1, 0}, -50.0f, 6.6f, 6.6f},
      {"no extent", true, {0, 0, 0}, {}, -50.0f, 2.2f, 2.2f},
      {"extent past 100 is not trusted", true, {150, 0, 0}, {}, -50.0f, 2.2f, 2.2f},
      {"minimum past 100 gives way", true, {90, 0, 0}, {0, 10, 0}, -50.0f, 110.0f, 100.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditorCameraDirector director(&slot);
    EdCamBox box({0, 0, 20}, c.halfExtents);
    director.SetTarget(box.position + c.pickOffset, c.held ? &box : nullptr);
    EXPECT_NEAR(director.MinDistance(), c.minimum, 1e-4f);
    director.Zoom(c.zoom);
    EXPECT_NEAR(director.GetDistance(), c.distance, 1e-4f);
    EXPECT_TRUE(director.IsChanged());
    EXPECT_NEAR(director.EffectiveDistance(), std::max(c.minimum, c.distance), 1e-4f);
  }
}

TEST_F(EditorCameraDirectorTest, TurnsKeepThePitchWithinEightyDegrees) {
  struct Case {
    const char* what;
    bool orbit;
    float start, change, pitch;
  };
  // The target lies level ahead, so the straight look is pitch 0: an orbit
  // is refused once a degree or more past it on the side it would go to.
  const Case cases[] = {
      {"look down", false, 0.0f, 200.0f, 80.0f},     {"look up", false, 0.0f, -200.0f, -80.0f},
      {"orbit from level", true, 0.0f, 200.0f, 80.0f}, {"orbit up from level", true, 0.0f, -200.0f, -80.0f},
      {"orbit further down refused", true, 30.0f, 5.0f, 30.0f},
      {"orbit back towards the look", true, 30.0f, -5.0f, 25.0f},
      {"orbit within a degree", true, 0.5f, 5.0f, 5.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditorCameraDirector director(&slot);
    director.SetView({0, 0, 0}, 0.0f, 0.0f, 10.0f);
    director.Look(c.start, 0.0f);
    director.SetTarget({0, 0, 10}, nullptr);
    director.ConsumeChanged();
    if (c.orbit)
      director.Orbit(c.change, 15.0f);
    else
      director.Look(c.change, 15.0f);
    EXPECT_NEAR(director.GetPitch(), c.pitch, 1e-4f);
    EXPECT_FLOAT_EQ(director.GetYaw(), 15.0f);
    EXPECT_TRUE(director.ConsumeChanged());
  }
  // A camera on its target has no straight look: the orbit does nothing.
  EditorCameraDirector director(&slot);
  director.SetView({0, 0, 0}, 0.0f, 0.0f, 0.0f);
  director.Orbit(10.0f, 10.0f);
  EXPECT_FLOAT_EQ(director.GetPitch(), 0.0f);
  EXPECT_FLOAT_EQ(director.GetYaw(), 0.0f);
  EXPECT_FALSE(director.IsChanged());
}

TEST_F(EditorCameraDirectorTest, TheCameraStaysBelowTheHeightCeilingButMayGoUnderground) {
  SetHeightMax(50.0f);
  EditorCameraDirector director(&slot);
  EXPECT_FLOAT_EQ(director.GetHeightMax(), 50.0f);
  // Pitch 30 looks down: the camera sits above and behind its target.
  director.SetView({0, 0, 0}, 0.0f, 30.0f, 10.0f);
  EdCamExpectNear(director.GetCameraPosition(), {0.0f, 5.0f, -8.660254f}, 1e-4f, "set view");
  struct Move {
    const char* what;
    int kind;  // 0 raise, 1 pan forward, 2 set view over a high target
    float amount;
    float y;
  };
  const Move moves[] = {
      {"raised past the ceiling", 0, 100.0f, 49.0f},
      {"lowered below the ground", 0, -200.0f, -151.0f},
      {"panned forward looking up", 1, 1000.0f, 49.0f},
      {"view over a high target", 2, 300.0f, 49.0f},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.what);
    if (m.kind == 0) director.Raise(m.amount);
    if (m.kind == 1) {
      director.SetView({0, 0, 0}, 0.0f, -45.0f, 10.0f);
      director.Pan(m.amount, 0.0f);
    }
    if (m.kind == 2) director.SetView({0, m.amount, 0}, 0.0f, 30.0f, 10.0f);
    EXPECT_NEAR(director.GetCameraPosition().y, m.y, 1e-3f);
  }
  // Without the setting in the database the default ceiling holds.
  KCORE::PropertyPool empty;
  KCORE::PropertyPool::MakeCurrent(&empty);
  {
    EditorCameraDirector plain(&slot);
    plain.Raise(1e6f);
    EXPECT_FLOAT_EQ(plain.GetCameraPosition().y, EditorCameraDirector::kDefaultHeightMax - 1.0f);
  }
  KCORE::PropertyPool::MakeCurrent(&pool);
}

TEST_F(EditorCameraDirectorTest, TheFrameAimsTheCameraAtTheTargetWithAFarClipOf4000) {
  EditorCameraDirector director(&slot);
  director.SetView({10, 0, 10}, 90.0f, 45.0f, 10.0f);
  Step(director);
  const KCORE::Camera& camera = *director.GetCamera();
  EXPECT_FLOAT_EQ(camera.zFar, 4000.0f);
  const Vector3 forward = (Vector3(10, 0, 10) - director.GetCameraPosition()).Normalized();
  EdCamExpectNear(camera.matrix.GetRow3(2), forward, 1e-5f, "forward");
  EdCamExpectNear(camera.matrix.GetTranslation(), director.GetCameraPosition(), 1e-5f, "position");
  // The rows are an upright rotation.
  const Vector3 right = camera.matrix.GetRow3(0), up = camera.matrix.GetRow3(1);
  EXPECT_NEAR(right.y, 0.0f, 1e-6f);
  EXPECT_GT(up.y, 0.0f);
  EXPECT_NEAR(right.Dot(forward), 0.0f, 1e-5f);
  EXPECT_NEAR(up.Length(), 1.0f, 1e-5f);
  // Flattened moves follow the ground projection of the camera's rows.
  EdCamExpectNear(director.FlattenedDirection(2.0f, 0.0f), Vector3(2.0f, 0.0f, 0.0f), 1e-4f, "forward on the ground");
  EdCamExpectNear(director.FlattenedDirection(0.0f, 1.0f), Vector3(0.0f, 0.0f, -1.0f), 1e-4f, "right on the ground");
  // Placement frame: the yaw about the vertical at the target.
  const KCORE::Matrix4 placement = director.PlacementMatrix();
  EdCamExpectNear(placement.GetTranslation(), Vector3(10, 0, 10), 0.0f, "placement");
  EdCamExpectNear(placement.GetRow3(2), Vector3(1, 0, 0), 1e-5f, "placement forward");

  // Straight down there is no horizontal right: the rows stay finite.
  director.SetView({0, 0, 0}, 0.0f, 0.0f, 10.0f);
  director.SetCameraPosition({0, 20, 0});
  Step(director);
  for (int row = 0; row < 3; ++row) EXPECT_NEAR(camera.matrix.GetRow3(row).Length(), 1.0f, 1e-5f) << row;
}

TEST_F(EditorCameraDirectorTest, AHeldObjectLiftedTiltsTheCameraAndMovedSidewaysCarriesIt) {
  EditorCameraDirector director(&slot);
  EdCamBox box({0, 0, 20}, {1, 1, 1});
  director.SetView({0, 0, 20}, 0.0f, 20.0f, 10.0f);
  director.SetTarget({0, 0, 20}, &box);
  Step(director);
  const float startPitch = director.GetPitch();

  // Lifted: the camera turns to look up at it and keeps its yaw.
  box.position.y = 3.0f;
  Step(director);
  EXPECT_LT(director.GetPitch(), startPitch);
  EXPECT_FLOAT_EQ(director.GetYaw(), 0.0f);
  EdCamExpectNear(director.GetTargetPoint(), box.position, 0.0f, "target follows");

  // Moved sideways: the pitch holds and the camera moves by the same step.
  const Vector3 before = director.GetCameraPosition();
  const float pitch = director.GetPitch();
  box.position.x += 4.0f;
  Step(director);
  EXPECT_FLOAT_EQ(director.GetPitch(), pitch);
  EdCamExpectNear(director.GetCameraPosition() - before, Vector3(4, 0, 0), 1e-4f, "carried");
}

TEST_F(EditorCameraDirectorTest, ThePickOffsetFadesToAHundredthInAbout460Frames) {
  EditorCameraDirector director(&slot);
  EdCamBox box({0, 0, 20}, {1, 1, 1});
  director.SetView({0, 0, 20}, 0.0f, 20.0f, 10.0f);
  director.SetTarget({2, 0, 20}, &box);
  EdCamExpectNear(director.GetOffset(), Vector3(2, 0, 0), 0.0f, "offset at pick");
  for (int i = 0; i < 458; ++i) Step(director);
  EXPECT_GT(director.GetOffset().x, 0.02f);
  for (int i = 0; i < 4; ++i) Step(director);
  EXPECT_LT(director.GetOffset().x, 0.02f);
}

TEST_F(EditorCameraDirectorTest, APausedOrTestDrivingEditorLeavesTheCameraAlone) {
  struct Case {
    bool paused, driving, moves;
  };
  const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "paused " << c.paused << ", driving " << c.driving);
    EditorCameraDirector director(&slot);
    EdCamClient client;
    client.paused = c.paused;
    client.driving = c.driving;
    director.SetClient(&client);
    EdCamBox box({0, 0, 20}, {1, 1, 1});
    director.SetView({0, 0, 20}, 0.0f, 20.0f, 10.0f);
    director.SetTarget({1, 0, 20}, &box);
    box.position.x = 5.0f;
    const Vector3 before = director.GetCameraPosition();
    Step(director);
    EXPECT_EQ(director.GetCameraPosition() != before, c.moves);
    EXPECT_EQ(director.GetOffset().x < 1.0f, c.moves);
  }
}

TEST_F(EditorCameraDirectorTest, StoredStateIsTheViewAtTheTimeAndTheDirectorIsTheEditors) {
  EditorCameraDirector director(&slot);
  director.SetView({1, 2, 3}, 40.0f, 10.0f, 12.0f);
  director.StoreState();
  director.Look(5.0f, 5.0f);
  const KGAME::EditorCameraState& state = director.GetStoredState();
  EXPECT_FLOAT_EQ(state.pitch, 10.0f);
  EXPECT_FLOAT_EQ(state.yaw, 40.0f);
  EXPECT_FLOAT_EQ(state.distance, 12.0f);
  EdCamExpectNear(state.target, Vector3(1, 2, 3), 0.0f, "stored target");
  EXPECT_EQ(director.GetDirectorType(), KGAME::CameraDirector::kTypeEditor);
  // Look keeps the target distance ahead of the camera.
  EdCamExpectNear(director.GetTargetPoint() - director.GetCameraPosition(),
                  director.RotationMatrix().GetRow3(2) * 12.0f, 1e-4f, "look target");
}

}  // namespace
