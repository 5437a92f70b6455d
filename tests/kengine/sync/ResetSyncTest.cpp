// Resetting a race and waiting for every player, between a client and a
// server of one process joined by the loop-back link.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../kcore/statemachine/StateMachineTestSupport.h"
#include "../EngineTestSupport.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyArray.h"
#include "kcore/property/PropertyTable.h"
#include "kcore/time/Timer.h"
#include "kengine/component/ComponentAdder.h"
#include "kengine/component/ComponentLoader.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameEngine.h"
#include "kengine/sync/GameLinks.h"
#include "kengine/engine/GameServer.h"
#include "kengine/lockstep/LockStepSerializers.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kengine/sync/LoopbackLink.h"
#include "kengine/sync/Replication.h"
#include "kengine/sync/ResetComponents.h"
#include "kengine/sync/SynchronizationPoints.h"

namespace {

using namespace KENGINE;
using Lines = std::vector<std::string>;

Lines* gResets = nullptr;

// Notes every Reset it receives.
class Resettable : public GameComponent {
 public:
  static constexpr const char* kClassName = "Resettable";
  using GameComponent::GameComponent;
  void Reset(const FrameRecord&) override {
    if (gResets) gResets->push_back(GetFullPath().ToString().c_str());
  }
};

class ResetSyncTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    gResets = &resets;
    server = std::make_unique<GameServer>(nullptr, "Server");
    client = std::make_unique<GameClient>(nullptr, "Client");
    link = std::make_unique<LoopbackLink>(client.get(), server.get());
  }
  void TearDown() override {
    link.reset();
    client.reset();
    server.reset();
    tables.clear();
    gResets = nullptr;
    PoolTest::TearDown();
  }
  void AddCar(const char* serverCar) { tables.push_back(std::make_unique<KCORE::PropertyTable>(serverCar)); }
  // Loads what `add` writes into the owner's own loader and activates it.
  void Load(GameClientServerBase& owner, const std::function<void(ComponentAdder&)>& add) {
    ComponentLoader& loader = owner.GetComponentLoader();
    ComponentAdder adder(&loader.GetComponentFactory(), &loader, &owner);
    add(adder);
    loader.Start(&owner, owner.GetBasePath());
    while (loader.Step()) {
    }
    loader.EnableActivation();
    loader.ActivateAll(frame);
  }
  // One frame of the client, then one server tick, then the link's send.
  void Tick() {
    client->BeginFrame(frame);
    client->Update(frame);
    client->EndFrame(frame);
    client->SyncFrame(frame);
    link->ClientFlush();
    server->Update(frame);
  }

  Lines resets;
  FrameRecord frame{};
  std::unique_ptr<GameServer> server;
  std::unique_ptr<GameClient> client;
  std::unique_ptr<LoopbackLink> link;
  std::vector<std::unique_ptr<KCORE::PropertyTable>> tables;
};

// --- server reset component -------------------------------------------------

TEST_F(ResetSyncTest, AServerWithoutCarsBindsNoRequests) {
  auto* reset = new ServerResetComponent(server.get(), "Game", "Reset");
  reset->Init();
  EXPECT_EQ(reset->GetCarCount(), 0u);
  EXPECT_EQ(reset->GetUpdateMask(), 0);
  EXPECT_EQ(pool_.FindBlock("Server.Cars.Car0.RequestReset"), nullptr);
  // "ResetClient" is published for the clients all the same.
  KCORE::PropertyBlockBase* resetClient = pool_.FindBlock("Server.Game.Reset.ResetClient");
  ASSERT_NE(resetClient, nullptr);
  EXPECT_TRUE(server->GetWritingContext().IsRegistered(resetClient));
  reset->Release();
}

TEST_F(ResetSyncTest, TwoRequestsInOneTickResetTheServerOnce) {
  AddCar("Server.Cars.Car0");
  AddCar("Server.Cars.Car1");
  ServerResetComponent* reset = nullptr;
  Load(*server, [&](ComponentAdder& adder) {
    adder.Add<Resettable>("Server.Rules");
    adder.Add<ServerResetComponent>("Server.Game.Reset");
  });
  reset = dynamic_cast<ServerResetComponent*>(server->GetComponent("Game.Reset"));
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->GetCarCount(), 2u);

  auto* car0 = static_cast<KCORE::PropertyBlockFunction*>(pool_.FindBlock("Server.Cars.Car0.RequestReset"));
  auto* car1 = static_cast<KCORE::PropertyBlockFunction*>(pool_.FindBlock("Server.Cars.Car1.RequestReset"));
  ASSERT_NE(car0, nullptr);
  ASSERT_NE(car1, nullptr);
  car0->Set();
  car1->Set();
  EXPECT_TRUE(reset->IsResetRequested());
  EXPECT_EQ(reset->GetUpdateMask(), HookBits::Update);
  server->Update(frame);
  EXPECT_EQ(resets, Lines{"Server.Rules"});
  EXPECT_FALSE(reset->IsResetRequested());
  EXPECT_EQ(reset->GetUpdateMask(), 0);
  resets.clear();
  server->Update(frame);
  EXPECT_TRUE(resets.empty());
}

TEST_F(ResetSyncTest, TheClientsRequestNeedsACarPath) {
  AddCar("Server.Cars.Car0");
  auto* serverReset = new ServerResetComponent(server.get(), "Game", "Reset");
  serverReset->Init();

  // Without a car path there is nothing to ask through.
  auto* lost = new ClientResetComponent(client.get(), "Game", "Lost");
  EXPECT_EQ(lost->GetRequestSlot(), -1);
  lost->RequestReset();
  EXPECT_FALSE(serverReset->IsResetRequested());
  lost->Release();

  // A path written as text serves as well as a path property.
  KCORE::Property<KCORE::String> text("Client.Game.Reset.CarPath", KCORE::String("Client.Cars.Car0"), 0);
  auto* reset = new ClientResetComponent(client.get(), "Game", "Reset");
  ASSERT_GE(reset->GetRequestSlot(), 0);
  reset->RequestReset();
  EXPECT_TRUE(serverReset->IsResetRequested());
  const int slot = reset->GetRequestSlot();
  reset->Release();
  EXPECT_EQ(client->GetFrameJournal()->GetSlot(slot)->kind, FrameJournal::SlotFree);
  serverReset->Release();
}

// --- synchronisation points ---------------------------------------------------

TEST_F(ResetSyncTest, AClientSaysReadyOnceHoweverOftenItIsUpdated) {
  auto* point = new ClientSynchronizationPoint(client.get(), "Engine", "Synchronizer");
  EXPECT_EQ(point->GetUpdateMask(), 0);
  point->Init();
  EXPECT_EQ(point->GetUpdateMask(), HookBits::Update);
  ASSERT_EQ(point->GetSlot(), 0);
  FrameJournal* journal = client->GetFrameJournal();
  EXPECT_TRUE(client->GetWritingContext().IsRegistered(pool_.FindBlock("Client.Engine.Synchronizer.IsReady0")));

  journal->EndFrame();
  point->Update(frame);
  point->Update(frame);
  EXPECT_TRUE(point->IsReady());
  EXPECT_TRUE(journal->IsSlotSaved(0));  // the old value, once
  EXPECT_TRUE(journal->IsSlotDirty(0));
  journal->FlushDirtySlots();
  EXPECT_TRUE(*pool_.GetValuePtr<bool>("Client.Engine.Synchronizer.IsReady0"));
  journal->EndFrame();
  point->Update(frame);
  EXPECT_FALSE(journal->IsSlotDirty(0));
  // Rewound to the frame before it said so, and caught up again.
  journal->RewindTo(-1);
  journal->Rewind();
  EXPECT_FALSE(point->IsReady());
  journal->CatchUp();
  EXPECT_TRUE(point->IsReady());

  point->Release();
  EXPECT_EQ(journal->GetSlot(0)->kind, FrameJournal::SlotFree);
}

TEST_F(ResetSyncTest, AllPlayersReadyCountsAbsentPlayersAsReady) {
  LockStepProtocol protocol;
  LockStepProtocol::SetCurrent(&protocol);
  protocol.SetPeers(3, 0);
  protocol.SetPeerAbsent(1, true);
  auto* point = new ServerSynchronizationPoint(server.get(), "Engine", "Synchronizer");
  point->Init();
  EXPECT_EQ(point->GetUpdateMask(), 0);
  EXPECT_NE(pool_.FindBlock("Server.Engine.Synchronizer.IsReady2"), nullptr);
  EXPECT_EQ(pool_.FindBlock("Server.Engine.Synchronizer.IsReady3"), nullptr);
  EXPECT_FALSE(point->AllPlayersReady());  // nothing arrived: placeholders

  // Values as they arrive: a defined value clears the placeholder flag.
  struct Case {
    const char* path;
    bool value;
    bool expected;
  };
  const Case steps[] = {
      {"Server.Engine.Synchronizer.IsReady0", true, false},
      {"Server.Engine.Synchronizer.IsReady2", false, false},
      {"Server.Engine.Synchronizer.IsReady2", true, true},
  };
  for (const Case& c : steps) {
    KCORE::PropertyBlockBase* block = pool_.FindBlock(c.path);
    static_cast<KCORE::PropertyBlock<bool>*>(block)->SetValue(c.value);
    block->ClearFlags(KCORE::PropertyFlags::Placeholder);
    EXPECT_EQ(point->AllPlayersReady(), c.expected) << c.path << " = " << c.value;
  }
  // A value that is true but not yet defined does not count.
  pool_.FindBlock("Server.Engine.Synchronizer.IsReady0")->SetFlags(KCORE::PropertyFlags::Placeholder);
  EXPECT_FALSE(point->AllPlayersReady());

  protocol.SetPeers(0, 0);
  EXPECT_TRUE(point->AllPlayersReady());  // nobody to wait for
  point->Release();
  LockStepProtocol::SetCurrent(nullptr);
}

TEST_F(ResetSyncTest, ReadinessTravelsFromTheClientToTheServer) {
  auto* serverPoint = new ServerSynchronizationPoint(server.get(), "Engine", "Synchronizer");
  auto* clientPoint = new ClientSynchronizationPoint(client.get(), "Engine", "Synchronizer");
  serverPoint->Init();
  clientPoint->Init();
  link->Pump();  // the client's false arrives: defined, not ready
  EXPECT_FALSE(pool_.FindBlock("Server.Engine.Synchronizer.IsReady0")->IsPlaceholder());
  EXPECT_FALSE(serverPoint->AllPlayersReady());
  const std::size_t copied = link->GetCopiedValueCount();
  link->Pump();
  EXPECT_EQ(link->GetCopiedValueCount(), copied);  // unchanged values stay put
  clientPoint->Update(frame);
  link->Pump();
  EXPECT_TRUE(serverPoint->AllPlayersReady());
  EXPECT_EQ(link->GetCopiedValueCount(), copied + 1);
  clientPoint->Release();
  serverPoint->Release();
}

// A network race replayed alone: the protocol has one peer, but the race
// waits for every recorded player's readiness, as it did when recorded (a
// paced race's peers were ready frames after this machine).
TEST_F(ResetSyncTest, AReplayedNetworkRaceWaitsForEveryRecordedPlayer) {
  LockStepProtocol protocol;
  LockStepProtocol::SetCurrent(&protocol);
  protocol.SetReplayedPeerCount(3);
  protocol.Reset();  // the engine's restart keeps it
  EXPECT_EQ(protocol.GetPeerCount(), 1);
  auto* point = new ServerSynchronizationPoint(server.get(), "Engine", "Synchronizer");
  point->Init();
  for (const char* path : {"Server.Engine.Synchronizer.IsReady0", "Server.Engine.Synchronizer.IsReady1",
                           "Server.Engine.Synchronizer.IsReady2"}) {
    EXPECT_FALSE(point->AllPlayersReady()) << "before " << path;
    KCORE::PropertyBlockBase* block = pool_.FindBlock(path);
    ASSERT_NE(block, nullptr) << path;
    static_cast<KCORE::PropertyBlock<bool>*>(block)->SetValue(true);
    block->ClearFlags(KCORE::PropertyFlags::Placeholder);
  }
  EXPECT_TRUE(point->AllPlayersReady());
  point->Release();
  LockStepProtocol::SetCurrent(nullptr);
}

TEST_F(ResetSyncTest, ValuesSentAfterTheRegistrationsWereClearedReachTheirOwnTwins) {
  KCORE::Property<int> serverA("Server.Race.A", 0, 0u), serverB("Server.Race.B", 0, 0u);
  KCORE::Property<int> clientA("Client.Race.A", 0, 0u), clientB("Client.Race.B", 0, 0u);
  client->SendProperty(clientA.GetBlock(), nullptr);
  clientA.Set(1);
  link->Pump();
  EXPECT_EQ(serverA.Get(), 1);
  // Another block takes the first place of the registrations.
  client->GetWritingContext().Clear();
  client->SendProperty(clientB.GetBlock(), nullptr);
  clientB.Set(2);
  link->Pump();
  EXPECT_EQ(serverB.Get(), 2);
  EXPECT_EQ(serverA.Get(), 1);
  clientB.Set(3);
  link->Pump();
  EXPECT_EQ(serverB.Get(), 3);
}

// --- loop-back link -------------------------------------------------------------

struct Hits {
  int count = 0;
  uint32_t last = 0;
  KCORE::PropertyBlockFunction* callAgain = nullptr;
  void Hit(const KCORE::PropertyFunctionValue& v) {
    ++count;
    last = v.arguments[0];
    if (callAgain) callAgain->Set(v.arguments[0] + 1);
  }
};

TEST_F(ResetSyncTest, CallsCrossOnceEvenWhenBothSidesPublishThePath) {
  Hits onServer, onClient;
  KCORE::PropertyFunctionHandle serverSide, clientSide;
  ASSERT_TRUE(serverSide.Bind("Server.Echo", KCORE::PropertyDelegate::Make<Hits, &Hits::Hit>(&onServer)));
  ASSERT_TRUE(clientSide.Bind("Client.Echo", KCORE::PropertyDelegate::Make<Hits, &Hits::Hit>(&onClient)));
  // Both sides send the same function: each call would bounce back.
  KCORE::PropertySerializerBase* none[5] = {};
  client->SendFunction(&clientSide, none);
  server->RegisterRemoteFunction(&serverSide);

  clientSide.GetBlock()->Set(3);
  EXPECT_EQ(onClient.count, 1);
  EXPECT_EQ(onServer.count, 1);
  EXPECT_EQ(onServer.last, 3u);
  serverSide.GetBlock()->Set(4);
  EXPECT_EQ(onClient.count, 2);
  EXPECT_EQ(onClient.last, 4u);
  EXPECT_EQ(link->GetForwardedCallCount(), 2u);

  // A server handler that calls the client's function while the call is
  // delivered: the client runs it, nothing bounces back to the server.
  onServer.callAgain = clientSide.GetBlock();
  clientSide.GetBlock()->Set(10);
  EXPECT_EQ(onServer.count, 3);
  EXPECT_EQ(onClient.count, 4);
  EXPECT_EQ(onClient.last, 11u);
  EXPECT_EQ(link->GetForwardedCallCount(), 3u);
}

TEST_F(ResetSyncTest, CallsOfUnsentBlocksStayOnTheirSide) {
  Hits onServer;
  KCORE::PropertyFunctionHandle serverSide, clientSide;
  ASSERT_TRUE(serverSide.Bind("Server.Quiet", KCORE::PropertyDelegate::Make<Hits, &Hits::Hit>(&onServer)));
  ASSERT_TRUE(clientSide.Bind("Client.Quiet", KCORE::PropertyDelegate()));
  clientSide.GetBlock()->Set(1);
  EXPECT_EQ(onServer.count, 0);
  EXPECT_EQ(link->GetForwardedCallCount(), 0u);
}

// The server's handler notes the value its twin held when the call came.
struct SeenAtCall {
  KCORE::Property<int>* twin = nullptr;
  std::vector<int> seen;
  void Hit(const KCORE::PropertyFunctionValue& v) { seen.push_back(twin->Get() * 100 + int(v.arguments[0])); }
};

struct LoopbackReader final : LockStepInputReader {
  LoopbackLink* link;
  explicit LoopbackReader(LoopbackLink* l) : link(l) {}
  void Apply(LockStepBitStream& stream) override { link->ApplyInput(stream); }
};

// A one-peer protocol, offline timing, whose frames the fixture's link
// writes and reads.
std::unique_ptr<LockStepProtocol> MakeLinkProtocol(LoopbackLink* link) {
  auto protocol = std::make_unique<LockStepProtocol>([link](int peer) -> LockStepInputReader* {
    return peer == 0 ? new LoopbackReader(link) : nullptr;
  });
  protocol->ApplyStandardTiming(false);
  protocol->Reset();
  link->SetProtocol(protocol.get());
  return protocol;
}

TEST_F(ResetSyncTest, ThroughTheProtocolValuesAndCallsArriveWithTheirFrameInOrder) {
  std::unique_ptr<LockStepProtocol> owned = MakeLinkProtocol(link.get());
  LockStepProtocol& protocol = *owned;
  KCORE::Property<int> serverA("Server.Race.A", 0, 0u), clientA("Client.Race.A", 0, 0u);
  KCORE::Property<KCORE::String> serverName("Server.Race.Name", KCORE::String(), 0u);
  KCORE::Property<KCORE::String> clientName("Client.Race.Name", KCORE::String(), 0u);
  client->SendProperty(clientA.GetBlock(), nullptr);
  client->SendProperty(clientName.GetBlock(), nullptr);
  SeenAtCall onServer;
  onServer.twin = &serverA;
  KCORE::PropertyFunctionHandle serverSide, clientSide;
  ASSERT_TRUE(serverSide.Bind("Server.Go", KCORE::PropertyDelegate::Make<SeenAtCall, &SeenAtCall::Hit>(&onServer)));
  ASSERT_TRUE(clientSide.Bind("Client.Go", KCORE::PropertyDelegate()));
  KCORE::PropertySerializerBase* none[5] = {};
  client->SendFunction(&clientSide, none);

  protocol.Tick(0);
  clientA.Set(5);
  clientName.Set(KCORE::String("coupe"));
  clientSide.GetBlock()->Set(1);  // the value set before the call travels before it
  clientA.Set(6);
  link->Pump();
  clientSide.GetBlock()->Set(2);
  // Nothing reaches the server before the protocol delivers the frame.
  EXPECT_EQ(serverA.Get(), 0);
  EXPECT_TRUE(onServer.seen.empty());
  EXPECT_FALSE(protocol.StepSimulation());

  protocol.Tick(1);  // closes frame 0
  EXPECT_TRUE(protocol.StepSimulation());
  EXPECT_EQ(serverA.Get(), 6);
  EXPECT_EQ(serverName.Get(), KCORE::String("coupe"));
  EXPECT_EQ(onServer.seen, (std::vector<int>{501, 602}));
  // The frame's other ticks deliver nothing twice.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(protocol.StepSimulation());
  EXPECT_FALSE(protocol.StepSimulation());
  EXPECT_EQ(onServer.seen.size(), 2u);

  // Unchanged values are not sent again; a changed one is.
  const std::size_t copied = link->GetCopiedValueCount();
  link->Pump();
  clientA.Set(7);
  link->Pump();
  for (uint32_t t = 2; t <= 6; ++t) protocol.Tick(t);
  while (protocol.StepSimulation()) {
  }
  EXPECT_EQ(serverA.Get(), 7);
  EXPECT_EQ(link->GetCopiedValueCount(), copied + 1);

  // Registrations cleared while a frame is on its way: the frame's index 0
  // named A, which is gone; B, now at index 0, is not written over.
  KCORE::Property<int> serverB("Server.Race.B", 0, 0u), clientB("Client.Race.B", 0, 0u);
  clientA.Set(8);
  link->Pump();
  client->GetWritingContext().Clear();
  client->SendProperty(clientB.GetBlock(), nullptr);
  for (uint32_t t = 7; t <= 11; ++t) protocol.Tick(t);
  while (protocol.StepSimulation()) {
  }
  EXPECT_EQ(serverA.Get(), 7);
  EXPECT_EQ(serverB.Get(), 0);
  clientB.Set(9);
  link->Pump();
  for (uint32_t t = 12; t <= 16; ++t) protocol.Tick(t);
  while (protocol.StepSimulation()) {
  }
  EXPECT_EQ(serverB.Get(), 9);
  link->SetProtocol(nullptr);
}

// The engine's flush before each tick writes a value once a frame, as the
// frame closes; a call still finds the value set before it, and the server
// ends the frame with the last one.
TEST_F(ResetSyncTest, BeforeEachTickAValueGoesOnceAFrameAndACallFindsTheValueBeforeIt) {
  std::unique_ptr<LockStepProtocol> owned = MakeLinkProtocol(link.get());
  LockStepProtocol& protocol = *owned;
  KCORE::Property<int> serverA("Server.Race.A", 0, 0u), clientA("Client.Race.A", 0, 0u);
  client->SendProperty(clientA.GetBlock(), nullptr);
  SeenAtCall onServer;
  onServer.twin = &serverA;
  KCORE::PropertyFunctionHandle serverSide, clientSide;
  ASSERT_TRUE(serverSide.Bind("Server.Go", KCORE::PropertyDelegate::Make<SeenAtCall, &SeenAtCall::Hit>(&onServer)));
  ASSERT_TRUE(clientSide.Bind("Client.Go", KCORE::PropertyDelegate()));
  KCORE::PropertySerializerBase* none[5] = {};
  client->SendFunction(&clientSide, none);

  // As the engine does it: tick 0 restarts; before each tick the flush.
  protocol.Tick(0);
  for (uint32_t t = 1; t <= 11; ++t) {
    clientA.Set(int(t));
    if (t == 3 || t == 9) clientSide.GetBlock()->Set(t);
    link->ClientFlush();
    protocol.Tick(t);  // ticks 1, 6 and 11 close frames 0, 1 and 2
  }
  while (protocol.StepSimulation()) {
  }
  EXPECT_EQ(onServer.seen, (std::vector<int>{303, 909}));
  EXPECT_EQ(serverA.Get(), 11);
  // Frame 0 held A = 1, frame 1 A = 3 (before the call) and 6, frame 2
  // A = 9 (before the call) and 11: not one record a tick.
  EXPECT_EQ(link->GetCopiedValueCount(), 5u);
  link->SetProtocol(nullptr);
}

// A value set again to what the open frame already carries for it is not
// written twice; set back to an earlier value after another, it is.
TEST_F(ResetSyncTest, AValueTheOpenFrameAlreadyCarriesIsNotWrittenAgain) {
  std::unique_ptr<LockStepProtocol> owned = MakeLinkProtocol(link.get());
  LockStepProtocol& protocol = *owned;
  KCORE::Property<int> serverA("Server.Race.A", 0, 0u), clientA("Client.Race.A", 0, 0u);
  client->SendProperty(clientA.GetBlock(), nullptr);
  SeenAtCall onServer;
  onServer.twin = &serverA;
  KCORE::PropertyFunctionHandle serverSide, clientSide;
  ASSERT_TRUE(serverSide.Bind("Server.Go", KCORE::PropertyDelegate::Make<SeenAtCall, &SeenAtCall::Hit>(&onServer)));
  ASSERT_TRUE(clientSide.Bind("Client.Go", KCORE::PropertyDelegate()));
  KCORE::PropertySerializerBase* none[5] = {};
  client->SendFunction(&clientSide, none);

  protocol.Tick(0);
  link->ClientFlush();
  protocol.Tick(1);  // frame 0: A's first value, 0
  // Frame 1: 4, 4 (the same), 5, 4 (back): three records.
  const int values[5] = {4, 4, 5, 4, 4};
  for (uint32_t t = 2; t <= 6; ++t) {
    clientA.Set(values[t - 2]);
    clientSide.GetBlock()->Set(t);
    link->ClientFlush();
    protocol.Tick(t);
  }
  // Frame 2 starts over: 4 again is written once.
  for (uint32_t t = 7; t <= 11; ++t) {
    clientA.Set(4);
    link->ClientFlush();
    protocol.Tick(t);
  }
  const std::size_t before = link->GetCopiedValueCount();
  while (protocol.StepSimulation()) {
  }
  EXPECT_EQ(onServer.seen, (std::vector<int>{402, 403, 504, 405, 406}));
  EXPECT_EQ(serverA.Get(), 4);
  EXPECT_EQ(link->GetCopiedValueCount() - before, 1u + 3u + 1u);
  link->SetProtocol(nullptr);
}

// A match's own route: what it refuses is not written, neither values nor
// calls, and the server's twins keep what they had; the rest goes as before.
TEST_F(ResetSyncTest, RecordsTheSendRouteRefusesAreNotWritten) {
  std::unique_ptr<LockStepProtocol> owned = MakeLinkProtocol(link.get());
  LockStepProtocol& protocol = *owned;
  KCORE::Property<int> serverA("Server.Race.A", 0, 0u), clientA("Client.Race.A", 0, 0u);
  KCORE::Property<int> serverB("Server.Other.B", 0, 0u), clientB("Client.Other.B", 0, 0u);
  client->SendProperty(clientA.GetBlock(), nullptr);
  client->SendProperty(clientB.GetBlock(), nullptr);
  Hits onGo, onSkip;
  KCORE::PropertyFunctionHandle serverGo, clientGo, serverSkip, clientSkip;
  ASSERT_TRUE(serverGo.Bind("Server.Race.Go", KCORE::PropertyDelegate::Make<Hits, &Hits::Hit>(&onGo)));
  ASSERT_TRUE(clientGo.Bind("Client.Race.Go", KCORE::PropertyDelegate()));
  ASSERT_TRUE(serverSkip.Bind("Server.Other.Skip", KCORE::PropertyDelegate::Make<Hits, &Hits::Hit>(&onSkip)));
  ASSERT_TRUE(clientSkip.Bind("Client.Other.Skip", KCORE::PropertyDelegate()));
  KCORE::PropertySerializerBase* none[5] = {};
  client->SendFunction(&clientGo, none);
  client->SendFunction(&clientSkip, none);
  std::vector<std::string> asked;
  link->SetSendRoute([&asked](const KCORE::PropertyPath& path, KCORE::PropertyPath* routed) {
    asked.push_back(path.ToString().c_str());
    *routed = path;
    return asked.back().rfind("Client.Race.", 0) == 0;
  });

  protocol.Tick(0);
  for (uint32_t t = 1; t <= 11; ++t) {
    clientA.Set(int(t));
    clientB.Set(int(t));
    clientGo.GetBlock()->Set(t);
    clientSkip.GetBlock()->Set(t);
    link->ClientFlush();
    protocol.Tick(t);
  }
  while (protocol.StepSimulation()) {
  }
  EXPECT_EQ(serverA.Get(), 11);
  EXPECT_EQ(onGo.count, 11);
  EXPECT_EQ(serverB.Get(), 0);
  EXPECT_EQ(onSkip.count, 0);
  // Each registration is asked once, not once a record.
  EXPECT_EQ(asked.size(), 4u);

  // Without a route every record goes again.
  link->SetSendRoute(nullptr);
  clientB.Set(12);
  link->Pump();
  for (uint32_t t = 12; t <= 16; ++t) protocol.Tick(t);
  while (protocol.StepSimulation()) {
  }
  EXPECT_EQ(serverB.Get(), 12);
  link->SetProtocol(nullptr);
}

// Values registered with an encoding of their own travel in it (the server
// reads the quantised value back); such a record carries its length, so one
// whose registration is gone is stepped over and the next still applies.
TEST_F(ResetSyncTest, ValuesWithTheirOwnEncodingArriveQuantisedAndStaleOnesAreSteppedOver) {
  using Stream = LockStepBitStream;
  std::unique_ptr<LockStepProtocol> owned = MakeLinkProtocol(link.get());
  LockStepProtocol& protocol = *owned;
  KCORE::Property<float> serverF("Server.Race.F", 0.0f, 0u), clientF("Client.Race.F", 0.0f, 0u);
  KCORE::PropertyArray<KCORE::Vector3> serverV("Server.Race.V", KCORE::Array<KCORE::Vector3>(), 0u);
  KCORE::PropertyArray<KCORE::Vector3> clientV("Client.Race.V", KCORE::Array<KCORE::Vector3>(), 0u);
  {
    // The client keeps copies: these go before anything is sent.
    const auto fraction = KCORE::PropertySerializers::FloatRange<Stream>::WithSteps(0.0f, 1.0f, 256);
    const KCORE::PropertySerializers::Vector3<Stream> vector(
        KCORE::PropertySerializers::FloatRange<Stream>::WithSteps(-1000.0f, 1000.0f, 65536));
    const KCORE::PropertySerializers::Array<Stream> vectors(vector, 31);
    client->SendProperty(clientF.GetBlock(), &fraction);
    client->SendProperty(clientV.GetBlock(), &vectors);
  }
  uint32_t tick = 0;
  auto deliver = [&] {
    for (int i = 0; i < 5; ++i) protocol.Tick(tick++);
    while (protocol.StepSimulation()) {
    }
  };
  protocol.Tick(tick++);
  clientF.Set(0.5f);
  KCORE::Array<KCORE::Vector3> hits;
  hits.PushBack(KCORE::Vector3(1.5f, -2.25f, 999.0f));
  hits.PushBack(KCORE::Vector3(-1000.0f, 0.0f, 1000.0f));
  clientV.Set(hits);
  link->Pump();
  deliver();
  EXPECT_NEAR(serverF.Get(), 127.0f / 255.0f, 1e-6f);  // 8 bits: 0.5 is step 127
  ASSERT_EQ(serverV.Get().Size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const KCORE::Vector3 sent = hits[i], got = serverV.Get()[i];
    for (float d : {got.x - sent.x, got.y - sent.y, got.z - sent.z}) EXPECT_LE(std::fabs(d), 2000.0f / 65535.0f);
  }
  EXPECT_NE(serverV.Get()[0].x, 1.5f);  // quantised, not copied

  // A call whose int argument is coded 0 to 31 in 5 bits: 40 wraps to 8.
  const uint8_t intArgument[KCORE::PropertyFunctionValue::kMaxArguments] = {KCORE::PROPERTY_INT};
  Hits onServer;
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
  clientCall.GetBlock()->Set(17);
  clientCall.GetBlock()->Set(40);
  deliver();
  EXPECT_EQ(onServer.count, 2);
  EXPECT_EQ(onServer.last, 8u);

  // F's record is written, then the registrations are cleared: it names
  // index 0 of a past generation and is read past by its length; B, written
  // after it in the same frame, arrives.
  KCORE::Property<int> serverB("Server.Race.B", 0, 0u), clientB("Client.Race.B", 0, 0u);
  clientF.Set(1.0f);
  link->Pump();
  client->GetWritingContext().Clear();
  client->SendProperty(clientB.GetBlock(), nullptr);
  clientB.Set(4);
  link->Pump();
  deliver();
  EXPECT_NEAR(serverF.Get(), 127.0f / 255.0f, 1e-6f);
  EXPECT_EQ(serverB.Get(), 4);
  EXPECT_EQ(link->GetRefusedValueCount(), 0u);
  link->SetProtocol(nullptr);
}

// --- reset round trip -----------------------------------------------------------

// A small game flow: Race -Reset-> Reset -Continue-> After -Again-> Reset.
class ResetStateTest : public ResetSyncTest {
 protected:
  void TearDown() override {
    machine.Stop();
    ResetSyncTest::TearDown();
  }
  void BuildMachine(GameClientServerBase* owner) {
    factories.Attach(machine);
    factories.states.Register<ResetState>("ResetState");
    context = std::make_unique<GameEngineContext>(owner);
    machine.SetContext(context.get());
    KCORE::StateBase* initial = machine.CreateInitialState("Initial");
    race = machine.CreateState("Race", "RecState");
    resetting = machine.CreateState("Reset", "ResetState");
    after = machine.CreateState("After", "RecState");
    initial->AddTransition("Initial", race, nullptr);
    race->AddTransition("Reset", resetting, nullptr);
    resetting->AddTransition("Continue", after, nullptr);
    after->AddTransition("Again", resetting, nullptr);
    machine.QueueTransition(initial->FindTransition("Initial"));
    machine.Update(frame);
    ASSERT_EQ(machine.GetCurrent(), race);
  }
  // Runs frames until the machine has left the reset state (at most `limit`).
  int RunUntilAfter(int limit) {
    for (int i = 1; i <= limit; ++i) {
      Tick();
      machine.Update(frame);
      if (machine.GetCurrent() == after) return i;
    }
    return -1;
  }

  smtest::Factories factories;
  KCORE::StateMachine machine;
  std::unique_ptr<GameEngineContext> context;
  KCORE::StateBase* race = nullptr;
  KCORE::StateBase* resetting = nullptr;
  KCORE::StateBase* after = nullptr;
};

TEST_F(ResetStateTest, WithoutAResetComponentTheStateContinuesAtOnce) {
  BuildMachine(client.get());
  race->FireNamedTransition("Reset");
  machine.Update(frame);
  machine.Update(frame);
  EXPECT_EQ(machine.GetCurrent(), after);
}

class ResetRoundTripTest : public ResetStateTest {
 protected:
  void SetUp() override {
    ResetStateTest::SetUp();
    AddCar("Server.Cars.Car0");
    Load(*server, [&](ComponentAdder& adder) {
      adder.Add<Resettable>("Server.Rules");
      adder.Add<ServerResetComponent>("Server.Game.Reset");
    });
    // The client resets its components in its init order, not load order.
    const char* initOrder[] = {"Hud", "Cars.Car0.Control", "Game.*", nullptr};
    client->SetInitOrderPatterns(initOrder);
    KCORE::Property<KCORE::PropertyPath> carPath("Client.Game.Reset.CarPath", KCORE::PropertyPath("Cars.Car0"), 0);
    Load(*client, [&](ComponentAdder& adder) {
      adder.Add<ClientResetComponent>("Client.Game.Reset");
      adder.Add<Resettable>("Client.Cars.Car0.Control");
      adder.Add<Resettable>("Client.Hud");
    });
    reset = dynamic_cast<ClientResetComponent*>(client->GetComponent("Game.Reset"));
    ASSERT_NE(reset, nullptr);
    ASSERT_GE(reset->GetRequestSlot(), 0);
    BuildMachine(client.get());
  }

  ClientResetComponent* reset = nullptr;
};

TEST_F(ResetRoundTripTest, ARequestResetsTheServerThenTheClientAndContinues) {
  race->FireNamedTransition("Reset");
  machine.Update(frame);  // enters the reset state: the request goes out at once
  ASSERT_EQ(machine.GetCurrent(), resetting);
  EXPECT_EQ(static_cast<ResetState*>(resetting)->GetWaitingFor(), reset);
  EXPECT_EQ(reset->resetDone.listeners.Size(), 1u);
  auto* serverReset = dynamic_cast<ServerResetComponent*>(server->GetComponent("Game.Reset"));
  ASSERT_NE(serverReset, nullptr);
  EXPECT_TRUE(serverReset->IsResetRequested());
  EXPECT_TRUE(resets.empty());

  Tick();  // server resets and calls back; the client's SyncFrame comes next frame
  EXPECT_EQ(resets, Lines{"Server.Rules"});
  EXPECT_TRUE(reset->IsResetReceived());
  EXPECT_EQ(reset->GetUpdateMask(), HookBits::SyncFrame);
  resets.clear();
  EXPECT_EQ(RunUntilAfter(3), 1);
  EXPECT_EQ(resets, (Lines{"Client.Hud", "Client.Cars.Car0.Control"}));
  EXPECT_FALSE(reset->IsResetReceived());
  EXPECT_EQ(reset->GetUpdateMask(), 0);
  EXPECT_EQ(static_cast<ResetState*>(resetting)->GetWaitingFor(), nullptr);
}

TEST_F(ResetRoundTripTest, EachVisitOfTheResetStateSubscribesOnceAndContinuesOnce) {
  race->FireNamedTransition("Reset");
  machine.Update(frame);
  ASSERT_EQ(RunUntilAfter(4), 2);
  EXPECT_TRUE(reset->resetDone.listeners.IsEmpty() || reset->resetDone.listeners[0].IsEmpty());
  resets.clear();

  after->FireNamedTransition("Again");
  machine.Update(frame);
  ASSERT_EQ(machine.GetCurrent(), resetting);
  std::size_t live = 0;
  for (std::size_t i = 0; i < reset->resetDone.listeners.Size(); ++i) live += !reset->resetDone.listeners[i].IsEmpty();
  EXPECT_EQ(live, 1u);
  ASSERT_EQ(RunUntilAfter(4), 2);
  EXPECT_EQ(resets, (Lines{"Server.Rules", "Client.Hud", "Client.Cars.Car0.Control"}));  // once more each
  // A stray "ResetClient" now resets the client but moves no state.
  reset->OnResetClient();
  Tick();
  machine.Update(frame);
  EXPECT_EQ(machine.GetCurrent(), after);
}

TEST_F(ResetRoundTripTest, TheEngineCarriesTheRoundTripThroughTheLink) {
  KCORE::ManualTimeSource clock;
  GameClientLink clientLink(client.get());
  GameServerLink serverLink(server.get());
  GameEngineSettings settings;
  settings.timeSource = &clock;
  GameEngine engine(settings, &clientLink, &serverLink, link.get());
  engine.SyncTime(0, 0);
  engine.BeginSynchronization(0);
  uint32_t now = 0;
  auto step = [&] {
    now += 16;
    engine.Update(now, 0);
    client->WaitForRender();
    machine.Update(frame);
  };
  step();
  step();
  ASSERT_TRUE(engine.IsSynchronized());
  // The server runs the frames the client completed, not as many as it can.
  EXPECT_LE(engine.GetServerTimeMs(), now + 16);
  race->FireNamedTransition("Reset");
  machine.Update(frame);
  ASSERT_EQ(machine.GetCurrent(), resetting);
  for (int i = 0; i < 6 && machine.GetCurrent() != after; ++i) step();
  EXPECT_EQ(machine.GetCurrent(), after);
  EXPECT_EQ(resets, (Lines{"Server.Rules", "Client.Hud", "Client.Cars.Car0.Control"}));
  EXPECT_LE(engine.GetServerTimeMs(), now + 16);
  engine.Shutdown();
}

}  // namespace
