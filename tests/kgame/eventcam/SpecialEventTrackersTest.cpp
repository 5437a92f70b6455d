// The special-event tracker base (subjects, ground floor, shake, same
// subject), the event camera's framing and the wreck camera's spot search
// and drift, on small hand-made worlds.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "EventCamFixture.h"
#include "kgame/chasecam/CameraMath.h"
#include "kgame/eventcam/EventCameraTrackers.h"
#include "kgame/race/grid/RaceStateHelper.h"
#include "kgraphics/device/Material.h"

namespace {

using eventcam_test::EventCamBox;
using eventcam_test::EventCamSeed;
using eventcam_test::EventCamStaticBox;
using KCORE::Vector3;
using KGAME::CameraFrameContext;

// Runs the special-event camera trackers on small hand-built worlds and compares their public
// state with worked-out values. A test gives Begin a starting pose, a field of view and two
// bodies, then calls Update once per simulated frame. Update has Direct decide the pose, and the
// base then applies floor and shake on the way to the camera, so the decided pose and the applied
// one are checked separately. The base is driven through a stub whose Direct copies a preset pose,
// while the event and wreck cameras run their own framing. Begin is called again wherever a
// tracker is reused, because it resets the state of the previous run.
constexpr float kSpecialEventTestTolerance = 1e-4f;

// Compares each axis on its own, so a failure shows which component is off; the text names the
// case.
void SpecialEventExpectNear(const Vector3& got, const Vector3& want, float tolerance, const char* what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// A tracker whose Direct takes the pose the test sets.
class SpecialEventPoseTracker : public KGAME::SpecialEventCameraTracker {
 public:
  SpecialEventPoseTracker() : SpecialEventCameraTracker(nullptr, nullptr) {}
  // The copy constructor carries over the wanted pose and both counters along with the base state.
  std::unique_ptr<KGAME::AnimatedCameraTracker> Clone() const override {
    return std::make_unique<SpecialEventPoseTracker>(*this);
  }
  // Ignores the camera it is handed, which is why it also works when Update gets a null one. The
  // counter proves that Update really came through here.
  void Direct(const CameraFrameContext&, KCORE::Camera*) override {
    pose = wanted;
    ++directs;
  }
  void OnBegin() override { ++begins; }

  KGAME::SpecialEventPose wanted;
  int directs = 0;
  int begins = 0;
};

// --- the base

TEST(SpecialEventTrackerTest, CameraIsKeptAtLeastSixTenthsAboveTheGroundBelowIt) {
  KC::World world;
  // A thin ground slab whose top is at y = 2 over x, z in [-50, 50].
  EventCamStaticBox ground(world, Vector3(-50.0f, 1.999f, -50.0f), Vector3(50.0f, 2.0f, 50.0f));
  struct Case {
    const char* what;
    bool withWorld;
    Vector3 p;
    float y;
  };
  // The floor is the ground height plus 0.6, and only a lower camera is moved. Over the slab that
  // is 2.0 + 0.6 = 2.6. From underneath, the slab's lower face counts, 1.999 + 0.6 = 2.599. Beside
  // the slab, or with no world at all, the ground is 0 and the floor 0.6.
  const Case cases[] = {
      {"just above the slab is lifted", true, Vector3(3.0f, 2.3f, 1.0f), 2.6f},
      {"high above is left alone", true, Vector3(3.0f, 5.0f, 1.0f), 5.0f},
      {"below the slab goes above its lowest face", true, Vector3(3.0f, -3.0f, 1.0f), 2.599f},
      {"off the slab the floor is height 0", true, Vector3(200.0f, -1.0f, 0.0f), 0.6f},
      {"no world: below 0.6", false, Vector3(0.0f, -3.0f, 0.0f), 0.6f},
      {"no world: just under 0.6", false, Vector3(0.0f, 0.59f, 0.0f), 0.6f},
      {"no world: above", false, Vector3(0.0f, 4.0f, 0.0f), 4.0f},
  };
  for (const Case& c : cases) {
    SpecialEventPoseTracker tracker;
    tracker.SetWorld(c.withWorld ? &world : nullptr);
    EventCamBox subject(Vector3(), Vector3(1.0f, 1.0f, 2.0f));
    // Both subjects are the same body here, but sameSubject stays unset, as only the height of the
    // camera matters.
    tracker.Begin(Vector3(0.0f, 10.0f, -10.0f), Vector3(), 1.0f, &subject.body, &subject.body);
    tracker.wanted.position = c.p;
    tracker.wanted.lookAt = c.p + Vector3(0.0f, 0.0f, 10.0f);
    tracker.wanted.fov = 0.9f;
    KCORE::Camera camera;
    tracker.Update(CameraFrameContext::WithStepMs(16), &camera);
    const Vector3 applied = camera.matrix.GetTranslation();
    EXPECT_NEAR(applied.y, c.y, 2e-3f) << c.what;
    // The lift changes the height alone, so x and z must come through bit for bit.
    EXPECT_EQ(applied.x, c.p.x) << c.what;
    EXPECT_EQ(applied.z, c.p.z) << c.what;
    // The next frame starts from the pose Direct decided, not the lifted one.
    EXPECT_EQ(tracker.previousPosition, c.p) << c.what;
    EXPECT_EQ(camera.fov, 0.9f) << c.what;
    EXPECT_EQ(tracker.fieldOfView, 0.9f) << c.what;
  }
}

TEST(SpecialEventTrackerTest, WithoutShakeThePoseIsAppliedAsDecidedAndWithItOnlyTheCameraMoves) {
  SpecialEventPoseTracker tracker;
  tracker.SetWorld(nullptr);
  EventCamBox a(Vector3(), Vector3(1.0f, 1.0f, 2.0f)), b(Vector3(5.0f, 0.0f, 0.0f), Vector3(1.0f, 1.0f, 1.0f));
  tracker.Begin(Vector3(0.0f, 4.0f, -8.0f), Vector3(), 1.2f, &a.body, &b.body);
  EXPECT_EQ(tracker.begins, 1);
  EXPECT_EQ(tracker.startFov, 1.2f);
  // The phase is not a fixed number, so only its range [0, 5) is checked.
  EXPECT_GE(tracker.shakePhase, 0.0f);
  EXPECT_LT(tracker.shakePhase, 5.0f);
  tracker.wanted.position = Vector3(1.0f, 3.0f, -6.0f);
  tracker.wanted.lookAt = Vector3(5.0f, 0.0f, 0.0f);
  tracker.wanted.up = Vector3(0.0f, 1.0f, 0.0f);
  tracker.wanted.fov = 0.8f;
  KCORE::Camera camera;
  tracker.Update(CameraFrameContext::WithStepMs(20), &camera);
  // The wanted height of 3 is well above the 0.6 floor, so an exact match shows that nothing else
  // touched the pose.
  EXPECT_EQ(camera.matrix.GetTranslation(), tracker.wanted.position);
  EXPECT_EQ(tracker.lookAtPoint, tracker.wanted.lookAt);
  EXPECT_EQ(tracker.up, tracker.wanted.up);
  EXPECT_NEAR(tracker.elapsed, 0.02f, 1e-7f);

  // Set after Begin, because Begin switches the shake off again, as the end of this test shows.
  tracker.shake = true;
  tracker.shakeAmplitude = 5.0f;
  tracker.Update(CameraFrameContext::WithStepMs(20), &camera);
  EXPECT_NE(camera.matrix.GetTranslation(), tracker.wanted.position);
  // The shake may tilt the up vector but has to leave it at unit length.
  EXPECT_NEAR(tracker.up.Length(), 1.0f, 1e-5f);
  // The shake never feeds back into the next frame's smoothing.
  EXPECT_EQ(tracker.previousPosition, tracker.wanted.position);
  EXPECT_EQ(tracker.previousLookAt, tracker.wanted.lookAt);

  // Begin starts the clock and the shake afresh.
  tracker.Begin(Vector3(), Vector3(0.0f, 0.0f, 1.0f), 1.0f, &a.body, &b.body);
  EXPECT_EQ(tracker.elapsed, 0.0f);
  EXPECT_FALSE(tracker.shake);
  EXPECT_EQ(tracker.shakeAmplitude, 1.0f);
  EXPECT_EQ(tracker.shakeFrequency, 0.15f);
}

TEST(SpecialEventTrackerTest, ASameSubjectIsAPointThreeBehindTheSecondEveryFrame) {
  SpecialEventPoseTracker tracker;
  tracker.SetWorld(nullptr);
  EventCamBox car(Vector3(4.0f, 0.0f, 4.0f), Vector3(1.0f, 1.0f, 2.0f));
  // Must be set before Begin, which already places the first subject: with the car at (4, 0, 4)
  // facing +z, three behind is (4, 0, 1).
  tracker.sameSubject = true;
  tracker.Begin(Vector3(), Vector3(0.0f, 0.0f, 1.0f), 1.0f, &car.body, &car.body);
  SpecialEventExpectNear(tracker.firstPosition, Vector3(4.0f, 0.0f, 1.0f), kSpecialEventTestTolerance, "at Begin");
  EXPECT_EQ(tracker.firstStartPosition, tracker.firstPosition);
  const struct {
    Vector3 at, forward, first;
  } frames[] = {
      {Vector3(10.0f, 1.0f, 0.0f), Vector3(1.0f, 0.0f, 0.0f), Vector3(7.0f, 1.0f, 0.0f)},
      {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, -1.0f), Vector3(0.0f, 0.0f, 3.0f)},
      {Vector3(2.0f, 0.0f, 2.0f), Vector3(-1.0f, 0.0f, -1.0f), Vector3(4.1213203f, 0.0f, 4.1213203f)},
  };
  KCORE::Camera camera;
  // The expected point is the position minus three times the unit forward vector. In the diagonal
  // frame each component of that vector is -0.7071, so 2 + 3 x 0.7071 = 4.1213.
  for (const auto& f : frames) {
    car.MoveTo(f.at, f.forward);
    tracker.Update(CameraFrameContext::WithStepMs(16), &camera);
    SpecialEventExpectNear(tracker.firstPosition, f.first, kSpecialEventTestTolerance, "a frame");
    EXPECT_EQ(tracker.secondPosition, f.at);
  }
}

TEST(SpecialEventTrackerTest, MissingSubjectsAndCameraDoNotStopTheTracker) {
  SpecialEventPoseTracker tracker;
  tracker.SetWorld(nullptr);
  tracker.Begin(Vector3(1.0f, 2.0f, 3.0f), Vector3(), 1.0f, nullptr, nullptr);
  EXPECT_EQ(tracker.firstSize, 0.0f);
  tracker.wanted.position = Vector3(0.0f, 0.0f, 0.0f);
  // With no camera to write to, the result can still be read from the tracker's own
  // cameraPosition, where the wanted height 0 has been lifted to 0.6.
  tracker.Update(CameraFrameContext::WithStepMs(16), nullptr);
  EXPECT_EQ(tracker.directs, 1);
  EXPECT_NEAR(tracker.cameraPosition.y, 0.6f, 1e-6f);
}

// --- event camera

class EventCameraFraming : public testing::Test {
 protected:
  // The local car: top of its box at 1.0, 4 long; the target 10 ahead on x.
  EventCameraFraming()
      : car_(Vector3(), Vector3(1.0f, 1.0f, 2.0f)),
        target_(Vector3(10.0f, 0.0f, 0.0f), Vector3(0.5f, 0.5f, 0.5f)),
        object_(Vector3(12.0f, 5.0f, -6.0f), Vector3(0.5f, 0.5f, 0.5f)),
        tracker_(nullptr, nullptr) {
    tracker_.SetWorld(nullptr);
  }
  // The bodies are declared before the tracker that gets pointers to them, so they are destroyed
  // after it.
  EventCamBox car_, target_, object_;
  KGAME::EventCameraTracker tracker_;
};

TEST_F(EventCameraFraming, FramesTheTargetFromBehindTheCarOrFromTheGivenSpot) {
  const float degrees = 0.017453292f;
  const Vector3 p1 = car_.body.GetPosition(), p2 = target_.body.GetPosition();
  // The expected automatic angle, worked out from where the warped camera ends up: 6 behind the
  // car on the side away from the target, at height 3.
  const float autoFov = KGAME::CameraMath::FramingAngle(Vector3(-6.0f, 3.0f, 0.0f), p1, 16.0f, p2, 17.0f, 0.0f);
  struct Case {
    const char* what;
    bool fixed, warp;
    Vector3 cameraPosition, offset;
    float tilt, fov;
    bool useObject;
    Vector3 startPosition, startLookAt;
    Vector3 position, lookAt, up;
    float wantFov;  // < 0: not checked
  };
  // Smoothing starts from the pose given to Begin: -20 + 0.06 x 14 = -19.16 for the camera and 0.3
  // x 10 = 3 for the look-at point. The offset (2, 1, 3) moves the camera 2 sideways to z = 2, 1
  // up to 4 and 3 further from the target to x = -9. The last spot is only 0.5 from the target
  // horizontally and is pushed out along the same direction to 3.6, at x = 13.6, keeping its
  // height.
  const Case cases[] = {
      {"warped, no offset", false, true, Vector3(), Vector3(), 0.0f, 0.0f, false, Vector3(-20.0f, 3.0f, 0.0f),
       Vector3(), Vector3(-6.0f, 3.0f, 0.0f), p2, Vector3(0.0f, 1.0f, 0.0f), autoFov},
      {"smoothed: 6 % of the way, look-at 30 %", false, false, Vector3(), Vector3(), 0.0f, 0.0f, false,
       Vector3(-20.0f, 3.0f, 0.0f), Vector3(), Vector3(-19.16f, 3.0f, 0.0f), Vector3(3.0f, 0.0f, 0.0f),
       Vector3(0.0f, 1.0f, 0.0f), -1.0f},
      {"offset sideways, up and along", false, true, Vector3(), Vector3(2.0f, 1.0f, 3.0f), 0.0f, 0.0f, false,
       Vector3(), Vector3(), Vector3(-9.0f, 4.0f, 2.0f), p2, Vector3(0.0f, 1.0f, 0.0f), -1.0f},
      {"tilt of 90 degrees", false, true, Vector3(), Vector3(), 90.0f, 0.0f, false, Vector3(), Vector3(),
       Vector3(-6.0f, 3.0f, 0.0f), p2, Vector3(1.0f, 0.0f, 0.0f), -1.0f},
      {"given field of view", false, true, Vector3(), Vector3(), 0.0f, 40.0f, false, Vector3(), Vector3(),
       Vector3(-6.0f, 3.0f, 0.0f), p2, Vector3(0.0f, 1.0f, 0.0f), 40.0f * degrees},
      {"fixed spot: neither offset nor smoothing", true, false, Vector3(4.0f, 2.0f, 6.0f), Vector3(9.0f, 9.0f, 9.0f),
       0.0f, 0.0f, false, Vector3(-20.0f, 3.0f, 0.0f), Vector3(), Vector3(4.0f, 2.0f, 6.0f), p2,
       Vector3(0.0f, 1.0f, 0.0f), -1.0f},
      {"fixed spot on an object", true, false, Vector3(4.0f, 2.0f, 6.0f), Vector3(), 0.0f, 0.0f, true, Vector3(),
       Vector3(), Vector3(12.0f, 5.0f, -6.0f), p2, Vector3(0.0f, 1.0f, 0.0f), -1.0f},
      {"fixed spot too close is pushed out", true, false, Vector3(10.5f, 2.0f, 0.0f), Vector3(), 0.0f, 0.0f, false,
       Vector3(), Vector3(), Vector3(13.6f, 2.0f, 0.0f), p2, Vector3(0.0f, 1.0f, 0.0f), -1.0f},
  };
  for (const Case& c : cases) {
    tracker_.Begin(c.startPosition, c.startLookAt, 1.0f, &car_.body, &target_.body);
    // Configure follows Begin in each case. A field of view of 0 asks for the automatic angle,
    // other values are degrees, and an object's position replaces the given spot.
    tracker_.Configure(c.fixed, c.warp, &c.cameraPosition, &c.offset, c.tilt, c.fov,
                       c.useObject ? &object_.body : nullptr);
    KCORE::Camera camera;
    tracker_.Update(CameraFrameContext::WithStepMs(16), &camera);
    SpecialEventExpectNear(tracker_.pose.position, c.position, kSpecialEventTestTolerance, c.what);
    SpecialEventExpectNear(tracker_.pose.lookAt, c.lookAt, kSpecialEventTestTolerance, c.what);
    SpecialEventExpectNear(tracker_.pose.up, c.up, kSpecialEventTestTolerance, c.what);
    if (c.wantFov >= 0.0f) {
      EXPECT_NEAR(camera.fov, c.wantFov, 1e-6f) << c.what;
    }
  }
}

TEST_F(EventCameraFraming, EachFrameMovesSixPercentOfTheWayWhateverTheStep) {
  for (uint32_t stepMs : {16u, 100u}) {
    tracker_.Begin(Vector3(-20.0f, 3.0f, 0.0f), Vector3(), 1.0f, &car_.body, &target_.body);
    tracker_.Configure(false, false, nullptr, nullptr, 0.0f, 0.0f, nullptr);
    float x = -20.0f;
    KCORE::Camera camera;
    for (int frame = 0; frame < 5; ++frame) {
      tracker_.Update(CameraFrameContext::WithStepMs(stepMs), &camera);
      // The same blend done by hand, without the time step: -20 becomes -19.16, then -18.3704.
      // Scaling the blend by the step would make the 100 ms run fail.
      x = -6.0f * 0.06f + x * 0.94f;
      EXPECT_NEAR(tracker_.pose.position.x, x, kSpecialEventTestTolerance) << stepMs << " frame " << frame;
    }
  }
}

// --- wreck camera

class WreckCameraFixture : public testing::Test {
 protected:
  // Neither the car nor the wreck is put into the world, so it is empty and only the static boxes
  // a test adds can block a view.
  WreckCameraFixture()
      : car_(Vector3(0.0f, 0.5f, -20.0f), Vector3(1.0f, 0.5f, 2.0f)),
        wreck_(Vector3(0.0f, 0.5f, 0.0f), Vector3(1.0f, 0.5f, 2.0f)),
        history_(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("SpecialEventUpdate")),
        tracker_(nullptr, nullptr) {
    tracker_.SetWorld(&world_);
  }
  void Run(int frames, uint32_t stepMs = 16) {
    for (int i = 0; i < frames; ++i) tracker_.Update(CameraFrameContext::WithStepMs(stepMs), &camera_);
  }
  KC::Body& car() { return car_.body; }
  // Members are destroyed in reverse order, so the tracker goes before the history, the bodies and
  // the world it refers to.
  KC::World world_;
  EventCamBox car_;
  EventCamBox wreck_;
  KGAME::SpecialEventUpdate history_;
  KGAME::WreckCameraTracker tracker_;
  KCORE::Camera camera_;
};

TEST_F(WreckCameraFixture, AFreeSpotIsFoundAroundTheWreckAndTheCameraStaysThere) {
  for (uint32_t seed : {1u, 7u, 12345u}) {
    // Has to be in place before Begin, since the spot is picked there; several seeds cover
    // different picks.
    EventCamSeed seeded(seed);
    tracker_.SetSpecialEventUpdate(&history_);
    wreck_.MoveTo(Vector3(0.0f, 0.5f, 0.0f));
    wreck_.body.motion.linearVelocity = Vector3(0.0f, 0.0f, 10.0f);
    tracker_.Begin(Vector3(0.0f, 3.0f, -8.0f), Vector3(), 1.0f, &car(), &wreck_.body);
    ASSERT_TRUE(tracker_.foundSpot) << seed;
    const Vector3 spot = tracker_.pose.position;
    // The wreck stands at x = z = 0, so the coordinates are the offsets themselves: 7 to 15 on
    // each axis, on either side. The height is 1.5 to 3.5 above the wreck's 0.5.
    EXPECT_GE(std::fabs(spot.x), 7.0f) << seed;
    EXPECT_LT(std::fabs(spot.x), 15.0f) << seed;
    EXPECT_GE(std::fabs(spot.z), 7.0f) << seed;
    EXPECT_LT(std::fabs(spot.z), 15.0f) << seed;
    EXPECT_GE(spot.y, 0.5f + 1.5f) << seed;
    EXPECT_LT(spot.y, 0.5f + 3.5f) << seed;
    EXPECT_TRUE(tracker_.shake);
    EXPECT_EQ(tracker_.shakeAmplitude, 5.0f);
    EXPECT_EQ(tracker_.shakeFrequency, 0.25f);
    // The kick is a twentieth of the velocity: 10 along z gives 0.5.
    SpecialEventExpectNear(tracker_.kickEnd, Vector3(0.0f, 0.0f, 0.5f), 1e-6f, "kick");
    Vector3 lookBefore = tracker_.pose.lookAt;
    for (int i = 0; i < 30; ++i) {
      // 0.16 a frame is the wreck's speed of 10 over 16 ms, so position and velocity agree while
      // it slides to z = 4.64.
      wreck_.MoveTo(Vector3(0.0f, 0.5f, 0.16f * static_cast<float>(i)));
      Run(1);
      // Compared exactly: once a spot is found, the camera must not drift at all, and only its
      // look-at point follows the wreck.
      EXPECT_EQ(tracker_.pose.position, spot) << seed << " frame " << i;
    }
    EXPECT_NE(tracker_.pose.lookAt, lookBefore);
  }
}

TEST_F(WreckCameraFixture, WithoutHistoryOrAClearSpotItDriftsAndStopsForGoodOnceBlocked) {
  struct Case {
    const char* what;
    bool history;
    bool shell;  // the wreck is boxed in: no spot is clear
  };
  const Case cases[] = {{"no position history", false, false}, {"boxed in", true, true}};
  for (const Case& c : cases) {
    std::unique_ptr<EventCamStaticBox> shell;
    // The box encloses the wreck but reaches only 4 out, while candidate spots lie at least 7 away
    // on each axis. Every line from a spot to the wreck therefore crosses it.
    if (c.shell) shell = std::make_unique<EventCamStaticBox>(world_, Vector3(-4, -1, -4), Vector3(4, 3, 4));
    tracker_.SetSpecialEventUpdate(c.history ? &history_ : nullptr);
    wreck_.MoveTo(Vector3(0.0f, 0.5f, 0.0f));
    wreck_.body.motion.linearVelocity = Vector3();
    const Vector3 start(0.0f, 3.0f, -8.0f);
    // The tracker is shared by both cases, so Begin also has to clear the blocked state left by
    // the first one.
    tracker_.Begin(start, Vector3(), 1.0f, &car(), &wreck_.body);
    EXPECT_FALSE(tracker_.foundSpot) << c.what;
    EXPECT_EQ(tracker_.pose.position, start) << c.what;
    // The box is needed only while Begin searches. Left standing, it would block the view and stop
    // the drift checked next.
    shell.reset();
    // Drifting: up 2 / s, sideways 7 / s, along the wreck 2 / s.
    const float dt = 0.016f;
    Vector3 orbit = start;
    for (int i = 0; i < 10; ++i) {
      Run(1);
      // The side is the tracker's choice, so its sign is read back. One 16 ms frame adds 0.032 up,
      // 0.112 sideways and 0.032 along z.
      orbit += Vector3(0.0f, 2.0f * dt, 0.0f) + Vector3(static_cast<float>(tracker_.orbitSign) * 7.0f * dt, 0.0f,
                                                         2.0f * dt);
      SpecialEventExpectNear(tracker_.pose.position, orbit, 1e-4f, c.what);
    }
    // A wall between the wreck and the camera: it stays where it is, even
    // once the wall is gone.
    const Vector3 held = tracker_.pose.position;
    {
      // After ten frames the camera is at about z = -7.68 and the wreck at 0, so a wall at z = -5
      // to -4.5 cuts the line between them.
      EventCamStaticBox wall(world_, Vector3(-20.0f, -5.0f, -5.0f), Vector3(20.0f, 10.0f, -4.5f));
      Run(1);
      EXPECT_TRUE(tracker_.blocked) << c.what;
    }
    Run(20);
    EXPECT_EQ(tracker_.pose.position, held) << c.what;
    // The orbit point has moved on although the camera is held, so the two must be kept apart.
    EXPECT_NE(tracker_.orbitPoint, held) << c.what;
  }
}

TEST_F(WreckCameraFixture, FramingNarrowsByTwelveOverAFifthOfASecondOnceTheWreckIsSlow) {
  struct Case {
    float speed;
    float settleAfterOneSecond;
  };
  // The limit is a speed of 4 and is exclusive: 3.9 still narrows the framing, 4.0 does not.
  const Case cases[] = {{0.0f, 12.0f}, {3.9f, 12.0f}, {4.0f, 0.0f}, {10.0f, 0.0f}};
  for (const Case& c : cases) {
    EventCamSeed seeded(3u);
    tracker_.SetSpecialEventUpdate(&history_);
    wreck_.body.motion.linearVelocity = Vector3(c.speed, 0.0f, 0.0f);
    // Begin must also reset settle: the case before may have left it at 12, and the check after
    // the first half second allows at most 1.
    tracker_.Begin(Vector3(0.0f, 3.0f, -8.0f), Vector3(), 1.0f, &car(), &wreck_.body);
    ASSERT_TRUE(tracker_.foundSpot);
    // 60 frames a second of game time: nothing in the first half second,
    // then one unit a frame.
    const uint32_t step = 1000 / 60;
    // The step is an integer division, 16 ms, so the loop ends after 32 frames at 0.512 s.
    int frames = 0;
    while (tracker_.elapsed <= 0.5f) {
      Run(1, step);
      ++frames;
    }
    EXPECT_LE(tracker_.settle, 1.0f) << c.speed;
    // The other 28 frames last 0.448 s, longer than the fifth of a second the change takes, so a
    // slow wreck has reached 12 and stays there.
    Run(60 - frames, step);
    EXPECT_NEAR(tracker_.settle, c.settleAfterOneSecond, 1e-4f) << c.speed;
  }
}

}  // namespace
