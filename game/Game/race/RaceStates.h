#pragma once
// The race states: the in-game parent, the pre-race view with its hand-over
// to the start, the racing sub-state with its three timers, the pause menu,
// the post-race cameras, the results and the wait for the other network
// players. The load rules connect components to their events by path
// ("IngameState.PreRace", "IngameState.InRace", ...), so the events are
// fixed members named by the moment they fire.

#include <cstdint>

#include "flow/GameStateBase.h"
#include "kengine/component/Event.h"

namespace KGAME {
class IngameMasterMenu;
class MasterMenu;
}  // namespace KGAME
using KGAME::IngameMasterMenu;
using KGAME::MasterMenu;

class EventSettings;
namespace KENGINE {
class GameComponent;
}
namespace KGAME {
class GameRules;
class ResultsCutsceneDirector;
}

// Input the race states test: kinds, pad inputs (the keyboard controller
// maps keys onto the same ids), driving actions and virtual-key codes.
namespace RACEINPUT {
constexpr uint32_t kPadA = 0;
constexpr uint32_t kPadX = 2;
constexpr uint32_t kPadStart = 8;
constexpr uint32_t kActionReverseCamera = 9;
constexpr uint32_t kActionPause = 11;
constexpr uint32_t kKeyF1 = 0x70;
}  // namespace RACEINPUT

// A game-level value of the race's components read by path below the
// client's base path ("GameRules.RaceFinished"); false when absent.
bool ReadRaceFlag(const GameStateBase& state, const KCORE::PropertyPath& relative);

// The parent of the race sub-states.
class IngameState : public GameStateBase {
 public:
  static constexpr const char* kClassName = "IngameState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  bool IsFriendMatch() const { return friendMatch_; }

 private:
  bool friendMatch_ = false;
};

class PreRaceState : public GameStateBase {
 public:
  KENGINE::Event Entered;
  KENGINE::Event Continuing;

  static constexpr const char* kClassName = "PreRaceState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;
  // Leaves the pre-race view for the race: the input, a join request, the
  // skip flag and, in network races, the start countdown call it.
  void Continue();
  float GetElapsedMs() const { return elapsedMs_; }
  bool IsNetwork() const { return network_; }

 protected:
  bool OnJoinMultiplayer(const void* invitation) override;

 private:
  void SetupResultCamera();

  KGAME::ResultsCutsceneDirector* director_ = nullptr;
  // Looked up at each use: a program shutting down in this state releases
  // the menu it found on entry.
  MasterMenu* Menu() const;
  bool resultCameraFound_ = false;
  bool cameraSequence_ = false;
  bool cameraRebound_ = false;
  float elapsedMs_ = 0.0f;
  bool network_ = false;
};

class InRaceSubState : public GameStateBase {
 public:
  static constexpr int32_t kStartCameraMs = 500;
  static constexpr int32_t kMinSecondTimerMs = 500;
  static constexpr int32_t kRequestGuardMs = 1000;

  KENGINE::Event Entered;
  KENGINE::Event Exited;
  // The editor's test drive starts; also the end of the start sequence the
  // race start runs.
  KENGINE::Event StartSequenceStarted;
  // The start camera takes over (once per viewport).
  KENGINE::Event RaceStarting;
  KENGINE::Event CamerasReturned;
  // The first timer ran out: the countdown starts.
  KENGINE::Event CountdownStarted;
  // The second timer ran out: the race is on.
  KENGINE::Event CountdownFinished;

  static constexpr const char* kClassName = "InRaceSubState";
  const char* GetTypeName() const override { return kClassName; }
  // While entered, the game ticks the state: the start timers run down by
  // each game tick's step. A frame reads the finish flag and, in an editor
  // game, leaves for the editor once the timers have run out.
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnGameTick(const KENGINE::FrameRecord& tick) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  // Leaving forgets the state's input components: the flag goes with them,
  // so the next visit (the next race, a restart) attaches them again.
  void OnDeactivate(const KENGINE::FrameRecord& frame) override;
  bool OnInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;

  // Clears the components-attached flag and fires "Pause".
  virtual void RequestPause();
  // The race has started: the start sequence runs and the first timer starts.
  void OnRaceStarted();
  // The game rules' race-finished event.
  void OnRaceFinished(bool finished);
  // The start camera's completion, with its flag.
  void OnCamerasReturned(bool returned);

  // The second timer's length for a countdown: countdown - 500, at least 500.
  static int32_t SecondTimerLength(int32_t countdownMs);
  int32_t GetFirstTimer() const { return firstTimer_; }
  int32_t GetSecondTimer() const { return secondTimer_; }
  int32_t GetSecondTimerLength() const { return secondTimerLength_; }
  int32_t GetThirdTimer() const { return thirdTimer_; }
  bool AreComponentsAttached() const { return componentsAttached_; }

 protected:
  void OnReturnToTitleScreen() override;
  void OnForceReturnToTitleScreen() override;
  bool OnJoinMultiplayer(const void* invitation) override;
  void AttachInputComponents(bool force);

 private:
  void RunTestDriveSetup();
  // The start cameras of the viewports take over; false without any.
  bool StartStartCameras();
  void Finish();
  // In an editor game: fires "AdvancedMode", once per entry.
  void EnterEditorOnce();
  void AddRaceFinishedListener();
  void RemoveRaceFinishedListener();

  bool componentsAttached_ = false;
  KENGINE::GameComponent* grabber_ = nullptr;
  KGAME::GameRules* gameRules_ = nullptr;
  KCORE::PropertyPath positionTracker_;
  bool secondTimerEventFired_ = false;
  int32_t firstTimer_ = 0;
  bool firstTimerExpired_ = false;
  int32_t secondTimer_ = 0;
  int32_t secondTimerLength_ = kMinSecondTimerMs;
  bool secondTimerExpired_ = false;
  int32_t thirdTimer_ = 0;
  bool finishFired_ = false;
  bool editorEntered_ = false;
  // The start cameras show until the first timer runs out.
  bool startCamerasShown_ = false;
};

// The in-game editor of an editor game, entered from the in-race state once
// the start is over: the grabber takes the view, with the race's input
// components attached (the test drive drives the car). Coming back from the
// pause menu leaves the editor as it was, a test drive included.
class AdvancedModeState : public InRaceSubState {
 public:
  static constexpr const char* kClassName = "AdvancedModeState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  // No start timers and no finish: the editor runs until it is left.
  void Update(const KENGINE::FrameRecord&) override {}
  void OnGameTick(const KENGINE::FrameRecord&) override {}
  // Tells the pause menu to hand back here, then fires "Pause".
  void RequestPause() override;
  // The next entry is the pause menu handing back.
  void ResumeFromPause() { resuming_ = true; }

 private:
  bool resuming_ = false;
};

class PauseState : public GameStateBase {
 public:
  KENGINE::Event Entered;
  KENGINE::Event Exited;
  KENGINE::Event ResetCarRequested;
  KENGINE::Event RestartingRace;
  KENGINE::Event EnableAIRequested;
  KENGINE::Event DisableAIRequested;

  static constexpr const char* kClassName = "PauseState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  void OnDeactivate(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;
  void OnRaceFinished(bool finished);
  // The quit pop-up's answer (button 0 yes, 1 no).
  void OnQuitAnswer(int kind, int button);
  bool IsRestarting() const { return restart_; }
  float GetDepthOfFieldFade() const { return dofValue_; }
  // Paused from the editor: resuming fires "AdvancedMode" instead of "Back".
  void ReturnToEditorOnResume() { toEditor_ = true; }

 private:
  void Resume();
  void AskQuit();
  // The screen this pause shows: the editor's own when the menu has one,
  // else the race's (the editor's entries are empty unless a screen was
  // added for them, and an empty one would leave nothing to resume with).
  uint32_t PauseScreen(const MasterMenu* menu) const;

  KGAME::GameRules* gameRules_ = nullptr;
  KCORE::PropertyPath positionTracker_;
  KENGINE::GameComponent* viewportManager_ = nullptr;
  // Looked up at each use: a program shutting down in this state releases
  // the menu it found on entry.
  MasterMenu* Menu() const;
  KENGINE::GameComponent* grabber_ = nullptr;
  KENGINE::GameComponent* objectShooter_ = nullptr;
  bool shooterWasOn_ = false;  // switched off while paused
  bool restart_ = false;
  bool listenerAdded_ = false;
  bool dofFading_ = false;
  float dofValue_ = 0.0f;
  bool editor_ = false;
  bool toEditor_ = false;
};

class PostRaceState : public GameStateBase {
 public:
  static constexpr int32_t kMenuFadeMs = 501;
  static constexpr uint32_t kPitContinueMs = 1000;

  static constexpr const char* kClassName = "PostRaceState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  bool IsInPitPhase() const { return pitPhase_; }
  uint32_t GetPitElapsedMs() const { return pitElapsedMs_; }

 private:
  void SetupPitCamera();
  void TryContinue();

  KGAME::ResultsCutsceneDirector* pitDirector_ = nullptr;
  // Looked up at each use: a program shutting down in this state releases
  // the menu it found on entry.
  MasterMenu* Menu() const;
  int32_t endCameraMs_ = 0;
  bool menuShown_ = false;
  bool pitStarted_ = false;
  bool pitPhase_ = false;
  bool pitObjectsFound_ = false;
  bool pitObjectsRebound_ = false;
  uint32_t pitElapsedMs_ = 0;
  bool continued_ = false;
};

class RaceResultsState : public GameStateBase {
 public:
  KENGINE::Event Entered;
  KENGINE::Event RestartDone;
  // Fired when the results close, by leaving or by a restart request.
  KENGINE::Event Leaving;
  // Fired when the results are left for the menus.
  KENGINE::Event ExitingRace;

  static constexpr const char* kClassName = "RaceResultsState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;
  void OnExit(const KENGINE::FrameRecord& frame) override;
  bool HandleInput(const KENGINE::FrameRecord& frame, const KCORE::InputEvent& event) override;
  // The end countdown of a network race leaves the results.
  void OnCountdownFinished();

 private:
  KENGINE::GameComponent* gameRules_ = nullptr;
  // Looked up at each use: a program shutting down in this state releases
  // the menu it found on entry.
  MasterMenu* Menu() const;
  bool restartRequested_ = false;
  bool network_ = false;
  // The end countdown ran out before this machine showed its results.
  bool countdownFinished_ = false;
};

class WaitForOthersState : public GameStateBase {
 public:
  static constexpr int32_t kDelayMs = 5000;
  static constexpr const char* kClassName = "WaitForOthersState";
  const char* GetTypeName() const override { return kClassName; }
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

 private:
  KENGINE::GameComponent* gameRules_ = nullptr;
  KENGINE::GameComponent* viewportManager_ = nullptr;
  KGAME::ResultsCutsceneDirector* director_ = nullptr;
  bool fired_ = false;
  bool network_ = false;
  int32_t delayMs_ = kDelayMs;
};
