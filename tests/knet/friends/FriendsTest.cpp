// The friends component's per-frame step against a profile manager's ring
// (a refresh queued once while one runs, the mark's forced sign-out and
// nothing after it, nothing without a ready profile, an enabled component
// and a privilege manager),
// its list paged to the movie, and the presence table with its per-frame
// hand-over while the player is online.

#include <gtest/gtest.h>

#include <memory>

#include "kcore/property/PropertyPool.h"
#include "kengine/engine/FrameRecord.h"
#include "kengine/engine/GameClient.h"
#include "kengine/profile/PrivilegeManager.h"
#include "kengine/profile/ProfileTestSupport.h"
#include "knet/friends/Friends.h"
#include "knet/friends/Presence.h"

namespace {

// A privilege manager whose screens do nothing: the friends only need one to
// exist.
class QuietPrivileges : public KENGINE::PrivilegeManager {
 public:
  using KENGINE::PrivilegeManager::PrivilegeManager;
  void GoBack() override {}
  void OnToPreviousScreen() override {}
  void OnPrivilegesRestored() override {}
  void CloseMessage() override {}
  void OnEnterRefused() override {}
};

class FriendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    client_ = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    profiles_.profile.SetReady(true);
    profiles_.SetPrivilegeManager(std::make_unique<QuietPrivileges>(&profiles_));
    friends_ = new NETWORK::Friends_PC(client_.get(), "Network", "Friends");
    friends_->Init();
  }
  void TearDown() override {
    if (friends_) friends_->Release();
    client_.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  // One frame of the component, then one poll of the ring.
  void Frame() {
    friends_->SyncFrame(frame_);
    profiles_.GetJobRing().RunCurrentJob();
  }

  KCORE::PropertyPool pool_;
  profiletest::ActiveProfileManager profiles_;
  std::unique_ptr<KENGINE::GameClient> client_;
  NETWORK::Friends_PC* friends_ = nullptr;
  KENGINE::FrameRecord frame_;
};

TEST_F(FriendsTest, ARefreshIsQueuedOnceWhileItRunsAndNothingAfterTheMark) {
  friends_->RequestRefresh();
  Frame();
  EXPECT_FALSE(friends_->IsRefreshing()) << "not enabled";
  friends_->SetEnabled(true);
  profiles_.profile.SetReady(false);
  Frame();
  EXPECT_FALSE(friends_->IsRefreshing()) << "profile not ready";
  profiles_.profile.SetReady(true);

  friends_->SyncFrame(frame_);
  EXPECT_TRUE(friends_->IsRefreshing());
  EXPECT_EQ(profiles_.GetJobRing().GetCount(), 1u);
  for (int i = 0; i < 5; ++i) friends_->SyncFrame(frame_);
  EXPECT_EQ(profiles_.GetJobRing().GetCount(), 1u) << "one refresh while refreshing stays set";
  profiles_.GetJobRing().RunCurrentJob();
  EXPECT_FALSE(friends_->IsRefreshRequested()) << "the refresh told the platform";
  EXPECT_EQ(friends_->GetProcessorState(), 2u);
  EXPECT_TRUE(friends_->IsRefreshing()) << "cleared by the game, not by the job";
  friends_->SetRefreshing(false);
  Frame();
  EXPECT_FALSE(friends_->IsRefreshing()) << "no refresh requested";

  // The mark: queued (once) until it has run; it marks the profile and
  // asks the ring for a forced sign-out, then nothing more.
  friends_->RequestMark();
  friends_->RequestRefresh();
  friends_->SyncFrame(frame_);
  friends_->SyncFrame(frame_);
  EXPECT_EQ(profiles_.GetJobRing().GetCount(), 1u);
  EXPECT_FALSE(profiles_.profile.IsForcedSignOut());
  EXPECT_EQ(profiles_.GetJobRing().RunCurrentJob(), KENGINE::ProfileJobRing::Poll::ForceSignOut);
  EXPECT_TRUE(friends_->IsMarked());
  EXPECT_TRUE(profiles_.profile.IsForcedSignOut());
  EXPECT_EQ(friends_->GetProcessorState(), uint32_t(KENGINE::ProfileSubSystem::StatusForceSignOut));
  // Reported once: the job waits at the head for the sign-out, which
  // clears the ring; nothing is queued behind it meanwhile.
  for (int i = 0; i < 3; ++i) {
    Frame();
    EXPECT_EQ(profiles_.GetJobRing().GetCount(), 1u) << i;
  }
  profiles_.GetJobRing().ClearJobs();
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(profiles_.GetJobRing().HasNoJobs());
  EXPECT_FALSE(friends_->IsRefreshing());

  // Reset clears the platform's request and disables.
  friends_->Reset();
  EXPECT_FALSE(friends_->IsEnabled());
  EXPECT_FALSE(friends_->IsRefreshRequested());
  EXPECT_EQ(friends_->GetValue(), -1);
}

// A right held or not as the test says.
struct SwitchedRight : KENGINE::Privilege {
  explicit SwitchedRight(const bool& held) : KENGINE::Privilege("Online"), held_(held) {}
  bool IsHeld() const override { return held_; }
  void OnMissing(KENGINE::PrivilegeManagerContext&) override {}
  void OnLost(KENGINE::PrivilegeManagerContext&) override {}
  const bool& held_;
};

// While the privilege manager is busy with the user (a transition held back,
// or a lost right found) the friends queue nothing; afterwards they do.
TEST_F(FriendsTest, NothingIsQueuedWhileThePrivilegeManagerIsBusy) {
  friends_->SetEnabled(true);
  friends_->RequestRefresh();
  profiles_.GetPrivilegeManager()->SetPendingTransition();
  friends_->SyncFrame(frame_);
  EXPECT_FALSE(friends_->IsRefreshing()) << "a transition held back";

  profiles_.SetPrivilegeManager(std::make_unique<QuietPrivileges>(&profiles_));
  KENGINE::PrivilegeManager* privileges = profiles_.GetPrivilegeManager();
  bool held = false;
  privileges->AddPrivilege(std::make_unique<SwitchedRight>(held));
  privileges->GetTargetPrivileges().push_back("Online");
  privileges->UpdateRequiredPrivileges();
  privileges->CheckChangeErrors();
  ASSERT_TRUE(privileges->HasChangeError());
  ASSERT_FALSE(privileges->HasPendingTransition());
  const uint32_t jobs = profiles_.GetJobRing().GetCount();
  friends_->SyncFrame(frame_);
  EXPECT_FALSE(friends_->IsRefreshing()) << "a lost right being reported";
  EXPECT_EQ(profiles_.GetJobRing().GetCount(), jobs);

  held = true;
  privileges->CheckChangeErrors();
  ASSERT_FALSE(privileges->HasChangeError());
  friends_->SyncFrame(frame_);
  EXPECT_TRUE(friends_->IsRefreshing()) << "the manager is quiet again";
  profiles_.GetJobRing().DiscardJobs();
}

TEST_F(FriendsTest, NoPrivilegeManagerNoRefresh) {
  profiles_.SetPrivilegeManager(nullptr);
  friends_->SetEnabled(true);
  friends_->RequestRefresh();
  Frame();
  EXPECT_FALSE(friends_->IsRefreshing());
  EXPECT_TRUE(profiles_.GetJobRing().HasNoJobs());
}

TEST_F(FriendsTest, GoingAwayDropsOnlyItsOwnJobs) {
  struct Other : KENGINE::ProfileSubSystem {
  } other;
  bool otherDropped = false;
  ASSERT_TRUE(profiles_.AddJob(&other, [] {}, [&](bool ok) { otherDropped = !ok; }));
  friends_->SetEnabled(true);
  friends_->RequestRefresh();
  friends_->SyncFrame(frame_);
  ASSERT_EQ(profiles_.GetJobRing().GetCount(), 2u);
  friends_->Release();
  friends_ = nullptr;
  EXPECT_EQ(profiles_.GetJobRing().GetCount(), 1u) << "the refresh went with the component";
  EXPECT_FALSE(otherDropped) << "another subsystem's job (a save) stays";
  profiles_.GetJobRing().DiscardJobs();
}

TEST_F(FriendsTest, TheListPagesItsNames) {
  NETWORK::FriendList& list = friends_->GetList();
  EXPECT_EQ(list.GetItemCount(), 0);
  for (const char* name : {"Ann", "Bo", "Cy"}) friends_->GetFriends().push_back({name, 0, true});
  EXPECT_EQ(list.GetItemCount(), 3);
  EXPECT_EQ(list.GetItemAt(2), KCORE::String("Cy"));
}

TEST(PresenceTest, TheTableHas31StatesAndNo18) {
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    auto client = std::make_unique<KENGINE::GameClient>(nullptr, "Client");
    auto* presence = new NETWORK::PresenceManagerGame(client.get(), "Network", "PresenceManagerGame");
    presence->Init();
    ASSERT_EQ(presence->GetPresences().size(), 31u);
    EXPECT_EQ(presence->FindPresence(18), nullptr);
    struct Case {
      int32_t id;
      NETWORK::Presence::Group group;
    } cases[] = {{0, NETWORK::Presence::Group::Initial},          {19, NETWORK::Presence::Group::Menu},
                 {1, NETWORK::Presence::Group::Menu},             {7, NETWORK::Presence::Group::PreRaceSelection},
                 {20, NETWORK::Presence::Group::InGame},          {31, NETWORK::Presence::Group::InGame}};
    for (const Case& c : cases) {
      ASSERT_NE(presence->FindPresence(c.id), nullptr) << c.id;
      EXPECT_EQ(presence->FindPresence(c.id)->GetGroup(), c.group) << c.id;
    }
    KENGINE::FrameRecord frame;
    presence->EndFrame(frame);
    EXPECT_EQ(presence->GetUpdateCount(), 0u) << "no profile manager";
    {
      profiletest::ActiveProfileManager profiles;
      profiles.profile.online = false;
      presence->EndFrame(frame);
      EXPECT_EQ(presence->GetUpdateCount(), 0u) << "offline";
      profiles.profile.online = true;
      presence->EndFrame(frame);
      EXPECT_EQ(presence->GetUpdateCount(), 1u);
    }
    presence->Release();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

}  // namespace
