// The PC's half of the profile manager: the one local profile whatever the
// index, online from its first refresh, the five-second connect attempt
// timed strictly, the automatic connect's wait for a profile still signing
// in online, and the release that clears the profile.

#include "kengine/profile/ProfileManagerPC.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kengine/profile/AchievementManager.h"
#include "kengine/profile/PrivilegeManager.h"
#include "kengine/profile/Profile.h"
#include "kengine/profile/ProfileSaveManager.h"

namespace {

using PcEvent = KENGINE::ProfileManagerContext::Event;

// A profile whose online sign-in the test drives.
class ConnectingProfile : public KENGINE::Profile {
 public:
  // Does nothing, so the two flags keep the values the test gave them across the manager's
  // updates.
  void RefreshOnlineState() override {}
  bool IsSignedIn() const override { return true; }
  bool IsOnline() const override { return online; }
  bool IsConnectingOnline() const override { return connecting; }
  KCORE::String GetName() const override { return KCORE::String("tester"); }
  bool online = false;
  bool connecting = false;
};

struct TestGameSave : KENGINE::GameSaveBase {
  void Save(Completion completion) override { completion(true); }
  void Load(const char*, Completion) override {}
  bool IsLoaded() const override { return false; }
};

// The game's operations, logged; the automatic connect's "not connected"
// stays put unless told to continue, so a test can start an attempt there.
class TestManagerPC : public KENGINE::ProfileManagerPC {
 public:
  // The connect timer reads the manual clock from here on, so a connect attempt ages by AdvanceMs
  // and not by real time. The clock is a member of this class, so it exists in the constructor's
  // body but not yet while the base is built.
  TestManagerPC() : ProfileManagerPC(nullptr, nullptr) { GetConnectTimer().SetTimeSource(&clock); }
  void OnProfileSelected() override { log.push_back("selected"); }
  // Several hooks answer with their event inside the call, which lets one SignIn run through to
  // its last state without any frames in between.
  void OnInitAchievements() override { GetContext().Send(PcEvent::Success); }
  void LoadProfileGame() override {}
  void OnAutoConnectOnlineNotConnected() override {
    log.push_back("not connected");
    // Without this event the flow stays in AutoConnectOnlineNotConnected, from where a test can
    // send ConnectOnline itself.
    if (continueOffline) GetContext().Send(PcEvent::Continue);
  }
  // Together with the hook below, this takes the server step through as not connected, which is
  // why the settled stack holds ServerOnlineNotConnected.
  void OnConnectServerOnline() override { GetContext().Send(PcEvent::NotConnected); }
  void OnConnectServerFailed() override { GetContext().Send(PcEvent::Continue); }
  bool IsAtTitleScreen() const override { return true; }
  void OnAutoConnectWait() override { log.push_back("wait"); }
  void OnAutoConnectWaitDone() override { log.push_back("wait done"); }
  void CloseNotice() override { log.push_back("close notice"); }
  void OnSelectProfile() override {
    if (!other) return ProfileManagerPC::OnSelectProfile();
    // Made active before the event is sent, so that the states entered within Send already find
    // this profile. With no other profile set, the base class selects.
    SetActiveProfile(other);
    GetContext().Send(PcEvent::ProfileSelected);
  }
  std::vector<std::string> Stack() {
    std::vector<std::string> names;
    // The stacked states come first and the current one is added last, so the expected lists end
    // with the state the machine is in.
    for (auto* state : GetContext().GetStack()) names.emplace_back(state->GetName());
    names.emplace_back(GetContext().GetCurrentState()->GetName());
    return names;
  }
  KCORE::ManualTimeSource clock;
  std::vector<std::string> log;
  bool continueOffline = true;
  KENGINE::Profile* other = nullptr;
};

const std::vector<std::string> kSettledOnline = {"SelectProfileMap::SignedIn", "OnlineMap::OnlineConnected",
                                                 "ServerOnlineMap::ServerOnlineNotConnected",
                                                 "SignedInMap::SignedIn"};

TEST(ProfileManagerPCTest, EveryIndexIsTheLocalProfileOnlineFromItsFirstFrame) {
  TestManagerPC manager;
  EXPECT_EQ(manager.GetProfile(0), &manager.GetLocalProfile());
  EXPECT_EQ(manager.GetProfile(3), &manager.GetLocalProfile());
  EXPECT_FALSE(manager.GetLocalProfile().IsOnline());
  // A frame of zero length is enough: the profile comes online by being refreshed, not by time
  // passing.
  manager.Update(0.0f);
  EXPECT_TRUE(manager.GetLocalProfile().IsOnline());
  // After a frame the sign-in connects at once: no notice, no wait.
  manager.SignIn(0, nullptr);
  EXPECT_EQ(manager.GetActiveProfile(), &manager.GetLocalProfile());
  EXPECT_EQ(manager.Stack(), kSettledOnline);
  EXPECT_EQ(manager.GetConnectState(), TestManagerPC::kConnectIdle);
  // The notice is closed as the achievements' check and the connect end.
  EXPECT_EQ(manager.log, (std::vector<std::string>{"selected", "close notice", "close notice"}));
}

// From the automatic connect's "not connected", a connect attempt reports
// only once strictly more than 5,000 ms have passed, online or not.
TEST(ProfileManagerPCTest, AConnectAttemptWaitsTheFullFiveSeconds) {
  TestManagerPC manager;
  manager.continueOffline = false;
  // No update has run, so the local profile is still offline and the automatic connect reports
  // "not connected". With continueOffline off, the flow stops there.
  manager.SignIn(0, nullptr);  // before any frame: offline
  ASSERT_EQ(manager.GetContext().GetCurrentState()->GetName(), std::string("OnlineMap::AutoConnectOnlineNotConnected"));
  manager.GetContext().Send(PcEvent::ConnectOnline);
  EXPECT_EQ(manager.GetConnectState(), TestManagerPC::kConnectTiming);
  // The advances add up to 0, 2500, 5000 and 5001 ms. At exactly 5000 the attempt still waits; the
  // one millisecond more ends it.
  const struct {
    uint64_t advanceMs;
    bool reported;
  } steps[] = {{0, false}, {2500, false}, {2500, false}, {1, true}};
  for (const auto& step : steps) {
    manager.clock.AdvanceMs(step.advanceMs);
    manager.Update(0.0f);
    // States are single objects, so comparing addresses is enough to tell whether the attempt is
    // still under way.
    const bool waiting = manager.GetContext().GetCurrentState() == &KENGINE::OnlineMap::ConnectOnline;
    EXPECT_EQ(waiting, !step.reported) << "after " << manager.GetConnectTimer().GetTotalMs() << " ms";
  }
  EXPECT_EQ(manager.GetConnectState(), TestManagerPC::kConnectIdle);
  EXPECT_EQ(manager.Stack(), kSettledOnline);
  // The first update in the loop already refreshed the profile, yet the flow did not move on until
  // the time was up: being online does not shorten the attempt.
  EXPECT_TRUE(manager.IsOnlineFlag());
}

TEST(ProfileManagerPCTest, TheAutomaticConnectWaitsForAProfileStillSigningInOnline) {
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "comes online" : "stays offline");
    ConnectingProfile profile;
    profile.connecting = true;
    TestManagerPC manager;
    manager.other = &profile;
    // The profile is still connecting, so SignIn returns with the flow held in AutoConnectOnline
    // and not in its "not connected" state.
    manager.SignIn(0, nullptr);
    EXPECT_EQ(manager.GetConnectState(), TestManagerPC::kConnectWaiting);
    EXPECT_EQ(manager.GetContext().GetCurrentState(), &KENGINE::OnlineMap::AutoConnectOnline);
    // Frames alone do not end the wait; the profile's connecting flag does. The clock is not moved
    // here, so no time limit is involved.
    for (int i = 0; i < 3; ++i) manager.Update(0.0f);
    EXPECT_EQ(manager.GetContext().GetCurrentState(), &KENGINE::OnlineMap::AutoConnectOnline);
    profile.connecting = false;
    profile.online = online;
    manager.Update(0.0f);
    EXPECT_EQ(manager.GetConnectState(), TestManagerPC::kConnectIdle);
    // Both runs begin alike. "wait" is logged once although several frames pass, so the hook marks
    // the start of the wait and is not repeated with each update.
    std::vector<std::string> log = {"selected", "close notice", "wait"};
    if (online) {
      log.insert(log.end(), {"close notice", "wait done"});
      EXPECT_EQ(manager.Stack(), kSettledOnline);
    } else {
      // "not connected" stands before "wait done" because the flow moves on within the same
      // update, ahead of the hook that ends the wait. The stack then keeps
      // AutoConnectOnlineNotConnected beneath SignedIn.
      log.insert(log.end(), {"close notice", "not connected", "wait done"});
      EXPECT_EQ(manager.Stack(), (std::vector<std::string>{"SelectProfileMap::SignedIn",
                                                          "OnlineMap::AutoConnectOnlineNotConnected",
                                                          "SignedInMap::SignedIn"}));
    }
    EXPECT_EQ(manager.log, log);
    // Takes the profile away from the manager before both go out of scope at the end of the round.
    manager.SetActiveProfile(nullptr);
  }
}

TEST(ProfileManagerPCTest, ReleasingTheProfileClearsItsGameSaveAndAchievements) {
  TestManagerPC manager;
  manager.SignIn(0, nullptr);
  // The reference stays usable after the release: the local profile belongs to the manager, and
  // the release clears what it holds, not the profile object itself.
  KENGINE::ProfilePC& local = manager.GetLocalProfile();
  local.SetGameSave(std::make_unique<TestGameSave>());
  local.SetAchievementManager(std::make_unique<KENGINE::AchievementManagerPC>(nullptr));
  manager.ReleaseProfile();
  EXPECT_EQ(manager.GetActiveProfile(), nullptr);
  EXPECT_EQ(local.GetGameSave(), nullptr);
  EXPECT_EQ(local.GetAchievementManager(), nullptr);
}

}  // namespace
