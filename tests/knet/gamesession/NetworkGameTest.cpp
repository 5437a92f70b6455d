// Two machines' network games, their buffers joined by hand on one
// simulated clock: set up from a record, a session hosted and joined, a
// started game that starts the lockstep link on both, and the tear-down
// with its events.
#include <gtest/gtest.h>

#include <map>

#include "kengine/lockstep/LockStepPeerCommunicator.h"
#include "knet/DatagramTestSupport.h"
#include "knet/gamesession/MultiplayerGameSession.h"
#include "knet/gamesession/NetworkGame.h"
#include "knet/lockstep/LockStepNetTestSupport.h"
#include "knet/peer/Peer.h"

namespace {

struct Machine {
  uint64_t state = 0;
  KENGINE::LockStepProtocol protocol{[this](int peer) { return new knet_test::NetLockStepReader(&state, peer); }};
  NETWORK::NetworkGame game{nullptr, nullptr, &protocol};
  uint16_t port = 0;
  uint32_t identity = 0;
  std::vector<std::string> events;
};

class TwoGames {
 public:
  TwoGames() {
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

}  // namespace
