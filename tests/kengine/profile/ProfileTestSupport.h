#pragma once
// A profile manager for tests of the profile work: one active profile whose
// sign-in and online state the test sets; only its job ring and active
// profile are used (its own maps are never driven).

#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"
#include "kengine/profile/ProfileSaveManager.h"

namespace profiletest {

class TestProfile : public KENGINE::Profile {
 public:
  void RefreshOnlineState() override {}
  bool IsSignedIn() const override { return signedIn; }
  bool IsOnline() const override { return online; }
  KCORE::String GetName() const override { return KCORE::String("Tester"); }
  bool signedIn = true;
  bool online = true;
};

class ActiveProfileManager : public KENGINE::ProfileManager {
 public:
  ActiveProfileManager() : ProfileManager(nullptr) { SetActiveProfile(&profile); }
  ~ActiveProfileManager() override { SetActiveProfile(nullptr); }
  void OnSelectProfile() override {}
  void OnProfileSelected() override {}
  void OnInitAchievements() override {}
  void LoadProfileGame() override {}
  void OnAutoConnectOnline() override {}
  void OnAutoConnectOnlineNotConnected() override {}
  void OnConnectOnline() override {}
  void OnConnectServerOnline() override {}
  void OnConnectServerFailed() override {}
  void ReleaseProfile() override {}
  bool IsAtTitleScreen() const override { return false; }
  TestProfile profile;
};

}  // namespace profiletest
