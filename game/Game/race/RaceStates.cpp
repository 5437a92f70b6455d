#include "race/RaceStates.h"

#include "EventSettings.h"
#include "Game.h"
#include "flow/MenuStandIns.h"
#include "frontend/FlowSupport.h"
#include "kcore/input/InputHandler.h"
#include "kcore/input/InputManager.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/GameClientServerBase.h"
#include "kgame/editor/ObjectGrabber.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/startcam/RaceCameraDirectors.h"
#include "kgame/viewport/Viewport.h"
#include "race/RaceCameras.h"

namespace {

// Paths the racing state attaches for each local controller, in order.
const char* const kRaceInputComponents[] = {
    "AdvancedMode.ObjectGrabber",
    "Editor.Ingame",
    "Debug.DevMenu.Track.ViewSectors",
    "Debug.DevMenu.Track.ViewCheckpoints",
    "Debug.DevMenu.Track.ViewStartpoints",
    "Debug.DevMenu.Track.TrackUndo",
    "Debug.DevMenu.ObjectShooter",
    "Debug.DevMenu.AirCannon",
    "PauseCameraController",
    "UberSlowdownCameraController",
    "TechDemo.ObjectShooter",
    "Audio.InGame.MusicController",
    "Debug.DevMenu.FreeCameraController",
    "Debug.DevMenu.CameraControl.ScreenShotMode",
    "SoftBodyDeformManager",
    "ViewportManager",
    "Proto.Character",
    "Proto.CharacterBoneDebug",
};

// The first human player's position tracker value "Finished", relative to
// the client's base path; empty without a human player.
KCORE::PropertyPath RaceStateTrackerFinishedPath(const GameStateBase& state) {
  EventSettings* settings = FLOWSTATE::GetEventSettings(state);
  const PlayerEventSettings* human = settings ? settings->GetHumanPlayer(0) : nullptr;
  if (!human) return KCORE::PropertyPath();
  return human->GetCarPath() + KCORE::PropertyPath("RacePositionTracker.Finished");
}

}  // namespace

bool ReadRaceFlag(const GameStateBase& state, const KCORE::PropertyPath& relative) {
  if (relative.IsEmpty()) return false;
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const KENGINE::GameEngineContext* context = state.GetStateContext();
  const KENGINE::GameClientServerBase* owner = context ? context->GetOwner() : nullptr;
  if (!pool || !owner) return false;
  const bool* value = pool->GetValuePtr<bool>(owner->GetBasePath() + relative);
  return value && *value;
}

// ---------------------------------------------------------------------------

void IngameState::OnEnter(const KENGINE::FrameRecord&) {
  GameContext* context = GetGameContext();
  if (context) {
    context->RestartTimer();
    if (LockStepCalls* lockStep = context->GetLockStep()) lockStep->Reset();
  }
  // No game session exists before the network layer: never a friend match.
  friendMatch_ = false;
}

void IngameState::OnExit(const KENGINE::FrameRecord&) {
  if (EventSettings* settings = FLOWSTATE::GetEventSettings(*this)) settings->ReleasePlayers();
  // Undoes the list the privilege choice stored on the way in.
  SetAttribute("RequiredPrivileges", "");
}

// ---------------------------------------------------------------------------

void PreRaceState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  if (MasterMenu* menu = Menu()) {
    menu->PopAllComponents();
    menu->PushComponent(IngameMasterMenu::PreRace);
  }
  if (MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this)) overlay->SetChatPosition(true);
  cameraSequence_ = false;
  cameraRebound_ = false;
  elapsedMs_ = 0.0f;
  EventSettings* settings = FLOWSTATE::GetEventSettings(*this);
  network_ = settings && settings->GetNetworkMode();
  Entered.Fire();
  // A network race takes no player's continue here (its input is not this
  // machine's alone): the lockstep's start holds every machine together.
  if (settings && (settings->skipPreRace || network_)) Continue();
  // A local server answers the continue at once: the race's start cameras
  // then hold the viewports already, and the result camera must not take
  // them back (nothing would hand them on to the car camera).
  if (!RACECAMERAS::AnyStartCameraActive(*this)) SetupResultCamera();
  MasterMenu* menu = Menu();
  if (settings && settings->GetGameMode() == 6 && menu) menu->FadeBackground(true, 0.1f, 0.75f);
}

void PreRaceState::SetupResultCamera() {
  // The result camera is the viewports' "ResultsCutsceneDirector" on the
  // level's result markers; without a viewport manager there is none and
  // the pre-race view goes on without it.
  director_ = RACECAMERAS::StartResultsCutscene(*this, "resultcamera", &resultCameraFound_);
  elapsedMs_ = 0.0f;
  cameraSequence_ = true;
}

void PreRaceState::Update(const KENGINE::FrameRecord& frame) {
  if (!cameraSequence_) return;
  elapsedMs_ += static_cast<float>(FLOWSTATE::ElapsedMs(frame));
  if (elapsedMs_ > 0.1f && resultCameraFound_ && director_ &&
      director_->GetDirectorType() == KGAME::CameraDirector::kTypeResultsCutscene && !cameraRebound_) {
    // The markers' paths start again once the level's objects have run a frame.
    cameraRebound_ = true;
    RACECAMERAS::RebindResultsCutscene(*this, "resultcamera");
  }
}

MasterMenu* PreRaceState::Menu() const { return FLOWSTATE::FindMasterMenu(*this); }

void PreRaceState::Continue() {
  if (MasterMenu* menu = Menu()) menu->PopAllComponents();
  Continuing.Fire();
  FireTransition("Continue");
}

bool PreRaceState::OnJoinMultiplayer(const void*) {
  Continue();
  return true;
}

bool PreRaceState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  if (network_) return false;
  if (MasterMenu* menu = Menu()) menu->HandleInput(frame, event);
  if (event.type == KCORE::InputEvent::ControlDown &&
      (event.control == RACEINPUT::kPadA || event.control == RACEINPUT::kPadStart)) {
    Continue();
    return true;
  }
  return false;
}

void PreRaceState::OnExit(const KENGINE::FrameRecord&) {
  if (MasterMenu* menu = Menu()) menu->FadeBackground(false, 1.5f, 1.0f);
}

// ---------------------------------------------------------------------------

int32_t InRaceSubState::SecondTimerLength(int32_t countdownMs) {
  const int32_t length = countdownMs - 500;
  return length < kMinSecondTimerMs ? kMinSecondTimerMs : length;
}

void InRaceSubState::OnEnter(const KENGINE::FrameRecord&) {
  gameRules_ = FindClientComponent<KGAME::GameRules>("GameRules");
  positionTracker_ = RaceStateTrackerFinishedPath(*this);
  grabber_ = FindClientComponent("AdvancedMode.ObjectGrabber");
  // Every in-game load places the grabber; only one in editor mode makes
  // this the editor's test drive.
  if (auto* grabber = dynamic_cast<KGAME::ObjectGrabber*>(grabber_); grabber && !grabber->IsInEditorMode()) {
    grabber_ = nullptr;
  }
  EventSettings* settings = FLOWSTATE::GetEventSettings(*this);
  secondTimerLength_ = SecondTimerLength(settings ? settings->GetCountdown() : EventSettings::kDefaultCountdown);
  // Only the track editor's test drive has a grabber.
  if (grabber_) {
    RunTestDriveSetup();
  } else if (!componentsAttached_) {
    AttachInputComponents(false);
  }
  if (settings) {
    const int presence = FLOWSTATE::RacePresence(settings->GetGameMode(), settings->GetNetworkMode(),
                                                 settings->IsUserMadeCity() || settings->userMadeCity);
    if (presence >= 0) FLOWSTATE::SetPresence(*this, presence);
  }
  firstTimerExpired_ = false;
  secondTimerExpired_ = false;
  finishFired_ = false;
  editorEntered_ = false;
  secondTimer_ = secondTimerLength_;
  thirdTimer_ = kRequestGuardMs;
  AddRaceFinishedListener();
  if (Game* game = GetGame()) game->SetTickedState(this);
  Entered.Fire();
  if (MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this)) {
    overlay->ResetChatEntry();
    overlay->SetChatRaceMode(true);
  }
}

void InRaceSubState::AttachInputComponents(bool force) {
  if (componentsAttached_ && !force) return;
  componentsAttached_ = true;
  KCORE::InputManager* input = KCORE::InputManager::GetInstance();
  const KENGINE::GameEngineContext* context = GetStateContext();
  KENGINE::GameClientServerBase* owner = context ? context->GetOwner() : nullptr;
  if (!input || !owner) return;
  for (int32_t player = 0; player < 4; ++player) {
    KCORE::InputController* controller = input->GetController(player);
    if (!controller) continue;
    for (const char* path : kRaceInputComponents) {
      AddInputHandlerByPath(owner, KCORE::PropertyPath(path), controller);
    }
  }
  // The viewports bind the players' own components (their cars' controls):
  // with several, viewport i takes controller i; a single one is shared and
  // takes every controller. The free camera comes last.
  auto* manager = dynamic_cast<KGAME::ViewportManager*>(owner->GetComponent(KCORE::PropertyPath("ViewportManager")));
  if (manager) {
    const int32_t viewports = manager->GetViewportCount();
    for (int32_t player = 0; player < 4; ++player) {
      KCORE::InputController* controller = input->GetController(player);
      KGAME::Viewport* viewport = manager->GetViewport(viewports == 1 ? 0 : player);
      if (!controller || !viewport) continue;
      if (viewports == 1) viewport->SetSharedInput(true);
      viewport->AttachInput(this, controller);
    }
  }
  for (int32_t player = 0; player < 4; ++player) {
    if (KCORE::InputController* controller = input->GetController(player)) {
      AddInputHandlerByPath(owner, KCORE::PropertyPath("Debug.DevMenu.CameraControl.FreeCamera"), controller);
    }
  }
}

bool InRaceSubState::StartStartCameras() {
  if (RACECAMERAS::StartStartCameras(*this, [this](bool returned) { OnCamerasReturned(returned); }) > 0) return true;
  // No start camera to show (the editor's): the race is watched from the
  // car camera, not from the pre-race screen's result camera.
  RACECAMERAS::RestoreIngameDirectors(*this);
  return false;
}

void InRaceSubState::RunTestDriveSetup() {
  // Per viewport the start camera takes over (the editor's films nothing);
  // with no viewport manager the test drive starts at once.
  startCamerasShown_ = StartStartCameras();
  RaceStarting.Fire();
  firstTimer_ = kStartCameraMs;
  StartSequenceStarted.Fire();
  AttachInputComponents(true);
  secondTimerEventFired_ = false;
}

void InRaceSubState::OnRaceStarted() {
  // The start camera of each viewport takes over until the first timer
  // runs out (none without a viewport manager, where the start sequence
  // runs all the same).
  startCamerasShown_ = StartStartCameras();
  RaceStarting.Fire();
  firstTimer_ = kStartCameraMs;
  secondTimerEventFired_ = false;
  StartSequenceStarted.Fire();
}

void InRaceSubState::OnCamerasReturned(bool returned) {
  firstTimerExpired_ = returned;
  secondTimerExpired_ = returned;
  if (returned) {
    for (size_t i = RACECAMERAS::Slots(*this).size(); i > 0; --i) CountdownFinished.Fire();
    RACECAMERAS::RestoreIngameDirectors(*this);
    startCamerasShown_ = false;
    EnterEditorOnce();
  }
  CamerasReturned.Fire();
}

void InRaceSubState::OnGameTick(const KENGINE::FrameRecord& tick) {
  // The start timers count the game's ticks: the controls unlock on the
  // same tick whatever the frames, on every client of a race.
  const int32_t elapsed = static_cast<int32_t>(FLOWSTATE::ElapsedMs(tick));
  if (firstTimer_ > 0) {
    firstTimer_ -= elapsed;
    if (firstTimer_ <= 0) {
      if (startCamerasShown_) {
        // The countdown is watched from the car camera. It normally came
        // in on its own once the start shots had run; a viewport still on
        // its start camera (no car camera to take over) is handed back here.
        RACECAMERAS::RestoreIngameDirectorsFromStart(*this);
        startCamerasShown_ = false;
      }
      secondTimer_ = secondTimerLength_;
      firstTimerExpired_ = true;
      CountdownStarted.Fire();
    }
  }
  if (secondTimer_ > 0) {
    secondTimer_ -= elapsed;
    if (secondTimer_ <= 0) {
      secondTimerExpired_ = true;
      if (!secondTimerEventFired_) {
        CountdownFinished.Fire();
        secondTimerEventFired_ = true;
      }
    }
  }
  if (thirdTimer_ > 0) thirdTimer_ -= elapsed;
}

void InRaceSubState::Update(const KENGINE::FrameRecord&) {
  if (ReadRaceFlag(*this, positionTracker_)) Finish();
  // The editor's start films nothing, so no start camera hands back: the
  // editor takes over once the start timers have run out.
  if (grabber_ && firstTimer_ <= 0 && secondTimer_ <= 0 && !startCamerasShown_) EnterEditorOnce();
}

void InRaceSubState::EnterEditorOnce() {
  if (editorEntered_) return;
  EventSettings* settings = FLOWSTATE::GetEventSettings(*this);
  if (!settings || settings->GetGameMode() != 3) return;
  editorEntered_ = true;
  FireTransition("AdvancedMode");
}

void InRaceSubState::Finish() {
  if (finishFired_) return;
  finishFired_ = true;
  FireTransition("FinishRace");
}

void InRaceSubState::OnRaceFinished(bool) {
  Finish();
  secondTimerEventFired_ = false;
}

void InRaceSubState::AddRaceFinishedListener() {
  if (gameRules_) gameRules_->raceFinished.Subscribe(KENGINE::Event::Bind(this, &InRaceSubState::OnRaceFinished));
}

void InRaceSubState::RemoveRaceFinishedListener() {
  // Shutdown releases the race's components before the machine stops: the
  // rules are looked up again, and when they are gone their event went with
  // them.
  auto* rules = gameRules_ ? FindClientComponent<KGAME::GameRules>("GameRules") : nullptr;
  if (rules == gameRules_ && rules) {
    rules->raceFinished.Unsubscribe(KENGINE::Event::Bind(this, &InRaceSubState::OnRaceFinished));
  }
  gameRules_ = nullptr;
}

bool InRaceSubState::OnInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  if (!frame.paused && (event.code & 0xFFu) == RACEINPUT::kKeyF1 &&
      (event.type == KCORE::InputEvent::ControlDown || event.type == KCORE::InputEvent::ControlUp)) {
    MasterMenu* menu = FLOWSTATE::FindMasterMenu(*this);
    if (menu) {
      MenuComponent* preRace = menu->GetComponent(IngameMasterMenu::PreRace);
      if (event.type == KCORE::InputEvent::ControlUp) {
        menu->PopAllComponents();
        if (preRace) preRace->SetMemberAlpha("startText", 1.0f);
      } else {
        if (preRace) preRace->SetMemberAlpha("startText", 0.0f);
        menu->PushComponent(IngameMasterMenu::PreRace);
      }
    }
    return false;
  }
  if (event.type == KCORE::InputEvent::ActionDown) {
    if (event.action == RACEINPUT::kActionPause) {
      if (MasterMenu* menu = FLOWSTATE::FindMasterMenu(*this)) menu->PopAllComponents();
      RequestPause();
      return true;
    }
    if (event.action == RACEINPUT::kActionReverseCamera) return firstTimer_ > 0 || secondTimer_ > 0;
  }
  return false;
}

void InRaceSubState::RequestPause() {
  componentsAttached_ = false;
  FireTransition("Pause");
}

void InRaceSubState::OnReturnToTitleScreen() {
  componentsAttached_ = false;
  if (thirdTimer_ > 0) return;
  GameStateBase::OnReturnToTitleScreen();
}

void InRaceSubState::OnForceReturnToTitleScreen() {
  if (thirdTimer_ > 0) return;
  GameStateBase::OnForceReturnToTitleScreen();
}

bool InRaceSubState::OnJoinMultiplayer(const void* invitation) {
  if (thirdTimer_ > 0) return true;
  return GameStateBase::OnJoinMultiplayer(invitation);
}

void InRaceSubState::OnExit(const KENGINE::FrameRecord&) {
  if (Game* game = GetGame(); game && game->GetTickedState() == this) game->SetTickedState(nullptr);
  if (startCamerasShown_) RACECAMERAS::RestoreIngameDirectors(*this);
  startCamerasShown_ = false;
  RemoveRaceFinishedListener();
  Exited.Fire();
  if (MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this)) overlay->SetChatRaceMode(false);
}

void InRaceSubState::OnDeactivate(const KENGINE::FrameRecord&) { componentsAttached_ = false; }

// ---------------------------------------------------------------------------

void AdvancedModeState::OnEnter(const KENGINE::FrameRecord&) {
  AttachInputComponents(true);
  const bool resuming = resuming_;
  resuming_ = false;
  if (resuming) return;
  if (auto* grabber = FindClientComponent<KGAME::ObjectGrabber>("AdvancedMode.ObjectGrabber");
      grabber && grabber->IsInEditorMode()) {
    grabber->EnterEditor();
  }
}

void AdvancedModeState::RequestPause() {
  if (auto* pause = dynamic_cast<PauseState*>(TransitionTarget("Pause"))) pause->ReturnToEditorOnResume();
  InRaceSubState::RequestPause();
}
