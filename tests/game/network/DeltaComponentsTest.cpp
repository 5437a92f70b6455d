// The delta channel components as the game registers them: the objects
// component takes the matchmaking component's network game, the endpoint
// components create their endpoint once from their settings and attach it to
// their player's connection, the factory registers the car key frame's type,
// and the key framers without a car stay inert.

#include <gtest/gtest.h>

#include "Game.h"
#include "GameRegistration.h"
#include "global/NetworkStandIns.h"
#include "kengine/EngineTestSupport.h"
#include "kgame/network/CarKeyframerComponents.h"
#include "knet/DatagramTestSupport.h"
#include "knet/delta/DeltaComponents.h"
#include "knet/gamesession/NetworkGame.h"

namespace {

using KCORE::PropertyPath;

class DeltaComponentsTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    game_ = new Game(nullptr, "Client", nullptr);
    RegisterGameComponents(factory_);
  }
  void TearDown() override {
    for (KENGINE::GameComponent* c : made_) c->Release();
    delete game_;
    PoolTest::TearDown();
  }
  template <class T = KENGINE::GameComponent>
  T* Make(const char* parent, const char* name, const char* className) {
    KENGINE::GameComponent* c = factory_.Create(game_, PropertyPath(parent), PropertyPath(name), className);
    if (c) made_.push_back(c);
    return dynamic_cast<T*>(c);
  }
  void Endpoint(const char* at, int peer, int channels, int backlog) {
    const PropertyPath base = PropertyPath("Client") + PropertyPath(at);
    pool_.SetValue(base + PropertyPath("DeltaCompressedObjects"), KCORE::String("Client.Network.DeltaCompressedObjects"));
    pool_.SetValue(base + PropertyPath("PeerId"), peer);
    pool_.SetValue(base + PropertyPath("NumChannels"), channels);
    pool_.SetValue(base + PropertyPath("BacklogSize"), backlog);
  }

  Game* game_ = nullptr;
  KENGINE::ComponentFactory factory_;
  std::vector<KENGINE::GameComponent*> made_;
};

TEST_F(DeltaComponentsTest, EndpointsAreCreatedOnceAndAttachedToTheirPlayersConnection) {
  knet_test::EndpointPair pair({});
  // The application's global component, made here by hand.
  auto* matchMaking = new NetworkMatchMaking(game_, PropertyPath("Network"), PropertyPath("MatchMaking"));
  made_.push_back(matchMaking);
  matchMaking->SetDeltaPeer(&pair.A());
  pool_.SetValue(PropertyPath("Client.Network.DeltaCompressedObjects.MatchMaking"),
                 KCORE::String("Client.Network.MatchMaking"));
  auto* objects =
      Make<NETWORK::DeltaCompressedNetworkObjectsComponent>("Network", "DeltaCompressedObjects",
                                                            "DeltaCompressedNetworkObjectsComponent");
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->GetRegistry().GetPeer(), &pair.A());
  pool_.SetValue(PropertyPath("Client.Network.DeltaObjectFactory.DeltaCompressedObjects"),
                 KCORE::String("Client.Network.DeltaCompressedObjects"));
  auto* deltaFactory = Make<KGAME::DeltaFactory>("Network", "DeltaObjectFactory", "DeltaFactory");
  ASSERT_NE(deltaFactory, nullptr);
  deltaFactory->Init();
  EXPECT_EQ(deltaFactory->GetTypeNumber(), 0);
  EXPECT_EQ(objects->GetRegistry().FindType(KGAME::CarKeyFrameDeltaType()), 0);

  Endpoint("Cars.Car1.Network.LocalEndpoint", pair.PeerBAtA(), 1, 20);
  Endpoint("Cars.Car1.Network.RemoteEndpoint", pair.PeerBAtA(), 1, 20);
  auto* local = Make<NETWORK::DeltaEndpointLocalComponent>("Cars.Car1.Network", "LocalEndpoint",
                                                           "DeltaEndpointLocalComponent");
  auto* remote = Make<NETWORK::DeltaEndpointRemoteComponent>("Cars.Car1.Network", "RemoteEndpoint",
                                                             "DeltaEndpointRemoteComponent");
  ASSERT_TRUE(local && remote);
  // Asked before Init: created then, and Init keeps it.
  NETWORK::DeltaEndpointLocal* endpoint = local->GetEndpoint();
  ASSERT_NE(endpoint, nullptr);
  local->Init();
  remote->Init();
  EXPECT_EQ(local->GetEndpoint(), endpoint);
  EXPECT_EQ(endpoint->GetBacklog(), 20u);
  EXPECT_EQ(objects->GetRegistry().GetOutgoing().size(), 1u);
  NETWORK::PlayerBuffer* connection = pair.A().FindPeer(pair.PeerBAtA());
  EXPECT_EQ(connection->deltaLocal, endpoint);
  EXPECT_EQ(connection->deltaRemote, remote->GetEndpoint());
  // Serviced at the end of every frame.
  objects->Init();
  EXPECT_TRUE(objects->GetUpdateMask() & KENGINE::HookBits::EndFrame);
  objects->EndFrame(KENGINE::FrameRecord());

  // The registry goes with the last hold on the objects component: the
  // connection's slots are cleared then.
  for (KENGINE::GameComponent* c : made_) c->Release();
  made_.clear();
  EXPECT_EQ(connection->deltaLocal, nullptr);
  EXPECT_EQ(connection->deltaRemote, nullptr);
}

// Settings that cannot make an endpoint make none; the backlog is kept in
// range.
TEST_F(DeltaComponentsTest, BadSettingsMakeNoEndpoint) {
  auto* objects =
      Make<NETWORK::DeltaCompressedNetworkObjectsComponent>("Network", "DeltaCompressedObjects",
                                                            "DeltaCompressedNetworkObjectsComponent");
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->GetRegistry().GetPeer(), nullptr);  // no matchmaking: no network game
  struct Case {
    const char* at;
    int channels, backlog;
    bool made;
    uint32_t keptBacklog;
  } const cases[] = {
      {"Cars.Car1.Network", 0, 20, false, 0},
      {"Cars.Car2.Network", 256, 20, false, 0},
      {"Cars.Car3.Network", 255, -4, true, 1},
      {"Cars.Car4.Network", 2, 100000, true, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Endpoint((std::string(c.at) + ".LocalEndpoint").c_str(), 3, c.channels, c.backlog);
    auto* local = Make<NETWORK::DeltaEndpointLocalComponent>(c.at, "LocalEndpoint", "DeltaEndpointLocalComponent");
    ASSERT_NE(local, nullptr);
    local->Init();
    EXPECT_EQ(local->GetEndpoint() != nullptr, c.made);
    if (c.made) EXPECT_EQ(local->GetEndpoint()->GetBacklog(), c.keptBacklog);
  }
  // An endpoint component naming no objects component makes nothing either.
  auto* lost = Make<NETWORK::DeltaEndpointRemoteComponent>("Cars.Car5.Network", "RemoteEndpoint",
                                                           "DeltaEndpointRemoteComponent");
  ASSERT_NE(lost, nullptr);
  lost->Init();
  EXPECT_EQ(lost->GetEndpoint(), nullptr);
}

// Offline (no car under them here) the key framers ask for no hook.
TEST_F(DeltaComponentsTest, KeyFramersWithoutACarStayInert) {
  auto* sender = Make<KGAME::LocalCarKeyframerNet>("Cars.Car0", "LocalNetKeyframer", "LocalCarKeyframerNet");
  auto* drawer = Make<KGAME::RemoteCarKeyframerNet>("Cars.Car1", "RemoteNetKeyframer", "RemoteCarKeyframerNet");
  ASSERT_TRUE(sender && drawer);
  sender->Init();
  drawer->Init();
  EXPECT_EQ(sender->GetFramer(), nullptr);
  EXPECT_EQ(drawer->GetFramer(), nullptr);
  EXPECT_EQ(sender->GetUpdateMask() & (KENGINE::HookBits::EndFrame | KENGINE::HookBits::BeginFrame), 0);
  EXPECT_EQ(drawer->GetUpdateMask() & (KENGINE::HookBits::EndFrame | KENGINE::HookBits::BeginFrame), 0);
  sender->EndFrame(KENGINE::FrameRecord());
  drawer->BeginFrame(KENGINE::FrameRecord());
}

// Handed a network game, the matchmaking component offers that game's buffer
// (ahead of any buffer set by hand), and nothing once the game has gone.
TEST_F(DeltaComponentsTest, TheObjectsComponentTakesTheNetworkGamesBuffer) {
  knet_test::EndpointPair pair({});
  NETWORK::NetworkGame network(nullptr, nullptr, nullptr);
  ASSERT_TRUE(network.CreateBufferAndPeer(nullptr, 0x7A000001u));
  auto* matchMaking = new NetworkMatchMaking(game_, PropertyPath("Network"), PropertyPath("MatchMaking"));
  made_.push_back(matchMaking);
  matchMaking->SetDeltaPeer(&pair.A());
  matchMaking->SetNetworkGame(&network);
  pool_.SetValue(PropertyPath("Client.Network.DeltaCompressedObjects.MatchMaking"),
                 KCORE::String("Client.Network.MatchMaking"));
  auto* objects =
      Make<NETWORK::DeltaCompressedNetworkObjectsComponent>("Network", "DeltaCompressedObjects",
                                                            "DeltaCompressedNetworkObjectsComponent");
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->GetRegistry().GetPeer(), network.GetBuffer());
  EXPECT_EQ(matchMaking->GetDeltaPeer(), network.GetBuffer());
  matchMaking->SetNetworkGame(nullptr);
  matchMaking->SetDeltaPeer(nullptr);
  EXPECT_EQ(matchMaking->GetDeltaPeer(), nullptr);
  // The registry tears down under the buffer it took: the components go
  // before the network game and the endpoints do.
  for (KENGINE::GameComponent* c : made_) c->Release();
  made_.clear();
}

}  // namespace
