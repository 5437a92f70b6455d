#include "knet/datagram/PlayerBuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "knet/DatagramTestSupport.h"

namespace {

using namespace NETWORK;
using knet_test::DatagramBytes;
using knet_test::DatagramSpec;
using knet_test::ReceivePacketOf;

class PlayerBufferTest : public ::testing::Test {
 protected:
  PlayerBufferTest() : peer(nullptr, 2, &record, nullptr, 10000, record, 0) {}

  void Receive(DatagramSpec spec, uint32_t now = 1000) {
    const std::vector<uint8_t> bytes = DatagramBytes(spec);
    Packet* p = ReceivePacketOf(bytes);
    ASSERT_TRUE(SetReceivedLength(p, uint32_t(bytes.size())));
    peer.ReceivePacket(p, -1, now);
  }
  void ReceiveSequence(uint16_t sequence, std::vector<uint8_t> payload = {}) {
    DatagramSpec s;
    s.sequence = sequence;
    s.payload = std::move(payload);
    Receive(s);
  }
  std::vector<std::vector<uint8_t>> Delivered() {
    std::vector<std::vector<uint8_t>> out;
    while (const uint8_t* m = peer.NextOrderedMessage()) out.emplace_back(m, m + m[1] + 2);
    while (const uint8_t* m = peer.GetReceiveRing().Next()) out.emplace_back(m, m + m[1] + 2);
    return out;
  }
  static std::vector<uint8_t> Frame(uint32_t number, std::vector<std::vector<uint8_t>> messages) {
    std::vector<uint8_t> b{kKindFrameMarker, 1, uint8_t(number)};
    for (auto& m : messages) b.insert(b.end(), m.begin(), m.end());
    b.push_back(0);
    return b;
  }

  EndpointRecord record{};
  PlayerBuffer peer;
};

TEST_F(PlayerBufferTest, SequenceWindowAndMask) {
  for (uint16_t s : {0, 1, 2, 4}) ReceiveSequence(s);
  ReceiveSequence(5);
  EXPECT_EQ(peer.GetHighestDatagramReceived(), 5u);
  const uint32_t mask = peer.GetReceivedMask();
  EXPECT_EQ(mask & 1u, 1u);
  const uint32_t stale = peer.GetStaleDatagrams();
  ReceiveSequence(3, {20, 1, 33});  // late but inside: processed, not fresh
  EXPECT_EQ(peer.GetReceivedMask() & 4u, 4u);
  EXPECT_EQ(peer.GetStaleDatagrams(), stale + 1);
  EXPECT_EQ(Delivered().size(), 1u);
  ReceiveSequence(3, {20, 1, 33});  // a copy: dropped whole
  ReceiveSequence(5, {20, 1, 33});
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(peer.GetDuplicateDatagrams(), 2u);
  ReceiveSequence(45);
  EXPECT_EQ(peer.GetReceivedMask(), 1u);  // a jump of 40
  ReceiveSequence(31, {20, 1, 34});       // 14 behind: too old
  EXPECT_TRUE(Delivered().empty());
  ReceiveSequence(45 + 0x5000, {20, 1, 35});  // outside the window
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(peer.GetHighestDatagramReceived(), 45u);
}

TEST_F(PlayerBufferTest, FramesAreDeliveredInOrderOnceAndOnlyInsideTheWindow) {
  const std::vector<uint8_t> m0{20, 1, 0}, m1{20, 1, 1}, m31{20, 1, 31}, m32{20, 1, 32};
  ReceiveSequence(1, Frame(32, {m32}));  // base + 32: neither stored nor acknowledged
  ReceiveSequence(2, Frame(31, {m31}));  // base + 31: waits for the frames before it
  ReceiveSequence(3, Frame(1, {m1}));
  EXPECT_TRUE(Delivered().empty());
  ReceiveSequence(4, Frame(1, {m1}));  // a repeat: acknowledged again, not stored twice
  std::vector<uint8_t> both = Frame(0, {m0});
  ReceiveSequence(5, both);
  const auto delivered = Delivered();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], m0);
  EXPECT_EQ(delivered[1], m1);
}

// Resent copies of frames arrive faster than acknowledgements leave: every
// frame received must still be acknowledged, and each only once per datagram.
TEST_F(PlayerBufferTest, RepeatedFramesDoNotPushOutWaitingAcknowledgements) {
  std::vector<uint8_t> first, repeats;
  for (uint32_t f = 0; f < 30; ++f) {
    const std::vector<uint8_t> frame = Frame(f, {{20, 1, uint8_t(f)}});
    first.insert(first.end(), frame.begin(), frame.end());
    if (f >= 10) repeats.insert(repeats.end(), frame.begin(), frame.end());
  }
  ReceiveSequence(1, first);
  for (uint16_t s = 2; s < 6; ++s) ReceiveSequence(s, repeats);  // 80 more copies
  EXPECT_EQ(Delivered().size(), 30u);
  peer.connected = peer.direct = true;
  peer.GetController().Refill(1000);
  peer.GetController().tokens = 16384;
  Packet* p = peer.BuildPacket(1000, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  std::vector<int> acks(256, 0);
  p->readPosition = 0;
  while (const uint8_t* m = NextMessage(p)) {
    if (m[0] == kKindFrameAck) ++acks[m[2]];
  }
  ReleaseDatagram(p);
  for (uint32_t f = 0; f < 256; ++f) EXPECT_EQ(acks[f], f < 30 ? 1 : 0) << "frame " << f;
  // Once sent, a frame's acknowledgement is queued again for its next copy.
  ReceiveSequence(6, Frame(3, {{20, 1, 3}}));
  peer.GetController().tokens = 16384;
  p = peer.BuildPacket(1000, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  int again = 0;
  p->readPosition = 0;
  while (const uint8_t* m = NextMessage(p)) again += m[0] == kKindFrameAck && m[2] == 3;
  ReleaseDatagram(p);
  EXPECT_EQ(again, 1);
}

// Entries whose lengths are too short for their kind, and a known peer's
// join request, end the datagram; nothing after them is taken.
TEST_F(PlayerBufferTest, MalformedEntriesEndTheDatagram) {
  const std::vector<uint8_t> after{20, 1, 9};
  struct Case {
    std::vector<uint8_t> entry;
  };
  const Case cases[] = {
      {{kKindFrameAck, 0}},  {{kKindFrameMarker, 0}}, {{kKindClockEcho, 3, 1, 2, 3}},
      {{kKindHandshake, 2, 0, 0}}, {{kKindJoinRequest, 1, 0}}, {{kKindFrameMarker, 1, 0, 30, 200, 1}},
  };
  uint16_t sequence = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> payload = c.entry;
    payload.insert(payload.end(), after.begin(), after.end());
    ReceiveSequence(sequence++, payload);
    for (const auto& m : Delivered()) EXPECT_NE(m, after);
  }
  EXPECT_FALSE(peer.closed);
}

TEST_F(PlayerBufferTest, SilenceClosesAConnectedPeer) {
  peer.connected = peer.direct = true;
  peer.Tick(4999);
  EXPECT_FALSE(peer.closed);
  peer.Tick(2);
  EXPECT_TRUE(peer.closed);
}

// The silence a peer has kept reads the same before and after its countdown
// runs out, whether or not the silence closes it.
TEST_F(PlayerBufferTest, TimeSinceLastDatagramKeepsCountingPastTheSilenceLimit) {
  EXPECT_EQ(peer.TimeSinceLastDatagram(), 0u);
  peer.Tick(1200);
  EXPECT_EQ(peer.TimeSinceLastDatagram(), 1200u);
  peer.Tick(4800);  // still connecting: the silence does not close it
  EXPECT_FALSE(peer.closed);
  EXPECT_EQ(peer.TimeSinceLastDatagram(), 6000u);
  peer.Tick(60000);
  EXPECT_EQ(peer.TimeSinceLastDatagram(), 35000u);
  ReceiveSequence(1);
  EXPECT_EQ(peer.TimeSinceLastDatagram(), 0u);
  peer.connected = peer.direct = true;
  peer.Tick(5001);
  EXPECT_TRUE(peer.closed);
  EXPECT_EQ(peer.TimeSinceLastDatagram(), 5001u);
}

}  // namespace

namespace {

using NETWORK::PlayerBuffer;

struct AssemblyPeer {
  EndpointRecord record{};
  PlayerBuffer peer{nullptr, 2, &record, nullptr, 10000, record, 0};
  AssemblyPeer() {
    peer.connected = peer.direct = true;
    peer.GetController().Refill(1000);  // the first refill only starts the clock
  }
  Packet* Build(int32_t tokens) {
    peer.GetController().tokens = tokens;
    return peer.BuildPacket(1000, nullptr, nullptr);
  }
};

TEST(DatagramAssemblyTest, BudgetThreshold) {
  AssemblyPeer a;
  EXPECT_EQ(a.Build(1823), nullptr);  // 227 bytes − 28 < 200
  Packet* p = a.Build(1824);
  ASSERT_NE(p, nullptr);
  // A connected peer's datagram is filled to its budget: 200 bytes.
  EXPECT_EQ(p->payloadLength + 37u, 200u);
  EXPECT_EQ(ReadLE16(p->data + kOffsetSequence), 0);
  ReleaseDatagram(p);
  EXPECT_EQ(a.peer.GetController().tokens, 0);  // the datagram spent its budget exactly
}

TEST(DatagramAssemblyTest, ReliableMessagesGoTwoToAFrameAtMost32InFlight) {
  AssemblyPeer a;
  std::vector<uint8_t> m(102, 7);
  m[0] = 40;
  m[1] = 100;
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(a.peer.QueueReliable(m.data()));
  Packet* p = a.Build(16384);
  ASSERT_NE(p, nullptr);
  ReleaseDatagram(p);
  EXPECT_EQ(a.peer.GetFramesInFlight(), 20u);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(a.peer.QueueReliable(m.data()));
  ReleaseDatagram(a.Build(16384));
  EXPECT_EQ(a.peer.GetFramesInFlight(), 32u);
  EXPECT_EQ(a.peer.GetNextFrame(), 32u);
  EXPECT_FALSE(a.peer.IsReliableIdle());
}

TEST(DatagramAssemblyTest, ADisconnectGoesOutAndClosesThePeer) {
  AssemblyPeer a;
  const uint8_t disconnect[2] = {kKindDisconnect, 0};
  ASSERT_TRUE(a.peer.QueueUnreliable(disconnect));
  Packet* p = a.Build(4000);
  ASSERT_NE(p, nullptr);
  p->readPosition = 0;
  bool found = false;
  while (const uint8_t* m = NextMessage(p)) found |= m[0] == kKindDisconnect;
  EXPECT_TRUE(found);
  ReleaseDatagram(p);
  EXPECT_TRUE(a.peer.closed);
  EXPECT_EQ(a.Build(4000), nullptr);
}

}  // namespace
