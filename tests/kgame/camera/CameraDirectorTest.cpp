// The camera slot of a viewport and its directors: which time line each
// director runs on, how switching blends or cuts, how a camera object is
// played, and the camera manager's lifetime and tracker registry.

#include "kgame/camera/CameraDirector.h"
#include "kgame/camera/CameraManager.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"

#include "CameraTestSupport.h"

#include <gtest/gtest.h>

namespace {

using cameratest::CameraNotes;
using cameratest::Frame;
using cameratest::NotingCamera;
using cameratest::X;
using KGAME::BaseCameraPtr;
using KGAME::CameraDirector;
using KGAME::ViewportCameraSlot;

// A director that plays one camera object from the start.
class CameraTestPlayingDirector : public CameraDirector {
 public:
  CameraTestPlayingDirector(ViewportCameraSlot* slot, const BaseCameraPtr& camera, bool realTime = false)
      : CameraDirector(slot), realTime_(realTime) {
    PlayCamera(camera, true);
  }
  bool UsesRealTime() const override { return realTime_; }
  void Update(const KGAME::CameraFrameContext& context) override {
    ++updates;
    CameraDirector::Update(context);
    if (cutNext) {
      SetCut(true);
      cutNext = false;
    }
  }
  int updates = 0;
  bool cutNext = false;

 private:
  bool realTime_;
};

// One update and hand-over of a slot.
void CameraSlotStep(ViewportCameraSlot& slot, const KENGINE::FrameRecord& frame) {
  slot.BeginFrame(frame);
  slot.Update(frame);
  slot.EndFrame(frame);
  slot.SyncFrame(frame);
}

TEST(CameraSlotTest, APausedGameLineFreezesAGameTimeDirectorButNotTheFreeCamera) {
  CameraNotes notes;
  ViewportCameraSlot slot(false);
  auto camera = std::make_shared<NotingCamera>(&notes, 1.0f);
  camera->step = 1.0f;
  auto* game = new CameraTestPlayingDirector(&slot, camera);
  slot.AddDirector("Game", std::unique_ptr<CameraDirector>(game));
  slot.SetCameraDirector(game);
  CameraSlotStep(slot, Frame(16, 16));
  ASSERT_EQ(game->updates, 1);
  const float before = X(slot.GetCurrentCamera());
  const float previous = X(slot.GetPreviousCamera());

  // Game time stands still (a full pause): nothing moves in Update, the
  // other steps still run.
  CameraSlotStep(slot, Frame(0, 16));
  EXPECT_EQ(game->updates, 1);
  EXPECT_EQ(X(slot.GetCurrentCamera()), before);
  EXPECT_EQ(X(slot.GetPreviousCamera()), previous);

  // The free-camera director runs on real time in the same frame.
  auto freeCamera = std::make_shared<NotingCamera>(&notes, 7.0f);
  slot.GetFreeCameraDirector()->PlayCamera(freeCamera, true);
  slot.SetCameraDirector(slot.GetFreeCameraDirector());
  notes.lastStepMs = 0;
  CameraSlotStep(slot, Frame(0, 16));
  EXPECT_EQ(notes.lastStepMs, 16u);
  EXPECT_EQ(X(slot.GetCurrentCamera()), 7.0f);
  EXPECT_EQ(X(slot.GetRenderCamera()), 7.0f);
}

TEST(CameraSlotTest, SetCameraDirectorCutsAndKeepCameraBlendsForOneFrame) {
  struct Case {
    bool keepCamera;
    float firstFrame;  // render camera x at fraction 0.5 in the frame after the switch
  };
  for (const Case& c : {Case{false, 10.0f}, Case{true, 5.0f}}) {
    CameraNotes notes;
    ViewportCameraSlot slot(false);
    auto* from = new CameraTestPlayingDirector(&slot, std::make_shared<NotingCamera>(&notes, 0.0f));
    auto* to = new CameraTestPlayingDirector(&slot, std::make_shared<NotingCamera>(&notes, 10.0f));
    slot.AddDirector("From", std::unique_ptr<CameraDirector>(from));
    slot.AddDirector("To", std::unique_ptr<CameraDirector>(to));
    // Both have shown their view once (a new camera record starts as a cut).
    slot.SetCameraDirector(to);
    CameraSlotStep(slot, Frame(16, 16, 0.5f));
    slot.SetCameraDirector(from);
    CameraSlotStep(slot, Frame(16, 16, 0.5f));
    CameraSlotStep(slot, Frame(16, 16, 0.5f));
    ASSERT_EQ(X(slot.GetRenderCamera()), 0.0f);

    if (c.keepCamera)
      slot.SetActiveDirectorKeepCamera(to);
    else
      slot.SetCameraDirector(to);
    CameraSlotStep(slot, Frame(16, 16, 0.5f));
    EXPECT_FLOAT_EQ(X(slot.GetRenderCamera()), c.firstFrame) << (c.keepCamera ? "keep camera" : "cut");
    // From the second frame on both show the new view.
    CameraSlotStep(slot, Frame(16, 16, 0.5f));
    EXPECT_FLOAT_EQ(X(slot.GetRenderCamera()), 10.0f) << (c.keepCamera ? "keep camera" : "cut");
  }
}

TEST(CameraSlotTest, ADirectorsCutShowsItsNewViewWhateverTheFraction) {
  CameraNotes notes;
  ViewportCameraSlot slot(false);
  auto* d = new CameraTestPlayingDirector(&slot, std::make_shared<NotingCamera>(&notes, 0.0f));
  slot.AddDirector("D", std::unique_ptr<CameraDirector>(d));
  slot.SetCameraDirector(d);
  CameraSlotStep(slot, Frame(16, 16, 0.25f));
  CameraSlotStep(slot, Frame(16, 16, 0.25f));
  // Without a cut the jump blends: a quarter of the way.
  d->PlayCamera(std::make_shared<NotingCamera>(&notes, 40.0f), true);
  CameraSlotStep(slot, Frame(16, 16, 0.25f));
  EXPECT_FLOAT_EQ(X(slot.GetRenderCamera()), 10.0f);
  // The camera jumps back and the director says so: no blend.
  d->PlayCamera(std::make_shared<NotingCamera>(&notes, 0.0f), true);
  d->cutNext = true;
  CameraSlotStep(slot, Frame(16, 16, 0.25f));
  EXPECT_FLOAT_EQ(X(slot.GetRenderCamera()), 0.0f);
  EXPECT_FALSE(d->IsCut());
}

TEST(CameraSlotTest, TheIngameDirectorRunsBehindAnotherDirectorOnlyWhenTheSlotHasOne) {
  for (bool withIngame : {true, false}) {
    ViewportCameraSlot slot(withIngame);
    EXPECT_EQ(slot.GetIngameDirector() != nullptr, withIngame);
    EXPECT_EQ(slot.GetActiveDirector(),
              withIngame ? static_cast<CameraDirector*>(slot.GetIngameDirector()) : slot.GetFreeCameraDirector());
    EXPECT_EQ(slot.GetDirector(ViewportCameraSlot::kFreeCameraDirector), slot.GetFreeCameraDirector());
  }
  // Behind a cutscene the in-game director still follows its target.
  CameraNotes notes;
  ViewportCameraSlot slot(true);
  auto* cut = new CameraTestPlayingDirector(&slot, std::make_shared<NotingCamera>(&notes, 3.0f));
  slot.AddDirector("Cut", std::unique_ptr<CameraDirector>(cut));
  slot.SetCameraDirector(cut);
  CameraNotes behind;
  slot.GetIngameDirector()->PlayCamera(std::make_shared<NotingCamera>(&behind, 1.0f), true);
  CameraSlotStep(slot, Frame(16, 16));
  EXPECT_EQ(cut->updates, 1);
  EXPECT_EQ(behind.updates, 1);
  EXPECT_EQ(X(slot.GetCurrentCamera()), 3.0f);
  // A director of the same name is not taken twice.
  cameratest::DebugCapture log;
  slot.AddDirector("Cut", std::make_unique<CameraTestPlayingDirector>(&slot, nullptr));
  EXPECT_EQ(slot.GetDirector("Cut"), cut);
  EXPECT_NE(log.Text().find("\"Cut\""), std::string::npos) << log.Text();
}

TEST(CameraDirectorTest, PlayCameraPlaysAFreshCopyOfATemplateAndRestartsOnlyThroughTheSelfReference) {
  CameraNotes notes;
  ViewportCameraSlot slot(false);
  CameraTestPlayingDirector d(&slot, nullptr);
  auto templ = std::make_shared<NotingCamera>(&notes, 2.0f, true);

  d.PlayCamera(templ, true);
  const BaseCameraPtr first = d.GetCurrentCamera();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, templ);
  EXPECT_FALSE(first->IsTemplate());
  d.PlayCamera(templ, true);
  EXPECT_NE(d.GetCurrentCamera(), first) << "each play of a template makes a new copy";
  EXPECT_EQ(notes.clones, 2);

  // The copy playing again: without a self reference nothing happens.
  const BaseCameraPtr playing = d.GetCurrentCamera();
  const CameraNotes before = notes;
  d.PlayCamera(playing, true);
  EXPECT_EQ(notes.stops, before.stops);
  EXPECT_EQ(notes.starts, before.starts);
  // With one it stops, starts and binds again.
  playing->self = playing;
  d.PlayCamera(playing, true);
  EXPECT_EQ(notes.stops, before.stops + 1);
  EXPECT_EQ(notes.starts, before.starts + 1);
  EXPECT_EQ(notes.binds, before.binds + 1);
  EXPECT_EQ(d.GetCurrentCamera(), playing);

  // Empty onto empty: nothing at all.
  d.ClearCamera();
  EXPECT_EQ(d.GetCurrentCamera(), nullptr);
  const int stops = notes.stops;
  d.PlayCamera(nullptr, true);
  EXPECT_EQ(notes.stops, stops);
}

TEST(CameraDirectorTest, TheDirectorFrameCarriesTheDirectorsTimeLine) {
  KENGINE::FrameRecord f = Frame(0, 33, 0.25f, 0.75f);
  f.timeScale = KENGINE::Fraction(1, 4);
  const KGAME::CameraFrameContext game = KGAME::MakeDirectorFrame(f, false);
  EXPECT_EQ(game.stepMs, 0u);
  EXPECT_EQ(game.frame.timeScale.denominator, 4);
  const KGAME::CameraFrameContext real = KGAME::MakeDirectorFrame(f, true);
  EXPECT_EQ(real.stepMs, 33u);
  EXPECT_FLOAT_EQ(real.stepSeconds, 0.033f);
  EXPECT_FLOAT_EQ(real.frame.gamePhaseFraction, 0.75f);
  EXPECT_EQ(real.frame.timeScale.numerator, real.frame.timeScale.denominator);
}

TEST(CameraManagerTest, OneManagerForAllCameraComponentsUntilTheLastGoes) {
  ASSERT_EQ(KGAME::CameraManager::Get(), nullptr);
  KGAME::CameraManager* first = KGAME::CameraManager::Acquire();
  KGAME::CameraManager* second = KGAME::CameraManager::Acquire();
  EXPECT_EQ(first, second);
  first->CreateViewports(2, true);
  EXPECT_EQ(first->GetViewportCount(), 2);
  EXPECT_EQ(first->GetViewportSlot(2), nullptr);
  EXPECT_EQ(first->GetViewportSlot(-1), nullptr);
  first->CreateViewports(0, true);
  EXPECT_EQ(first->GetViewportCount(), 0);
  KGAME::CameraManager::Release();
  EXPECT_EQ(KGAME::CameraManager::Get(), first);
  KGAME::CameraManager::Release();
  EXPECT_EQ(KGAME::CameraManager::Get(), nullptr);
}

// A tracker that only notes it was made.
class CameraTestMadeTracker : public KGAME::AnimatedCameraTracker {
 public:
  std::unique_ptr<KGAME::AnimatedCameraTracker> Clone() const override { return std::make_unique<CameraTestMadeTracker>(); }
  void Update(const KGAME::CameraFrameContext&, KCORE::Camera*) override {}
};

TEST(CameraManagerTest, TheLiveManagersRegistryMakesTrackersByNameForTheLoader) {
  ASSERT_EQ(KGAME::GetCameraTrackerLookup(), nullptr);
  KGAME::CameraManager* manager = KGAME::CameraManager::Acquire();
  // The loader asks the live manager's registry.
  ASSERT_EQ(KGAME::GetCameraTrackerLookup(), &manager->GetTrackers());
  KGAME::AnimatedCamera camera;
  int made = 0;
  manager->GetTrackers().Register("Follow", [&](KGAME::AnimatedCamera& owner, const KCORE::PropertyPath& path) {
    ++made;
    EXPECT_EQ(&owner, &camera);
    EXPECT_EQ(path, KCORE::PropertyPath("Settings.Camera"));
    return std::make_unique<CameraTestMadeTracker>();
  });
  EXPECT_TRUE(manager->GetTrackers().Has("Follow"));
  EXPECT_NE(KGAME::GetCameraTrackerLookup()->CreateTracker("Follow", camera, KCORE::PropertyPath("Settings.Camera")),
            nullptr);
  // No class registers the loader's default: no tracker.
  EXPECT_EQ(KGAME::GetCameraTrackerLookup()->CreateTracker("GeneralCameraTracker", camera, KCORE::PropertyPath()),
            nullptr);
  EXPECT_EQ(KGAME::GetCameraTrackerLookup()->CreateTracker(nullptr, camera, KCORE::PropertyPath()), nullptr);
  EXPECT_EQ(made, 1);
  KGAME::CameraManager::Release();
  // Gone with the manager.
  EXPECT_EQ(KGAME::GetCameraTrackerLookup(), nullptr);
}

}  // namespace
