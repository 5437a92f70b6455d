/*
 * Keeps the one local PC profile and turns its online state into Connected or NotConnected events
 * for the state map. Two kinds of wait share connectState_: OnAutoConnectOnline answers at once or
 * waits until the running attempt ends, while OnConnectOnline waits a fixed time. Both waits end
 * in Update, so it has to keep running for an answer to come.
 */
#include "kengine/profile/ProfileManagerPC.h"

#include "kengine/profile/PrivilegeManager.h"
#include "kengine/profile/ProfileSaveManager.h"

namespace KENGINE {

using ProfileEvent = ProfileManagerContext::Event;

ProfileManagerPC::ProfileManagerPC(std::unique_ptr<ProfileSaveManagerPC> saveManager,
                                   std::unique_ptr<PrivilegeManager> privileges)
    : ProfileManager(std::move(saveManager)) {
  SetPrivilegeManager(std::move(privileges));
  timer_.Reset();
}

ProfileManagerPC::~ProfileManagerPC() {
  // The maps must not reach the local profile once it is gone.
  if (GetActiveProfile() == &profile_) SetActiveProfile(nullptr);
}

void ProfileManagerPC::Update(float frameSeconds) {
  profile_.RefreshOnlineState();
  Profile* active = GetActiveProfile();
  if (connectState_ == kConnectWaiting && (!active || !active->IsConnectingOnline())) {
    const bool online = active && active->IsOnline();
    // Back to idle before the event is sent, so a reaction that starts another wait is not
    // overwritten.
    connectState_ = kConnectIdle;
    GetContext().Send(online ? ProfileEvent::Connected : ProfileEvent::NotConnected);
    OnAutoConnectWaitDone();
  }
  if (connectState_ == kConnectTiming) {
    timer_.Update();
    // The whole wait runs out even if the profile is online sooner; only then is its state read
    // and one event sent.
    if (timer_.GetTotalMs() > kConnectWaitMs) {
      connectState_ = kConnectIdle;
      timer_.Reset();
      if (active) active->RefreshOnlineState();
      GetContext().Send(active && active->IsOnline() ? ProfileEvent::Connected : ProfileEvent::NotConnected);
    }
  }
  ProfileManager::Update(frameSeconds);
}

ProfilePC* ProfileManagerPC::GetProfile(uint32_t /*index*/) { return &profile_; }

void ProfileManagerPC::OnSelectProfile() {
  SetActiveProfile(&profile_);
  GetContext().Send(ProfileEvent::ProfileSelected);
}

void ProfileManagerPC::OnAutoConnectOnline() {
  Profile* active = GetActiveProfile();
  if (active && active->IsOnline()) {
    GetContext().Send(ProfileEvent::Connected);
  } else if (!active || !active->IsConnectingOnline()) {
    GetContext().Send(ProfileEvent::NotConnected);
  } else {
    connectState_ = kConnectWaiting;
    OnAutoConnectWait();
  }
}

void ProfileManagerPC::OnConnectOnline() {
  timer_.Reset();
  connectState_ = kConnectTiming;
}

void ProfileManagerPC::ReleaseProfile() {
  // Detached before the clearing, so nothing works on an emptied active profile.
  SetActiveProfile(nullptr);
  profile_.Clear();
}

}  // namespace KENGINE
