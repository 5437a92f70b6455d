// The front-end states over a small flow: the menu's command of a frame
// becomes a transition, a menu change or an action.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "flow/GameMenuOverlay.h"
#include "frontend/FlowSupport.h"
#include "frontend/FrontEndStates.h"
#include "global/NetworkStandIns.h"
#include "kcore/statemachine/StateMachine.h"
#include "game/racestate/FlowStateFixture.h"
#include "knet/gamesession/MultiplayerGameSession.h"
#include "knet/gamesession/NetworkGame.h"
#include "network/MultiplayerStarter.h"

namespace {

using flowtest::FlowStateFixture;
using KCORE::InputEvent;

// Drives one front-end state at a time: a test enters the state, gives it a menu command or an
// input, runs frames and reads back the current state, the menu stack or the race settings. In
// these tests "Under" is the name of the state under test, so finding it current means that the
// command led to no transition.
class FrontEndStateTest : public FlowStateFixture {
 protected:
  void SetUp() override {
    // The quit request count is read through free functions and not held by the fixture, so it
    // outlives a test. It is cleared on both sides to keep one test's quit out of the next.
    FlowStateFixture::SetUp();
    FLOWSTATE::ResetQuitRequestCount();
  }
  void TearDown() override {
    FLOWSTATE::ResetQuitRequestCount();
    FlowStateFixture::TearDown();
  }
  // The demo event the title screen, the intro video and the editor load.
  void DemoEvent(int aiPlayers, int gameMode) {
    const KCORE::PropertyPath event(FLOWSTATE::kDemoEventPath);
    // The title matters beyond its text: a table without one still runs the set-up but leaves the
    // race description as it was, which ADemoTableWithoutATitleLeavesTheRaceDescriptionAlone
    // relies on.
    pool_.SetValue(event + KCORE::PropertyPath("Title"), KCORE::String("Demo"));
    pool_.SetValue(event + KCORE::PropertyPath("AIPlayers"), aiPlayers);
    pool_.SetValue(event + KCORE::PropertyPath("GameMode"), gameMode);
    pool_.SetValue(event + KCORE::PropertyPath("Laps"), 99);
    pool_.SetValue(event + KCORE::PropertyPath("Weather"), KCORE::String("Data.Weather.Sample"));
  }
  std::string RaceReturn() const {
    // The choice stores the name of the transition that the flow takes after a race. When the path
    // leads to no StaticChoice the result is "?", so a comparison fails with a readable value
    // instead of following a null pointer.
    auto* choice = dynamic_cast<KCORE::StaticChoice*>(machine_.FindChoiceByPath("Main Menu.RaceReturn"));
    return choice ? choice->GetTransitionName().c_str() : "?";
  }
};

TEST_F(FrontEndStateTest, TitleScreenCommands) {
  struct Case {
    const char* command;
    const char* state;
    int quits;
  };
  // Both spellings of "Racing" stay in the state, and so does "Quit", which only raises the
  // request count. The last two rows leave through a transition.
  const Case cases[] = {
      {"Racing", "Under", 0},      {"racing", "Under", 0},          {"Quit", "Under", 1},
      {"Derby", "DemoSkipToRace", 0}, {"Multiplayer", "DemoMultiplayer", 0},
  };
  for (const Case& c : cases) {
    // The machine has no current state on the first row only. Later rows may start somewhere else,
    // as "Multiplayer" does after "Derby" has led to DemoSkipToRace, so the state is entered
    // again.
    if (!machine_.GetCurrent()) {
      Enter("TitleScreenState");
    } else {
      Reenter();
    }
    // Cleared for each row so that the count belongs to this command alone; otherwise the 1 from
    // "Quit" would still be there when "Derby" expects 0.
    FLOWSTATE::ResetQuitRequestCount();
    EXPECT_EQ(TopMenu(), kMenuTitleScreen);
    Command(c.command);
    Run(1);
    EXPECT_EQ(Current(), c.state) << c.command;
    EXPECT_EQ(FLOWSTATE::GetQuitRequestCount(), c.quits) << c.command;
    // The selection must be used up within the frame, or the same command would be waiting again
    // on the next one.
    EXPECT_TRUE(menu_->GetSelection().IsEmpty()) << c.command;
  }
}

TEST_F(FrontEndStateTest, TitleScreenAppliesTheDemoEventWhenItsDatabaseIsThere) {
  DemoEvent(3, 6);
  Enter("TitleScreenState");
  // The database behind the path loads between frames; then the set-up runs.
  Run(3);
  // Three frames have run but the set-up count is 1: the event is applied once and not on every
  // frame after loading.
  EXPECT_EQ(Under<TitleScreenState>()->GetDemoSetupCount(), 1);
  // Three AI players from the event plus the one human make four.
  EXPECT_EQ(Settings().GetPlayers().size(), 4u);
  EXPECT_EQ(Settings().CountHumanPlayers(), 1);
  EXPECT_EQ(Settings().GetGameMode(), 6);
  EXPECT_EQ(Settings().GetLaps(), 99);
  EXPECT_EQ(Settings().GetWeatherPath(), KCORE::PropertyPath("Data.Weather.Sample"));
}

TEST_F(FrontEndStateTest, ADemoTableWithoutATitleLeavesTheRaceDescriptionAlone) {
  pool_.SetValue(KCORE::PropertyPath(FLOWSTATE::kDemoEventPath) + KCORE::PropertyPath("AIPlayers"), 3);
  Enter("TitleScreenState");
  Run(3);
  // The count says that the set-up ran, not that it changed anything: here it is 1 while the
  // player list stays empty.
  EXPECT_EQ(Under<TitleScreenState>()->GetDemoSetupCount(), 1);
  EXPECT_TRUE(Settings().GetPlayers().empty());
}

TEST_F(FrontEndStateTest, RandomWeatherIndexStaysInRange) {
  EXPECT_EQ(FLOWSTATE::RandomWeatherIndex(0, 3), 0u);
  // The largest 32-bit value must not scale up to the count itself: among 3 entries it gives 2,
  // the last index, and with a single entry it gives 0.
  EXPECT_EQ(FLOWSTATE::RandomWeatherIndex(0xFFFFFFFFu, 3), 2u);
  EXPECT_EQ(FLOWSTATE::RandomWeatherIndex(0x80000000u, 4), 1u);  // 2 × 0.9999999 just below 2
  EXPECT_EQ(FLOWSTATE::RandomWeatherIndex(0xFFFFFFFFu, 1), 0u);
}

TEST_F(FrontEndStateTest, GarageCommandsOpenScreensAndStartTheRace) {
  Enter("GarageState");
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{kMenuGarage});
  struct Case {
    const char* command;
    int screen;
  };
  // Each screen opens on top of the garage and "Back" takes it off again, so every row starts from
  // a stack holding the garage alone.
  for (const Case& c : {Case{"Inventory", kMenuInventory}, Case{"Store", kMenuStore}, Case{"MainMenu", kMenuMainMenu},
                        Case{"CrewTree", kMenuTechTree}, Case{"EventSelection", kMenuEventSelection},
                        Case{"ControllerSettings", kMenuControllerSettings}}) {
    Command(c.command);
    EXPECT_EQ(TopMenu(), c.screen) << c.command;
    Command("Back");
    EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{kMenuGarage}) << c.command;
  }
  // Escape asks for "Back"; the garage screen itself stays.
  Input(InputEvent::ControlDown, 0, InputEvent::kNone, kKeyEscape);
  // The key only sets the selection; the state acts on it in the following frame. With nothing
  // above the garage, "Back" has no screen to close.
  EXPECT_EQ(menu_->GetSelection(), "Back");
  Run(1);
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{kMenuGarage});
  profiles_->SetSignedIn(true);
  Input(InputEvent::ControlDown, 0, InputEvent::kNone, kKeyF5);
  // One save from the key; starting the race adds another, so the count is 2 further down.
  EXPECT_EQ(profiles_->GetSaveCount(), 1);
  Command("StartRace");
  Run(1);
  EXPECT_EQ(Current(), "StartRace");
  // The way back is stored before the race begins, so that the flow returns to the garage. The
  // editor's title stores a different name in the same choice.
  EXPECT_EQ(RaceReturn(), "ReturnToGarage");
  EXPECT_EQ(profiles_->GetSaveCount(), 2);
  EXPECT_TRUE(menu_->GetStack().empty());
}

TEST_F(FrontEndStateTest, GarageTransitionsAndQuit) {
  struct Case {
    const char* command;
    const char* state;
    int quits;
  };
  // Quitting is a request and not a transition, so its row expects the state to stay while the
  // count goes to 1.
  for (const Case& c : {Case{"Multiplayer", "Multiplayer", 0}, Case{"Profile", "Profile", 0}, Case{"Quit", "Under", 1}}) {
    if (!machine_.GetCurrent()) {
      Enter("GarageState");
    } else {
      Reenter();
    }
    FLOWSTATE::ResetQuitRequestCount();
    Command(c.command);
    Run(1);
    EXPECT_EQ(Current(), c.state) << c.command;
    EXPECT_EQ(FLOWSTATE::GetQuitRequestCount(), c.quits) << c.command;
  }
}

// The event selection's word starts only an event the career has: without
// a career, or with a word that is not an index, nothing starts or saves.
TEST_F(FrontEndStateTest, AnEventChoiceTheCareerHasNoEventForStartsNothing) {
  Enter("GarageState");
  // Signed in first, so that a save count of 0 below cannot be put down to a missing sign-in.
  profiles_->SetSignedIn(true);
  const std::string word = GarageState::kStartEventWord;
  // In order: an index with no career behind it, no index at all, a trailing letter, a negative
  // number, a large number, a trailing space, and a literal word not built from the constant.
  for (const std::string& command : {word + "0", word, word + "x", word + "-1", word + "1234", word + "0 ",
                                     std::string("StartEvent0")}) {
    Command(command.c_str());
    Run(1);
    EXPECT_EQ(Current(), "Under") << command;
    EXPECT_EQ(profiles_->GetSaveCount(), 0) << command;
    EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{kMenuGarage}) << command;
  }
}

// The opener is a free function with no object to write to, so it leaves the address here for the
// test to read. Returning true reports the page as opened without starting a browser.
std::string gOpenedUrl;
bool RecordOpenedUrl(const char* url) {
  gOpenedUrl = url;
  return true;
}

TEST_F(FrontEndStateTest, GarageWebPageOpensTheAddressOfTheSetting) {
  // The opener stays set beyond this test, so the previous one is kept and put back at the end.
  const FLOWSTATE::UrlOpener previous = FLOWSTATE::SetUrlOpener(&RecordOpenedUrl);
  gOpenedUrl.clear();
  Enter("GarageState");
  Command("Vorlund");
  EXPECT_EQ(Under<GarageState>()->GetWebPageOpenCount(), 0);  // no address set
  pool_.Create(KCORE::PropertyPath(FLOWSTATE::kWebPageSetting), KCORE::String("https://example.invalid/game"));
  Command("Vorlund");
  EXPECT_EQ(Under<GarageState>()->GetWebPageOpenCount(), 1);
  EXPECT_EQ(gOpenedUrl, "https://example.invalid/game");
  EXPECT_EQ(Current(), "Under");
  FLOWSTATE::SetUrlOpener(previous);
}

TEST_F(FrontEndStateTest, LobbyRefreshesOnceEachTimeMoreThan800MsHaveGone) {
  Enter("LobbyState");
  MenuStandInScreen lobby(game_, KCORE::PropertyPath(), KCORE::PropertyPath("Lobby"));
  // The registered screen is a local object, so it is taken out of the menu again before the test
  // leaves the lobby.
  menu_->RegisterComponent(kMenuLobby, &lobby);
  // Eight frames make exactly 800 ms, which is not yet more than 800; the ninth frame brings the
  // first refresh.
  Run(8, 100);
  EXPECT_EQ(lobby.GetRefreshCount(), 0);
  Run(1, 100);  // 900 ms
  EXPECT_EQ(lobby.GetRefreshCount(), 1);
  Run(9, 100);
  EXPECT_EQ(lobby.GetRefreshCount(), 2);
  Run(100, 16);  // 1600 ms in 16 ms frames: 816 ms twice
  // The time counts from zero after a refresh. Frame 51 reaches 816 ms and refreshes, and the 49
  // frames left make only 784 ms, so 100 frames add one refresh and not two.
  EXPECT_EQ(lobby.GetRefreshCount(), 3);
  menu_->RegisterComponent(kMenuLobby, nullptr);
  Command("Exit");
  Run(1);
  EXPECT_EQ(Current(), "ServerBrowser");
}

TEST_F(FrontEndStateTest, ServerBrowserAndProfileCommands) {
  Enter("MultiplayerState");
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{kMenuServerBrowser});
  Command("LobbySettings");
  EXPECT_EQ(TopMenu(), kMenuLobbySettings);
  Command("Cancel");
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{kMenuServerBrowser});
  Input(InputEvent::ControlDown, 0, InputEvent::kNone, kKeyEscape);
  Run(2);
  EXPECT_EQ(Current(), "ToTitleScreen");
  // Fired by hand to bring the machine back from the title screen's place in the flow to the state
  // under test.
  machine_.GetCurrent()->FireNamedTransition("Return");
  Run(1);
  // A lobby is made through the matchmaking, and its screen follows once
  // the lobby exists: without the component nothing is made.
  Command("Lobby");
  Run(1);
  EXPECT_EQ(Current(), "Under");
}

TEST_F(FrontEndStateTest, ProfileContinuesToTheGarage) {
  Enter("ProfileState");
  EXPECT_EQ(menu_->GetStack(), std::vector<uint32_t>{kMenuProfile});
  // The name of the next state is not a command here: "Garage" changes nothing, and only
  // "Continue" leads there.
  Command("Garage");
  Run(1);
  EXPECT_EQ(Current(), "Under");
  Command("Continue");
  Run(1);
  EXPECT_EQ(Current(), "Garage");
}

TEST_F(FrontEndStateTest, EditorTitleStartsTheEditorWithTheDemoEventInEditorMode) {
  DemoEvent(2, 6);
  Enter("AdvancedEditorTitleMenuState");
  auto* editor = Under<AdvancedEditorTitleMenuState>();
  // Before the demo event's database has loaded the tracks wait.
  ASSERT_FALSE(editor->IsEventReady());
  // The database loads between frames, so the command is set and Update called directly, which
  // lets the state see it while the event is not ready.
  menu_->SetSelection("NewTrack");
  editor->Update(Frame());
  Run(1);
  EXPECT_EQ(Current(), "Under");
  Run(3);
  ASSERT_TRUE(Under<AdvancedEditorTitleMenuState>()->IsEventReady());
  // DemoEvent wrote game mode 6; the editor's title replaces it with 3 after applying the event.
  EXPECT_EQ(Settings().GetGameMode(), 3);
  Command("SelectTrack");
  EXPECT_EQ(TopMenu(), kMenuAdvancedEditorLoad);
  Command("NewTrack");
  Run(1);
  EXPECT_EQ(Current(), "StartEditor");
  EXPECT_EQ(RaceReturn(), "ReturnToAdvancedEditorTitle");
  EXPECT_TRUE(menu_->GetStack().empty());
}

TEST_F(FrontEndStateTest, IntroVideoStartsTheRaceWithTheLaunchersAICount) {
  DemoEvent(5, 6);
  // The launcher's count takes precedence over the event's 5 AI players: 2 plus the human make the
  // 3 expected below. The value outlives the test, hence the reset to -1 at the end.
  IntroVideoState::QuickRaceAICount() = 2;
  // A profile already signed in needs no selection: the race starts all the same.
  profiles_->SetSignedIn(true);
  Enter("IntroVideoState");
  Run(1);
  EXPECT_EQ(Current(), "StartRace");
  EXPECT_EQ(Settings().GetPlayers().size(), 3u);
  IntroVideoState::QuickRaceAICount() = -1;
}

TEST_F(FrontEndStateTest, EventStateAppliesItsEventAndContinues) {
  pool_.Create(KCORE::PropertyPath("Data.Events.Short.Title"), KCORE::String("Short"));
  pool_.Create(KCORE::PropertyPath("Data.Events.Short.Laps"), 5);
  pool_.Create(KCORE::PropertyPath("Data.Events.Short.GameMode"), 1);
  // Set beforehand, because the event has no entry for this flag: finding it false afterwards
  // shows that the state cleared it.
  Settings().secondCityFlag = true;
  Enter("EventState", {{"Event Path", "Data.Events.Short"}});
  Run(2);
  EXPECT_EQ(Taken("Continue"), 1);
  EXPECT_EQ(Settings().GetLaps(), 5);
  EXPECT_FALSE(Settings().secondCityFlag);
}

// The lobby attaches the overlay's chat to the text chat of the session that
// the matchmaking's network game holds (found as the game's overlay finds
// it); without one the chat stays detached, and once the game is gone the
// overlay lets the chat go at its next frame.
// Stands in for the main loop's runner of a lobby's race.
class CountingLobbyRaceRunner final : public LobbyRaceRunner {
 public:
  // The runner makes itself the current one, and its destructor sets null rather than the previous
  // runner. Two must therefore not overlap, or the end of the first would unregister the second.
  explicit CountingLobbyRaceRunner(bool accept) : accept_(accept) { LobbyRaceRunner::Current() = this; }
  ~CountingLobbyRaceRunner() override { LobbyRaceRunner::Current() = nullptr; }
  // Counts the attempt even when it is refused, so a test can tell a refused start from one that
  // was never tried.
  bool StartLobbyRace(NetworkMatchMaking*, const MATCHMAKING::LobbyRaceStart& race) override {
    ++starts;
    players = static_cast<int>(race.players.size());
    return accept_;
  }
  void EndLobbyRace() override { ++ends; }
  int starts = 0;
  int ends = 0;
  int players = 0;

 private:
  bool accept_;
};

// Peers 1 and 2 and skins 3 and 4 follow the player's index, which lets a test work out the values
// expected for car i as 1 + i and 3 + i.
MATCHMAKING::LobbyRaceStart TwoPlayerLobbyRace(int localPlayer) {
  MATCHMAKING::LobbyRaceStart race;
  race.seed = 77;
  race.laps = 1;
  race.trackPath = "Levels.Sample";
  race.players = {{}, {}};
  race.players[0].peerId = 1;
  race.players[0].name = "Ann";
  race.players[0].carSkin = 3;
  race.players[1].peerId = 2;
  race.players[1].name = "Bo";
  race.players[1].carSkin = 4;
  race.localPlayer = localPlayer;
  return race;
}

TEST_F(FrontEndStateTest, ALobbysRaceIsThePlayersCarsThenTheAIDriversOnTheHostsTrack) {
  // Every machine makes the same grid: car i is player i's, this machine's
  // the human one, the others remote; the AI drivers after them.
  for (int local : {0, 1}) {
    EventSettings& settings = Settings();
    // A different track is set first, so the check at the end shows that the host's track replaced
    // it.
    settings.SetTrackDatabasePath(KCORE::PropertyPath("Levels.JoinersOwn"));
    ApplyLobbyRace(TwoPlayerLobbyRace(local), settings);
    // Both passes use the same settings object, so the second also shows that the player list is
    // rebuilt and not appended to.
    ASSERT_EQ(settings.GetPlayers().size(), std::size_t(2 + kLobbyRaceAICars));
    EXPECT_EQ(settings.GetNumPlayers(), 2 + kLobbyRaceAICars);
    for (int i = 0; i < 2 + kLobbyRaceAICars; ++i) {
      const PlayerEventSettings* player = settings.GetPlayers()[static_cast<std::size_t>(i)];
      // With local player 1, car 0 is Remote, car 1 is Human and the cars from 2 on are AI.
      const int type = i >= 2 ? PlayerEventSettings::AI : i == local ? PlayerEventSettings::Human
                                                                     : PlayerEventSettings::Remote;
      EXPECT_EQ(player->GetType(), type) << "car " << i << ", local player " << local;
      EXPECT_EQ(player->GetCarPath(), KCORE::PropertyPath(("Cars.Car" + std::to_string(i)).c_str()));
      // A car without a type would stay out of the world.
      const KCORE::String car = player->GetCarTypePath();
      // Players share one car type, while the AI cars alternate between two: car 2 takes entry 0
      // of the line-up, car 3 would take entry 1 and car 4 entry 0 again.
      EXPECT_EQ(car, KCORE::String(i < 2 ? kLobbyRacePlayerCar : kLobbyRaceAICarLineUp[(i - 2) % 2])) << "car " << i;
      EXPECT_EQ(player->GetCarDatabasePath(), car) << "car " << i;
      EXPECT_EQ(player->GetCarSkin(), i < 2 ? 3 + i : 1 + (i - 2)) << "car " << i;
      // A player's car's key frames go by its machine's peer.
      if (i < 2) EXPECT_EQ(player->GetPeerId(), 1 + i) << "car " << i;
    }
    EXPECT_EQ(settings.GetTrackDatabasePath(), KCORE::PropertyPath("Levels.Sample")) << "the host's track";
    EXPECT_EQ(settings.GetLaps(), 1);
    EXPECT_TRUE(settings.GetNetworkMode());
  }
}

TEST_F(FrontEndStateTest, ALobbysRaceStartsOnlyWhenItsMatchRuns) {
  auto* matchMaking = new NetworkMatchMaking(game_, KCORE::PropertyPath("Network"), KCORE::PropertyPath("MatchMaking"));
  auto refusing = std::make_unique<CountingLobbyRaceRunner>(false);
  Enter("LobbyState");
  // Kept from before the attempt, to show that a refused race leaves the player count untouched.
  const int players = Settings().GetNumPlayers();
  ASSERT_TRUE(matchMaking->GetStarter().GetRaceHandler());
  // No lockstep match: the race does not start alone.
  matchMaking->GetStarter().GetRaceHandler()(TwoPlayerLobbyRace(1));
  Run(1);
  EXPECT_EQ(refusing->starts, 1);
  EXPECT_EQ(Taken("StartRace"), 0);
  EXPECT_EQ(Current(), "ServerBrowser");
  EXPECT_EQ(Settings().GetNumPlayers(), players) << "the race's settings stay";
  // Destroyed before the next runner is made, since its destructor clears the current runner.
  refusing.reset();

  CountingLobbyRaceRunner runner(true);
  Reenter();
  ASSERT_TRUE(matchMaking->GetStarter().GetRaceHandler());
  matchMaking->GetStarter().GetRaceHandler()(TwoPlayerLobbyRace(1));
  Run(1);
  EXPECT_EQ(runner.starts, 1);
  EXPECT_EQ(runner.players, 2);
  EXPECT_EQ(Current(), "StartRace");
  EXPECT_EQ(Settings().GetNumPlayers(), 2 + kLobbyRaceAICars);
  // Going into the race must not end the match; that happens on entering the server browser
  // afterwards.
  EXPECT_EQ(runner.ends, 0);
  matchMaking->Release();
}

TEST_F(FrontEndStateTest, TheServerBrowserEndsALobbysRace) {
  // Back from the race: the match ends.
  CountingLobbyRaceRunner runner(true);
  Enter("MultiplayerState");
  EXPECT_EQ(runner.ends, 1);
}

// A session on a network game of its own, the matchmaking's (null when the
// game's peer could not be made).
NETWORK::GameSessionBase* AttachSession(NetworkMatchMaking* matchMaking, NETWORK::NetworkGame& network) {
  if (!network.CreateBufferAndPeer(nullptr, 0x7A000001u)) return nullptr;
  auto session = std::make_unique<NETWORK::GameSession>();
  // The session works on the network game's peer, so the peer has to be made first.
  session->Initialise(network.GetPeer(), nullptr);
  // Taken before the move, after which the network game owns the session. The pointer is good only
  // as long as that network game keeps the session.
  NETWORK::GameSessionBase* raw = session.get();
  network.SetSession(std::move(session));
  matchMaking->SetNetworkGame(&network);
  return raw;
}

TEST_F(FrontEndStateTest, TheLobbyAttachesTheChatOfTheMatchMakingsSession) {
  overlay_->SetSessionFinder([this] { return FindMatchMakingSession(game_); });
  auto* matchMaking = new NetworkMatchMaking(game_, KCORE::PropertyPath("Network"), KCORE::PropertyPath("MatchMaking"));
  Enter("LobbyState");
  EXPECT_EQ(overlay_->GetChatSession(), nullptr);
  EXPECT_FALSE(overlay_->IsChatOpen());

  NETWORK::NetworkGame network(nullptr, nullptr, nullptr);
  NETWORK::GameSessionBase* raw = AttachSession(matchMaking, network);
  ASSERT_NE(raw, nullptr);
  // The chat is attached on entering the lobby, so a session that arrives later needs the state
  // entered again.
  Reenter();
  ASSERT_EQ(overlay_->GetChatSession(), raw);
  EXPECT_TRUE(overlay_->IsChatOpen());
  // Written to the session's own chat and read back through the overlay, which shows that both use
  // the same history.
  raw->GetTextChat()->AddMessage("hello", "Ann");
  ASSERT_NE(overlay_->GetTextChat(), nullptr);
  EXPECT_EQ(overlay_->GetTextChat()->GetHistorySize(), 1u);
  overlay_->EndFrame(Frame());
  EXPECT_EQ(overlay_->GetChatSession(), raw) << "the same session: still attached";

  // The session still exists inside the network game; only the way to it through the matchmaking
  // is cut, and that is enough for the overlay to let go.
  matchMaking->SetNetworkGame(nullptr);
  overlay_->EndFrame(Frame());
  EXPECT_EQ(overlay_->GetChatSession(), nullptr);
  EXPECT_EQ(overlay_->GetTextChat(), nullptr);
  EXPECT_FALSE(overlay_->IsChatOpen());
  matchMaking->Release();
}

TEST_F(FrontEndStateTest, TheHostsPauseInputHoldsTheLobbyCountdownsAndAGuestsDoesNot) {
  auto* matchMaking = new NetworkMatchMaking(game_, KCORE::PropertyPath("Network"), KCORE::PropertyPath("MatchMaking"));
  NETWORK::NetworkGame network(nullptr, nullptr, nullptr);
  NETWORK::GameSessionBase* raw = AttachSession(matchMaking, network);
  ASSERT_NE(raw, nullptr);
  MATCHMAKING::MultiplayerRacingStarter& starter = matchMaking->GetStarter();
  Enter("LobbyState");
  // Not hosting (no session made yet): the input is a guest's.
  Input(InputEvent::ControlDown, LobbyState::kLobbyPauseControl);
  EXPECT_FALSE(starter.IsPaused());
  // Create makes this machine the host, and from then on the same input that was ignored above
  // takes effect.
  raw->SetHostSettings("Yard", 4, 0);
  ASSERT_TRUE(raw->Create(11));
  ASSERT_TRUE(raw->IsHost());
  Input(InputEvent::ControlDown, LobbyState::kLobbyPauseControl);
  EXPECT_TRUE(starter.IsPaused());
  Input(InputEvent::ControlUp, LobbyState::kLobbyPauseControl);
  Input(InputEvent::ControlDown, LobbyState::kLobbyPauseControl + 1);
  EXPECT_TRUE(starter.IsPaused()) << "another input, or a release, changes nothing";
  // The input is a toggle: a second press by the host lets the countdowns run again.
  Input(InputEvent::ControlDown, LobbyState::kLobbyPauseControl);
  EXPECT_FALSE(starter.IsPaused());
  // The matchmaking holds a plain pointer to the local network game, so it is cleared before
  // either of them goes away.
  matchMaking->SetNetworkGame(nullptr);
  matchMaking->Release();
}

}  // namespace
