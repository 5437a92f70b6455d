// A single-player game's client and server joined by the local lockstep
// link: the client's values travel in the protocol's frames through a
// writing context and reach the server through a reading context.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/lockstep/LockStepSerializers.h"
#include "kengine/sync/LocalLockStepLink.h"
#include "kengine/sync/LoopbackLink.h"
#include "kengine/sync/SynchronizationPoints.h"

namespace {

using namespace KENGINE;

// The server's handler notes the value its twin held when the call came.
struct ValueAtCall {
  KCORE::Property<int>* twin = nullptr;
  std::vector<int> seen;
  void Hit(const KCORE::PropertyFunctionValue& v) { seen.push_back(twin->Get() * 100 + int(v.arguments[0])); }
};

class ContextFramesTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    server = std::make_unique<GameServer>(nullptr, "Server");
    client = std::make_unique<GameClient>(nullptr, "Client");
    link = std::make_unique<LocalLockStepLink>();
    link->SetContextFrames(true);
    link->Join(client.get(), server.get());
  }
  void TearDown() override {
    link.reset();
    client.reset();
    server.reset();
    PoolTest::TearDown();
  }
  LoopbackLink& Loopback() { return *link->GetLoopback(); }
  // The client's open frame (what it writes now).
  LockStepBitStream* Open() {
    LockStepProtocol& protocol = link->GetProtocol();
    LockStepFrame* open = protocol.FindFrame(protocol.GetLocalFrame());
    return open ? open->GetInput(protocol.GetOwnPeerNumber()) : nullptr;
  }
  // The client's end of a tick (its values flushed into the open frame),
  // the next tick, and every server tick the protocol allows.
  void Tick() {
    link->ClientFlush();
    link->ClientTick(tick_++);
    while (link->IsFrameReady()) {
    }
  }
  // Ticks until the frame open now has reached the server.
  void Deliver() {
    for (int i = 0; i < 5; ++i) Tick();
  }

  std::unique_ptr<GameServer> server;
  std::unique_ptr<GameClient> client;
  std::unique_ptr<LocalLockStepLink> link;
  uint32_t tick_ = 0;
};

TEST_F(ContextFramesTest, ValuesAndCallsReachTheServerWithTheirFrameInOrder) {
  ASSERT_TRUE(Loopback().UsesContextFrames());
  KCORE::Property<int> serverA("Server.Race.A", 0, 0u), clientA("Client.Race.A", 0, 0u);
  KCORE::Property<KCORE::String> clientName("Client.Race.Name", KCORE::String(), 0u);
  // No server twin yet: the announcement makes it and the value defines it,
  // so the server's own definition later keeps the value.
  KCORE::Property<float> clientFresh("Client.Car.Fresh", 0.f, 0u);
  client->SendProperty(clientA.GetBlock(), nullptr);
  client->SendProperty(clientName.GetBlock(), nullptr);
  client->SendProperty(clientFresh.GetBlock(), nullptr);
  ValueAtCall onServer;
  onServer.twin = &serverA;
  KCORE::PropertyFunctionHandle serverSide, clientSide;
  ASSERT_TRUE(serverSide.Bind("Server.Go", KCORE::PropertyDelegate::Make<ValueAtCall, &ValueAtCall::Hit>(&onServer)));
  ASSERT_TRUE(clientSide.Bind("Client.Go", KCORE::PropertyDelegate()));
  KCORE::PropertySerializerBase* none[5] = {};
  client->SendFunction(&clientSide, none);

  link->ClientTick(tick_++);
  clientA.Set(5);
  clientName.Set(KCORE::String("coupe"));
  clientFresh.Set(2.5f);
  clientSide.GetBlock()->Set(1);  // the values set before the call travel before it
  clientA.Set(6);
  link->ClientFlush();
  clientSide.GetBlock()->Set(2);
  EXPECT_EQ(serverA.Get(), 0);
  EXPECT_TRUE(onServer.seen.empty());
  Deliver();
  EXPECT_EQ(serverA.Get(), 6);
  EXPECT_EQ(onServer.seen, (std::vector<int>{501, 602}));
  const KCORE::String* name = pool_.GetValuePtr<KCORE::String>("Server.Race.Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(*name, KCORE::String("coupe"));
  const KCORE::PropertyBlockBase* fresh = pool_.FindBlock("Server.Car.Fresh");
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->IsPlaceholder());
  KCORE::Property<float> serverFresh("Server.Car.Fresh", 0.f, 0u);
  EXPECT_EQ(serverFresh.Get(), 2.5f);

  // Nothing changed: the frame stays empty. One change: only it is written.
  link->ClientFlush();
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(Open()->GetWritePosition(), 0u);
  clientA.Set(7);
  link->ClientFlush();
  const uint32_t oneValue = Open()->GetWritePosition();
  EXPECT_GT(oneValue, 2u);
  EXPECT_LT(oneValue, 80u);
  Deliver();
  EXPECT_EQ(serverA.Get(), 7);
  EXPECT_EQ(Loopback().GetContextErrorCount(), 0u);
}

TEST_F(ContextFramesTest, ClearedRegistrationsAreWithdrawnAndARestartAnnouncesAllAgain) {
  KCORE::Property<int> serverA("Server.Race.A", 0, 0u), clientA("Client.Race.A", 0, 0u);
  KCORE::Property<int> serverB("Server.Race.B", 0, 0u), clientB("Client.Race.B", 0, 0u);
  client->SendProperty(clientA.GetBlock(), nullptr);
  link->ClientTick(tick_++);
  clientA.Set(8);
  link->ClientFlush();
  // Another block takes the first place of the registrations while A's
  // value is on its way: A's value was written while it was carried.
  client->GetWritingContext().Clear();
  client->SendProperty(clientB.GetBlock(), nullptr);
  clientB.Set(9);
  Deliver();
  EXPECT_EQ(serverA.Get(), 8);
  EXPECT_EQ(serverB.Get(), 9);
  clientA.Set(10);  // no longer carried
  clientB.Set(11);
  Deliver();
  EXPECT_EQ(serverA.Get(), 8);
  EXPECT_EQ(serverB.Get(), 11);

  // The engine restarts its frames: the protocol drops them, the contexts
  // start again and an unchanged value is announced, with its value, anew.
  serverB.Set(0);
  tick_ = 0;
  Tick();
  Deliver();
  EXPECT_EQ(serverB.Get(), 11);
  clientB.Set(12);
  Deliver();
  EXPECT_EQ(serverB.Get(), 12);
  EXPECT_EQ(Loopback().GetContextErrorCount(), 0u);

  // The level ends (the client's streams are reset): the reading context
  // lets go of the server blocks it held at once, so the next level's
  // server does not take the last one's values for its own.
  KCORE::Property<int> clientC("Client.Level.C", 0, 0u);
  client->SendProperty(clientC.GetBlock(), nullptr);
  clientC.Set(5);
  Deliver();
  const KCORE::PropertyBlockBase* held = pool_.FindBlock("Server.Level.C");
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->HasFlags(KCORE::PropertyFlags::SerializerRegistered));
  client->ResetStreams();
  held = pool_.FindBlock("Server.Level.C");
  EXPECT_TRUE(held == nullptr || !held->HasFlags(KCORE::PropertyFlags::SerializerRegistered));
}

TEST_F(ContextFramesTest, ReadinessTravelsThroughTheContexts) {
  auto* serverPoint = new ServerSynchronizationPoint(server.get(), "Engine", "Synchronizer");
  auto* clientPoint = new ClientSynchronizationPoint(client.get(), "Engine", "Synchronizer");
  serverPoint->Init();
  clientPoint->Init();
  const KCORE::PropertyBlockBase* ready = pool_.FindBlock("Server.Engine.Synchronizer.IsReady0");
  ASSERT_NE(ready, nullptr);
  EXPECT_TRUE(ready->IsPlaceholder());
  Deliver();  // the client's false arrives: not ready
  EXPECT_FALSE(ready->IsPlaceholder());
  EXPECT_FALSE(serverPoint->AllPlayersReady());
  clientPoint->Update(FrameRecord{});
  Deliver();
  EXPECT_TRUE(serverPoint->AllPlayersReady());
  clientPoint->Release();
  serverPoint->Release();
}

// The server's components read a client's report through reader bindings,
// which take a placeholder for "nothing reported yet": the first value
// defines the block, as a value record did. A client reading "the server's"
// copy of a value it sends itself keeps its own: the copy is frames old.
TEST_F(ContextFramesTest, ReportsDefineTheServersReadersAndPullsKeepTheClientsOwnValues) {
  KCORE::Property<int> serverLap("Server.Car.Tracker.Lap", 0, KCORE::PropertyPoolCreation::Reader);
  KCORE::Property<int> clientLap("Client.Car.Tracker.Lap", 0, 0u);
  KCORE::Property<int> serverTime("Server.Car.Tracker.Time", 0, 0u), clientTime("Client.Car.Tracker.Time", 0, 0u);
  KCORE::Property<int> serverRule("Server.Rules.Finished", 0, 0u), clientRule("Client.Rules.Finished", 0, 0u);
  ASSERT_TRUE(serverLap.IsPlaceholder());
  client->SendProperty(clientLap.GetBlock(), nullptr);
  client->SendProperty(clientTime.GetBlock(), nullptr);
  link->ClientTick(tick_++);
  clientLap.Set(1);
  clientTime.Set(100);
  Deliver();
  EXPECT_FALSE(serverLap.IsPlaceholder());
  EXPECT_EQ(serverLap.Get(), 1);
  EXPECT_EQ(serverTime.Get(), 100);

  clientTime.Set(116);  // not yet on the server
  serverRule.Set(1);
  client->PullServerProperty(clientTime.GetBlock());
  client->PullServerProperty(clientRule.GetBlock());
  EXPECT_EQ(clientTime.Get(), 116);
  EXPECT_EQ(clientRule.Get(), 1);  // the server's own value is pulled
  EXPECT_EQ(Loopback().GetContextErrorCount(), 0u);
}

// A registration with an encoding of its own is announced with it: the
// server reads the quantised value, and a call's arguments in their coding.
TEST_F(ContextFramesTest, OwnEncodingsGoWithTheAnnouncementAndQuantiseValuesAndCalls) {
  using Stream = LockStepBitStream;
  KCORE::Property<float> serverF("Server.Race.F", 0.0f, 0u), clientF("Client.Race.F", 0.0f, 0u);
  {
    const auto fraction = KCORE::PropertySerializers::FloatRange<Stream>::WithSteps(0.0f, 1.0f, 256);
    client->SendProperty(clientF.GetBlock(), &fraction);
  }
  const uint8_t intArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT};
  std::vector<int> hits;
  struct Hits {
    std::vector<int>* seen;
    void Hit(const KCORE::PropertyFunctionValue& v) { seen->push_back(v.GetInt(0)); }
  } onServer{&hits};
  KCORE::PropertyFunctionHandle serverCall, clientCall;
  ASSERT_TRUE(serverCall.Bind("Server.Race.Hit", KCORE::PropertyDelegate::Make<Hits, &Hits::Hit>(&onServer),
                              intArgument, KCORE::PropertyFunctionValue::kMaxArguments));
  ASSERT_TRUE(clientCall.Bind("Client.Race.Hit", KCORE::PropertyDelegate(), intArgument,
                              KCORE::PropertyFunctionValue::kMaxArguments));
  {
    KCORE::PropertySerializers::IntRange<Stream> carIndex(0, 31);
    KCORE::PropertySerializerBase* const arguments[KCORE::PropertyFunctionValue::kMaxArguments] = {&carIndex};
    client->SendFunction(&clientCall, arguments);
  }
  link->ClientTick(tick_++);
  clientF.Set(0.5f);
  clientCall.GetBlock()->Set(17);
  clientCall.GetBlock()->Set(40);  // 5 bits: 40 wraps to 8
  Deliver();
  EXPECT_NEAR(serverF.Get(), 127.0f / 255.0f, 1e-6f);  // 8 bits: 0.5 is step 127
  EXPECT_EQ(hits, (std::vector<int>{17, 8}));
  EXPECT_EQ(Loopback().GetContextErrorCount(), 0u);
}

// Frames the reading side cannot take are refused and counted; nothing
// else happens.
TEST_F(ContextFramesTest, RefusedRecordsAreCountedAndGoNoFurther) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> bits;  // (value, count)
  };
  const Case cases[] = {
      {"an addition of type 31", {{1, 2}, {1, 1}, {0, 2}, {31, 5}, {0, 32}}},
      {"a removal of nothing", {{1, 2}, {1, 1}, {2, 2}, {3, 16}, {0, 16}}},
      {"a call of no entry", {{2, 2}, {4, 16}, {0, 16}, {0, 32}, {0, 32}, {0, 32}, {0, 32}, {0, 32}}},
      {"a record of kind 3", {{3, 2}, {0, 30}}},
  };
  KCORE::Property<int> clientA("Client.Race.A", 0, 0u);
  client->SendProperty(clientA.GetBlock(), nullptr);
  for (const Case& c : cases) {
    link = std::make_unique<LocalLockStepLink>();
    link->SetContextFrames(true);
    link->Join(client.get(), server.get());
    tick_ = 0;
    link->ClientTick(tick_++);
    LockStepBitStream* open = Open();
    ASSERT_NE(open, nullptr) << c.name;
    for (const auto& [value, count] : c.bits) open->WriteBits(value, count);
    Deliver();
    EXPECT_EQ(Loopback().GetContextErrorCount(), 1u) << c.name;
  }
}

}  // namespace
