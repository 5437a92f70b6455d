#pragma once
// The engine's one profile manager: signs the user in, keeps the active
// profile, follows its online state and runs the profile work of the whole
// game (loading and saving games, city transfers, privilege checks) as the
// jobs of a ring of 32, one at a time, the head polled once per frame.
// Stacked state maps drive it (SelectProfileMap at the bottom; OnlineMap,
// ServerOnlineMap, SignedInMap and ProcessingMap pushed on top): the maps
// call the manager's operations as entry, exit and transition actions, and
// the manager feeds them events. Everything runs on the main thread; only
// the save manager's file work runs on its worker.
// The platform and the game fill in the abstract operations.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kcore/statemachine/StateMaps.h"
#include "kengine/profile/ProfileSubSystem.h"

namespace KENGINE {

class PrivilegeManager;
class Profile;
class ProfileManager;
class ProfileSaveManagerPC;

class ProfileManagerContext : public statemap::FSMContext {
 public:
  enum class Event {
    ConnectOnline,
    Connected,
    Continue,
    DeadEnd,
    DisconnectedOnline,
    DisconnectedServer,
    Done,
    Error,
    ForceSignOut,
    NotConnected,
    Ok,
    Process,
    ProfileSelected,
    Retry,
    SignIn,
    SignedOut,
    Success,
    Terminate,
  };

  explicit ProfileManagerContext(ProfileManager& owner);
  // Enters the start state SelectProfileMap::NoProfile.
  void EnterStartState();

  void Send(Event event);
  ProfileManagerState* GetCurrentState() const;
  const std::vector<ProfileManagerState*>& GetStack() const { return stack_; }
  // The event being handled ("" between events).
  const char* GetTransition() const { return transition_; }
  static const char* NameOf(Event event);

 private:
  void Dispatch(Event event);
  void To(ProfileManagerState* next);
  void Push(ProfileManagerState* next);
  void PopSend(Event event);
  void Entry(ProfileManagerState* state);
  void Exit(ProfileManagerState* state);

  ProfileManager& owner_;
  std::vector<ProfileManagerState*> stack_;
  const char* transition_ = "";
};

class ProfileManager {
 public:
  // The save manager is owned from here on and queues its requests in this
  // manager's ring.
  explicit ProfileManager(std::unique_ptr<ProfileSaveManagerPC> saveManager);
  // Drops the queued jobs without calling their completions, after the
  // save manager (which writes the saves still queued) is gone.
  virtual ~ProfileManager();
  ProfileManager(const ProfileManager&) = delete;
  ProfileManager& operator=(const ProfileManager&) = delete;

  // The one manager (null while none exists).
  static ProfileManager* GetInstance();
  // Set once at start-up: while set, the game's save requests fail at once.
  static void SetSaveDisabled(bool disabled);
  static bool IsSaveDisabled();

  // Once per frame, main thread: the sign-in and online checks, then one
  // "Process" (which polls the job at the head of the ring).
  virtual void Update(float frameSeconds);

  Profile* GetActiveProfile() const { return activeProfile_; }
  void SetActiveProfile(Profile* profile) { activeProfile_ = profile; }
  // Starts the sign-in; the continuation runs when the user is signed in
  // (only the latest one is kept).
  void SignIn(uint32_t controller, std::function<void()> continuation);

  // A job of the subsystem: `start` runs once when it reaches the head, the
  // subsystem's status decides when it ends. A 33rd pending job is refused
  // (its completion gets false).
  bool AddJob(ProfileSubSystem* subsystem, std::function<void()> start, ProfileSubSystem::Completion completion);
  bool HasNoJobs() const { return ring_.HasNoJobs(); }
  // Drops every queued job, calling each completion with false.
  void ClearJobs() { ring_.ClearJobs(); }
  ProfileJobRing& GetJobRing() { return ring_; }
  // True while the save manager's worker has no file work (the quit waits
  // for it; saves still queued are written when the save manager ends).
  bool IsSaveIdle() const;
  ProfileSaveManagerPC* GetSaveManager() const { return saveManager_.get(); }
  // Owned from here on; its per-frame check runs in Update, its reset with
  // the save manager's.
  void SetPrivilegeManager(std::unique_ptr<PrivilegeManager> privileges);
  PrivilegeManager* GetPrivilegeManager() const { return privileges_.get(); }
  ProfileManagerContext& GetContext() { return *context_; }

  // Guards of the maps.
  bool IsSignedOut() const;
  bool IsOffline() const;
  bool IsServerOffline() const;
  void SetOnline(bool online) { online_ = online; }
  bool IsOnlineFlag() const { return online_; }
  void RequestReconnect() { reconnect_ = true; }
  void ClearReconnect() { reconnect_ = false; }
  bool IsReconnectRequested() const { return reconnect_; }
  void SetProfileSelected(bool selected) { profileSelected_ = selected; }
  bool IsProfileSelected() const { return profileSelected_; }
  void SetServerOnlineFlag(bool online) { serverOnline_ = online; }
  bool IsServerOnlineFlag() const { return serverOnline_; }
  // Reset of the subsystems on the way back to the main menu.
  virtual void ResetManagers();

  // ---- Actions of the maps.
  virtual void OnSignedIn();
  virtual void MarkProfileReady();
  // Entry of ProcessingMap::Processing: polls the job at the head.
  virtual void RunCurrentJob();
  virtual void OnSelectProfile() = 0;
  virtual void OnNoProfileSelected() {}
  virtual void OnProfileSelected() = 0;
  virtual void OnInitAchievements() = 0;
  virtual void OnAchievementError() {}
  virtual void LoadProfileGame() = 0;
  virtual void OnOnlineConnected() {}
  virtual void OnAutoConnectOnline() = 0;
  virtual void OnAutoConnectOnlineNotConnected() = 0;
  virtual void OnConnectOnline() = 0;
  virtual void OnConnectOnlineFailed() {}
  virtual void OnConnectServerOnline() = 0;
  virtual void OnConnectServerFailed() = 0;
  virtual void OnConnectServerFailedDisconnectedOnline() {}
  virtual void OnSignedOut() {}
  virtual void RequestReturnToMainMenu() {}
  virtual void OnServerDeadEnd() {}
  virtual void CloseNotice() {}
  virtual void OnReturnToMainMenu() {}
  virtual void OnReturnedToMainMenu() {}
  virtual void OnCleanup();
  virtual void OnOnlineCleanup();
  virtual void OnServerOnlineCleanup();
  virtual void ReleaseProfile() = 0;
  virtual void OnSignInLost() {}
  virtual void OnOnlineLost() {}
  virtual void OnServerOnlineLost() {}
  virtual void OnCleanupDone() {}
  virtual void OnSignInStarted() {}
  virtual void OnSignInFinished() {}
  virtual bool IsAtTitleScreen() const = 0;
  virtual void ResetProfileData() {}

 private:
  ProfileJobRing ring_;
  Profile* activeProfile_ = nullptr;
  std::unique_ptr<ProfileSaveManagerPC> saveManager_;
  std::unique_ptr<PrivilegeManager> privileges_;
  std::unique_ptr<ProfileManagerContext> context_;
  bool profileSelected_ = false;
  bool online_ = false;
  bool serverOnline_ = false;
  bool reconnect_ = false;
  std::function<void()> signInContinuation_;
};

}  // namespace KENGINE
