// Game sessions of several machines on the simulated lossy network: joining,
// the ready handshake, a started game that gives every machine the same
// seed, start time and players, leaving, the host's loss and another
// machine's takeover, kick votes, protected sessions, and messages that only
// the host may send.
#include <gtest/gtest.h>

#include "knet/gamesession/SessionMeshSupport.h"

namespace {

using knet_test::SessionMesh;
using NETWORK::GameSession;
using NETWORK::SessionState;

constexpr knet_test::RelayConditions kLossy{
    .lossPermille = 30, .reorderPermille = 20, .delayMs = 20, .jitterMs = 10, .seed = 11};

bool AllReady(SessionMesh& net, uint32_t players) {
  for (size_t i = 0; i < net.Count(); ++i) {
    for (uint32_t p = 0; p < players; ++p) {
      if (!net[i].GetReadyFlag(p)) return false;
    }
  }
  return true;
}

bool AllStarted(SessionMesh& net) {
  for (size_t i = 0; i < net.Count(); ++i) {
    if (!net[i].IsGameStarted()) return false;
  }
  return true;
}

NETWORK::NetworkGroupTime* GroupOf(GameSession& session) {
  NETWORK::ReplicatedSession* s = session.GetData();
  return s ? dynamic_cast<NETWORK::NetworkGroupTime*>(s->groupTime.Resolve()) : nullptr;
}

// What machine i's application timer does once it runs network time: gives
// that time to its own players' entries of the game's group.
void ReportGroupTime(SessionMesh& net, size_t i, uint32_t networkTimeMs) {
  NETWORK::NetworkGroupTime* group = GroupOf(net[i]);
  ASSERT_NE(group, nullptr) << i;
  group->SetPlayerTimes(networkTimeMs, net[i].GetPeer()->GetOwnId());
}

bool AllSeeGroupStart(SessionMesh& net, uint32_t startMs) {
  for (size_t i = 0; i < net.Count(); ++i) {
    if (net[i].IsActive() && net[i].GetMatchStart().groupStartTimeMs != startMs) return false;
  }
  return true;
}

// Three machines in one session: player 1 hosts, 2 and 3 join.
bool FormThree(SessionMesh& net) {
  for (int i = 0; i < 3; ++i) net.Add();
  return net.Host(1) && net.Join(1, 2) && net.Join(2, 3) && net.Settle(3);
}

TEST(GameSessionTest, JoinReadyAndStartGiveEveryMachineTheSameGame) {
  SessionMesh net(kLossy);
  for (int i = 0; i < 3; ++i) net.Add();
  std::vector<uint32_t> joinedEvents(3, 0);
  for (size_t i = 0; i < 3; ++i) {
    net[i].GetEvents().playerJoined.Add([&joinedEvents, i](NETWORK::SessionPlayerBase*) { ++joinedEvents[i]; });
  }
  bool joinedOk = false;
  net[1].GetEvents().sessionJoined.Add([&](bool ok) { joinedOk = ok; });
  ASSERT_TRUE(net.Host(1001));
  ASSERT_TRUE(net.Join(1, 1002));
  EXPECT_TRUE(joinedOk);
  ASSERT_TRUE(net.Join(2, 1003));
  ASSERT_TRUE(net.Settle(3));

  // Every machine lists the same players in the same order, and each knows
  // its own.
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(net[i].GetPlayerCount(), 3u) << i;
    EXPECT_EQ(net[i].GetPlayerAt(0)->GetPlayerId(), 1001u);
    EXPECT_EQ(net[i].GetPlayerAt(1)->GetPlayerId(), 1002u);
    EXPECT_EQ(net[i].GetPlayerAt(2)->GetPlayerId(), 1003u);
    ASSERT_NE(net[i].GetLocalPlayer(0), nullptr);
    EXPECT_EQ(net[i].GetLocalPlayer(0)->GetPlayerId(), 1001u + i);
    EXPECT_EQ(net[i].GetLocalPlayerCount(), 1u);
  }
  ASSERT_TRUE(net.RunUntil([&] { return joinedEvents[0] == 3 && joinedEvents[1] == 3 && joinedEvents[2] == 3; }));
  // Each machine's voice manager holds its own player and the two others.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(net.Voice(i).GetLocalPlayers().size(), 1u) << i;
    EXPECT_EQ(net.Voice(i).GetPlayers().size(), 2u) << i;
  }
  // The session's chat reaches every machine.
  net[1].GetTextChat()->Send("ready?", "b");
  ASSERT_TRUE(net.RunUntil([&] { return net[0].GetTextChat()->GetCount() == 1 && net[2].GetTextChat()->GetCount() == 1; }));

  for (size_t i = 0; i < 3; ++i) net[i].GetLocalPlayer(0)->SetReady(true);
  ASSERT_TRUE(net.RunUntil([&] { return AllReady(net, 3); }));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(net[i].GetLocalPlayer(0)->GetFlags() & 0x60, 0) << "request " << i << " still outstanding";
  }

  std::vector<std::vector<NETWORK::SessionPlayerBase*>> started(3);
  for (size_t i = 0; i < 3; ++i) {
    net[i].GetEvents().gameStarted.Add([&started, i](const std::vector<NETWORK::SessionPlayerBase*>& players) {
      started[i] = players;
    });
  }
  net[0].RequestStart();
  net[0].RequestStart();  // a second request while started starts nothing more
  ASSERT_TRUE(net.RunUntil([&] { return AllStarted(net); }));
  const NETWORK::SessionMatchStart& host = net[0].GetMatchStart();
  // The group's start waits for every machine's report; the host's session
  // settles it to the latest, which every machine then holds.
  EXPECT_EQ(host.groupStartTimeMs, 0u);
  for (size_t i = 0; i < 3; ++i) ReportGroupTime(net, i, 70000 + 10 * uint32_t(i == 1));
  ASSERT_TRUE(net.RunUntil([&] { return AllSeeGroupStart(net, 70010); }));
  EXPECT_EQ(host.playerIds, (std::vector<uint64_t>{1001, 1002, 1003}));
  for (size_t i = 1; i < 3; ++i) {
    const NETWORK::SessionMatchStart& m = net[i].GetMatchStart();
    EXPECT_EQ(m.seed, host.seed) << i;
    EXPECT_EQ(m.gameNumber, host.gameNumber) << i;
    EXPECT_EQ(m.groupStartTimeMs, host.groupStartTimeMs) << i;
    EXPECT_EQ(std::memcmp(&m.startRecord, &host.startRecord, sizeof(host.startRecord)), 0) << i;
    EXPECT_EQ(m.playerIds, host.playerIds) << i;
    EXPECT_EQ(m.peerIds, host.peerIds) << i;
    EXPECT_EQ(started[i].size(), 3u);
  }
  // The session's generators draw the same sequence everywhere.
  for (int k = 0; k < 4; ++k) {
    const uint32_t draw = net[0].GetRandom().Next();
    EXPECT_EQ(net[1].GetRandom().Next(), draw);
    EXPECT_EQ(net[2].GetRandom().Next(), draw);
  }
  EXPECT_EQ(net[0].GetData()->gameNumber.Get(), host.gameNumber);

  // Ending: every machine closes its game; the host may start the next.
  for (size_t i = 0; i < 3; ++i) net[i].EndGame();
  ASSERT_TRUE(net.RunUntil([&] { return !net[0].IsGameStarted() && !net[1].IsGameStarted(); }));
  EXPECT_FALSE(net[0].GetData()->gameInProgress.Get());
  net[0].RequestStart();
  ASSERT_TRUE(net.RunUntil([&] { return AllStarted(net) && net[2].GetMatchStart().gameNumber == host.gameNumber; }));
  EXPECT_EQ(net[2].GetMatchStart().seed, net[0].GetMatchStart().seed);
}

TEST(GameSessionTest, AMachineThatIsNotReadyStartsWithTheOthers) {
  SessionMesh net(kLossy);
  ASSERT_TRUE(FormThree(net));
  net[0].GetLocalPlayer(0)->SetReady(true);
  net[1].GetLocalPlayer(0)->SetReady(true);
  ASSERT_TRUE(net.RunUntil([&] { return AllReady(net, 2); }));
  EXPECT_FALSE(net[2].GetReadyFlag(2));
  net[0].RequestStart();
  ASSERT_TRUE(net.RunUntil([&] { return AllStarted(net); }));
  // It starts with the same game, watching: its player is not in the race.
  EXPECT_EQ(net[2].GetMatchStart().seed, net[0].GetMatchStart().seed);
  EXPECT_EQ(net[2].GetMatchStart().playerIds, (std::vector<uint64_t>{1, 2}));
}

TEST(GameSessionTest, ReadyRequestsEndWithTheLastValueAsked) {
  SessionMesh net(kLossy);
  net.Add();
  net.Add();
  ASSERT_TRUE(net.Host(1));
  ASSERT_TRUE(net.Join(1, 2));
  ASSERT_TRUE(net.Settle(2));
  NETWORK::SessionPlayerBase* me = net[1].GetLocalPlayer(0);
  me->SetReady(true);
  EXPECT_EQ(me->GetFlags() & 0xE0, 0xA0);  // true outstanding, true asked
  me->SetReady(false);
  EXPECT_EQ(me->GetFlags() & 0xE0, 0x20);  // still the first request; false asked
  ASSERT_TRUE(net.RunUntil([&] { return (me->GetFlags() & 0x60) == 0 && !net[0].GetReadyFlag(1) &&
                                        !me->GetData()->readyRequest.Get(); }));
  EXPECT_FALSE(net[1].GetReadyFlag(1));
  // The host's own player sets its flag directly.
  net[0].GetLocalPlayer(0)->SetReady(true);
  EXPECT_TRUE(net[0].GetReadyFlag(0));
  EXPECT_EQ(net[0].GetLocalPlayer(0)->GetFlags() & 0x60, 0);
}

TEST(GameSessionTest, ALeavingPlayerIsDroppedAndTheOthersCarryOn) {
  SessionMesh net(kLossy);
  for (int i = 0; i < 3; ++i) net.Add();
  std::vector<uint64_t> left;
  net[0].GetEvents().playerLeft.Add([&](NETWORK::SessionPlayerBase* p) { left.push_back(p->GetPlayerId()); });
  ASSERT_TRUE(net.Host(1));
  ASSERT_TRUE(net.Join(1, 2));
  ASSERT_TRUE(net.Join(2, 3));
  ASSERT_TRUE(net.Settle(3));
  net[1].SetLocalPlayerFlag();
  ASSERT_TRUE(net.RunUntil([&] { return net[0].GetPlayerCount() == 2 && net[2].GetPlayerCount() == 2; }));
  EXPECT_EQ(net[0].FindPlayerIndexById(2), -1);
  EXPECT_EQ(net[2].FindPlayerIndexById(3), 1);
  EXPECT_EQ(left, std::vector<uint64_t>{2});
  EXPECT_EQ(net.Voice(0).GetPlayers().size(), 1u);  // the leaver's voice is gone
  EXPECT_GE(net[1].GetDisconnectCounter(), 5);
  EXPECT_EQ(uint32_t(net[0].GetData()->publicSlotsUsed.Get()), 2u);
}

TEST(GameSessionTest, AnotherMachineTakesOverWhenTheHostIsLost) {
  SessionMesh net(kLossy);
  ASSERT_TRUE(FormThree(net));
  net[1].GetLocalPlayer(0)->SetReady(true);
  net[2].GetLocalPlayer(0)->SetReady(true);
  net.Mesh().Kill(*net.Mesh().Machines()[0]);
  ASSERT_TRUE(net.RunUntil([&] { return net[1].IsHost() || net[2].IsHost(); }, 40000));
  GameSession& host = net[1].IsHost() ? net[1] : net[2];
  GameSession& other = net[1].IsHost() ? net[2] : net[1];
  EXPECT_FALSE(other.IsHost());
  ASSERT_TRUE(net.RunUntil([&] { return host.GetPlayerCount() == 2 && other.GetPlayerCount() == 2; }, 40000));
  EXPECT_EQ(host.FindPlayerIndexById(1), -1);
  EXPECT_EQ(other.GetState(), SessionState::kInSession);
  // The new host runs the session: it starts the next game for both.
  ASSERT_TRUE(net.RunUntil([&] { return host.GetReadyFlag(0) && host.GetReadyFlag(1); }));
  host.RequestStart();
  ASSERT_TRUE(net.RunUntil([&] { return other.IsGameStarted(); }));
  EXPECT_EQ(other.GetMatchStart().seed, host.GetMatchStart().seed);
  // The new host settles the game's group start from both reports.
  for (GameSession* s : {&host, &other}) {
    ASSERT_NE(GroupOf(*s), nullptr);
    GroupOf(*s)->SetPlayerTimes(s == &host ? 81000 : 81500, s->GetPeer()->GetOwnId());
  }
  ASSERT_TRUE(net.RunUntil([&] {
    return host.GetMatchStart().groupStartTimeMs == 81500 && other.GetMatchStart().groupStartTimeMs == 81500;
  }));
}

// A player who leaves a started game never reports its time: the host's
// session marks its group entry, which every machine then holds, and the
// group's start settles from the players still there.
TEST(GameSessionTest, AGroupEntryOfAPlayerWhoLeftNoLongerHoldsTheStart) {
  SessionMesh net(kLossy);
  ASSERT_TRUE(FormThree(net));
  net[0].RequestStart();
  ASSERT_TRUE(net.RunUntil([&] { return AllStarted(net); }));
  const int32_t leaver = net[1].GetPeer()->GetOwnId();
  ReportGroupTime(net, 0, 50000);
  ReportGroupTime(net, 2, 50020);
  net.RunUntil([] { return false; }, 1000);
  for (size_t i : {size_t(0), size_t(2)}) {
    NETWORK::NetworkGroupTime* group = GroupOf(net[i]);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->players.Count(), 3u);
    EXPECT_EQ(group->GetStartTime(), 0u) << i;  // the leaver-to-be has not reported
    for (uint32_t e = 0; e < 3; ++e) {
      EXPECT_FALSE(group->players.At(e).ResolveAs<NETWORK::ReplicatedNetworkGroupTimePlayer>()->excluded.Get());
    }
  }
  net[1].SetLocalPlayerFlag();
  ASSERT_TRUE(net.RunUntil([&] {
    return net[0].GetMatchStart().groupStartTimeMs == 50020 && net[2].GetMatchStart().groupStartTimeMs == 50020;
  }, 30000));
  EXPECT_EQ(net[0].FindPlayerIndexByPeer(leaver), -1);
  for (size_t i : {size_t(0), size_t(2)}) {
    NETWORK::NetworkGroupTime* group = GroupOf(net[i]);
    for (uint32_t e = 0; e < group->players.Count(); ++e) {
      auto* entry = group->players.At(e).ResolveAs<NETWORK::ReplicatedNetworkGroupTimePlayer>();
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->excluded.Get(), entry->peerId.Get() == leaver) << "machine " << i << ", entry " << e;
      EXPECT_EQ(entry->reportedTime.Get() == 0, entry->peerId.Get() == leaver) << "machine " << i << ", entry " << e;
    }
  }
}

TEST(GameSessionTest, AKickVoteThatPassesDropsThePlayer) {
  SessionMesh net(kLossy);
  for (int i = 0; i < 4; ++i) net.Add();
  ASSERT_TRUE(net.Host(1));
  for (size_t i = 1; i < 4; ++i) ASSERT_TRUE(net.Join(i, 1 + i));
  ASSERT_TRUE(net.Settle(4));
  ASSERT_TRUE(net[0].StartKickVote(4));
  EXPECT_FALSE(net[0].StartKickVote(3));  // one vote at a time
  net[0].GetLocalPlayer(0)->CastKickVote(true);
  net[1].GetLocalPlayer(0)->CastKickVote(true);
  net[2].GetLocalPlayer(0)->CastKickVote(false);
  auto* kick = dynamic_cast<NETWORK::ReplicatedKickVote*>(net[0].GetData()->kickVote.Resolve());
  ASSERT_NE(kick, nullptr);
  ASSERT_TRUE(net.RunUntil([&] { return !kick->inProgress.Get(); }));
  EXPECT_TRUE(kick->result.Get());
  // The kicked machine's connections go after 2 s, everywhere.
  ASSERT_TRUE(net.RunUntil([&] { return net[0].GetPlayerCount() == 3 && net[1].GetPlayerCount() == 3; }, 30000));
  EXPECT_EQ(net[0].FindPlayerIndexById(4), -1);
  EXPECT_GE(net[3].GetLocalPlayer(0) ? net[3].GetLocalPlayer(0)->GetDropTimer() : 2001, 2001);
}

TEST(GameSessionTest, AProtectedSessionAdmitsOnlyThePassword) {
  SessionMesh net(kLossy);
  for (int i = 0; i < 4; ++i) net.Add();
  net[0].SetPassword("derby night");
  ASSERT_TRUE(net.Host(1));
  bool failedEvent = false;
  net[1].GetEvents().sessionJoined.Add([&](bool ok) { failedEvent = !ok; });
  EXPECT_FALSE(net.Join(1, 2, 0, "derby day"));
  EXPECT_EQ(net[1].GetState(), SessionState::kFailed);
  EXPECT_TRUE(failedEvent);
  EXPECT_FALSE(net.Join(2, 3));
  EXPECT_GE(net[0].GetRefusedJoins(), 1u);
  ASSERT_TRUE(net.Join(3, 4, 0, "derby night"));
  ASSERT_TRUE(net.Settle(2));
  // The password is never replicated: the peers hold no trace of it.
  EXPECT_TRUE(net[3].GetData()->password.Get().View().empty());
  EXPECT_TRUE(net[0].GetData()->password.Get().View().empty());
  EXPECT_EQ(net[0].GetSummary().Password, LOBBY::kProtectedMarker);
}

TEST(GameSessionTest, OnlyTheHostStartsAGame) {
  SessionMesh net(kLossy);
  ASSERT_TRUE(FormThree(net));
  // A client forges the start message and the join answer in its command.
  NETWORK::SessionStart start;
  uint8_t m[NETWORK::kSessionStartBytes] = {};
  start.Write(m);
  ASSERT_TRUE(net.Mesh().Machines()[1]->peer->QueueCommandMessage(m));
  NETWORK::SessionJoinAccepted accepted;
  accepted.userCount = 1;
  accepted.playerIndex[0] = 0;
  uint8_t a[NETWORK::kSessionJoinAcceptedBytes] = {};
  accepted.Write(a);
  ASSERT_TRUE(net.Mesh().Machines()[1]->peer->QueueCommandMessage(a));
  net.RunUntil([] { return false; }, 2000);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(net[i].IsGameStarted()) << i;
  EXPECT_EQ(net[2].GetLocalPlayerCount(), 1u);
  EXPECT_EQ(net[2].GetLocalPlayer(0)->GetPlayerId(), 3u);
}

}  // namespace
