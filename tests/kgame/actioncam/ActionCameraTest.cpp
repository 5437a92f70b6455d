// The action-camera detector, its special-event directors and the two
// trigger actions that ask it for cameras and slow motion: slow-motion
// ramps, frag requests and their refusals, the wreck camera, event cameras,
// the frag director's depth of field and slow-motion pulse.

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <vector>

#include "kcollide/body/Body.h"
#include "kengine/engine/GameClient.h"
#include "kgame/actioncam/ActionCameraActions.h"
#include "kgame/actioncam/ActionCameraDetector.h"
#include "kgame/actioncam/SpecialEventDirectors.h"
#include "kgame/camactions/CameraActions.h"
#include "kgame/camera/CameraTracker.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/eventcam/FragCameraTracker.h"
#include "kgame/reset/CarLife.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

using KCORE::PropertyPath;
using KCORE::Vector3;
using KGAME::VLDActionCameraDetector;

// A tracker that leaves the camera where it is, so the tests depend on the detector and the
// directors alone.
class ActionCamTestTracker final : public KGAME::CameraTracker {
 public:
  using CameraTracker::CameraTracker;
  // Copies the whole tracker through its copy constructor. Cloning has to work because the frag
  // director holds a clone of the shown camera, not the camera itself.
  std::unique_ptr<KGAME::AnimatedCameraTracker> Clone() const override {
    return std::make_unique<ActionCamTestTracker>(*this);
  }
  void Update(const KGAME::CameraFrameContext&, KCORE::Camera*) override {}
};

// A detector that also counts the slowdowns asked of it.
class ActionCamCountingDetector final : public VLDActionCameraDetector {
 public:
  using VLDActionCameraDetector::VLDActionCameraDetector;
  // Records the call before passing it on, so the real ramp still runs. The two integers become
  // floats so that one call compares as a single vector, such as {0.16, 1, 10}.
  void StartSlowdown(float seconds, int32_t dividend, int32_t divisor) override {
    slowdowns.push_back({seconds, static_cast<float>(dividend), static_cast<float>(divisor)});
    VLDActionCameraDetector::StartSlowdown(seconds, dividend, divisor);
  }
  std::vector<std::vector<float>> slowdowns;
};

// Counts the detector's started and ended events. The counts run through a whole test, so a test
// with several cameras compares against an earlier count.
class ActionCamListener {
 public:
  void OnStarted() { ++started; }
  void OnEnded() { ++ended; }
  int started = 0;
  int ended = 0;
};

// Sets the position only and keeps the height at zero, so distances between cars lie in the x-z
// plane.
void PlaceActionCamBody(KC::Body& body, float x, float z) {
  body.motion.position[0] = x;
  body.motion.position[1] = 0.0f;
  body.motion.position[2] = z;
}

// One viewport slot whose in-game director shows an animated camera, the
// three action directors, a local car at the origin and three other cars.
class ActionCameraDetectorTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kStepMs = 50;

  void SetUp() override {
    // The pool becomes current and gets its durations before any object is built, so the values
    // are in place whenever the objects read them.
    KCORE::PropertyPool::MakeCurrent(&pool_);
    pool_.SetValue(PropertyPath("Settings.Camera.ActionCamera.FragCameraDuration"), int32_t(4000));
    pool_.SetValue(PropertyPath("Settings.Camera.ActionCamera.FragCameraUnskippableTime"), int32_t(1000));
    pool_.SetValue(PropertyPath("Settings.Camera.ActionCamera.DefaultTriggerCameraDuration"), int32_t(3000));
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
    slot_ = std::make_unique<KGAME::ViewportCameraSlot>(true);
    camera_ = std::make_shared<KGAME::AnimatedCamera>();
    camera_->SetTracker(std::make_unique<ActionCamTestTracker>(camera_.get()));
    // The in-game director needs a camera before the first request: an action camera takes over
    // from a shown camera, and without one the request is dropped.
    slot_->GetIngameDirector()->PlayCamera(camera_, false);
    auto fragDirector = std::make_unique<KGAME::FragCameraDirector>(slot_.get(), client_.get());
    // The plain pointer is taken before the director moves into the slot. From then on the slot
    // owns it, so these pointers are good only until the slot is reset in TearDown.
    frag_ = fragDirector.get();
    auto wreckDirector = std::make_unique<KGAME::WreckCameraDirector>(slot_.get(), client_.get());
    wreck_ = wreckDirector.get();
    auto eventDirector = std::make_unique<KGAME::EventCameraDirector>(slot_.get(), client_.get());
    event_ = eventDirector.get();
    slot_->AddDirector(KGAME::FragCameraDirector::kName, std::move(fragDirector));
    slot_->AddDirector(KGAME::WreckCameraDirector::kName, std::move(wreckDirector));
    slot_->AddDirector(KGAME::EventCameraDirector::kName, std::move(eventDirector));
    // The target and the detector are made with new and given back with Release in TearDown, so
    // they are not held in smart pointers.
    target_ = new KGAME::CameraTargetWreckable(client_.get(), PropertyPath("Cars.Car0"), PropertyPath("CameraTarget"));
    detector_ = new ActionCamCountingDetector(client_.get(), PropertyPath(), PropertyPath("ActionCameraDetector"));
    detector_->Init();
    detector_->SetCompanions(slot_.get(), nullptr, target_);
    // The other cars stand 10, 20 and 30 units from the local car, all inside the 35-unit limit
    // for frag victims. A refusal in a test that leaves them there therefore has another cause.
    PlaceActionCamBody(bodies_[0], 0.0f, 0.0f);
    PlaceActionCamBody(bodies_[1], 10.0f, 0.0f);
    PlaceActionCamBody(bodies_[2], 0.0f, 20.0f);
    PlaceActionCamBody(bodies_[3], 0.0f, -30.0f);
    // The local car comes first, then all cars of the race. A victim id is an index into that
    // list: Frag(1) makes bodies_[1] the victim, and the valid ids are 0 to 3.
    detector_->SetCarBodies(&bodies_[0], {&bodies_[0], &bodies_[1], &bodies_[2], &bodies_[3]});
    frag_->SetDetector(detector_);
    detector_->actionCameraStarted.Subscribe(
        KENGINE::Event::Listener<ActionCamListener, &ActionCamListener::OnStarted>(&listener_));
    detector_->actionCameraEnded.Subscribe(
        KENGINE::Event::Listener<ActionCamListener, &ActionCamListener::OnEnded>(&listener_));
  }
  void TearDown() override {
    // The detector and the target go first, while the slot, the client and the current pool they
    // were built with still exist. The pool stops being current last.
    detector_->Release();
    target_->Release();
    slot_.reset();
    camera_.reset();
    client_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // One frame of `stepMs` game (and real) time.
  void Frame(uint32_t stepMs = kStepMs) {
    // The clock moves before the record is filled, so the frame carries the time at its end. With
    // the start value of 1000, the first default frame reports 1050 ms.
    gameMs_ += stepMs;
    KENGINE::FrameRecord frame{};
    frame.gameTime.frameSpanMs = stepMs;
    frame.gameTime.frameTimeMs = gameMs_;
    frame.realTime.frameSpanMs = stepMs;
    detector_->BeginFrame(frame);
  }
  // The scale asked this frame as "dividend/divisor", or 0 when none.
  std::pair<int, int> Asked() const {
    // A divisor of zero cannot be a real ratio, so {0, 0} clearly means that no scale was asked.
    if (!detector_->WasTimeScaleAsked()) return {0, 0};
    return {detector_->GetAskedDividend(), detector_->GetAskedDivisor()};
  }
  // Only hands in the request. The frag director takes the viewport in the next Frame, so tests
  // look at the pending flag before it and at the active director after it. The suppress argument
  // travels in the shockwave field.
  void Frag(int victim, bool suppress = false) {
    KGAME::FragInfo info;
    info.victimCarId = victim;
    info.shockwave = suppress;
    detector_->OnFrag(info);
  }
  KGAME::CameraDirector* Active() const { return slot_->GetActiveDirector(); }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client_;
  std::unique_ptr<KGAME::ViewportCameraSlot> slot_;
  std::shared_ptr<KGAME::AnimatedCamera> camera_;
  KGAME::FragCameraDirector* frag_ = nullptr;
  KGAME::WreckCameraDirector* wreck_ = nullptr;
  KGAME::EventCameraDirector* event_ = nullptr;
  KGAME::CameraTargetWreckable* target_ = nullptr;
  ActionCamCountingDetector* detector_ = nullptr;
  KC::Body bodies_[4];
  ActionCamListener listener_;
  uint32_t gameMs_ = 1000;
};

// 1 : 4 ramps in over 20 frames through the formula's tenths, holds, and
// ramps back out to 10 before it stops asking.
TEST_F(ActionCameraDetectorTest, SlowdownRampsInHoldsAndRampsOutInTenths) {
  // The values fit a divisor that grows evenly from 1 to 4 over 20 frames, with the tenths
  // truncated. Frame 1 gives 10 / 1.15 = 8.7, so 8; frame 10 gives 10 / 2.5 = 4; frame 20 gives 10
  // / 4 = 2.5, so 2.
  const std::vector<int> rampIn = {8, 7, 6, 6, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2};
  // The same steps run backwards, from step 19 down to step 0. Step 1 gives 8 and step 0 gives 10
  // / 1 = 10, so no 9 appears in between.
  const std::vector<int> rampOut = {2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 7, 8, 10};
  detector_->StartSlowdown(2.0f, 1, 4);
  std::vector<int> asked;
  // The bound of 100 frames, or 5 seconds, keeps a slowdown that never ends from hanging the test.
  // About 60 frames are expected.
  for (int i = 0; i < 100; ++i) {
    Frame();
    const auto [dividend, divisor] = Asked();
    // Stops at the first frame without a request, so a gap in the middle would shorten the record
    // and fail the size check below.
    if (divisor == 0) break;
    EXPECT_EQ(divisor, 10) << "frame " << i;
    asked.push_back(dividend);
  }
  // Has to be an assertion that stops the test: the iterator arithmetic needs 20 entries at each
  // end, and the unsigned subtraction of 40 would wrap on a shorter record.
  ASSERT_GE(asked.size(), 40u + 19u);
  EXPECT_EQ(std::vector<int>(asked.begin(), asked.begin() + 20), rampIn);
  EXPECT_EQ(std::vector<int>(asked.end() - 20, asked.end()), rampOut);
  // Two seconds of 50 ms frames: the hold lasts until then, within a frame.
  const size_t hold = asked.size() - 40;
  // The 2 seconds cover the ramp in and the hold: 2000 / 50 = 40 frames, less 20 for the ramp,
  // leaves 20. The ramp out comes on top of that time.
  EXPECT_GE(hold, 19u);
  EXPECT_LE(hold, 21u);
  // The held ratio 1 : 4 is 2.5 tenths, truncated to 2.
  for (size_t i = 20; i < 20 + hold; ++i) EXPECT_EQ(asked[i], 2) << i;
  // Nothing is asked any more.
  Frame();
  EXPECT_EQ(Asked(), std::make_pair(0, 0));
}

TEST_F(ActionCameraDetectorTest, ARatioOverZeroIsNoSlowdown) {
  // A zero divisor makes the detector ignore the request, so no ramp starts and no division by
  // zero is reached.
  detector_->StartSlowdown(1.0f, 1, 0);
  Frame();
  EXPECT_EQ(Asked(), std::make_pair(0, 0));
}

// Frag and wreck cameras run at half speed: 1 : 2 every frame; a slowdown
// started meanwhile runs in twentieths.
TEST_F(ActionCameraDetectorTest, FragAndWreckCamerasAskHalfSpeedEveryFrame) {
  Frag(1);
  for (int i = 0; i < 10; ++i) {
    Frame();
    ASSERT_EQ(Active(), frag_) << i;
    EXPECT_EQ(Asked(), std::make_pair(1, 2)) << i;
  }
  detector_->StartSlowdown(1.0f, 1, 4);
  Frame();
  // The two scales multiply. The ramp's first step is 8/10 and the frag camera runs at 1/2, which
  // gives 8/20.
  EXPECT_EQ(Asked(), std::make_pair(8, 20));
  // Finishing the race returns the viewport within the call itself, so the check below needs no
  // Frame.
  detector_->OnRaceFinished(true);
  EXPECT_EQ(Active(), slot_->GetIngameDirector());
  // The pulse's ramp comes back out on its own.
  Frame();

  // The wreck is reported to the camera target, not to the detector, which hears of it through the
  // target given in SetCompanions.
  target_->OnWreckedLate(0);
  for (int i = 0; i < 5; ++i) {
    Frame();
    ASSERT_EQ(Active(), wreck_) << i;
    EXPECT_EQ(detector_->GetActiveCameraKind(), VLDActionCameraDetector::kWreck);
    // The in-game audio state hears the same.
    EXPECT_EQ(detector_->GetCurrentActionCamera(), KGAME::ActionCameraKind::Wreck);
    // The pair is a plain 1 : 2 and not in twentieths, so the slowdown started during the frag
    // camera no longer contributes here.
    EXPECT_EQ(Asked(), std::make_pair(1, 2)) << i;
  }
  // The finished reset ends the wreck camera, and the next Frame shows the car camera again. The
  // scale is checked one frame later still.
  target_->OnResetDone(0, true);
  Frame();
  EXPECT_EQ(Active(), slot_->GetIngameDirector());
  EXPECT_EQ(detector_->GetCurrentActionCamera(), KGAME::ActionCameraKind::None);
  Frame();
  EXPECT_EQ(Asked(), std::make_pair(0, 0));
}

// The limit is exclusive: 34.9 is taken and 35.0 is not. A victim at distance zero, right on the
// local car, is allowed.
TEST_F(ActionCameraDetectorTest, FragVictimsCloserThan35UnitsAreFilmed) {
  struct Case {
    float distance;
    bool taken;
  };
  for (const Case& c : {Case{34.9f, true}, Case{35.0f, false}, Case{50.0f, false}, Case{0.0f, true}}) {
    // This also sets z to zero, replacing the 20 from SetUp, so x alone is the distance to the
    // local car.
    PlaceActionCamBody(bodies_[2], c.distance, 0.0f);
    // This Reset and the race restart at the end of the loop clear what the previous pass left.
    // The fourth case comes only three frames, or 150 ms, after the first, well inside the 1000 ms
    // in which a new frag would be refused.
    detector_->Reset(KENGINE::FrameRecord{});
    Frag(2);
    // Checked before the Frame to show that the distance is judged when the frag is reported, not
    // when the camera would start.
    EXPECT_EQ(detector_->IsFragPending(), c.taken) << c.distance;
    Frame();
    EXPECT_EQ(Active() == frag_, c.taken) << c.distance;
    detector_->OnRaceRestarting();
  }
}

TEST_F(ActionCameraDetectorTest, FragRequestsThatAreDropped) {
  // A second frag of the same frame finds the first pending.
  Frag(1);
  // The first request wins. Car 2 is in range too, yet the victim remains car 1.
  Frag(2);
  Frame();
  ASSERT_EQ(Active(), frag_);
  EXPECT_EQ(detector_->GetFragVictimBody(), &bodies_[1]);
  // Not while a frag camera runs.
  Frag(2);
  EXPECT_FALSE(detector_->IsFragPending());
  // Skipping is refused until the unskippable time (1000 ms) is over.
  detector_->SkipWhenAllowed();
  Frame();
  EXPECT_EQ(Active(), frag_);
  // Twenty frames add 1000 ms. With the one frame run above, the camera is 1050 ms old, so the
  // second skip is accepted.
  for (int i = 0; i < 20; ++i) Frame();
  detector_->SkipWhenAllowed();
  Frame();
  EXPECT_EQ(Active(), slot_->GetIngameDirector());
  // Within 1000 ms of game time while idle: refused.
  for (int i = 0; i < 18; ++i) Frame();
  Frag(1);
  EXPECT_FALSE(detector_->IsFragPending());
  Frame();
  Frame();
  Frag(1);
  EXPECT_TRUE(detector_->IsFragPending());
  // Victim ids outside the race's cars, and suppressed frags.
  detector_->Reset(KENGINE::FrameRecord{});
  // With four cars the valid ids are 0 to 3, so -1 and 4 are the nearest values outside on either
  // side.
  for (int id : {-1, 4, 99}) {
    Frag(id);
    EXPECT_FALSE(detector_->IsFragPending()) << id;
  }
  Frag(1, true);
  EXPECT_FALSE(detector_->IsFragPending());
  Frag(1);  // within the 150 ms after a suppressed frag
  EXPECT_FALSE(detector_->IsFragPending());
}

TEST_F(ActionCameraDetectorTest, AFragCameraEndsAfterItsDuration) {
  Frag(1);
  Frame();
  ASSERT_EQ(Active(), frag_);
  // The started event comes once for the camera, by the end of the frame in which the director
  // takes over.
  EXPECT_EQ(listener_.started, 1);
  // 4000 ms of game time from the first frame: ends in the frame after.
  for (int i = 0; i < 80; ++i) {
    Frame();
    ASSERT_EQ(Active(), frag_) << i;
  }
  // The 80 frames above reach exactly 4000 ms, which still belongs to the camera. This one makes
  // it 4050 ms and ends it.
  Frame();
  EXPECT_EQ(Active(), slot_->GetIngameDirector());
  EXPECT_EQ(listener_.ended, 1);
}

// Without a camera to take over there is no special event: the request is
// dropped instead of waiting for a camera that never shows.
TEST_F(ActionCameraDetectorTest, AFragWithoutACameraToTakeOverIsDropped) {
  // Leaves the in-game director active but with no camera, so the frag director has nothing to
  // take over.
  slot_->GetIngameDirector()->ClearCamera();
  Frag(1);
  Frame();
  EXPECT_EQ(Active(), slot_->GetIngameDirector());
  EXPECT_FALSE(detector_->IsActive());
  EXPECT_EQ(detector_->GetFragVictimBody(), nullptr);
  // The ended event is raised for the dropped request as well, so a listener cannot conclude from
  // it that an action camera was ever visible.
  EXPECT_EQ(listener_.ended, 1);
  // A later frag (after the cool-down) is taken again.
  camera_ = std::make_shared<KGAME::AnimatedCamera>();
  camera_->SetTracker(std::make_unique<ActionCamTestTracker>(camera_.get()));
  slot_->GetIngameDirector()->PlayCamera(camera_, false);
  // Twenty frames are 1000 ms, just enough for the cool-down that also follows a dropped frag.
  for (int i = 0; i < 20; ++i) Frame();
  Frag(1);
  Frame();
  EXPECT_EQ(Active(), frag_);
}

TEST_F(ActionCameraDetectorTest, EventCamerasReplaceEachOtherButNeverAFragOrWreck) {
  const Vector3 offset(1.0f, 2.0f, 3.0f);
  const Vector3 position(5.0f, 3.0f, 5.0f);
  // The arguments are position object, target object, greatest distance, offset, position, fixed
  // position, slow motion, field of view, pause cars, tilt, an unnamed flag, warp offset and
  // duration in ms. A field of view of -1 is what the trigger action passes when its table sets
  // none.
  detector_->RequestEventCamera(nullptr, nullptr, 100.0f, &offset, &position, true, true, -1.0f, false, 0.0f, false,
                                false, 1000);
  Frame();
  ASSERT_EQ(Active(), event_);
  EXPECT_EQ(detector_->GetActiveCameraKind(), VLDActionCameraDetector::kEvent);
  EXPECT_EQ(detector_->GetCurrentActionCamera(), KGAME::ActionCameraKind::Event);
  // Slow motion: one third, every frame.
  EXPECT_EQ(Asked(), std::make_pair(1, 3));
  // Too far from the local car: refused.
  const Vector3 far(200.0f, 0.0f, 0.0f);
  // The position lies 200 units from the local car at the origin, beyond the greatest distance of
  // 100 given here.
  detector_->RequestEventCamera(nullptr, nullptr, 100.0f, &offset, &far, true, false, -1.0f, false, 0.0f, false,
                                false, 1000);
  EXPECT_FALSE(detector_->IsEventPending());
  // Another event camera replaces it without going back to the car.
  detector_->RequestEventCamera(nullptr, nullptr, 100.0f, &offset, &position, true, false, -1.0f, false, 0.0f, false,
                                false, 0);
  EXPECT_EQ(Active(), event_);
  Frame();
  EXPECT_EQ(Active(), event_);
  EXPECT_EQ(Asked(), std::make_pair(0, 0));
  // The default trigger duration (3000 ms) ends it.
  for (int i = 0; i < 60; ++i) Frame();
  Frame();
  EXPECT_EQ(Active(), slot_->GetIngameDirector());
  // A trigger during a frag camera is refused.
  Frag(1);
  Frame();
  ASSERT_EQ(Active(), frag_);
  detector_->RequestEventCamera(nullptr, nullptr, 100.0f, &offset, &position, true, false, -1.0f, false, 0.0f, false,
                                false, 0);
  EXPECT_FALSE(detector_->IsEventPending());
}

TEST_F(ActionCameraDetectorTest, PausedCarsHoldTheirPlaceUntilTheCameraEnds) {
  // Neither an offset nor a position is given, and the request is still accepted. The flag after
  // the field of view pauses the cars, and the camera lasts 200 ms.
  detector_->RequestEventCamera(nullptr, nullptr, 100.0f, nullptr, nullptr, false, false, -1.0f, true, 0.0f, false,
                                false, 200);
  // The cars freeze with the request itself, before any frame has run, so the place they hold is
  // the one they had at that moment.
  EXPECT_TRUE(detector_->AreCarsFrozen());
  Frame();
  PlaceActionCamBody(bodies_[1], 11.0f, 0.0f);
  Frame();
  // The test moved the car to 11 and the frame put it back to 10. The held position is restored
  // unchanged, so an exact comparison works.
  EXPECT_EQ(bodies_[1].GetPosition().x, 10.0f);
  // With the second frame above, these five bring the camera to 300 ms, past its 200 ms, and the
  // cars are let go.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_FALSE(detector_->AreCarsFrozen());
  PlaceActionCamBody(bodies_[1], 12.0f, 0.0f);
  Frame();
  EXPECT_EQ(bodies_[1].GetPosition().x, 12.0f);
}

TEST_F(ActionCameraDetectorTest, TheFreeCameraStopsTheDetectorAndEndsTheActionCameraOnReturn) {
  Frag(1);
  Frame();
  ASSERT_EQ(Active(), frag_);
  slot_->SwitchToFreeCamera();
  Frame();
  // With the free camera in the viewport the detector stops asking for half speed, although the
  // frag camera has not run its time.
  EXPECT_EQ(Asked(), std::make_pair(0, 0));
  slot_->RestoreIngameDirector();
  Frame();
  EXPECT_FALSE(detector_->IsActive());
  // The ended event arrives exactly once, after the in-game director is back.
  EXPECT_EQ(listener_.ended, 1);
}

// The race flow takes the viewport back to the car camera while an action
// camera shows: the detector lets that camera go and takes the next request.
TEST_F(ActionCameraDetectorTest, ACameraTakenBackByTheFlowFreesTheDetector) {
  const Vector3 position(5.0f, 3.0f, 5.0f);
  // The 2000 ms duration is far longer than the two frames it gets, so the camera cannot end by
  // itself and hide what the take-back does.
  const auto request = [&] {
    detector_->RequestEventCamera(nullptr, nullptr, 100.0f, nullptr, &position, true, false, -1.0f, false, 0.0f,
                                  false, false, 2000);
  };
  struct Case {
    const char* what;
    std::function<void()> next;  // the request after the take-back
    KGAME::CameraDirector* shows;
  };
  // Each kind of request must be accepted after the take-back. A detector that still believed its
  // event camera was running would refuse the frag, for example.
  const Case cases[] = {
      {"event", request, event_},
      {"wreck", [&] { target_->OnWreckedLate(0); }, wreck_},
      {"frag", [&] { Frag(1); }, frag_},
  };
  for (const Case& c : cases) {
    request();
    Frame();
    ASSERT_EQ(Active(), event_) << c.what;
    // The listener is shared by all passes, so each one checks for one more ended event than
    // before.
    const int ended = listener_.ended;
    // The slot is switched directly, without telling the detector, which has to notice in its next
    // BeginFrame.
    slot_->RestoreIngameDirector();
    Frame();
    EXPECT_FALSE(detector_->IsActive()) << c.what;
    EXPECT_EQ(listener_.ended, ended + 1) << c.what;
    c.next();
    Frame();
    EXPECT_EQ(Active(), c.shows) << c.what;
    // Done for every case, but it matters for the wreck camera, which ends when the car's reset is
    // reported.
    target_->OnResetDone(0, false);
    detector_->OnRaceRestarting();
    slot_->RestoreIngameDirector();
    for (int i = 0; i < 30; ++i) Frame();  // past the frag cooldowns
  }
}

// The expected values fit a near point that is the smaller of d - 10 and d / 5, and a far point
// that is the larger of d + 10 and 1.5 d. At 5 this gives -5 and 15, at 20 it gives 4 and 30, and
// at 50 it gives 10 and 75.
TEST(FragCameraDirectorTest, DepthOfFieldKeepsTenUnitsSharpOnEachSide) {
  struct Case {
    float distance, nearPoint, farPoint;
  };
  for (const Case& c : {Case{5.0f, -5.0f, 15.0f}, Case{20.0f, 4.0f, 30.0f}, Case{50.0f, 10.0f, 75.0f}}) {
    const KGAME::FragCameraDirector::DepthOfField dof = KGAME::FragCameraDirector::DepthOfFieldAt(c.distance);
    EXPECT_FLOAT_EQ(dof.focus, c.distance);
    EXPECT_FLOAT_EQ(dof.nearPoint, c.nearPoint) << c.distance;
    EXPECT_FLOAT_EQ(dof.farPoint, c.farPoint) << c.distance;
  }
}

// The word may stand anywhere in the name, and a digit can be part of it: fence5 matches where
// fence4 does not. A null name counts as not breakable.
TEST(FragCameraDirectorTest, BreakableNamesContainOneOfTheWords) {
  EXPECT_TRUE(KGAME::FragCameraDirector::IsBreakableName("street_fence5_03"));
  EXPECT_TRUE(KGAME::FragCameraDirector::IsBreakableName("lamppost"));
  EXPECT_FALSE(KGAME::FragCameraDirector::IsBreakableName("street_fence4_03"));
  EXPECT_FALSE(KGAME::FragCameraDirector::IsBreakableName(nullptr));
}

TEST_F(ActionCameraDetectorTest, HardHitsPulseSlowMotionAtMostOncePerOneAndAHalfSeconds) {
  // One value above 20000 is enough for a hard hit. The soft set holds exactly 20000, which does
  // not count.
  const float hard[4] = {0.0f, 20000.5f, 0.0f, 0.0f};
  const float soft[4] = {20000.0f, 100.0f, 0.0f, 0.0f};
  // Hits at 0.3 s, 1.3 s (1.0 s later) and 1.9 s (1.6 s after the first).
  for (int i = 0; i <= 20; ++i) {
    const bool hit = i == 3 || i == 13 || i == 19;
    frag_->Pulse(hit ? hard : soft, 0.1f * static_cast<float>(i), 0.1f);
  }
  // The hit at 1.3 s is ignored and does not restart the wait. The one at 1.9 s comes only 0.6 s
  // after it but 1.6 s after the first, so it pulses.
  ASSERT_EQ(detector_->slowdowns.size(), 2u);
  EXPECT_EQ(detector_->slowdowns[0], (std::vector<float>{0.16f, 1.0f, 10.0f}));
  // Not before the tracker has run 0.2 s.
  detector_->slowdowns.clear();
  // A fresh director is needed because the first one pulsed at 1.9 s and its waiting time would
  // hide the rule tested here.
  KGAME::FragCameraDirector other(slot_.get(), client_.get());
  other.SetDetector(detector_);
  // A tracker time of exactly 0.2 s is still too early; 0.25 s pulses.
  other.Pulse(hard, 0.2f, 0.1f);
  EXPECT_TRUE(detector_->slowdowns.empty());
  other.Pulse(hard, 0.25f, 0.1f);
  EXPECT_EQ(detector_->slowdowns.size(), 1u);
}

TEST_F(ActionCameraDetectorTest, TheFragDirectorHandsTheDetectorToItsTracker) {
  Frag(1);
  Frame();
  ASSERT_EQ(Active(), frag_);
  auto* tracker = dynamic_cast<KGAME::FragCameraTracker*>(frag_->GetTracker());
  ASSERT_NE(tracker, nullptr);
  // The cast to the base class lets both pointers be compared as the same type. The tracker knows
  // the detector only through this link.
  EXPECT_EQ(tracker->GetDetector(), static_cast<KGAME::FragCameraDetectorLink*>(detector_));
  EXPECT_TRUE(frag_->IsDepthOfFieldActive());
  // The held camera is a clone: the in-game director's camera stays its own.
  EXPECT_NE(frag_->GetHeldCamera().get(), camera_.get());
}

// --- Trigger actions --------------------------------------------------------------

class ActionCamRecordingDetector final : public KGAME::ActionCameraDetector {
 public:
  using ActionCameraDetector::ActionCameraDetector;
  void RequestEventCamera(const KVISUAL::DynamicObject* positionObject, const KVISUAL::DynamicObject* targetObject,
                          float maxDistance, const Vector3* offset, const Vector3* position, bool fixedPosition,
                          bool slowMotion, float fov, bool pauseCars, float tilt, bool, bool warpOffset,
                          uint32_t durationMs) override {
    ++requests;
    lastTarget = targetObject;
    lastPositionObject = positionObject;
    lastDistance = maxDistance;
    // Offset and position are read without a null check, so the action must pass real vectors even
    // when its table sets neither.
    lastOffset = *offset;
    lastPosition = *position;
    lastFixed = fixedPosition;
    lastSlow = slowMotion;
    lastFov = fov;
    lastPause = pauseCars;
    lastTilt = tilt;
    lastWarpOffset = warpOffset;
    lastDuration = durationMs;
  }
  void SetDepthOfField(float focus, float nearBlur, float farBlur, float power) override {
    dof = {focus, nearBlur, farBlur, power};
  }
  void StartSlowdown(float seconds, int32_t dividend, int32_t divisor) override {
    slowdown = {seconds, static_cast<float>(dividend), static_cast<float>(divisor)};
  }
  int requests = 0;
  const KVISUAL::DynamicObject* lastTarget = nullptr;
  const KVISUAL::DynamicObject* lastPositionObject = nullptr;
  float lastDistance = 0.0f;
  Vector3 lastOffset, lastPosition;
  bool lastFixed = false, lastSlow = false, lastPause = false, lastWarpOffset = false;
  float lastFov = 0.0f, lastTilt = 0.0f;
  uint32_t lastDuration = 0;
  // Both vectors are empty until their method is called, which lets a test tell a missing call
  // from a call with zeros.
  std::vector<float> dof;
  std::vector<float> slowdown;
};

class ActionCameraActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
    detector_ = new ActionCamRecordingDetector(client_.get(), PropertyPath(), PropertyPath("ActionCameraDetector"));
  }
  void TearDown() override {
    detector_->Release();
    client_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // The table must be filled before this is called: Load runs here, after Bind has pointed the
  // properties at the table. The detector has to be set before Execute.
  std::unique_ptr<KGAME::CameraTargetAction> MakeTargetAction(const char* table) {
    auto action = std::make_unique<KGAME::CameraTargetAction>(client_.get());
    action->GetProperties().Bind(PropertyPath(table));
    action->SetDetector(detector_);
    action->Load();
    return action;
  }

  KCORE::PropertyPool pool_;
  std::unique_ptr<KENGINE::GameClient> client_;
  ActionCamRecordingDetector* detector_ = nullptr;
};

TEST_F(ActionCameraActionsTest, CameraTargetActionPassesTheDataOnWithItsFallbacks) {
  const PropertyPath t("Level.Trigger.Cam");
  // This name stands for the local car, which the action passes on as a null target object.
  pool_.SetValue(t + PropertyPath("CameraTargetObjectName"), KCORE::String("Player"));
  pool_.SetValue(t + PropertyPath("Distance"), 40.0f);
  pool_.SetValue(t + PropertyPath("Duration"), 1.9999f);
  pool_.SetValue(t + PropertyPath("SlowMotion"), true);
  pool_.SetValue(t + PropertyPath("CameraOffset"), Vector3(1.0f, 2.0f, 3.0f));
  pool_.SetValue(t + PropertyPath("DOF.BlurPower"), 0.5f);
  pool_.SetValue(t + PropertyPath("DOF.NearBlurDist"), 2.0f);
  auto action = MakeTargetAction("Level.Trigger.Cam");
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  ASSERT_EQ(detector_->requests, 1);
  EXPECT_EQ(detector_->lastTarget, nullptr);  // the local car
  EXPECT_EQ(detector_->lastPositionObject, nullptr);
  EXPECT_FLOAT_EQ(detector_->lastDistance, 40.0f);
  // 1.9999 s is 1999.9 ms and is truncated, not rounded to 2000.
  EXPECT_EQ(detector_->lastDuration, 1999u);
  EXPECT_TRUE(detector_->lastSlow);
  EXPECT_FALSE(detector_->lastFixed);  // no position and no position object
  EXPECT_FLOAT_EQ(detector_->lastFov, -1.0f);
  EXPECT_FLOAT_EQ(detector_->lastTilt, 0.0f);
  EXPECT_FALSE(detector_->lastPause);
  EXPECT_FLOAT_EQ(detector_->lastOffset.z, 3.0f);
  // Blur power set, focus not: -1.
  EXPECT_EQ(detector_->dof, (std::vector<float>{-1.0f, 2.0f, 0.0f, 0.5f}));
}

TEST_F(ActionCameraActionsTest, CameraTargetActionWithAPositionAndWithoutDepthOfField) {
  const PropertyPath t("Level.Trigger.Fixed");
  pool_.SetValue(t + PropertyPath("CameraTargetObjectName"), KCORE::String("Player"));
  pool_.SetValue(t + PropertyPath("CameraPos"), Vector3(4.0f, 5.0f, 6.0f));
  pool_.SetValue(t + PropertyPath("Fov"), 30.0f);
  pool_.SetValue(t + PropertyPath("CameraTilt"), 10.0f);
  pool_.SetValue(t + PropertyPath("PauseCars"), true);
  auto action = MakeTargetAction("Level.Trigger.Fixed");
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  ASSERT_EQ(detector_->requests, 1);
  // A position in the table is enough to make the camera fixed. No position object is needed.
  EXPECT_TRUE(detector_->lastFixed);
  EXPECT_FLOAT_EQ(detector_->lastPosition.y, 5.0f);
  EXPECT_FLOAT_EQ(detector_->lastFov, 30.0f);
  EXPECT_FLOAT_EQ(detector_->lastTilt, 10.0f);
  EXPECT_TRUE(detector_->lastPause);
  // Without a blur power in the table, the action does not call SetDepthOfField at all.
  EXPECT_TRUE(detector_->dof.empty());
}

// The first name only begins like the local car's, so a matching start is not enough. The request
// count is never cleared between passes, so zero must hold after each of them.
TEST_F(ActionCameraActionsTest, ATargetNameThatFindsNoObjectAsksNothing) {
  for (const char* name : {"Player2", "nothing_here", ""}) {
    const PropertyPath t("Level.Trigger.Named");
    pool_.SetValue(t + PropertyPath("CameraTargetObjectName"), KCORE::String(name));
    auto action = MakeTargetAction("Level.Trigger.Named");
    action->Execute(KENGINE::FrameRecord{}, nullptr);
    EXPECT_EQ(detector_->requests, 0) << name;
  }
}

// A negative duration becomes 0 instead of wrapping to a huge unsigned value. For the detector, 0
// in turn means the default trigger duration.
TEST_F(ActionCameraActionsTest, DurationsTruncateToWholeMilliseconds) {
  struct Case {
    float seconds;
    uint32_t ms;
  };
  for (const Case& c : {Case{1.9999f, 1999u}, Case{0.0f, 0u}, Case{-2.0f, 0u}, Case{3.0f, 3000u}})
    EXPECT_EQ(KGAME::CameraTargetAction::DurationMs(c.seconds), c.ms) << c.seconds;
}

TEST_F(ActionCameraActionsTest, SlowdownActionAsksTheDetectorForItsRamp) {
  const PropertyPath t("Level.Trigger.Slow");
  pool_.SetValue(t + PropertyPath("Duration"), 1.5f);
  pool_.SetValue(t + PropertyPath("TimeDividend"), int32_t(1));
  pool_.SetValue(t + PropertyPath("TimeDivisor"), int32_t(4));
  KGAME::SlowdownAction action(client_.get());
  action.GetProperties().Bind(t);
  action.SetDetector(detector_);
  action.Load();
  action.Execute(KENGINE::FrameRecord{}, nullptr);
  // The action passes seconds, dividend and divisor unchanged. Building the ramp is left to the
  // detector.
  EXPECT_EQ(detector_->slowdown, (std::vector<float>{1.5f, 1.0f, 4.0f}));
  // Without a detector nothing happens.
  KGAME::SlowdownAction lonely(nullptr);
  lonely.GetProperties().Bind(t);
  lonely.Load();
  lonely.Execute(KENGINE::FrameRecord{}, nullptr);
}

TEST(ActionCameraActionRegistrationTest, TheEventCameraAndSlowdownActionsAreRegisteredWithTheCameraActions) {
  KVISUAL::TriggerManager triggers;
  KGAME::RegisterCameraActionClasses(triggers);
  // One registration call must cover all three names. The shake action shows that the plain camera
  // actions come with it.
  for (const char* name : {"CameraTargetAction", "SlowdownAction", "CameraShakeAction"})
    EXPECT_TRUE(triggers.HasActionFactory(name)) << name;
}

}  // namespace
