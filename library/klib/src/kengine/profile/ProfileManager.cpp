/*
 * Takes a player from sign-in through achievements, the saved game, the online service and the
 * server to a signed-in session, and unwinds the same levels when one is lost. The levels are maps
 * stacked on each other: profile selection at the bottom, then online, server, signed-in and job
 * processing, with a level left out when its connection is missing. Update compares the flags of
 * what was reached with the real state of the profile, sends the matching loss event, lets the
 * privileges check themselves and then sends Process, which polls the job ring. Entry actions and
 * cleanups send events themselves, so one call can pass through several states.
 */
#include "kengine/profile/ProfileManager.h"

#include "kengine/profile/PrivilegeManager.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "kengine/profile/AchievementManager.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileSaveManager.h"

namespace KENGINE {

namespace {

// Set by the constructor, so the manager built last is the one GetInstance returns.
ProfileManager* gProfileManagerInstance = nullptr;
bool gProfileManagerSaveDisabled = false;

}  // namespace

// ---- Profile

// The achievement manager is destroyed without a reset: its components may
// be gone by now.
Profile::~Profile() = default;

// Takes ownership and gives the new manager its way back to this profile; null just removes the
// old one.
void Profile::SetAchievementManager(std::unique_ptr<AchievementManagerPC> manager) {
  achievements_ = std::move(manager);
  if (achievements_) achievements_->SetProfile(this);
}

void Profile::Clear() {
  gameSave_.reset();
  // Reset by hand here, because destroying the achievement manager does not do it.
  if (achievements_) achievements_->Reset();
  achievements_.reset();
  SetGameSave(nullptr);
  SetAchievementManager(nullptr);
  serverOnline_ = false;
  forcedSignOut_ = false;
}

// A name that was set wins; otherwise the login name of the user running the process is used.
// getpwuid_r also returns 0 when the user has no entry and then leaves found null, so both are
// tested. On failure the result is an empty string.
KCORE::String ProfilePC::GetName() const {
  if (!name_.IsEmpty()) return name_;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return KCORE::String(found->pw_name);
  return KCORE::String();
}

// ---- The state maps

ProfileManagerContext::ProfileManagerContext(ProfileManager& owner) : owner_(owner) {}

void ProfileManagerContext::EnterStartState() {
  SetState(&SelectProfileMap::NoProfile);
  Entry(&SelectProfileMap::NoProfile);
}

ProfileManagerState* ProfileManagerContext::GetCurrentState() const {
  return static_cast<ProfileManagerState*>(GetState());
}

const char* ProfileManagerContext::NameOf(Event event) {
  // Positions must follow the enumerators of Event: value 0 reads "ConnectOnline", value 2
  // "Continue".
  static const char* const kNames[] = {
      "ConnectOnline", "Connected", "Continue", "DeadEnd", "DisconnectedOnline", "DisconnectedServer",
      "Done",          "Error",     "ForceSignOut", "NotConnected", "Ok",     "Process",
      "ProfileSelected", "Retry",   "SignIn",   "SignedOut", "Success", "Terminate"};
  return kNames[static_cast<int>(event)];
}

void ProfileManagerContext::Send(Event event) {
  // Events are sent from inside actions too (a pop passes one down): each
  // keeps its own name while it runs.
  const char* outer = transition_;
  transition_ = NameOf(event);
  Dispatch(event);
  transition_ = outer;
}

void ProfileManagerContext::Entry(ProfileManagerState* state) {
  state->Entry(*this);
  ProfileManager& o = owner_;
  if (state == &SelectProfileMap::SelectProfile) {
    o.OnSelectProfile();
  } else if (state == &SelectProfileMap::NoProfileSelected) {
    o.OnNoProfileSelected();
  } else if (state == &SelectProfileMap::InitAchievements) {
    o.OnInitAchievements();
  } else if (state == &SelectProfileMap::AchievementError) {
    o.OnAchievementError();
  } else if (state == &SelectProfileMap::SignedIn) {
    // Belongs to the bottom map and marks the profile ready; the state of the same name in
    // SignedInMap, further down, is the one that finishes the sign-in.
    o.MarkProfileReady();
  } else if (state == &SelectProfileMap::SignedOut) {
    o.OnSignedOut();
  } else if (state == &SelectProfileMap::ReturnToMainMenu) {
    o.OnReturnToMainMenu();
  } else if (state == &SelectProfileMap::Cleanup) {
    // The flag goes down first, since OnCleanup ends by sending Done and the machine leaves this
    // state inside that call.
    o.SetProfileSelected(false);
    o.OnCleanup();
  } else if (state == &OnlineMap::AutoConnectOnline) {
    o.OnAutoConnectOnline();
  } else if (state == &OnlineMap::AutoConnectOnlineNotConnected) {
    o.OnAutoConnectOnlineNotConnected();
  } else if (state == &OnlineMap::ConnectOnline) {
    // Uses up the reconnect request, so that a later online cleanup does not connect again by
    // itself.
    o.ClearReconnect();
    o.OnConnectOnline();
  } else if (state == &OnlineMap::ConnectOnlineFailed) {
    o.OnConnectOnlineFailed();
  } else if (state == &OnlineMap::Cleanup) {
    // Cleared before the hook, which sends Done at once. With the flag down, Update no longer
    // reports this loss.
    o.SetOnline(false);
    o.OnOnlineCleanup();
  } else if (state == &ServerOnlineMap::ConnectServerOnline) {
    o.OnConnectServerOnline();
  } else if (state == &ServerOnlineMap::ConnectServerFailed) {
    o.OnConnectServerFailed();
  } else if (state == &ServerOnlineMap::ConnectServerFailedDisconnectedOnline) {
    o.OnConnectServerFailedDisconnectedOnline();
  } else if (state == &ServerOnlineMap::Cleanup) {
    o.SetServerOnlineFlag(false);
    o.OnServerOnlineCleanup();
  } else if (state == &SignedInMap::SignedIn) {
    o.OnSignedIn();
  } else if (state == &ProcessingMap::Processing) {
    // Runs each time Processing is entered, also when it is re-entered from itself; that is how a
    // job under way is polled.
    o.RunCurrentJob();
  }
}

// Either way of connecting may have a notice open, and it is closed here whatever the outcome, so
// no single branch has to think of it.
void ProfileManagerContext::Exit(ProfileManagerState* state) {
  state->Exit(*this);
  if (state == &OnlineMap::AutoConnectOnline || state == &OnlineMap::ConnectOnline) owner_.CloseNotice();
}

void ProfileManagerContext::To(ProfileManagerState* next) {
  Exit(GetCurrentState());
  SetState(next);
  Entry(next);
}

void ProfileManagerContext::Push(ProfileManagerState* next) {
  stack_.push_back(GetCurrentState());
  SetState(next);
  Entry(next);
}

// The level below resumes without its Entry and learns from the event alone why the upper one
// ended. This is how a loss travels down the stack.
void ProfileManagerContext::PopSend(Event event) {
  Exit(GetCurrentState());
  if (stack_.empty()) return;  // the bottom map is never popped
  SetState(stack_.back());
  stack_.pop_back();
  Send(event);
}

// Events without a branch in the current state are dropped. Where two tests on the event follow
// each other without else, at most one can match, so the first cannot spoil the second even though
// it changes the state.
void ProfileManagerContext::Dispatch(Event e) {
  using E = Event;
  ProfileManager& o = owner_;
  const ProfileManagerState* s = GetCurrentState();
  if (s == nullptr) return;

  // SelectProfileMap
  if (s == &SelectProfileMap::NoProfile) {
    if (e == E::SignIn) To(&SelectProfileMap::SelectProfile);
  } else if (s == &SelectProfileMap::SelectProfile) {
    if (e == E::ProfileSelected) {
      // Written out instead of using To, so that the actions run between leaving the old state and
      // entering the new one; the old state is still the current one while they run. The other
      // hand-written sequences in this function follow the same pattern.
      Exit(&SelectProfileMap::SelectProfile);
      o.SetProfileSelected(true);
      o.OnProfileSelected();
      SetState(&SelectProfileMap::ProfileInited);
      Entry(&SelectProfileMap::ProfileInited);
      // Polls the ring before going on. An empty ring gives Success, which pops back to
      // ProfileInited and leads to InitAchievements in the same call; a failed job gives Error and
      // leads to Cleanup.
      Push(&ProcessingMap::Processing);
    }
  } else if (s == &SelectProfileMap::NoProfileSelected) {
    if (e == E::Retry) To(&SelectProfileMap::SelectProfile);
    if (e == E::SignedOut) To(&SelectProfileMap::Cleanup);
  } else if (s == &SelectProfileMap::ProfileInited) {
    if (e == E::Error) To(&SelectProfileMap::Cleanup);
    if (e == E::Success) To(&SelectProfileMap::InitAchievements);
  } else if (s == &SelectProfileMap::InitAchievements) {
    if (e == E::Error) {
      Exit(&SelectProfileMap::InitAchievements);
      o.CloseNotice();
      SetState(&SelectProfileMap::AchievementError);
      Entry(&SelectProfileMap::AchievementError);
    } else if (e == E::Success) {
      Exit(&SelectProfileMap::InitAchievements);
      o.CloseNotice();
      // Called before Processing is pushed, so a job it queues is there for the first poll.
      // ProfileLoaded then gets the result.
      o.LoadProfileGame();
      SetState(&SelectProfileMap::ProfileLoaded);
      Entry(&SelectProfileMap::ProfileLoaded);
      Push(&ProcessingMap::Processing);
    }
  } else if (s == &SelectProfileMap::AchievementError) {
    if (e == E::Retry) To(&SelectProfileMap::InitAchievements);
    // Enters the same state again, which runs OnAchievementError once more.
    if (e == E::Terminate) To(&SelectProfileMap::AchievementError);
  } else if (s == &SelectProfileMap::ProfileLoaded) {
    if (e == E::Error) {
      // A failed load still signs the player in, but without trying to go online; just a
      // successful one starts the automatic connection.
      To(&SelectProfileMap::SignedIn);
      Push(&SignedInMap::SignedIn);
    } else if (e == E::Success) {
      To(&SelectProfileMap::SignedIn);
      Push(&OnlineMap::AutoConnectOnline);
    }
  } else if (s == &SelectProfileMap::SignedIn) {
    // The player's session sits on top of this state, so the event comes here by pops once the
    // levels above have cleaned up.
    if (e == E::SignedOut) To(&SelectProfileMap::Cleanup);
  } else if (s == &SelectProfileMap::SignedOut) {
    if (e == E::Ok) To(&SelectProfileMap::ReturnToMainMenu);
  } else if (s == &SelectProfileMap::ReturnToMainMenu) {
    if (e == E::Process) {
      // Asks again on each Process until the title screen is reached. The managers are reset only
      // then, and the queue is emptied before that, so that no job of the old profile is left for
      // them.
      if (!o.IsAtTitleScreen()) {
        o.RequestReturnToMainMenu();
        o.ClearJobs();
      } else {
        Exit(&SelectProfileMap::ReturnToMainMenu);
        o.ClearJobs();
        o.ResetManagers();
        o.OnReturnedToMainMenu();
        SetState(&SelectProfileMap::NoProfile);
        Entry(&SelectProfileMap::NoProfile);
      }
    }
  } else if (s == &SelectProfileMap::Cleanup) {
    if (e == E::Done) {
      Exit(&SelectProfileMap::Cleanup);
      o.OnCleanupDone();
      SetState(&SelectProfileMap::SignedOut);
      Entry(&SelectProfileMap::SignedOut);
    }

    // OnlineMap
  } else if (s == &OnlineMap::AutoConnectOnline || s == &OnlineMap::ConnectOnline) {
    if (e == E::Connected) {
      Exit(GetCurrentState());
      o.SetOnline(true);
      // The flag is set before the hook and before the server level is pushed, so both already
      // find the manager online.
      o.OnOnlineConnected();
      SetState(&OnlineMap::OnlineConnected);
      Entry(&OnlineMap::OnlineConnected);
      Push(&ServerOnlineMap::ConnectServerOnline);
    } else if (e == E::NotConnected) {
      To(s == &OnlineMap::AutoConnectOnline ? static_cast<ProfileManagerState*>(&OnlineMap::AutoConnectOnlineNotConnected)
                                            : &OnlineMap::ConnectOnlineFailed);
    }
  } else if (s == &OnlineMap::AutoConnectOnlineNotConnected || s == &OnlineMap::OnlineNotConnected) {
    if (e == E::ConnectOnline) To(&OnlineMap::ConnectOnline);
    // The player goes on offline, with this state waiting below. When ConnectOnline is sent later,
    // SignedInMap pops it down to here and the branch above starts the connection.
    if (e == E::Continue) Push(&SignedInMap::SignedIn);
    if (e == E::SignedOut) To(&OnlineMap::Cleanup);
  } else if (s == &OnlineMap::ConnectOnlineFailed) {
    if (e == E::ConnectOnline) To(&OnlineMap::ConnectOnline);
    if (e == E::Continue) {
      To(&OnlineMap::OnlineNotConnected);
      Push(&SignedInMap::SignedIn);
    }
    if (e == E::SignedOut) To(&OnlineMap::Cleanup);
  } else if (s == &OnlineMap::OnlineConnected) {
    if (e == E::DisconnectedOnline || e == E::SignedOut) To(&OnlineMap::Cleanup);
  } else if (s == &OnlineMap::Cleanup) {
    if (e == E::Done) {
      // The order of the tests matters. A sign-out goes further down and must win, since the
      // profile is then offline as well; a wanted reconnect comes next; otherwise the player
      // carries on offline.
      if (o.IsSignedOut()) {
        PopSend(E::SignedOut);
      } else if (o.IsReconnectRequested()) {
        Exit(&OnlineMap::Cleanup);
        o.OnCleanupDone();
        SetState(&OnlineMap::ConnectOnline);
        Entry(&OnlineMap::ConnectOnline);
      } else {
        Exit(&OnlineMap::Cleanup);
        o.OnCleanupDone();
        SetState(&OnlineMap::OnlineNotConnected);
        Entry(&OnlineMap::OnlineNotConnected);
        Push(&SignedInMap::SignedIn);
      }
    }

    // ServerOnlineMap
  } else if (s == &ServerOnlineMap::ConnectServerOnline) {
    if (e == E::Connected) {
      Exit(&ServerOnlineMap::ConnectServerOnline);
      // Connecting is not enough: the settings jobs have to run first, and ServerSettingsLoaded
      // decides by their result between ServerOnlineConnected and Cleanup.
      o.SetServerOnlineFlag(true);
      SetState(&ServerOnlineMap::ServerSettingsLoaded);
      Entry(&ServerOnlineMap::ServerSettingsLoaded);
      Push(&ProcessingMap::Processing);
    } else if (e == E::NotConnected) {
      // Tells a failing server from an online connection lost in the meantime, for which another
      // attempt at the server alone would be useless.
      To(o.IsOffline() ? static_cast<ProfileManagerState*>(&ServerOnlineMap::ConnectServerFailedDisconnectedOnline)
                       : &ServerOnlineMap::ConnectServerFailed);
    }
  } else if (s == &ServerOnlineMap::ConnectServerFailedDisconnectedOnline) {
    if (e == E::ConnectOnline) {
      Exit(&ServerOnlineMap::ConnectServerFailedDisconnectedOnline);
      // The request has to be noted before the cleanup, which runs through at once: Done finds the
      // profile offline and pops DisconnectedOnline, OnlineConnected goes to its own Cleanup, and
      // that finds the request and enters ConnectOnline. If the profile is back online by then,
      // the server cleanup ends in ServerOnlineNotConnected instead.
      o.RequestReconnect();
      SetState(&ServerOnlineMap::Cleanup);
      Entry(&ServerOnlineMap::Cleanup);
    } else if (e == E::Continue) {
      To(&ServerOnlineMap::ServerOnlineNotConnected);
      Push(&SignedInMap::SignedIn);
    } else if (e == E::SignedOut) {
      To(&ServerOnlineMap::Cleanup);
    }
  } else if (s == &ServerOnlineMap::ConnectServerFailed) {
    if (e == E::ConnectOnline) {
      To(o.IsOffline() ? static_cast<ProfileManagerState*>(&ServerOnlineMap::ConnectServerFailedDisconnectedOnline)
                       : &ServerOnlineMap::ConnectServerOnline);
    } else if (e == E::Continue) {
      To(&ServerOnlineMap::ServerOnlineNotConnected);
      Push(&SignedInMap::SignedIn);
    } else if (e == E::SignedOut) {
      To(&ServerOnlineMap::Cleanup);
    }
  } else if (s == &ServerOnlineMap::ServerOnlineNotConnected) {
    if (e == E::ConnectOnline) To(&ServerOnlineMap::ConnectServerOnline);
    if (e == E::Continue) Push(&SignedInMap::SignedIn);
    // Leaves and re-enters the same state around the hook; the player's level is not pushed until
    // Continue comes.
    if (e == E::DeadEnd) {
      Exit(&ServerOnlineMap::ServerOnlineNotConnected);
      o.OnServerDeadEnd();
      SetState(&ServerOnlineMap::ServerOnlineNotConnected);
      Entry(&ServerOnlineMap::ServerOnlineNotConnected);
    }
    if (e == E::DisconnectedOnline || e == E::SignedOut) To(&ServerOnlineMap::Cleanup);
  } else if (s == &ServerOnlineMap::ServerOnlineConnected) {
    if (e == E::DisconnectedOnline || e == E::DisconnectedServer || e == E::SignedOut) To(&ServerOnlineMap::Cleanup);
  } else if (s == &ServerOnlineMap::ServerSettingsLoaded) {
    if (e == E::Error) To(&ServerOnlineMap::Cleanup);
    if (e == E::Success) {
      To(&ServerOnlineMap::ServerOnlineConnected);
      Push(&SignedInMap::SignedIn);
    }
  } else if (s == &ServerOnlineMap::Cleanup) {
    if (e == E::Done) {
      // Passes on the deepest loss: signed out, then offline, and if just the server is gone the
      // player stays signed in on this level. For a sign-out in full play, the event pops from
      // SignedInMap to ServerOnlineConnected, then each Cleanup hands SignedOut one level down,
      // until SelectProfileMap::SignedIn enters the last Cleanup.
      if (o.IsSignedOut()) {
        PopSend(E::SignedOut);
      } else if (o.IsOffline()) {
        PopSend(E::DisconnectedOnline);
      } else {
        Exit(&ServerOnlineMap::Cleanup);
        o.OnCleanupDone();
        SetState(&ServerOnlineMap::ServerOnlineNotConnected);
        Entry(&ServerOnlineMap::ServerOnlineNotConnected);
        Push(&SignedInMap::SignedIn);
      }
    }

    // SignedInMap
  } else if (s == &SignedInMap::SignedIn) {
    switch (e) {
      // A wish to connect makes no sense without a signed-in profile, so it is turned into the
      // sign-out.
      case E::ConnectOnline: PopSend(o.IsSignedOut() ? E::SignedOut : E::ConnectOnline); break;
      case E::DisconnectedOnline: PopSend(E::DisconnectedOnline); break;
      case E::DisconnectedServer: PopSend(E::DisconnectedServer); break;
      // Looks at the ring once per Process. Success or Error pops back to this state, which
      // ignores both, so a failed job in play does not end the session.
      case E::Process: Push(&ProcessingMap::Processing); break;
      case E::SignedOut: PopSend(E::SignedOut); break;
      default: break;
    }

    // ProcessingMap
  } else if (s == &ProcessingMap::Processing) {
    switch (e) {
      case E::ConnectOnline: PopSend(E::ConnectOnline); break;
      case E::Error: PopSend(E::Error); break;
      case E::ForceSignOut: PopSend(E::SignedOut); break;
      // Re-enters the state, whose entry action polls the ring again; this is the way out for a
      // job that was still busy.
      case E::Process: To(&ProcessingMap::Processing); break;
      case E::Success: PopSend(E::Success); break;
      // A lost sign-in or connection is not handled while a job is being processed. Nothing is
      // missed by that: Update sends the event again as long as its flag is set, until a state
      // takes it.
      default: break;
    }
  }
}

// ---- ProfileManager

ProfileManager::ProfileManager(std::unique_ptr<ProfileSaveManagerPC> saveManager)
    : saveManager_(std::move(saveManager)), context_(std::make_unique<ProfileManagerContext>(*this)) {
  // Registered before the start state is entered, so code run from there can already find the
  // manager through GetInstance.
  gProfileManagerInstance = this;
  if (saveManager_) saveManager_->SetJobRing(&ring_);
  context_->EnterStartState();
}

ProfileManager::~ProfileManager() {
  // The context goes first, as it works on the manager through a reference and must not outlive
  // the members its actions use.
  context_.reset();
  // The save manager writes the saves still queued in the ring itself; the
  // ring's records of its jobs are then dropped unrun.
  saveManager_.reset();
  privileges_.reset();
  ring_.DiscardJobs();
  // A manager built later may have taken over the global pointer, and that one must stay
  // registered.
  if (gProfileManagerInstance == this) gProfileManagerInstance = nullptr;
}

ProfileManager* ProfileManager::GetInstance() { return gProfileManagerInstance; }
void ProfileManager::SetSaveDisabled(bool disabled) { gProfileManagerSaveDisabled = disabled; }
bool ProfileManager::IsSaveDisabled() { return gProfileManagerSaveDisabled; }

// The three tests build on each other: signed out implies offline, and offline implies server
// offline. The first also covers a null profile, and the short circuit keeps the other two from
// touching it.
bool ProfileManager::IsSignedOut() const { return activeProfile_ == nullptr || !activeProfile_->IsSignedIn(); }
bool ProfileManager::IsOffline() const { return IsSignedOut() || !activeProfile_->IsOnline(); }
bool ProfileManager::IsServerOffline() const { return IsOffline() || !activeProfile_->IsServerOnline(); }

void ProfileManager::Update(float /*frameSeconds*/) {
  using E = ProfileManagerContext::Event;
  // The flags tell what the maps have reached, the profile tells what is true now. Just the
  // deepest loss is reported, because its cleanup takes the levels above with it.
  if (profileSelected_ && IsSignedOut()) {
    OnSignInLost();
    context_->Send(E::SignedOut);
  } else if (online_ && IsOffline()) {
    // Without the online service the server cannot be reached either, so the profile is brought
    // into line before the hook and the event.
    if (activeProfile_) activeProfile_->SetServerOnline(false);
    OnOnlineLost();
    context_->Send(E::DisconnectedOnline);
  } else if (serverOnline_ && IsServerOffline()) {
    OnServerOnlineLost();
    context_->Send(E::DisconnectedServer);
  }
  // Comes before Process, so a report job queued by the privilege check can be picked up in the
  // same update.
  if (privileges_) privileges_->Update();
  context_->Send(E::Process);
}

void ProfileManager::SetPrivilegeManager(std::unique_ptr<PrivilegeManager> privileges) {
  privileges_ = std::move(privileges);
}

void ProfileManager::SignIn(uint32_t /*controller*/, std::function<void()> continuation) {
  OnSignInStarted();
  // Stored before the event: a sign-in the maps finish at once calls it
  // there, and it is never left behind for a later, unrelated sign-in.
  signInContinuation_ = std::move(continuation);
  context_->Send(ProfileManagerContext::Event::SignIn);
}

bool ProfileManager::AddJob(ProfileSubSystem* subsystem, std::function<void()> start,
                            ProfileSubSystem::Completion completion) {
  return ring_.AddJob(subsystem, std::move(start), std::move(completion));
}

bool ProfileManager::IsSaveIdle() const {
  // Only file work under way holds the quit: the maps may never come round
  // to a queued job (a sign-out waiting for its pop-up), and the save
  // manager writes the saves still queued when it ends.
  return !saveManager_ || saveManager_->IsIdle();
}

// Called on the title screen after the queue has been cleared; both managers may be absent.
void ProfileManager::ResetManagers() {
  if (saveManager_) saveManager_->Reset();
  if (privileges_) privileges_->Reset();
}

// Entry action of SignedInMap::SignedIn, so it runs each time that state is pushed, for instance
// after a reconnect, but not when Processing pops back to it.
void ProfileManager::OnSignedIn() {
  OnSignInFinished();
  if (signInContinuation_) {
    // Moved out and set to null before the call, so it runs once even if it starts another sign-in
    // or the state is entered again. The explicit null is needed because a moved-from
    // std::function has no defined content.
    std::function<void()> continuation = std::move(signInContinuation_);
    signInContinuation_ = nullptr;
    continuation();
  }
}

void ProfileManager::MarkProfileReady() {
  if (activeProfile_) activeProfile_->SetReady(true);
}

void ProfileManager::RunCurrentJob() {
  using E = ProfileManagerContext::Event;
  // Translates the result of one poll into an event for the Processing state. An empty ring counts
  // as Success, so a level waiting for its jobs goes on when there are none. Busy and Dropped send
  // nothing: the machine stays in Processing until the next Process polls again.
  switch (ring_.RunCurrentJob()) {
    case ProfileJobRing::Poll::Empty: context_->Send(E::Success); break;
    case ProfileJobRing::Poll::ConnectOnline: context_->Send(E::ConnectOnline); break;
    case ProfileJobRing::Poll::ForceSignOut: context_->Send(E::ForceSignOut); break;
    case ProfileJobRing::Poll::Succeeded: context_->Send(E::Success); break;
    case ProfileJobRing::Poll::Failed: context_->Send(E::Error); break;
    case ProfileJobRing::Poll::Busy:
    case ProfileJobRing::Poll::Dropped: break;
  }
}

void ProfileManager::OnCleanup() {
  profileSelected_ = false;
  online_ = false;
  serverOnline_ = false;
  reconnect_ = false;
  // The data is reset while the profile is still there, since the save and the achievements are
  // reached through it.
  ResetProfileData();
  if (activeProfile_) {
    activeProfile_->SetReady(true);
    if (GameSaveBase* save = activeProfile_->GetGameSave()) save->Reset();
    if (AchievementManagerPC* achievements = activeProfile_->GetAchievementManager()) achievements->Reset();
  }
  ReleaseProfile();
  // Has to come last: it moves the machine to SignedOut within this call, and by then the profile
  // must have been released.
  context_->Send(ProfileManagerContext::Event::Done);
}

// There is no work to wait for, so Done follows at once. The Cleanup state has no branch for
// another event and would stay put without it; the same goes for the server level.
void ProfileManager::OnOnlineCleanup() { context_->Send(ProfileManagerContext::Event::Done); }

void ProfileManager::OnServerOnlineCleanup() { context_->Send(ProfileManagerContext::Event::Done); }

}  // namespace KENGINE
