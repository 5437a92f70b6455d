// The pause menu, the post-race cameras, the results and the wait for the
// other players of a network race.

#include "EventSettings.h"
#include "flow/MenuStandIns.h"
#include "frontend/FlowSupport.h"
#include "kai/driver/AIControlsHuman.h"
#include "kaudio/system/AudioEventSystem.h"
#include "kcore/input/InputHandler.h"
#include "kcore/property/PropertyPool.h"
#include "kengine/components/Audio.h"
#include "kengine/component/GameComponent.h"
#include "kengine/engine/GameEngine.h"
#include "kgame/car/component/Car.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kgame/democam/ObjectShooter.h"
#include "kgame/editor/ObjectGrabber.h"
#include "kgame/car/control/CarControllers.h"
#include "kgame/race/state/GameRules.h"
#include "kgame/startcam/RaceCameraDirectors.h"
#include "race/RaceCameras.h"
#include "race/RaceStates.h"

namespace {

const KCORE::PropertyPath& RaceEndRaceStartedPath() {
  static const KCORE::PropertyPath path("GameRules.RaceStarted");
  return path;
}
// Built on the first call and kept, since the waiting state asks for it every frame.
const KCORE::PropertyPath& RaceEndRaceFinishedPath() {
  static const KCORE::PropertyPath path("GameRules.RaceFinished");
  return path;
}

// Lifts the engine's pause directly. The pause component hears of the resume separately, through
// PauseState's Exited or RestartingRace event.
void RaceEndClearPause(const GameStateBase& state) {
  GameContext* context = state.GetGameContext();
  if (context && context->GetEngine()) context->GetEngine()->SetPaused(false);
}

// The first human player's own finish flag: a car path of "Cars.Car0" gives
// "Cars.Car0.RacePositionTracker.Finished". Empty without event settings or a human entry.
KCORE::PropertyPath RaceEndTrackerPath(const GameStateBase& state) {
  EventSettings* settings = FLOWSTATE::GetEventSettings(state);
  const PlayerEventSettings* human = settings ? settings->GetHumanPlayer(0) : nullptr;
  if (!human) return KCORE::PropertyPath();
  return human->GetCarPath() + KCORE::PropertyPath("RacePositionTracker.Finished");
}

// Listener 0's motion (pad vibration through the sound engine): off while
// paused, then as the profile's option says.
void RaceEndSetListenerMotion(KENGINE::GameComponent* audioComponent, bool motion) {
  // The pipeline call sets audio and motion together, so the audio flag is read back and passed on
  // unchanged.
  auto* audio = dynamic_cast<KENGINE::Audio*>(audioComponent);
  if (KAUDIO::AudioEventSystem* events = audio ? audio->GetEventSystem() : nullptr)
    events->SetListenerPipeline(0, events->IsListenerAudioOn(0), motion);
}

// A missing pool or value counts as off, so a pause then leaves the motion off after it ends.
bool RaceEndVibrationOption() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  const bool* value = pool ? pool->GetValuePtr<bool>(KCORE::PropertyPath("Save.Options.Vibration")) : nullptr;
  return value && *value;
}

bool RaceEndIsNetwork(const GameStateBase& state) {
  EventSettings* settings = FLOWSTATE::GetEventSettings(state);
  return settings && settings->GetNetworkMode();
}

}  // namespace

// ---------------------------------------------------------------------------

void PauseState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  // Only Retry sets this. OnExit reads it to hold back Exited, so a value left from an earlier
  // pause would change how this one ends.
  restart_ = false;
  gameRules_ = FindClientComponent<KGAME::GameRules>("GameRules");
  viewportManager_ = FindClientComponent("ViewportManager");
  grabber_ = FindClientComponent("AdvancedMode.ObjectGrabber");
  // Every in-game load places the grabber; only one in editor mode makes
  // this the editor's test drive.
  if (auto* grabber = dynamic_cast<KGAME::ObjectGrabber*>(grabber_); grabber && !grabber->IsInEditorMode()) {
    grabber_ = nullptr;
  }
  objectShooter_ = FindClientComponent("Debug.DevMenu.ObjectShooter");
  // The shooter would fire at the pause menu's clicks.
  auto* shooter = dynamic_cast<KGAME::ObjectShooter*>(objectShooter_);
  shooterWasOn_ = shooter && shooter->IsEnabled();
  if (shooterWasOn_) shooter->SetEnabled(false);
  positionTracker_ = RaceEndTrackerPath(*this);
  RaceEndSetListenerMotion(FindClientComponent("Engine.Audio"), false);
  Entered.Fire();
  FLOWSTATE::SetPresence(*this, 19);
  // The flag keeps it to one subscription; OnExit takes it back and clears the flag.
  if (gameRules_ && !listenerAdded_) {
    gameRules_->raceFinished.Subscribe(KENGINE::Event::Bind(this, &PauseState::OnRaceFinished));
    listenerAdded_ = true;
  }
  // A grabber outside editor mode was set to null above, so one still held marks the editor's test
  // drive. PauseScreen reads this flag, so it is set before the menu is pushed.
  editor_ = grabber_ != nullptr;
  if (MasterMenu* menu = Menu()) {
    menu->FadeBackground(true, 0.1f, 0.75f);
    menu->PushComponent(PauseScreen(menu));
  }
  dofFading_ = true;
  dofValue_ = 0.0f;
}

MasterMenu* PauseState::Menu() const { return FLOWSTATE::FindMasterMenu(*this); }

// The editor's screen is chosen only if the menu has it. Pushing, hiding and showing all go
// through here, so the quit question brings back the very screen it hid.
uint32_t PauseState::PauseScreen(const MasterMenu* menu) const {
  if (editor_ && menu && menu->GetComponent(IngameMasterMenu::EditorPause)) return IngameMasterMenu::EditorPause;
  return IngameMasterMenu::Pause;
}

// Leaves for the editor only if that was asked for and the transition exists, otherwise for the
// state before. The request is cleared before the transition fires, and the editor state is told
// of the resume before it is entered.
void PauseState::Resume() {
  RaceEndClearPause(*this);
  // Back to the editor as it was (not through the in-race state, whose
  // entry would run the editor game's start again).
  const bool toEditor = toEditor_ && FindTransition("AdvancedMode");
  toEditor_ = false;
  if (toEditor) {
    if (auto* editor = dynamic_cast<AdvancedModeState*>(TransitionTarget("AdvancedMode"))) editor->ResumeFromPause();
  }
  FireTransition(toEditor ? "AdvancedMode" : "Back");
}

void PauseState::Update(const KENGINE::FrameRecord& frame) {
  MasterMenu* menu = Menu();
  // One of two ways to FinishRace: this polls the human car's own finish, while OnRaceFinished
  // hears the rules' event for the race.
  if (ReadRaceFlag(*this, positionTracker_)) FireTransition("FinishRace");
  if (dofFading_) {
    // The depth of field's far blur power follows the value over ten frames.
    dofValue_ += 0.1f;
    if (KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance())
      post->SetDepthOfField(0.0f, 0.0f, 0.1f, 0.0f, dofValue_);
    // Ten steps of 0.1f add up to about 1.0000001 in single precision, just past 1, so the tenth
    // frame is the last. The fade counts frames, not time: a sixth of a second at 60 frames per
    // second.
    if (dofValue_ > 1.0f) dofFading_ = false;
  }
  const KCORE::String command = FLOWSTATE::TakeCommand(menu);
  if (command.IsEmpty()) return;
  if (command == "Resume") {
    Resume();
  } else if (command == "ResetCar") {
    // The pause is lifted before the reset is asked for. The request goes out only between the
    // race's start and its finish; outside that the command just resumes.
    Resume();
    // No camera director runs a sequence without a viewport manager.
    if (ReadRaceFlag(*this, RaceEndRaceStartedPath()) && !ReadRaceFlag(*this, RaceEndRaceFinishedPath())) {
      ResetCarRequested.Fire();
    }
  } else if (command == "RepairAll") {
    // Car and track are put right while the race still stands, and Resume comes last. The prefab
    // manager is reset ahead of the track that holds it; a component that is not there is skipped.
    if (auto* car = FindClientComponent<KGAME::Car>("Cars.Car0")) car->Repair();
    for (const char* path : {"Track.PrefabManager", "Track"}) {
      if (KENGINE::GameComponent* component = FindClientComponent(path)) component->Reset(frame);
    }
    Resume();
  } else if (command == "DisableAI") {
    DisableAIRequested.Fire();
    Resume();
  } else if (command == "EnableAI") {
    EnableAIRequested.Fire();
    Resume();
  } else if (command == "Retry") {
    if (menu) menu->FadeBackground(true, 0.1f, 1.0f);
    RestartingRace.Fire();
    // Set before the transition, because OnExit reads it. RestartingRace has already resumed the
    // pause component through its link, so Exited need not do it a second time.
    restart_ = true;
    FireTransition("RestartRace");
  } else if (command == "Options") {
    if (menu) menu->PushComponent(IngameMasterMenu::Options);
  } else if (command == "Back") {
    if (menu) menu->PopComponent();
  } else if (command == "Save") {
    if (editor_ && menu && menu->GetComponent(IngameMasterMenu::EditorSave)) {
      menu->PushComponent(IngameMasterMenu::EditorSave);
    } else {
      // The step may end later, so its callback looks the menu up again instead of keeping the
      // pointer. The screen is popped whatever the result says.
      RunTaskStep("Save", [this](bool) {
        if (MasterMenu* saved = Menu()) saved->PopComponent();
      });
    }
  } else if (command == "QuitRace") {
    AskQuit();
  }
}

void PauseState::AskQuit() {
  MasterMenu* menu = Menu();
  MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this);
  // Hidden, not popped, so that a "no" can show the same screen again.
  if (menu) menu->HideComponent(PauseScreen(menu));
  if (!overlay) return;
  overlay->ShowPopup("$MENU_QUIT_DESKTOP_CONFIRMATION", "$MENU_YES", "$MENU_NO",
                     [this](int kind, int button) { OnQuitAnswer(kind, button); });
}

void PauseState::OnQuitAnswer(int kind, int button) {
  MasterMenu* menu = Menu();
  // Only a call of kind 3 counts as an answer. Button numbers follow the order given to ShowPopup:
  // 0 is yes, 1 is no.
  if (kind != 3) return;
  MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this);
  if (button == 0) {
    // Set while the race is still loaded, ahead of the quit sequence, so the main menu's return
    // finds its target already chosen.
    if (RaceEndIsNetwork(*this)) FLOWSTATE::SetStaticChoiceTarget(*this, "Main Menu.RaceReturn", "ReturnToServerBrowser");
    if (overlay) overlay->ClosePopup();
    if (menu) {
      menu->PopAllComponents();
      menu->FadeBackground(true, 0.3f, 1.0f);
    }
    // The race is left once the sequence has played.
    if (overlay) overlay->StartQuitSequence([this] { FireTransition("QuitRace"); });
  } else if (button == 1) {
    if (overlay) overlay->ClosePopup();
    if (menu) menu->ShowComponent(PauseScreen(menu));
  }
}

void PauseState::OnRaceFinished(bool) { FireTransition("FinishRace"); }

bool PauseState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  // The menu has the first say; the base class sees only what the menu did not take.
  MasterMenu* menu = Menu();
  if (menu && menu->HandleInput(frame, event)) return true;
  return GameStateBase::HandleInput(frame, event);
}

void PauseState::OnExit(const KENGINE::FrameRecord&) {
  // A pause can end without Resume, by the race's finish for one. An unused request for the editor
  // must not reach the next pause.
  toEditor_ = false;
  RaceEndSetListenerMotion(FindClientComponent("Engine.Audio"), RaceEndVibrationOption());
  MasterMenu* menu = Menu();
  if (MenuOverlay2* overlay = FLOWSTATE::FindOverlay(*this)) overlay->ResetOverlay();
  // The Bind must name the same object and method as the one in OnEnter, or the handler stays
  // subscribed.
  if (listenerAdded_ && gameRules_) {
    gameRules_->raceFinished.Unsubscribe(KENGINE::Event::Bind(this, &PauseState::OnRaceFinished));
  }
  listenerAdded_ = false;
  if (!restart_) Exited.Fire();
  EventSettings* settings = FLOWSTATE::GetEventSettings(*this);
  // In game mode 6 a retry leaves the background as the Retry command faded it; in the other
  // modes, and on every other way out, it is cleared here.
  const bool demoRestart = restart_ && settings && settings->GetGameMode() == 6;
  if (menu) {
    if (!demoRestart) menu->FadeBackground(false, 0.1f, 0.0f);
    menu->PopAllComponents();
  }
  dofFading_ = false;
  // Needed even when the pause ends in mid-fade: Update has been overwriting the settings since
  // the first frame.
  if (KGRAPHICS::PostProcess* post = KGRAPHICS::PostProcess::GetInstance()) post->RestoreDepthOfField();
  // On again only for a player who had it on.
  auto* shooter = shooterWasOn_ ? dynamic_cast<KGAME::ObjectShooter*>(
                                      FindClientComponent("Debug.DevMenu.ObjectShooter"))
                                : nullptr;
  if (shooter) shooter->SetEnabled(true);
  shooterWasOn_ = false;
}

// Dropped here and not in OnExit, which still needs the pointer to unsubscribe.
void PauseState::OnDeactivate(const KENGINE::FrameRecord&) { gameRules_ = nullptr; }

// ---------------------------------------------------------------------------

void PostRaceState::OnEnter(const KENGINE::FrameRecord& frame) {
  // Starts the chain that Update carries on: the end camera for its length, then the pit camera,
  // then the way out. All timers and once-only flags start over, so a later entry runs the whole
  // chain again.
  GameStateBase::OnEnter(frame);
  menuShown_ = false;
  pitStarted_ = false;
  pitPhase_ = false;
  pitObjectsFound_ = false;
  pitObjectsRebound_ = false;
  pitElapsedMs_ = 0;
  continued_ = false;
  pitDirector_ = nullptr;
  if (MasterMenu* menu = Menu()) {
    menu->PopAllComponents();
    menu->PushComponent(IngameMasterMenu::PostRace);
  }
  // The end camera is viewport 0's "EndCameraDirector"; with no viewport
  // manager there is none and its time is 0.
  KGAME::EndCameraDirector* end = RACECAMERAS::StartEndCamera(*this);
  // With no end camera the time is 0, and the first Update goes straight to the pit camera.
  endCameraMs_ = end ? int32_t(end->GetLength()) : 0;
}

MasterMenu* PostRaceState::Menu() const { return FLOWSTATE::FindMasterMenu(*this); }

void PostRaceState::SetupPitCamera() {
  // The pit camera is the viewports' "ResultsCutsceneDirector" on the
  // level's pit markers; without a viewport manager there is none and the
  // results follow all the same.
  pitDirector_ = RACECAMERAS::StartResultsCutscene(*this, "pitcamera", &pitObjectsFound_);
  // Set before the early return below, so the clock towards the results runs even where the level
  // has no pit markers.
  pitPhase_ = true;
  pitObjectsRebound_ = false;
  pitElapsedMs_ = 0;
  // The player's car drives off from the pit target under the pit camera,
  // its own again: the AI took it over at the finish.
  KCORE::Matrix4 target;
  auto* car = FindClientComponent<KGAME::Car>("Cars.Car0");
  auto* controller = FindClientComponent<KGAME::BaseController>("Cars.Car0.BaseController");
  // Everything is checked before the car is touched: if one piece is missing, the AI keeps driving
  // it.
  if (!car || !controller || !pitObjectsFound_ || !pitDirector_ || !pitDirector_->GetTargetTransform(&target)) return;
  // The AI gives the car back first, so the forced throttle starts on a controller that is the
  // player's again.
  if (auto* ai = FindClientComponent<KAI::AIControlsHuman>("Cars.Car0.AIControlsHuman")) ai->ReturnControl();
  controller->StartForcedThrottle();
  car->ResetAt(target.GetTranslation(), target, 0.0f);
}

void PostRaceState::TryContinue() {
  // Called every frame once the pit time is up, so the flag lets only one transition out. A
  // network race keeps trying until the rules say the race has finished, and then leaves by its
  // own transition.
  if (continued_) return;
  if (!RaceEndIsNetwork(*this)) {
    continued_ = true;
    FireTransition("Continue");
  } else if (ReadRaceFlag(*this, RaceEndRaceFinishedPath())) {
    continued_ = true;
    FireTransition("ContinueNoSave");
  }
}

void PostRaceState::Update(const KENGINE::FrameRecord& frame) {
  const uint32_t elapsed = FLOWSTATE::ElapsedMs(frame);
  // The fade begins while the end camera still runs, once less than kMenuFadeMs of it is left, so
  // the screen is dark by the cut to the pit.
  if (endCameraMs_ < kMenuFadeMs && !menuShown_) {
    if (MasterMenu* menu = Menu()) menu->FadeBackground(true, 0.3f, 1.0f);
    menuShown_ = true;
  }
  // Signed on purpose: 10 ms left and a frame of 16 ms give -6, which is why the test below is for
  // 0 or less.
  if (endCameraMs_ > 0) endCameraMs_ -= static_cast<int32_t>(elapsed);
  if (endCameraMs_ <= 0 && !pitStarted_) {
    pitStarted_ = true;
    SetupPitCamera();
  }
  if (pitPhase_) {
    // The frame that sets up the pit camera already counts here. With frames of 33 ms the clock
    // reads 33, 66, 99, 132, so the one rebinding comes in the fourth.
    pitElapsedMs_ += elapsed;
    if (pitElapsedMs_ >= kPitContinueMs) TryContinue();
    if (pitObjectsFound_ && pitDirector_ && pitElapsedMs_ >= 101 && !pitObjectsRebound_) {
      pitObjectsRebound_ = true;
      RACECAMERAS::RebindResultsCutscene(*this, "pitcamera");
    }
  }
}

void PostRaceState::OnExit(const KENGINE::FrameRecord&) {
  if (MasterMenu* menu = Menu()) menu->PopAllComponents();
}

// ---------------------------------------------------------------------------

void RaceResultsState::OnEnter(const KENGINE::FrameRecord& frame) {
  GameStateBase::OnEnter(frame);
  if (MasterMenu* menu = Menu()) {
    menu->FadeBackground(false, 0.3f, 0.0f);
    menu->PopAllComponents();
    menu->PushComponent(IngameMasterMenu::Results);
  }
  Entered.Fire();
  gameRules_ = FindClientComponent("GameRules");
  network_ = RaceEndIsNetwork(*this);
  restartRequested_ = false;
  // A network race's results take no key: they close on every machine at
  // once when the server's post-race countdown ends. The first machine to
  // show them starts it (the server takes the first request alone); nothing
  // else does, and the screen would stay for good. A machine that comes to
  // its results after that countdown ran out leaves them at once.
  if (auto* rules = dynamic_cast<KGAME::GameRules*>(gameRules_); network_ && rules) rules->StartPostRaceCountdown();
  // Goes through the handler again, which leaves only if the machine already names this state as
  // current during its entry.
  if (network_ && countdownFinished_) OnCountdownFinished();
}

bool RaceResultsState::HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) {
  MasterMenu* menu = Menu();
  if (network_) return false;
  // The menu's answer is ignored, so A, Start and X work below even when the menu made use of
  // them.
  if (menu) menu->HandleInput(frame, event);
  if (event.type != KCORE::InputEvent::ControlDown) return false;
  if (event.control == RACEINPUT::kPadA || event.control == RACEINPUT::kPadStart) {
    // Both events go out before the transition; Leaving is linked to the pause component's resume.
    ExitingRace.Fire();
    Leaving.Fire();
    FireTransition("ExitRace");
    return true;
  }
  if (event.control == RACEINPUT::kPadX) {
    // X only notes the wish, and only while this state is current; the next Update fires the
    // transition. The press counts as handled either way.
    if (GetMachine() && GetMachine()->GetCurrent() == this) {
      Leaving.Fire();
      restartRequested_ = true;
    }
    return true;
  }
  return false;
}

void RaceResultsState::Update(const KENGINE::FrameRecord&) {
  if (!restartRequested_) return;
  // Cleared before the events fire, so one press gives one restart.
  restartRequested_ = false;
  RestartDone.Fire();
  FireTransition("RestartRace");
}

MasterMenu* RaceResultsState::Menu() const { return FLOWSTATE::FindMasterMenu(*this); }

void RaceResultsState::OnCountdownFinished() {
  // Heard before this machine reached its results: kept for their entry.
  if (!GetMachine() || GetMachine()->GetCurrent() != this) {
    countdownFinished_ = true;
    return;
  }
  // Cleared before leaving, or the next race's results would close as soon as they opened.
  countdownFinished_ = false;
  FireTransition("ExitRace");
}

void RaceResultsState::OnExit(const KENGINE::FrameRecord&) {
  countdownFinished_ = false;
  MasterMenu* menu = Menu();
  if (menu) menu->PopAllComponents();
}

// ---------------------------------------------------------------------------

void WaitForOthersState::OnEnter(const KENGINE::FrameRecord&) {
  gameRules_ = FindClientComponent("GameRules");
  viewportManager_ = FindClientComponent("Client.ViewportManager");
  network_ = RaceEndIsNetwork(*this);
  // Used in a network race alone, and it starts to run down only once the finish flag is seen.
  delayMs_ = kDelayMs;
  director_ = RACECAMERAS::StartResultsCutscene(*this, "resultcamera", nullptr);
  fired_ = false;
}

void WaitForOthersState::Update(const KENGINE::FrameRecord& frame) {
  // The finish is announced once. A local race leaves in the very frame the flag is seen; a
  // network race first uses up the delay, so 10 ms left and a frame of 16 ms give -6 and it goes.
  if (fired_ || !ReadRaceFlag(*this, RaceEndRaceFinishedPath())) return;
  if (network_) {
    delayMs_ -= static_cast<int32_t>(FLOWSTATE::RealElapsedMs(frame));
    if (delayMs_ >= 1) return;
  }
  fired_ = true;
  FireTransition("FinishRace");
}
