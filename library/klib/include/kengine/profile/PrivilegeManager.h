#pragma once
// Guards the game flow's transitions with user rights. A game state names
// in "RequiredPrivileges" the rights a player needs while it is active
// ("Online", "ServerOnline", "Chat"). Before a transition the rights of its
// target are checked (a missing one is shown to the player, who may sign in
// or connect, and the transition runs or is refused); after it, a right the
// old screens needed and that was lost is reported; every frame the rights
// of the current screens are checked, and a lost one walks the game back
// screen by screen until they are held again. Five stacked state maps make
// the decisions; the user-facing work runs as jobs of the profile manager's
// ring, one at a time, on the main thread. The game fills in the hooks that
// touch its states and overlay, and creates the rights.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "kcore/statemachine/StateMaps.h"
#include "kcore/text/String.h"
#include "kengine/profile/ProfileSubSystem.h"

namespace KENGINE {

class PrivilegeManager;
class ProfileManager;

// An asynchronous task run before a transition: its steps in order, each
// reporting success to a continuation; a failure takes the error way.
struct AsyncTask {
  using Continuation = std::function<void(bool succeeded)>;
  using Step = std::function<void(const Continuation& done)>;
  std::vector<Step> steps;
  std::size_t cursor = 0;
};

class PrivilegeManagerContext;

// One user right.
class Privilege {
 public:
  explicit Privilege(const char* name) : name_(name ? name : "") {}
  virtual ~Privilege() = default;
  Privilege(const Privilege&) = delete;
  Privilege& operator=(const Privilege&) = delete;

  const KCORE::String& GetName() const { return name_; }
  // Whether the active profile holds it now.
  virtual bool IsHeld() const = 0;
  // Tells the player that a screen needs it: sends "ShowMessage", then opens
  // a popup whose buttons send the answer later.
  virtual void OnMissing(PrivilegeManagerContext& context) = 0;
  // Tells the player that it was lost ("ShowMessage" and a popup), or
  // answers "Ignore" at once.
  virtual void OnLost(PrivilegeManagerContext& context) = 0;

 private:
  KCORE::String name_;
};

class PrivilegeManagerContext : public statemap::FSMContext {
 public:
  enum class Event {
    Back,
    CheckChangeErrors,
    ConnectOnline,
    Continue,
    DroppedPrivilegeError,
    Error,
    Ignore,
    Ok,
    PrivilegeChangeError,
    PrivilegeEnterError,
    Process,
    RunJob,
    ShowMessage,
    SignedOut,
    StartTransition,
    StopRunJob,
    Success,
    ToPreviousScreen,
    TransitionDone,
  };
  using Completion = ProfileSubSystem::Completion;

  explicit PrivilegeManagerContext(PrivilegeManager& owner);
  // Enters the start state PrivilegeDefaultMap::Idle.
  void EnterStartState();

  // An event without arguments (the error events carry theirs below).
  void Send(Event event);
  // The subsystem's poll.
  void Process() { Send(Event::Process); }
  void PrivilegeChangeError(Completion completion, Privilege* right);
  void DroppedPrivilegeError(Completion completion, Privilege* right);
  void PrivilegeEnterError(Privilege* right);

  PrivilegeManagerState* GetCurrentState() const;
  const std::vector<PrivilegeManagerState*>& GetStack() const { return stack_; }
  // The event being handled ("" between events).
  const char* GetTransition() const { return transition_; }
  PrivilegeManager& GetOwner() const { return owner_; }
  static const char* NameOf(Event event);

 private:
  struct Arguments {
    Completion completion;
    Privilege* right = nullptr;
  };
  void Handle(Event event, Arguments arguments);
  void Dispatch(Event event, Arguments& arguments);
  void To(PrivilegeManagerState* next);
  void Push(PrivilegeManagerState* next);
  void PopSend(Event event);
  void Entry(PrivilegeManagerState* state);

  PrivilegeManager& owner_;
  std::vector<PrivilegeManagerState*> stack_;
  const char* transition_ = "";
};

class PrivilegeManager : public ProfileSubSystem {
 public:
  using Completion = ProfileSubSystem::Completion;
  // Performs the named transition.
  using DoneDelegate = std::function<void(const KCORE::String& transition)>;
  // Drops the game flow's request.
  using RefusedDelegate = std::function<void()>;

  // Jobs go into the ring of `profiles` (the one profile manager when null).
  explicit PrivilegeManager(ProfileManager* profiles = nullptr);
  // The context first, then the rights.
  ~PrivilegeManager() override;

  // Discards the context with its stack and starts a new one in Idle; the
  // pending-transition flag is cleared.
  void Reset() override;

  // ---- The game flow, when a transition is fired.
  // Emptied; the flow fills them with the target's (and the error target's)
  // required rights.
  std::vector<KCORE::String>& GetTargetPrivileges();
  std::vector<KCORE::String>& GetErrorTargetPrivileges();
  // A request that arrives while no state of the maps takes one (a
  // transition or a message already under way) is refused at once through
  // its own refused delegate, so the game flow never waits for it; one that
  // replaces a deferred request refuses the deferred one.
  virtual void RequestTransition(AsyncTask* task, const KCORE::String& transition,
                                 const KCORE::String& errorTransition, bool force, DoneDelegate done,
                                 RefusedDelegate refused);
  const std::vector<KCORE::String>& GetTargetList() const { return target_; }
  const std::vector<KCORE::String>& GetErrorTargetList() const { return errorTarget_; }
  // Whether the current state takes a "StartTransition".
  bool TakesTransitionRequests() const;

  // ---- The profile manager: once a frame.
  void Update();
  // Read by the friends component.
  bool HasChangeError() const { return changeError_; }
  // A game state's own profile work during a walk back.
  virtual void RunJob();
  virtual void StopRunJob();
  // Whether there is an active profile and it is signed in (a task's steps
  // run only then).
  virtual bool IsProfileSignedIn() const;

  // ---- Operations of the maps.
  virtual void RunTransition();
  virtual void UpdateRequiredPrivileges();
  virtual void CheckEnterPrivileges();
  virtual void RefuseTransition();
  virtual void EnterPrivilege(Completion completion, Privilege* right);
  virtual void ReportChangedPrivilege(Completion completion, Privilege* right);
  virtual void ReportDroppedPrivilege(Completion completion, Privilege* right);
  virtual void GoBack() = 0;
  virtual void OnToPreviousScreen() = 0;
  virtual void OnPrivilegesRestored() = 0;
  virtual void CloseMessage() = 0;
  virtual void OnEnterRefused() = 0;
  void CheckChangeErrors();
  void CheckDroppedPrivileges();
  void CheckAgain();
  bool AreRequiredPrivilegesHeld() const;
  void ReplayPendingTransition();
  void SetPendingTransition() { pendingTransition_ = true; }
  void QueueEnterJob(Privilege* right);
  void QueueChangeErrorJob(Completion completion, Privilege* right);
  void QueueDroppedJob(Completion completion, Privilege* right);
  void QueueContinueJob();
  bool IsForced() const { return force_; }

  // Owned from here on; checked in the order added.
  void AddPrivilege(std::unique_ptr<Privilege> right);
  const std::vector<std::unique_ptr<Privilege>>& GetPrivileges() const { return rights_; }
  PrivilegeManagerContext& GetContext() { return *context_; }
  // For answers that come later (a popup's button): sends the event to the
  // context current then; nothing once the manager is gone.
  std::function<void()> MakeAnswer(PrivilegeManagerContext::Event event) const;
  const std::vector<KCORE::String>& GetCurrentPrivileges() const { return current_; }
  bool HasPendingTransition() const { return pendingTransition_; }
  ProfileManager* GetProfileManager() const;

 private:
  void CreateContext();
  void OnTransitionStepDone(bool succeeded);
  void FinishTransition(const KCORE::String& transition);
  bool IsIn(const Privilege& right, const std::vector<KCORE::String>& list) const;
  void AddJob(std::function<void()> start, Completion completion);

  ProfileManager* profiles_;
  std::shared_ptr<PrivilegeManager*> self_;
  std::vector<std::unique_ptr<Privilege>> rights_;
  std::unique_ptr<PrivilegeManagerContext> context_;
  std::unique_ptr<StateMachineProcessor<PrivilegeManagerContext>> processor_;
  std::vector<KCORE::String> current_;
  std::vector<KCORE::String> target_;
  std::vector<KCORE::String> errorTarget_;
  AsyncTask* task_ = nullptr;
  KCORE::String transition_;
  KCORE::String errorTransition_;
  bool force_ = false;
  DoneDelegate done_;
  RefusedDelegate refused_;
  bool pendingTransition_ = false;
  bool useErrorList_ = false;
  bool changeError_ = false;
};

}  // namespace KENGINE
