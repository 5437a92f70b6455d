// The race states with a local viewport: the start camera before the race,
// the end camera and then the pit camera after it, the result camera on the
// pre-race screen, each made active on the viewport in its turn.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/racestate/FlowStateFixture.h"
#include "kcore/container/Array.h"
#include "kcore/property/PropertyArray.h"
#include "kgame/camera/CameraUpdate.h"
#include "kgame/camera/IngameDirector.h"
#include "kgame/camera/ViewportCameraSlot.h"
#include "kgame/cameratarget/CameraTarget.h"
#include "kgame/editor/ObjectGrabber.h"
#include "kgame/startcam/RaceCameraDirectors.h"
#include "kgame/viewport/CameraInitialize.h"
#include "kgame/viewport/Viewport.h"
#include "frontend/FlowSupport.h"
#include "race/RaceCameras.h"
#include "race/RaceStates.h"

namespace {

using KCORE::PropertyPath;

class RaceCameraStatesTest : public flowtest::FlowStateFixture {
 protected:
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) (*it)->Release();
    made_.clear();
    FlowStateFixture::TearDown();
  }
  template <class T>
  T* Add(const char* name) {
    T* c = new T(game_, PropertyPath(), PropertyPath(name));
    made_.push_back(c);
    return c;
  }
  template <class T>
  void Set(const std::string& path, const T& value) {
    pool_.Create(PropertyPath(("Client." + path).c_str()), value);
    pool_.SetValue(PropertyPath(("Client." + path).c_str()), value);
  }
  // One human player's viewport with the camera components the rules write.
  void BuildViewport(bool skipStartCamera = false) {
    Add<KGAME::CameraTargetCar>("Cars.Car0.CameraTarget");
    KCORE::Array<int32_t> indices;
    indices.PushBack(0);
    KCORE::Array<KCORE::String> targets;
    targets.PushBack(KCORE::String("Cars.Car0.CameraTarget"));
    KCORE::PropertyArray<int32_t>(PropertyPath("Client.ViewportManager.ViewportIndices"), indices).Set(indices);
    KCORE::PropertyArray<KCORE::String>(PropertyPath("Client.ViewportManager.ViewportTargets"), targets).Set(targets);
    Set("Viewport0.Index", int32_t(0));
    Set("Viewport0.NumViewports", int32_t(1));
    Set("Viewport0.ViewportManager", PropertyPath("ViewportManager"));
    Set("Viewport0.CameraTarget", PropertyPath("Cars.Car0.CameraTarget"));
    Set("ViewportManager.Viewport0", PropertyPath("Viewport0"));
    Set("ViewportManager.NumViewports", int32_t(1));
    Set("Engine.Camera.NumLocalPlayers", int32_t(1));
    Set("Engine.Camera.ViewportManager", PropertyPath("ViewportManager"));
    Set("Engine.Camera.IngameDirector", true);
    Set("Engine.CameraInitialize.ViewportManager", PropertyPath("ViewportManager"));
    Set("Engine.CameraInitialize.SkipStartCamera", skipStartCamera);
    auto* viewport = Add<KGAME::Viewport>("Viewport0");
    auto* manager = Add<KGAME::ViewportManager>("ViewportManager");
    auto* camera = Add<KGAME::CameraUpdate>("Engine.Camera");
    auto* init = Add<KGAME::CameraInitialize>("Engine.CameraInitialize");
    viewport->Init();
    manager->Init();
    init->Init();
    camera->Init();
    slot_ = viewport->GetSlot();
    ASSERT_NE(slot_, nullptr);
  }
  // The name the slot knows the active director by.
  std::string Active() const {
    const KGAME::CameraDirector* active = slot_->GetActiveDirector();
    if (active == slot_->GetIngameDirector()) return "IngameDirector";
    for (const char* name : {KGAME::StartCameraDirector::kName, KGAME::EndCameraDirector::kName,
                             KGAME::ResultsCutsceneDirector::kName}) {
      if (active == slot_->GetDirector(name)) return name;
    }
    return "other";
  }

  std::vector<KENGINE::GameComponent*> made_;
  KGAME::ViewportCameraSlot* slot_ = nullptr;
};

// The race start hands the viewport to the start camera, which shows until
// the first timer runs out; the countdown is then watched from the car.
TEST_F(RaceCameraStatesTest, TheStartCameraShowsBeforeTheCountdownThenTheCarCamera) {
  BuildViewport();
  Enter("InRaceSubState");
  auto* race = Under<InRaceSubState>();
  ASSERT_NE(race, nullptr);
  EXPECT_EQ(Active(), "IngameDirector");
  race->OnRaceStarted();
  EXPECT_EQ(Active(), KGAME::StartCameraDirector::kName);
  EXPECT_NE(slot_->GetFlags() & 4u, 0u);
  auto* start = dynamic_cast<KGAME::StartCameraDirector*>(slot_->GetDirector(KGAME::StartCameraDirector::kName));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->GetShot(), 0);
  Run(31, 16);  // 496 ms
  EXPECT_EQ(Active(), KGAME::StartCameraDirector::kName);
  Run(1, 16);
  EXPECT_EQ(Active(), "IngameDirector");
  EXPECT_EQ(race->GetFirstTimer(), -12);
}

// The editor's start cameras film nothing: the race starts on the car
// camera, not on the result camera the pre-race screen left.
TEST_F(RaceCameraStatesTest, WithoutAStartCameraTheRaceStartsOnTheCarCamera) {
  BuildViewport(true);
  slot_->SetCameraDirector(slot_->GetDirector(KGAME::ResultsCutsceneDirector::kName));
  Enter("InRaceSubState");
  auto* race = Under<InRaceSubState>();
  ASSERT_NE(race, nullptr);
  race->OnRaceStarted();
  EXPECT_EQ(Active(), "IngameDirector");
  Run(40, 16);
  EXPECT_EQ(Active(), "IngameDirector");
}

// The finish: the end camera cranes for its length, then the pit camera
// shows and the results follow 1000 ms into it.
TEST_F(RaceCameraStatesTest, TheEndCameraThenThePitCameraFollowTheFinish) {
  BuildViewport();
  Enter("PostRaceState");
  auto* post = Under<PostRaceState>();
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(Active(), KGAME::EndCameraDirector::kName);
  auto* end = dynamic_cast<KGAME::EndCameraDirector*>(slot_->GetDirector(KGAME::EndCameraDirector::kName));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->GetShot(), KGAME::EndCameraDirector::kCraneShot);

  struct Step {
    int frames;  // 100 ms each
    const char* active;
    bool pit;
  };
  const Step steps[] = {
      {54, KGAME::EndCameraDirector::kName, false},      // 5400 ms
      {1, KGAME::ResultsCutsceneDirector::kName, true},  // 5500 ms: the crane has run
      {9, KGAME::ResultsCutsceneDirector::kName, true},
  };
  for (const Step& s : steps) {
    Run(s.frames, 100);
    EXPECT_EQ(Active(), s.active);
    EXPECT_EQ(post->IsInPitPhase(), s.pit);
    EXPECT_EQ(Current(), "Under");
  }
  Run(1, 100);  // 1000 ms into the pit camera
  EXPECT_EQ(Current(), "Continue");
}

// The pre-race view is the result camera's.
TEST_F(RaceCameraStatesTest, ThePreRaceViewIsTheResultCamera) {
  BuildViewport();
  Enter("PreRaceState");
  EXPECT_EQ(Active(), KGAME::ResultsCutsceneDirector::kName);
  Run(3, 16);
  EXPECT_EQ(Current(), "Under");
}

// A skipped pre-race screen continues at once, and a local server starts
// the race inside that continue: the start camera it made active keeps the
// viewport (the result camera would strand it there for the whole race).
struct RaceCameraStatesLocalStart {
  const GameStateBase* state = nullptr;
  void OnContinuing() { RACECAMERAS::StartStartCameras(*state, [](bool) {}); }
};

TEST_F(RaceCameraStatesTest, ASkippedPreRaceLeavesTheStartCameraTheRaceStartedWith) {
  BuildViewport();
  Enter("PreRaceState");
  ASSERT_EQ(Active(), KGAME::ResultsCutsceneDirector::kName);
  RaceCameraStatesLocalStart server{Under<PreRaceState>()};
  Under<PreRaceState>()->Continuing.Subscribe(
      KENGINE::Event::Bind(&server, &RaceCameraStatesLocalStart::OnContinuing));
  Settings().skipPreRace = true;
  Reenter();
  EXPECT_EQ(Taken("Continue"), 1);
  EXPECT_EQ(Active(), KGAME::StartCameraDirector::kName);
}

// The editor's state gives the grabber the view when entered after the
// start; handed back from the pause menu it leaves a test drive going, and
// entered anew (the editor game restarted) it gives the editor the view again.
TEST_F(RaceCameraStatesTest, TheEditorStateGivesTheGrabberTheViewAndKeepsATestDriveOverThePause) {
  BuildViewport(true);
  Set("AdvancedMode.ObjectGrabber.ViewportManager", PropertyPath("ViewportManager"));
  Set("AdvancedMode.ObjectGrabber.InEditorMode", true);
  auto* grabber = Add<KGAME::ObjectGrabber>("AdvancedMode.ObjectGrabber");
  grabber->Init();
  grabber->Activate(Frame());
  ASSERT_TRUE(grabber->IsInEditorMode());
  ASSERT_NE(grabber->GetCameraDirector(), nullptr);
  EXPECT_EQ(Active(), "IngameDirector");

  Enter("AdvancedModeState");
  auto* editor = Under<AdvancedModeState>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(slot_->GetActiveDirector(), grabber->GetCameraDirector());
  grabber->SetTestDrive(true);
  EXPECT_EQ(Active(), "IngameDirector");
  Run(100);  // no start timers and no finish in the editor
  EXPECT_EQ(Current(), "Under");

  EXPECT_TRUE(Input(KCORE::InputEvent::ActionDown, KCORE::InputEvent::kNone, RACEINPUT::kActionPause));
  Run(1);
  EXPECT_EQ(Current(), "Pause");
  editor->ResumeFromPause();
  Reenter();
  EXPECT_EQ(Current(), "Under");
  EXPECT_TRUE(grabber->IsTestDriving());
  EXPECT_EQ(Active(), "IngameDirector");

  machine_.GetCurrent()->FireNamedTransition("RestartRace");
  Run(1);
  Reenter();
  EXPECT_FALSE(grabber->IsTestDriving());
  EXPECT_EQ(slot_->GetActiveDirector(), grabber->GetCameraDirector());
}

// Paused from the editor: the editor's own pause screen shows, its "Save"
// pushes the editor's save screen and "Back" returns to the pause screen;
// the quit question hides and, answered no, shows the editor's screen.
TEST_F(RaceCameraStatesTest, AnEditorPauseShowsTheEditorsPauseAndSaveScreens) {
  Set("AdvancedMode.ObjectGrabber.InEditorMode", true);
  auto* grabber = Add<KGAME::ObjectGrabber>("AdvancedMode.ObjectGrabber");
  grabber->Init();
  ASSERT_TRUE(grabber->IsInEditorMode());
  Enter("PauseState");
  ASSERT_NE(Under<PauseState>(), nullptr);
  Under<PauseState>()->ReturnToEditorOnResume();
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::EditorPause});
  EXPECT_TRUE(menu_->GetComponent(IngameMasterMenu::EditorPause)->IsVisible());
  EXPECT_FALSE(menu_->GetComponent(IngameMasterMenu::Pause)->IsVisible());
  Command("Save");
  EXPECT_EQ(menu_->GetStack(), (std::vector<uint32_t>{IngameMasterMenu::EditorPause, IngameMasterMenu::EditorSave}));
  EXPECT_TRUE(menu_->GetComponent(IngameMasterMenu::EditorSave)->IsVisible());
  Command("Back");
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::EditorPause});
  EXPECT_TRUE(menu_->GetComponent(IngameMasterMenu::EditorPause)->IsVisible());
  Command("QuitRace");
  ASSERT_TRUE(overlay_->HasPopup());
  EXPECT_FALSE(menu_->GetComponent(IngameMasterMenu::EditorPause)->IsVisible());
  overlay_->PressPopupButton(1);
  EXPECT_TRUE(menu_->GetComponent(IngameMasterMenu::EditorPause)->IsVisible());
  Command("Resume");
  Run(1);
  EXPECT_EQ(Current(), "AdvancedMode");
}

// Paused from the editor in a program whose menus have no editor screens:
// the race's pause screen shows, so the player
// can resume or quit, and the options' "Save" runs the save step instead of
// pushing an empty entry that leaves nothing on the screen.
TEST_F(RaceCameraStatesTest, AnEditorPauseWithoutEditorScreensShowsTheRacePauseScreen) {
  Set("AdvancedMode.ObjectGrabber.InEditorMode", true);
  auto* grabber = Add<KGAME::ObjectGrabber>("AdvancedMode.ObjectGrabber");
  grabber->Init();
  ASSERT_TRUE(grabber->IsInEditorMode());
  menu_->RegisterComponent(IngameMasterMenu::EditorPause, nullptr);
  menu_->RegisterComponent(IngameMasterMenu::EditorSave, nullptr);
  Enter("PauseState");
  ASSERT_NE(Under<PauseState>(), nullptr);
  Under<PauseState>()->ReturnToEditorOnResume();
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::Pause});
  Command("Options");
  Command("Save");
  for (int i = 0; i < 10 && menu_->GetStack().size() > 1; ++i) Run(1);
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::Pause});
  // The quit question hides and, answered no, shows that same screen.
  Command("QuitRace");
  ASSERT_TRUE(overlay_->HasPopup());
  EXPECT_FALSE(menu_->GetComponent(IngameMasterMenu::Pause)->IsVisible());
  overlay_->PressPopupButton(1);
  EXPECT_TRUE(menu_->GetComponent(IngameMasterMenu::Pause)->IsVisible());
  Command("Resume");
  Run(1);
  EXPECT_EQ(Current(), "AdvancedMode");
}

// In an editor game the in-race state runs the start itself (no start
// camera to hand back) and, once its timers have run out, hands over to the
// editor's state.
TEST_F(RaceCameraStatesTest, AnEditorGameLeavesTheRaceForTheEditorOnceTheStartIsOver) {
  BuildViewport(true);
  Set("AdvancedMode.ObjectGrabber.InEditorMode", true);
  auto* grabber = Add<KGAME::ObjectGrabber>("AdvancedMode.ObjectGrabber");
  grabber->Init();
  Settings().SetGameMode(3);
  Enter("InRaceSubState");
  auto* race = Under<InRaceSubState>();
  ASSERT_NE(race, nullptr);
  Run(1);
  EXPECT_EQ(Current(), "Under");
  int frames = 1;
  for (; frames < 1000 && Current() == "Under"; ++frames) Run(1);
  EXPECT_EQ(Current(), "AdvancedMode");
  EXPECT_LE(race->GetFirstTimer(), 0);
  EXPECT_LE(race->GetSecondTimer(), 0);
  EXPECT_GE(frames * 16, race->GetSecondTimerLength());
  EXPECT_EQ(Taken("AdvancedMode"), 1);
}

}  // namespace
