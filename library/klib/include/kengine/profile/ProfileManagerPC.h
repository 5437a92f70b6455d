#pragma once
// The platform half of the profile manager on the PC: one local profile,
// the user running the program, always signed in and online from its first
// refresh on. An explicit connect attempt waits five seconds on the
// manager's timer before it reports; an automatic connect while the
// profile's own online sign-in is under way waits for that to end. The game
// fills in the notices and pop-ups.

#include <cstdint>
#include <memory>

#include "kcore/time/Timer.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileManager.h"

namespace KENGINE {

class ProfileManagerPC : public ProfileManager {
 public:
  // A connect attempt reports once strictly more than this has passed.
  static constexpr uint32_t kConnectWaitMs = 5000;
  enum ConnectState : int32_t {
    kConnectIdle = 0,
    // The profile's online sign-in is under way; the notice is up.
    kConnectWaiting = 1,
    // A connect attempt is being timed.
    kConnectTiming = 2,
  };

  // Both owned from here on.
  ProfileManagerPC(std::unique_ptr<ProfileSaveManagerPC> saveManager, std::unique_ptr<PrivilegeManager> privileges);
  ~ProfileManagerPC() override;

  // The local profile's refresh, the end of an automatic wait or of a timed
  // attempt, then the manager's own frame.
  void Update(float frameSeconds) override;

  // The one local profile, whatever the index.
  ProfilePC* GetProfile(uint32_t index);
  ProfilePC& GetLocalProfile() { return profile_; }
  int32_t GetConnectState() const { return connectState_; }
  // The connect attempt's timer (tests give it a time source of their own).
  KCORE::Timer& GetConnectTimer() { return timer_; }

  void OnSelectProfile() override;
  void OnAutoConnectOnline() override;
  void OnConnectOnline() override;
  void ReleaseProfile() override;

  // The wait for the profile's online sign-in begins and ends.
  virtual void OnAutoConnectWait() = 0;
  virtual void OnAutoConnectWaitDone() = 0;

 private:
  int32_t connectState_ = kConnectIdle;
  ProfilePC profile_;
  KCORE::Timer timer_;
};

}  // namespace KENGINE
