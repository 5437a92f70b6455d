// The animated camera's frame sequence: warm-up, lens values, binding,
// clones and the pose it takes without a tracker.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kcollide/body/Body.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameraset/CameraDataPool.h"
#include "kgame/cameraset/CameraPublished.h"
#include "kgraphics/device/Material.h"

namespace {

using namespace KGAME;
using namespace KGAME::AnimatedCameraObjects;
using KCORE::Matrix4;
using KCORE::Vector3;

// Records what the camera's objects look like while the tracker runs.
class RecordingTracker : public AnimatedCameraTracker {
 public:
  // The vector belongs to the test and must outlive the tracker. A clone gets the same pointer, so
  // it records into the same list, but starts with its own empty steps and zero binds.
  explicit RecordingTracker(std::vector<bool>* seen) : seen_(seen) {}
  std::unique_ptr<AnimatedCameraTracker> Clone() const override { return std::make_unique<RecordingTracker>(seen_); }
  // Reads the position object through owner, which the camera has to set before the first update.
  // The step and the motion flag are noted here because the camera clears both again once this
  // call is over. Shifting the view one unit along x gives the motion test a known distance.
  void Update(const CameraFrameContext&, KCORE::Camera* camera) override {
    seen_->push_back(owner->GetPosition()->followsCarMotion);
    steps.push_back(owner->GetPosition()->timeStep);
    camera->matrix.SetTranslation(camera->matrix.GetTranslation() + Vector3(1, 0, 0));
  }
  void Bind(KCORE::Camera*, const KC::Body*, const KC::Body*) override { ++binds; }
  int binds = 0;
  std::vector<float> steps;

 private:
  std::vector<bool>* seen_;
};

class AnimatedCameraTest : public ::testing::Test {
 protected:
  // The record is filled before it is published, and both body slots name the same body, so it
  // makes no difference to these tests which of the two an object follows.
  void SetUp() override {
    record.camera = &view;
    record.body1 = record.body2 = &body;
    published = std::make_unique<ScopedCameraPublished>(record);
  }
  // A camera on a ground path (moves with the car), fixed zoom.
  std::shared_ptr<AnimatedCamera> MakePathCamera(bool isTemplate) {
    // The objects made with new are handed over to the camera, so tests never delete them. The
    // clone test, which uses this helper, checks through the pool's byte count that they are
    // freed.
    auto camera = std::make_shared<AnimatedCamera>(isTemplate);
    auto* path = new CarPositionAnimation();
    path->SetNumFrames(2);
    path->SetKey(0, Vector3(0, 0, 0));
    path->SetKey(1, Vector3(0, 0, 10));
    camera->SetAnimation(path);
    auto* position = new RelativeCarPosition();
    position->SetNumFrames(1);
    position->frames.Get()[0] = {0, 2, -6};
    camera->SetPosition(position);
    auto* zoom = new FixedZoom();
    zoom->SetNumFrames(1);
    zoom->frames.Get()[0] = {70.0f};
    camera->SetZoom(zoom);
    camera->enabled = true;
    return camera;
  }
  KCORE::Camera view;
  KC::Body body;
  CameraPublished record;
  // Declared after the view, the body and the record, so it is destroyed before them and the
  // publication ends while all three still exist.
  std::unique_ptr<ScopedCameraPublished> published;
  const CameraFrameContext step = CameraFrameContext::WithStepMs(20);
};

TEST_F(AnimatedCameraTest, PositionIsNotValidDuringTheFourUpdatesAfterBind) {
  std::vector<bool> seen;
  // The helper's path animation is what lets the motion flag turn true at all; the timeline test
  // below swaps it out and never sees the flag set.
  auto camera = MakePathCamera(false);
  camera->SetTracker(std::make_unique<RecordingTracker>(&seen));
  camera->Bind(&view, &body, &body);
  // Six updates cover both sides of the warm-up: the first four record false, the fifth and sixth
  // true.
  for (int k = 0; k < 6; ++k) camera->Update(step);
  EXPECT_EQ(seen, (std::vector<bool>{false, false, false, false, true, true}));
  // Outside the tracker's call the objects hold no step and no motion flag.
  EXPECT_FLOAT_EQ(camera->GetPosition()->timeStep, 0.0f);
  EXPECT_FALSE(camera->GetPosition()->followsCarMotion);
  // The tracker saw 20 ms as 0.02 s during its call, although the position object reads 0 again by
  // now.
  EXPECT_FLOAT_EQ(static_cast<RecordingTracker*>(camera->GetTracker())->steps.back(), 0.02f);
  // Binding again restarts the warm-up.
  seen.clear();
  camera->Bind(&view, &body, &body);
  camera->Update(step);
  EXPECT_EQ(seen, (std::vector<bool>{false}));
}

TEST_F(AnimatedCameraTest, ATimelineNeverCountsAsMovingWithTheCar) {
  std::vector<bool> seen;
  auto camera = MakePathCamera(false);
  auto* time = new TimeAnimation();
  time->SetNumFrames(1);
  time->SetDuration(0, 1.0f);
  // Replaces the path the helper installed; the position object and the zoom stay as they were.
  camera->SetAnimation(time);
  camera->SetTracker(std::make_unique<RecordingTracker>(&seen));
  camera->Bind(&view, &body, &body);
  // Two updates more than the warm-up lasts, so the last two false values come from the timeline
  // and not from the warm-up.
  for (int k = 0; k < 6; ++k) camera->Update(step);
  EXPECT_EQ(seen, std::vector<bool>(6, false));
}

TEST_F(AnimatedCameraTest, DisabledCameraLeavesTheViewAlone) {
  auto camera = MakePathCamera(false);
  camera->enabled = false;
  // Recognisable values set before Bind, so a write by either Bind or Update would show. The near
  // clip of 0.25 also differs from the 0.1 an animated camera starts with.
  view.matrix.SetTranslation(Vector3(1, 2, 3));
  view.zNear = 0.25f;
  camera->Bind(&view, &body, &body);
  for (int k = 0; k < 3; ++k) camera->Update(step);
  EXPECT_FLOAT_EQ(view.matrix.GetTranslation().x, 1.0f);
  EXPECT_FLOAT_EQ(view.zNear, 0.25f);
  EXPECT_EQ(camera->frameCounter, 0);
}

TEST_F(AnimatedCameraTest, LensValuesAndMotion) {
  auto camera = MakePathCamera(false);
  std::vector<bool> seen;
  camera->SetTracker(std::make_unique<RecordingTracker>(&seen));
  camera->nearClip = 0.7f;
  camera->farClip = 800.0f;
  camera->lensExtra = 55.0f;
  camera->Bind(&view, &body, &body);
  // Cleared after Bind, so the flag checked below must have been set by Update itself.
  view.cut = false;
  camera->Update(step);
  EXPECT_FLOAT_EQ(view.zNear, 0.7f);
  EXPECT_FLOAT_EQ(view.zFar, 800.0f);
  EXPECT_FLOAT_EQ(view.staticFar, 55.0f);
  // The first update after Bind cuts: nothing blends from the last shot.
  EXPECT_TRUE(view.cut);
  // The tracker moved the view one unit: the motion is that times the step.
  EXPECT_FLOAT_EQ(camera->GetMotion().x, 0.02f);
  // Cleared once more to show that the cut belongs to the first update alone; a second one leaves
  // the flag as it finds it.
  view.cut = false;
  camera->Update(step);
  EXPECT_FALSE(view.cut);

  // A distance-corrected zoom forces the near clip.
  auto* sized = new FixedSizeZoom();
  sized->SetNumFrames(1);
  sized->frames.Get()[0] = {60.0f, 10.0f};
  // Swapped in without a new Bind. The camera's own nearClip is still 0.7 here, so the expected
  // constant shows that the kind of zoom wins over the setting.
  camera->SetZoom(sized);
  camera->Update(step);
  EXPECT_FLOAT_EQ(view.zNear, AnimatedCamera::kSizeZoomNearClip);
}

TEST_F(AnimatedCameraTest, FixedTimeHoldsEveryObject) {
  auto camera = MakePathCamera(false);
  auto* zoom = new FixedZoom();
  // Three different angles, so the view's angle tells which frame was used: index 2 must give 50
  // degrees, about 0.873 radians.
  zoom->SetNumFrames(3);
  zoom->frames.Get()[0] = {30.0f};
  zoom->frames.Get()[1] = {40.0f};
  zoom->frames.Get()[2] = {50.0f};
  camera->SetZoom(zoom);
  camera->Bind(&view, &body, &body);
  // Has to come after Bind, which puts fixedTime back to -1.
  camera->fixedTime = 2;
  camera->Update(step);
  EXPECT_EQ(camera->GetZoom()->frameIndex, 2);
  EXPECT_FLOAT_EQ(camera->GetZoom()->fraction, 0.0f);
  // The position object has a single frame yet takes index 2 as well: the held index is handed on
  // without being cut to each object's own frame count.
  EXPECT_EQ(camera->GetPosition()->frameIndex, 2);
  EXPECT_NEAR(view.fov, 50.0f * kDegreesToRadians, 1e-6f);
  // Bind lets the animation lead again.
  camera->Bind(&view, &body, &body);
  EXPECT_EQ(camera->fixedTime, -1);
}

TEST_F(AnimatedCameraTest, CloneIsAFreshNamelessCopySharingKeyData) {
  // Taken before anything is allocated. The block below ends the life of both cameras, so the
  // count can be compared afterwards.
  const uint32_t bytes = GetCameraDataBytes();
  {
    std::vector<bool> seen;
    auto original = MakePathCamera(true);
    original->name = "orbit";
    original->area = 7;
    original->SetTracker(std::make_unique<RecordingTracker>(&seen));
    original->self = original;
    EXPECT_TRUE(original->IsTemplate());
    BaseCameraPtr copy = original->Clone();
    auto* animated = static_cast<AnimatedCamera*>(copy.get());
    EXPECT_FALSE(animated->IsTemplate());
    EXPECT_TRUE(animated->name.IsEmpty());
    EXPECT_EQ(animated->GetArea(), 7u);
    EXPECT_TRUE(animated->enabled);
    // The copy's self leads back to the template it was made from, not to the copy.
    EXPECT_EQ(animated->self.lock(), original);
    EXPECT_NE(animated->GetPosition(), original->GetPosition());
    // Compares addresses, not contents: the two position objects are distinct, but their frames
    // are one and the same array.
    EXPECT_EQ(&static_cast<RelativeCarPosition*>(animated->GetPosition())->frames.Get(),
              &static_cast<RelativeCarPosition*>(original->GetPosition())->frames.Get());
    ASSERT_NE(animated->GetTracker(), nullptr);
    // The owner must be set anew for the copy; a tracker still pointing at the original would read
    // the wrong camera's objects.
    EXPECT_EQ(animated->GetTracker()->owner, animated);
    EXPECT_EQ(original->GetTracker()->owner, original.get());
  }
  // Cameras, objects and key data all went back to the pool.
  EXPECT_EQ(GetCameraDataBytes(), bytes);
}

TEST_F(AnimatedCameraTest, WithoutATrackerTheCameraPosesFromItsObjects) {
  // A hood camera: fixed on the car, no target, looking along the car.
  auto camera = std::make_shared<AnimatedCamera>(false);
  camera->SetAnimation(new FixedFrameAnimation(0));
  auto* position = new FixedCarPosition();
  position->SetNumFrames(1);
  position->frames.Get()[0] = {0, 1.2f, 0.5f};
  camera->SetPosition(position);
  auto* zoom = new FixedZoom();
  zoom->SetNumFrames(1);
  zoom->frames.Get()[0] = {75.0f};
  camera->SetZoom(zoom);
  camera->enabled = true;
  // Turns the car so that its own z axis points along world x. The offset (0, 1.2, 0.5) then puts
  // the eye at 10 + 0.5 = 10.5 in x, 1.2 in y and 5 in z.
  Matrix4 m = Matrix4::Identity();
  m.SetRow3(0, Vector3(0, 0, -1));
  m.SetRow3(2, Vector3(1, 0, 0));
  m.SetTranslation(Vector3(10, 0, 5));
  body.SetTransform(m);
  camera->Bind(&view, &body, &body);
  camera->Update(step);
  const Vector3 eye = view.matrix.GetTranslation();
  EXPECT_NEAR(eye.x, 10.5f, 1e-4f);
  EXPECT_NEAR(eye.y, 1.2f, 1e-4f);
  EXPECT_NEAR(eye.z, 5.0f, 1e-4f);
  // Row 2 is the viewing direction, which must match the car's turned z axis, (1, 0, 0).
  EXPECT_NEAR(view.matrix.GetRow3(2).x, 1.0f, 1e-4f);
  EXPECT_NEAR(view.fov, 75.0f * kDegreesToRadians, 1e-6f);
}

}  // namespace
