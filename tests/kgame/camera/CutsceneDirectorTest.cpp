// The cutscene director looking from a camera marker of the level at its
// target marker.

#include "kgame/camera/CutsceneDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"

#include "CameraTestSupport.h"
#include "kvisual/loader/ObjectLoader.h"

#include <gtest/gtest.h>

namespace {

// A level marker: an unrendered static object of that name.
struct CutsceneMarker {
  // The name decides how the director finds the marker, and the translation of its world matrix is
  // the position it gives.
  CutsceneMarker(const char* name, const KCORE::Vector3& at) {
    object.name = name;
    object.world.SetTranslation(at);
  }
  KVISUAL::StaticObject object;
};

TEST(CutsceneDirectorTest, LooksFromTheCameraMarkerAtItsTargetWithALevelWideFarClip) {
  KGAME::ViewportCameraSlot slot(true);
  // The slot takes ownership through the unique_ptr on the next line; the raw pointer is kept only
  // to reach CutsceneDirector's own methods and must not be deleted here.
  auto* cutscene = new KGAME::CutsceneDirector(&slot);
  slot.AddDirector("CutsceneDirector", std::unique_ptr<KGAME::CameraDirector>(cutscene));
  const CutsceneMarker camera("level.resultcamera", KCORE::Vector3{10.0f, 5.0f, 0.0f});
  const CutsceneMarker target("level.resultcamera_target", KCORE::Vector3{10.0f, 5.0f, 20.0f});
  // A second object of the same key: the first one added stays.
  const CutsceneMarker later("other.resultcamera", KCORE::Vector3{-50.0f, 0.0f, 0.0f});
  cutscene->AddStaticObject(&camera.object);
  cutscene->AddStaticObject(&target.object);
  cutscene->AddStaticObject(&later.object);
  // Three objects but two keys, resultcamera and resultcamera_target. Had the later object
  // replaced the first, the eye below would be at x -50 instead of 10.
  EXPECT_EQ(cutscene->GetMarkerCount(), 2u);

  // Neither pit marker was added, so the call fails; one found marker is enough for true, as the
  // next test shows.
  EXPECT_FALSE(cutscene->SetCameraObjects("pitcamera", "pitcamera_target"));
  EXPECT_TRUE(cutscene->SetCameraObjects("resultcamera", "resultcamera_target"));
  // A far clip set by hand must not last: the final check expects kFarClip in the rendered view.
  cutscene->GetCamera()->zFar = 250.0f;
  slot.SetCameraDirector(cutscene);
  slot.Update(cameratest::Frame(16, 16));
  slot.SyncFrame(cameratest::Frame(16, 16));

  const KCORE::Camera& view = slot.GetRenderCamera();
  const KCORE::Vector3 eye = view.matrix.GetTranslation();
  EXPECT_FLOAT_EQ(eye.x, 10.0f);
  EXPECT_FLOAT_EQ(eye.y, 5.0f);
  EXPECT_FLOAT_EQ(eye.z, 0.0f);
  // Row 2 of the matrix is the forward axis and row 1 the up axis. Target minus eye is (0, 0, 20),
  // which normalises to (0, 0, 1).
  const KCORE::Vector3 forward = view.matrix.GetRow3(2);
  EXPECT_NEAR(forward.z, 1.0f, 1e-6f);
  const KCORE::Vector3 up = view.matrix.GetRow3(1);
  EXPECT_NEAR(up.y, 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(view.zFar, KGAME::CutsceneDirector::kFarClip);
}

TEST(CutsceneDirectorTest, AMarkerStraightAboveItsTargetStillGivesAnUprightFinitePose) {
  KGAME::ViewportCameraSlot slot(false);
  KGAME::CutsceneDirector cutscene(&slot);
  // The view direction is (0, -30, 0), parallel to the world's up axis, so a cross product of the
  // two has no length to normalise.
  const CutsceneMarker camera("top", KCORE::Vector3{0.0f, 30.0f, 0.0f});
  const CutsceneMarker target("bottom", KCORE::Vector3{0.0f, 0.0f, 0.0f});
  cutscene.AddStaticObject(&camera.object);
  cutscene.AddStaticObject(&target.object);
  ASSERT_TRUE(cutscene.SetCameraObjects("top", "bottom"));
  cutscene.Update(KGAME::MakeDirectorFrame(cameratest::Frame(16, 16), false));
  const KCORE::Matrix4& m = cutscene.GetCamera()->matrix;
  for (int row = 0; row < 3; ++row) {
    const KCORE::Vector3 axis = m.GetRow3(row);
    // A collapsed axis has length 0 and a NaN compares as not near, so this one check catches
    // both.
    EXPECT_NEAR(axis.Length(), 1.0f, 1e-5f) << row;
  }
  EXPECT_NEAR(m.GetRow3(2).y, -1.0f, 1e-5f);
  // One marker alone leaves the camera where it is.
  KGAME::CutsceneDirector alone(&slot);
  alone.AddStaticObject(&camera.object);
  EXPECT_TRUE(alone.SetCameraObjects("top", "missing"));
  // Read after the pair is chosen, so only the update could move it. The marker is off the origin
  // in y alone, hence the comparison of y.
  const KCORE::Vector3 before = alone.GetCamera()->matrix.GetTranslation();
  alone.Update(KGAME::MakeDirectorFrame(cameratest::Frame(16, 16), false));
  EXPECT_EQ(alone.GetCamera()->matrix.GetTranslation().y, before.y);
}

TEST(CutsceneDirectorTest, MarkerKeysAreTheLastPartOfTheName) {
  // The key is what follows the last dot, or the whole name without one; a trailing dot or a null
  // name gives an empty key.
  EXPECT_EQ(KGAME::CutsceneDirector::MarkerKey("a.b.resultcamera"), "resultcamera");
  EXPECT_EQ(KGAME::CutsceneDirector::MarkerKey("pitcamera"), "pitcamera");
  EXPECT_EQ(KGAME::CutsceneDirector::MarkerKey("ends."), "");
  EXPECT_EQ(KGAME::CutsceneDirector::MarkerKey(nullptr), "");
}

}  // namespace
