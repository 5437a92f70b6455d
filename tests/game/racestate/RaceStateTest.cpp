// Traces of the race states over a small flow: each state is entered from
// "Initial" and every transition it fires leads to a state of its own name.

#include <gtest/gtest.h>

#include "frontend/FlowSupport.h"
#include "kaudio/AudioTestSupport.h"
#include "kaudio/system/AudioEventSystem.h"
#include "kengine/components/Audio.h"
#include "kengine/sync/LocalLockStepLink.h"
#include "kgame/race/state/GameRules.h"
#include "race/RaceStates.h"
#include "game/racestate/FlowStateFixture.h"

namespace {

using flowtest::FlowStateFixture;
using KCORE::InputEvent;

class RaceStateTest : public FlowStateFixture {};

TEST_F(RaceStateTest, SecondTimerRunsTheCountdownLessHalfASecondButAtLeastHalfASecond) {
  struct Case {
    int countdown;
    int32_t length;
  };
  for (const Case& c : {Case{3000, 2500}, Case{1200, 700}, Case{1000, 500}, Case{800, 500}, Case{0, 500}}) {
    EXPECT_EQ(InRaceSubState::SecondTimerLength(c.countdown), c.length) << c.countdown;
  }
  Settings().SetCountdown(800);
  Enter("InRaceSubState");
  auto* race = Under<InRaceSubState>();
  ASSERT_NE(race, nullptr);
  EXPECT_EQ(race->GetSecondTimerLength(), 500);
  EXPECT_EQ(race->GetSecondTimer(), 500);
  EXPECT_EQ(race->GetThirdTimer(), 1000);
}

TEST_F(RaceStateTest, RaceStartRunsTheStartCameraThenTheCountdownEachOnce) {
  Settings().SetCountdown(3000);
  Enter("InRaceSubState");
  auto* race = Under<InRaceSubState>();
  auto* started = Count(&InRaceSubState::CountdownStarted);
  auto* finished = Count(&InRaceSubState::CountdownFinished);
  auto* sequence = Count(&InRaceSubState::StartSequenceStarted);
  // The timer started on entry runs out before the race starts.
  Run(160, 16);
  EXPECT_EQ(finished->count, 1);
  race->OnRaceStarted();
  EXPECT_EQ(sequence->count, 1);
  EXPECT_EQ(race->GetFirstTimer(), 500);
  Run(31, 16);  // 496 ms: the start camera still runs
  EXPECT_EQ(started->count, 0);
  Run(1, 16);
  EXPECT_EQ(started->count, 1);
  // Restarted with its length and counted down in the same frame.
  EXPECT_EQ(race->GetSecondTimer(), 2500 - 16);
  Run(155, 16);
  EXPECT_EQ(finished->count, 1);
  Run(1, 16);
  EXPECT_EQ(finished->count, 2);
  Run(200, 16);
  EXPECT_EQ(started->count, 1);
  EXPECT_EQ(finished->count, 2);
  EXPECT_EQ(Current(), "Under");
}

// The controls unlock when the countdown ends: on the same game tick
// however many ticks a frame runs and wherever in a frame the race starts.
TEST_F(RaceStateTest, TheCountdownEndsOnTheSameTickWhateverTheTicksPerFrame) {
  struct Case {
    int countdown;
    int startTick;  // the race starts before this game tick
  };
  const Case cases[] = {{3000, 200}, {3000, 203}, {2560, 201}, {1000, 202}, {800, 205}};
  for (const Case& c : cases) {
    Settings().SetCountdown(c.countdown);
    if (!machine_.GetCurrent()) {
      Enter("InRaceSubState");
    } else {
      Reenter();
    }
    auto* race = Under<InRaceSubState>();
    ASSERT_NE(race, nullptr);
    auto* finished = Count(&InRaceSubState::CountdownFinished);
    // The game tick (counted from the race start) in which the countdown
    // ended, for a number of ticks per frame; a frame's end counts as its
    // last tick.
    auto endTick = [&](int ticksPerFrame) {
      Reenter();
      int tick = 0;
      int before = -1;
      while (tick < c.startTick + 1000) {
        for (int i = 0; i < ticksPerFrame; ++i) {
          if (tick == c.startTick) {
            before = finished->count;
            race->OnRaceStarted();
          }
          game_->Update(Tick());
          ++tick;
          if (before >= 0 && finished->count > before) return tick - c.startTick;
        }
        machine_.Update(Frame(kTickMs * static_cast<uint32_t>(ticksPerFrame)));
        if (before >= 0 && finished->count > before) return tick - c.startTick;
      }
      return -1;
    };
    // The start camera's 500 ms, then the second timer counted down in
    // the tick the first ran out.
    const int length = InRaceSubState::SecondTimerLength(c.countdown);
    const int expected = (500 + 15) / 16 + (length + 15) / 16 - 1;
    for (int ticksPerFrame : {1, 3, 4}) {
      EXPECT_EQ(endTick(ticksPerFrame), expected)
          << c.countdown << " ms, start " << c.startTick << ", " << ticksPerFrame << " ticks a frame";
    }
  }
}

TEST_F(RaceStateTest, F1ShowsThePreRaceMenuWhileHeldUnlessPaused) {
  Enter("InRaceSubState");
  MenuComponent* preRace = menu_->GetComponent(IngameMasterMenu::PreRace);
  ASSERT_NE(preRace, nullptr);
  EXPECT_FALSE(Input(InputEvent::ControlDown, 40, InputEvent::kNone, RACEINPUT::kKeyF1));
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::PreRace});
  EXPECT_EQ(static_cast<MenuStandInScreen*>(preRace)->GetMemberAlpha("startText"), 0.0f);
  EXPECT_FALSE(Input(InputEvent::ControlUp, 40, InputEvent::kNone, RACEINPUT::kKeyF1));
  EXPECT_TRUE(menu_->GetStack().empty());
  EXPECT_EQ(static_cast<MenuStandInScreen*>(preRace)->GetMemberAlpha("startText"), 1.0f);
  // Paused: nothing.
  EXPECT_FALSE(Input(InputEvent::ControlDown, 40, InputEvent::kNone, RACEINPUT::kKeyF1, true));
  EXPECT_TRUE(menu_->GetStack().empty());
  EXPECT_EQ(static_cast<MenuStandInScreen*>(preRace)->GetMemberAlpha("startText"), 1.0f);
}

TEST_F(RaceStateTest, PauseActionPausesAndReverseCameraIsSwallowedWhileATimerRuns) {
  Enter("InRaceSubState");
  EXPECT_TRUE(Input(InputEvent::ActionDown, InputEvent::kNone, RACEINPUT::kActionReverseCamera));
  Run(200, 16);  // both timers have run out
  EXPECT_FALSE(Input(InputEvent::ActionDown, InputEvent::kNone, RACEINPUT::kActionReverseCamera));
  menu_->PushComponent(IngameMasterMenu::PreRace);
  EXPECT_TRUE(Input(InputEvent::ActionDown, InputEvent::kNone, RACEINPUT::kActionPause));
  EXPECT_TRUE(menu_->GetStack().empty());
  Run(1);
  EXPECT_EQ(Current(), "Pause");
}

TEST_F(RaceStateTest, FinishRaceIsFiredAtMostOncePerVisit) {
  AddHumanPlayer();
  Enter("InRaceSubState");
  auto* race = Under<InRaceSubState>();
  race->OnRaceFinished(true);
  race->OnRaceFinished(true);
  SetClientFlag("Cars.Car0.RacePositionTracker.Finished", true);
  Run(3);
  EXPECT_EQ(Current(), "FinishRace");
  EXPECT_EQ(Taken("FinishRace"), 1);
  // A second visit may finish again.
  machine_.GetCurrent()->FireNamedTransition("Return");
  Run(3);
  EXPECT_EQ(Taken("FinishRace"), 2);
}

// Leaving the race forgets its input components (the car's keys among
// them): a finished race's next visit, a restart or the next race, attaches
// them again.
TEST_F(RaceStateTest, EveryVisitAttachesTheInputComponentsAgain) {
  AddHumanPlayer();
  Enter("InRaceSubState");
  auto* race = Under<InRaceSubState>();
  EXPECT_TRUE(race->AreComponentsAttached());
  race->OnRaceFinished(true);
  Run(3);
  EXPECT_EQ(Current(), "FinishRace");
  EXPECT_FALSE(race->AreComponentsAttached());
  machine_.GetCurrent()->FireNamedTransition("Return");
  Run(3);
  EXPECT_TRUE(race->AreComponentsAttached());
}

TEST_F(RaceStateTest, TitleAndJoinRequestsAreIgnoredDuringTheFirstSecond) {
  Enter("InRaceSubState");
  auto* race = Under<InRaceSubState>();
  race->ReturnToTitleScreen();
  race->ForceReturnToTitleScreen();
  EXPECT_TRUE(race->JoinMultiplayer(nullptr));
  Run(1);
  EXPECT_EQ(Current(), "Under");
  Run(62, 16);  // 1008 ms
  race->ReturnToTitleScreen();
  Run(1);
  EXPECT_EQ(Current(), "ToTitleScreen");
}

// Paused from the editor, resuming goes back to the editor's state; the
// request holds for that one pause only (a retry clears it too).
TEST_F(RaceStateTest, PauseResumesIntoTheEditorOnlyWhenPausedFromIt) {
  const struct {
    bool fromEditor;
    const char* leaveBy;  // the first exit: a command, or nothing
    const char* resumedTo;
  } cases[] = {
      {false, nullptr, "Back"},
      {true, nullptr, "AdvancedMode"},
      {true, "Retry", "Back"},
  };
  bool entered = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resumedTo) + (c.fromEditor ? " from the editor" : "") + (c.leaveBy ? c.leaveBy : ""));
    if (!entered) {
      Enter("PauseState");
      entered = true;
    } else {
      Reenter();
    }
    auto* pause = Under<PauseState>();
    ASSERT_NE(pause, nullptr);
    if (c.fromEditor) pause->ReturnToEditorOnResume();
    if (c.leaveBy) {
      Command(c.leaveBy);
      Run(1);
      machine_.GetCurrent()->FireNamedTransition("Return");
      Run(1);
    }
    Command("Resume");
    Run(1);
    EXPECT_EQ(Current(), c.resumedTo);
  }
}

TEST_F(RaceStateTest, PauseAndResumeFirePausedAndResumedOnce) {
  Enter("PauseState");
  auto* paused = Count(&PauseState::Entered);
  auto* resumed = Count(&PauseState::Exited);
  auto* restart = Count(&PauseState::RestartingRace);
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::Pause});
  Command("Resume");
  Run(1);
  EXPECT_EQ(Current(), "Back");
  EXPECT_EQ(resumed->count, 1);
  EXPECT_EQ(restart->count, 0);
  EXPECT_TRUE(menu_->GetStack().empty());
  // Entered again for the retry: the restart event and no resumed event.
  machine_.GetCurrent()->FireNamedTransition("Return");
  Run(1);
  EXPECT_EQ(paused->count, 1);  // subscribed after the first entry
  Command("Retry");
  Run(1);
  EXPECT_EQ(Current(), "RestartRace");
  EXPECT_EQ(restart->count, 1);
  EXPECT_EQ(resumed->count, 1);
  EXPECT_EQ(paused->count, 1);
}

TEST_F(RaceStateTest, PauseCommandsAndTheQuitQuestion) {
  Enter("PauseState");
  Command("Options");
  EXPECT_EQ(menu_->GetStack(), (std::vector<uint32_t>{IngameMasterMenu::Pause, IngameMasterMenu::Options}));
  Command("Back");
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::Pause});
  Command("NoSuchCommand");
  EXPECT_EQ(Current(), "Under");
  EXPECT_TRUE(menu_->GetSelection().IsEmpty());
  Command("QuitRace");
  ASSERT_TRUE(overlay_->HasPopup());
  overlay_->PressPopupButton(1);
  EXPECT_FALSE(overlay_->HasPopup());
  EXPECT_FALSE(overlay_->IsQuitRequested());
  Command("QuitRace");
  overlay_->PressPopupButton(0);
  EXPECT_TRUE(overlay_->IsQuitRequested());
  EXPECT_TRUE(menu_->GetStack().empty());
  // The quit sequence's end leaves the race.
  Run(1);
  EXPECT_EQ(Current(), "QuitRace");
  EXPECT_EQ(Taken("QuitRace"), 1);
}

TEST_F(RaceStateTest, ResetCarOnlyBetweenStartAndFinish) {
  struct Case {
    bool started;
    bool finished;
    int resets;
  };
  for (const Case& c : {Case{false, false, 0}, Case{true, false, 1}, Case{true, true, 0}}) {
    SetClientFlag("GameRules.RaceStarted", c.started);
    SetClientFlag("GameRules.RaceFinished", c.finished);
    if (!machine_.GetCurrent()) {
      Enter("PauseState");
    } else {
      Reenter();
    }
    auto* reset = Count(&PauseState::ResetCarRequested);
    Command("ResetCar");
    Run(1);
    EXPECT_EQ(reset->count, c.resets) << c.started << c.finished;
    EXPECT_EQ(Current(), "Back");
  }
}

TEST_F(RaceStateTest, PauseLeavesThroughFinishRaceWhenTheRaceEnds) {
  AddHumanPlayer();
  Enter("PauseState");
  Run(2);
  EXPECT_EQ(Current(), "Under");
  SetClientFlag("Cars.Car0.RacePositionTracker.Finished", true);
  Run(2);
  EXPECT_EQ(Current(), "FinishRace");
}

TEST_F(RaceStateTest, PostRaceContinuesOneSecondIntoThePitPhase) {
  Enter("PostRaceState");
  auto* post = Under<PostRaceState>();
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::PostRace});
  Run(9, 100);
  EXPECT_TRUE(post->IsInPitPhase());
  EXPECT_EQ(post->GetPitElapsedMs(), 900u);
  EXPECT_EQ(Current(), "Under");
  Run(1, 100);
  Run(1, 100);
  EXPECT_EQ(Current(), "Continue");
  EXPECT_EQ(Taken("ContinueNoSave"), 0);
}

TEST_F(RaceStateTest, NetworkPostRaceWaitsForTheRaceToFinish) {
  Settings().SetNetworkMode(true);
  Enter("PostRaceState");
  Run(30, 100);
  EXPECT_EQ(Current(), "Under");
  SetClientFlag("GameRules.RaceFinished", true);
  Run(2, 100);
  EXPECT_EQ(Current(), "ContinueNoSave");
}

TEST_F(RaceStateTest, PreRaceContinuesOnAOrStartAndANetworkRaceAtOnce) {
  struct Case {
    bool network;
    uint32_t control;
    bool consumed;
    const char* state;
  };
  // A network race takes no player's input here: the lockstep's start holds
  // the machines together, so it goes on at once (it used to wait forever).
  for (const Case& c : {Case{false, RACEINPUT::kPadA, true, "Continue"}, Case{false, RACEINPUT::kPadStart, true, "Continue"},
                        Case{false, RACEINPUT::kPadX, false, "Under"}, Case{true, RACEINPUT::kPadA, false, "Continue"}}) {
    Settings().SetNetworkMode(c.network);
    if (!machine_.GetCurrent()) {
      Enter("PreRaceState");
    } else {
      Reenter();
    }
    // (A network race's continue came with the entry, before this counts.)
    auto* continuing = Count(&PreRaceState::Continuing);
    if (!c.network) EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::PreRace});
    EXPECT_EQ(Input(InputEvent::ControlDown, c.control), c.consumed);
    Run(1);
    EXPECT_EQ(Current(), c.state) << c.control << c.network;
    EXPECT_EQ(continuing->count, c.consumed ? 1 : 0);
  }
}

TEST_F(RaceStateTest, PreRaceSkipFlagAndJoinRequestContinue) {
  Settings().skipPreRace = true;
  Enter("PreRaceState");
  Run(1);
  EXPECT_EQ(Current(), "Continue");
  Settings().skipPreRace = false;
  machine_.GetCurrent()->FireNamedTransition("Return");
  Run(1);
  EXPECT_TRUE(Under<PreRaceState>()->JoinMultiplayer(nullptr));
  Run(1);
  EXPECT_EQ(Taken("Continue"), 2);
}

// Shutting down releases the menu before the machine stops: a state that
// shows a menu must not reach into the one it found on entry, neither for
// input nor on the way out.
class RaceStateMenuTest : public FlowStateFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(RaceStateMenuTest, AMenuReleasedWhileItsStateShowsIsNotTouched) {
  Enter(GetParam());
  ASSERT_NE(TopMenu(), -1);
  menu_->Release();
  menu_ = nullptr;
  // Under the sanitizers a touch of the released menu aborts here.
  Input(InputEvent::ControlDown, RACEINPUT::kPadStart);
  Run(1);
  machine_.Stop();
}

INSTANTIATE_TEST_SUITE_P(MenuStates, RaceStateMenuTest,
                         ::testing::Values("PreRaceState", "PauseState", "RaceResultsState", "PostRaceState"));

TEST_F(RaceStateTest, ResultsLeaveOnAAndRestartOnX) {
  Enter("RaceResultsState");
  auto* leaving = Count(&RaceResultsState::Leaving);
  auto* exiting = Count(&RaceResultsState::ExitingRace);
  auto* restarted = Count(&RaceResultsState::RestartDone);
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{IngameMasterMenu::Results});
  EXPECT_TRUE(Input(InputEvent::ControlDown, RACEINPUT::kPadX));
  EXPECT_EQ(leaving->count, 1);
  EXPECT_EQ(restarted->count, 0);
  Run(1);
  EXPECT_EQ(restarted->count, 1);
  Run(1);
  EXPECT_EQ(Current(), "RestartRace");
  EXPECT_EQ(exiting->count, 0);
  machine_.GetCurrent()->FireNamedTransition("Return");
  Run(1);
  EXPECT_TRUE(Input(InputEvent::ControlDown, RACEINPUT::kPadA));
  Run(1);
  EXPECT_EQ(Current(), "ExitRace");
  EXPECT_EQ(exiting->count, 1);
  EXPECT_EQ(leaving->count, 2);
}

TEST_F(RaceStateTest, NetworkResultsIgnoreInputAndLeaveOnTheEndCountdown) {
  Settings().SetNetworkMode(true);
  Enter("RaceResultsState");
  EXPECT_FALSE(Input(InputEvent::ControlDown, RACEINPUT::kPadA));
  Run(2);
  EXPECT_EQ(Current(), "Under");
  Under<RaceResultsState>()->OnCountdownFinished();
  Run(1);
  EXPECT_EQ(Current(), "ExitRace");
  // A countdown that ran out while this machine was not yet showing its
  // results leaves nothing waiting there: they close as they open.
  machine_.GetCurrent()->FireNamedTransition("Return");
  Run(1);
  machine_.GetCurrent()->FireNamedTransition("Back");
  Run(1);
  EXPECT_EQ(Current(), "Back");
  Under<RaceResultsState>()->OnCountdownFinished();
  Run(1);
  EXPECT_EQ(Current(), "Back");
  machine_.GetCurrent()->FireNamedTransition("Return");
  Run(2);
  EXPECT_EQ(Current(), "ExitRace");
  EXPECT_EQ(Taken("ExitRace"), 2);
}

TEST_F(RaceStateTest, WaitForOthersFiresFinishRaceOnceTheRaceFinished) {
  struct Case {
    bool network;
    int framesBefore;
  };
  for (const Case& c : {Case{false, 0}, Case{true, 49}}) {
    Settings().SetNetworkMode(c.network);
    SetClientFlag("GameRules.RaceFinished", false);
    if (!machine_.GetCurrent()) {
      Enter("WaitForOthersState");
    } else {
      Reenter();
    }
    Run(5, 100);
    EXPECT_EQ(Current(), "Under");
    SetClientFlag("GameRules.RaceFinished", true);
    Run(c.framesBefore, 100);
    EXPECT_EQ(Current(), "Under");
    Run(2, 100);
    EXPECT_EQ(Current(), "FinishRace") << c.network;
  }
}

TEST_F(RaceStateTest, IngameStateResetsTheLockstepAndReleasesThePlayersOnExit) {
  AddHumanPlayer();
  // The engine's link, some frames into the menus: entering the race takes
  // its protocol back to frame 0, its timing kept.
  KENGINE::LocalLockStepLink link;
  link.SetInputDelayTicks(20);
  for (uint32_t tick = 0; tick < 23; ++tick) link.ClientTick(tick);
  ASSERT_GT(link.GetProtocol().GetLocalFrame(), 3);
  context_->SetLockStep(new EngineLockStepCalls(&link));
  Enter("IngameState");
  EXPECT_EQ(link.GetProtocol().GetLocalFrame(), 0);
  EXPECT_EQ(link.GetProtocol().GetDelay(), 4);
  Under<IngameState>()->SetAttribute("RequiredPrivileges", "Online");
  machine_.GetCurrent()->FireNamedTransition("ExitRace");
  Run(1);
  EXPECT_TRUE(Settings().GetPlayers().empty());
  EXPECT_TRUE(Under<IngameState>()->GetAttribute("RequiredPrivileges").IsEmpty());
  context_->SetLockStep(nullptr);
}

}  // namespace

namespace {

class RaceStateRulesTest : public FlowStateFixture {
 protected:
  void SetUp() override {
    FlowStateFixture::SetUp();
    rules_ = new KGAME::GameRules(game_, KCORE::PropertyPath(), KCORE::PropertyPath("GameRules"));
  }
  void TearDown() override {
    machine_.Stop();
    if (rules_) rules_->Release();
    FlowStateFixture::TearDown();
  }
  KGAME::GameRules* rules_ = nullptr;
};

TEST_F(RaceStateRulesTest, TheRulesRaceFinishedEventEndsTheRaceOnceAndIsLetGoOnExit) {
  Enter("InRaceSubState");
  rules_->raceFinished.Fire(true);
  rules_->raceFinished.Fire(true);
  Run(2);
  EXPECT_EQ(Current(), "FinishRace");
  EXPECT_EQ(Taken("FinishRace"), 1);
  // Left: the event no longer reaches the state.
  EXPECT_TRUE(rules_->raceFinished.listeners.IsEmpty());
}

// Shutting down releases the race's components before the machine stops: the
// racing state, left last, must not reach into the rules it subscribed to.
TEST_F(RaceStateRulesTest, RulesReleasedBeforeTheRacingStateExitsAreNotTouched) {
  Enter("InRaceSubState");
  ASSERT_EQ(rules_->raceFinished.listeners.Size(), 1u);
  rules_->Release();
  rules_ = nullptr;
  // Under the sanitizers a touch of the released rules aborts here.
  machine_.Stop();
}

TEST_F(RaceStateRulesTest, ARaceEndingWhileThePauseMenuIsOpenLeavesItThroughFinishRace) {
  Enter("PauseState");
  EXPECT_EQ(rules_->raceFinished.listeners.Size(), 1u);
  rules_->raceFinished.Fire(true);
  Run(1);
  EXPECT_EQ(Current(), "FinishRace");
  EXPECT_TRUE(rules_->raceFinished.listeners.IsEmpty());
}

}  // namespace

namespace {

// Counts the resets of a component standing at "Track".
class RaceStateResetCounter : public KENGINE::ClientComponent {
 public:
  using KENGINE::ClientComponent::ClientComponent;
  void Reset(const KENGINE::FrameRecord&) override { ++resets; }
  int resets = 0;
};

// Listener 0's motion is off while paused and then follows the profile's
// vibration option; its audio is the audio component's (deaf while paused).
TEST_F(RaceStateTest, PauseSwitchesTheMotionOffAndResumingSetsItFromTheVibrationOption) {
  AUDIOTEST::AudioResourceManagerScope resources;
  AUDIOTEST::AudioTempFolder folder;
  folder.Write("Init.bnk", AUDIOTEST::AudioBankBytes(AUDIOTEST::AudioToneBank("Init", 1)));
  folder.Write("1.wem", AUDIOTEST::MakeSineWav(440.0, 0.5));
  auto* audio = new KENGINE::Audio(game_, "Engine", "Audio");
  ASSERT_TRUE(audio->StartSoundEngine(AUDIOTEST::AudioLoopbackConfig(folder.Path())));
  KAUDIO::AudioEventSystem& sound = *audio->GetEventSystem();
  auto* vibration = KCORE::PropertyPool::GetCurrent()->Create<bool>(KCORE::PropertyPath("Save.Options.Vibration"), 1);
  for (const bool option : {true, false}) {
    SCOPED_TRACE(option);
    sound.SetListenerPipeline(0, true, true);
    vibration->SetValue(option);
    if (option)
      Enter("PauseState");
    else
      Reenter();
    EXPECT_FALSE(sound.IsListenerMotionOn(0));
    EXPECT_TRUE(sound.IsListenerAudioOn(0)) << "the pause state leaves the audio as it is";
    KENGINE::FrameRecord paused;
    paused.paused = true;
    audio->EndFrame(paused);
    EXPECT_FALSE(sound.IsListenerAudioOn(0));
    Command("Resume");
    Run(1);
    EXPECT_EQ(Current(), "Back");
    EXPECT_EQ(sound.IsListenerMotionOn(0), option);
    KENGINE::FrameRecord running;
    audio->EndFrame(running);
    EXPECT_TRUE(sound.IsListenerAudioOn(0));
    EXPECT_EQ(sound.IsListenerMotionOn(0), option) << "waking the audio keeps the motion";
  }
  machine_.Stop();
  audio->Release();
}

TEST_F(RaceStateTest, RepairAllResetsTheTrackAndResumes) {
  auto* track = new RaceStateResetCounter(game_, KCORE::PropertyPath(), KCORE::PropertyPath("Track"));
  Enter("PauseState");
  Command("RepairAll");
  Run(1);
  EXPECT_EQ(track->resets, 1);
  EXPECT_EQ(Current(), "Back");
  machine_.Stop();
  track->Release();
}

}  // namespace

namespace {

TEST(RaceStatePresence, FollowsTheModeTheNetworkAndTheCity) {
  struct Case {
    int mode;
    bool network, city;
    int presence;
  };
  const Case cases[] = {{1, true, false, 22}, {4, true, false, -1}, {1, false, true, 21}, {3, false, true, 11},
                        {4, false, true, -1}, {1, false, false, 20}, {4, false, false, -1}, {3, false, false, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(FLOWSTATE::RacePresence(c.mode, c.network, c.city), c.presence) << c.mode << c.network << c.city;
  }
}

}  // namespace
