// The communicator's pass over endpoints that script their events and
// datagrams: how the event array is shared, the wake event, the receive
// limit per pass, and a hierarchical buffer's locks.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "kcore/thread/Thread.h"
#include "knet/NetTestSupport.h"
#include "knet/message/MessageFrame.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/PacketBuffer.h"

namespace {

using namespace NETWORK;
using knet_test::WaitUntil;

// An endpoint with `readEvents` descriptors that are never signalled and a
// datagram source that never runs dry.
struct ScriptedEndpoint : TransportEndpoint {
  std::vector<int> descriptors;
  // Atomic because the communicator's thread writes these while the test reads them.
  std::atomic<uint32_t> lastReadRoom{0};
  std::atomic<uint32_t> lastReadWritten{0};
  std::atomic<int> readCallbacks{0};
  std::atomic<bool> endless{false};
  explicit ScriptedEndpoint(int readEvents) {
    // Each eventfd starts at 0 and nothing writes to it, so polling it for POLLIN reports nothing.
    for (int i = 0; i < readEvents; ++i) descriptors.push_back(eventfd(0, EFD_NONBLOCK));
  }
  ~ScriptedEndpoint() override {
    for (int d : descriptors) close(d);
  }
  std::atomic<int> collects{0};
  uint32_t CollectReadEvents(pollfd* events, uint32_t room) override {
    ++collects;
    uint32_t n = 0;
    // Stops at the room offered, however many descriptors are left: three descriptors with room
    // for one give n = 1.
    for (; n < descriptors.size() && n < room; ++n) events[n] = {descriptors[n], POLLIN, 0};
    lastReadRoom = room;
    lastReadWritten = n;
    return n;
  }
  uint32_t CollectWriteEvents(pollfd*, uint32_t) override { return 0; }
  void OnReadEvent(int) override { ++readCallbacks; }
  void OnWriteEvent(int) override {}
  bool ReceiveInto(NetworkPacket* packet, NetAddress* source, uint32_t* length) override {
    if (!endless) {
      // The callee owns the packet when it reports no datagram, so it must release it here; on
      // success below, the filled packet stays with the caller.
      ReleasePacket(packet);
      return false;
    }
    std::memcpy(packet->data, kPacketMagic, 4);
    // The header counts message bytes only: 2 for the kind byte 7 and its zero payload length. It
    // has to agree with the reported length, which is the header plus those 2.
    WriteU16LE(packet->data + 4, 2);
    packet->data[kPacketHeaderBytes] = 7;
    packet->data[kPacketHeaderBytes + 1] = 0;
    *source = MakeLoopbackAddress(1);
    *length = kPacketHeaderBytes + 2;
    return true;
  }
  void SendPacket(NetworkPacket* packet, const NetAddress&) override { ReleasePacket(packet); }
  NetworkPacket* TakeCompletedPacket() override { return nullptr; }
  NetworkPacket* NextReceivedPacket(NetAddress*, uint32_t*) override { return nullptr; }
  bool CanSend() override { return true; }
  bool CanReceive() override { return true; }
  bool IsReady() override { return true; }
  bool IsReadyAlternate() override { return false; }
};

// Counts the packets of each receive pass.
struct PassCountingBuffer : PacketBuffer {
  // Guards perPass, which the communicator's thread fills while the test reads it.
  std::mutex lock;
  std::vector<int> perPass;
  void BeginReceivePass() override {
    std::lock_guard<std::mutex> guard(lock);
    // Opens the count that DeliverIncoming raises through back(), so a pass has to begin before
    // its packets are delivered.
    perPass.push_back(0);
  }
  NetworkPacket* NextOutgoing(NetAddress*) override { return nullptr; }
  void DeliverIncoming(NetworkPacket* packet, const NetAddress&, uint32_t) override {
    std::lock_guard<std::mutex> guard(lock);
    ++perPass.back();
    ReleasePacket(packet);
  }
};

TEST(CommunicatorPassTest, WithoutEndpointsTheThreadOnlyIdles) {
  NetworkCommunicator communicator;
  communicator.Wake();
  KCORE::Sleep(60);  // three of its 20 ms waits
  EXPECT_EQ(communicator.GetPassCount(), 0u);
}

TEST(CommunicatorPassTest, EndpointsShareFourEventSlotsAndTheWakeEventCallsNone) {
  ScriptedEndpoint first(3), second(3);
  PassCountingBuffer buffer;
  first.SetPacketBuffer(&buffer);
  second.SetPacketBuffer(&buffer);
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&first));
  ASSERT_TRUE(communicator.AddEndpoint(&second));
  const uint64_t passes = communicator.GetPassCount();
  // Waits for two further passes, because the one under way may have started before the second
  // endpoint was listed.
  ASSERT_TRUE(WaitUntil([&] { return communicator.GetPassCount() > passes + 1; }));
  EXPECT_EQ(first.lastReadRoom.load(), 4u);
  EXPECT_EQ(first.lastReadWritten.load(), 3u);
  // The first endpoint took three of the four slots, so the second is offered 4 - 3 = 1 and leaves
  // out two of its descriptors.
  EXPECT_EQ(second.lastReadRoom.load(), 1u);
  EXPECT_EQ(second.lastReadWritten.load(), 1u);
  for (int i = 0; i < 5; ++i) communicator.Wake();
  const uint64_t afterWake = communicator.GetPassCount();
  ASSERT_TRUE(WaitUntil([&] { return communicator.GetPassCount() > afterWake + 1; }));
  // No endpoint descriptor is ever signalled, so a callback here would mean that the wake event
  // was taken for an endpoint's own.
  EXPECT_EQ(first.readCallbacks.load() + second.readCallbacks.load(), 0);
  // Once RemoveEndpoint has returned, the thread never touches the endpoint
  // again, and goes on serving the others.
  communicator.RemoveEndpoint(&first);
  const int collected = first.collects.load();
  const uint64_t afterRemoval = communicator.GetPassCount();
  ASSERT_TRUE(WaitUntil([&] { return communicator.GetPassCount() > afterRemoval + 2; }));
  EXPECT_EQ(first.collects.load(), collected);
  EXPECT_EQ(second.lastReadRoom.load(), 4u);  // first in the list now
  communicator.RemoveEndpoint(&second);
}

TEST(CommunicatorPassTest, AReceivePassTakesAtMostTwentyPackets) {
  const uint32_t before = GetLivePacketCount();
  {
    ScriptedEndpoint endpoint(0);
    PassCountingBuffer buffer;
    endpoint.SetPacketBuffer(&buffer);
    endpoint.endless = true;
    NetworkCommunicator communicator;
    ASSERT_TRUE(communicator.AddEndpoint(&endpoint));
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> guard(buffer.lock);
      // A fourth entry means that the second pass is over, so perPass[1], checked below, is a
      // final count.
      return buffer.perPass.size() >= 4;
    }));
    // Called before buffer.lock is taken, as the thread may need that lock to finish its current
    // pass.
    communicator.RemoveEndpoint(&endpoint);
    std::lock_guard<std::mutex> guard(buffer.lock);
    for (int n : buffer.perPass) EXPECT_LE(n, int(NetworkCommunicator::kMaxReceivesPerPass));
    EXPECT_EQ(buffer.perPass[1], int(NetworkCommunicator::kMaxReceivesPerPass));
  }
  // Counted after the inner block has destroyed the communicator, the buffer and the endpoint, so
  // a packet that none of them released would show.
  EXPECT_EQ(GetLivePacketCount(), before);
}

// Tracks how deeply the buffer is locked. The depth changes only while the base lock is held: it
// goes up after locking and down before unlocking.
struct DepthBuffer : AddressedPacketBuffer {
  int depth = 0;
  void Lock() override {
    AddressedPacketBuffer::Lock();
    ++depth;
  }
  void Unlock() override {
    --depth;
    AddressedPacketBuffer::Unlock();
  }
};

TEST(CommunicatorPassTest, AChildRemovedWhileItsParentIsLockedEndsUnlocked) {
  DepthBuffer child, other;
  HierarchicalPacketBuffer parent;
  parent.AddChild(&child);
  parent.AddChild(&other);
  parent.Lock();
  parent.Lock();
  EXPECT_EQ(child.depth, 2);
  parent.RemoveChild(&child);
  // RemoveChild has undone both of the parent's locks on this child. The two unlocks that follow
  // must reach only the other child, or this depth would fall to -2.
  EXPECT_EQ(child.depth, 0);
  parent.Unlock();
  parent.Unlock();
  EXPECT_EQ(child.depth, 0);
  EXPECT_EQ(other.depth, 0);
}

}  // namespace
