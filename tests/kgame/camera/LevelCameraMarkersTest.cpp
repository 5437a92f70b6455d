// The cutscene director bound to the sample level's camera markers: the
// results view looks from the "resultcamera" marker at its target.

#include "kgame/camera/CutsceneDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"

#include "CameraTestSupport.h"
#include "kvisual/LevelFixture.h"

#include <gtest/gtest.h>

namespace {

// Runs the cutscene director on markers taken from a loaded level rather than built by hand. Load
// has to come first, since the markers are read from the fixture's set. The test then picks the
// result pair, makes the director the slot's current one and runs frames before it reads the
// render camera.
class LevelCameraMarkersTest : public kvisual_test::LevelFixture {};

TEST_F(LevelCameraMarkersTest, TheResultsViewLooksFromTheLevelsCameraMarkerAtItsTarget) {
  Load();
  KGAME::ViewportCameraSlot slot(true);
  auto* cutscene = new KGAME::CutsceneDirector(&slot);
  slot.AddDirector("CutsceneDirector", std::unique_ptr<KGAME::CameraDirector>(cutscene));
  // The result and pit pairs.
  EXPECT_EQ(cutscene->AddSceneMarkers(*set_, "camera"), 4u);
  ASSERT_TRUE(cutscene->SetCameraObjects("resultcamera", "resultcamera_target"));
  slot.SetCameraDirector(cutscene);
  // A phase fraction of 0.5 asks for a view between two frames. The markers stand still, so after
  // two rounds both frames hold the same pose.
  for (int i = 0; i < 2; ++i) {
    slot.Update(cameratest::Frame(16, 16, 0.5f));
    slot.SyncFrame(cameratest::Frame(16, 16, 0.5f));
  }
  const KCORE::Camera& view = slot.GetRenderCamera();
  const KCORE::Vector3 eye = view.matrix.GetTranslation();
  EXPECT_NEAR(eye.x, 14.0f, 1e-4f);
  EXPECT_NEAR(eye.y, 5.0f, 1e-4f);
  EXPECT_NEAR(eye.z, -60.0f, 1e-4f);
  const KCORE::Vector3 expected = (KCORE::Vector3(0.0f, 1.0f, -75.0f) - eye).Normalized();
  const KCORE::Vector3 forward = view.matrix.GetRow3(2);
  EXPECT_NEAR(forward.Dot(expected), 1.0f, 1e-5f);
  EXPECT_GT(view.matrix.GetRow3(1).y, 0.0f) << "upright";
  EXPECT_FLOAT_EQ(view.zFar, KGAME::CutsceneDirector::kFarClip);
}

}  // namespace
