// The frag camera's tracker and kinds on small hand-made worlds: the time
// scale guard, blocked views at normal speed and in slow motion, the choice
// of kinds, lost views near the end of the camera's time, cuts, and the
// kinds' framing rules.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EventCamFixture.h"
#include "kcore/math/MathRandom.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/eventcam/FragCameraKinds.h"
#include "kgame/eventcam/FragCameraTracker.h"
#include "kgraphics/device/Material.h"

namespace {

using eventcam_test::EventCamBox;
using eventcam_test::EventCamSeed;
using eventcam_test::EventCamStaticBox;
using KCORE::Vector3;
using KGAME::CameraFrameContext;
using KGAME::FragCameraTracker;

// An absolute tolerance for positions that went through a few single-precision steps. Values that
// are handed over unchanged are compared with EXPECT_EQ instead.
constexpr float kFragTestTolerance = 1e-4f;

// Checks each axis by itself, so a failure names the axis that is off. The checks are non-fatal: a
// table-driven test goes on with its remaining cases, and `what` tells which case failed.
void FragExpectNear(const Vector3& got, const Vector3& want, float tolerance, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// A frame of stepMs of game time at a time scale of dividend : divisor. At 1 : 10 the game runs
// ten times slower, so a 16 ms step stands for 160 ms of real time.
CameraFrameContext FragContext(uint32_t stepMs, int64_t dividend, int64_t divisor) {
  CameraFrameContext context = CameraFrameContext::WithStepMs(stepMs);
  // Set field by field: a reduced fraction could not hold 0 : 10.
  context.frame.timeScale.numerator = dividend;
  context.frame.timeScale.denominator = divisor;
  return context;
}

// Feeds the tracker the camera's remaining time and records its request to stop. The requests are
// counted rather than flagged, so a second request for the same loss would also fail a test.
class FragTestDetector : public KGAME::FragCameraDetectorLink {
 public:
  uint32_t GetFragCameraRemainingMs() const override { return remaining; }
  void MarkFragCameraFinished() override { ++finished; }
  // Far above the 500 ms limit below which a lost view ends the camera, so tests that don't set it
  // get cuts instead of an early finish.
  uint32_t remaining = 5000;
  int finished = 0;
};

// The local car at the origin heading +z, the victim 10 away on x; an
// outgoing camera behind the car.
class FragCameraFixture : public testing::Test {
 protected:
  // The tracker is made in the body, after the members are initialised, so the cameras' generator
  // is already seeded by then. It holds pointers to the world, breakables, slot and detector,
  // which are declared before it and therefore outlive it. Both cars have category 0 and no world,
  // so they can't block a probe themselves.
  FragCameraFixture()
      : first_(Vector3(0.0f, 0.5f, 0.0f), Vector3(1.0f, 0.5f, 2.0f)),
        victim_(Vector3(10.0f, 0.5f, 0.0f), Vector3(1.0f, 0.5f, 2.0f)),
        slot_(false) {
    tracker_ = std::make_unique<FragCameraTracker>(nullptr, nullptr, &breakables_, &slot_);
    tracker_->SetWorld(&world_);
    tracker_->SetDetector(&detector_);
  }
  // Forced kind and sameSubject have to be set before Begin, which already picks the first view.
  // sameSubject is written on each call so that no value carries over from an earlier case; with
  // `same`, the victim's body is passed as both subjects.
  void BeginFrag(int kind, bool same = false) {
    tracker_->SetForcedKind(kind);
    tracker_->sameSubject = same;
    tracker_->Begin(kStart, Vector3(0.0f, 0.5f, 10.0f), 1.0f, same ? &victim_.body : &first_.body, &victim_.body);
  }
  void Frame(uint32_t stepMs = 16, int64_t dividend = 1, int64_t divisor = 1) {
    tracker_->Update(FragContext(stepMs, dividend, divisor), &camera_);
  }
  // GetKind returns null for an index outside the table, so pass only 0 to KindCount() - 1 here.
  FragCameraTracker::FragCamera& Kind(int index) { return *tracker_->GetKind(index); }

  // Six behind and two above the first car's centre. The swing-out test expects its swing to begin
  // exactly here when there is no in-game camera.
  const Vector3 kStart{0.0f, 2.5f, -6.0f};
  KC::World world_;
  EventCamBox first_, victim_;
  KGAME::CameraMath::IgnoreSet breakables_;
  KGAME::ViewportCameraSlot slot_;
  FragTestDetector detector_;
  std::unique_ptr<FragCameraTracker> tracker_;
  KCORE::Camera camera_;
  EventCamSeed seed_{2024u};
};

// Real time is the step times divisor / dividend, and the weight is how many normal frames one
// slow frame counts for. Both limit the slowdown to ten.
TEST(FragCameraTimeTest, TheTimeScaleNeverCountsSlowerThanOneToTen) {
  struct Case {
    int64_t dividend, divisor;
    uint32_t realMs;
    int32_t weight;
  };
  // Fractions are lost: 3 : 10 gives 16 * 10 / 3 = 53.3, counted as 53 ms, and a weight of 3. Fast
  // motion at 2 : 1 halves the time to 8 ms, but the weight stays at 1 instead of falling to 0. A
  // negative scale is treated like zero.
  const Case cases[] = {
      {1, 1, 16, 1}, {1, 2, 32, 2}, {1, 10, 160, 10}, {3, 10, 53, 3}, {2, 1, 8, 1},
      // A scale of 0 : 10 (a curve value below a tenth) must not divide by
      // zero; slower than 1 : 10 counts as 1 : 10.
      {0, 10, 160, 10}, {0, 1, 160, 10}, {1, 20, 160, 10}, {-1, 10, 160, 10},
  };
  for (const Case& c : cases) {
    const CameraFrameContext context = FragContext(16, c.dividend, c.divisor);
    EXPECT_EQ(FragCameraTracker::RealStepMs(context), c.realMs) << c.dividend << ":" << c.divisor;
    EXPECT_EQ(FragCameraTracker::SlowMotionWeight(context), c.weight) << c.dividend << ":" << c.divisor;
  }
}

// The cool-down runs in real time. A 16 ms step at 0 : 10 takes off 160, leaving 840; the next
// step is worth 1000 ms, more than what is left, and the count stops at 0 instead of going
// negative.
TEST_F(FragCameraFixture, AFrameAtScaleZeroCountsTheCoolDownDownAsOneToTen) {
  BeginFrag(0);
  tracker_->switchCooldown = 1000;
  Frame(16, 0, 10);
  EXPECT_EQ(tracker_->switchCooldown, 840);
  Frame(100, 0, 10);
  EXPECT_EQ(tracker_->switchCooldown, 0);
}

// A blocked frame adds its slow-motion weight, and the view drops in the frame that takes the sum
// past 50. At 1 : 1 that is frame 51; at 1 : 2, 25 frames make 50 and frame 26 drops it; at 1 :
// 10, five frames make 50 and the sixth drops it. Static walls skip the count except on the rail.
TEST_F(FragCameraFixture, BlockedViewsDropAfterFiftyWeightedFramesAndWallsAtOnce) {
  BeginFrag(0);
  // Camera and target on either side of the blocker at the origin's z.
  const Vector3 p(40.0f, 1.0f, -10.0f), t(40.0f, 1.0f, 10.0f);
  struct Case {
    const char* what;
    bool wall;  // static collision; else a dynamic box
    int kind;
    int64_t dividend, divisor;
    int32_t coolDown;
    // The 120 frames are more than twice what the slowest case needs, so 0 means that the view was
    // really held.
    int dropFrame;  // 0: never within 120 frames
  };
  const Case cases[] = {
      {"a car at normal speed", false, FragCameraTracker::kSideRight, 1, 1, 0, 51},
      {"a car at 1:2", false, FragCameraTracker::kSideRight, 1, 2, 0, 26},
      {"a car at 1:10", false, FragCameraTracker::kSideRight, 1, 10, 0, 6},
      {"a car at 0:10 counts as 1:10", false, FragCameraTracker::kCirculating, 0, 10, 0, 6},
      {"a wall at once", true, FragCameraTracker::kSideLeft, 1, 1, 0, 1},
      {"the rail waits for a wall too", true, FragCameraTracker::kRail, 1, 1, 0, 51},
      {"the rail at 1:10", false, FragCameraTracker::kRail, 1, 10, 0, 6},
      {"nothing during the cool-down", true, FragCameraTracker::kSideRight, 1, 1, 1000, 0},
      {"a car during the cool-down", false, FragCameraTracker::kSideRight, 1, 10, 1000, 0},
  };
  for (const Case& c : cases) {
    // Owned by the loop body, so each blocker leaves the world before the next case puts in its
    // own.
    std::unique_ptr<EventCamStaticBox> wall;
    std::unique_ptr<EventCamBox> car;
    if (c.wall)
      wall = std::make_unique<EventCamStaticBox>(world_, Vector3(36.0f, -2.0f, -1.0f), Vector3(44.0f, 4.0f, 1.0f));
    else
      car = std::make_unique<EventCamBox>(Vector3(40.0f, 1.0f, 0.0f), Vector3(4.0f, 3.0f, 1.0f),
                                          KGAME::CameraMath::kProbeCategoryBit, &world_);
    FragCameraTracker::FragCamera& kind = Kind(c.kind);
    // The kinds are reused from case to case; a leftover count would bring the next drop forward,
    // and a view already dropped would appear to drop in frame 1.
    kind.blockedFrames = 0;
    kind.valid = true;
    // Only the kind is updated below, not the tracker, so the cool-down keeps this value. At 16 ms
    // a frame, 120 frames would otherwise use up 1000 ms and let the last two cases drop.
    tracker_->switchCooldown = c.coolDown;
    const CameraFrameContext context = FragContext(16, c.dividend, c.divisor);
    int dropped = 0;
    for (int frame = 1; frame <= 120 && !dropped; ++frame) {
      kind.Update(context, p, t);
      if (!kind.valid) dropped = frame;
    }
    EXPECT_EQ(dropped, c.dropFrame) << c.what;
    // A drop starts a new cool-down of 1000, which holds back the next drop, and clears the count
    // so the view starts afresh if it is taken again.
    if (dropped) {
      EXPECT_EQ(tracker_->switchCooldown, 1000) << c.what;
      EXPECT_EQ(kind.blockedFrames, 0) << c.what;
    }
  }
}

TEST_F(FragCameraFixture, ALostViewEndsTheCameraWithUnderHalfASecondLeftAndCutsOtherwise) {
  struct Case {
    const char* what;
    uint32_t remaining;
    bool same;
    bool finishes;
  };
  // The limit is exclusive: 499 ms ends the camera, 500 ms still cuts. With one body as both
  // subjects the camera ends however much time is left.
  const Case cases[] = {
      {"499 ms left", 499, false, true},
      {"nothing left", 0, false, true},
      {"500 ms left", 500, false, false},
      {"plenty left", 5000, false, false},
      {"one body for both subjects", 5000, true, true},
  };
  for (const Case& c : cases) {
    detector_.finished = 0;
    detector_.remaining = c.remaining;
    BeginFrag(FragCameraTracker::kSideRight, c.same);
    ASSERT_EQ(tracker_->GetCurrentIndex(), FragCameraTracker::kSideRight) << c.what;
    // One frame with a clear view first, to show that little remaining time doesn't set off a cut
    // by itself; the view also has to be lost.
    Frame();
    ASSERT_FALSE(tracker_->cutPending) << c.what;
    // The victim is boxed in by walls: the side view is lost at once.
    const Vector3 s = victim_.body.GetPosition();
    // The shell reaches 3 from the victim's centre, so the car fits inside and the side camera is
    // left outside. The hood camera, 1.7 above the centre, is inside too and keeps its view. The
    // shell goes away at the end of the case, before the next BeginFrag needs clear sight.
    EventCamStaticBox shell(world_, s - Vector3(3.0f, 3.0f, 3.0f), s + Vector3(3.0f, 3.0f, 3.0f));
    Frame();
    EXPECT_EQ(detector_.finished, c.finishes ? 1 : 0) << c.what;
    EXPECT_EQ(tracker_->cutPending, !c.finishes) << c.what;
    if (c.finishes) continue;
    // Nothing else sees the victim: the hood view is taken; the cut shows
    // from the next frame, starting from the new kind's pose.
    EXPECT_EQ(tracker_->GetCurrentIndex(), FragCameraTracker::kHood) << c.what;
    FragExpectNear(tracker_->cutPosition, s + Vector3(0.0f, 1.7f, 0.0f), kFragTestTolerance, c.what);
    Frame();
    EXPECT_FALSE(tracker_->cutPending) << c.what;
    EXPECT_EQ(slot_.GetPreviousCamera().matrix.GetTranslation(), tracker_->cutPosition) << c.what;
    EXPECT_EQ(slot_.GetPreviousCamera().fov, 1.3f) << c.what;
    EXPECT_EQ(tracker_->pose.fov, 1.3f) << c.what;  // the new field of view at once
  }
}

// Sets up a pending cut by hand, so the next Update has to pass exactly this pose to the slot as
// its previous camera.
TEST_F(FragCameraFixture, ACutPoseWithoutAFieldOfViewGivesTheSlotATenthOfTwoAndAnAimedMatrix) {
  BeginFrag(FragCameraTracker::kSideRight);
  tracker_->cutPending = true;
  tracker_->cutPosition = Vector3(1.0f, 2.0f, 3.0f);
  // Ten ahead of the position on z, so the aimed matrix has forward +z and, with up +y, side +x.
  tracker_->cutLookAt = Vector3(1.0f, 2.0f, 13.0f);
  tracker_->cutUp = Vector3(0.0f, 1.0f, 0.0f);
  // Close to zero without being zero: the replacement value of 0.2 has to apply below a small
  // threshold, not just at exactly 0.
  tracker_->cutFov = 0.00005f;
  Frame();
  const KCORE::Camera& previous = slot_.GetPreviousCamera();
  EXPECT_EQ(previous.fov, 0.2f);
  EXPECT_EQ(previous.matrix.GetTranslation(), Vector3(1.0f, 2.0f, 3.0f));
  FragExpectNear(previous.matrix.GetRow3(2), Vector3(0.0f, 0.0f, 1.0f), 1e-6f, "forward");
  FragExpectNear(previous.matrix.GetRow3(0), Vector3(1.0f, 0.0f, 0.0f), 1e-6f, "side");
  FragExpectNear(previous.matrix.GetRow3(1), Vector3(0.0f, 1.0f, 0.0f), 1e-6f, "up");
  // After a cut the new pose counts in full; a smaller factor would let the camera drift over from
  // the old view.
  EXPECT_EQ(tracker_->smoothFactor, 1.0f);
}

// Index order matters here: 0 and 1 are the side views, 2 the circling view, 3 the rail, 4 the
// hood, 5 the back and 6 the forward view.
TEST_F(FragCameraFixture, KindsAreChosenForcedFirstThenUnusedSideViewsThenTheRail) {
  struct Case {
    const char* what;
    int forced;
    bool usedRail;
    std::set<int> valid, used;
    std::set<int> expect;  // empty: the current kind stays
    bool railAfter;
  };
  // A forced kind 0 is taken again even when used, but a forced 5 or 6 that can't be taken ends
  // the choice, although other views are valid. With one view used, the rail comes first and sets
  // usedRail: valid {1, 2, 3}, used {0} gives 3. Without a usable rail it falls to the lower
  // views, and with nothing suitable the current one stays.
  const Case cases[] = {
      {"forced and valid, although used", 0, false, {0, 1, 2}, {0}, {0}, false},
      {"forced blocked, the other side alone", 0, false, {1, 2}, {}, {1}, false},
      {"none forced: one of the three at random", -1, false, {0, 1, 2}, {}, {0, 1, 2}, false},
      {"none forced: the circling view alone", -1, false, {2}, {}, {2}, false},
      {"after a used view the rail first", 0, false, {1, 2, 3}, {0}, {3}, true},
      {"one used, no rail: an unused one of the three", 0, false, {1, 2, 4}, {0}, {1}, false},
      {"rail used before: the first valid of 0..4", 0, true, {2, 4}, {0}, {2}, true},
      {"two used: the first valid of 0..4", 0, false, {4, 5, 6}, {0, 1}, {4}, false},
      {"back and forward are never taken unforced", -1, false, {5, 6}, {0}, {}, false},
      {"forced back view", 5, false, {5}, {}, {5}, false},
      {"forced back view already used", 5, false, {0, 1, 2, 5}, {5}, {}, false},
      {"forced forward view invalid stops the choice", 6, false, {0, 1, 2, 3, 4}, {}, {}, false},
      {"nothing valid", -1, false, {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    // Begin makes a choice of its own, so the forced kind and the flags are overwritten
    // afterwards. It leaves side view 1 current, which is what "stays" is measured against.
    BeginFrag(FragCameraTracker::kSideLeft);
    const int before = tracker_->GetCurrentIndex();
    tracker_->SetForcedKind(c.forced);
    tracker_->usedRail = c.usedRail;
    for (int i = 0; i < tracker_->KindCount(); ++i) {
      Kind(i).valid = c.valid.count(i) != 0;
      Kind(i).used = c.used.count(i) != 0;
      // A marker that only a real choice clears. Where the expected view is 1, already the current
      // one, the index alone couldn't show that ChooseCamera took it; the count going from 7 to 0
      // does.
      Kind(i).blockedFrames = 7;
    }
    tracker_->ChooseCamera();
    const int now = tracker_->GetCurrentIndex();
    if (c.expect.empty()) {
      EXPECT_EQ(now, before) << c.what;
    } else {
      EXPECT_EQ(c.expect.count(now), 1u) << c.what << ": took " << now;
      EXPECT_TRUE(Kind(now).used) << c.what;
      EXPECT_EQ(Kind(now).blockedFrames, 0) << c.what;
    }
    EXPECT_EQ(tracker_->usedRail, c.railAfter) << c.what;
  }
}

TEST_F(FragCameraFixture, ForcedKindsOutsideTheTableMeanNone) {
  // Pairs of the index given and the index read back: 0 to 6 are kept, anything else becomes -1.
  const int kinds[][2] = {{-1, -1}, {0, 0}, {6, 6}, {7, -1}, {-2, -1}, {1000, -1}};
  for (const auto& k : kinds) {
    tracker_->SetForcedKind(k[0]);
    EXPECT_EQ(tracker_->GetForcedKind(), k[1]) << k[0];
  }
  EXPECT_EQ(tracker_->KindCount(), FragCameraTracker::kKindCount);
  EXPECT_EQ(tracker_->GetKind(7), nullptr);
  EXPECT_EQ(tracker_->GetKind(-1), nullptr);
  // A frag begun with an index past the table still films.
  tracker_->SetForcedKind(9);
  // Index 9 reads as none, so Begin has to choose by itself; a current index of 0 or more shows
  // that it found a view, and the frame after it must run with that view.
  tracker_->sameSubject = false;
  tracker_->Begin(kStart, Vector3(), 1.0f, &first_.body, &victim_.body);
  EXPECT_GE(tracker_->GetCurrentIndex(), 0);
  Frame();
}

// A frag always needs a view to start with. A forced side that is blocked gives way to the other
// side if that one is clear; with both blocked, the forced side is used anyway and at least one
// side is left marked valid.
TEST_F(FragCameraFixture, AtTheStartTheForcedSideFilmsEvenWhenBothAreBlocked) {
  // Side view 0 stands on +z of the pair, side view 1 on -z.
  struct Case {
    const char* what;
    bool wallPlus, wallMinus;
    int forced;
    int expect;
  };
  const Case cases[] = {
      {"both blocked, forced 0", true, true, 0, 0},
      {"both blocked, forced 1", true, true, 1, 1},
      {"only the other side clear", true, false, 0, 1},
      {"both clear", false, false, 1, 1},
  };
  for (const Case& c : cases) {
    // The walls run along x past both cars, at 3 to 4 from the pair's line on z. The cars reach
    // only 2, so the walls stand between them and the side cameras without touching the cars.
    std::unique_ptr<EventCamStaticBox> plus, minus;
    if (c.wallPlus)
      plus = std::make_unique<EventCamStaticBox>(world_, Vector3(-10.0f, -2.0f, 3.0f), Vector3(20.0f, 6.0f, 4.0f));
    if (c.wallMinus)
      minus = std::make_unique<EventCamStaticBox>(world_, Vector3(-10.0f, -2.0f, -4.0f), Vector3(20.0f, 6.0f, -3.0f));
    BeginFrag(c.forced);
    EXPECT_EQ(tracker_->GetCurrentIndex(), c.expect) << c.what;
    EXPECT_TRUE(Kind(0).valid || Kind(1).valid) << c.what;
  }
}

// The blend is 0 up to 5 apart, rises to 0.21 at 10, 0.42 at 15 and 0.72 at 20, and stays there,
// so widely separated cars don't push it further.
TEST_F(FragCameraFixture, SideViewsFrameThePairCloseAndTheVictimFarAway) {
  EXPECT_EQ(FragCameraTracker::SideFragCamera::FramingBlendAt(3.0f), 0.0f);
  EXPECT_EQ(FragCameraTracker::SideFragCamera::FramingBlendAt(5.0f), 0.0f);
  EXPECT_NEAR(FragCameraTracker::SideFragCamera::FramingBlendAt(10.0f), 0.21f, 1e-6f);
  EXPECT_NEAR(FragCameraTracker::SideFragCamera::FramingBlendAt(15.0f), 0.42f, 1e-6f);
  EXPECT_NEAR(FragCameraTracker::SideFragCamera::FramingBlendAt(20.0f), 0.72f, 1e-6f);
  EXPECT_NEAR(FragCameraTracker::SideFragCamera::FramingBlendAt(35.0f), 0.72f, 1e-6f);

  struct Case {
    float apart;
    float d;  // the distance part of the radius
    Vector3 look;
  };
  // The distance part of the radius equals the gap for near cars and is capped at 17. The look-at
  // point is the middle of the pair at 4 and 5 apart, and the victim itself from 20 on.
  const Case cases[] = {
      {4.0f, 4.0f, Vector3(2.0f, 0.5f, 0.0f)},
      {5.0f, 5.0f, Vector3(2.5f, 0.5f, 0.0f)},
      {20.0f, 17.0f, Vector3(20.0f, 0.5f, 0.0f)},
      {30.0f, 17.0f, Vector3(30.0f, 0.5f, 0.0f)},
  };
  BeginFrag(0);
  auto& side = static_cast<FragCameraTracker::SideFragCamera&>(Kind(FragCameraTracker::kSideRight));
  for (const Case& c : cases) {
    tracker_->firstPosition = Vector3(0.0f, 0.5f, 0.0f);
    tracker_->secondPosition = Vector3(c.apart, 0.5f, 0.0f);
    // Half of the first size and 0.6 of the second are added, so larger cars are filmed from
    // further away. The camera stands level with the middle of the pair, 0.2 above the centres.
    const float r = c.d + 0.5f * tracker_->firstSize + 0.6f * tracker_->secondSize;
    FragExpectNear(side.SidePosition(), Vector3(c.apart * 0.5f, 0.7f, r), kFragTestTolerance,
                  "apart " + std::to_string(c.apart));
    tracker_->elapsed = 1.0f;  // past the glide from the hand-over point
    Vector3 p, t, u;
    float fov = 0.0f;
    side.Compute(p, t, u, fov);
    FragExpectNear(t, c.look, kFragTestTolerance, "look, apart " + std::to_string(c.apart));
  }
}

TEST_F(FragCameraFixture, TheLeanFollowsSidewaysMotionTowardsPlusXOnlyAndDecaysAtRest) {
  BeginFrag(0);
  FragCameraTracker::FragCamera& kind = Kind(FragCameraTracker::kCirculating);
  struct Case {
    const char* what;
    Vector3 moveTo;
    float smooth, rollBefore, rollAfter;
  };
  // The expected rolls fit 0.7 times the horizontal move less its part along the view, capped at
  // 0.3: 0.2 sideways gives 0.7 * 0.2 = 0.14, and 0.1 backwards gives 0.7 * (0.1 + 0.1) = 0.14. At
  // rest the goal is 0, and a factor of 0.02 moves 0.3 to 0.3 - 0.006 = 0.294.
  const Case cases[] = {
      {"along the view", Vector3(0.0f, 0.0f, 1.0f), 1.0f, 0.0f, 0.0f},
      {"sideways right, capped", Vector3(1.0f, 0.0f, 0.0f), 1.0f, 0.0f, 0.3f},
      {"sideways left leans the same way", Vector3(-1.0f, 0.0f, 0.0f), 1.0f, 0.0f, 0.3f},
      {"a little sideways", Vector3(0.2f, 0.0f, 0.0f), 1.0f, 0.0f, 0.14f},
      {"backwards", Vector3(0.0f, 0.0f, -0.1f), 1.0f, 0.0f, 0.14f},
      {"up only", Vector3(0.0f, 5.0f, 0.0f), 1.0f, 0.0f, 0.0f},
      {"at rest it decays by 2 %", Vector3(), 0.02f, 0.3f, 0.294f},
  };
  for (const Case& c : cases) {
    // From the origin, looking along +z, moveTo is the camera's movement itself.
    tracker_->previousPosition = Vector3();
    tracker_->previousLookAt = Vector3(0.0f, 0.0f, 10.0f);
    tracker_->smoothFactor = c.smooth;
    tracker_->roll = c.rollBefore;
    const Vector3 u = kind.ComputeUp(c.moveTo);
    EXPECT_NEAR(tracker_->roll, c.rollAfter, 1e-6f) << c.what;
    EXPECT_GE(u.x, 0.0f) << c.what;
    EXPECT_NEAR(u.Length(), 1.0f, 1e-6f) << c.what;
  }
  // The hood view leaves the lean alone.
  tracker_->roll = 0.25f;
  Vector3 p, t, u;
  float fov = 0.0f;
  Kind(FragCameraTracker::kHood).Compute(p, t, u, fov);
  EXPECT_EQ(tracker_->roll, 0.25f);
  EXPECT_EQ(fov, 1.3f);
}

// At 0.5 s the angle is set straight from the offset between the cars, 3 + 4 = 7. Later it may
// only approach its goal: with the goal at 34 it gains 1 / 4 at 2 s, reaching 7.25, and 1 / 16 at
// 4 s, reaching 7.3125.
TEST_F(FragCameraFixture, TheCirclingViewFollowsAtFirstThenTurnsByAtMostOneOverElapsedSquared) {
  BeginFrag(0);
  auto& circle = static_cast<FragCameraTracker::CirculatingFragCamera&>(Kind(FragCameraTracker::kCirculating));
  Vector3 p, t, u;
  float fov = 0.0f;
  tracker_->firstPosition = Vector3(3.0f, 0.0f, 4.0f);
  tracker_->secondPosition = Vector3();
  tracker_->elapsed = 0.5f;
  circle.Compute(p, t, u, fov);
  EXPECT_EQ(circle.angle, 7.0f);
  tracker_->firstPosition = Vector3(30.0f, 0.0f, 4.0f);  // g = 34
  const float elapsed[] = {2.0f, 4.0f};
  float angle = 7.0f;
  for (float e : elapsed) {
    tracker_->elapsed = e;
    circle.Compute(p, t, u, fov);
    angle += 1.0f / (e * e);
    EXPECT_NEAR(circle.angle, angle, 1e-5f) << e;
  }
}

TEST_F(FragCameraFixture, ForwardSpotExpiresAtHalfASecondAndTheRailStopsAtItsEnd) {
  BeginFrag(0);
  FragCameraTracker::FragCamera& forward = Kind(FragCameraTracker::kForward);
  const CameraFrameContext context = FragContext(16, 1, 1);
  // The limit of 0.5 is exclusive, and CanCutTo obeys it as well, so an expired forward view can't
  // be cut to.
  const struct {
    float elapsed;
    bool valid;
  } spots[] = {{0.0f, true}, {0.49f, true}, {0.5f, false}, {2.0f, false}};
  for (const auto& s : spots) {
    tracker_->elapsed = s.elapsed;
    forward.Update(context, Vector3(), Vector3());
    EXPECT_EQ(forward.valid, s.valid) << s.elapsed;
    EXPECT_EQ(forward.CanCutTo(Vector3(), Vector3()), s.valid) << s.elapsed;
  }

  auto& rail = static_cast<FragCameraTracker::RailCreatingFragCamera&>(Kind(FragCameraTracker::kRail));
  rail.valid = true;
  // The rail runs from x = 0 to x = 10 at height 2 and z = 5. It is set by hand, so the expected
  // positions don't depend on how a rail gets placed.
  rail.railStart = Vector3(0.0f, 2.0f, 5.0f);
  rail.railDirection = Vector3(1.0f, 0.0f, 0.0f);
  rail.railLength = 10.0f;
  rail.railOffset = 0.0f;
  rail.railDone = false;
  // Far from the rail on purpose: the exact z of 5 below shows that the position comes from the
  // rail and not from where the camera was.
  tracker_->previousPosition = Vector3(0.0f, 2.0f, -50.0f);
  const struct {
    float victimX;
    float cameraX;
    bool done;
  } passes[] = {{-3.0f, 0.0f, false}, {4.0f, 4.0f, false}, {12.0f, 10.0f, true}, {5.0f, 5.0f, true}};
  // The camera follows the victim's x, held within the rail: -3 gives 0, and 12 gives 10 and marks
  // the rail done. The last pass, at 5, moves the camera back to 5 but leaves the rail done, so it
  // can't be cut to again.
  for (const auto& pass : passes) {
    tracker_->secondPosition = Vector3(pass.victimX, 0.5f, 0.0f);
    Vector3 p, t, u;
    float fov = 0.0f;
    rail.Compute(p, t, u, fov);
    EXPECT_NEAR(p.x, pass.cameraX, kFragTestTolerance) << pass.victimX;
    EXPECT_EQ(p.z, 5.0f) << pass.victimX;
    EXPECT_EQ(rail.railDone, pass.done) << pass.victimX;
    EXPECT_EQ(rail.CanCutTo(p, t), !pass.done) << pass.victimX;
  }
}

TEST_F(FragCameraFixture, TheSwingOutJumpsAheadWhenTheVictimIsBehindAndEndsAfterNineTenths) {
  BeginFrag(0);
  FragCameraTracker::FragCamera& back = Kind(FragCameraTracker::kBack);
  // The frag began with a side view, so the back view is evaluated by hand before its poses are
  // asked for.
  back.Evaluate();
  struct Case {
    const char* what;
    Vector3 victim;
    float elapsed, elapsedAfter;
    bool done;
  };
  // The swing lasts 0.9 s. With the victim behind, the time is mirrored to 0.9 - elapsed, but only
  // if that is a jump ahead: 0.1 becomes 0.8, while 0.5 would go back to 0.4 and is kept.
  const Case cases[] = {
      {"victim ahead", Vector3(2.0f, 0.5f, 10.0f), 0.1f, 0.1f, false},
      {"victim behind early: mirrored", Vector3(2.0f, 0.5f, -10.0f), 0.1f, 0.8f, false},
      {"victim behind late: kept", Vector3(2.0f, 0.5f, -10.0f), 0.5f, 0.5f, false},
      {"swing over", Vector3(2.0f, 0.5f, 10.0f), 0.9f, 0.9f, true},
  };
  for (const Case& c : cases) {
    tracker_->secondPosition = c.victim;
    // Compute may write the tracker's elapsed time, so it is set again for each case.
    tracker_->elapsed = c.elapsed;
    Vector3 p, t, u;
    float fov = 0.0f;
    EXPECT_EQ(back.Compute(p, t, u, fov), c.done) << c.what;
    EXPECT_NEAR(tracker_->elapsed, c.elapsedAfter, 1e-5f) << c.what;
  }
  // At the start of the swing the camera is where the in-game camera is
  // (here, without one, the pose the frag started from).
  tracker_->secondPosition = Vector3(2.0f, 0.5f, 10.0f);
  tracker_->elapsed = 0.0f;
  Vector3 p, t, u;
  float fov = 0.0f;
  back.Compute(p, t, u, fov);
  FragExpectNear(p, kStart, kFragTestTolerance, "start of the swing");
  EXPECT_NEAR(fov, 1.0f, 1e-6f);
}

TEST_F(FragCameraFixture, AClonesKindsBelongToTheCloneAndOutliveTheSource) {
  BeginFrag(1);
  tracker_->switchCooldown = 300;
  std::unique_ptr<KGAME::AnimatedCameraTracker> copy = tracker_->Clone();
  // The source goes first, so a kind of the clone that still pointed to it would be left with a
  // dangling pointer.
  tracker_.reset();
  auto* clone = dynamic_cast<FragCameraTracker*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetForcedKind(), 1);
  EXPECT_EQ(clone->switchCooldown, 300);
  // The forced kind and the cool-down are copied, the current view is not; the clone has to Begin
  // before it can film.
  EXPECT_EQ(clone->GetCurrent(), nullptr);
  for (int i = 0; i < clone->KindCount(); ++i) EXPECT_EQ(clone->GetKind(i)->tracker, clone) << i;
  clone->sameSubject = false;
  clone->Begin(kStart, Vector3(), 1.0f, &first_.body, &victim_.body);
  EXPECT_EQ(clone->GetCurrentIndex(), 1);
  for (int i = 0; i < 20; ++i) clone->Update(FragContext(16, 1, 2), &camera_);
  EXPECT_GT(clone->elapsed, 0.0f);
}

TEST_F(FragCameraFixture, FilmingAFragLeavesTheBodiesAndTheRaceGeneratorAlone) {
  KCORE::RandomMT& race = KCORE::GetThreadRandomMT();
  // The generator belongs to the thread and lives on after the test, so its state is copied here
  // and put back in the last line.
  const KCORE::RandomMT saved = race;
  race.Seed(77u);
  // A twin with the same seed. If filming drew even one number from the race generator, the next
  // values of the two would differ.
  KCORE::RandomMT expected(77u);
  first_.body.motion.linearVelocity = Vector3(0.0f, 0.0f, 12.0f);
  victim_.body.motion.linearVelocity = Vector3(5.0f, 0.0f, -3.0f);
  const KCORE::Matrix4 firstBefore = first_.body.GetTransform(), victimBefore = victim_.body.GetTransform();
  // Stands on the +z side of the pair, so the run meets an obstacle and not just open views.
  EventCamBox blocker(Vector3(5.0f, 1.0f, 6.0f), Vector3(2.0f, 2.0f, 2.0f), KGAME::CameraMath::kProbeCategoryBit,
                      &world_);
  for (int kind : {0, 1, -1}) {
    BeginFrag(kind);
    // Every third frame runs at 1 : 10 and the others at 1 : 2, so the frame weight keeps changing
    // during the run.
    for (int i = 0; i < 200; ++i) Frame(16, 1, i % 3 == 0 ? 10 : 2);
  }
  EXPECT_EQ(race.Next(), expected.Next());
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(first_.body.GetTransform().m[i], firstBefore.m[i]);
    EXPECT_EQ(victim_.body.GetTransform().m[i], victimBefore.m[i]);
  }
  EXPECT_EQ(first_.body.motion.linearVelocity, Vector3(0.0f, 0.0f, 12.0f));
  EXPECT_EQ(victim_.body.motion.linearVelocity, Vector3(5.0f, 0.0f, -3.0f));
  race = saved;
}

// The in-game camera's tracker a swing-out starts from and returns to: it
// poses the camera at a fixed spot.
class FragTestChaseStandIn : public KGAME::CameraTracker {
 public:
  explicit FragTestChaseStandIn(KGAME::AnimatedCamera* camera) : CameraTracker(camera) {}
  std::unique_ptr<KGAME::AnimatedCameraTracker> Clone() const override {
    return std::make_unique<FragTestChaseStandIn>(*this);
  }
  // Ignores the frame, so the pose is the same at any moment and the swing's start and end can be
  // compared with the same numbers.
  void Update(const CameraFrameContext&, KCORE::Camera* camera) override {
    ApplyLookAt(Vector3(-1.0f, 3.0f, -7.0f), Vector3(0.0f, 1.0f, 4.0f), *camera, Vector3(0.0f, 1.0f, 0.0f));
    fieldOfView = 1.1f;
  }
};

// A pool made current and the camera manager held for one test; both put
// back however the test ends.
class FragSwingEnvironment {
 public:
  // The previous pool is remembered before it is replaced, and the manager is acquired only once
  // the new pool is current.
  FragSwingEnvironment() : previous_(KCORE::PropertyPool::GetCurrent()) {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    manager = KGAME::CameraManager::Acquire();
  }
  // Runs in reverse order: the manager is released while the pool is still current and alive,
  // since pool_ is destroyed only after this body.
  ~FragSwingEnvironment() {
    KGAME::CameraManager::Release();
    KCORE::PropertyPool::MakeCurrent(previous_);
  }
  FragSwingEnvironment(const FragSwingEnvironment&) = delete;
  FragSwingEnvironment& operator=(const FragSwingEnvironment&) = delete;

  KGAME::CameraManager* manager = nullptr;

 private:
  KCORE::PropertyPool pool_;
  KCORE::PropertyPool* previous_;
};

TEST(FragCameraSwingOutTest, TheSwingOutStartsAndEndsAtTheInGameCamerasPose) {
  // Declared first and so destroyed last, after the cameras, target and slot below. A failed
  // ASSERT leaves the test early and still puts pool and manager back.
  FragSwingEnvironment environment;
  ASSERT_NE(environment.manager, nullptr);
  {
    EventCamSeed seeded(5u);
    EventCamBox first(Vector3(0.0f, 0.5f, 0.0f), Vector3(1.0f, 0.5f, 2.0f));
    EventCamBox victim(Vector3(3.0f, 0.5f, 12.0f), Vector3(1.0f, 0.5f, 2.0f));
    KGAME::CameraTargetCar target(nullptr, KCORE::PropertyPath(), KCORE::PropertyPath("Cars.Car0.CameraTarget"));
    auto chase = std::make_shared<KGAME::AnimatedCamera>(true);
    chase->SetTracker(std::make_unique<FragTestChaseStandIn>(chase.get()));
    chase->enabled = true;
    target.GetCameras().PushBack(chase);
    ASSERT_TRUE(target.SetCurrentIndex(0));
    target.SetBodies(&first.body, &first.body);
    KGAME::ViewportCameraSlot slot(true);
    slot.SetCameraTarget(&target);
    KENGINE::FrameRecord frame;
    frame.gameTicks.SetMs(KENGINE::FrameTimes::kTickStep, 16);
    // The slot runs its frames before the frag begins, so that it has the chase camera's pose for
    // the swing to start from.
    for (int i = 0; i < 2; ++i) {
      slot.BeginFrame(frame);
      slot.Update(frame);
    }
    FragCameraTracker tracker(nullptr, nullptr, nullptr, &slot);
    tracker.SetWorld(nullptr);
    tracker.SetForcedKind(FragCameraTracker::kBack);
    // The hand-over pose and the field of view of 0.5 are far from the chase camera's on purpose:
    // a swing that started from them would miss the expected position and 1.1 by a wide margin.
    tracker.Begin(Vector3(50.0f, 50.0f, 50.0f), Vector3(), 0.5f, &first.body, &victim.body);
    ASSERT_EQ(tracker.GetCurrentIndex(), FragCameraTracker::kBack);
    FragCameraTracker::FragCamera& back = *tracker.GetKind(FragCameraTracker::kBack);
    // Start and end of the 0.9 s swing. Both have to give the chase camera's pose, so the return
    // to the game shows no jump; only the end reports that it is done.
    const struct {
      float elapsed;
      bool done;
    } moments[] = {{0.0f, false}, {0.9f, true}};
    for (const auto& m : moments) {
      tracker.elapsed = m.elapsed;
      Vector3 p, t, u;
      float fov = 0.0f;
      EXPECT_EQ(back.Compute(p, t, u, fov), m.done) << m.elapsed;
      FragExpectNear(p, Vector3(-1.0f, 3.0f, -7.0f), 1e-4f, "position");
      FragExpectNear(t, Vector3(0.0f, 1.0f, 4.0f), 1e-4f, "look-at");
      EXPECT_NEAR(fov, 1.1f, 1e-5f) << m.elapsed;
    }
    // Half way the camera is out beside the car, turned to the victim.
    tracker.elapsed = 0.45f;
    Vector3 p, t, u;
    float fov = 0.0f;
    back.Compute(p, t, u, fov);
    // Loose bounds, because only the direction matters here: the camera has left its start by more
    // than 1, and the look-at point has moved past z = 4 towards the victim at z = 12.
    EXPECT_GT((p - Vector3(-1.0f, 3.0f, -7.0f)).Length(), 1.0f);
    EXPECT_GT(t.z, 4.0f);
  }
}

}  // namespace
