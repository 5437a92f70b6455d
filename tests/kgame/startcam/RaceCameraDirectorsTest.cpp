// The start, end and results directors on a camera slot: the start shots'
// order, sound and hand-over to the car camera, the end camera's crane and
// its cap, both directors holding their last shot at the end of their shot
// tables, and the results markers' paths looping.

#include "kgame/startcam/RaceCameraDirectors.h"

#include "../camera/CameraTestSupport.h"
#include "kaudio/system/AudioEventSystem.h"
#include "kcollide/body/Body.h"
#include "kcollide/shape/Shape.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/AudioSource.h"
#include "kgame/camera/CameraTracker.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameraset/AnimatedCamera.h"
#include "kvisual/animation/ObjectAnimation.h"
#include "kvisual/loader/ObjectLoader.h"
#include "kvisual/object/DynamicObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using KCORE::Vector3;

// Notes every start-transition request of the car camera. With takeOver
// set it behaves as the chase camera does: once armed, its next frame step
// (run in the background while another director shows) makes the in-game
// director active again. (The chase camera does it at its next update;
// here the next begin-frame, as this slot has no published camera.)
class StartcamRecordingTracker final : public KGAME::CameraTracker {
 public:
  StartcamRecordingTracker(KGAME::AnimatedCamera* owner, std::vector<int>* modes, bool takeOver = false)
      : CameraTracker(owner), modes_(modes), takeOver_(takeOver) {}
  std::unique_ptr<KGAME::AnimatedCameraTracker> Clone() const override {
    return std::make_unique<StartcamRecordingTracker>(nullptr, modes_, takeOver_);
  }
  void Update(const KGAME::CameraFrameContext&, KCORE::Camera*) override {}
  void BeginFrame(const KGAME::CameraFrameContext&, KCORE::Camera*) override {
    if (!armed_ || !cameraSlot) return;
    armed_ = false;
    cameraSlot->SetActiveDirectorKeepCamera(cameraSlot->GetIngameDirector());
  }
  void SetStartTransition(int mode) override {
    modes_->push_back(mode);
    armed_ = takeOver_ && mode == 1;
  }

 private:
  std::vector<int>* modes_;
  bool takeOver_;
  bool armed_ = false;
};

class RaceCameraDirectorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool);
    // A car at (10, 0, 20) heading along +z; bounds top 1.0, front 2.0.
    shape.boundsHalfExtents[0] = 0.9f;
    shape.boundsHalfExtents[1] = 1.0f;
    shape.boundsHalfExtents[2] = 2.0f;
    car.shape = &shape;
    KCORE::Matrix4 place;
    place.SetTranslation(Vector3(10.0f, 0.0f, 20.0f));
    car.SetTransform(place);
    // The car camera the in-game director plays, with its tracker.
    chase = std::make_shared<KGAME::AnimatedCamera>();
    chase->SetTracker(std::make_unique<StartcamRecordingTracker>(chase.get(), &transitions));
    slot.GetIngameDirector()->PlayCamera(chase, false);
  }
  void TearDown() override {
    slot.GetIngameDirector()->ClearCamera();
    chase.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  T* Own(std::unique_ptr<T> director, const char* name) {
    T* d = director.get();
    slot.AddDirector(name, std::move(director));
    return d;
  }
  void RunFrame(uint32_t realMs) {
    const KENGINE::FrameRecord f = cameratest::Frame(16, realMs);
    slot.BeginFrame(f);
    slot.Update(f);
  }
  size_t Sounds() const {
    const uint32_t id = KAUDIO::AudioEventSystem::GetId(KGAME::StartCameraDirector::kShotSound);
    size_t n = 0;
    for (const auto& post : audio.posts) n += post.eventId == id ? 1 : 0;
    return n;
  }

  KCORE::PropertyPool pool{"startcam"};
  KENGINE::RecordingAudioBackend audio;
  KENGINE::ScopedAudioBackend audioScope{&audio};
  KC::kpShapeSphere shape;
  KC::Body car;
  KGAME::ViewportCameraSlot slot{true};
  std::shared_ptr<KGAME::AnimatedCamera> chase;
  std::vector<int> transitions;
};

void StartcamExpectNear(const Vector3& got, const Vector3& want, float tolerance, const char* what) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

TEST(RaceShotTest, FixedShotsFrameTheCarFromTheFrontAndFromBehindRight) {
  KC::kpShapeSphere shape;
  shape.boundsHalfExtents[1] = 1.0f;
  shape.boundsHalfExtents[2] = 2.0f;
  KC::Body body;
  body.shape = &shape;
  // Turned a quarter about y: the car's forward is +x, its right -z.
  KCORE::Matrix4 place = KCORE::Matrix4::RotationY(1.5707964f);
  place.SetTranslation(Vector3(10.0f, 0.0f, 20.0f));
  body.SetTransform(place);
  const Vector3 F = place.GetRow3(2);
  const Vector3 R = place.GetRow3(0);
  ASSERT_NEAR(F.x, 1.0f, 1e-6f);
  struct Case {
    int shot;
    float side, along;
  };
  // In front, 0.5 to the left; behind, 1.3 to the right; 0.8 up (top - 0.2).
  const Case cases[] = {{0, -0.5f, 5.5f}, {1, 1.3f, -7.2f}};
  for (const Case& c : cases) {
    for (bool worldUp : {false, true}) {
      SCOPED_TRACE(testing::Message() << "shot " << c.shot << " world up " << worldUp);
      const KGAME::RaceShotPose pose = KGAME::RACESHOT::FixedShot(body, c.shot, Vector3(0.0f, 0.0f, 0.0f), worldUp);
      const Vector3 want = Vector3(10.0f, 0.8f, 20.0f) + R * c.side + F * c.along;
      StartcamExpectNear(pose.position, want, 1e-4f, "position");
      // Looks at the car, rolled a tenth of a radian, axes orthonormal.
      const Vector3 look = (Vector3(10.0f, 0.0f, 20.0f) - pose.position).Normalized();
      EXPECT_NEAR(pose.rows.GetRow3(2).Dot(look), 1.0f, 1e-5f);
      for (int row = 0; row < 3; ++row) EXPECT_NEAR(pose.rows.GetRow3(row).Length(), 1.0f, 1e-5f);
      EXPECT_NEAR(pose.rows.GetRow3(0).Dot(pose.rows.GetRow3(1)), 0.0f, 1e-5f);
      EXPECT_GT(pose.rows.GetRow3(1).y, 0.9f) << "upright";
    }
  }
  // The jitter stays within 0.007 on each axis, in [-1, 1) before scaling.
  KCORE::RandomMT random(7);
  for (int i = 0; i < 200; ++i) {
    const Vector3 j = KGAME::RACESHOT::DrawJitter(random);
    for (float v : {j.x, j.y, j.z}) {
      EXPECT_GE(v, -1.0f);
      EXPECT_LT(v, 1.0f);
    }
  }
}

TEST(RaceShotTest, TheCraneRisesWithTheSquareOfTimeAndStopsFiveUnitsUp) {
  struct Case {
    int32_t ms;
    float top, rise;
  };
  // Box top 1.0: the cap is reached at t = sqrt(5 / 9.46), about 0.727 of
  // the shot (3998 ms).
  const Case cases[] = {
      {0, 1.0f, 0.0f},     {1375, 1.0f, 0.59125f}, {2750, 1.0f, 2.365f}, {3990, 1.0f, 4.97865f},
      {4000, 1.0f, 5.0f},  {5500, 1.0f, 5.0f},     {60000, 1.0f, 5.0f},  {5500, 0.5f, 4.73f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(KGAME::RACESHOT::CraneRise(c.ms, c.top), c.rise, 1e-3f) << c.ms << " ms, top " << c.top;
  }
}

// Each shot shows for its length of real time: the frame its length runs
// out prepares the next shot, the frame after cuts to it with the sound.
// Only when the last shot has had its time is the car camera armed, once;
// the director then holds that shot (no index past the table, no sound).
TEST_F(RaceCameraDirectorsTest, TheStartCameraShowsEachShotForItsLengthThenArmsTheCarCameraOnce) {
  ASSERT_EQ(KGAME::StartCameraDirector::kShotLengthMs[0], 200);
  ASSERT_EQ(KGAME::StartCameraDirector::kShotLengthMs[1], 200);
  auto* start = Own(std::make_unique<KGAME::StartCameraDirector>(&slot, nullptr, false),
                    KGAME::StartCameraDirector::kName);
  start->SetSubject(&car);
  std::vector<bool> reports;
  start->SetCallback([&](bool finished) { reports.push_back(finished); });
  slot.SetCameraDirector(start);
  start->Restart();
  StartcamExpectNear(start->GetCamera()->matrix.GetTranslation(), Vector3(9.5f, 0.8f, 25.5f), 0.013f, "front shot first");

  // Frames of 100 ms of real time.
  struct Step {
    int shot;
    int32_t elapsedMs;
    size_t sounds;
    size_t armed;
  };
  const Step steps[] = {
      {0, 100, 0, 0},  // the front shot
      {0, 200, 0, 0},  // its length is up: the next shot is prepared
      {1, 100, 1, 0},  // the cut, with the sound
      {1, 200, 1, 1},  // the last shot is up: the car camera is armed
      {1, 300, 1, 1},  {1, 400, 1, 1},  // held, nothing more
  };
  for (size_t frame = 0; frame < std::size(steps); ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    RunFrame(100);
    EXPECT_EQ(start->GetShot(), steps[frame].shot);
    EXPECT_EQ(start->GetElapsedMs(), steps[frame].elapsedMs);
    EXPECT_EQ(Sounds(), steps[frame].sounds);
    EXPECT_EQ(transitions, std::vector<int>(steps[frame].armed, 1));
    EXPECT_EQ(start->HasHandedBack(), steps[frame].armed > 0);
    EXPECT_EQ(slot.GetActiveDirector(), start) << "a car camera that does not take over leaves the shot showing";
    const Vector3 shown = frame < 2 ? Vector3(9.5f, 0.8f, 25.5f) : Vector3(11.3f, 0.8f, 12.8f);
    StartcamExpectNear(slot.GetCurrentCamera().matrix.GetTranslation(), shown, 0.013f, "shown");
    // The cut's pose is also the slot's previous view.
    if (frame >= 2) StartcamExpectNear(slot.GetPreviousCamera().matrix.GetTranslation(), shown, 0.013f, "previous");
  }
  // Every frame reports a running sequence.
  EXPECT_EQ(reports, std::vector<bool>(std::size(steps), false));

  // A restart plays the shots again: one more cut, one more sound, and
  // the car camera is armed once more at the end.
  start->Restart();
  EXPECT_FALSE(start->HasHandedBack());
  for (int i = 0; i < 6; ++i) RunFrame(100);
  EXPECT_EQ(start->GetShot(), 1);
  EXPECT_EQ(Sounds(), 2u);
  EXPECT_EQ(transitions, (std::vector<int>{1, 1}));
}

// With a car camera that takes the viewport once armed (as the chase
// camera does from the background), the start camera keeps the viewport
// through both shots, whatever the frame length, and the car camera has
// it from the frame the last shot runs out.
TEST_F(RaceCameraDirectorsTest, TheStartCameraKeepsTheViewportThroughItsShotsThenTheCarCameraTakesIt) {
  struct Case {
    uint32_t frameMs;
    int takenOnFrame;
  };
  // Shot 0 runs out on the frame that reaches 200 ms, the next frame cuts
  // and starts shot 1's clock, shot 1 runs out 200 ms later, and the car
  // camera takes over at its next frame step.
  const Case cases[] = {{16, 27}, {48, 11}, {100, 5}, {250, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "frames of " << c.frameMs << " ms");
    std::vector<int> modes;
    auto taking = std::make_shared<KGAME::AnimatedCamera>();
    taking->SetTracker(std::make_unique<StartcamRecordingTracker>(taking.get(), &modes, true));
    KGAME::ViewportCameraSlot own{true};
    own.GetIngameDirector()->PlayCamera(taking, false);
    auto director = std::make_unique<KGAME::StartCameraDirector>(&own, nullptr, false);
    KGAME::StartCameraDirector* start = director.get();
    own.AddDirector(KGAME::StartCameraDirector::kName, std::move(director));
    start->SetSubject(&car);
    own.SetCameraDirector(start);
    start->Restart();

    int frames = 0;
    for (; frames < 100 && own.GetActiveDirector() == start; ++frames) {
      const KENGINE::FrameRecord f = cameratest::Frame(16, c.frameMs);
      own.BeginFrame(f);
      own.Update(f);
    }
    EXPECT_EQ(frames, c.takenOnFrame);
    EXPECT_EQ(own.GetActiveDirector(), own.GetIngameDirector());
    EXPECT_EQ(start->GetShot(), 1) << "both shots were shown";
    EXPECT_EQ(modes, std::vector<int>{1});
    own.GetIngameDirector()->ClearCamera();
  }
}

// The hold flag is never set: a skip press does not finish the start
// camera, which keeps reporting a running sequence.
TEST_F(RaceCameraDirectorsTest, TheStartCameraCannotBeSkipped) {
  auto* start = Own(std::make_unique<KGAME::StartCameraDirector>(&slot, nullptr, false),
                    KGAME::StartCameraDirector::kName);
  start->SetSubject(&car);
  std::vector<bool> reports;
  start->SetCallback([&](bool finished) { reports.push_back(finished); });
  slot.SetCameraDirector(start);
  start->Restart();
  for (bool value : {true, false}) {
    start->Skip(value);
    RunFrame(16);
    EXPECT_FALSE(start->IsFinished());
  }
  EXPECT_FALSE(start->IsHolding());
  EXPECT_EQ(reports, (std::vector<bool>{false, false}));
  EXPECT_EQ(slot.GetActiveDirector(), start);
  EXPECT_EQ(std::count(transitions.begin(), transitions.end(), 0), 0) << "never handed back by a skip";
}

// Made with the skip flag (the editor's test drive) the start camera has
// no car: it films nothing and posts nothing.
TEST_F(RaceCameraDirectorsTest, AStartCameraWithoutACarFilmsNothing) {
  auto* start = Own(std::make_unique<KGAME::StartCameraDirector>(&slot, nullptr, true),
                    KGAME::StartCameraDirector::kName);
  EXPECT_EQ(start->GetSubject(), nullptr);
  slot.SetCameraDirector(start);
  start->Restart();
  for (int i = 0; i < 3; ++i) RunFrame(16);
  EXPECT_EQ(start->GetShot(), 0);
  EXPECT_EQ(Sounds(), 0u);
  EXPECT_TRUE(transitions.empty());
}

// The crane: starts 2 behind and 1 above the car, looks along the car's
// heading and rises until the cap; after 5.5 s of real time the car camera
// is put in its start transition, the state hears once, and the director
// holds its last pose (no shot past the crane, no sound).
TEST_F(RaceCameraDirectorsTest, TheEndCameraCranesUpToItsCapAndHoldsAfterItsLength) {
  auto* end = Own(std::make_unique<KGAME::EndCameraDirector>(&slot, nullptr, false, false),
                  KGAME::EndCameraDirector::kName);
  end->SetSubject(&car);
  std::vector<bool> reports;
  end->SetCallback([&](bool finished) { reports.push_back(finished); });
  slot.SetCameraDirector(end);
  end->StartCrane();
  EXPECT_EQ(end->GetLength(), 5500u);
  StartcamExpectNear(end->GetCraneBase(), Vector3(10.0f, 1.0f, 18.0f), 1e-5f, "crane base");

  // Frames of 250 ms real time (game time is slowed to 16 ms a frame and
  // must not count).
  struct Step {
    int frames;  // frames run so far
    float y;
  };
  const Step steps[] = {{1, 1.0f + KGAME::RACESHOT::CraneRise(250, 1.0f)},
                        {11, 1.0f + KGAME::RACESHOT::CraneRise(2750, 1.0f)},
                        {15, 1.0f + KGAME::RACESHOT::CraneRise(3750, 1.0f)},
                        {16, 6.0f},
                        {21, 6.0f}};
  int run = 0;
  for (const Step& s : steps) {
    while (run < s.frames) {
      RunFrame(250);
      ++run;
    }
    SCOPED_TRACE(testing::Message() << run << " frames");
    const KCORE::Camera* view = end->GetCamera();
    StartcamExpectNear(view->matrix.GetTranslation(), Vector3(10.0f, s.y, 18.0f), 1e-4f, "crane");
    StartcamExpectNear(view->matrix.GetRow3(2), Vector3(0.0f, 0.0f, 1.0f), 1e-5f, "along the heading");
    EXPECT_FLOAT_EQ(view->fov, KGAME::EndCameraDirector::kShotFov[KGAME::EndCameraDirector::kCraneShot]);
    EXPECT_FLOAT_EQ(view->zFar, KGAME::EndCameraDirector::kFarClip);
  }
  EXPECT_TRUE(reports.empty()) << "5.25 s in";
  RunFrame(250);  // 5.5 s: the crane has run its length.
  EXPECT_TRUE(end->HasEnded());
  EXPECT_EQ(reports, std::vector<bool>{false});
  EXPECT_EQ(transitions, std::vector<int>{1});
  // Past the end of the shot table: the pose and the index stay, nothing
  // more is posted or reported.
  for (int i = 0; i < 5; ++i) RunFrame(250);
  EXPECT_EQ(end->GetShot(), KGAME::EndCameraDirector::kCraneShot);
  StartcamExpectNear(end->GetCamera()->matrix.GetTranslation(), Vector3(10.0f, 6.0f, 18.0f), 1e-4f, "held");
  EXPECT_EQ(reports, std::vector<bool>{false});
  EXPECT_EQ(Sounds(), 0u);
}

// In a network race, and without a car, the end camera finishes in its
// first update as if skipped: the car camera is handed back afresh and the
// state hears "finished" once.
TEST_F(RaceCameraDirectorsTest, TheEndCameraFinishesAtOnceInANetworkRaceOrWithoutACar) {
  struct Case {
    bool skip, network, withCar;
  };
  const Case cases[] = {{false, true, true}, {true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "skip " << c.skip << " network " << c.network);
    transitions.clear();
    const std::string name = std::string("End") + (c.network ? "Network" : "Skip");
    auto* end = Own(std::make_unique<KGAME::EndCameraDirector>(&slot, nullptr, c.skip, c.network), name.c_str());
    if (c.withCar) end->SetSubject(&car);
    std::vector<bool> reports;
    end->SetCallback([&](bool finished) { reports.push_back(finished); });
    slot.SetCameraDirector(end);
    end->StartCrane();
    for (int i = 0; i < 3; ++i) RunFrame(250);
    EXPECT_TRUE(end->IsFinished());
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_EQ(transitions, std::vector<int>{0});
    EXPECT_EQ(Sounds(), 0u);
    slot.RestoreIngameDirector();
  }
}

// The end camera's own opening: the two fixed shots of a second each with
// world up, a sound at each cut, then the crane.
TEST_F(RaceCameraDirectorsTest, TheEndCameraPlaysTheFixedShotsBeforeTheCrane) {
  auto* end = Own(std::make_unique<KGAME::EndCameraDirector>(&slot, nullptr, false, false),
                  KGAME::EndCameraDirector::kName);
  end->SetSubject(&car);
  slot.SetCameraDirector(end);
  struct Step {
    int shot;
    size_t sounds;
  };
  // 500 ms frames: a cut is taken the frame after a shot's second is up.
  const Step steps[] = {{0, 0}, {0, 0}, {1, 1}, {1, 1}, {2, 2}, {2, 2}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    RunFrame(500);
    EXPECT_EQ(end->GetShot(), steps[i].shot) << "frame " << i;
    EXPECT_EQ(Sounds(), steps[i].sounds) << "frame " << i;
  }
  // The crane set up from the car at the cut, a second up.
  StartcamExpectNear(end->GetCamera()->matrix.GetTranslation(),
             Vector3(10.0f, 1.0f + KGAME::RACESHOT::CraneRise(1000, 1.0f), 18.0f), 1e-4f, "crane");
}

// The results markers loop: a marker whose path has run out starts again
// at the next update; one still on its way is left alone.
TEST(ResultsCutsceneDirectorTest, AMarkerPathStartsAgainOnceItHasRunOut) {
  KGAME::ViewportCameraSlot slot(false);
  auto* results = new KGAME::ResultsCutsceneDirector(&slot);
  slot.AddDirector(KGAME::ResultsCutsceneDirector::kName, std::unique_ptr<KGAME::CameraDirector>(results));
  EXPECT_EQ(results->GetDirectorType(), KGAME::CameraDirector::kTypeResultsCutscene);

  KVISUAL::AnimationKey keys[3];
  for (int k = 0; k < 3; ++k) {
    keys[k].time = float(k);
    keys[k].position = Vector3(float(k) * 10.0f, 5.0f, 0.0f);
  }
  KVISUAL::ObjectAnimation path(keys, 3);
  KVISUAL::DynamicObject camera;
  camera.SetName("level.resultcamera");
  camera.SetAnimation(&path, true);
  KVISUAL::StaticObject target;
  target.name = "level.resultcamera_target";
  target.world.SetTranslation(Vector3(0.0f, 0.0f, 50.0f));
  results->AddSceneObject(&camera);
  results->AddStaticObject(&target);
  ASSERT_TRUE(results->SetCameraObjects("resultcamera", "resultcamera_target"));
  ASSERT_TRUE(path.IsPlaying());
  // A path that plays once and stops at its last key.
  path.Play(KVISUAL::ObjectAnimation::kLoop, 1, 0);

  const KGAME::CameraFrameContext frame = KGAME::MakeDirectorFrame(cameratest::Frame(16, 16), false);
  struct Step {
    float advance;  // seconds the path moves before the update
    bool restarted;
  };
  const Step steps[] = {{1.5f, false}, {0.4f, false}, {0.5f, true}, {1.0f, false}};
  for (const Step& s : steps) {
    path.Advance(s.advance, KCORE::Matrix4());
    const float before = path.GetTime();
    results->Update(frame);
    SCOPED_TRACE(testing::Message() << "advanced " << s.advance);
    EXPECT_TRUE(path.IsPlaying());
    if (s.restarted) {
      EXPECT_FLOAT_EQ(path.GetTime(), 0.0f);
    } else {
      EXPECT_FLOAT_EQ(path.GetTime(), before);
    }
  }
  camera.SetAnimation(nullptr, false);
}

// A restart puts the shot sequence back to its start with a cut, time
// stopped until the next frame; a refused skip changes nothing, the cut
// flag included, whether or not a cut is pending.
TEST_F(RaceCameraDirectorsTest, RestartRewindsWithACutAndARefusedSkipLeavesTheCutFlag) {
  auto* start = Own(std::make_unique<KGAME::StartCameraDirector>(&slot, nullptr, false),
                    KGAME::StartCameraDirector::kName);
  start->SetSubject(&car);
  slot.SetCameraDirector(start);
  start->Restart();
  for (int i = 0; i < 3; ++i) RunFrame(100);
  ASSERT_EQ(start->GetShot(), 1);
  ASSERT_TRUE(start->IsTimeRunning());

  for (bool cut : {false, true}) {
    SCOPED_TRACE(testing::Message() << "cut flag " << cut);
    start->SetCut(cut);
    start->Skip(true);
    EXPECT_EQ(start->IsCut(), cut);
    EXPECT_FALSE(start->IsFinished());
  }
  start->Restart();
  EXPECT_EQ(start->GetShot(), 0);
  EXPECT_EQ(start->GetElapsedMs(), 0);
  EXPECT_TRUE(start->IsCut());
  EXPECT_FALSE(start->IsTimeRunning());
  EXPECT_FALSE(start->IsFinished());
  EXPECT_FALSE(start->IsHolding()) << "restart leaves the skip rule alone";
  RunFrame(16);
  EXPECT_TRUE(start->IsTimeRunning());
}

}  // namespace
