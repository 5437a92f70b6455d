// Message framing, packets, packet buffers, the UDP endpoint and the
// communicator thread, all on loopback.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kcore/thread/Thread.h"
#include "knet/message/MessageFrame.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/PacketBuffer.h"
#include "knet/transport/UdpEndpoint.h"
#include "knet/NetTestSupport.h"

namespace {

using namespace NETWORK;
using knet_test::DrainMessages;
using knet_test::Framed;
using knet_test::ReceivedMessage;
using knet_test::WaitUntil;

// FramedSize gives the full size of the first message, or 0 if the bytes end too early. For a kind
// other than 0 that is the kind byte, the length byte and the payload: 30, 3 needs 2 + 3 = 5
// bytes.
TEST(MessageFrameTest, FramedSizeTable) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t size;
  };
  const Case cases[] = {
      {{}, 0},               // nothing
      {{0}, 1},              // a filler has no length byte
      {{0, 9, 9}, 1},        // a filler takes one byte whatever follows
      {{30}, 0},             // the length byte is missing
      {{30, 0}, 2},          // an empty payload
      {{30, 3, 1, 2}, 0},    // one payload byte short
      {{30, 3, 1, 2, 3}, 5},
      {{30, 3, 1, 2, 3, 4}, 5},  // the next message's bytes are not this one's
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FramedSize(c.bytes.data(), c.bytes.size()), c.size) << "case of " << c.bytes.size() << " bytes";
  }
}

TEST(MessageFrameTest, ReaderStopsAtATruncatedMessage) {
  // Four messages in a row: kind 7 with one payload byte, a filler, kind 8 with an empty payload,
  // and kind 9, which is cut short.
  const uint8_t bytes[] = {7, 1, 0xAA, 0, 8, 0, 9, 5, 1};
  MessageReader reader(bytes, sizeof(bytes));
  uint32_t size = 0;
  const uint8_t* m = reader.Next(&size);
  ASSERT_TRUE(m);
  EXPECT_EQ(m[0], 7);
  EXPECT_EQ(size, 3u);
  m = reader.Next(&size);
  ASSERT_TRUE(m);
  EXPECT_EQ(m[0], 0);  // the filler is handed on
  EXPECT_EQ(size, 1u);
  m = reader.Next(&size);
  ASSERT_TRUE(m);
  EXPECT_EQ(m[0], 8);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(reader.Next(&size), nullptr);  // 9 claims 5 bytes, 1 is left
  EXPECT_TRUE(reader.IsTruncated());
  // Truncation is final: asking again gives null once more, not the bytes of the cut message.
  EXPECT_EQ(reader.Next(&size), nullptr);
}

TEST(MessageFrameTest, FrameMessageRefusesFillersAndLongPayloads) {
  uint8_t out[260];
  const uint8_t payload[256] = {};
  // Kind 0 would be read back as a one-byte filler and its payload as further messages, so it
  // cannot carry one.
  EXPECT_FALSE(FrameMessage(out, 0, payload, 1));
  // The length is a single byte, so 255 is the longest payload; 256 would wrap to 0.
  EXPECT_FALSE(FrameMessage(out, 5, payload, 256));
  ASSERT_TRUE(FrameMessage(out, 5, payload, 255));
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(ReadU32LE(std::vector<uint8_t>{1, 2, 3, 4}.data()), 0x04030201u);
}

TEST(PacketBufferTest, QueuedMessagesFillPacketsOrGoOutEmpty) {
  const uint32_t before = GetLivePacketCount();
  {
    AddressedPacketBuffer buffer;
    const NetAddress to = MakeLoopbackAddress(4000);
    // Framed adds the kind and length bytes, so 12 payload bytes make a message of 14.
    std::vector<uint8_t> fourteen = Framed(40, std::vector<uint8_t>(12, 1));
    std::vector<uint8_t> tooLong = Framed(41, std::vector<uint8_t>(218, 2));  // 220 bytes in all
    ScopedPacketBufferLock lock(buffer);
    ASSERT_TRUE(buffer.QueueMessage(to, fourteen.data(), uint32_t(fourteen.size())));
    // Queuing succeeds even though the message fits no packet: a second packet is still queued,
    // and it comes out below with nothing used.
    ASSERT_TRUE(buffer.QueueMessage(to, tooLong.data(), uint32_t(tooLong.size())));
    // Not whole messages: refused.
    const uint8_t filler = 0;
    const uint8_t cut[] = {9, 4, 1};
    EXPECT_FALSE(buffer.QueueMessage(to, &filler, 1));
    EXPECT_FALSE(buffer.QueueMessage(to, cut, sizeof(cut)));
    EXPECT_EQ(buffer.GetQueuedPacketCount(), 2u);

    NetAddress destination{};
    NetworkPacket* first = buffer.NextOutgoing(&destination);
    ASSERT_TRUE(first);
    EXPECT_TRUE(SameAddress(destination, to));
    EXPECT_EQ(first->position, 14);
    EXPECT_EQ(first->used, 14);
    EXPECT_EQ(std::memcmp(first->data, "ZW30", 4), 0);
    // The count after the four magic bytes covers the messages alone, not the header.
    EXPECT_EQ(ReadU16LE(first->data + 4), 14);
    NetworkPacket* second = buffer.NextOutgoing(&destination);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->used, 0);
    EXPECT_EQ(buffer.NextOutgoing(&destination), nullptr);
    // NextOutgoing hands its packets over to the caller. Without these releases the live count at
    // the end would stay two too high.
    ReleasePacket(first);
    ReleasePacket(second);
  }
  EXPECT_EQ(GetLivePacketCount(), before);
}

TEST(PacketBufferTest, TheSendRingRefusesA513thPacket) {
  AddressedPacketBuffer buffer;
  const std::vector<uint8_t> m = Framed(40, {1});
  // Declared after the buffer, so it is destroyed first and unlocks a buffer that still exists.
  ScopedPacketBufferLock lock(buffer);
  for (uint32_t i = 0; i < AddressedPacketBuffer::kRingSize; ++i) {
    // Each of these 3-byte messages takes a ring slot of its own, although several would fit in
    // one packet, so kRingSize of them fill the ring.
    ASSERT_TRUE(buffer.QueueMessage(MakeLoopbackAddress(1), m.data(), 3));
  }
  EXPECT_FALSE(buffer.QueueMessage(MakeLoopbackAddress(1), m.data(), 3));
}

// A received datagram as the endpoint would hand it over.
NetworkPacket* MakeReceived(const std::vector<uint8_t>& messages, int headerLengthDelta = 0) {
  // The caller owns the new packet until it passes it on. The copy below checks no bounds, so the
  // messages must fit in the receive capacity behind the header.
  NetworkPacket* packet = CreatePacket(kReceivePacketCapacity);
  std::memcpy(packet->data, "ZW30", 4);
  // A delta of 1 makes the header claim one byte more than the messages hold, which is how the
  // tests build a damaged packet.
  WriteU16LE(packet->data + 4, uint16_t(int(messages.size()) + headerLengthDelta));
  std::memcpy(packet->Messages(), messages.data(), messages.size());
  return packet;
}

TEST(PacketBufferTest, ReceivedPacketsYieldTheirMessagesAndRefuseDamage) {
  const uint32_t before = GetLivePacketCount();
  {
    AddressedPacketBuffer buffer;
    const NetAddress from = MakeLoopbackAddress(5000);
    std::vector<uint8_t> bytes = Framed(40, std::vector<uint8_t>(12, 1));
    bytes.push_back(0);  // a filler between the two
    const std::vector<uint8_t> twenty = Framed(41, std::vector<uint8_t>(18, 2));
    bytes.insert(bytes.end(), twenty.begin(), twenty.end());
    ScopedPacketBufferLock lock(buffer);
    // The buffer takes over the packet. The length passed is that of the whole datagram, header
    // included, while the count inside the header leaves the header out.
    buffer.DeliverIncoming(MakeReceived(bytes), from, uint32_t(kPacketHeaderBytes + bytes.size()));
    // A header whose count disagrees with the datagram, and one cut short.
    buffer.DeliverIncoming(MakeReceived(bytes, 1), from, uint32_t(kPacketHeaderBytes + bytes.size()));
    buffer.DeliverIncoming(MakeReceived({}), from, kPacketHeaderBytes - 1);
    // Both are refused on delivery, before a message is read from them.
    EXPECT_EQ(buffer.GetRefusedPacketCount(), 2u);
    // A packet whose last message claims more bytes than it has.
    const std::vector<uint8_t> cut = {42, 1, 7, 43, 200, 1, 2};
    // The header count is right here, so delivery accepts the packet. The damage shows only on
    // reading: kind 43 claims 200 payload bytes and 2 are left.
    buffer.DeliverIncoming(MakeReceived(cut), from, uint32_t(kPacketHeaderBytes + cut.size()));

    NetAddress source{};
    uint32_t size = 0;
    const uint8_t* m = buffer.NextIncomingMessage(&source, &size);
    ASSERT_TRUE(m);
    EXPECT_EQ(m[0], 40);
    EXPECT_EQ(size, 14u);
    EXPECT_TRUE(SameAddress(source, from));
    m = buffer.NextIncomingMessage(&source, &size);
    ASSERT_TRUE(m);
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(size, 1u);
    m = buffer.NextIncomingMessage(&source, &size);
    ASSERT_TRUE(m);
    EXPECT_EQ(m[0], 41);
    EXPECT_EQ(size, 20u);
    m = buffer.NextIncomingMessage(&source, &size);
    ASSERT_TRUE(m);
    // The next message after 41 comes from the last packet, so the two refused ones left nothing
    // in between.
    EXPECT_EQ(m[0], 42);
    // Whole messages ahead of the damage are still handed out. The rest of the packet is dropped,
    // and it counts as truncated rather than refused.
    EXPECT_EQ(buffer.NextIncomingMessage(&source, &size), nullptr);
    EXPECT_EQ(buffer.GetTruncatedPacketCount(), 1u);
  }
  EXPECT_EQ(GetLivePacketCount(), before);
}

TEST(PacketBufferTest, HierarchicalBufferHandsAPacketToTheFirstChildThatAccepts) {
  struct Child : AddressedPacketBuffer {
    bool accept = false;
    int delivered = 0;
    // The test switches the answer, so it decides which child the parent may choose.
    bool Accepts(const uint8_t*, uint32_t) override { return accept; }
    void DeliverIncoming(NetworkPacket* packet, const NetAddress&, uint32_t) override {
      ++delivered;
      ReleasePacket(packet);
    }
  };
  const uint32_t before = GetLivePacketCount();
  Child first, second;
  second.accept = true;
  HierarchicalPacketBuffer parent;
  parent.AddChild(&first);
  parent.AddChild(&second);
  parent.Lock();
  parent.DeliverIncoming(MakeReceived({}), MakeLoopbackAddress(1), kPacketHeaderBytes);
  // Now neither child accepts, which leaves the parent to release the packet itself.
  second.accept = false;
  parent.DeliverIncoming(MakeReceived({}), MakeLoopbackAddress(1), kPacketHeaderBytes);
  parent.Unlock();
  EXPECT_EQ(first.delivered, 0);
  EXPECT_EQ(second.delivered, 1);
  EXPECT_EQ(GetLivePacketCount(), before);  // the refused one was released
  parent.Lock();
  parent.RemoveChild(&first);
  parent.Unlock();
  EXPECT_EQ(parent.GetChildCount(), 1u);
}

struct LoopbackPeer {
  UdpEndpoint endpoint;
  AddressedPacketBuffer buffer;
  bool Open() {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // GetLocalAddress then tells which one it was.
    if (!endpoint.Open(MakeLoopbackAddress(0))) return false;
    endpoint.SetPacketBuffer(&buffer);
    return true;
  }
  // Takes the buffer's lock because the communicator's thread sends from the same ring. It does
  // not wake that thread, so callers follow a batch with Wake.
  bool Queue(const NetAddress& to, const std::vector<uint8_t>& message) {
    ScopedPacketBufferLock lock(buffer);
    return buffer.QueueMessage(to, message.data(), uint32_t(message.size()));
  }
};

TEST(NetworkCommunicatorTest, TwoEndpointsExchangeFramedMessagesThroughTheThread) {
  const uint32_t before = GetLivePacketCount();
  {
    LoopbackPeer a, b;
    ASSERT_TRUE(a.Open()) << a.endpoint.GetError();
    ASSERT_TRUE(b.Open()) << b.endpoint.GetError();
    NetworkCommunicator communicator;
    ASSERT_TRUE(communicator.IsRunning());
    ASSERT_TRUE(communicator.AddEndpoint(&a.endpoint));
    ASSERT_TRUE(communicator.AddEndpoint(&b.endpoint));
    EXPECT_FALSE(communicator.AddEndpoint(&a.endpoint));  // listed already

    constexpr int kCount = 100;
    for (int i = 0; i < kCount; ++i) {
      // The second byte wraps within the run: i = 90 gives 270, which is stored as 14. The
      // expected value below is built the same way.
      ASSERT_TRUE(a.Queue(b.endpoint.GetLocalAddress(), Framed(100, {uint8_t(i), uint8_t(i * 3)})));
    }
    communicator.Wake();
    std::vector<ReceivedMessage> got;
    ASSERT_TRUE(WaitUntil([&] {
      DrainMessages(b.buffer, got);
      return got.size() >= kCount;
    })) << got.size() << " of " << kCount;
    // The wait ends at 100 or more, so this also catches a message that was delivered twice by
    // then.
    ASSERT_EQ(got.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) {
      EXPECT_EQ(got[i].bytes, Framed(100, {uint8_t(i), uint8_t(i * 3)}));  // loopback keeps the order
      EXPECT_TRUE(SameAddress(got[i].source, a.endpoint.GetLocalAddress()));
    }
    communicator.RemoveEndpoint(&a.endpoint);
    communicator.RemoveEndpoint(&a.endpoint);  // not listed any more: nothing changes
    EXPECT_EQ(communicator.GetEndpointCount(), 1u);
    communicator.RemoveEndpoint(&b.endpoint);
  }
  EXPECT_EQ(GetLivePacketCount(), before);
}

TEST(NetworkCommunicatorTest, ServesAtMostFourEndpointsAndRunsUnderItsName) {
  NetworkCommunicator communicator;
  LoopbackPeer peers[5];
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(peers[i].Open());
    EXPECT_TRUE(communicator.AddEndpoint(&peers[i].endpoint));
  }
  ASSERT_TRUE(peers[4].Open());
  EXPECT_FALSE(communicator.AddEndpoint(&peers[4].endpoint));
  EXPECT_FALSE(communicator.AddEndpoint(nullptr));
  bool named = false;
  // The trailing comma is part of the name being compared.
  for (const KCORE::RegisteredThread& t : KCORE::GetRegisteredThreads()) named |= t.name == "NetworkCommunicator,";
  EXPECT_TRUE(named);
  // The peers are declared after the communicator and so are destroyed before it. Left in the
  // list, their endpoints would still be in use by the thread after they were gone.
  for (int i = 0; i < 4; ++i) communicator.RemoveEndpoint(&peers[i].endpoint);
  EXPECT_EQ(communicator.GetEndpointCount(), 0u);
}

// The other process of the two-process exchange: started by the test below
// with the port to talk to; skipped when run on its own.
TEST(NetworkProcessTest, EchoPeerChild) {
  const char* port = std::getenv("KNET_ECHO_PEER_PORT");
  if (!port) GTEST_SKIP() << "run by TwoProcessesExchangeFramedMessages";
  const NetAddress parent = MakeLoopbackAddress(uint16_t(std::atoi(port)));
  LoopbackPeer self;
  ASSERT_TRUE(self.Open());
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&self.endpoint));
  constexpr int kCount = 20;
  // The parent's test expects exactly these 20 payloads, so the count and the 0x5A must stay the
  // same in both tests.
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(self.Queue(parent, Framed(100, {uint8_t(i), 0x5A})));
  communicator.Wake();
  std::vector<ReceivedMessage> got;
  ASSERT_TRUE(WaitUntil([&] {
    DrainMessages(self.buffer, got);
    return got.size() >= kCount;
  }));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i].bytes, Framed(101, {uint8_t(i), 0x5A}));
  communicator.RemoveEndpoint(&self.endpoint);
}

TEST(NetworkProcessTest, TwoProcessesExchangeFramedMessages) {
  LoopbackPeer self;
  // Opened before the child starts, so the child's first datagrams already have a socket to arrive
  // at.
  ASSERT_TRUE(self.Open());
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&self.endpoint));

  std::vector<std::string> env;
  // The child runs one test whatever filter, shard or output this run has.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "GTEST_", 6) != 0) env.emplace_back(*e);
  }
  env.push_back("KNET_ECHO_PEER_PORT=" + std::to_string(GetPort(self.endpoint.GetLocalAddress())));
  env.push_back("GTEST_FILTER=NetworkProcessTest.EchoPeerChild");
  std::vector<char*> envp;
  // Pointers are taken only once env is complete: a later push_back could move the strings and
  // leave these dangling.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=NetworkProcessTest.EchoPeerChild";
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  // Starts a second copy of this test program. posix_spawn returns an error number instead of
  // setting errno, so 0 means success.
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);

  // Echo every kind-100 message back as kind 101 until 20 have come.
  std::vector<ReceivedMessage> got;
  const bool all = WaitUntil([&] {
    // DrainMessages appends to got, so the entries from this index on are the new ones and each is
    // echoed once.
    size_t seen = got.size();
    DrainMessages(self.buffer, got);
    for (size_t i = seen; i < got.size(); ++i) {
      // Works on a copy, because got must keep kind 100 for the comparison at the end. Only the
      // kind byte changes; the length and payload go back as they came.
      std::vector<uint8_t> echo = got[i].bytes;
      echo[0] = 101;
      self.Queue(got[i].source, echo);
    }
    if (got.size() != seen) communicator.Wake();
    return got.size() >= 20;
  });
  int status = 0;
  // Waits for the child while the endpoint is still served, so the last echoes can go out. It also
  // comes before the check of all, which would end the test on failure and leave the child
  // unreaped.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(all) << got.size() << " of 20 messages came";
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. A failed
  // check in the child makes its exit status nonzero.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the echo peer failed: status " << status;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i].bytes, Framed(100, {uint8_t(i), 0x5A}));
  communicator.RemoveEndpoint(&self.endpoint);
}

}  // namespace
