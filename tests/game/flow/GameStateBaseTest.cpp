/*
 * Drives game states through small flows and checks what firing a named transition leads to: the
 * request the privilege manager receives, whether a save runs first, and the state entered at the
 * end. FiringFlow writes the flow the first three tests share, while the other two build their
 * own. With a manager set, firing only makes a request; the innermost state changes once that
 * request has been run and the machine has been stepped.
 */
#include "FlowTestSupport.h"

namespace {

using namespace flowtest;

// "Start" continues, with the Save task's two outcomes, into "Saved" or
// "Failed"; "Back" has no task. "Parent" nests "Child".
std::string FiringFlow(bool errorTransition) {
  std::string f = Declare("Start", "TestState") + Declare("Next", "TestState") + Declare("Saved", "TestState") +
                  Declare("Failed", "TestState") + Declare("Back", "TestState");
  // "Beta" stands in both lists and "Zeta" comes before it in the child's, so merging parent and
  // child has both a duplicate to drop and an order to mend.
  f += Line(0, "SubMachineState") + Line(1, "Parent") + Line(1, "Class") + Line(2, "TestState") +
       Line(1, "TaggedValue") + Line(2, "RequiredPrivileges") + Line(2, "Alpha,Beta") +
       Line(1, "InitialState") + Line(2, "In") + Line(2, "DefaultClass") + Declare("Child", "TestState", "Zeta,Beta", 1);
  f += From("Initial", Go("Go", "Start") + PrivilegeChoice("Start"));
  std::string start = Go("Continue", "Next") + Go("SaveCompleted_Continue", "Saved") + Go("Back", "Back") +
                      Go("Enter", "Parent");
  // Left out for the case in which a failed save finds no transition of its own.
  if (errorTransition) start += Go("SaveError_Continue", "Failed");
  f += From("Start", start);
  f += From("Parent", From("In", Go("Begin", "Child", 2), 1));
  // Ties "Enter" of "Start" to the parent's entry "In". From there "Begin" leads on to "Child",
  // which is why reaching the child takes two steps.
  f += Line(0, "LinkEntryPoint") + Line(1, "Start") + Line(1, "Enter") + Line(1, "In");
  return f;
}

TEST_F(FlowTest, FiringContinueRunsTheSaveTaskAndTakesItsOutcome) {
  struct Case {
    const char* what;
    bool privilegeManager;
    bool signedIn;
    bool saveDisabled;
    bool saveSucceeds;
    bool errorTransition;
    const char* reached;
    // Saves the profile counted. A disabled save ends in the error transition as a failed one
    // does, but leaves this at 0.
    int saves;
  } cases[] = {
      {"no privilege manager: the completed name at once", false, true, false, true, true, "Saved", 0},
      {"signed in, the save succeeds", true, true, false, true, true, "Saved", 1},
      {"signed in, the save fails", true, true, false, false, true, "Failed", 1},
      {"the save fails and there is no error transition", true, true, false, false, false, "Saved", 1},
      {"saving disabled counts as failed", true, true, true, true, true, "Failed", 0},
      {"no profile signed in: no task runs", true, false, false, true, true, "Saved", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(FiringFlow(c.errorTransition));
    PrivilegeManager privileges;
    // The request goes to the maps inside FireTransition, so one Step is enough to arrive. Left
    // held, it would keep the machine in "Start".
    privileges.SetRunAtOnce(true);
    privileges.SetSignedIn(c.signedIn);
    if (c.privilegeManager) profile->SetPrivilegeManager(&privileges);
    profile->SetSignedIn(c.signedIn);
    profile->SetSaveDisabled(c.saveDisabled);
    profile->SetSaveResult(c.saveSucceeds);
    Enter();
    ASSERT_EQ(Innermost(), "Start");
    // With "Continue" the state asks for "SaveCompleted_Continue" or "SaveError_Continue". In the
    // row without an error transition the save fails, yet "Saved" is reached, so a failure can't
    // strand the player in "Start".
    State("Start")->FireTransition("Continue");
    Step();
    EXPECT_EQ(Innermost(), c.reached);
    EXPECT_EQ(profile->GetSaveCount(), c.saves);
    profile->SetPrivilegeManager(nullptr);
    Restart();
  }
}

TEST_F(FlowTest, ASecondFireWaitsForTheFirstAndACancelLetsTheStateFireAgain) {
  Start(FiringFlow(true));
  PrivilegeManager privileges;
  // Signed out, the "Continue" run at the end takes its completed name without saving, which leads
  // to "Saved".
  privileges.SetSignedIn(false);
  profile->SetPrivilegeManager(&privileges);
  Enter();
  GameStateBase* start = State("Start");
  start->FireTransition("Back");
  // The state counts as firing from the request until its outcome comes back, and a second fire in
  // that time is dropped, not queued.
  EXPECT_TRUE(start->IsFiring());
  start->FireTransition("Continue");  // ignored: "Back" still waits
  EXPECT_EQ(privileges.GetRequestCount(), 1);
  EXPECT_STREQ(privileges.GetPending().completedName.c_str(), "Back");
  EXPECT_EQ(privileges.GetPending().task, nullptr);
  // Cancel calls nothing but the request's refused delegate, so it is this call back into the
  // state that makes it ready to fire again.
  privileges.Cancel();
  EXPECT_FALSE(start->IsFiring());
  // A frame passes to show that the refused request left no transition queued.
  Step();
  EXPECT_EQ(Innermost(), "Start");
  start->FireTransition("Continue");
  // Two and not three: the fire ignored above never reached the manager.
  EXPECT_EQ(privileges.GetRequestCount(), 2);
  EXPECT_STREQ(privileges.GetPending().completedName.c_str(), "SaveCompleted_Continue");
  EXPECT_STREQ(privileges.GetPending().errorName.c_str(), "SaveError_Continue");
  privileges.Run();
  Step();
  EXPECT_EQ(Innermost(), "Saved");
  // TearDown drops the game after this body has ended, when the local manager is already gone, so
  // the profile must let go of the pointer here.
  profile->SetPrivilegeManager(nullptr);
}

TEST_F(FlowTest, PrivilegesAreSortedAndMergedUpTheNesting) {
  Start(FiringFlow(true));
  Enter();
  GameStateBase* child = State("Parent.Child");
  ASSERT_NE(child, nullptr);
  const std::vector<KCORE::String> names = GameStateBase::RequiredPrivileges(child);
  // Two lists of two names, "Alpha,Beta" and "Zeta,Beta", give four, less the repeated "Beta".
  ASSERT_EQ(names.size(), 3u);
  EXPECT_STREQ(names[0].c_str(), "Alpha");
  EXPECT_STREQ(names[1].c_str(), "Beta");
  EXPECT_STREQ(names[2].c_str(), "Zeta");
  // Firing into the parent hands its list to the privilege manager.
  PrivilegeManager privileges;
  profile->SetPrivilegeManager(&privileges);
  State("Start")->FireTransition("Enter");
  // The lists are filled while the request is still held. They follow the transition's target,
  // "Parent", so the child's "Zeta" is not among them.
  ASSERT_EQ(privileges.CompletedPrivileges().size(), 2u);
  EXPECT_STREQ(privileges.CompletedPrivileges()[0].c_str(), "Alpha");
  EXPECT_STREQ(privileges.CompletedPrivileges()[1].c_str(), "Beta");
  EXPECT_TRUE(privileges.ErrorPrivileges().empty());
  privileges.SetSignedIn(true);
  privileges.Run();
  Step();
  Step();
  EXPECT_EQ(Innermost(), "Child");
  profile->SetPrivilegeManager(nullptr);
}

TEST_F(FlowTest, TheTitleScreenIsExactlyTwelveCharacters) {
  struct Case {
    // The near misses are one character longer, one shorter, of another case and a bare prefix, so
    // a comparison that ignores case or stops at the shorter name fails here.
    const char* name;
    bool atTitle;
  } cases[] = {{"Title Screen", true}, {"Title Screen2", false}, {"Title Scree", false}, {"title screen", false},
               {"Title", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Declare(c.name, "TestState") + From("Initial", Go("Go", c.name) + PrivilegeChoice(c.name)));
    Enter();
    ASSERT_EQ(Innermost(), c.name);
    EXPECT_EQ(State(c.name)->IsAtTitleScreen(), c.atTitle);
    Restart();
  }
}

TEST_F(FlowTest, RequestsFromOutsideReachTheInnermostState) {
  std::string f = Declare("Title Screen", "TestState");
  f += Line(0, "SubMachineState") + Line(1, "Menus") + Line(1, "Class") + Line(2, "TestState") +
       Line(1, "InitialState") + Line(2, "In") + Line(2, "DefaultClass") + Declare("Inner", "TestState", nullptr, 1) +
       Line(1, "FinalState") + Line(2, "Out") + Line(2, "DefaultClass");
  f += From("Initial", Go("Go", "Menus") + PrivilegeChoice("Menus"));
  f += From("Menus", Go("ToTitleScreen", "Title Screen") +
                         From("In", Go("Begin", "Inner", 2), 1) + From("Inner", Go("ToTitleScreen", "Out", 2), 1));
  // The entry link leads "Go" to "In". The exit link joins the final state "Out" to the parent's
  // own "ToTitleScreen", so a request fired by "Inner" leaves "Menus" altogether.
  f += Line(0, "LinkEntryPoint") + Line(1, "Initial") + Line(1, "Go") + Line(1, "In") + Line(1, "LinkExitPoint") +
       Line(2, "ToTitleScreen") + Line(2, "Out");
  Start(f);
  PrivilegeManager privileges;
  profile->SetPrivilegeManager(&privileges);
  Enter();
  Step();
  ASSERT_EQ(Innermost(), "Inner");
  // The request is made on the outer state, but it is "Menus.Inner" that ends up firing.
  auto* top = State("Menus");
  // Without a transition of that name, joining a game goes to the title.
  EXPECT_TRUE(top->JoinMultiplayer(nullptr));
  EXPECT_STREQ(privileges.GetPending().completedName.c_str(), "ToTitleScreen");
  EXPECT_TRUE(privileges.GetPending().flag);
  EXPECT_TRUE(State("Menus.Inner")->IsFiring());
  privileges.SetSignedIn(true);
  privileges.Run();
  Step();
  Step();
  EXPECT_EQ(Innermost(), "Title Screen");
  // At the title screen the requests do nothing.
  State("Title Screen")->ReturnToTitleScreen();
  State("Title Screen")->ForceReturnToTitleScreen();
  // The one request counted is still that of JoinMultiplayer.
  EXPECT_EQ(privileges.GetRequestCount(), 1);
  profile->SetPrivilegeManager(nullptr);
}

}  // namespace
