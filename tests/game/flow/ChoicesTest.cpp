/*
 * Checks how the flow's choices pick a transition, what the privilege choice writes on the way
 * into a race, which names the state and choice factories hold, and how the players' types decide
 * the journaled paths, the sent properties and the second audio listener. The flow tests compose a
 * flow as text, hand it to Start and, where the event matters, fill in its settings before Enter
 * or the load that reads them. Tests that loop over cases call Restart between them, so that one
 * case's flow does not reach the next.
 */
#include "FlowTestSupport.h"
#include "GameRegistration.h"
#include "flow/Choices.h"
#include "flow/LoadingStates.h"
#include "global/InitialLoadingState.h"
#include "kengine/components/Audio.h"
#include "kengine/sync/LocalLockStepLink.h"

namespace {

using namespace flowtest;

// "Initial" goes through the choice named `choice` of class `cls`, whose
// outgoing transitions lead to states named as the transitions.
std::string ThroughChoice(const char* choice, const char* cls, std::initializer_list<const char*> outgoing) {
  // For DevChoice with "Other" and "Debugging" this gives two states, one transition "Go" out of
  // "Initial" into the choice, and inside the choice one transition to each state.
  std::string f;
  for (const char* name : outgoing) f += Declare(name, "TestState");
  std::string go = Line(1, "Transition") + Line(2, "Go") + Line(2, "DefaultClass") + Line(2, "Choice") +
                   Line(3, choice) + Line(3, "Class") + Line(4, cls);
  // The name serves as transition and target alike, so the innermost state after entering tells
  // which transition was taken.
  for (const char* name : outgoing) go += Go(name, name, 3);
  // The first name also becomes the privilege choice's target, so the list must not be empty: its
  // first element is read without a check.
  f += From("Initial", go + PrivilegeChoice(*outgoing.begin()));
  return f;
}

// No expected transition stands first in its list, so a choice that simply took the first one
// would fail. In the first case the choice itself is also called "Start", yet "PC_Start" has to
// win over the transition of that name.
TEST_F(FlowTest, EachChoiceTakesItsTransition) {
  struct Case {
    const char* choice;
    const char* cls;
    std::initializer_list<const char*> outgoing;
    const char* taken;
  } cases[] = {
      {"Start", "PlatformChoice", {"Start", "PC_Start", "PC_Other"}, "PC_Start"},
      {"Debugging", "DevChoice", {"Other", "Debugging"}, "Debugging"},
      {"Testing", "TestChoice", {"Other", "Testing"}, "Testing"},
      {"Demo", "DemoChoice", {"Demo", "Garage", "Other"}, "Garage"},
      {"Privileges", "IngamePrivilegeChoice", {"Other", "Continue"}, "Continue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    Start(ThroughChoice(c.choice, c.cls, c.outgoing));
    ASSERT_NE(Machine().FindChoice(c.choice), nullptr);
    EXPECT_STREQ(Machine().FindChoice(c.choice)->GetTypeName(), c.cls);
    Enter();
    EXPECT_EQ(Innermost(), c.taken);
    Restart();
  }
}

TEST_F(FlowTest, ThePrivilegeChoiceWritesTheRaceRequirementsAndTheInputDelay) {
  // The rows separate three inputs. The delay of 20 follows network mode alone. "MemberContent"
  // needs a Settings.CityCreator path with secondCityFlag off. "Online,ServerOnline" comes with
  // either of these, so the third row, offline with the flag on, requires nothing.
  struct Case {
    bool network;
    const char* eventPath;
    bool secondCity;
    const char* privileges;
    int delay;
  } cases[] = {
      {false, "Data.DevLauncher.Events.001-DemoWrecker", false, "", 0},
      {false, "Settings.CityCreator.Event3", false, "Online,ServerOnline,MemberContent", 0},
      {false, "Settings.CityCreator.Event3", true, "", 0},
      {true, "Data.DevLauncher.Events.001-DemoWrecker", false, "Online,ServerOnline", 20},
      {true, "Settings.CityCreator.Event3", false, "Online,ServerOnline,MemberContent", 20},
      {true, "Settings.CityCreator.Event3", true, "Online,ServerOnline", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.eventPath) + (c.network ? " network" : "") + (c.secondCity ? " restart" : ""));
    std::string f = Declare("Before", "TestState") + Declare("IngameState", "TestState");
    // No transition of this flow leads into this submachine; it is declared so that "Main
    // Menu.Load From Race" exists and can receive the attribute checked below.
    f += Line(0, "SubMachineState") + Line(1, "Main Menu") + Line(1, "DefaultClass") + Line(1, "InitialState") +
         Line(2, "In") + Line(2, "DefaultClass") + Declare("Load From Race", "TestState", "Old", 1);
    f += From("Initial", Go("Go", "Before") + PrivilegeChoice("IngameState"));
    Start(f);
    // The engine's link: the choice's delay reaches its protocol, from a
    // delay of neither kind.
    KENGINE::LocalLockStepLink link;
    // 35 ticks are 7 frames of 5, while the cases expect 20 / 5 = 4 or 0, so a delay that the
    // choice failed to write cannot pass unnoticed.
    link.SetInputDelayTicks(35);
    game_->GetGameContext()->SetLockStep(new EngineLockStepCalls(&link));
    EventSettings& event = Event();
    event.SetNetworkMode(c.network);
    event.SetEventPath(KCORE::PropertyPath(c.eventPath));
    event.secondCityFlag = c.secondCity;
    // Entering runs the privilege choice, so the link and the event settings have to be in place
    // by now.
    Enter("ToRace");
    EXPECT_EQ(Innermost(), "IngameState");
    // In frames of the protocol's 5 ticks.
    EXPECT_EQ(link.GetProtocol().GetDelay(), c.delay / 5);
    auto* choice = dynamic_cast<IngamePrivilegeChoice*>(Machine().FindChoice("InGamePrivilegeChoice"));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->GetGame(), game_);
    EXPECT_STREQ(choice->GetRequiredPrivileges().c_str(), c.privileges);
    EXPECT_STREQ(State("IngameState")->GetAttribute("RequiredPrivileges").c_str(), c.privileges);
    EXPECT_STREQ(State("Main Menu.Load From Race")->GetAttribute("RequiredPrivileges").c_str(), c.privileges);
    // The link is a local of this pass, so the game must drop the calls that point to it before
    // the pass ends.
    game_->GetGameContext()->SetLockStep(nullptr);
    Restart();
  }
}

TEST(GameRegistrationNames, TheFactoriesHoldTheGameNamesInOrder) {
  const std::vector<std::string> states(kGameStateClassNames, kGameStateClassNames + kGameStateClassCount);
  EXPECT_EQ(states, (std::vector<std::string>{
                        "InitialLoadingState", "GameLoadingState", "MenuLoadingState", "GameResetState",
                        "DeinitState", "DeinitMenuState", "DevMenuState", "TestState", "IntroVideoTestState",
                        "CareerTestState", "TitleScreenState", "MainMenuState", "EventState", "IntroVideoState",
                        "ProfileState", "GarageState", "MultiplayerState", "LobbyState",
                        "AdvancedEditorTitleMenuState", "IngameState", "SynchronizationState", "PreRaceState",
                        "PauseState", "InRaceSubState", "PostRaceState", "RaceResultsState", "ResetState",
                        "WaitForOthersState", "AdvancedModeState"}));
  const std::vector<std::string> choices(kGameChoiceClassNames, kGameChoiceClassNames + kGameChoiceClassCount);
  EXPECT_EQ(choices, (std::vector<std::string>{"DevChoice", "DemoChoice", "TestChoice", "PlatformChoice", "IfChoice",
                                               "StaticChoice", "IngamePrivilegeChoice"}));
  KENGINE::StateFactoryMap stateFactory;
  RegisterGameStates(stateFactory);
  // Equal size together with the creation of each listed name rules out both a missing class and
  // an extra one.
  EXPECT_EQ(stateFactory.Size(), states.size());
  for (const std::string& name : states) {
    SCOPED_TRACE(name);
    KCORE::StateBase* made = stateFactory.Create(name.c_str());
    ASSERT_NE(made, nullptr);
    delete made;
  }
  // The development states are made as the disabled state; that name itself is not registered.
  KCORE::StateBase* test = stateFactory.Create("TestState");
  // Needs no null check, as the loop above has already created this name.
  EXPECT_STREQ(test->GetTypeName(), "DisabledState");
  delete test;
  EXPECT_EQ(stateFactory.Find("DisabledState"), nullptr);
  KCORE::StateBase* initial = stateFactory.Create("InitialLoadingState");
  EXPECT_NE(dynamic_cast<InitialLoadingState*>(initial), nullptr);
  delete initial;
  KENGINE::ChoiceFactoryMap choiceFactory;
  RegisterGameChoices(choiceFactory);
  EXPECT_EQ(choiceFactory.Size(), choices.size());
  for (const std::string& name : choices) {
    KCORE::Choice* made = choiceFactory.Create(name.c_str());
    ASSERT_NE(made, nullptr) << name;
    // Unlike "TestState" above, each choice has to report the very name it was registered under.
    EXPECT_STREQ(made->GetTypeName(), name.c_str());
    delete made;
  }
}

}  // namespace

namespace {

using namespace flowtest;

TEST_F(FlowTest, TheRaceJournalsItsCarsAndTheSecondListenerFollowsTheLocalHumans) {
  Start(Declare("Race", "TestState") + From("Initial", Go("Go", "Race") + PrivilegeChoice("Race")));
  EventSettings& event = Event();
  event.CreatePlayerEntries(4);
  // The remote player sits in the middle to show that cars keep their player's index: leaving out
  // Car2 does not turn Car3 into Car2.
  const int types[] = {PlayerEventSettings::Human, PlayerEventSettings::AI, PlayerEventSettings::Remote,
                       PlayerEventSettings::AI};
  for (int i = 0; i < 4; ++i) event.GetPlayers()[i]->SetType(types[i]);
  std::vector<std::string> paths;
  for (const KCORE::PropertyPath& path : game_->MakeJournaledPaths()) paths.push_back(path.ToString().c_str());
  EXPECT_EQ(paths, (std::vector<std::string>{"Engine.Synchronizer", "DamageRules.HitpointDamageRules",
                                             "ConnectionStateManager", "Cars.Car0", "Cars.Car1", "Cars.Car3"}));
  // One local human: the first listener only; a remote player is no listener.
  EXPECT_FALSE(game_->WantsSecondListener());
  // Changing the last AI makes players 0 and 3 local humans, and the second one calls for the
  // second listener.
  event.GetPlayers()[3]->SetType(PlayerEventSettings::Human);
  EXPECT_TRUE(game_->WantsSecondListener());
}

// A race load hands the journaled paths to the client, which then sends
// (and journals) only what lies under them, and sets the audio's second
// listener from the local humans.
TEST_F(FlowTest, ARaceLoadFiltersTheClientsSendsAndSetsTheSecondListener) {
  // Only Human entries count towards the listener. The second case has two of them around a remote
  // player; the third has two players but just one local human.
  struct Case {
    std::vector<int> types;
    bool secondListener;
  } cases[] = {
      {{PlayerEventSettings::Human, PlayerEventSettings::AI, PlayerEventSettings::AI, PlayerEventSettings::AI}, false},
      {{PlayerEventSettings::Human, PlayerEventSettings::Remote, PlayerEventSettings::Human}, true},
      {{PlayerEventSettings::Human, PlayerEventSettings::Remote}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types.size());
    Restart();
    Start(Declare("Race", "TestState") + From("Initial", Go("Go", "Race") + PrivilegeChoice("Race")));
    auto* audio = new KENGINE::Audio(game_, "Engine", "Audio");
    // The audio takes ownership through the unique_ptr; the raw pointer is kept only to read the
    // recorded calls and stays valid as long as the audio holds them.
    auto* listeners = new KENGINE::RecordingAudioListeners();
    audio->SetListeners(std::unique_ptr<KENGINE::AudioListeners>(listeners));
    EventSettings& event = Event();
    event.CreatePlayerEntries(static_cast<int>(c.types.size()));
    for (std::size_t i = 0; i < c.types.size(); ++i) event.GetPlayers()[i]->SetType(c.types[i]);
    // Both the send filter and the listener come from the player types, so these must be set
    // before this call.
    game_->CreateLoadRuleSets();

    EXPECT_EQ(audio->IsSecondListenerActive(), c.secondListener);
    // One call is expected even where the second listener stays off: the load sets listener 1
    // explicitly in each case and leaves listener 0 alone.
    ASSERT_EQ(listeners->GetCalls().size(), 1u);
    EXPECT_EQ(listeners->GetCalls()[0].listener, 1);
    EXPECT_TRUE(listeners->IsListenerActive(0));

    // Cars of every kind but the third are sent, and the shared components;
    // nothing else.
    auto sent = [this](const char* path) {
      // Registration in the writing context is the sign that SendProperty let the block through;
      // each path gets a block of its own.
      KCORE::PropertyBlock<int>* block = KCORE::PropertyPool::GetCurrent()->Create<int>(KCORE::PropertyPath(path), 1);
      game_->SendProperty(block, nullptr);
      return game_->GetWritingContext().IsRegistered(block);
    };
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      // The journaled paths carry no "Client." prefix: "Client.Cars.Car0.Health" passes because
      // "Cars.Car0" is journaled. With Human, Remote, Human, cars 0 and 2 are sent and car 1 is
      // not.
      const std::string car = "Client.Cars.Car" + std::to_string(i) + ".Health";
      // A remote player's car is its own peer's.
      EXPECT_EQ(sent(car.c_str()), c.types[i] != PlayerEventSettings::Remote) << car;
    }
    EXPECT_TRUE(sent("Client.Engine.Synchronizer.IsReady"));
    EXPECT_TRUE(sent("Client.DamageRules.HitpointDamageRules.Dealt"));
    EXPECT_FALSE(sent("Client.Hud.Shown"));
    EXPECT_FALSE(sent("Cars.Car0.Health")) << "outside the client";
  }
}

}  // namespace
