// The matchmaking's state map (its transitions, the events it ignores, the
// entry actions that send events), the component offline, and two
// components on loopback: one hosts a lobby, the other finds it with the
// server browser's search and joins, and the lobby's starter gives both
// machines the same race, and the lobby's voice chat carries each
// machine's voice to the other and lets go of a player's voice when it
// leaves; a protected lobby refuses a wrong password. The session tracker's
// departures are told last first, once, only in a race.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "Game.h"
#include "global/NetworkStandIns.h"
#include "kengine/EngineTestSupport.h"
#include "knet/gamesession/NetworkGame.h"
#include "knet/lobby/LobbySessionList.h"
#include "knet/peer/Peer.h"
#include "knet/voice/VoiceCapture.h"
#include "knet/voice/VoiceManager.h"
#include "network/MatchMakingStates.h"

namespace {

using KCORE::PropertyPath;
using MmEvent = MATCHMAKING::Event;
using MmState = MATCHMAKING::State;

class MatchMakingRecorder : public MATCHMAKING::Actions {
 public:
  MATCHMAKING::StateMap map{this};
  std::vector<std::string> log;
  void OnEntry(MmState state) override {
    log.push_back(std::string("enter ") + MATCHMAKING::StateName(state));
    // The entries that send events of their own.
    if (state == MmState::StartingOnline) map.Send(MmEvent::Started);
    if (state == MmState::OperationFailed || state == MmState::OperationCanceled || state == MmState::DisconnectedOnline)
      map.Send(MmEvent::Reset);
    if (state == MmState::StoppingOnline) map.Send(MmEvent::Disconnected);
  }
  void OnExit(MmState state) override { log.push_back(std::string("exit ") + MATCHMAKING::StateName(state)); }
};

TEST(MatchMakingStates, EveryStateTakesOnlyItsEvents) {
  struct Case {
    MmState from;
    MmEvent event;
    bool handled;
    MmState to;
  };
  const Case cases[] = {
      {MmState::StoppedOnline, MmEvent::StartOnline, true, MmState::StartingOnline},
      {MmState::StoppedOnline, MmEvent::Disconnected, false, MmState::StoppedOnline},
      {MmState::StoppedOnline, MmEvent::SearchLobbies, false, MmState::StoppedOnline},
      {MmState::OnlineStarted, MmEvent::StartOnline, false, MmState::OnlineStarted},
      {MmState::OnlineStarted, MmEvent::CreateLobby, true, MmState::CreatingLobby},
      {MmState::OnlineStarted, MmEvent::JoinLobby, false, MmState::OnlineStarted},
      {MmState::SearchingLobbies, MmEvent::Success, true, MmState::LobbySearchingFinished},
      {MmState::SearchingLobbies, MmEvent::Canceled, true, MmState::OperationCanceled},
      {MmState::SearchingLobbies, MmEvent::JoinLobby, false, MmState::SearchingLobbies},
      {MmState::LobbySearchingFinished, MmEvent::JoinLobby, true, MmState::JoiningLobby},
      {MmState::LobbySearchingFinished, MmEvent::SearchLobbies, true, MmState::SearchingLobbies},
      {MmState::JoiningLobby, MmEvent::Failed, true, MmState::OperationFailed},
      {MmState::CreatingLobby, MmEvent::Success, true, MmState::InLobby},
      {MmState::InLobby, MmEvent::Disconnected, true, MmState::DisconnectedOnline},
      {MmState::InLobby, MmEvent::Reset, false, MmState::InLobby},
      {MmState::DisconnectingLobby, MmEvent::Reset, true, MmState::OnlineStarted},
      {MmState::DisconnectedOnline, MmEvent::Reset, true, MmState::StoppingOnline},
      {MmState::StoppingOnline, MmEvent::Disconnected, true, MmState::StoppedOnline},
  };
  for (const Case& c : cases) {
    MmState to = c.from;
    EXPECT_EQ(MATCHMAKING::NextState(c.from, c.event, &to), c.handled)
        << MATCHMAKING::StateName(c.from) << " " << MATCHMAKING::EventName(c.event);
    EXPECT_EQ(to, c.to) << MATCHMAKING::StateName(c.from) << " " << MATCHMAKING::EventName(c.event);
  }
  // Every state and event has its name; a failure in any state but the
  // three operations is ignored.
  EXPECT_STREQ(MATCHMAKING::StateName(MmState::DisconnectedOnline), "Main::DisconnectedOnline");
  EXPECT_STREQ(MATCHMAKING::EventName(MmEvent::Success), "Success");
  int failing = 0;
  for (int s = 0; s < MATCHMAKING::kStateCount; ++s) {
    MmState to;
    failing += MATCHMAKING::NextState(MmState(s), MmEvent::Failed, &to) ? 1 : 0;
  }
  EXPECT_EQ(failing, 3);
}

TEST(MatchMakingStates, EntriesSendTheirOwnEventsAndGoingOfflineEndsStopped) {
  MatchMakingRecorder r;
  ASSERT_TRUE(r.map.Send(MmEvent::StartOnline));
  // StartingOnline's entry sent "Started": online at once.
  EXPECT_EQ(r.map.GetState(), MmState::OnlineStarted);
  EXPECT_EQ(r.map.GetTransition(), nullptr);
  EXPECT_FALSE(r.map.Send(MmEvent::StartOnline));
  ASSERT_TRUE(r.map.Send(MmEvent::SearchLobbies));
  ASSERT_TRUE(r.map.Send(MmEvent::Failed));
  // The failure reported, the map is back online for the next operation.
  EXPECT_EQ(r.map.GetState(), MmState::OnlineStarted);
  r.log.clear();
  ASSERT_TRUE(r.map.Send(MmEvent::Disconnected));
  EXPECT_EQ(r.map.GetState(), MmState::StoppedOnline);
  const std::vector<std::string> expected = {
      "exit Main::OnlineStarted",      "enter Main::DisconnectedOnline", "exit Main::DisconnectedOnline",
      "enter Main::StoppingOnline",    "exit Main::StoppingOnline",      "enter Main::StoppedOnline"};
  EXPECT_EQ(r.log, expected);
}

TEST(MultiplayerStarter, EachPlayersSkinFollowsTheSessionAndThePeer) {
  struct Case {
    int32_t session, peer;
    int skin;
  };
  for (const Case c : {Case{7, 12, 5}, Case{3, 7, 1}, Case{0, 0, 1}, Case{-9, 1, 1}, Case{-6, 0, 1}, Case{2, 2, 5}}) {
    EXPECT_EQ(MATCHMAKING::MultiplayerRacingStarter::CarSkin(c.session, c.peer), c.skin) << c.session << " " << c.peer;
  }
}

class MatchMakingTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    game_ = new Game(nullptr, "Client", nullptr);
  }
  void TearDown() override {
    for (NetworkMatchMaking* m : made_) m->Release();
    delete game_;
    PoolTest::TearDown();
  }
  NetworkMatchMaking* Make(uint16_t discoveryPort) {
    const std::string name = "MatchMaking" + std::to_string(made_.size());
    auto* m = new NetworkMatchMaking(game_, PropertyPath("Network"), PropertyPath(name.c_str()));
    NetworkMatchMaking::LanSettings lan;
    lan.loopbackOnly = true;
    // Two machines of one process: each its own identity.
    lan.identity = 0x6D000001u + uint32_t(made_.size());
    made_.push_back(m);
    lan.discoveryPort = discoveryPort;
    m->SetLanSettings(lan);
    m->GetStarter().SetLobbyCountdownLength(0);
    return m;
  }
  // Steps every component on the wall clock until done, at most `seconds`.
  template <class Done>
  bool RunUntil(Done done, double seconds = 15.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      for (NetworkMatchMaking* m : made_) m->Step(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  static std::unique_ptr<LOBBY::LobbyParameters> Lobby(const char* password = "") {
    auto p = std::make_unique<LOBBY::LobbyParameters>();
    p->Name = "Pit";
    p->TrackPath = "Data.Tracks.Harbour";
    p->MaxPublicSlots = 4;
    p->GameMode = LOBBY::kGameModeRace;
    p->Laps = 3;
    p->Password = password;
    return p;
  }
  // A port of its own per test process, so parallel runs do not meet.
  static uint16_t DiscoveryPort() { return uint16_t(41000 + getpid() % 4000); }

  Game* game_ = nullptr;
  std::vector<NetworkMatchMaking*> made_;
};

struct MatchMakingResults {
  std::vector<int> results;
  void Take(NETWORK::GameSessionBase*, int result) { results.push_back(result); }
};

TEST_F(MatchMakingTest, GoingOnlineAndOfflineBuildsAndLetsGoOfTheNetwork) {
  NetworkMatchMaking* m = Make(0);
  // A search while offline is ignored; its parameters are kept.
  m->SearchLobbies(Lobby());
  EXPECT_EQ(m->GetState(), MmState::StoppedOnline);
  m->Disconnected();
  EXPECT_EQ(m->GetState(), MmState::StoppedOnline);
  m->StartOnline();
  EXPECT_EQ(m->GetState(), MmState::OnlineStarted);
  EXPECT_TRUE(m->IsOnline());
  EXPECT_NE(m->GetGamePort(), 0);
  EXPECT_NE(m->GetNetworkGame(), nullptr);
  EXPECT_FALSE(m->IsInSession());
  m->Disconnected();
  EXPECT_EQ(m->GetState(), MmState::StoppedOnline);
  EXPECT_FALSE(m->IsOnline());
  EXPECT_EQ(m->GetNetworkGame(), nullptr);
  m->StartOnline();
  EXPECT_NE(m->GetNetworkGame(), nullptr);
}

TEST_F(MatchMakingTest, ASearchWithNothingToAnswerEndsWithAnEmptyList) {
  NetworkMatchMaking* m = Make(DiscoveryPort());
  m->StartOnline();
  MatchMakingResults r;
  m->operationFinished.Subscribe(KENGINE::Event::Bind(&r, &MatchMakingResults::Take));
  m->SearchLobbies(Lobby());
  EXPECT_EQ(m->GetState(), MmState::SearchingLobbies);
  ASSERT_TRUE(RunUntil([&] { return m->GetState() != MmState::SearchingLobbies; }));
  EXPECT_EQ(m->GetState(), MmState::LobbySearchingFinished);
  EXPECT_EQ(r.results, std::vector<int>{0});
  ASSERT_NE(m->GetSearchResults(), nullptr);
  EXPECT_EQ(m->GetSearchResults()->GetCount(), 0u);
  // Listeners hear one operation.
  EXPECT_TRUE(m->operationFinished.listeners.IsEmpty());
  // A join of an entry the list does not have does nothing.
  m->JoinLobby(0);
  EXPECT_EQ(m->GetState(), MmState::JoiningLobby);
  m->Cancel();
  EXPECT_EQ(m->GetState(), MmState::OnlineStarted);
}

TEST_F(MatchMakingTest, AHostsLobbyIsFoundJoinedAndStartsTheSameRaceEverywhere) {
  const uint16_t port = DiscoveryPort();
  NetworkMatchMaking* host = Make(port);
  NetworkMatchMaking* joiner = Make(port);
  std::vector<MATCHMAKING::LobbyRaceStart> races(2);
  int started = 0;
  host->GetStarter().SetRaceHandler([&](const MATCHMAKING::LobbyRaceStart& r) { races[0] = r, ++started; });
  joiner->GetStarter().SetRaceHandler([&](const MATCHMAKING::LobbyRaceStart& r) { races[1] = r, ++started; });
  // Both talk in the lobby's voice chat.
  host->SetVoiceSource(std::make_unique<NETWORK::GeneratedVoiceSource>());
  joiner->SetVoiceSource(std::make_unique<NETWORK::GeneratedVoiceSource>());
  host->StartOnline();
  joiner->StartOnline();
  ASSERT_EQ(host->GetDiscoveryPort(), port);
  // The joiner's discovery socket could not take the host's port.
  EXPECT_NE(joiner->GetDiscoveryPort(), port);
  NETWORK::VoiceManagerSpeex* hostVoice = host->GetVoiceManager();
  NETWORK::VoiceManagerSpeex* joinerVoice = joiner->GetVoiceManager();
  ASSERT_NE(hostVoice, nullptr);
  ASSERT_NE(joinerVoice, nullptr);
  host->CreateLobby(Lobby());
  ASSERT_TRUE(RunUntil([&] { return host->IsInLobby(); }));
  ASSERT_TRUE(host->IsInSession());
  // Alone in its lobby the host has its own voice player and nobody to
  // send to.
  EXPECT_EQ(hostVoice->GetLocalPlayers().size(), 1u);
  EXPECT_TRUE(hostVoice->GetPlayers().empty());

  joiner->SearchLobbies(std::make_unique<LOBBY::LobbyParameters>());
  ASSERT_TRUE(RunUntil([&] { return joiner->GetState() == MmState::LobbySearchingFinished; }));
  const LOBBY::LobbySessionList* list = joiner->GetSearchResults();
  ASSERT_EQ(list->GetCount(), 1u);
  EXPECT_EQ(list->GetEntry(0).Name, "Pit");
  EXPECT_EQ(list->GetEntry(0).Laps, 3);
  EXPECT_FALSE(list->GetEntry(0).IsProtected());

  MatchMakingResults r;
  joiner->operationFinished.Subscribe(KENGINE::Event::Bind(&r, &MatchMakingResults::Take));
  joiner->JoinLobby(0);
  // The countdown is 0: the race starts once both are ready.
  ASSERT_TRUE(RunUntil([&] { return started == 2; }));
  EXPECT_EQ(r.results, std::vector<int>{0});
  EXPECT_EQ(races[0].seed, races[1].seed);
  EXPECT_EQ(races[0].sessionId, races[1].sessionId);
  ASSERT_EQ(races[0].players.size(), 2u);
  ASSERT_EQ(races[1].players.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(races[0].players[i].peerId, races[1].players[i].peerId);
    EXPECT_EQ(races[0].players[i].carSkin, races[1].players[i].carSkin);
    EXPECT_EQ(races[i].laps, 3);
    EXPECT_EQ(races[i].gameMode, 1);
    EXPECT_EQ(races[i].trackPath, "Data.Tracks.Harbour");
  }
  EXPECT_EQ(races[0].localPlayer, 0);
  EXPECT_EQ(races[1].localPlayer, 1);
  EXPECT_EQ(races[0].players[0].type, 0);
  EXPECT_EQ(races[0].players[1].type, 2);
  // The host's start gave each player its slot, car list and start value,
  // and they reached the joiner before the start did.
  for (NetworkMatchMaking* machine : {host, joiner}) {
    NETWORK::GameSessionBase* session = machine->GetGameSession();
    for (uint32_t i = 0; i < 2; ++i) {
      NETWORK::ReplicatedPlayer* data = session->GetPlayerAt(i) ? session->GetPlayerAt(i)->GetData() : nullptr;
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(uint32_t(data->gameValue.Get()), i);
      EXPECT_EQ(uint32_t(data->value7.Get()), 1u);
      EXPECT_EQ(data->value10.Get(), 0);
    }
  }

  // Each machine's voice player of the other carries the other's peer id,
  // and a fifth of a second of the other's speech arrives in it.
  const auto remoteOf = [](NETWORK::VoiceManagerSpeex* voice) {
    return voice->GetPlayers().size() == 1 ? voice->GetPlayers()[0] : nullptr;
  };
  ASSERT_TRUE(RunUntil([&] {
    const NETWORK::VoicePlayer* atHost = remoteOf(hostVoice);
    const NETWORK::VoicePlayer* atJoiner = remoteOf(joinerVoice);
    return atHost && atJoiner && hostVoice->GetFramesStoredFor(atHost) >= 10 &&
           joinerVoice->GetFramesStoredFor(atJoiner) >= 10;
  })) << "stored at the host " << hostVoice->GetTraffic().framesStored << ", at the joiner "
      << joinerVoice->GetTraffic().framesStored;
  EXPECT_EQ(remoteOf(hostVoice)->endpointId, uint32_t(joiner->GetNetworkGame()->GetPeer()->GetOwnId()));
  EXPECT_EQ(remoteOf(joinerVoice)->endpointId, uint32_t(host->GetNetworkGame()->GetPeer()->GetOwnId()));
  EXPECT_EQ(hostVoice->GetRefusedPackets(), 0u);
  EXPECT_EQ(joinerVoice->GetRefusedPackets(), 0u);

  // The joiner leaves: its lobby is gone, and the host carries on alone.
  // The joiner's voice players go with its session; the host lets go of
  // the joiner's player, its ring and its recipient record.
  bool called = false;
  joiner->Disconnected([&] { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(joiner->GetState(), MmState::StoppedOnline);
  EXPECT_TRUE(joinerVoice->GetPlayers().empty());
  EXPECT_TRUE(joinerVoice->GetLocalPlayers().empty());
  ASSERT_TRUE(RunUntil([&] { return host->GetGameSession()->GetPlayerCount() == 1; }, 30.0));
  EXPECT_TRUE(hostVoice->GetPlayers().empty());
  EXPECT_TRUE(hostVoice->GetRecipients().empty());
  EXPECT_EQ(hostVoice->GetLocalPlayers().size(), 1u);
}

TEST_F(MatchMakingTest, AProtectedLobbyRefusesAWrongPassword) {
  const uint16_t port = DiscoveryPort();
  NetworkMatchMaking* host = Make(port);
  NetworkMatchMaking* joiner = Make(port);
  host->StartOnline();
  joiner->StartOnline();
  host->CreateLobby(Lobby("secret"));
  ASSERT_TRUE(RunUntil([&] { return host->IsInLobby(); }));
  joiner->SearchLobbies(nullptr);
  ASSERT_TRUE(RunUntil([&] { return joiner->GetState() == MmState::LobbySearchingFinished; }));
  ASSERT_EQ(joiner->GetSearchResults()->GetCount(), 1u);
  // Only marked: the password itself never leaves the host.
  EXPECT_EQ(joiner->GetSearchResults()->GetEntry(0).Password, LOBBY::kProtectedMarker);

  MatchMakingResults r;
  joiner->operationFinished.Subscribe(KENGINE::Event::Bind(&r, &MatchMakingResults::Take));
  joiner->JoinLobby(0, "guess");
  ASSERT_TRUE(RunUntil([&] { return !r.results.empty(); }, 30.0));
  EXPECT_EQ(r.results, std::vector<int>{1});
  EXPECT_EQ(joiner->GetState(), MmState::OnlineStarted);
  EXPECT_EQ(host->GetGameSession()->GetPlayerCount(), 1u);

  joiner->SearchLobbies(nullptr);
  ASSERT_TRUE(RunUntil([&] { return joiner->GetState() == MmState::LobbySearchingFinished; }));
  ASSERT_EQ(joiner->GetSearchResults()->GetCount(), 1u);
  joiner->JoinLobby(0, "secret");
  ASSERT_TRUE(RunUntil([&] { return joiner->IsInLobby(); }, 30.0));
}

TEST_F(MatchMakingTest, TheTrackerTellsDeparturesLastFirstOnceAndOnlyInARace) {
  auto* made = new NetworkSessionTracker(game_, PropertyPath("Network"), PropertyPath("SessionTracker"));
  NetworkSessionTracker& tracker = *made;
  NETWORK::GameSessionBase session;
  tracker.AttachSession(&session);
  struct Heard {
    std::vector<std::pair<int, std::string>> told;
    void Take(int value, const KCORE::String& name) { told.emplace_back(value, name.c_str()); }
  } arrived, left;
  tracker.PlayerArrived.Subscribe(KENGINE::Event::Bind(&arrived, &Heard::Take));
  tracker.PlayerLeft.Subscribe(KENGINE::Event::Bind(&left, &Heard::Take));
  // Players of one machine: the same peer id, their own player ids. The
  // collection leaves objects made here to their maker: the test's.
  std::vector<std::unique_ptr<NETWORK::ReplicatedPlayer>> madePlayers;
  NETWORK::ReplicatedObjectCollection objects(1, true, nullptr);
  std::vector<std::unique_ptr<NETWORK::SessionPlayerBase>> players;
  const char* const names[] = {"Ann", "Bo", "Cy", "Di"};
  for (int i = 0; i < 4; ++i) {
    madePlayers.push_back(std::make_unique<NETWORK::ReplicatedPlayer>());
    NETWORK::ReplicatedPlayer* data = madePlayers.back().get();
    ASSERT_TRUE(objects.AddObject(data));
    data->peerId.Set(7);
    data->playerId.Set({int64_t(100 + i)});
    data->name.Set(KCORE::String(names[i]));
    players.push_back(std::make_unique<NETWORK::SessionPlayerBase>());
    players.back()->Attach(data, nullptr);
  }
  session.GetEvents().playerJoined.Fire(players[0].get());
  ASSERT_EQ(arrived.told.size(), 1u);
  EXPECT_EQ(arrived.told[0].second, "Ann");
  auto start = [&](std::vector<int> order) {
    std::vector<NETWORK::SessionPlayerBase*> starting;
    for (int i : order) starting.push_back(players[size_t(i)].get());
    session.GetEvents().gameStarted.Fire(starting);
  };
  // Outside a race departures wait, and a game start drops them.
  start({0, 1});
  session.GetEvents().playerLeft.Fire(players[0].get());
  tracker.SyncFrame(KENGINE::FrameRecord());
  EXPECT_EQ(tracker.GetPendingCount(), 1u);
  // The race gives the starting players its first cars in start order; Bo
  // sits this one out.
  start({2, 0, 3});
  EXPECT_EQ(tracker.GetPendingCount(), 0u);

  tracker.OnRaceEntered();
  EXPECT_NE(tracker.GetUpdateMask() & KENGINE::HookBits::SyncFrame, 0);
  // Di's data goes before the session tells of her leaving: she is still
  // named by her car. Bo has no car, so his leaving takes out nobody's.
  madePlayers[3].reset();
  ASSERT_EQ(players[3]->GetData(), nullptr);
  for (int i : {0, 1, 2, 3, 2}) session.GetEvents().playerLeft.Fire(players[size_t(i)].get());
  tracker.SyncFrame(KENGINE::FrameRecord());
  EXPECT_EQ(left.told, (std::vector<std::pair<int, std::string>>{{2, "Di"}, {0, "Cy"}, {1, "Ann"}}));
  tracker.OnRaceExited();
  EXPECT_EQ(tracker.GetUpdateMask() & KENGINE::HookBits::SyncFrame, 0);
  // Detached, the session's events no longer reach it.
  tracker.DetachSession(&session);
  session.GetEvents().playerJoined.Fire(players[1].get());
  EXPECT_EQ(arrived.told.size(), 1u);
  players.clear();
  made->Release();
}

}  // namespace
