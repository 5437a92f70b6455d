/*
 * Takes the loading, synchronisation, leaving and reset states through small flows and checks in
 * which frame they fire their way out, and what they do to the loading screen, the timer and the
 * save. Two global flags, read by the test's own state classes, let a test hold loading or put the
 * engine in step at a chosen frame. Those classes are known to a flow only if RegisterTestStates
 * is given to Start. A test that needs a clock sets the fixture's timer before Start, because the
 * game receives it on construction.
 */
#include "kengine/engine/ApplicationTimer.h"
#include "FlowTestSupport.h"
#include "flow/LoadingStates.h"

namespace {

using namespace flowtest;

bool g_loadingHeld = false;
bool g_engineSynchronized = false;

// A loading state whose loading lasts while the test holds it.
class HeldLoadingState : public GameLoadingState {
 public:
  // The flag can only hold loading back; once it is cleared, the real condition still has to be
  // met.
  bool IsLoadingDone() override { return !g_loadingHeld && GameLoadingState::IsLoadingDone(); }
};

class TestSynchronizationState : public SynchronizationState {
 protected:
  // Replaces the engine's answer outright, whereas IsRaceLoaded below keeps the real one and only
  // adds the hold.
  bool IsEngineSynchronized() const override { return g_engineSynchronized; }
  bool IsRaceLoaded() const override { return !g_loadingHeld && SynchronizationState::IsRaceLoaded(); }
};

void RegisterTestStates(KENGINE::StateFactoryMap& factory) {
  // The names must match the class names written in the flows, as that is how a state finds its
  // class.
  factory.Register<HeldLoadingState>("HeldLoadingState");
  factory.Register<TestSynchronizationState>("TestSynchronizationState");
}

struct FinishedCounter {
  int count = 0;
  void OnFinished() { ++count; }
};

class LoadingStates : public FlowTest {
 protected:
  void TearDown() override {
    // The flags outlive the game, so they are reset here, which also covers a test that an ASSERT
    // ended early.
    g_loadingHeld = false;
    g_engineSynchronized = false;
    FlowTest::TearDown();
  }
};

TEST_F(LoadingStates, ChainedLoadingStatesKeepTheScreenUpAndTheLastHidesIt) {
  Start(Declare("A", "GameLoadingState") + Declare("B", "HeldLoadingState") + Declare("Done", "TestState") +
            From("Initial", Go("Go", "A") + PrivilegeChoice("Done")) + From("A", Go("LoadingFinished", "B")) +
            From("B", Go("LoadingFinished", "Done")),
        RegisterTestStates);
  FinishedCounter a, b;
  State<LoadingStateBase>("A")->loadingFinished.Subscribe(KENGINE::Event::Bind(&a, &FinishedCounter::OnFinished));
  State<LoadingStateBase>("B")->loadingFinished.Subscribe(KENGINE::Event::Bind(&b, &FinishedCounter::OnFinished));
  // Set before entering, but it holds only "B"; "A" is a plain GameLoadingState and doesn't read
  // the flag.
  g_loadingHeld = true;
  Enter();
  EXPECT_EQ(Innermost(), "A");
  EXPECT_TRUE(overlay->IsLoadingScreenShown());
  EXPECT_STREQ(overlay->GetLoadingImage().c_str(), "/data/menu/textures/dynamic/loadingscreen_generic.jpg");
  Step();  // A is done: "LoadingFinished" is fired
  Step();
  EXPECT_EQ(Innermost(), "B");
  // The screen stays up because the state after "A" is loading as well. Hiding it here would make
  // it flicker between the two.
  EXPECT_TRUE(overlay->IsLoadingScreenShown());
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(Innermost(), "B");
  g_loadingHeld = false;
  // The first frame finds loading done and fires, the second takes the transition.
  Step();
  Step();
  EXPECT_EQ(Innermost(), "Done");
  EXPECT_FALSE(overlay->IsLoadingScreenShown());
  EXPECT_STREQ(overlay->GetLoadingImage().c_str(), "");
  EXPECT_EQ(a.count, 1);
  // One event for each state, although "B" was updated over several frames.
  EXPECT_EQ(b.count, 1);
}

TEST_F(LoadingStates, ATitleRequestWaitsForTheEndOfLoading) {
  Start(Declare("Loading", "HeldLoadingState") + Declare("Done", "TestState") +
            From("Initial", Go("Go", "Loading") + PrivilegeChoice("Done")) +
            From("Loading", Go("LoadingFinished", "Done") + Go("ToTitleScreen", "Done")),
        RegisterTestStates);
  PrivilegeManager privileges;
  privileges.SetRunAtOnce(true);
  profile->SetPrivilegeManager(&privileges);
  g_loadingHeld = true;
  Enter();
  auto* loading = State<HeldLoadingState>("Loading");
  // All three requests arrive while loading is held. They are only remembered, and together they
  // lead to a single request once loading ends.
  loading->ReturnToTitleScreen();
  loading->ForceReturnToTitleScreen();
  EXPECT_TRUE(loading->JoinMultiplayer(nullptr));
  Step();
  EXPECT_EQ(privileges.GetRequestCount(), 0);
  EXPECT_TRUE(loading->HasTitleRequest());
  g_loadingHeld = false;
  Step();
  ASSERT_EQ(privileges.GetRequestCount(), 1);
  // The way out is still "LoadingFinished", not "ToTitleScreen"; the remembered title request
  // shows only in the flag.
  EXPECT_STREQ(privileges.GetPending().completedName.c_str(), "LoadingFinished");
  EXPECT_TRUE(privileges.GetPending().flag);
  Step();
  EXPECT_EQ(Innermost(), "Done");
  profile->SetPrivilegeManager(nullptr);
}

TEST_F(LoadingStates, SynchronisationFiresContinueOnceAndWaitsLongerOnlyInASession) {
  KCORE::FilteredApplicationTimer clock;
  timer = &clock;
  for (const bool inSession : {false, true}) {
    SCOPED_TRACE(inSession ? "in a session" : "offline");
    // Both passes share this clock, so the synchronisation begun by the first is undone before the
    // second.
    clock.StopSync();
    Start(Declare("Sync", "TestSynchronizationState") + Declare("Race", "TestState") +
              From("Initial", Go("Go", "Sync") + PrivilegeChoice("Race")) + From("Sync", Go("Continue", "Race")),
          RegisterTestStates);
    PrivilegeManager privileges;
    profile->SetPrivilegeManager(&privileges);
    matchMaking->SetInSession(inSession);
    Enter();
    auto* sync = State<SynchronizationState>("Sync");
    // The wait is asked for on entering: 2,000 ms in a session, none offline.
    EXPECT_EQ(sync->GetRequestedWaitMs(), inSession ? 2000u : 0u);
    EXPECT_EQ(game_->GetGameContext()->GetTimerHolds(), 1);
    // The engine starts the race's ticks from the timer's synchronised time.
    EXPECT_TRUE(clock.IsSynchronized());
    // Before the engine is in step, requests from outside do nothing.
    sync->ReturnToTitleScreen();
    sync->ForceReturnToTitleScreen();
    EXPECT_TRUE(sync->JoinMultiplayer(nullptr));
    Step();
    EXPECT_EQ(privileges.GetRequestCount(), 0);
    g_engineSynchronized = true;
    Step();
    Step();
    // Two frames in step still make one request, since the state doesn't fire again while the
    // first is held.
    EXPECT_EQ(privileges.GetRequestCount(), 1);
    EXPECT_STREQ(privileges.GetPending().completedName.c_str(), "Continue");
    EXPECT_TRUE(sync->IsSynchronized());
    // Without this the state would still be firing and the title request below would be ignored.
    privileges.Cancel();
    // Once in step a title request takes "Continue", flagged.
    sync->ReturnToTitleScreen();
    EXPECT_EQ(privileges.GetRequestCount(), 2);
    EXPECT_TRUE(privileges.GetPending().flag);
    profile->SetPrivilegeManager(nullptr);
    // Left set, it would have the second pass in step from its first frame, and the requests that
    // should do nothing would go through.
    g_engineSynchronized = false;
    Restart();
  }
}

// The race's ticks count from the synchronisation: while the race still
// loads, the clock is not held and the engine not asked to synchronise, so
// a slow load cannot shift the race against its first tick.
TEST_F(LoadingStates, SynchronisationBeginsOnlyOnceTheRaceIsLoaded) {
  KCORE::FilteredApplicationTimer clock;
  timer = &clock;
  clock.StopSync();
  Start(Declare("Sync", "TestSynchronizationState") + Declare("Race", "TestState") +
            From("Initial", Go("Go", "Sync") + PrivilegeChoice("Race")) + From("Sync", Go("Continue", "Race")),
        RegisterTestStates);
  PrivilegeManager privileges;
  profile->SetPrivilegeManager(&privileges);
  g_loadingHeld = true;
  // An engine still in step from before must not let the loading race on.
  g_engineSynchronized = true;
  Enter();
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(game_->GetGameContext()->GetTimerHolds(), 0);
  EXPECT_FALSE(clock.IsSynchronized());
  EXPECT_EQ(privileges.GetRequestCount(), 0);
  EXPECT_FALSE(State<SynchronizationState>("Sync")->IsSynchronized());
  g_loadingHeld = false;
  // This frame finds the race loaded and starts the synchronisation; "Continue" is fired only in
  // the next.
  Step();
  EXPECT_EQ(game_->GetGameContext()->GetTimerHolds(), 1);
  EXPECT_TRUE(clock.IsSynchronized());
  Step();
  EXPECT_EQ(privileges.GetRequestCount(), 1);
  EXPECT_STREQ(privileges.GetPending().completedName.c_str(), "Continue");
  profile->SetPrivilegeManager(nullptr);
}

TEST_F(LoadingStates, LeavingARaceSavesOnlyANetworkRace) {
  KCORE::FilteredApplicationTimer clock;
  timer = &clock;
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network ? "network race" : "single race");
    Start(Declare("Deinit", "DeinitState") + Declare("Menus", "TestState") +
              From("Initial", Go("Go", "Deinit") + PrivilegeChoice("Menus")) +
              From("Deinit", Go("LoadingFinished", "Menus")),
          RegisterTestStates);
    PrivilegeManager privileges;
    profile->SetPrivilegeManager(&privileges);
    profile->SetSignedIn(true);
    // Event() creates the race description if the game has none. The mode has to be set before
    // Enter, because the state decides by it whether to save.
    Event().SetNetworkMode(network);
    // The clock is synchronised and the overlay put in the race's layout first, so that entering
    // the state has something to undo.
    clock.StartSync();
    overlay->SetRaceLayout(true);
    Enter();
    EXPECT_EQ(game_->GetGameContext()->GetTimerRestarts(), 1);
    // Back on local time: the next race synchronises anew.
    EXPECT_FALSE(clock.IsSynchronized());
    // The chat leaves the race's layout.
    EXPECT_FALSE(overlay->IsRaceLayout());
    for (int i = 0; i < 4; ++i) Step();
    EXPECT_EQ(profile->GetSaveCount(), network ? 1 : 0);
    // The save of a network race runs as a job of the privilege manager; a single race starts
    // none.
    EXPECT_EQ(privileges.GetJobCount(), network ? 1 : 0);
    // The request is held by the manager, so four frames leave the machine where it is until Run.
    ASSERT_EQ(privileges.GetRequestCount(), 1);
    privileges.Run();
    Step();
    EXPECT_EQ(Innermost(), "Menus");
    profile->SetPrivilegeManager(nullptr);
    Restart();
  }
}

TEST_F(LoadingStates, AResetWithoutAResetComponentGoesOn) {
  Start(Declare("Reset", "GameResetState") + Declare("Race", "TestState") +
            From("Initial", Go("Go", "Reset") + PrivilegeChoice("Race")) + From("Reset", Go("Continue", "Race")),
        RegisterTestStates);
  // No privilege manager is set, so "Continue" is taken at once and a single further frame reaches
  // "Race".
  Enter();
  Step();
  EXPECT_EQ(Innermost(), "Race");
}

}  // namespace
