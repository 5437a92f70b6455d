// The UDP endpoint's batches, driven as the communicator drives them: a
// receive pass takes no more than the communicator delivers, what it leaves
// comes with the next pass, datagrams larger than a packet are skipped, and
// every packet is back when the endpoint closes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "knet/NetTestSupport.h"
#include "knet/transport/NetworkPacket.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using namespace NETWORK;

struct RawSender {
  int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  ~RawSender() { ::close(socket); }
  void Send(const NetAddress& to, uint32_t size, uint8_t tag) {
    std::vector<uint8_t> bytes(size, tag);
    ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
};

// One receive pass: as many datagrams as the endpoint gives, at most 20.
std::vector<uint8_t> Pass(UdpEndpoint& endpoint, uint32_t* lengthOfFirst = nullptr) {
  std::vector<uint8_t> tags;
  endpoint.TakeCompletedPacket();
  NetAddress source{};
  uint32_t length = 0;
  if (NetworkPacket* p = endpoint.NextReceivedPacket(&source, &length)) {
    tags.push_back(p->data[0]);
    ReleasePacket(p);
  }
  while (tags.size() < 20) {
    NetworkPacket* p = CreatePacket(kReceivePacketCapacity);
    if (!endpoint.ReceiveInto(p, &source, &length)) break;
    if (tags.empty() && lengthOfFirst) *lengthOfFirst = length;
    tags.push_back(p->data[0]);
    ReleasePacket(p);
  }
  return tags;
}

TEST(UdpEndpointTest, ReceivePassesTakeTwentyAtMostAndSkipOversizedDatagrams) {
  const uint32_t before = GetLivePacketCount();
  {
    UdpEndpoint endpoint;
    ASSERT_TRUE(endpoint.Open(MakeLoopbackAddress(0)));
    RawSender sender;
    sender.Send(endpoint.GetLocalAddress(), 3000, 0xEE);  // larger than any packet
    for (uint8_t i = 0; i < 25; ++i) sender.Send(endpoint.GetLocalAddress(), 40 + i, i);
    std::vector<uint8_t> all;
    uint32_t first = 0;
    ASSERT_TRUE(knet_test::WaitUntil([&] {
      const std::vector<uint8_t> pass = Pass(endpoint, all.empty() ? &first : nullptr);
      EXPECT_LE(pass.size(), 20u);
      all.insert(all.end(), pass.begin(), pass.end());
      return all.size() >= 25;
    }));
    ASSERT_EQ(all.size(), 25u);
    EXPECT_EQ(first, 40u);
    for (uint8_t i = 0; i < 25; ++i) EXPECT_EQ(all[i], i);
    EXPECT_TRUE(Pass(endpoint).empty());
    EXPECT_EQ(endpoint.GetReceivedCount(), 25u);
  }
  EXPECT_EQ(GetLivePacketCount(), before);
}

// Packets handed to the endpoint leave when the pass ends, in order; a
// batch that fills up leaves at once.
TEST(UdpEndpointTest, SendsLeaveInBatchesInOrder) {
  const uint32_t before = GetLivePacketCount();
  {
    UdpEndpoint from, to;
    ASSERT_TRUE(from.Open(MakeLoopbackAddress(0)));
    ASSERT_TRUE(to.Open(MakeLoopbackAddress(0)));
    for (uint32_t i = 0; i < 40; ++i) {
      NetworkPacket* p = CreatePacket(kSendPacketCapacity);
      const uint8_t message[3] = {100, 1, uint8_t(i)};
      AppendMessage(p, message, 3);
      WritePacketHeader(p, 1);
      from.SendPacket(p, to.GetLocalAddress());
    }
    EXPECT_EQ(from.GetSentCount(), 32u);  // one full batch so far
    from.TakeCompletedPacket();
    EXPECT_EQ(from.GetSentCount(), 40u);
    std::vector<uint8_t> order;
    for (int pass = 0; pass < 3; ++pass) {
      to.TakeCompletedPacket();
      NetAddress source{};
      uint32_t length = 0;
      for (int i = 0; i < 20; ++i) {
        NetworkPacket* p = CreatePacket(kReceivePacketCapacity);
        if (!to.ReceiveInto(p, &source, &length)) break;
        order.push_back(p->data[kPacketHeaderBytes + 2]);
        ReleasePacket(p);
      }
    }
    ASSERT_EQ(order.size(), 40u);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(order[i], i);
  }
  EXPECT_EQ(GetLivePacketCount(), before);
}

}  // namespace
