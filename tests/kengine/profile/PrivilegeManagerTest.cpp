// The privilege manager and its five maps: transitions checked against the
// rights their targets need, a missing right's message and answers, the
// walk back when a right of the current screens is lost, a dropped right's
// message deferring a request, and requests that arrive while another is
// under way.

#include "kengine/profile/PrivilegeManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kengine/profile/ProfileTestSupport.h"

namespace {

using KENGINE::PrivilegeManagerContext;
using E = PrivilegeManagerContext::Event;

// A right whose holding the test sets; its messages are logged, and the
// "quiet" one answers a loss with Ignore (as the chat right does).
class PrivilegeTestRight : public KENGINE::Privilege {
 public:
  PrivilegeTestRight(const char* name, std::vector<std::string>* log, bool quiet)
      : Privilege(name), log_(log), quiet_(quiet) {}
  bool IsHeld() const override { return held; }
  void OnMissing(PrivilegeManagerContext& context) override {
    log_->push_back(std::string("missing ") + GetName().c_str());
    // The event moves the manager's state machine on, from Start to ShowMessage in the tests
    // below. The log entry is written first so that it stands before whatever the event brings
    // about.
    context.Send(E::ShowMessage);
  }
  void OnLost(PrivilegeManagerContext& context) override {
    if (quiet_) {
      // Nothing is logged and no message is asked for; the event alone settles the loss, so the
      // job that reports it can end within the same poll.
      context.Send(E::Ignore);
      return;
    }
    log_->push_back(std::string("lost ") + GetName().c_str());
    context.Send(E::ShowMessage);
  }
  bool held = true;

 private:
  std::vector<std::string>* log_;
  bool quiet_;
};

class PrivilegeTestManager : public KENGINE::PrivilegeManager {
 public:
  PrivilegeTestManager(KENGINE::ProfileManager* profiles, std::vector<std::string>* log)
      : PrivilegeManager(profiles), log_(log) {}
  void GoBack() override {
    log_->push_back("back");
    // Logged before the call because the callback makes a request, which logs as well: "back" has
    // to stand before "run BackToLobby". With no callback set, going back is just logged.
    if (goBack) goBack();
  }
  void OnToPreviousScreen() override { log_->push_back("notice close"); }
  void OnPrivilegesRestored() override { log_->push_back("restored"); }
  void CloseMessage() override { log_->push_back("close"); }
  void OnEnterRefused() override { log_->push_back("enter refused"); }
  std::function<void()> goBack;

 private:
  std::vector<std::string>* log_;
};

class PrivilegeManagerTest : public ::testing::Test {
 protected:
  PrivilegeManagerTest() : privileges_(&profiles_, &log_) {
    // The manager owns the rights; the raw pointers kept in rights_ let a test switch a right on
    // or off. The order of adding fixes the indices the tests use: 0 is Online, 1 is ServerOnline
    // and 2 is Chat.
    for (const char* name : {"Online", "ServerOnline"}) {
      auto right = std::make_unique<PrivilegeTestRight>(name, &log_, false);
      rights_.push_back(right.get());
      privileges_.AddPrivilege(std::move(right));
    }
    auto chat = std::make_unique<PrivilegeTestRight>("Chat", &log_, true);
    rights_.push_back(chat.get());
    privileges_.AddPrivilege(std::move(chat));
  }

  // The game flow's request: the target's rights, then the request; the
  // delegates log what the flow would do.
  void Request(const char* transition, std::vector<const char*> needs, bool force = false,
               KENGINE::AsyncTask* task = nullptr, const char* error = "", std::vector<const char*> errorNeeds = {}) {
    // The names are appended, not assigned, so the lists must be empty again after the request
    // before. The tests compare the current list exactly, and a leftover name would show there.
    std::vector<KCORE::String>& target = privileges_.GetTargetPrivileges();
    for (const char* name : needs) target.emplace_back(name);
    std::vector<KCORE::String>& errorTarget = privileges_.GetErrorTargetPrivileges();
    for (const char* name : errorNeeds) errorTarget.emplace_back(name);
    // The run delegate logs the name the manager passes, so a failed task shows the error
    // transition's name; the refusal logs the name asked for. That one is captured as a bare
    // pointer, which a deferred request may use after this method returns, so callers must pass
    // string literals.
    privileges_.RequestTransition(
        task, KCORE::String(transition), KCORE::String(error), force,
        [this](const KCORE::String& name) { log_.push_back(std::string("run ") + name.c_str()); },
        [this, transition] { log_.push_back(std::string("refused ") + transition); });
  }
  // One poll of the job at the ring's head, as the profile manager makes it.
  KENGINE::ProfileJobRing::Poll Poll() { return profiles_.GetJobRing().RunCurrentJob(); }
  std::string State() { return privileges_.GetContext().GetCurrentState()->GetName(); }
  // Empties the log as it returns it, so each check sees just what happened since the last Take.
  std::vector<std::string> Take() { return std::exchange(log_, {}); }
  std::vector<std::string> Current() const {
    std::vector<std::string> names;
    for (const KCORE::String& name : privileges_.GetCurrentPrivileges()) names.emplace_back(name.c_str());
    return names;
  }

  std::vector<std::string> log_;
  // Declared after the log and before the privilege manager, which takes the addresses of both in
  // its constructor and is destroyed ahead of them.
  profiletest::ActiveProfileManager profiles_;
  PrivilegeTestManager privileges_;
  std::vector<PrivilegeTestRight*> rights_;  // Online, ServerOnline, Chat
};

using PrivilegeLog = std::vector<std::string>;

TEST_F(PrivilegeManagerTest, PlainForcedRefusedAndUnknownRights) {
  // Every right held: the transition runs within the request, the target's
  // list becomes current.
  Request("Lobby", {"Online", "Mystery"});
  EXPECT_EQ(Take(), PrivilegeLog{"run Lobby"});
  // No right named "Mystery" was added. Such a name does not hold the transition up, and it still
  // enters the current list.
  EXPECT_EQ(Current(), (std::vector<std::string>{"Online", "Mystery"}));
  EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle");
  // A currently required right lost: the next request is refused at once.
  rights_[0]->held = false;
  // Browser needs nothing itself. It is refused because "Online", now lost, is still in the
  // current list that Lobby left behind.
  Request("Browser", {});
  EXPECT_EQ(Take(), PrivilegeLog{"refused Browser"});
  // A forced one skips every check and replaces the list.
  Request("Title", {"Chat"}, true);
  EXPECT_EQ(Take(), PrivilegeLog{"run Title"});
  EXPECT_EQ(Current(), std::vector<std::string>{"Chat"});
  // None of the three requests, run, refused or forced, left a job behind: each was settled within
  // its call.
  EXPECT_TRUE(profiles_.HasNoJobs());
}

TEST_F(PrivilegeManagerTest, TaskStepsRunInOrderAndAFailureTakesTheErrorWay) {
  KENGINE::AsyncTask task;
  std::vector<KENGINE::AsyncTask::Continuation> waiting;
  for (int i = 0; i < 2; ++i)
    task.steps.push_back([&waiting](const KENGINE::AsyncTask::Continuation& done) { waiting.push_back(done); });
  // Each step stores its continuation without calling it, so the test decides when a step reports.
  // The size of the list then shows how many steps have been started.
  Request("SaveCompleted_Next", {"Online"}, false, &task, "SaveError_Next", {"Chat"});
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_TRUE(Take().empty()) << "nothing runs before the step reports";
  waiting[0](true);
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(task.cursor, 1u);
  waiting[1](false);
  // The failure of the second step replaces both the name and the list: SaveError_Next runs and
  // {"Chat"} becomes current, while the {"Online"} of the planned target is dropped.
  EXPECT_EQ(Take(), PrivilegeLog{"run SaveError_Next"});
  EXPECT_EQ(Current(), std::vector<std::string>{"Chat"}) << "the error target's list";

  // Signed out: the steps are not run, the transition is.
  waiting.clear();
  profiles_.profile.signedIn = false;
  Request("SaveCompleted_Next", {}, false, &task, "SaveError_Next", {});
  EXPECT_TRUE(waiting.empty());
  EXPECT_EQ(Take(), PrivilegeLog{"run SaveCompleted_Next"});
}

TEST_F(PrivilegeManagerTest, ARequestWhileAnotherRunsIsRefusedThroughItsOwnDelegate) {
  KENGINE::AsyncTask task;
  KENGINE::AsyncTask::Continuation pending;
  task.steps.push_back([&pending](const KENGINE::AsyncTask::Continuation& done) { pending = done; });
  // The step keeps its continuation, so this request stays under way until pending is called.
  Request("First", {}, false, &task);
  ASSERT_TRUE(pending);
  Request("Second", {});
  EXPECT_EQ(Take(), PrivilegeLog{"refused Second"}) << "answered at once; the flow's guard is released";
  pending(true);
  EXPECT_EQ(Take(), PrivilegeLog{"run First"}) << "the request under way keeps its own transition";
  EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle");
}

TEST_F(PrivilegeManagerTest, AMissingRightShowsItsMessageAndTheAnswerDecides) {
  struct Case {
    E answer;
    PrivilegeLog after;
    KENGINE::ProfileJobRing::Poll poll;
  };
  // Back refuses the transition and fails the job. Ok runs it although the right is still missing,
  // and the job counts as succeeded.
  const Case cases[] = {
      {E::Back, {"enter refused", "refused Race"}, KENGINE::ProfileJobRing::Poll::Failed},
      {E::Ok, {"run Race"}, KENGINE::ProfileJobRing::Poll::Succeeded},
  };
  for (const Case& c : cases) {
    rights_[0]->held = false;
    Request("Race", {"Online"});
    EXPECT_TRUE(Take().empty()) << "waits for the job";
    EXPECT_EQ(State(), "PrivilegeEnterErrorMap::Start");
    // The request only queued a job; this first poll is what calls OnMissing. Busy keeps the job
    // at the head of the ring while the message is open.
    EXPECT_EQ(Poll(), KENGINE::ProfileJobRing::Poll::Busy);
    EXPECT_EQ(Take(), PrivilegeLog{"missing Online"});
    EXPECT_EQ(Poll(), KENGINE::ProfileJobRing::Poll::Busy) << "the message waits";
    // The answer takes effect within Send: the transition has been run or refused before the next
    // poll, which just reports the result and ends the job.
    privileges_.GetContext().Send(c.answer);
    EXPECT_EQ(Take(), c.after);
    EXPECT_EQ(Poll(), c.poll);
    EXPECT_TRUE(profiles_.HasNoJobs());
    EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle");
    rights_[0]->held = true;
    // After the Ok round "Online" is in the current list, and losing it again would have the next
    // request refused at once, with no message. The forced request with no needs empties that list
    // between rounds.
    Request("Title", {}, true);
    Take();
  }
}

TEST_F(PrivilegeManagerTest, AFailedConnectionShowsTheMessageAgainAndASuccessfulOneRunsTheTransition) {
  rights_[1]->held = false;
  Request("Browser", {"ServerOnline"});
  Poll();
  privileges_.GetContext().Send(E::ConnectOnline);
  // This poll result hands the connecting over to the profile manager. The test connects nothing,
  // so the next poll finds the right still missing and calls OnMissing a second time.
  EXPECT_EQ(Poll(), KENGINE::ProfileJobRing::Poll::ConnectOnline) << "the profile manager connects";
  Take();
  EXPECT_EQ(Poll(), KENGINE::ProfileJobRing::Poll::Busy);
  EXPECT_EQ(Take(), PrivilegeLog{"missing ServerOnline"}) << "still offline: the message again";
  EXPECT_EQ(State(), "PrivilegeEnterErrorMap::ShowMessage");
  privileges_.GetContext().Send(E::ConnectOnline);
  Poll();
  // Set between the two polls: the first asks for the connection, the second checks the right
  // again and runs the transition without another answer.
  rights_[1]->held = true;
  Poll();
  EXPECT_EQ(Take(), PrivilegeLog{"run Browser"});
  EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle");
}

TEST_F(PrivilegeManagerTest, ALostRightWalksTheGameBackUntilItsScreensNeedItNoMore) {
  Request("Lobby", {"Online"});
  Request("Room", {"Online", "Chat"});
  Take();
  rights_[0]->held = false;
  // The game's back operation asks for the previous screen.
  int backs = 0;
  // The first step back leads to a screen that still needs the lost right, the second to one that
  // needs nothing, so the walk has to take two steps.
  privileges_.goBack = [&] {
    if (++backs == 1)
      Request("BackToLobby", {"Online"});
    else
      Request("BackToTitle", {});
  };
  privileges_.Update();
  EXPECT_TRUE(privileges_.HasChangeError());
  EXPECT_EQ(State(), "PrivilegeChangeErrorMap::Start");
  EXPECT_EQ(Poll(), KENGINE::ProfileJobRing::Poll::Busy);
  EXPECT_EQ(Take(), PrivilegeLog{"lost Online"});
  Request("Elsewhere", {});
  EXPECT_EQ(Take(), PrivilegeLog{"refused Elsewhere"}) << "refused while the message is shown";
  privileges_.GetContext().Send(E::ToPreviousScreen);
  EXPECT_EQ(Take(), PrivilegeLog{"notice close"});
  // Each poll takes one step of the walk; a screen still needing the right
  // is left too.
  for (int i = 0; i < 12 && !profiles_.HasNoJobs(); ++i) Poll();
  // Lobby is entered although "Online" is lost, since requests of the walk are let through. Its
  // list still names the right, so the game goes back once more; Title's empty list ends the walk
  // with "restored".
  EXPECT_EQ(Take(), (PrivilegeLog{"back", "run BackToLobby", "back", "run BackToTitle", "restored"}));
  EXPECT_TRUE(Current().empty());
  EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle");
  // The right is still lost here, but no current screen needs it, so the update raises no new
  // error.
  privileges_.Update();
  EXPECT_FALSE(privileges_.HasChangeError());
}

TEST_F(PrivilegeManagerTest, AQuietRightEndsItsJobInTheSamePoll) {
  Request("Room", {"Chat"});
  Take();
  rights_[2]->held = false;
  privileges_.Update();
  EXPECT_EQ(Poll(), KENGINE::ProfileJobRing::Poll::Succeeded);
  EXPECT_TRUE(Take().empty()) << "no popup";
  EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle");
}

TEST_F(PrivilegeManagerTest, ADroppedRightsMessageDefersARequestUntilItIsAnswered) {
  Request("Lobby", {"Online"});
  // The right is lost while the way out runs (a save step): the new screens
  // no longer need it, so it is reported after the transition.
  KENGINE::AsyncTask task;
  // The right must still be held when the request is made, or it would be refused at once. The
  // step drops it and reports success in the same call, so the whole transition ends within
  // Request.
  task.steps.push_back([this](const KENGINE::AsyncTask::Continuation& done) {
    rights_[0]->held = false;
    done(true);
  });
  Take();
  Request("Title", {}, false, &task);
  EXPECT_EQ(Take(), PrivilegeLog{"run Title"});
  EXPECT_TRUE(Current().empty()) << "the new screens' list";
  EXPECT_EQ(State(), "DroppedPrivilegeMessageMap::Start");
  EXPECT_EQ(Poll(), KENGINE::ProfileJobRing::Poll::Busy);
  EXPECT_EQ(Take(), PrivilegeLog{"lost Online"});
  Request("Garage", {});
  // Put off, not refused as during a change error: the transition is kept and runs once the
  // message has been answered. The same answer there logs "notice close", here it does not.
  EXPECT_TRUE(Take().empty()) << "deferred";
  EXPECT_TRUE(privileges_.HasPendingTransition());
  privileges_.GetContext().Send(E::ToPreviousScreen);
  EXPECT_EQ(Poll(), KENGINE::ProfileJobRing::Poll::Succeeded);
  EXPECT_EQ(Take(), PrivilegeLog{"run Garage"}) << "replayed on the way back to Idle";
  EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle");
}

TEST_F(PrivilegeManagerTest, UpdateWaitsForJobsAndOnlineStorageAndSeesASignOut) {
  Request("Lobby", {"Online"});
  Take();
  rights_[0]->held = false;
  // The right is already lost, so the two checks that stay in Idle show the queued job and the
  // busy storage each holding the update back on their own. The loss is not forgotten: the first
  // update free of both reports it.
  profiles_.AddJob(&privileges_, [] {}, nullptr);
  privileges_.Update();
  EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle") << "a job is queued";
  profiles_.ClearJobs();
  profiles_.profile.SetOnlineStorageBusy(true);
  privileges_.Update();
  EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle") << "online storage busy";
  profiles_.profile.SetOnlineStorageBusy(false);
  privileges_.Update();
  ASSERT_EQ(State(), "PrivilegeChangeErrorMap::Start");
  Poll();
  EXPECT_EQ(State(), "PrivilegeChangeErrorMap::ShowMessage");
  profiles_.profile.signedIn = false;
  privileges_.Update();
  // The "lost Online" entry dates from the poll above. The update after the sign-out closes the
  // message at once, but the job stays in the ring until the next poll, which ends it as failed.
  EXPECT_EQ(Take(), (PrivilegeLog{"lost Online", "close"})) << "a sign-out closes the message";
  EXPECT_EQ(Poll(), KENGINE::ProfileJobRing::Poll::Failed);
  EXPECT_EQ(State(), "PrivilegeDefaultMap::Idle");
}

}  // namespace
