// Another machine's frame records through the loop-back link's peer reader:
// routed records reach the server's blocks, refused and foreign ones are read
// past, and a broken record stops the frame without leaving a half value.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/serializer/SerializerContext.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/lockstep/LockStepSerializers.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kengine/sync/LoopbackLink.h"

namespace {

using namespace KENGINE;

struct Calls {
  std::vector<uint32_t> first;
  void Hit(const KCORE::PropertyFunctionValue& v) { first.push_back(v.arguments[0]); }
};

// Registrations: 0 Car0.Speed, 1 Car0.Go, 2 Car0.Steer (its own encoding),
// 3 Car1.Speed. The route takes Car0's records onto Car1 and refuses the rest.
class PeerFrameRecordsTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    server = std::make_unique<GameServer>(nullptr, "Server");
    client = std::make_unique<GameClient>(nullptr, "Client");
    link = std::make_unique<LoopbackLink>(client.get(), server.get());
    link->SetProtocol(&protocol);
    clientSpeed = std::make_unique<KCORE::Property<int>>("Client.Car0.Speed", 0, 0u);
    otherSpeed = std::make_unique<KCORE::Property<int>>("Client.Car1.Speed", 0, 0u);
    serverSpeedOwned = std::make_unique<KCORE::Property<int>>("Server.Car1.Speed", 0, 0u);
    serverSpeed = serverSpeedOwned.get();
    ASSERT_TRUE(clientGo.Bind("Client.Car0.Go", KCORE::PropertyDelegate()));
    static const uint8_t kIntArgument[1] = {KCORE::PROPERTY_INT};
    ASSERT_TRUE(clientSteer.Bind("Client.Car0.Steer", KCORE::PropertyDelegate(), kIntArgument, 1));
    ASSERT_TRUE(serverGo.Bind("Server.Car1.Go", KCORE::PropertyDelegate::Make<Calls, &Calls::Hit>(&goCalls)));
    ASSERT_TRUE(serverSteer.Bind("Server.Car1.Steer", KCORE::PropertyDelegate::Make<Calls, &Calls::Hit>(&steerCalls),
                                 kIntArgument, 1));
    client->SendProperty(clientSpeed->GetBlock(), nullptr);
    KCORE::PropertySerializerBase* none[KCORE::PropertyFunctionValue::kMaxArguments] = {};
    client->SendFunction(&clientGo, none);
    std::unique_ptr<LockStepSerializer> range(CreateLockStepSerializer("IntRange"));
    KCORE::PropertySerializerBase* own[KCORE::PropertyFunctionValue::kMaxArguments] = {range.get()};
    client->SendFunction(&clientSteer, own);
    client->SendProperty(otherSpeed->GetBlock(), nullptr);
    // The server has not heard of Car1's speed yet.
    serverSpeed->GetBlock()->SetFlags(KCORE::PropertyFlags::Placeholder);
  }
  void TearDown() override {
    link.reset();
    client.reset();
    server.reset();
    for (KCORE::PropertyFunctionHandle* h : {&clientGo, &clientSteer, &serverGo, &serverSteer}) h->Release();
    clientSpeed.reset();
    otherSpeed.reset();
    serverSpeedOwned.reset();
    PoolTest::TearDown();
  }

 public:
  // The cases' writers use these.
  uint32_t Generation() const { return client->GetWritingContext().GetGeneration() & 0xFF; }
  // Registration i's name key as a peer's link writes it (its path below
  // the client's base); past the registrations, a name none has.
  static uint32_t Key(uint32_t index) {
    static const char* const kNames[] = {"Car0.Speed", "Car0.Go", "Car0.Steer", "Car1.Speed"};
    return LoopbackLink::NameKey(index < 4 ? kNames[index] : "Car9.Nowhere");
  }
  // A value record of Car0's speed as a peer's link writes it.
  void Speed(LockStepBitStream& s, int value, uint32_t generation, uint32_t index = 0) {
    IntRecord(s, value, generation, Key(index));
  }
  // An int value record under a name key.
  static void IntRecord(LockStepBitStream& s, int value, uint32_t generation, uint32_t key) {
    s.WriteBits(1, 2);
    s.WriteBits(generation, 8);
    s.WriteBits(key, 32);
    s.WriteBits(KCORE::PROPERTY_INT, 5);
    s.WriteBits(0, 1);
    std::unique_ptr<LockStepSerializer> coding(CreateLockStepSerializer("Default"));
    coding->WriteValue(value, s);
  }

 protected:
  void Apply(LockStepBitStream& s) {
    link->ApplyPeerInput(s, [](const KCORE::PropertyPath& path, KCORE::PropertyPath* routed) {
      const std::string text = path.ToString().c_str();
      if (text.rfind("Client.Car0.", 0) != 0) return false;
      *routed = KCORE::PropertyPath(("Client.Car1." + text.substr(12)).c_str());
      return true;
    });
  }

  LockStepProtocol protocol;
  std::unique_ptr<GameServer> server;
  std::unique_ptr<GameClient> client;
  std::unique_ptr<LoopbackLink> link;
  // Made once the fixture's pool is current.
  std::unique_ptr<KCORE::Property<int>> clientSpeed, otherSpeed, serverSpeedOwned;
  KCORE::Property<int>* serverSpeed = nullptr;
  KCORE::PropertyFunctionHandle clientGo, clientSteer, serverGo, serverSteer;
  Calls goCalls, steerCalls;
};

TEST_F(PeerFrameRecordsTest, RoutedRecordsReachTheOtherCarsBlocks) {
  LockStepBitStream s;
  Speed(s, 42, Generation());
  s.WriteBits(2, 2);  // a call of Car0.Go
  s.WriteBits(Generation(), 8);
  s.WriteBits(Key(1), 32);
  for (uint32_t a = 0; a < 5; ++a) s.WriteBits(7 + a, 32);
  // A call of Car0.Steer in its own encoding, with the encoding's length.
  LockStepBitStream arguments;
  KCORE::PropertyFunctionValue call = clientSteer.GetBlock()->GetValue();
  call.arguments[0] = 123;
  static_cast<LockStepSerializer*>(client->GetWritingContext().GetSerializer(2))->WriteValue(call, arguments);
  s.WriteBits(3, 2);
  s.WriteBits(Generation(), 8);
  s.WriteBits(Key(2), 32);
  s.WriteBits(KCORE::PROPERTY_FUNCTION, 5);
  s.WriteBits(0, 1);
  s.WriteBits(arguments.GetWritePosition(), 16);
  for (uint32_t at = 0; at < arguments.GetWritePosition(); ++at) s.WriteBits(arguments.PeekBitsAt(at, 1), 1);
  Apply(s);
  EXPECT_EQ(serverSpeed->Get(), 42);
  EXPECT_FALSE(serverSpeed->GetBlock()->IsPlaceholder());
  EXPECT_EQ(goCalls.first, std::vector<uint32_t>{7});
  EXPECT_EQ(steerCalls.first, std::vector<uint32_t>{123});
  EXPECT_EQ(link->GetCopiedValueCount(), 1u);
}

// A record names its block, not its place among the registrations: a peer
// that names its own car "Mine" reaches this client's Car0 when this client
// names Car0 so too, whatever order either registered in; a name two of
// this client's registrations share reaches neither.
TEST_F(PeerFrameRecordsTest, RecordsFindTheirBlockByNameWhateverTheOrder) {
  const auto mine = [](const std::string& relative) {
    return relative.rfind("Car0.", 0) == 0 ? "Mine." + relative.substr(5) : relative;
  };
  link->SetRecordNames(mine);
  LockStepBitStream s;
  IntRecord(s, 42, Generation(), LoopbackLink::NameKey("Mine.Speed"));
  Apply(s);
  EXPECT_EQ(serverSpeed->Get(), 42);

  // Both speeds named alike: neither is taken by that name.
  link->SetRecordNames([](const std::string& relative) {
    return relative.size() > 5 && relative.compare(relative.size() - 5, 5, "Speed") == 0 ? std::string("Speed")
                                                                                         : relative;
  });
  serverSpeed->Set(0);
  LockStepBitStream shared;
  IntRecord(shared, 43, Generation(), LoopbackLink::NameKey("Speed"));
  Apply(shared);
  EXPECT_EQ(serverSpeed->Get(), 0);
  EXPECT_EQ(shared.GetReadPosition(), shared.GetWritePosition());
}

// Each case is a record, then (unless it is cut short by the frame's end) a
// valid speed of 77: a record that is whole but not for this machine is read
// past and the speed arrives; a broken one ends the frame, and the speed
// keeps what it had, still waiting for a first value.
TEST_F(PeerFrameRecordsTest, RefusedRecordsAreReadPastAndBrokenOnesStopTheFrame) {
  struct Case {
    const char* name;
    std::function<void(PeerFrameRecordsTest&, LockStepBitStream&)> write;
    bool tailArrives;
    bool endsFrame;
  };
  const Case cases[] = {
      {"a value of an older generation", [](auto& t, auto& s) { t.Speed(s, 5, (t.Generation() + 1) & 0xFF); }, true, false},
      {"a value the route refuses", [](auto& t, auto& s) { t.Speed(s, 5, t.Generation(), 3); }, true, false},
      {"a value of no registration", [](auto& t, auto& s) { t.Speed(s, 5, t.Generation(), 900); }, true, false},
      {"a value cut short",
       [](auto& t, auto& s) {
         LockStepBitStream whole;
         t.Speed(whole, 5, t.Generation());
         for (uint32_t at = 0; at + 8 < whole.GetWritePosition(); ++at) s.WriteBits(whole.PeekBitsAt(at, 1), 1);
       },
       false, true},
      {"a value of an unknown type",
       [](auto& t, auto& s) {
         s.WriteBits(1, 2);
         s.WriteBits(t.Generation(), 8);
         s.WriteBits(t.Key(0), 32);
         s.WriteBits(31, 5);
         s.WriteBits(0, 1);
       },
       false, false},
      {"a record of kind 0", [](auto&, auto& s) { s.WriteBits(0, 2); }, false, false},
      {"a call's own encoding that does not parse",
       [](auto& t, auto& s) {
         s.WriteBits(3, 2);
         s.WriteBits(t.Generation(), 8);
         s.WriteBits(t.Key(2), 32);
         s.WriteBits(KCORE::PROPERTY_FUNCTION, 5);
         s.WriteBits(0, 1);
         s.WriteBits(1, 16);  // one bit of arguments
         s.WriteBits(1, 1);
       },
       true, false},
      {"an own encoding longer than the frame",
       [](auto& t, auto& s) {
         s.WriteBits(3, 2);
         s.WriteBits(t.Generation(), 8);
         s.WriteBits(t.Key(2), 32);
         s.WriteBits(KCORE::PROPERTY_FUNCTION, 5);
         s.WriteBits(0, 1);
         s.WriteBits(0xFFFF, 16);
       },
       false, false},
      {"a call cut short",
       [](auto& t, auto& s) {
         s.WriteBits(2, 2);
         s.WriteBits(t.Generation(), 8);
         s.WriteBits(t.Key(1), 32);
         s.WriteBits(9, 32);
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serverSpeed->Set(0);
    serverSpeed->GetBlock()->SetFlags(KCORE::PropertyFlags::Placeholder);
    goCalls.first.clear();
    steerCalls.first.clear();
    LockStepBitStream s;
    c.write(*this, s);
    // Right behind the record, where a reader that went on past a broken
    // one would take it for the next record.
    if (!c.endsFrame) Speed(s, 77, Generation());
    Apply(s);
    EXPECT_LE(s.GetReadPosition(), s.GetWritePosition());
    EXPECT_EQ(serverSpeed->Get(), c.tailArrives ? 77 : 0);
    // Nothing reported for it: the server's block still waits for a value.
    EXPECT_EQ(serverSpeed->GetBlock()->IsPlaceholder(), !c.tailArrives);
    EXPECT_TRUE(goCalls.first.empty());
    EXPECT_TRUE(steerCalls.first.empty());
  }
}

}  // namespace
