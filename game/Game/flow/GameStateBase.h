#pragma once
// The base of every game-level state: firing a named transition through the
// privilege manager with the optional tasks that run before it (the "Save"
// task), the menu-music link on entry, the audio state from the state's
// attributes, and the three requests (back to the title screen, forced, join
// a multiplayer game) that profile, privilege and friends send to the flow.

#include <functional>
#include <vector>

#include "flow/GameContext.h"
#include "kcore/text/String.h"
#include "kengine/profile/PrivilegeManager.h"
#include "kengine/engine/GameEngineState.h"

class Game;
class GameStateBase;
class ProfileManagerComponent;

// Sets the sound engine's state group from a state's "AudioStateGroup" and
// "AudioState" attributes.
class AudioStateHelper {
 public:
  // True when the state carried either attribute and "Engine.Audio" exists.
  static bool ApplyAudioState(const KENGINE::GameEngineState& state);
};

// An asynchronous task that may run before a transition: its steps run one
// after the other, each reporting success or failure to its continuation.
// A named task the privilege manager runs before a transition.
struct GameTask : KENGINE::AsyncTask {
  KCORE::String name;
};

class GameStateBase : public KENGINE::GameEngineState {
 public:
  static constexpr const char* kTitleScreenName = "Title Screen";

  GameStateBase();
  ~GameStateBase() override;

  const char* GetTypeName() const override { return "GameStateBase"; }

  // Fires the named transition: through the privilege manager when there is
  // one (it may run a task first), otherwise at once. Ignored while an
  // earlier request of this state waits. The flag skips the privilege
  // comparison (title requests, deferred "LoadingFinished").
  void FireTransition(const char* name, bool flag = false);
  bool IsFiring() const { return firing_; }
  // Where the named transition of this state leads (through its links), or
  // null.
  KCORE::StateBase* TransitionTarget(const char* name) const;
  // True when the innermost active state of the game flow is named exactly
  // "Title Screen".
  bool IsAtTitleScreen() const;

  // Requests from outside, made on the top-level current state and passed
  // down to the innermost active one.
  virtual void ReturnToTitleScreen();
  // Goes back one screen: the innermost active state reacts; the base, when
  // it is that state, returns to the title screen (forced).
  virtual void Back();
  virtual void ForceReturnToTitleScreen();
  virtual bool JoinMultiplayer(const void* invitation);

  // Every derived entry calls this first: holds "Audio.Menu" and tells it
  // the state's name.
  void OnEnter(const KENGINE::FrameRecord& frame) override;
  void PreEnter(const KENGINE::FrameRecord& frame) override;
  // One game tick of the client, for a state the game ticks
  // (`Game::SetTickedState`); frames still come through `Update`.
  virtual void OnGameTick(const KENGINE::FrameRecord& /*tick*/) {}

  // The sorted, duplicate-free privileges of the state and of every game
  // state it is nested in ("RequiredPrivileges", comma-separated).
  static std::vector<KCORE::String> RequiredPrivileges(const KCORE::StateBase* state);
  // The attribute as written in the flow, or empty.
  KCORE::String GetAttribute(const char* name) const;
  void SetAttribute(const char* name, const char* value) { SetTaggedValue(name, value); }

  const std::vector<GameTask>& GetTasks() const { return tasks_; }
  std::vector<GameTask>& GetTasks() { return tasks_; }
  // Runs the first step of the named task (the one the state's transitions
  // name) with the continuation; without such a task the continuation is
  // told of a failure at once.
  void RunTaskStep(const char* name, const GameTask::Continuation& done);

  // What the states reach through the context; null when absent.
  GameContext* GetGameContext() const;
  Game* GetGame() const;
  KENGINE::GameComponent* FindClientComponent(const char* path) const;
  template <class T>
  T* FindClientComponent(const char* path) const {
    return dynamic_cast<T*>(FindClientComponent(path));
  }
  ProfileManagerComponent* GetProfileManager() const;

  // The state whose machine runs this one, as a game state; null at the top.
  GameStateBase* GetEnclosingGameState() const;
  // The innermost active state under this machine's current object.
  static KCORE::StateBase* InnermostActive(KCORE::StateMachine* machine);
  // True while the machine runs a transition into or out of this state.
  bool IsTransitionRunning() const { return GetIncomingTransition() != nullptr; }

 protected:
  // The three requests at the innermost state itself.
  virtual void OnReturnToTitleScreen();
  virtual void OnForceReturnToTitleScreen();
  virtual bool OnJoinMultiplayer(const void* invitation);
  // The fire callback: clears the firing flag and fires the named
  // transition (telling the menu music first).
  void FireNow(const char* name);

 private:
  // The "Save" task's single step.
  void SaveStep(const GameTask::Continuation& done);

  KENGINE::GameComponent* menuMusic_ = nullptr;
  std::vector<GameTask> tasks_;
  bool firing_ = false;
};

// Registered state creators by name; the four development names are made
// as this class.
class DisabledState : public GameStateBase {
 public:
  const char* GetTypeName() const override { return "DisabledState"; }
};

// Stands for a front-end or race state whose class is not built yet, so that
// every name of the flow can be created: it behaves as the base.
class PendingGameState : public GameStateBase {
 public:
  const char* GetTypeName() const override { return "PendingGameState"; }
};
