// Replication between two processes: one hosts an object of every class and
// sends its join snapshot and a change over loopback through the
// communicator; the other builds its copies from the messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "knet/NetTestSupport.h"
#include "knet/replication/ReplicatedClasses.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using namespace NETWORK;
using knet_test::WaitUntil;

// Two tests act as the two ends of one exchange. The parent opens a loopback socket, starts
// HostChild as a second process with its port in an environment variable, and feeds incoming
// messages to a collection that has no transport. The child queues its snapshot and one later
// change through DatagramTransport, then stays alive until the parent's done message arrives. Both
// sides hold the packet buffer's lock while they touch its queues, and wake the communicator after
// queueing.
constexpr uint8_t kReplicationProcessDone = 101;

// Sends a collection's messages as datagrams to one address.
struct DatagramTransport : ReplicationTransport {
  AddressedPacketBuffer* buffer;
  NetAddress to;
  DatagramTransport(AddressedPacketBuffer* b, const NetAddress& a) : buffer(b), to(a) {}
  void Broadcast(const uint8_t* message, uint32_t size) override {
    ScopedPacketBufferLock lock(*buffer);
    buffer->QueueMessage(to, message, size);
  }
  // The peer number is ignored because this transport knows a single address, so SendAllTo(0) and
  // SendChanges reach the same process.
  void SendTo(int32_t, const uint8_t* message, uint32_t size) override { Broadcast(message, size); }
};

TEST(ReplicationProcessTest, HostChild) {
  const char* port = std::getenv("KNET_REPLICATION_PEER_PORT");
  // In a plain run of the suite there is no peer to talk to, so the test skips instead of waiting
  // for one.
  if (!port) GTEST_SKIP() << "run by ObjectsOfEveryClassReachAnotherProcess";
  UdpEndpoint endpoint;
  AddressedPacketBuffer buffer;
  ASSERT_TRUE(endpoint.Open(MakeLoopbackAddress(0)));
  endpoint.SetPacketBuffer(&buffer);
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&endpoint));
  DatagramTransport transport(&buffer, MakeLoopbackAddress(uint16_t(std::atoi(port))));
  // Declared outside the block so that the handles outlive the collection, which is handed plain
  // pointers from Resolve.
  std::vector<ReplicatedObjectHandle> owners;
  {
    ReplicatedObjectCollection collection(0, true, &transport);
    for (uint32_t id = 1; id <= kReplicatedClassCount; ++id) {
      owners.emplace_back(CreateReplicatedObject(id));
      ASSERT_TRUE(collection.AddObject(owners.back().Resolve()));
    }
    // Ids start at 1 and the vector at 0: owners[18] is the object made for class 19, the one the
    // parent looks up as FindObject(19).
    auto* session = owners[18].ResolveAs<ReplicatedSession>();
    session->name.Set("Across processes");
    session->players.Insert(0, owners[19]);
    owners[19].ResolveAs<ReplicatedPlayer>()->name.Set("Bo");
    owners[19].ResolveAs<ReplicatedPlayer>()->session.Set(session);
    collection.SendAllTo(0);
    for (ReplicatedObjectHandle& h : owners) h.Resolve()->DispatchChanged();
    // A change after the snapshot: the kind-49 update of one property.
    session->gameNumber.Set(7);
    collection.SendChanges();
    communicator.Wake();
    // Stay until the other side has everything.
    ASSERT_TRUE(WaitUntil([&] {
      ScopedPacketBufferLock lock(buffer);
      NetAddress from{};
      while (const uint8_t* m = buffer.NextIncomingMessage(&from)) {
        if (m[0] == kReplicationProcessDone) return true;
      }
      communicator.Wake();
      return false;
    }));
  }
  owners.clear();
  communicator.RemoveEndpoint(&endpoint);
}

TEST(ReplicationProcessTest, ObjectsOfEveryClassReachAnotherProcess) {
  UdpEndpoint endpoint;
  AddressedPacketBuffer buffer;
  ASSERT_TRUE(endpoint.Open(MakeLoopbackAddress(0)));
  endpoint.SetPacketBuffer(&buffer);
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&endpoint));
  const pid_t child = knet_test::SpawnTestChild(
      "ReplicationProcessTest.HostChild",
      {"KNET_REPLICATION_PEER_PORT=" + std::to_string(GetPort(endpoint.GetLocalAddress()))});
  ASSERT_GT(child, 0);
  constexpr int32_t kChildPeer = 1;
  ReplicatedObjectCollection collection(0, true, nullptr);
  collection.SetHostPeer(kChildPeer);
  NetAddress host{};
  // The host sets 7 after its snapshot, so seeing it proves that the separate update arrived too.
  // Until the session exists the lookup gives null and the wait goes on.
  auto done = [&] {
    auto* session = dynamic_cast<ReplicatedSession*>(collection.FindObject(19));
    return session && session->gameNumber.Get() == 7;
  };
  const bool arrived = WaitUntil([&] {
    ScopedPacketBufferLock lock(buffer);
    uint32_t size = 0;
    while (const uint8_t* m = buffer.NextIncomingMessage(&host, &size)) collection.HandleMessage(m, size, kChildPeer);
    return done();
  });
  if (arrived) {
    const uint8_t message[] = {kReplicationProcessDone, 0};
    ScopedPacketBufferLock lock(buffer);
    // The address comes from the messages just received; the child's own port is never passed to
    // the parent in another way.
    buffer.QueueMessage(host, message, sizeof(message));
  }
  communicator.Wake();
  // The child's result is collected before the first ASSERT, which would leave the test early.
  const bool childOk = knet_test::ChildSucceeded(child);
  ASSERT_TRUE(arrived);
  EXPECT_TRUE(childOk);
  EXPECT_EQ(collection.GetRefusedCount(), 0u) << collection.GetLastRefusal();
  for (uint16_t id = 1; id <= kReplicatedClassCount; ++id) {
    ReplicatedObject* object = collection.FindObject(id);
    ASSERT_TRUE(object) << id;
    EXPECT_EQ(object->GetClassId(), id);
  }
  auto* session = dynamic_cast<ReplicatedSession*>(collection.FindObject(19));
  EXPECT_EQ(session->name.Get().View(), "Across processes");
  auto* player = session->GetPlayer(0);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->name.Get().View(), "Bo");
  // The reference must resolve to this process's copy of the session, closing the loop between
  // session and player.
  EXPECT_EQ(player->session.Resolve(), session);
  communicator.RemoveEndpoint(&endpoint);
}

}  // namespace
