// Key-framed camera objects and animations: interpolation, car-relative
// frames, zoom, the world-spline follower, timelines and ground paths.

#include <gtest/gtest.h>

#include <cmath>

#include "kcollide/body/Body.h"
#include "kgame/cameraset/CameraAnimations.h"
#include "kgame/cameraset/CameraFrameContext.h"
#include "kgame/cameraset/CameraObjects.h"
#include "kgame/cameraset/CameraPublished.h"

namespace {

using namespace KGAME;
using namespace KGAME::AnimatedCameraObjects;
using KCORE::Matrix4;
using KCORE::Vector3;

void CamObjExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A car turned a quarter about y (its +z facing world +x) standing at
// (10, 0, 5), published as the cameras' target.
class PublishedCar {
 public:
  PublishedCar() {
    Matrix4 m = Matrix4::Identity();
    m.SetRow3(0, Vector3(0, 0, -1));
    m.SetRow3(1, Vector3(0, 1, 0));
    m.SetRow3(2, Vector3(1, 0, 0));
    m.SetTranslation(Vector3(10, 0, 5));
    body.SetTransform(m);
    CameraPublished record;
    record.body1 = &body;
    record.body2 = &body;
    scope = std::make_unique<ScopedCameraPublished>(record);
  }
  KC::Body body;
  std::unique_ptr<ScopedCameraPublished> scope;
};

TEST(CameraObjects, InterpolationUsesExtrapolatedEndKeys) {
  AbsoluteWorldTarget target;
  target.SetNumFrames(3);
  auto& keys = target.frames.Get();
  keys[0] = {0, 0, 0};
  keys[1] = {1, 0, 0};
  keys[2] = {4, 0, 0};
  Vector3 out;
  // On a key the fraction 0 gives that key, whatever the neighbours.
  for (int i = 0; i < 3; ++i) {
    target.frameIndex = i;
    target.fraction = 0.0f;
    target.GetTarget(out);
    EXPECT_FLOAT_EQ(out.x, keys[i].x);
  }
  // First segment: P0 = 2*K0 - K1 = -1; P3 = K2 = 4.
  target.frameIndex = 0;
  target.fraction = 0.5f;
  target.GetTarget(out);
  EXPECT_FLOAT_EQ(out.x, CatmullRom(-1.0f, 0.0f, 1.0f, 4.0f, 0.5f));
  // Second segment: P0 = K0; P3 = 2*K2 - K1 = 7.
  target.frameIndex = 1;
  target.GetTarget(out);
  EXPECT_FLOAT_EQ(out.x, CatmullRom(0.0f, 1.0f, 4.0f, 7.0f, 0.5f));
  // An index past the keys reads the last key instead of past the array.
  target.frameIndex = 9;
  target.GetTarget(out);
  EXPECT_FLOAT_EQ(out.x, 4.0f);
}

TEST(CameraObjects, CarRelativeKindsFollowThePublishedCar) {
  PublishedCar car;
  RelativeCarPosition relative;
  relative.SetNumFrames(1);
  relative.frames.Get()[0] = {0, 2, -5};
  relative.fraction = 0.7f;  // one key: the fraction is not used
  Vector3 out;
  relative.GetPosition(out);
  // Five behind a car facing +x and two up.
  CamObjExpectNear(out, Vector3(5, 2, 5));
  relative.GetLocalOffset(out);
  CamObjExpectNear(out, Vector3(0, 2, -5));

  FixedCarPosition fixed;
  fixed.SetNumFrames(2);
  fixed.frames.Get()[0] = {0, 1, 1};
  fixed.frames.Get()[1] = {0, 1, 3};
  fixed.frameIndex = 1;
  fixed.fraction = 0.5f;  // fixed positions do not interpolate
  fixed.GetPosition(out);
  CamObjExpectNear(out, Vector3(13, 1, 5));
  Matrix4 attached;
  fixed.GetAttachedMatrix(attached);
  CamObjExpectNear(attached.GetTranslation(), Vector3(13, 1, 5));
  CamObjExpectNear(attached.GetRow3(2), Vector3(1, 0, 0));

  RelativeCarTarget target;
  target.SetNumFrames(1);
  target.frames.Get()[0] = {1, 0, 0};
  target.GetTarget(out);
  CamObjExpectNear(out, Vector3(10, 0, 4));

  // Without a published car the identity stands in: offsets read as world.
  CameraPublished none;
  ScopedCameraPublished cleared(none);
  relative.GetPosition(out);
  CamObjExpectNear(out, Vector3(0, 2, -5));
}

TEST(CameraObjects, ZoomKinds) {
  FixedSizeZoom sized;
  sized.SetNumFrames(2);
  sized.frames.Get()[0] = {60.0f, 10.0f};
  sized.frames.Get()[1] = {30.0f, 20.0f};
  FixedZoom plain;
  plain.SetNumFrames(2);
  plain.frames.Get()[0] = {60.0f};
  plain.frames.Get()[1] = {30.0f};
  // At the virtual distance the size zoom answers half the angle.
  EXPECT_NEAR(sized.GetZoom(10.0f), 0.5235988f, 1e-6f);
  // Twice as far, the same object covers about half the angle.
  EXPECT_NEAR(sized.GetZoom(20.0f), std::atan(std::tan(0.5235988f) * 0.5f), 1e-6f);
  for (float fraction : {0.0f, 0.3f, 0.9f}) {
    sized.fraction = plain.fraction = fraction;
    EXPECT_FLOAT_EQ(sized.GetZoom(0.0f), plain.GetZoom(123.0f));
    EXPECT_FLOAT_EQ(sized.GetZoom(-1.0f), plain.GetZoom(0.0f));
  }
  plain.fraction = 0.0f;
  EXPECT_FLOAT_EQ(plain.GetZoom(0.0f), 60.0f * kDegreesToRadians);
}

TEST(CameraObjects, ClonesShareKeyDataAndCopyState) {
  FixedZoom zoom;
  zoom.SetNumFrames(1);
  zoom.frames.Get()[0] = {45.0f};
  zoom.frameIndex = 0;
  zoom.fraction = 0.25f;
  zoom.SetUserValue(3.0f);
  ZoomObject* copy = zoom.Clone();
  EXPECT_EQ(zoom.frames.GetCount(), 2);
  EXPECT_EQ(&static_cast<FixedZoom*>(copy)->frames.Get(), &zoom.frames.Get());
  EXPECT_FLOAT_EQ(copy->fraction, 0.25f);
  EXPECT_FLOAT_EQ(copy->userValue, 3.0f);
  delete copy;
  EXPECT_EQ(zoom.frames.GetCount(), 1);
}

class WorldSplineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    position.SetNumFrames(3);
    CameraWorldSpline& spline = position.spline.Get();
    spline.SetKey(0, Vector3(0, 0, 0));
    spline.SetKey(1, Vector3(10, 0, 0));
    spline.SetKey(2, Vector3(20, 0, 0));
  }
  AbsoluteWorldPosition position;
};

TEST_F(WorldSplineTest, ArcLengthsAndTheirInverse) {
  CameraWorldSpline& spline = position.spline.Get();
  EXPECT_NEAR(spline.GetTotalLength(), 20.0f, 1e-3f);
  EXPECT_FLOAT_EQ(spline.GetDistance(1.0f), spline.GetTotalLength());
  EXPECT_FLOAT_EQ(spline.GetDistance(-0.5f), 0.0f);
  EXPECT_NEAR(spline.GetDistance(0.25f), 5.0f, 0.05f);
  EXPECT_FLOAT_EQ(spline.GetParameter(spline.GetTotalLength()), 1.0f);
  EXPECT_FLOAT_EQ(spline.GetParameter(1000.0f), 1.0f);
  EXPECT_FLOAT_EQ(spline.GetParameter(0.0f), 0.0f);
  for (float u : {0.1f, 0.4f, 0.6f, 0.9f}) EXPECT_NEAR(spline.GetParameter(spline.GetDistance(u)), u, 1e-3f);
}

TEST_F(WorldSplineTest, FollowerStartsAtTheAnimationThenMovesBoundedBySpeed) {
  position.Reset();
  position.followsCarMotion = true;
  position.timeStep = 0.016f;
  Vector3 out;
  // First evaluation: placed at the animation's own parameter.
  position.frameIndex = 0;
  position.fraction = 0.5f;
  position.GetPosition(out);
  EXPECT_NEAR(out.x, 5.0f, 0.05f);
  EXPECT_NEAR(position.followed, 5.0f, 0.05f);
  EXPECT_FLOAT_EQ(position.speed, AbsoluteWorldPosition::kNoSpeed);
  // Second: a speed is recorded.
  position.fraction = 0.6f;
  position.GetPosition(out);
  EXPECT_NEAR(position.speed, 1.0f / 0.016f, 3.0f);
  // From the third on the follower moves; a jump of the animation to the
  // end does not move the camera there at once.
  position.frameIndex = 2;
  position.fraction = 0.0f;
  for (int k = 0; k < 50; ++k) {
    position.GetPosition(out);
    EXPECT_LE(std::fabs(position.speed), AbsoluteWorldPosition::kMaxSpeed);
    EXPECT_LT(out.x, 20.5f);
  }
  EXPECT_GT(out.x, 6.0f);
  // A zero step leaves the follower where it was.
  position.followsCarMotion = false;
  position.timeStep = 0.0f;
  const float followed = position.followed;
  position.GetPosition(out);
  EXPECT_FLOAT_EQ(position.followed, followed);
  EXPECT_TRUE(std::isfinite(position.speed));
}

TEST(CameraAnimations, TimeAnimationWalksItsDurations) {
  TimeAnimation time;
  time.SetNumFrames(3);
  time.SetDuration(0, 1.0f);
  time.SetDuration(1, 2.0f);
  time.SetDuration(2, 0.0f);
  EXPECT_FLOAT_EQ(time.total, 3.0f);
  struct Case {
    float elapsed;
    int frame;
    float fraction;
  };
  const Case cases[] = {{0.0f, 0, 0.0f}, {0.5f, 0, 0.5f}, {1.0f, 1, 0.0f},
                        {2.0f, 1, 0.5f}, {3.0f, 2, 0.0f}, {3.5f, 2, 0.0f}};
  for (const Case& c : cases) {
    time.elapsed = c.elapsed;
    int32_t frame = -1;
    float fraction = -1.0f;
    time.GetFrame(frame, fraction);
    EXPECT_EQ(frame, c.frame) << c.elapsed;
    EXPECT_FLOAT_EQ(fraction, c.fraction) << c.elapsed;
  }
  // Two frames of 1 and 2 seconds: past the end the last frame holds at 1.
  TimeAnimation two;
  two.SetNumFrames(2);
  two.SetDuration(0, 1.0f);
  two.SetDuration(1, 2.0f);
  two.elapsed = 3.5f;
  int32_t frame = 0;
  float fraction = 0.0f;
  two.GetFrame(frame, fraction);
  EXPECT_EQ(frame, 1);
  EXPECT_FLOAT_EQ(fraction, 1.0f);
}

TEST(CameraAnimations, TimeAnimationRestartsOnTheUpdateAfterReset) {
  TimeAnimation time;
  time.SetNumFrames(1);
  time.SetDuration(0, 5.0f);
  const CameraFrameContext step = CameraFrameContext::WithStepMs(250);
  time.Update(step);  // restart
  EXPECT_FLOAT_EQ(time.elapsed, 0.0f);
  time.Update(step);
  time.Update(step);
  EXPECT_FLOAT_EQ(time.elapsed, 0.5f);
  time.Reset();
  time.Update(step);
  EXPECT_FLOAT_EQ(time.elapsed, 0.0f);
  // Without durations there is still a frame to show.
  TimeAnimation empty;
  int32_t frame = -1;
  float fraction = -1.0f;
  empty.GetFrame(frame, fraction);
  EXPECT_EQ(frame, 0);
  EXPECT_FLOAT_EQ(fraction, 0.0f);
}

TEST(CameraAnimations, GroundPathMapsTheCarOntoKeyFrames) {
  CarPositionAnimation path;
  path.SetNumFrames(3);
  path.SetKey(0, Vector3(0, 1, 0));
  path.SetKey(1, Vector3(0, 2, 50));
  path.SetKey(2, Vector3(0, 3, 100));
  EXPECT_FLOAT_EQ(path.GetKey(1).y, 2.0f);
  KC::Body body;
  CameraPublished record;
  record.body2 = &body;
  ScopedCameraPublished scope(record);
  struct Case {
    float z;
    int frame;
    float fractionMin, fractionMax;
  };
  const Case cases[] = {
      {-20.0f, 0, 0.0f, 0.0f}, {25.0f, 0, 0.45f, 0.55f}, {75.0f, 1, 0.45f, 0.55f}, {140.0f, 2, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    path.Reset();
    Matrix4 m = Matrix4::Identity();
    m.SetTranslation(Vector3(3, 0, c.z));
    body.SetTransform(m);
    int32_t frame = -1;
    float fraction = -1.0f;
    // The search is local: let it walk from where it was.
    for (int k = 0; k < 6; ++k) path.GetFrame(frame, fraction);
    EXPECT_EQ(frame, c.frame) << c.z;
    EXPECT_GE(fraction, c.fractionMin) << c.z;
    EXPECT_LE(fraction, c.fractionMax) << c.z;
  }
}

TEST(CameraAnimations, AreaKeepsItsBoundingRectangle) {
  AreaObject area;
  area.AddPoint(KCORE::Vector2(2, 3));
  EXPECT_FLOAT_EQ(area.minX, 2.0f);
  EXPECT_FLOAT_EQ(area.maxX, 2.0f);
  EXPECT_FLOAT_EQ(area.minY, 3.0f);
  EXPECT_FLOAT_EQ(area.maxY, 3.0f);
  area.AddPoint(KCORE::Vector2(-1, 7));
  area.AddPoint(KCORE::Vector2(4, 0));
  EXPECT_FLOAT_EQ(area.minX, -1.0f);
  EXPECT_FLOAT_EQ(area.maxX, 4.0f);
  EXPECT_FLOAT_EQ(area.minY, 0.0f);
  EXPECT_FLOAT_EQ(area.maxY, 7.0f);
  AreaObject* copy = area.Clone();
  EXPECT_EQ(copy->GetPoints().Size(), 3u);
  EXPECT_FLOAT_EQ(copy->maxY, 7.0f);
  delete copy;
}

}  // namespace
