// The game's rights and hooks: what each right holds on, the popups of a
// missing or lost right whose buttons answer the maps, the session left on
// a lost connection, the friends' pending join dropped on a refusal or
// offered to the current state, and a walk back through the game flow's
// states to the title.

#include "FlowTestSupport.h"
#include "global/PrivilegeManagerGame.h"
#include "kengine/profile/ProfileTestSupport.h"

namespace {

using namespace flowtest;
using E = KENGINE::PrivilegeManagerContext::Event;

// Each case builds a fresh profile manager and a fresh privilege manager, so no right carries over
// from the row before. The rights follow the active profile alone, so the two null arguments are
// enough here. Being online with the server down (true, true, false) keeps Online and Chat and
// loses only ServerOnline, while going offline leaves Chat, which needs no more than an active
// profile.
TEST(PrivilegeManagerGameRights, WhatEachRightHoldsOn) {
  struct Case {
    const char* what;
    bool profile, online, serverOnline;
    // The expected IsHeld of rights 0, 1 and 2; the trailing underscore keeps them apart from the
    // inputs above.
    bool online_, server_, chat_;
  };
  const Case cases[] = {
      {"no active profile", false, true, true, false, false, false},
      {"online and connected", true, true, true, true, true, true},
      {"online, the server down", true, true, false, true, false, true},
      {"offline", true, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    profiletest::ActiveProfileManager profiles;
    // The flags are still set to true on the profile below, so this row shows that they count for
    // nothing once that profile is not the active one.
    if (!c.profile) profiles.SetActiveProfile(nullptr);
    profiles.profile.online = c.online;
    profiles.profile.SetServerOnline(c.serverOnline);
    PrivilegeManagerGame privileges(nullptr, nullptr, &profiles);
    const auto& rights = privileges.GetPrivileges();
    // Stops the test before the indexing below; the order of the three rights is checked as well,
    // since they are looked up by position.
    ASSERT_EQ(rights.size(), 3u);
    EXPECT_STREQ(rights[0]->GetName().c_str(), "Online");
    EXPECT_STREQ(rights[1]->GetName().c_str(), "ServerOnline");
    EXPECT_STREQ(rights[2]->GetName().c_str(), "Chat");
    EXPECT_EQ(rights[0]->IsHeld(), c.online_) << c.what;
    EXPECT_EQ(rights[1]->IsHeld(), c.server_) << c.what;
    EXPECT_EQ(rights[2]->IsHeld(), c.chat_) << c.what;
  }
}

// Only the Lobby is declared with "Online", so without a connection it is barred while the title
// stays open. Lobby's ToTitleScreen is the edge that a walk back takes.
std::string PrivilegeGameFlow() {
  return Declare("Title Screen", "TestState") + Declare("Lobby", "TestState", "Online") +
         From("Initial", Go("Go", "Title Screen") + PrivilegeChoice("Title Screen")) +
         From("Title Screen", Go("Lobby", "Lobby")) + From("Lobby", Go("ToTitleScreen", "Title Screen"));
}

TEST_F(FlowTest, AMissingConnectionIsAskedForAndBackRefusesTheScreen) {
  profiletest::ActiveProfileManager profiles;
  profiles.profile.online = false;
  Start(PrivilegeGameFlow());
  auto* friends = new FriendsGame_PC(game_, "Network", "Friends");
  friends->SetPendingJoin(true);
  PrivilegeManagerGame privileges(&Machine(), game_, &profiles);
  profile->SetPrivilegeManager(&privileges);
  Enter();
  ASSERT_EQ(Innermost(), "Title Screen");
  State("Title Screen")->FireTransition("Lobby");
  EXPECT_TRUE(State("Title Screen")->IsFiring()) << "waits for the answer";
  // The question is put up by a job and not by FireTransition itself, so there is no popup until
  // the ring has run once.
  profiles.GetJobRing().RunCurrentJob();
  EXPECT_TRUE(overlay->HasPopup()) << "the sign-in question";
  overlay->PressPopupButton(1);  // "$MENU_BACK"
  Step();
  profiles.GetJobRing().RunCurrentJob();
  Step();
  EXPECT_EQ(Innermost(), "Title Screen");
  EXPECT_FALSE(State("Title Screen")->IsFiring()) << "the refusal released the state";
  EXPECT_FALSE(friends->HasPendingJoin());
  // Connected, the same request goes through.
  profiles.profile.online = true;
  State("Title Screen")->FireTransition("Lobby");
  Step();
  EXPECT_EQ(Innermost(), "Lobby");
  // The manager is a local, so its pointer is taken out of the fixture's profile before the end of
  // the body destroys it.
  profile->SetPrivilegeManager(nullptr);
}

TEST_F(FlowTest, ALostConnectionLeavesTheSessionAndWalksBackToTheTitle) {
  profiletest::ActiveProfileManager profiles;
  Start(PrivilegeGameFlow());
  PrivilegeManagerGame privileges(&Machine(), game_, &profiles);
  profile->SetPrivilegeManager(&privileges);
  Enter();
  State("Title Screen")->FireTransition("Lobby");
  Step();
  ASSERT_EQ(Innermost(), "Lobby");
  // Puts the player in a session first, so that the leaving checked below has something to leave.
  matchMaking->SetInSession(true);
  profiles.profile.online = false;
  // Nothing reports the lost connection: Update finds it by checking the current state's rights
  // again, and the job it starts shows the popup.
  privileges.Update();
  profiles.GetJobRing().RunCurrentJob();
  EXPECT_TRUE(overlay->HasPopup()) << "$ONLINE_DISCONNECTED";
  EXPECT_TRUE(matchMaking->IsLocalPlayerLeaving());
  overlay->PressPopupButton(0);  // "$MENU_CONTINUE"
  EXPECT_TRUE(overlay->IsInputCaptured()) << "the walk back holds the menus' input";
  // The jobs wait on the flow and the flow moves only in Step, so the two alternate. The limit of
  // 12 rounds turns a walk that never ends into a failed check instead of a hang.
  for (int i = 0; i < 12 && !profiles.HasNoJobs(); ++i) {
    profiles.GetJobRing().RunCurrentJob();
    Step();
  }
  EXPECT_EQ(Innermost(), "Title Screen");
  EXPECT_FALSE(overlay->IsInputCaptured());
  privileges.Update();  // the next check finds every right of the title held
  EXPECT_FALSE(privileges.HasChangeError());
  profile->SetPrivilegeManager(nullptr);
}

// Neither state asks for a right here, so the block flag alone decides whether JoinMultiplayer is
// fired on the title.
TEST_F(FlowTest, AFriendsPendingJoinGoesToTheCurrentStateUnlessBlocked) {
  profiletest::ActiveProfileManager profiles;
  Start(Declare("Title Screen", "TestState") + Declare("Lobby", "TestState") +
        From("Initial", Go("Go", "Title Screen") + PrivilegeChoice("Title Screen")) +
        From("Title Screen", Go("JoinMultiplayer", "Lobby")));
  auto* friends = new FriendsGame_PC(game_, "Network", "Friends");
  friends->Init();
  Enter();
  ASSERT_EQ(Innermost(), "Title Screen");
  friends->SetPendingJoin(true);
  friends->SetJoinBlocked(true);
  friends->SyncFrame(frame);
  Step();
  EXPECT_EQ(Innermost(), "Title Screen") << "blocked: not offered";
  friends->SetJoinBlocked(false);
  friends->SyncFrame(frame);
  Step();
  EXPECT_EQ(Innermost(), "Lobby") << "the state took the join";
  EXPECT_TRUE(friends->HasPendingJoin()) << "kept until a state refuses it";
}

}  // namespace

