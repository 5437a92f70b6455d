#pragma once
// The user's friends for the front end: a client component ("Network.Friends",
// hooked to SyncFrame) that is also a profile subsystem running its refresh
// and mark jobs through the profile manager's ring, and a data provider that
// pages the list to the front-end movie.
//
// Each frame, with an active, ready profile, the component enabled and the
// profile's privilege manager present and not busy (no lost right being
// reported, no transition held back): while a mark is wanted and not yet
// made, the mark job is queued; otherwise, unless marked, a refresh is
// queued when the platform asks for one and none is running. The mark marks
// the active profile for a forced sign-out and reports that status to the
// ring: the profile manager signs the user out, and the sign-out's clearing
// of the ring ends the job. Who fills the list and who sets enabled and the
// requests is the platform's (Friends_PC) and the game's business.

#include <cstdint>
#include <string>
#include <vector>

#include "kengine/component/GameComponent.h"
#include "kengine/flash/FlashDataProvider.h"
#include "kengine/profile/ProfileSubSystem.h"

namespace KENGINE {
class Profile;
}

namespace NETWORK {

struct Friend {
  KCORE::String name;
  uint64_t userId = 0;
  bool online = false;
};

// The list as the movie pages through it: items are the friends' names.
class FriendList : public KFLASH::FlashDataProviderBase<KCORE::String> {
 public:
  explicit FriendList(const std::vector<Friend>& friends) : friends_(friends) {}
  int32_t GetItemCount() const override { return static_cast<int32_t>(friends_.size()); }
  KCORE::String GetItemAt(int32_t index) const override { return friends_[static_cast<size_t>(index)].name; }

 private:
  const std::vector<Friend>& friends_;
};

class Friends : public KENGINE::ClientComponent, public KENGINE::ProfileSubSystem {
 public:
  static constexpr const char* kClassName = "Friends";
  static constexpr size_t kInlineFriends = 100;

  Friends(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
          const KCORE::PropertyPath& name);
  ~Friends() override;

  void Init() override;
  void SyncFrame(const KENGINE::FrameRecord& frame) override;

  // The per-frame step (see above).
  virtual void UpdateFriends();
  // The platform's side.
  virtual bool CanRefresh(const KENGINE::Profile& profile) = 0;
  virtual void OnRefreshed(const KENGINE::Profile& profile) = 0;
  // Clears the platform's requests; answers whether anything is left to do.
  virtual bool ResetFriends() = 0;
  using KENGINE::ClientComponent::Reset;
  void Reset() override { ResetFriends(); }
  virtual int32_t GetValue() const { return value_; }

  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool IsEnabled() const { return enabled_; }
  void RequestMark() { markRequested_ = true; }
  bool IsMarked() const { return marked_; }
  bool IsRefreshing() const { return refreshing_; }
  // Cleared by whoever learns the refresh has ended (the game's privilege
  // manager), not by the job.
  void SetRefreshing(bool refreshing) { refreshing_ = refreshing; }

  std::vector<Friend>& GetFriends() { return friends_; }
  FriendList& GetList() { return list_; }
  // The processor's last state: 2 after a refresh, 6 (force sign-out) after
  // a mark.
  uint32_t GetProcessorState() const { return processor_.GetState(); }

 private:
  void RunRefreshJob();
  void RunMarkJob();

  ManualProcessor processor_{*this};
  std::vector<Friend> friends_;
  FriendList list_{friends_};
  bool refreshing_ = false;
  bool enabled_ = false;
  bool markRequested_ = false;
  bool marked_ = false;
  int32_t value_ = -1;
};

// The PC platform: a refresh when one was requested; the list itself is
// filled by no part of the network layer.
class Friends_PC : public Friends {
 public:
  using Friends::Friends;
  void Init() override;
  bool CanRefresh(const KENGINE::Profile&) override { return refreshRequested_; }
  void OnRefreshed(const KENGINE::Profile&) override { refreshRequested_ = false; }
  bool ResetFriends() override {
    refreshRequested_ = false;
    SetEnabled(false);
    return false;
  }
  void RequestRefresh() { refreshRequested_ = true; }
  bool IsRefreshRequested() const { return refreshRequested_; }
  // "Network.MatchMaking", when the owner has one.
  KENGINE::GameComponent* GetMatchMaking() const { return matchMaking_; }

 private:
  KENGINE::GameComponent* matchMaking_ = nullptr;
  bool refreshRequested_ = false;
};

}  // namespace NETWORK
