// The camera-shake and time-curve trigger actions: the shake's fall-off with
// distance, and the curve updater's requests to the engine's time control on
// real time.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kcore/time/Timer.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/engine/TimeControl.h"
#include "kengine/sync/EngineLinks.h"
#include "kgame/camactions/CameraActions.h"
#include "kgame/camera/CameraTracker.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/freecam/PauseCameraControllers.h"
#include "kvisual/trigger/TimeControlCurve.h"
#include "kvisual/trigger/TriggerManager.h"

namespace {

using KCORE::PropertyPath;

// --- Camera shake ---------------------------------------------------------------

struct ShakeCase {
  const char* name;
  float distance;
  // Empty where no shake is expected at all, which is not the same as an amplitude of 0.
  std::optional<float> amplitude;
};

TEST(CameraShakeActionTest, AmplitudeFallsOffWithDistanceUpToTheDefaultLimit) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    // The action lives in an inner block so that it is destroyed while its pool is still current.
    // It gets no client, as asking for an amplitude does not need one.
    KGAME::CameraShakeAction action(nullptr);
    action.GetProperties().Bind(PropertyPath("Level.Trigger.Shake"));
    action.Load();
    // The amplitude is the square root of strength over distance: the default strength of about
    // 3,000,000 gives 1732.05 at one metre and 388.27 at 19.9. Distances below one metre are
    // raised to one, which also keeps the division away from zero. The limit of 20 itself is
    // already outside.
    const ShakeCase cases[] = {
        {"just inside the limit", 19.9f, 388.27f},
        {"at the limit", 20.0f, std::nullopt},
        {"beyond", 35.0f, std::nullopt},
        {"nearer than a metre counts as one", 0.5f, 1732.05f},
        {"one metre", 1.0f, 1732.05f},
    };
    for (const ShakeCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::optional<float> got = action.AmplitudeAt(c.distance);
      // Both must agree on having a value before either is read; reading an empty optional is
      // undefined.
      ASSERT_EQ(got.has_value(), c.amplitude.has_value());
      if (got) EXPECT_NEAR(*got, *c.amplitude, 0.01f);
    }
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

TEST(CameraShakeActionTest, DataSettingsReplaceTheDefaults) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    // The values are in the pool before Load, which is the step that takes them over.
    pool.SetValue(PropertyPath("Level.Trigger.Shake.MaxDistance"), 5.0f);
    pool.SetValue(PropertyPath("Level.Trigger.Shake.Strength"), 400.0f);
    KGAME::CameraShakeAction action(nullptr);
    action.GetProperties().Bind(PropertyPath("Level.Trigger.Shake"));
    action.Load();
    ASSERT_TRUE(action.AmplitudeAt(4.0f).has_value());
    // The square root of 400 / 4 is 10.
    EXPECT_FLOAT_EQ(*action.AmplitudeAt(4.0f), 10.0f);
    EXPECT_FALSE(action.AmplitudeAt(5.0f).has_value());
    // A NaN compares false with everything, so a test for "too far" alone would let it pass. The
    // action has to refuse it as well.
    EXPECT_FALSE(action.AmplitudeAt(std::nanf("")).has_value());
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

// --- Camera shakes by name ----------------------------------------------------------

class CameraActionTestTracker final : public KGAME::CameraTracker {
 public:
  using CameraTracker::CameraTracker;
  // Copies the whole object as its own type, so that a cloned camera keeps this tracker.
  std::unique_ptr<KGAME::AnimatedCameraTracker> Clone() const override {
    return std::make_unique<CameraActionTestTracker>(*this);
  }
  // Does nothing, so a raised flag stays up until the test lowers it through Consume.
  void Update(const KGAME::CameraFrameContext&, KCORE::Camera*) override {}
};

// The player's camera target with one camera whose tracker reads
// "Settings.Camera", and a trigger manager for the action's wait.
class CameraActionTest : public ::testing::Test {
 protected:
  // The pool and the trigger manager are made current before the client and the target are built,
  // and the three shakes cover the cases for a flag: "Hit" has "Enabled" false, "Landing" has no
  // "Enabled" at all, "Engine" has it true.
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    // The manager that was current before is kept, so that TearDown can put it back.
    previous_ = KVISUAL::TriggerManager::SetCurrent(&triggers_);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, PropertyPath("Client"));
    target_ = new KGAME::CameraTarget(client_.get(), PropertyPath("Cars.Car0"), PropertyPath("CameraTarget"));
    pool_.SetValue(PropertyPath("Settings.Camera.Shakes.Hit.Enabled"), false);
    pool_.SetValue(PropertyPath("Settings.Camera.Shakes.Hit.Trigger"), false);
    pool_.SetValue(PropertyPath("Settings.Camera.Shakes.Landing.Damp"), 0.5f);
    pool_.SetValue(PropertyPath("Settings.Camera.Shakes.Engine.Enabled"), true);
  }
  void TearDown() override {
    // Taken down from the inside out: the cameras, then the target that holds them, then the
    // client the target was built with, and the pool last. The target is given up through Release
    // and not deleted.
    target_->GetCameras().Clear();
    target_->Release();
    client_.reset();
    KVISUAL::TriggerManager::SetCurrent(previous_);
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // Kept out of SetUp so that a test can run the action before there is a camera.
  void GiveTheTargetACamera() {
    auto camera = std::make_shared<KGAME::AnimatedCamera>();
    // The camera owns the tracker, and the tracker gets a plain pointer back to its camera.
    camera->SetTracker(std::make_unique<CameraActionTestTracker>(camera.get()));
    target_->GetCameras().PushBack(camera);
    ASSERT_TRUE(target_->SetCurrentIndex(0));
  }
  std::unique_ptr<KGAME::CameraAction> MakeAction(std::vector<const char*> items) {
    KCORE::Array<PropertyPath> list;
    for (const char* item : items) list.PushBack(PropertyPath(item));
    // The list must be in the pool before the action loads. The block returned here is released at
    // once, since the test does not use it further and the action finds the list by its path.
    KCORE::PropertyArrayBlock<PropertyPath>* block =
        pool_.CreateArray<PropertyPath>(PropertyPath("Level.Trigger.Shakes.TriggerItems"), list, nullptr, 0);
    pool_.Release(block);
    auto action = std::make_unique<KGAME::CameraAction>(client_.get());
    action->GetProperties().Bind(PropertyPath("Level.Trigger.Shakes"));
    action->Load();
    return action;
  }
  bool Flag(const char* shake) {
    // A shake without a "Trigger" value gives a null pointer and counts as not raised.
    const bool* value =
        pool_.GetValuePtr<bool>(PropertyPath("Settings.Camera.Shakes") + PropertyPath(shake) + PropertyPath("Trigger"));
    return value && *value;
  }
  // The tracker's frame: it consumes every raised flag.
  void Consume() {
    for (const char* shake : {"Hit", "Landing", "Engine"}) {
      // Only raised flags are written, so a shake that has no "Trigger" value is not given one
      // here.
      if (Flag(shake))
        pool_.SetValue(PropertyPath("Settings.Camera.Shakes") + PropertyPath(shake) + PropertyPath("Trigger"), false);
    }
  }

  KCORE::PropertyPool pool_;
  KVISUAL::TriggerManager triggers_;
  KVISUAL::TriggerManager* previous_ = nullptr;
  std::unique_ptr<KENGINE::GameClient> client_;
  KGAME::CameraTarget* target_ = nullptr;
};

TEST_F(CameraActionTest, RaisesTheNamedShakesAndWaitsUntilTheCameraTookThem) {
  GiveTheTargetACamera();
  auto action = MakeAction({"Hit", "Landing"});
  EXPECT_EQ(action->GetTrackerSettingsPath(), PropertyPath("Settings.Camera"));
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  // Trigger = not "Enabled" where the data has it, raised where it has not.
  EXPECT_TRUE(Flag("Hit"));
  EXPECT_TRUE(Flag("Landing"));
  // Having raised its shakes, the action is busy until the camera has lowered the flag it waits
  // on.
  EXPECT_FALSE(action->IsReady());
  // A second Execute before the camera took them does nothing.
  pool_.SetValue(PropertyPath("Settings.Camera.Shakes.Hit.Trigger"), false);
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  EXPECT_FALSE(Flag("Hit"));
  // "Hit" is already lowered but "Landing", the last in the list, is still up, so this update does
  // not end the wait.
  triggers_.Update(KENGINE::FrameRecord{});
  EXPECT_FALSE(action->IsReady());  // waits on the last found shake
  Consume();
  // The wait is checked in the manager's update, so this has to follow the lowering of the flags.
  triggers_.Update(KENGINE::FrameRecord{});
  EXPECT_TRUE(action->IsReady());
  EXPECT_TRUE(action->IsArmed());
  // After the wait the action can be used again: a new Execute raises the same shakes once more.
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  EXPECT_TRUE(Flag("Hit"));
}

TEST_F(CameraActionTest, AMissingShakeStillRaisesTheOthersThenDisarmsTheAction) {
  GiveTheTargetACamera();
  // The unknown name stands between two known ones, so the action meets it after it has already
  // raised a flag.
  auto action = MakeAction({"Hit", "Missing", "Engine"});
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  EXPECT_TRUE(Flag("Hit"));
  EXPECT_FALSE(Flag("Engine"));  // "Enabled" true gives a lowered flag
  EXPECT_FALSE(action->IsArmed());
  Consume();
  // The flags are lowered and the wait gets its update first, so that the second Execute is
  // stopped by the disarming and not by a wait still running.
  triggers_.Update(KENGINE::FrameRecord{});
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  EXPECT_FALSE(Flag("Hit"));
}

// A camera that is not there yet is no error in the data, unlike a missing shake: Execute does
// nothing, starts no wait, and the same action works as soon as the target has a camera.
TEST_F(CameraActionTest, WithoutACameraYetTheActionStaysReadyForTheNextTime) {
  auto action = MakeAction({"Hit"});
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  EXPECT_FALSE(Flag("Hit"));
  EXPECT_TRUE(action->IsReady());
  GiveTheTargetACamera();
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  EXPECT_TRUE(Flag("Hit"));
}

// --- Time-control curve -----------------------------------------------------------

class CurveTestLink final : public KENGINE::EngineClientLink {
 public:
  // The engine is built with a link, but these tests call BeginFrame on the components themselves,
  // so the link's steps can all stay empty.
  void RunBeginFrame(KENGINE::FrameRecord&) override {}
  void RunUpdate(KENGINE::FrameRecord&) override {}
  void RunEndFrame(KENGINE::FrameRecord&) override {}
  void RunSyncFrame(KENGINE::FrameRecord&) override {}
  void WaitForRender() override {}
  void LockDevice() override {}
  void UnlockDevice() override {}
  bool OwnsDeviceLock() const override { return false; }
  void PostRender(const KENGINE::FrameRecord&) override {}
  void Shutdown() override {}
};

class CurveListener {
 public:
  void OnPlaying(bool playing) { fired.push_back(playing); }
  // Every change in the order it came, so the tests can check the sequence and not just the last
  // state.
  std::vector<bool> fired;
};

class TimeControlCurveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    KENGINE::GameEngineSettings settings;
    settings.timeSource = &clock_;
    engine_ = std::make_unique<KENGINE::GameEngine>(settings, &link_);
    client_ = std::make_unique<KENGINE::GameClient>(engine_.get(), PropertyPath("Client"));
    // The updater's parent path is this component's own path, "Engine.TimeControl". It is
    // therefore made and initialised after the time control, and released before it.
    control_ = new KENGINE::TimeControl(client_.get(), PropertyPath("Engine"), PropertyPath("TimeControl"));
    updater_ = new KVISUAL::TimeControlCurveUpdater(client_.get(), PropertyPath("Engine.TimeControl"),
                                                     PropertyPath("CurveUpdater"));
    control_->Init();
    updater_->Init();
    // Subscribed before an action runs, so the listener also hears the first start.
    updater_->curvePlayingChanged.Subscribe(
        KENGINE::Event::Listener1<CurveListener, bool, &CurveListener::OnPlaying>(&listener_));
  }
  void TearDown() override {
    updater_->Release();
    control_->Release();
    client_.reset();
    engine_->Shutdown();
    engine_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // An action on a table with the curve (value constant) and the duration.
  std::unique_ptr<KVISUAL::TimeControlCurveAction> MakeAction(const char* table, float value, float duration) {
    KCORE::HermiteCurve curve;
    // With a single key the curve has this value at every time, so the expected scale does not
    // depend on the moment of the frame.
    curve.AddKey(0.0f, value);
    const PropertyPath path(table);
    pool_.SetValue(path + PropertyPath("TimeCurve"), curve);
    // The duration is in seconds here; the action turns it into milliseconds, 2.5 into 2,500.
    pool_.SetValue(path + PropertyPath("Duration"), duration);
    auto action = std::make_unique<KVISUAL::TimeControlCurveAction>(client_.get());
    action->GetProperties().Bind(path);
    action->Load();
    return action;
  }
  // One frame at the real time: the updater asks, the time control applies.
  KENGINE::Fraction Frame(uint32_t realMs, int32_t otherDividend = 1, int32_t otherDivisor = 1) {
    // Game time stays at zero in this record. The curve must get its timing from real time alone,
    // or it would slow down its own clock.
    KENGINE::FrameRecord frame{};
    frame.realTime.frameTimeMs = realMs;
    updater_->BeginFrame(frame);
    // Stands for another component's request in the same frame. Both requests must be in before
    // the control's BeginFrame, which picks the slower one and hands it to the engine.
    control_->SetTimeScale(otherDividend, otherDivisor);
    control_->BeginFrame(frame);
    return engine_->GetTimeScale();
  }

  KCORE::PropertyPool pool_;
  KCORE::ManualTimeSource clock_;
  CurveTestLink link_;
  std::unique_ptr<KENGINE::GameEngine> engine_;
  std::unique_ptr<KENGINE::GameClient> client_;
  KENGINE::TimeControl* control_ = nullptr;
  KVISUAL::TimeControlCurveUpdater* updater_ = nullptr;
  CurveListener listener_;
};

TEST_F(TimeControlCurveTest, CurveValuesBecomeTenthsTruncatedAndNeverBelowOneTenth) {
  struct Case {
    float value;
    int32_t tenths;
  };
  // The value times ten is cut, not rounded: 0.96 gives 9.6 and so 9. Results below one, negative
  // values and NaN end at 1, while 2.0 gives 20, so speeding up is not capped at normal time.
  for (const Case c : {Case{0.96f, 9}, Case{1.0f, 10}, Case{0.5f, 5}, Case{0.1f, 1}, Case{0.05f, 1},
                       Case{0.0f, 1}, Case{-3.0f, 1}, Case{std::nanf(""), 1}, Case{2.0f, 20}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(KVISUAL::TimeControlCurveUpdater::TenthsOf(c.value), c.tenths);
  }
}

TEST_F(TimeControlCurveTest, ACurveAsksEveryFrameOnRealTimeThenTimeRunsFreely) {
  auto action = MakeAction("Level.Trigger.Curve", 0.96f, 2.5f);
  // The action was given a client and no updater; it has found the updater by itself.
  ASSERT_EQ(action->GetUpdater(), updater_);
  EXPECT_EQ(action->GetDurationMs(), 2500u);
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  EXPECT_TRUE(updater_->IsPlaying());
  EXPECT_EQ(listener_.fired, std::vector<bool>{true});
  // The clock starts at the first frame, whatever its reading.
  for (uint32_t ms : {100000u, 101000u, 102499u}) {
    const KENGINE::Fraction scale = Frame(ms);
    EXPECT_EQ(scale.numerator, 9) << ms;
    EXPECT_EQ(scale.denominator, 10) << ms;
  }
  // A slower request of another component wins.
  EXPECT_EQ(Frame(102400u, 1, 2).numerator, 1);
  // Exactly 2,500 ms after the start: the curve still asks for its scale in this frame and ends
  // with it. The next frame is the first without a request.
  const KENGINE::Fraction last = Frame(102500u);
  EXPECT_EQ(last.numerator, 9);
  EXPECT_FALSE(updater_->IsPlaying());
  EXPECT_EQ(listener_.fired, (std::vector<bool>{true, false}));
  const KENGINE::Fraction after = Frame(102516u);
  EXPECT_EQ(after.numerator, 1);
  EXPECT_EQ(after.denominator, 1);
}

TEST_F(TimeControlCurveTest, ADurationOfZeroEndsInTheFirstFrameAndAStandstillIsNeverAsked) {
  auto action = MakeAction("Level.Trigger.Stop", 0.0f, 0.0f);
  action->Execute(KENGINE::FrameRecord{}, nullptr);
  // The first frame sets the start and has already reached a duration of 0, so the curve asks once
  // and ends. A real time of 0 is an ordinary start.
  const KENGINE::Fraction scale = Frame(0u);
  // 0.0 would ask 0 : 10: the floor keeps it at 1 : 10.
  EXPECT_EQ(scale.numerator, 1);
  EXPECT_EQ(scale.denominator, 10);
  EXPECT_FALSE(updater_->IsPlaying());
  EXPECT_EQ(listener_.fired, (std::vector<bool>{true, false}));
}

TEST_F(TimeControlCurveTest, TheUpdaterHoldsTheCurveWhenItsLastOtherHolderGoes) {
  {
    // No "TimeCurve" in the data: the action's own handle is the curve
    // block's only holder, and it goes with the action (as on a reload).
    pool_.SetValue(PropertyPath("Level.Trigger.Bare.Duration"), 1.0f);
    // A local in this block, so the action is gone before the first frame. The updater must keep
    // its own hold on the curve, or it would read freed memory there.
    KVISUAL::TimeControlCurveAction action(client_.get());
    action.GetProperties().Bind(PropertyPath("Level.Trigger.Bare"));
    action.Load();
    action.Execute(KENGINE::FrameRecord{}, nullptr);
  }
  // The empty curve reads 0: the floor.
  const KENGINE::Fraction scale = Frame(500u);
  EXPECT_EQ(scale.numerator, 1);
  EXPECT_EQ(scale.denominator, 10);
  // This frame set the start, so none of the duration of one second has passed yet.
  EXPECT_TRUE(updater_->IsPlaying());
}

TEST_F(TimeControlCurveTest, ASecondCurveRestartsTheTimingAndAResetEndsIt) {
  auto slow = MakeAction("Level.Trigger.Slow", 0.5f, 1.0f);
  auto slower = MakeAction("Level.Trigger.Slower", 0.2f, 1.0f);
  slow->Execute(KENGINE::FrameRecord{}, nullptr);
  // Starts the clock of the first curve at 1000. The second Execute has to throw that start away.
  Frame(1000u);
  slower->Execute(KENGINE::FrameRecord{}, nullptr);
  // The request of 2 : 10 comes back reduced to 1 : 5, hence the denominator of 5. At 2800, a
  // clock still running from 1000 would be at 1,800 ms and the curve over.
  EXPECT_EQ(Frame(1900u).denominator, 5);   // 2 : 10, timing from 1900
  EXPECT_EQ(Frame(2800u).denominator, 5);   // still playing at 900 ms
  updater_->Reset(KENGINE::FrameRecord{});
  EXPECT_FALSE(updater_->IsPlaying());
  EXPECT_EQ(Frame(2816u).denominator, 1);
  // The second curve reports a start of its own, with no end reported for the one it replaces; the
  // single false comes from the reset.
  EXPECT_EQ(listener_.fired, (std::vector<bool>{true, true, false}));
}

// --- Registration -------------------------------------------------------------------

TEST(CameraActionRegistrationTest, TheCameraAndTimeActionsAreMadeByName) {
  // Registration needs neither a pool nor a client. The test asks just for the factories and makes
  // no action.
  KVISUAL::TriggerManager triggers;
  KGAME::RegisterCameraActionClasses(triggers);
  for (const char* name : {"CameraAction", "CameraShakeAction", "SphericalCameraAction", "TimeControlCurveAction"}) {
    EXPECT_TRUE(triggers.HasActionFactory(name)) << name;
  }
}

}  // namespace
