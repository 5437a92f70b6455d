// Two machines' network games, their buffers joined by hand on one
// simulated clock: set up from a record, a session hosted and joined, a
// started game that starts the lockstep link on both, and the tear-down
// with its events; relay selection in the games' updates, a car's key
// frames over the delta channels of their buffers, a client's network
// time taken from the host's clock echoes, and the game's group start
// settled from the machines' application timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "knet/DatagramTestSupport.h"
#include "knet/gamesession/MultiplayerGameSession.h"
#include "knet/gamesession/NetworkGame.h"
#include "knet/keyframe/CarKeyFrameChannel.h"
#include "knet/keyframe/KeyFrameTestSupport.h"
#include "knet/lockstep/LockStepNetTestSupport.h"
#include "knet/peer/Peer.h"
#include "knet/time/NetworkTime.h"

namespace {

struct Machine {
  // With a time source, the game's session runs on the network time of an
  // application timer over it (a timer the machine's frames do not read, as
  // in a race that runs its own clock).
  explicit Machine(KCORE::TimeSource* time = nullptr)
      : timer(100, time), provider(timer.GetProvider()), game(nullptr, time ? &provider : nullptr, &protocol) {}
  // First: the game's destructor still reports its end here.
  std::vector<std::string> events;
  uint64_t state = 0;
  KENGINE::LockStepProtocol protocol{[this](int peer) { return new knet_test::NetLockStepReader(&state, peer); }};
  NETWORK::NetworkApplicationTimer timer;
  NETWORK::NetworkTimeProvider& provider;
  NETWORK::NetworkGame game;
  uint16_t port = 0;
  uint32_t identity = 0;
};

class TwoGames {
 public:
  // `time`: the machines' network time runs on it, stepped with the clock.
  explicit TwoGames(KCORE::ManualTimeSource* time = nullptr) : time_(time), machines_{Machine(time), Machine(time)} {
    for (int i = 0; i < 2; ++i) {
      Machine& m = machines_[i];
      m.port = uint16_t(5000 + i);
      m.identity = 0x7A000001u + uint32_t(i);
      m.game.started.Add([&m](NETWORK::GameSessionBase*) { m.events.push_back("started"); });
      m.game.ended.Add([&m](NETWORK::GameSessionBase*) { m.events.push_back("ended"); });
      m.game.destroyed.Add([&m] { m.events.push_back("destroyed"); });
      NETWORK::NetworkGame::SetUpRecord record;
      record.createSession = [] { return std::make_unique<NETWORK::GameSession>(); };
      record.initSession = [&m](NETWORK::GameSessionBase&) { m.events.push_back("init"); };
      EXPECT_TRUE(m.game.SetUpFromRecord(nullptr, record, m.identity, knet_test::FakeClock, &now_));
    }
  }

  Machine& operator[](int i) { return machines_[i]; }

  NETWORK::EndpointRecord RecordOf(int i) {
    NETWORK::EndpointRecord r;
    r.identity = machines_[i].identity;
    r.addresses[0] = 0x7F000001;
    r.ports[0] = machines_[i].port;
    return r;
  }

  void Step(uint32_t ms) {
    now_ += ms;
    if (time_) time_->AdvanceMs(ms);
    for (Machine& m : machines_) {
      m.game.Update(ms);
      NETWORK::NetworkBuffer* b = m.game.GetBuffer();
      if (!b) continue;
      NETWORK::ScopedPacketBufferLock lock(*b);
      b->Update();
      NETWORK::NetAddress destination{};
      while (NETWORK::Packet* p = b->GetPacketToSend(&destination)) {
        transit_.push_back({m.port, NETWORK::GetPort(destination), std::vector<uint8_t>(p->data, p->data + p->wireLength)});
        NETWORK::ReleaseDatagram(p);
      }
    }
    std::vector<Transit> due;
    due.swap(transit_);
    for (Transit& t : due) {
      for (Machine& m : machines_) {
        NETWORK::NetworkBuffer* b = m.game.GetBuffer();
        if (m.port != t.to || !b) continue;
        NETWORK::ScopedPacketBufferLock lock(*b);
        b->ReceivePacket(knet_test::ReceivePacketOf(t.bytes), NETWORK::MakeLoopbackAddress(t.from),
                         uint32_t(t.bytes.size()));
      }
    }
  }

  // Machine 0 hosts, machine 1 joins.
  bool HostAndJoin() {
    NETWORK::GameSessionBase& host = *machines_[0].game.GetSession();
    NETWORK::GameSessionBase& client = *machines_[1].game.GetSession();
    host.SetHostSettings("Pit", 4, 0);
    if (!host.Create(11) || !RunUntil([&] { return host.IsActive(); })) return false;
    NETWORK::SessionDescription d;
    d.sessionId = uint32_t(host.GetData()->sessionId.Get().value);
    d.hostAddress = host.GetData()->hostAddress.Get().value;
    d.hostRecord = RecordOf(0);
    return client.Join(d, 12) && RunUntil([&] {
             return client.GetState() == NETWORK::SessionState::kInSession && host.GetPlayerCount() == 2 &&
                    client.GetPlayerCount() == 2;
           });
  }

  template <class Predicate>
  bool RunUntil(Predicate done, uint32_t boundMs = 20000) {
    for (uint32_t t = 0; t < boundMs; t += 10) {
      if (done()) return true;
      Step(10);
    }
    return done();
  }

 private:
  struct Transit {
    uint16_t from, to;
    std::vector<uint8_t> bytes;
  };
  uint32_t now_ = 50000;
  KCORE::ManualTimeSource* time_;
  Machine machines_[2];
  std::vector<Transit> transit_;
};

TEST(NetworkGameTest, ASessionSetUpFromARecordRacesAndTearsDown) {
  TwoGames net;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(net[i].events, (std::vector<std::string>{"init", "started"}));
    ASSERT_NE(net[i].game.GetSession(), nullptr);
    ASSERT_NE(net[i].game.GetLockStepLink(), nullptr);
    EXPECT_FALSE(net[i].game.GetLockStepLink()->IsReady());
  }
  NETWORK::GameSessionBase& host = *net[0].game.GetSession();
  NETWORK::GameSessionBase& client = *net[1].game.GetSession();
  host.SetHostSettings("Pit", 4, 0);
  ASSERT_TRUE(host.Create(11));
  ASSERT_TRUE(net.RunUntil([&] { return host.IsActive(); }));
  NETWORK::SessionDescription d;
  d.sessionId = uint32_t(host.GetData()->sessionId.Get().value);
  d.hostAddress = host.GetData()->hostAddress.Get().value;
  d.hostRecord = net.RecordOf(0);
  ASSERT_TRUE(client.Join(d, 12));
  ASSERT_TRUE(net.RunUntil([&] { return client.GetState() == NETWORK::SessionState::kInSession; }));
  host.GetLocalPlayer(0)->SetReady(true);
  client.GetLocalPlayer(0)->SetReady(true);
  ASSERT_TRUE(net.RunUntil([&] { return host.GetReadyFlag(1) && client.GetReadyFlag(0) && client.GetReadyFlag(1); }));
  host.RequestStart();
  ASSERT_TRUE(net.RunUntil([&] { return client.IsGameStarted(); }));
  // Both lockstep links run the same two-machine match.
  EXPECT_TRUE(net[0].game.GetLockStepLink()->IsReady());
  EXPECT_TRUE(net[1].game.GetLockStepLink()->IsReady());
  EXPECT_EQ(client.GetMatchStart().seed, host.GetMatchStart().seed);
  EXPECT_EQ(client.GetMatchStart().peerIds.size(), 2u);

  // The client leaves: its network objects go once the session has left.
  net[1].game.Leave();
  ASSERT_TRUE(net.RunUntil([&] { return net[1].game.GetSession() == nullptr; }, 1000));
  EXPECT_EQ(net[1].game.GetPeer(), nullptr);
  EXPECT_EQ(net[1].game.GetBuffer(), nullptr);
  EXPECT_EQ(net[1].events, (std::vector<std::string>{"init", "started", "ended", "destroyed"}));
  ASSERT_TRUE(net.RunUntil([&] { return host.GetPlayerCount() == 1; }, 30000));
  net[0].game.TearDown();
  EXPECT_EQ(net[0].game.GetSession(), nullptr);
  EXPECT_EQ(net[0].events, (std::vector<std::string>{"init", "started", "ended", "destroyed"}));
}

TEST(NetworkGameTest, AClientTakesTheHostsNetworkTimeFromItsClockEchoes) {
  KCORE::ManualTimeSource time;
  time.SetNanoseconds(7'000'000'000ull);
  TwoGames net(&time);
  // The host's clock is far from the client's local one.
  net[0].provider.SetTimeMs(900000);
  ASSERT_TRUE(net.HostAndJoin());
  EXPECT_TRUE(net[0].provider.IsAuthoritative());
  EXPECT_FALSE(net[1].provider.IsAuthoritative());
  ASSERT_TRUE(net.RunUntil([&] { return net[1].provider.HasFirstSample(); }, 10000))
      << net[1].provider.GetRoundTripCount() << " replies, threshold " << net[1].provider.GetRoundTripThreshold();
  net.RunUntil([] { return false; }, 3000);
  net[0].provider.Update();
  net[1].provider.Update();
  const int64_t host = net[0].provider.GetNetworkTimeMs();
  const int64_t client = net[1].provider.GetNetworkTimeMs();
  // Datagrams cross within the step they are sent in; an echo waits for the
  // host's next datagram, a tenth of a second while the session is idle, and
  // half the wait is the most the estimate is off by.
  EXPECT_NEAR(double(client), double(host), 60.0) << "host " << host << ", client " << client;
  EXPECT_LE(client, host);
  // The host keeps its own time: the client's datagrams set nothing there.
  EXPECT_GT(host, 900000);
  EXPECT_LT(host, 900000 + 30000);
  // Between updates the buffer reads the time the source has run since.
  time.AdvanceMs(40);
  EXPECT_EQ(net[0].provider.GetCurrentNetworkTimeMs(), uint32_t(host + 40));
  EXPECT_EQ(net[0].provider.GetNetworkTimeMs(), uint32_t(host));
}

NETWORK::NetworkGroupTime* GroupOf(NETWORK::GameSessionBase& session) {
  NETWORK::ReplicatedSession* s = session.GetData();
  return s ? dynamic_cast<NETWORK::NetworkGroupTime*>(s->groupTime.Resolve()) : nullptr;
}

// A started game starts every machine's application timer: once its network
// time is the host's, each reports that time to the game's group, the host's
// session settles the group's start from the reports and both timers run
// from it. The game's end gives both timers back their local time; the next
// game starts them again.
TEST(NetworkGameTest, TheMachinesTimersSettleTheGroupStartOfAStartedGame) {
  KCORE::ManualTimeSource time;
  time.SetNanoseconds(7'000'000'000ull);
  TwoGames net(&time);
  net[0].provider.SetTimeMs(900000);
  ASSERT_TRUE(net.HostAndJoin());
  NETWORK::GameSessionBase& host = *net[0].game.GetSession();
  NETWORK::GameSessionBase& client = *net[1].game.GetSession();
  using Timer = NETWORK::NetworkApplicationTimer;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      // The client starts before its clock follows the host's: its timer
      // waits, and with it the group.
      ASSERT_FALSE(net[1].provider.IsSynchronised());
    } else {
      ASSERT_TRUE(net[1].provider.IsSynchronised());
    }
    host.RequestStart();
    NETWORK::NetworkGroupTime* group = GroupOf(host);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetStartTime(), 0u);  // nobody has reported yet
    ASSERT_TRUE(net.RunUntil([&] { return client.IsGameStarted(); }));
    EXPECT_EQ(net[0].timer.GetState(), Timer::kWaitingForGroup);
    if (round == 0) {
      EXPECT_EQ(net[1].timer.GetState(), Timer::kStarting);
      EXPECT_EQ(group->GetStartTime(), 0u);
    }
    ASSERT_TRUE(net.RunUntil([&] { return net[0].timer.IsRunning() && net[1].timer.IsRunning(); }, 60000))
        << "client synchronised: " << net[1].provider.IsSynchronised();
    NETWORK::NetworkGroupTime* seen = GroupOf(client);
    ASSERT_NE(seen, nullptr);
    ASSERT_EQ(group->players.Count(), 2u);
    uint32_t latest = 0;
    for (uint32_t e = 0; e < 2; ++e) {
      const uint32_t reported =
          group->players.At(e).ResolveAs<NETWORK::ReplicatedNetworkGroupTimePlayer>()->reportedTime.Get();
      EXPECT_GE(reported, 900000u) << e;  // network time, the host's clock
      latest = std::max(latest, reported);
    }
    EXPECT_EQ(group->GetStartTime(), latest);
    EXPECT_EQ(seen->GetStartTime(), latest);
    EXPECT_EQ(net[0].timer.GetStartTimeMs(), latest);
    EXPECT_EQ(net[1].timer.GetStartTimeMs(), latest);
    ASSERT_TRUE(net.RunUntil([&] { return client.GetMatchStart().groupStartTimeMs == latest; }, 1000));
    EXPECT_EQ(host.GetMatchStart().groupStartTimeMs, latest);

    host.EndGame();
    client.EndGame();
    ASSERT_TRUE(net.RunUntil([&] { return !host.IsGameStarted() && !client.IsGameStarted(); }));
    EXPECT_EQ(net[0].timer.GetState(), Timer::kLocal);
    EXPECT_EQ(net[1].timer.GetState(), Timer::kLocal);
    EXPECT_FALSE(net[1].timer.GetClock().UsesProvider());
  }
  // Leaving in a game lets go of the timer too.
  host.RequestStart();
  ASSERT_TRUE(net.RunUntil([&] { return net[1].timer.IsRunning(); }, 10000));
  net[1].game.Leave();
  EXPECT_EQ(net[1].timer.GetState(), Timer::kLocal);
}

// The relay report of the player with the given peer id, as this machine
// holds it.
NETWORK::ReplicatedRelayInformation* ReportOf(NETWORK::NetworkGame& game, int32_t peerId) {
  for (uint32_t i = 0; i < game.GetPlayerCount(); ++i) {
    if (game.GetPlayer(i).id == peerId) return game.GetPlayer(i).info;
  }
  return nullptr;
}

// The round-trip byte a report holds for a peer, or -1 without an entry.
int ReachByte(const NETWORK::ReplicatedRelayInformation* report, int32_t peerId) {
  if (!report) return -1;
  for (uint32_t i = 0; i < report->numbers.Count() && i < report->bytes.Count(); ++i) {
    if (report->numbers[i] == peerId) return report->bytes[i];
  }
  return -1;
}

// Each machine's update reports how it reaches the other, and each report
// reaches the other machine (it takes its own machine's writes); the host
// keeps the relay table, so a stale row it holds goes with its next update
// and on the client too.
TEST(NetworkGameTest, RelaySelectionRunsInTheGamesUpdate) {
  TwoGames net;
  ASSERT_TRUE(net.HostAndJoin());
  NETWORK::NetworkGame& host = net[0].game;
  NETWORK::NetworkGame& client = net[1].game;
  ASSERT_NE(host.GetRelayManager(), nullptr);
  const int32_t hostId = host.GetPeer()->GetOwnId();
  const int32_t clientId = client.GetPeer()->GetOwnId();
  ASSERT_NE(hostId, clientId);
  for (NETWORK::NetworkGame* game : {&host, &client}) {
    ASSERT_EQ(game->GetPlayerCount(), 2u);
    EXPECT_LT(game->GetPlayer(0).id, game->GetPlayer(1).id);
    EXPECT_NE(game->GetPlayer(0).local, game->GetPlayer(1).local);
    EXPECT_NE(game->GetLocalRelayInformation(), nullptr);
    EXPECT_NE(game->GetRelays(), nullptr);
    EXPECT_TRUE(game->NetworkHasPeer(game == &host ? clientId : hostId));
    EXPECT_FALSE(game->NetworkHasPeer(4000));
  }
  EXPECT_TRUE(host.IsHost());
  EXPECT_FALSE(client.IsHost());
  // Direct connections: a measured round trip (0..200), on both machines.
  auto direct = [](int b) { return b >= 0 && b <= 200; };
  ASSERT_TRUE(net.RunUntil([&] {
    return direct(ReachByte(ReportOf(host, clientId), hostId)) && direct(ReachByte(ReportOf(client, hostId), clientId)) &&
           direct(ReachByte(ReportOf(host, hostId), clientId)) && direct(ReachByte(ReportOf(client, clientId), hostId));
  }, 5000));

  NETWORK::ReplicatedRelays* table = host.GetRelays();
  ASSERT_TRUE(net.RunUntil([&] { return client.GetRelays() && client.GetRelays()->list0.Count() == 0; }, 1000));
  table->list0.Insert(0, 3000);
  table->list1.Insert(0, 3001);
  table->list2.Insert(0, 3002);
  net.Step(10);
  EXPECT_EQ(table->list0.Count(), 0u);
  EXPECT_EQ(table->list1.Count(), 0u);
  EXPECT_EQ(table->list2.Count(), 0u);
  EXPECT_TRUE(net.RunUntil([&] { return client.GetRelays()->list0.Count() == 0; }, 1000));
}

// The delta channels take a network game's buffer: a car's key frames sent
// through one game's registry are applied through the other's.
TEST(NetworkGameTest, CarKeyFramesTravelOverTheGamesDeltaChannels) {
  static const char kCarType = 0;
  TwoGames net;
  ASSERT_TRUE(net.HostAndJoin());
  NETWORK::NetworkGame& host = net[0].game;
  NETWORK::NetworkGame& client = net[1].game;
  ASSERT_EQ(host.GetDeltaPeer(), host.GetBuffer());
  NETWORK::DeltaObjectRegistry sender(host.GetDeltaPeer());
  NETWORK::DeltaObjectRegistry receiver(client.GetDeltaPeer());
  const int32_t hostId = host.GetPeer()->GetOwnId();
  const int32_t clientId = client.GetPeer()->GetOwnId();
  ASSERT_EQ(sender.RegisterType(&kCarType, &NETWORK::IncomingCarKeyFrameSequence::Create), 0);
  ASSERT_EQ(receiver.RegisterType(&kCarType, &NETWORK::IncomingCarKeyFrameSequence::Create), 0);
  NETWORK::DeltaEndpointLocal* local = sender.CreateOutgoingEndpoint(8, 1, clientId);
  NETWORK::DeltaEndpointRemote* remote = receiver.CreateIncomingEndpoint(8, 1, hostId);
  ASSERT_TRUE(local && remote);
  {
    NETWORK::ScopedPacketBufferLock lock(*host.GetBuffer());
    ASSERT_EQ(host.GetBuffer()->FindPeer(clientId)->deltaLocal, local);
  }
  NETWORK::LocalCarKeyFramer framer("Client.Cars.Car0.RemoteNetKeyframer");
  ASSERT_EQ(framer.AttachTo(*local, 0, local->GetBacklog()), 0);
  NETWORK::RemoteCarKeyFramer remoteFramer("Client.Cars.Car0.RemoteNetKeyframer");
  knet_test::DrivenCar car(5);
  for (int frame = 0; frame < 150; ++frame) {
    car.Step(16);
    framer.Capture(car.KeyFrame());
    sender.ServiceEndpoints();
    receiver.ServiceEndpoints();
    NETWORK::BindRemoteFramer(*remote, remoteFramer);
    net.Step(16);
    remoteFramer.BeginFrame(car.Time(), {});
  }
  auto* in = dynamic_cast<NETWORK::IncomingCarKeyFrameSequence*>(remote->GetSequence(0));
  ASSERT_NE(in, nullptr);
  EXPECT_GT(in->GetReceiveCount(), 30u);
  EXPECT_TRUE(remoteFramer.HasApplied());
}

}  // namespace
