// The session's rules on one machine: the messages' bytes, the host's check
// of join requests, the ready flags of a session larger than twelve, the
// kick vote's count, the client clock, and the lobby session's summary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kcore/time/Timer.h"
#include "knet/gamesession/SessionMeshSupport.h"
#include "knet/time/NetworkTime.h"

namespace {

using knet_test::SessionMesh;
using NETWORK::GameSession;
using NETWORK::SessionJoinRequest;

constexpr knet_test::RelayConditions kClean{};

TEST(SessionRulesTest, MessagesKeepTheirBytes) {
  SessionJoinRequest r;
  r.userCount = 2;
  r.playerIds[0] = 0x0102030405060708ull;
  r.playerIds[1] = 0x1112131415161718ull;
  r.passValue = 0xA1A2A3A4A5A6A7A8ull;
  r.sessionId = 0xC1C2C3C4u;
  r.privateSlot[1] = 1;
  uint8_t m[NETWORK::kSessionJoinRequestBytes];
  r.Write(m);
  EXPECT_EQ(m[0], 7);
  EXPECT_EQ(m[1], 77);
  EXPECT_EQ(m[30], 2);
  EXPECT_EQ(m[31], 0x08);
  EXPECT_EQ(m[38], 0x01);
  EXPECT_EQ(m[39], 0x18);
  EXPECT_EQ(m[47], 0x00);  // user 3's id stays zero
  EXPECT_EQ(m[63], 0xA8);
  EXPECT_EQ(m[71], 0xC4);
  EXPECT_EQ(m[74], 0xC1);
  EXPECT_EQ(m[75], 0);
  EXPECT_EQ(m[76], 1);
  SessionJoinRequest back;
  ASSERT_TRUE(back.Read(m));
  EXPECT_EQ(back.playerIds[1], r.playerIds[1]);
  EXPECT_EQ(back.sessionId, r.sessionId);
  m[30] = 5;  // more users than a request carries
  EXPECT_FALSE(back.Read(m));
  m[30] = 0;
  EXPECT_FALSE(back.Read(m));

  NETWORK::SessionJoinAccepted a;
  a.userCount = 2;
  a.playerIndex[0] = 3;
  a.playerIndex[1] = 0x0104;
  a.sessionObjectId = 0x0201;
  uint8_t b[NETWORK::kSessionJoinAcceptedBytes];
  a.Write(b);
  const uint8_t expected[13] = {56, 11, 2, 3, 0, 4, 1, 0, 0, 0, 0, 1, 2};
  EXPECT_EQ(std::memcmp(b, expected, 13), 0);

  NETWORK::SessionStart s;
  s.time = {2026, 12, 16, 7, 5, 59, 999};
  uint8_t c[NETWORK::kSessionStartBytes];
  s.Write(c);
  EXPECT_EQ(c[0], 57);
  EXPECT_EQ(c[1], 30);
  EXPECT_EQ(c[2] | c[3] << 8, 300);
  EXPECT_EQ(c[4] | c[5] << 8, 2026);
  EXPECT_EQ(c[28] | c[29] << 8, 999);
  NETWORK::SessionStart t;
  ASSERT_TRUE(t.Read(c));
  EXPECT_EQ(t.time.second, 59u);
}

// A host whose players joined through the peer's events (no machines
// behind them): admissions as the peer reports them.
struct LoneHost {
  SessionMesh net{kClean};
  GameSession* host;
  explicit LoneHost(uint32_t publicSlots = 8, uint32_t privateSlots = 0) {
    host = &net.Add();
    EXPECT_TRUE(net.Host(1, publicSlots, privateSlots));
  }
  uint32_t SessionId() { return uint32_t(host->GetData()->sessionId.Get().value); }
  std::vector<uint8_t> Request(std::initializer_list<uint64_t> ids, uint64_t pass = 0, bool privateFirst = false,
                               int32_t sessionDelta = 0) {
    SessionJoinRequest r;
    r.userCount = uint32_t(ids.size());
    uint32_t i = 0;
    for (uint64_t id : ids) r.playerIds[i++] = id;
    r.passValue = pass;
    r.sessionId = SessionId() + uint32_t(sessionDelta);
    r.privateSlot[0] = privateFirst ? 1 : 0;
    std::vector<uint8_t> m(NETWORK::kSessionJoinRequestBytes);
    r.Write(m.data());
    return m;
  }
  bool Admit(const std::vector<uint8_t>& request, int32_t connection) {
    bool accepted = false;
    host->OnJoinRequest(request.data(), &accepted, false);
    if (accepted) host->OnPeerAdded(connection);
    return accepted;
  }
};

TEST(SessionRulesTest, TheHostChecksEveryJoin) {
  struct Case {
    const char* what;
    uint32_t publicSlots, privateSlots;
    std::initializer_list<uint64_t> ids;
    bool invite, privateFirst;
    int32_t sessionDelta;
    bool accepted;
    uint8_t flag0;
  };
  const Case cases[] = {
      {"free slots", 4, 0, {2}, false, false, 0, true, 0},
      {"another session's id", 4, 0, {2}, false, false, 1, false, 0},
      {"more users than free slots", 3, 0, {2, 3, 4}, false, false, 0, false, 0},
      {"a player of the session", 4, 0, {1}, false, false, 0, false, 0},
      {"the same user twice", 4, 0, {2, 2}, false, false, 0, false, 0},
      {"a private flag without invitation takes a public slot", 4, 1, {2}, false, true, 0, true, 0},
      {"a private flag without invitation and no public slot", 0, 1, {2}, false, true, 0, false, 0},
      {"an invitation takes the private slot", 1, 1, {2}, true, true, 0, true, 1},
      {"two users, one private, no private slot free", 3, 0, {2, 3}, true, true, 0, true, 0},
  };
  for (const Case& c : cases) {
    // The host's own player takes a private slot when there is one.
    LoneHost lone(c.publicSlots, c.privateSlots + (c.privateSlots ? 1 : 0));
    const uint64_t pass = c.invite ? lone.host->IssueInvitation() : 0;
    const auto m = lone.Request(c.ids, pass, c.privateFirst, c.sessionDelta);
    uint8_t flags[4] = {9, 9, 9, 9};
    EXPECT_EQ(lone.host->AcceptJoinRequest(m.data(), flags), c.accepted) << c.what;
    if (c.accepted) EXPECT_EQ(flags[0], c.flag0) << c.what;
  }
}

TEST(SessionRulesTest, PasswordsAndInvitationsAreTheHostsToCheck) {
  LoneHost lone(4, 2);
  lone.host->SetPassword("secret");
  const uint32_t id = lone.SessionId();
  uint8_t flags[4] = {};
  EXPECT_FALSE(lone.host->AcceptJoinRequest(lone.Request({2}).data(), flags));
  EXPECT_FALSE(lone.host->AcceptJoinRequest(lone.Request({2}, NETWORK::PasswordProofValue(id, "Secret")).data(), flags));
  EXPECT_FALSE(
      lone.host->AcceptJoinRequest(lone.Request({2}, NETWORK::PasswordProofValue(id + 1, "secret")).data(), flags));
  EXPECT_TRUE(lone.host->AcceptJoinRequest(lone.Request({2}, NETWORK::PasswordProofValue(id, "secret")).data(), flags));
  // An invitation opens one join, password or not.
  const uint64_t invitation = lone.host->IssueInvitation();
  ASSERT_TRUE(lone.Admit(lone.Request({2}, invitation, true), 5));
  EXPECT_TRUE(lone.host->GetData()->GetPlayer(1)->privateSlot.Get());
  EXPECT_EQ(uint32_t(lone.host->GetData()->privateSlotsUsed.Get()), 2u);  // the host's and the invited one
  EXPECT_FALSE(lone.Admit(lone.Request({3}, invitation, true), 6));
  // The proof is only ever 64 bits of a hash bound to the session.
  EXPECT_NE(NETWORK::PasswordProofValue(id, "secret"), NETWORK::PasswordProofValue(id + 1, "secret"));
}

TEST(SessionRulesTest, ALeaverGivesBackTheSlotItTookWhateverItsMachineWroteOfIt) {
  SessionMesh net(kClean);
  net.Add();
  net.Add();
  net.Add();
  ASSERT_TRUE(net.Host(1, 2, 1));  // the host's player takes the private slot
  ASSERT_TRUE(net.Join(1, 2));     // a public one
  ASSERT_TRUE(net.Settle(2));
  NETWORK::ReplicatedSession* s = net[0].GetData();
  EXPECT_TRUE(s->GetPlayer(0)->privateSlot.Get());
  // The joiner's own machine owns its player's values and claims a private slot.
  net[1].GetLocalPlayer(0)->GetData()->privateSlot.Set(true);
  ASSERT_TRUE(net.RunUntil([&] { return s->GetPlayer(1)->privateSlot.Get(); }, 2000));
  net[1].Leave();
  ASSERT_TRUE(net.RunUntil([&] { return net[0].GetPlayerCount() == 1; }, 20000));
  EXPECT_EQ(uint32_t(s->publicSlotsUsed.Get()), 0u);
  EXPECT_EQ(uint32_t(s->privateSlotsUsed.Get()), 1u) << "the host's own player keeps the private slot";
  // An invited joiner finds no private slot free and takes a public one.
  ASSERT_TRUE(net.Join(2, 3, net[0].IssueInvitation()));
  ASSERT_TRUE(net.RunUntil([&] { return net[0].GetPlayerCount() == 2; }, 20000));
  EXPECT_EQ(uint32_t(s->privateSlotsUsed.Get()), 1u);
  EXPECT_EQ(uint32_t(s->publicSlotsUsed.Get()), 1u);
}

TEST(SessionRulesTest, ReadyFlagsCoverEverySlot) {
  LoneHost lone(15, 0);
  for (uint64_t id = 2; id <= 15; ++id) ASSERT_TRUE(lone.Admit(lone.Request({id}), int32_t(id + 10))) << id;
  EXPECT_FALSE(lone.Admit(lone.Request({16}), 30));  // every slot taken
  NETWORK::ReplicatedSession* s = lone.host->GetData();
  ASSERT_EQ(lone.host->GetPlayerCount(), 15u);
  EXPECT_GE(s->readyFlags.Count(), 15u);
  // Every player's request reaches its flag, the 13th and later too.
  for (uint32_t i = 0; i < 15; ++i) s->GetPlayer(i)->readyRequest.Set(i % 3 == 0);
  lone.host->RefreshReadyFlags();
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(lone.host->GetReadyFlag(i), i % 3 == 0) << i;
  // A player that goes takes its flag along: the flags stay with their players.
  lone.host->RemovePlayerAt(3);
  for (uint32_t i = 0; i < 14; ++i) {
    EXPECT_EQ(lone.host->GetReadyFlag(i), s->GetPlayer(i)->readyRequest.Get()) << i;
  }
}

TEST(SessionRulesTest, KickVotesCountThePlayersStillThere) {
  struct Case {
    const char* what;
    uint32_t others;                 // players besides the host and the target
    std::vector<uint32_t> votes;     // host first, then the others: 0 none, 1 no, 2 yes
    std::vector<uint32_t> leave;     // voters (indices into the others) that leave first
    int32_t elapsedMs;
    bool concluded, passed;
  };
  const Case cases[] = {
      {"4 voters, 2 yes: passes at half", 3, {2, 2, 1, 1}, {}, 16, true, true},
      {"3 voters, 1 yes: fails", 2, {2, 1, 1}, {}, 16, true, false},
      {"every voter left: nobody is kicked", 1, {0, 0}, {0}, 16, false, false},
      {"unanswered at 19,999 ms: still open", 2, {2, 0, 0}, {}, 19999, false, false},
      {"unanswered at 20,000 ms: decided by who answered", 2, {2, 2, 0}, {}, 20000, true, true},
  };
  for (const Case& c : cases) {
    LoneHost lone(8);
    const uint64_t target = 100;
    for (uint32_t i = 0; i < c.others; ++i) ASSERT_TRUE(lone.Admit(lone.Request({2 + i}), int32_t(20 + i)));
    ASSERT_TRUE(lone.Admit(lone.Request({target}), 40));
    ASSERT_TRUE(lone.host->StartKickVote(target)) << c.what;
    NETWORK::ReplicatedSession* s = lone.host->GetData();
    for (size_t v = 0; v < c.votes.size(); ++v) s->GetPlayer(uint32_t(v))->kickVote.Set(c.votes[v]);
    if (c.what[0] == 'e') {
      // The host itself leaves the vote too: only the remaining voter counts.
      auto* kick = dynamic_cast<NETWORK::ReplicatedKickVote*>(s->kickVote.Resolve());
      kick->voters.Clear();
      kick->voters.Insert(0, s->GetPlayer(1)->playerId.Get());
    }
    for (uint32_t l : c.leave) lone.host->RemovePlayerAt(1 + l);
    lone.host->Update(c.elapsedMs);
    auto* kick = dynamic_cast<NETWORK::ReplicatedKickVote*>(s->kickVote.Resolve());
    if (c.what[0] == 'e') {
      // With nobody left to vote the count concludes at once and fails.
      EXPECT_FALSE(kick->inProgress.Get()) << c.what;
      EXPECT_FALSE(kick->result.Get()) << c.what;
      continue;
    }
    EXPECT_EQ(!kick->inProgress.Get(), c.concluded) << c.what;
    EXPECT_EQ(kick->result.Get(), c.passed) << c.what;
    NETWORK::SessionPlayerBase* t = lone.host->FindPlayerById(target);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetData()->kicked.Get(), c.passed) << c.what;
  }
}

TEST(SessionRulesTest, AKickedPlayerIsDroppedAfterTwoSeconds) {
  LoneHost lone(8);
  ASSERT_TRUE(lone.Admit(lone.Request({2}), 7));
  lone.host->KickPlayer(2);
  NETWORK::SessionPlayerBase* p = lone.host->FindPlayerById(2);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 125; ++i) lone.host->Update(16);  // 2,000 ms
  EXPECT_EQ(p->GetDropTimer(), 2000);
  lone.host->Update(1);
  EXPECT_EQ(p->GetDropTimer(), 2001);
}

// A local clock that stands still, so the network time is what the test sets.
class StillTimer : public KCORE::Timer {
 public:
  void Update() override {}
};

TEST(SessionRulesTest, AClientClockSlewsTowardsTheNetworkTime) {
  SessionMesh net(kClean);
  StillTimer timer;
  NETWORK::NetworkTimeProvider time(&timer);
  GameSession& client = net.Add();
  client.Initialise(net.Mesh().Machines()[0]->peer.get(), &time);
  time.SetTimeMs(100000);
  struct Case {
    uint32_t before;
    uint32_t after;
  };
  // dt 16: +16 first, then 0.02 % of the difference per millisecond.
  const Case cases[] = {{100000 - 1016, 100000 - 1000 + 3}, {100000 + 984, 100000 + 1000 - 3},
                        {100000 - 5016, 100000 - 5000 + 16}, {100000 - 5017, 100000}};
  for (const Case& c : cases) {
    client.SetClock(c.before);
    client.Update(16);
    EXPECT_EQ(client.GetClock(), c.after) << c.before;
  }
  time.SetAuthoritative(false);
  client.SetClock(1000);
  client.Update(16);
  EXPECT_EQ(client.GetClock(), 1016u);
}

TEST(SessionRulesTest, TheLobbySessionSummarisesWithoutItsPassword) {
  LOBBY::LobbyParameters parameters;
  parameters.Name = "Friday";
  parameters.TrackPath = "Tracks.Yard";
  parameters.Password = "hunter2";
  parameters.MaxPublicSlots = 6;
  parameters.GameMode = LOBBY::kGameModeDerby;
  parameters.Laps = 3;
  parameters.UpgradesEnabled = 1;
  SessionMesh net(kClean);
  auto session = std::make_unique<NETWORK::MultiplayerGameSession>(parameters);
  NETWORK::MultiplayerGameSession* s = session.get();
  net.Add(std::move(session));
  ASSERT_TRUE(s->Create(1));
  ASSERT_TRUE(net.RunUntil([&] { return s->IsActive(); }, 1000));
  EXPECT_NE(s->GetData()->GetMultiplayerSessionInfo(), nullptr);
  EXPECT_EQ(s->GetData()->lobbyCountdownRunning.Get(), 0);

  EXPECT_EQ(s->GetSummary().GameMode, LOBBY::kGameModeDerby);
  uint8_t bytes[512] = {};
  KCORE::BitStream out(bytes, sizeof(bytes));
  s->WriteSummary(out);
  EXPECT_FALSE(out.HasOverflowed());
  const uint8_t* written = out.GetData();
  ASSERT_EQ(std::memcmp(written, "ZW30", 5), 0);  // the tag and its zero
  KCORE::BitStream in;
  in.AttachForReading(written + 5, (out.GetWritePosition() + 7) / 8 - 5);
  LOBBY::SessionListInfo read;
  ASSERT_TRUE(read.Read(in));
  EXPECT_EQ(read.Name, "Friday");
  EXPECT_EQ(read.SessionId, uint32_t(s->GetData()->sessionId.Get().value));
  EXPECT_EQ(read.MaxPublicSlots, 6u);
  EXPECT_EQ(read.PlayerCount, 1u);
  EXPECT_EQ(read.Players.size(), 1u);
  EXPECT_EQ(read.TrackPath, "Tracks.Yard");
  EXPECT_EQ(read.Password, LOBBY::kProtectedMarker);
  EXPECT_EQ(read.GameMode, LOBBY::kGameModeDerby);
  EXPECT_EQ(read.Laps, 3);
  EXPECT_TRUE(read.UpgradesEnabled);
}

TEST(SessionRulesTest, EachMachinesPlayerGoesByItsProfilesNameOnEveryMachine) {
  // The host's player is named as the lobby is made, a joiner's once its
  // join finished: the host gave it an empty name.
  SessionMesh net(kClean);
  const char* names[] = {"HOST DRIVER", "GUEST DRIVER", ""};
  for (const char* name : names) {
    LOBBY::LobbyParameters parameters;
    parameters.ProfileName = name;
    net.Add(std::make_unique<NETWORK::MultiplayerGameSession>(parameters));
  }
  ASSERT_TRUE(net.Host(1));
  ASSERT_TRUE(net.Join(1, 2));
  ASSERT_TRUE(net.Join(2, 3));
  ASSERT_TRUE(net.RunUntil([&] {
    for (size_t i = 0; i < net.Count(); ++i) {
      if (net[i].GetPlayerCount() != 3u) return false;
      for (uint32_t p = 0; p < 2; ++p) {
        if (std::string(net[i].GetData()->GetPlayer(p)->name.Get().c_str()) != names[p]) return false;
      }
    }
    return true;
  }));
  // Without a profile the name stays as the host gave it.
  for (size_t i = 0; i < net.Count(); ++i) EXPECT_STREQ(net[i].GetData()->GetPlayer(2)->name.Get().c_str(), "") << i;
}

}  // namespace

namespace {

TEST(SessionRulesTest, TheLeaderIsThePlayerInTheGameOrTheHostsOwn) {
  LoneHost lone(8);
  ASSERT_TRUE(lone.Admit(lone.Request({2}), 7));
  ASSERT_TRUE(lone.Admit(lone.Request({3}), 8));
  NETWORK::ReplicatedSession* s = lone.host->GetData();
  lone.host->Update(16);
  EXPECT_EQ(s->leader.Resolve(), s->GetPlayer(0));
  // The first player in a game leads. One without a connection is chosen
  // again each update, so an earlier player in a game takes over; a
  // connected leader (the host's own player always is) is kept.
  s->GetPlayer(2)->status.Set(NETWORK::SessionPlayerBase::kStatusInGame);
  lone.host->Update(16);
  EXPECT_EQ(s->leader.Resolve(), s->GetPlayer(2));
  s->GetPlayer(0)->status.Set(NETWORK::SessionPlayerBase::kStatusInGame);
  lone.host->Update(16);
  EXPECT_EQ(s->leader.Resolve(), s->GetPlayer(0));
  s->GetPlayer(2)->status.Set(0);
  lone.host->Update(16);
  EXPECT_EQ(s->leader.Resolve(), s->GetPlayer(0));
}

TEST(SessionRulesTest, AJoinFromAListEntryKeepsItsTypeAndCarriesTheProof) {
  SessionMesh net(kClean);
  GameSession& client = net.Add();
  LOBBY::SessionListInfo entry;
  entry.SessionId = 0x1234;
  entry.SessionType = 1;
  NETWORK::EndpointRecord host;
  host.identity = 99;
  ASSERT_TRUE(client.JoinFromListEntry(entry, host, 42, 0, "pw"));
  EXPECT_EQ(client.GetJoinSessionType(), 1u);
  SessionJoinRequest r;
  ASSERT_TRUE(r.Read(client.GetJoinMessage()));
  EXPECT_EQ(r.sessionId, 0x1234u);
  EXPECT_EQ(r.playerIds[0], 42u);
  EXPECT_EQ(r.passValue, NETWORK::PasswordProofValue(0x1234, "pw"));
  EXPECT_EQ(r.privateSlot[0], 0);
  // The password itself is nowhere in the request.
  const std::string bytes(reinterpret_cast<const char*>(client.GetJoinMessage()), NETWORK::kSessionJoinRequestBytes);
  EXPECT_EQ(bytes.find("pw"), std::string::npos);
}

}  // namespace
