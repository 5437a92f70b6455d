/*
 * Guards the game's transitions with privileges by running a state machine with a stack of maps.
 * An event goes through Handle to Dispatch, which picks the reaction from the current state and
 * moves with To, Push or PopSend; Entry then calls back into the manager, whose checks send the
 * next event, often before the first call has returned. The manager keeps three name lists: the
 * rights in force (current_), those the next screen wants (target_) and those wanted if a step
 * fails (errorTarget_). Missing rights are reported through jobs queued at the ProfileManager, so
 * a request may finish at once or wait over several updates for an answer.
 */
#include "kengine/profile/PrivilegeManager.h"

#include <algorithm>
#include <cstring>

#include "kcore/debug/Debug.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"

namespace KENGINE {

// ---- The state maps

PrivilegeManagerContext::PrivilegeManagerContext(PrivilegeManager& owner) : owner_(owner) {}

// A fresh context has no state to leave, so this sets the state and runs its entry by hand, where
// To would first call Exit on the current one.
void PrivilegeManagerContext::EnterStartState() {
  SetState(&PrivilegeDefaultMap::Idle);
  Entry(&PrivilegeDefaultMap::Idle);
}

PrivilegeManagerState* PrivilegeManagerContext::GetCurrentState() const {
  return static_cast<PrivilegeManagerState*>(GetState());
}

const char* PrivilegeManagerContext::NameOf(Event event) {
  // Indexed by the enumerator's value, so the order must match Event exactly: value 0 reads "Back"
  // and value 3 "Continue". A new event needs its name at the same position.
  static const char* const kNames[] = {"Back",          "CheckChangeErrors",
                                       "ConnectOnline", "Continue",
                                       "DroppedPrivilegeError", "Error",
                                       "Ignore",        "Ok",
                                       "PrivilegeChangeError", "PrivilegeEnterError",
                                       "Process",       "RunJob",
                                       "ShowMessage",   "SignedOut",
                                       "StartTransition", "StopRunJob",
                                       "Success",       "ToPreviousScreen",
                                       "TransitionDone"};
  return kNames[static_cast<int>(event)];
}

void PrivilegeManagerContext::Send(Event event) { Handle(event, Arguments()); }

void PrivilegeManagerContext::PrivilegeChangeError(Completion completion, Privilege* right) {
  Handle(Event::PrivilegeChangeError, Arguments{std::move(completion), right});
}

void PrivilegeManagerContext::DroppedPrivilegeError(Completion completion, Privilege* right) {
  Handle(Event::DroppedPrivilegeError, Arguments{std::move(completion), right});
}

void PrivilegeManagerContext::PrivilegeEnterError(Privilege* right) {
  Handle(Event::PrivilegeEnterError, Arguments{Completion(), right});
}

void PrivilegeManagerContext::Handle(Event event, Arguments arguments) {
  // Events are sent from inside actions too (a pop passes one down): each
  // keeps its own name while it runs.
  const char* outer = transition_;
  transition_ = NameOf(event);
  Dispatch(event, arguments);
  transition_ = outer;
}

// The state's own Entry runs first, then the manager's action. Many of these actions send an event
// straight away, so the machine may have moved on to another state by the time this returns;
// callers must not rely on the state they entered.
void PrivilegeManagerContext::Entry(PrivilegeManagerState* state) {
  state->Entry(*this);
  PrivilegeManager& o = owner_;
  if (state == &PrivilegeDefaultMap::Idle) {
    // Idle is where a request deferred during a dropped-privilege message gets its turn.
    o.ReplayPendingTransition();
  } else if (state == &PrivilegeDefaultMap::CheckChangeErrors) {
    o.CheckChangeErrors();
  } else if (state == &PrivilegeDefaultMap::RunningTransition || state == &PrivilegeChangeErrorMap::RunningTransition) {
    o.RunTransition();
  } else if (state == &PrivilegeDefaultMap::CheckDroppedPrivileges) {
    o.CheckDroppedPrivileges();
  } else if (state == &CheckPrivilegesMap::Start) {
    o.CheckEnterPrivileges();
  } else if (state == &PrivilegeEnterErrorMap::CheckAgain) {
    o.CheckAgain();
  } else if (state == &PrivilegeChangeErrorMap::ToPreviousScreen) {
    o.OnToPreviousScreen();
  } else if (state == &PrivilegeChangeErrorMap::Processing) {
    o.SetStatus(ProfileSubSystem::StatusBusy);
  } else if (state == &PrivilegeChangeErrorMap::WaitingForTransition) {
    o.GoBack();
  }
}

void PrivilegeManagerContext::To(PrivilegeManagerState* next) {
  GetCurrentState()->Exit(*this);
  // The new state has to be in place before Entry, because an event sent from the entry action is
  // dispatched on the current state.
  SetState(next);
  Entry(next);
}

// The covered state is kept on the stack and gets no Exit, since it is to be resumed later by
// PopSend.
void PrivilegeManagerContext::Push(PrivilegeManagerState* next) {
  stack_.push_back(GetCurrentState());
  SetState(next);
  Entry(next);
}

// Leaves a pushed map and hands its outcome to the state underneath. That state is resumed without
// its Entry, so its entry action does not run again; the event alone tells it how the upper map
// ended.
void PrivilegeManagerContext::PopSend(Event event) {
  GetCurrentState()->Exit(*this);
  if (stack_.empty()) return;  // the bottom map is never popped
  SetState(stack_.back());
  stack_.pop_back();
  Send(event);
}

// An event the current state has no branch for is dropped without a trace. The state is read once
// at the top, and a branch must not depend on it after To, Push or PopSend, as these can run a
// whole chain of nested transitions.
void PrivilegeManagerContext::Dispatch(Event e, Arguments& a) {
  using E = Event;
  PrivilegeManager& o = owner_;
  const PrivilegeManagerState* s = GetCurrentState();
  if (s == nullptr) return;
  const auto busy = [&o] { o.SetStatus(ProfileSubSystem::StatusBusy); };

  // PrivilegeDefaultMap
  if (s == &PrivilegeDefaultMap::Idle) {
    if (e == E::CheckChangeErrors) {
      To(&PrivilegeDefaultMap::CheckChangeErrors);
    } else if (e == E::StartTransition) {
      // A forced request skips the test of the rights in force and the enter check here, and the
      // dropped check once it is done.
      if (o.IsForced()) {
        To(&PrivilegeDefaultMap::RunningTransition);
      } else if (o.AreRequiredPrivilegesHeld()) {
        // The lower state is entered first so that the pushed map has somewhere to pop back to.
        // This pairing works because Entry has no manager action for the lower state; one that
        // sent an event would move the machine before the Push. The same holds for the other To
        // and Push pairs in this function.
        To(&PrivilegeDefaultMap::NormalTransitionCheckPrivileges);
        Push(&CheckPrivilegesMap::Start);
      } else {
        // A right of the present screen is already gone. The machine stays in Idle, where the next
        // CheckChangeErrors event can report the loss.
        o.RefuseTransition();
      }
    }
  } else if (s == &PrivilegeDefaultMap::CheckChangeErrors) {
    if (e == E::Success) {
      To(&PrivilegeDefaultMap::Idle);
    } else if (e == E::PrivilegeChangeError) {
      o.QueueChangeErrorJob(a.completion, a.right);
      To(&PrivilegeDefaultMap::PrivilegeChangeError);
      Push(&PrivilegeChangeErrorMap::Start);
    }
  } else if (s == &PrivilegeDefaultMap::NormalTransitionCheckPrivileges) {
    if (e == E::Success) {
      To(&PrivilegeDefaultMap::RunningTransition);
    } else if (e == E::Error) {
      // The enter check ended in Error, so the requester is told before Idle is entered; Idle may
      // start a deferred request at once.
      o.RefuseTransition();
      To(&PrivilegeDefaultMap::Idle);
    }
  } else if (s == &PrivilegeDefaultMap::RunningTransition) {
    if (e == E::TransitionDone) {
      if (o.IsForced()) {
        o.UpdateRequiredPrivileges();
        To(&PrivilegeDefaultMap::Idle);
      } else {
        To(&PrivilegeDefaultMap::CheckDroppedPrivileges);
      }
    }
  } else if (s == &PrivilegeDefaultMap::CheckDroppedPrivileges) {
    if (e == E::Success) {
      // current_ may be replaced only now: CheckDroppedPrivileges compares the old list with the
      // new one, and an earlier update would leave nothing to find.
      o.UpdateRequiredPrivileges();
      To(&PrivilegeDefaultMap::Idle);
    } else if (e == E::DroppedPrivilegeError) {
      // The transition has already happened, so the new list comes into force even though a right
      // was lost on the way; the message is merely information about the old one.
      o.UpdateRequiredPrivileges();
      o.QueueDroppedJob(a.completion, a.right);
      To(&PrivilegeDefaultMap::DroppedPrivilegeError);
      Push(&DroppedPrivilegeMessageMap::Start);
    }
  } else if (s == &PrivilegeDefaultMap::DroppedPrivilegeError || s == &PrivilegeDefaultMap::PrivilegeChangeError) {
    if (e == E::Success) {
      // Turns the outcome of the popped message map into the status of this subsystem before going
      // back to Idle.
      o.SetStatus(ProfileSubSystem::StatusSucceeded);
      To(&PrivilegeDefaultMap::Idle);
    } else if (e == E::Error) {
      o.SetStatus(ProfileSubSystem::StatusFailed);
      To(&PrivilegeDefaultMap::Idle);
    }

    // CheckPrivilegesMap
  } else if (s == &CheckPrivilegesMap::Start) {
    if (e == E::Success) {
      PopSend(E::Success);
    } else if (e == E::PrivilegeEnterError) {
      // Queues the report first, then sets up two levels: PrivilegeError waits for the result
      // while the pushed map handles the message.
      o.QueueEnterJob(a.right);
      To(&CheckPrivilegesMap::PrivilegeError);
      Push(&PrivilegeEnterErrorMap::Start);
    }
  } else if (s == &CheckPrivilegesMap::PrivilegeError) {
    if (e == E::Success) {
      o.SetStatus(ProfileSubSystem::StatusSucceeded);
      PopSend(E::Success);
    } else if (e == E::Error) {
      o.SetStatus(ProfileSubSystem::StatusFailed);
      PopSend(E::Error);
    }

    // PrivilegeEnterErrorMap
  } else if (s == &PrivilegeEnterErrorMap::Start) {
    if (e == E::ShowMessage) To(&PrivilegeEnterErrorMap::ShowMessage);
    else if (e == E::Ignore) PopSend(E::Success);
    else if (e == E::Process) busy();
  } else if (s == &PrivilegeEnterErrorMap::ShowMessage) {
    if (e == E::Ok) {
      // Ok goes on without the right. Success pops to PrivilegeError, which sets StatusSucceeded
      // and pops again to NormalTransitionCheckPrivileges, which then runs the transition.
      PopSend(E::Success);
    } else if (e == E::Back) {
      // Back takes the other way down: Error sets StatusFailed in PrivilegeError, then reaches
      // NormalTransitionCheckPrivileges, which refuses the transition and returns to Idle.
      o.OnEnterRefused();
      PopSend(E::Error);
    } else if (e == E::ConnectOnline) {
      // The status asks for an online connection; this map then waits in ConnectOnline until
      // Process comes round again, and looks at the rights once more.
      o.SetStatus(ProfileSubSystem::StatusConnectOnline);
      To(&PrivilegeEnterErrorMap::ConnectOnline);
    } else if (e == E::SignedOut) {
      o.CloseMessage();
      PopSend(E::Error);
    } else if (e == E::Process) {
      busy();
    }
  } else if (s == &PrivilegeEnterErrorMap::ConnectOnline) {
    if (e == E::Process) {
      // Busy must be set before To. Entering CheckAgain can find all rights held and run down to
      // StatusSucceeded within the same call, which a later busy() would overwrite.
      busy();
      To(&PrivilegeEnterErrorMap::CheckAgain);
    } else if (e == E::SignedOut) {
      PopSend(E::Error);
    }
  } else if (s == &PrivilegeEnterErrorMap::CheckAgain) {
    if (e == E::Success) PopSend(E::Success);
    else if (e == E::ShowMessage) To(&PrivilegeEnterErrorMap::ShowMessage);
    else if (e == E::Process) busy();

    // PrivilegeChangeErrorMap
  } else if (s == &PrivilegeChangeErrorMap::Start) {
    if (e == E::ShowMessage) To(&PrivilegeChangeErrorMap::ShowMessage);
    else if (e == E::Ignore) PopSend(E::Success);
    else if (e == E::Process) busy();
  } else if (s == &PrivilegeChangeErrorMap::ShowMessage) {
    if (e == E::Ignore) {
      PopSend(E::Success);
    } else if (e == E::ToPreviousScreen) {
      // The right may have come back while the message was open; then nobody has to leave the
      // screen and the map ends with Success.
      if (!o.AreRequiredPrivilegesHeld()) {
        To(&PrivilegeChangeErrorMap::ToPreviousScreen);
      } else {
        o.OnPrivilegesRestored();
        PopSend(E::Success);
      }
    } else if (e == E::StartTransition) {
      // RequestTransition has stored the new request's delegates before sending the event, so this
      // answers the new requester and not an older one. The message stays open.
      o.RefuseTransition();
    } else if (e == E::SignedOut) {
      o.CloseMessage();
      PopSend(E::Error);
    } else if (e == E::Process) {
      busy();
    }
  } else if (s == &PrivilegeChangeErrorMap::ToPreviousScreen) {
    if (e == E::Process) {
      // Entering Processing sets the busy status. If no job or transition comes in, Process then
      // alternates: the first leads to Processing, the second to WaitingForTransition with a
      // GoBack, the third to Processing again, the fourth to another GoBack, until the rights are
      // held or something else takes over.
      if (!o.AreRequiredPrivilegesHeld()) {
        To(&PrivilegeChangeErrorMap::Processing);
      } else {
        o.OnPrivilegesRestored();
        PopSend(E::Success);
      }
    } else if (e == E::StartTransition) {
      o.RefuseTransition();
    }
  } else if (s == &PrivilegeChangeErrorMap::Processing) {
    if (e == E::Process) {
      if (o.AreRequiredPrivilegesHeld()) {
        o.OnPrivilegesRestored();
        PopSend(E::Success);
      } else {
        To(&PrivilegeChangeErrorMap::WaitingForTransition);
      }
    } else if (e == E::RunJob) {
      // The busy status set on entering Processing is lifted while other work runs; StopRunJob
      // leads back to Processing, which sets it again.
      o.SetStatus(ProfileSubSystem::StatusSucceeded);
      To(&PrivilegeChangeErrorMap::RunningJob);
    } else if (e == E::StartTransition) {
      // While a right is lost, a transition is let through without the enter check or the dropped
      // check, since it is the way out of the present screen. Processing judges the result later
      // against the new list.
      o.SetStatus(ProfileSubSystem::StatusSucceeded);
      To(&PrivilegeChangeErrorMap::RunningTransition);
    }
  } else if (s == &PrivilegeChangeErrorMap::RunningJob) {
    if (e == E::StopRunJob) To(&PrivilegeChangeErrorMap::Processing);
    else if (e == E::Process) busy();
  } else if (s == &PrivilegeChangeErrorMap::WaitingForTransition) {
    if (e == E::Process) {
      To(&PrivilegeChangeErrorMap::Processing);
    } else if (e == E::RunJob) {
      o.SetStatus(ProfileSubSystem::StatusSucceeded);
      To(&PrivilegeChangeErrorMap::RunningJob);
    } else if (e == E::StartTransition) {
      o.SetStatus(ProfileSubSystem::StatusSucceeded);
      To(&PrivilegeChangeErrorMap::RunningTransition);
    }
  } else if (s == &PrivilegeChangeErrorMap::RunningTransition) {
    if (e == E::TransitionDone) {
      // Continue arrives when the queued job is run, which takes the machine from WaitingForJob
      // back to Processing. current_ is updated before that, because Processing asks
      // AreRequiredPrivilegesHeld: if the new screen does not need the lost right, the next
      // Process ends the map with Success.
      o.QueueContinueJob();
      o.UpdateRequiredPrivileges();
      To(&PrivilegeChangeErrorMap::WaitingForJob);
    } else if (e == E::Process) {
      busy();
    }
  } else if (s == &PrivilegeChangeErrorMap::WaitingForJob) {
    if (e == E::Continue) {
      To(&PrivilegeChangeErrorMap::Processing);
    } else if (e == E::RunJob) {
      o.SetStatus(ProfileSubSystem::StatusSucceeded);
      To(&PrivilegeChangeErrorMap::RunningJob);
    } else if (e == E::StartTransition) {
      o.RefuseTransition();
    } else if (e == E::Process) {
      busy();
    }

    // DroppedPrivilegeMessageMap
  } else if (s == &DroppedPrivilegeMessageMap::Start) {
    // A sign-out before the message is shown counts as Success, as there is nothing on screen to
    // close.
    if (e == E::ShowMessage) To(&DroppedPrivilegeMessageMap::ShowMessage);
    else if (e == E::Ignore || e == E::SignedOut) PopSend(E::Success);
    else if (e == E::Process) busy();
  } else if (s == &DroppedPrivilegeMessageMap::ShowMessage) {
    if (e == E::Ignore || e == E::ToPreviousScreen) {
      PopSend(E::Success);
    } else if (e == E::StartTransition) {
      // The request is neither run nor refused while the message is open. Once the map pops,
      // DroppedPrivilegeError goes to Idle, and its entry action starts the stored request.
      o.SetPendingTransition();
    } else if (e == E::SignedOut) {
      o.CloseMessage();
      PopSend(E::Error);
    } else if (e == E::Process) {
      busy();
    }
  }
}

// ---- The manager

PrivilegeManager::PrivilegeManager(ProfileManager* profiles)
    : profiles_(profiles), self_(std::make_shared<PrivilegeManager*>(this)) {
  CreateContext();
}

// The handle goes first, so that answers handed out by MakeAnswer find nothing to lock and do
// nothing. The processor is taken off the list before it is destroyed, and it goes before the
// context it was built on. The rights go last, as events and queued jobs refer to them by plain
// pointer.
PrivilegeManager::~PrivilegeManager() {
  self_.reset();
  if (processor_) RemoveProcessor(processor_.get());
  processor_.reset();
  context_.reset();
  rights_.clear();
}

ProfileManager* PrivilegeManager::GetProfileManager() const {
  return profiles_ ? profiles_ : ProfileManager::GetInstance();
}

// Used for the first start and for a restart. The old processor was built on the old context, so
// it is removed and destroyed before that context is replaced.
void PrivilegeManager::CreateContext() {
  if (processor_) RemoveProcessor(processor_.get());
  processor_.reset();
  context_ = std::make_unique<PrivilegeManagerContext>(*this);
  processor_ = std::make_unique<StateMachineProcessor<PrivilegeManagerContext>>(*context_);
  AddProcessor(processor_.get());
  context_->EnterStartState();
}

std::function<void()> PrivilegeManager::MakeAnswer(PrivilegeManagerContext::Event event) const {
  // A reset may have replaced the context, and the manager may be gone
  // before the button is pressed.
  std::weak_ptr<PrivilegeManager*> handle = self_;
  return [handle, event] {
    if (std::shared_ptr<PrivilegeManager*> alive = handle.lock()) (*alive)->GetContext().Send(event);
  };
}

void PrivilegeManager::Reset() {
  CreateContext();
  pendingTransition_ = false;
}

// Takes ownership; null is ignored. The order of adding matters, since the checks report the first
// missing right they meet. Growing the vector moves the owners but not the rights themselves, so
// pointers held by queued jobs stay good.
void PrivilegeManager::AddPrivilege(std::unique_ptr<Privilege> right) {
  if (right) rights_.push_back(std::move(right));
}

// Empties the list and hands it out for the caller to fill, so it is no plain getter: a second
// call throws the names away. Fill it before RequestTransition, which may run the whole enter
// check before it returns.
std::vector<KCORE::String>& PrivilegeManager::GetTargetPrivileges() {
  target_.clear();
  return target_;
}

std::vector<KCORE::String>& PrivilegeManager::GetErrorTargetPrivileges() {
  errorTarget_.clear();
  return errorTarget_;
}

// Lists the states in which Dispatch has a branch for StartTransition. The two must be kept in
// step: a state named here without a branch would swallow the request and leave its requester
// without an answer.
bool PrivilegeManager::TakesTransitionRequests() const {
  const PrivilegeManagerState* s = context_->GetCurrentState();
  return s == &PrivilegeDefaultMap::Idle || s == &PrivilegeChangeErrorMap::ShowMessage ||
         s == &PrivilegeChangeErrorMap::ToPreviousScreen || s == &PrivilegeChangeErrorMap::Processing ||
         s == &PrivilegeChangeErrorMap::WaitingForTransition || s == &PrivilegeChangeErrorMap::WaitingForJob ||
         s == &DroppedPrivilegeMessageMap::ShowMessage;
}

void PrivilegeManager::RequestTransition(AsyncTask* task, const KCORE::String& transition,
                                         const KCORE::String& errorTransition, bool force, DoneDelegate done,
                                         RefusedDelegate refused) {
  if (!TakesTransitionRequests()) {
    // Storing it would replace the request under way; left unanswered, the
    // game flow would wait for it for ever.
    KCORE::DebugPrint("Default", "privileges: \"%s\" refused while %s is under way\n", transition.c_str(),
                      context_->GetCurrentState()->GetName());
    if (refused) refused();
    return;
  }
  // The machine is still in the dropped-privilege message and an earlier request waits there.
  if (pendingTransition_) {
    // A deferred request is replaced: its flow hears of it.
    pendingTransition_ = false;
    // The flag is cleared and the delegate moved out before the call, so the old requester's code
    // no longer finds a deferred request.
    if (RefusedDelegate old = std::move(refused_)) old();
  }
  // Everything is stored before the event, because with no steps to wait for, the checks, the done
  // delegate and the return to Idle can all happen inside Send. The task is kept as a plain
  // pointer and must live until its last step has answered.
  task_ = task;
  transition_ = transition;
  errorTransition_ = errorTransition;
  force_ = force;
  done_ = std::move(done);
  refused_ = std::move(refused);
  // target_ counts until a step fails.
  useErrorList_ = false;
  context_->Send(PrivilegeManagerContext::Event::StartTransition);
}

void PrivilegeManager::Update() {
  using E = PrivilegeManagerContext::Event;
  ProfileManager* profiles = GetProfileManager();
  if (!profiles) return;
  Profile* profile = profiles->GetActiveProfile();
  if (!profile) {
    context_->Send(E::SignedOut);
    return;
  }
  // While online storage is busy nothing is sent, not even a sign-out; the test comes before the
  // one for the signed-in state on purpose of order, so that event waits for a later update.
  if (profile->IsOnlineStorageBusy()) return;
  if (!profile->IsSignedIn()) {
    context_->Send(E::SignedOut);
    return;
  }
  // The rights in force are looked at again once the job queue is empty. Dispatch takes this event
  // in Idle and drops it elsewhere, so a transition or message under way is not disturbed.
  if (profiles->HasNoJobs()) context_->Send(E::CheckChangeErrors);
}

// Has an effect in three states of the change-error map: Processing, WaitingForTransition and
// WaitingForJob. StopRunJob is its counterpart and acts in RunningJob.
void PrivilegeManager::RunJob() { context_->Send(PrivilegeManagerContext::Event::RunJob); }

void PrivilegeManager::StopRunJob() { context_->Send(PrivilegeManagerContext::Event::StopRunJob); }

// Compares length first and then the bytes, so case matters and a prefix is no match: "save" is
// not found in a list holding just "saves".
bool PrivilegeManager::IsIn(const Privilege& right, const std::vector<KCORE::String>& list) const {
  const KCORE::String& name = right.GetName();
  return std::any_of(list.begin(), list.end(), [&name](const KCORE::String& entry) {
    return entry.Length() == name.Length() && std::memcmp(entry.c_str(), name.c_str(), name.Length()) == 0;
  });
}

// Walks the registered rights, not the names: a name in current_ with no registered right does not
// count as missing, and an empty list is held by definition.
bool PrivilegeManager::AreRequiredPrivilegesHeld() const {
  for (const auto& right : rights_)
    if (IsIn(*right, current_) && !right->IsHeld()) return false;
  return true;
}

void PrivilegeManager::CheckEnterPrivileges() {
  for (const auto& right : rights_) {
    if (IsIn(*right, target_) && !right->IsHeld()) {
      // Reports the first missing right and must return at once, because the event has already
      // moved the machine on; a second event from this loop would land in another state.
      context_->PrivilegeEnterError(right.get());
      return;
    }
  }
  context_->Send(PrivilegeManagerContext::Event::Success);
}

void PrivilegeManager::CheckChangeErrors() {
  for (const auto& right : rights_) {
    if (IsIn(*right, current_) && !right->IsHeld()) {
      // Set before the event, so whatever runs inside it already sees the new value.
      changeError_ = true;
      context_->PrivilegeChangeError(Completion(), right.get());
      return;
    }
  }
  changeError_ = false;
  context_->Send(PrivilegeManagerContext::Event::Success);
}

// Looks for rights that the old screen needed and the new one does not, and which have been lost.
// With current_ {A, B} and a next list {B, C}, dropped is {A}; A is reported if it is no longer
// held, while a missing B is left to CheckChangeErrors.
void PrivilegeManager::CheckDroppedPrivileges() {
  const std::vector<KCORE::String>& next = useErrorList_ ? errorTarget_ : target_;
  std::vector<KCORE::String> dropped;
  for (const KCORE::String& name : current_) {
    const bool kept = std::any_of(next.begin(), next.end(), [&name](const KCORE::String& entry) {
      return entry.Length() == name.Length() && std::memcmp(entry.c_str(), name.c_str(), name.Length()) == 0;
    });
    if (!kept) dropped.push_back(name);
  }
  for (const auto& right : rights_) {
    if (IsIn(*right, dropped) && !right->IsHeld()) {
      context_->DroppedPrivilegeError(Completion(), right.get());
      return;
    }
  }
  context_->Send(PrivilegeManagerContext::Event::Success);
}

// Same search as CheckEnterPrivileges, but it calls the right directly instead of sending
// PrivilegeEnterError: the report job has been queued already, and the CheckAgain state has no
// branch for that event.
void PrivilegeManager::CheckAgain() {
  for (const auto& right : rights_) {
    if (IsIn(*right, target_) && !right->IsHeld()) {
      right->OnMissing(*context_);
      return;
    }
  }
  context_->Send(PrivilegeManagerContext::Event::Success);
}

// After a failed step the error list comes into force, since the game has gone to the error
// transition.
void PrivilegeManager::UpdateRequiredPrivileges() { current_ = useErrorList_ ? errorTarget_ : target_; }

void PrivilegeManager::RefuseTransition() {
  if (refused_) refused_();
}

void PrivilegeManager::ReplayPendingTransition() {
  if (!pendingTransition_) return;
  // Cleared before sending, because the replayed request can come back to Idle within this call,
  // and a flag still set would start it again without end. The request's data is still stored, so
  // the bare event is enough.
  pendingTransition_ = false;
  context_->Send(PrivilegeManagerContext::Event::StartTransition);
}

bool PrivilegeManager::IsProfileSignedIn() const {
  ProfileManager* profiles = GetProfileManager();
  Profile* profile = profiles ? profiles->GetActiveProfile() : nullptr;
  return profile && profile->IsSignedIn();
}

void PrivilegeManager::RunTransition() {
  // Without a task, without steps or without a signed-in profile there is nothing to wait for, and
  // the transition finishes as a success.
  if (task_ && !task_->steps.empty() && IsProfileSignedIn()) {
    // Reset before the step is called, as a step may answer from within the call and
    // OnTransitionStepDone counts on from here.
    task_->cursor = 0;
    task_->steps[0]([this](bool succeeded) { OnTransitionStepDone(succeeded); });
    return;
  }
  FinishTransition(transition_);
}

void PrivilegeManager::OnTransitionStepDone(bool succeeded) {
  if (!task_) return;
  if (!succeeded) {
    // Must be set before FinishTransition: the event sent there leads to the dropped check and to
    // UpdateRequiredPrivileges, and both choose their list by this flag. With no error transition
    // named, the normal one is used, but still with the error list. The remaining steps are
    // skipped.
    useErrorList_ = true;
    FinishTransition(errorTransition_.IsEmpty() ? transition_ : errorTransition_);
    return;
  }
  // With three steps, the answers to steps 0 and 1 move the cursor to 1 and 2 and start those
  // steps; the answer to step 2 makes it 3, which ends the task.
  if (++task_->cursor >= task_->steps.size()) {
    FinishTransition(transition_);
    return;
  }
  task_->steps[task_->cursor]([this](bool ok) { OnTransitionStepDone(ok); });
}

void PrivilegeManager::FinishTransition(const KCORE::String& transition) {
  // The done delegate always runs before "TransitionDone" is sent.
  const KCORE::String chosen = transition;
  if (done_) done_(chosen);
  context_->Send(PrivilegeManagerContext::Event::TransitionDone);
}

// Body of the job queued by QueueEnterJob. The right gets the context, so it can send the event
// that decides how the waiting map goes on.
void PrivilegeManager::EnterPrivilege(Completion completion, Privilege* right) {
  SetCompletion(std::move(completion));
  if (right) right->OnMissing(*context_);
}

void PrivilegeManager::ReportChangedPrivilege(Completion completion, Privilege* right) {
  SetCompletion(std::move(completion));
  if (right) right->OnLost(*context_);
}

void PrivilegeManager::ReportDroppedPrivilege(Completion completion, Privilege* right) {
  ReportChangedPrivilege(std::move(completion), right);
}

// Without a profile manager nothing is queued.
void PrivilegeManager::AddJob(std::function<void()> start, Completion completion) {
  if (ProfileManager* profiles = GetProfileManager()) profiles->AddJob(this, std::move(start), std::move(completion));
}

void PrivilegeManager::QueueEnterJob(Privilege* right) {
  AddJob([this, right] { EnterPrivilege(Completion(), right); }, Completion());
}

void PrivilegeManager::QueueChangeErrorJob(Completion completion, Privilege* right) {
  AddJob([this, completion, right] { ReportChangedPrivilege(completion, right); }, completion);
}

void PrivilegeManager::QueueDroppedJob(Completion completion, Privilege* right) {
  AddJob([this, completion, right] { ReportDroppedPrivilege(completion, right); }, completion);
}

// The event is sent when the job is reached, not here. If RunJob has moved the machine to
// RunningJob by then, Continue is dropped, and StopRunJob leads to Processing instead.
void PrivilegeManager::QueueContinueJob() {
  AddJob([this] { context_->Send(PrivilegeManagerContext::Event::Continue); }, Completion());
}

}  // namespace KENGINE
