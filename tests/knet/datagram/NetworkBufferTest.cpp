#include "knet/datagram/NetworkBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "knet/DatagramTestSupport.h"

namespace {

using namespace NETWORK;
using knet_test::DatagramBytes;
using knet_test::DatagramSpec;
using knet_test::EndpointPair;
using knet_test::ReceivePacketOf;
using knet_test::RelayConditions;

void Inject(NetworkBuffer& to, const std::vector<uint8_t>& bytes, const NetAddress& from, uint32_t length) {
  to.ReceivePacket(ReceivePacketOf(bytes), from, length);
}

std::vector<std::pair<int32_t, std::vector<uint8_t>>> Drain(NetworkBuffer& endpoint) {
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> out;
  SenderRecord sender;
  while (const uint8_t* m = endpoint.GetNextMessage(&sender)) {
    if (m[0] == kKindFiller || m[0] == kKindFrameAck || m[0] == kKindClockEcho || m[0] == kKindHandshake) continue;
    out.push_back({sender.peerId, std::vector<uint8_t>(m, m + m[1] + 2)});
  }
  return out;
}

TEST(NetworkBufferTest, PeersConnectByHandshake) {
  EndpointPair pair({});
  for (int i = 0; i < 50; ++i) pair.Step(10);
  EXPECT_TRUE(pair.A().FindPeer(pair.PeerBAtA())->connected);
  EXPECT_TRUE(pair.A().FindPeer(pair.PeerBAtA())->direct);
  EXPECT_TRUE(pair.B().FindPeer(pair.PeerAAtB())->connected);
  EXPECT_EQ(pair.A().GetDroppedDatagrams(), 0u);
}

// Datagrams the endpoint must drop before any peer sees them.
TEST(NetworkBufferTest, DropsMalformedAndMisaddressedDatagrams) {
  EndpointPair pair({});
  for (int i = 0; i < 50; ++i) pair.Step(10);
  DatagramSpec good;
  good.sender = EndpointPair::kIdentityB;
  good.receiver = EndpointPair::kIdentityA;
  good.flags = kControlFlag;
  good.payload = {kKindDisconnect, 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t length;
    NetAddress from;
  };
  std::vector<uint8_t> bytes = DatagramBytes(good);
  std::vector<uint8_t> longHeader = bytes;
  WriteLE16(longHeader.data() + 4, 775);
  std::vector<uint8_t> claimsMore = bytes;
  WriteLE16(claimsMore.data() + 4, uint16_t(35 + 10));
  std::vector<uint8_t> otherReceiver = bytes;
  WriteLE32(otherReceiver.data() + 14, 0x12345678);
  std::vector<uint8_t> badMagic = bytes;
  badMagic[3] = '1';
  const Case cases[] = {
      {"36 bytes", bytes, 36, pair.AddressB()},
      {"header length 775", longHeader, uint32_t(longHeader.size()), pair.AddressB()},
      {"claims more than received", claimsMore, uint32_t(claimsMore.size()), pair.AddressB()},
      {"another receiver", otherReceiver, uint32_t(otherReceiver.size()), pair.AddressB()},
      {"wrong magic", badMagic, uint32_t(badMagic.size()), pair.AddressB()},
      // A known identity from an address that is not that peer's: its
      // disconnect must not close the peer.
      {"spoofed sender", bytes, uint32_t(bytes.size()), MakeLoopbackAddress(3333)},
  };
  uint32_t dropped = pair.A().GetDroppedDatagrams();
  for (const Case& c : cases) {
    Inject(pair.A(), c.bytes, c.from, c.length);
    EXPECT_EQ(pair.A().GetDroppedDatagrams(), ++dropped) << c.name;
    EXPECT_FALSE(pair.A().FindPeer(pair.PeerBAtA())->closed) << c.name;
  }
  EXPECT_EQ(pair.A().GetAnonymousPeerCount(), 0u);
  // The same disconnect from the peer's own address is taken.
  Inject(pair.A(), bytes, pair.AddressB(), uint32_t(bytes.size()));
  EXPECT_TRUE(pair.A().FindPeer(pair.PeerBAtA())->closed);
}

TEST(NetworkBufferTest, AnUnknownSendersJoinRequestComesOnceFromAnAnonymousBuffer) {
  EndpointPair pair({});
  DatagramSpec join;
  join.sender = 0x77;
  join.receiver = EndpointPair::kIdentityA;
  join.flags = kControlFlag;
  join.payload.assign(79, 0);
  join.payload[0] = kKindJoinRequest;
  join.payload[1] = 77;
  join.payload.insert(join.payload.end(), {kKindDisconnect, 0});  // not for an anonymous buffer
  const std::vector<uint8_t> bytes = DatagramBytes(join);
  Inject(pair.A(), bytes, MakeLoopbackAddress(4444), uint32_t(bytes.size()));
  EXPECT_EQ(pair.A().GetAnonymousPeerCount(), 1u);
  SenderRecord sender;
  const uint8_t* m = pair.A().GetNextMessage(&sender);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[0], kKindJoinRequest);
  EXPECT_EQ(sender.peerId, -1);
  EXPECT_EQ(sender.endpoint.identity, 0x77u);
  EXPECT_EQ(pair.A().GetNextMessage(&sender), nullptr);
  EXPECT_EQ(pair.A().GetAnonymousPeerCount(), 0u);
}

TEST(NetworkBufferTest, ClosedPeersAreReportedUnlessSilent) {
  EndpointPair pair({});
  EndpointRecord other;
  other.identity = 0x99;
  const int32_t third = pair.A().AddPeer(other, -1, nullptr, nullptr, 1000);
  EXPECT_EQ(pair.A().AddPeer(other, -1, nullptr, nullptr, 1000), third);
  EXPECT_EQ(pair.A().AddPeer({.identity = 0x98}, 9, nullptr, nullptr, 1000), 9);
  EXPECT_EQ(pair.A().AddPeer({.identity = 0x97}, -1, nullptr, nullptr, 1000), 10);
  pair.A().ClosePeer(third, true);
  pair.A().CloseAll();
  std::map<int32_t, int> reported;
  SenderRecord sender;
  while (const uint8_t* m = pair.A().GetNextMessage(&sender)) {
    if (m[0] == kKindPeerLeft) ++reported[int32_t(ReadLE32(m + 2))];
  }
  EXPECT_EQ(reported.count(third), 0u);
  EXPECT_EQ(reported[pair.PeerBAtA()], 1);
  EXPECT_EQ(reported[9], 1);
  EXPECT_EQ(reported[10], 1);
  EXPECT_EQ(pair.A().GetKnownPeerCount(), 0u);
}

// A remote peer dropped by the endpoint: its peer-left message comes once,
// then its buffer goes with the frames it held in flight; what it (or any
// sender the endpoint does not know) sends afterwards reaches nobody and is
// never answered, and no buffers pile up for it.
TEST(NetworkBufferTest, ADroppedPeerIsReleasedAndItsDatagramsGoUnanswered) {
  EndpointPair pair({.delayMs = 20, .seed = 4});
  for (int i = 0; i < 50; ++i) pair.Step(10);
  ASSERT_TRUE(pair.A().FindPeer(pair.PeerBAtA())->connected);
  Drain(pair.A());
  Drain(pair.B());
  const uint32_t liveBefore = GetLiveDatagramCount();
  // Frames in flight to B that B never acknowledges.
  pair.SetLink({.lossPermille = 1000, .seed = 4});
  for (uint32_t i = 0; i < 20; ++i) {
    uint8_t m[40] = {41, 38};
    WriteLE32(m + 2, i);
    pair.A().SendTo(pair.PeerBAtA(), m, true);
  }
  for (int i = 0; i < 15; ++i) pair.Step(10);
  EXPECT_GT(GetLiveDatagramCount(), liveBefore);

  pair.A().ClosePeer(pair.PeerBAtA(), false);
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> left = Drain(pair.A());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].second[0], kKindPeerLeft);
  EXPECT_EQ(int32_t(ReadLE32(left[0].second.data() + 2)), pair.PeerBAtA());
  EXPECT_EQ(pair.A().GetKnownPeerCount(), 0u);
  EXPECT_EQ(pair.A().FindPeer(pair.PeerBAtA()), nullptr);
  EXPECT_EQ(GetLiveDatagramCount(), liveBefore) << "the dropped peer's frames were released";

  // B has not heard of it and goes on sending, reliable messages included.
  pair.SetLink({.delayMs = 20, .seed = 4});
  const uint64_t sentByA = pair.GetWireBytes(0);
  for (int i = 0; i < 300; ++i) {
    if (i % 10 == 0) {
      uint8_t m[6] = {41, 4};
      WriteLE32(m + 2, uint32_t(i));
      pair.B().SendTo(pair.PeerAAtB(), m, true);
      pair.B().SendTo(pair.PeerAAtB(), m, false);
    }
    pair.Step(10);
    EXPECT_TRUE(Drain(pair.A()).empty()) << i;
    EXPECT_EQ(pair.A().GetAnonymousPeerCount(), 0u) << i;
  }
  EXPECT_EQ(pair.GetWireBytes(0), sentByA) << "nothing answered";
  EXPECT_EQ(pair.A().GetKnownPeerCount(), 0u);

  // A sender never known, with a reliable frame in a regular datagram.
  DatagramSpec stranger;
  stranger.sender = 0x5151;
  stranger.receiver = EndpointPair::kIdentityA;
  stranger.sequence = 1;
  stranger.payload = {kKindFrameMarker, 1, 0, 41, 2, 1, 2, 0};
  const std::vector<uint8_t> bytes = DatagramBytes(stranger);
  Inject(pair.A(), bytes, MakeLoopbackAddress(5151), uint32_t(bytes.size()));
  EXPECT_TRUE(Drain(pair.A()).empty());
  EXPECT_EQ(pair.A().GetAnonymousPeerCount(), 0u);
  NetAddress to{};
  pair.A().Update();
  EXPECT_EQ(pair.A().GetPacketToSend(&to), nullptr);
}

// Reliable messages both ways over a link with 5 % loss, 50 ± 20 ms delay,
// 1 % duplicates and reordering, on a simulated clock: every reliable
// message arrives once and in order; unreliable ones arrive at most once.
TEST(NetworkBufferTest, ReliableChannelSurvivesALossyLink) {
  RelayConditions link{.lossPermille = 50, .duplicatePermille = 10, .reorderPermille = 20,
                       .delayMs = 50, .jitterMs = 20, .seed = 2024};
  EndpointPair pair(link);
  constexpr uint32_t kMessages = 400;
  uint32_t queued = 0;
  std::vector<uint32_t> reliableAt[2];
  std::map<uint32_t, int> unreliableAt[2];
  // Unreliable messages go out only in the room the frames leave, so the
  // exchange runs on a while after the last reliable message came.
  int afterwards = 300;
  for (int step = 0; step < 6000 && afterwards > 0; ++step) {
    if (step > 20 && afterwards > 100) {
      uint8_t m[8] = {41, 6};
      WriteLE32(m + 2, uint32_t(step));
      pair.A().SendTo(pair.PeerBAtA(), m, false);
      pair.B().SendTo(pair.PeerAAtB(), m, false);
    }
    if (queued < kMessages && step > 20) {
      for (int k = 0; k < 4 && queued < kMessages; ++k, ++queued) {
        uint8_t m[8] = {40, 6};
        WriteLE32(m + 2, queued);
        pair.A().SendTo(pair.PeerBAtA(), m, true);
        pair.B().SendTo(pair.PeerAAtB(), m, true);
      }
    }
    pair.Step(10);
    for (int side = 0; side < 2; ++side) {
      for (const auto& [peer, m] : Drain(side == 0 ? pair.B() : pair.A())) {
        ASSERT_NE(m[0], kKindPeerLeft);
        if (m[0] == 40) reliableAt[side].push_back(ReadLE32(m.data() + 2));
        if (m[0] == 41) ++unreliableAt[side][ReadLE32(m.data() + 2)];
      }
    }
    if (reliableAt[0].size() == kMessages && reliableAt[1].size() == kMessages) --afterwards;
  }
  for (int side = 0; side < 2; ++side) {
    ASSERT_EQ(reliableAt[side].size(), kMessages) << side;
    for (uint32_t i = 0; i < kMessages; ++i) ASSERT_EQ(reliableAt[side][i], i);
    EXPECT_GT(unreliableAt[side].size(), 0u);
    for (const auto& [n, count] : unreliableAt[side]) EXPECT_EQ(count, 1) << n;
  }
  EXPECT_GT(pair.GetDelivered(), 0u);
}

}  // namespace

namespace {

// Over a link of 40,000 bits per second with 20 ms of delay, the sender's
// rate settles just below the link's (probing while the echoed delay stays
// low, cutting to about four fifths when the queue builds); when the link
// narrows to 20,000 the sender backs off to it.
TEST(BandwidthControlTest, FollowsTheLinkRate) {
  EndpointPair pair({.delayMs = 20, .seed = 1});
  for (const uint32_t link : {40000u, 20000u}) {
    pair.SetBottleneck(link);
    for (int step = 0; step < 1000; ++step) pair.Step(10);  // 10 s to settle
    const uint64_t before = pair.GetWireBytes(0);
    for (int step = 0; step < 3000; ++step) pair.Step(10);  // 30 s measured
    const double rate = double(pair.GetWireBytes(0) - before) * 8.0 / 30.0;
    EXPECT_GT(rate, 0.8 * link) << link;
    EXPECT_LT(rate, 1.02 * link) << link;  // more would only queue
    EXPECT_LT(pair.A().FindPeer(pair.PeerBAtA())->GetController().GetRate(), 1.5f * float(link)) << link;
    EXPECT_FALSE(pair.A().FindPeer(pair.PeerBAtA())->closed);
  }
}

}  // namespace

namespace {

// On the relay's conditions (50 ms of delay with a few milliseconds of
// jitter, duplicates and reordering) behind a link of limited rate, the
// sender holds the link's rate within 10 % over 30 s once the controller
// has found it (its ceiling comes down from the maximum over the first
// minute); when the link narrows it backs off, and the queue does not grow
// without end.
TEST(BandwidthControlTest, HoldsTheLinkRateOnTheRelayAndBacksOffWhenItNarrows) {
  const RelayConditions relay{.duplicatePermille = 10, .reorderPermille = 20, .delayMs = 50, .jitterMs = 5, .seed = 7};
  for (const uint32_t link : {16000u, 24000u, 32000u, 40000u, 48000u}) {
    EndpointPair pair(relay);
    pair.SetBottleneck(link);
    for (int step = 0; step < 6000; ++step) pair.Step(10);  // 60 s to settle
    const uint64_t before = pair.GetWireBytes(0);
    for (int step = 0; step < 3000; ++step) pair.Step(10);  // 30 s measured
    const double rate = double(pair.GetWireBytes(0) - before) * 8.0 / 30.0;
    EXPECT_GT(rate, 0.9 * link) << link;
    EXPECT_LT(rate, 1.02 * link) << link;
    PlayerBuffer* peer = pair.A().FindPeer(pair.PeerBAtA());
    ASSERT_NE(peer, nullptr);
    // Narrower, to below half of the rate reached (the floor of the rate is
    // 12,288 bits per second): more delay at once, then back to the link.
    const uint32_t narrow = 16000;
    if (link <= narrow) continue;
    pair.SetBottleneck(narrow);
    for (int step = 0; step < 1000; ++step) pair.Step(10);
    const uint64_t later = pair.GetWireBytes(0);
    for (int step = 0; step < 3000; ++step) pair.Step(10);
    const double backedOff = double(pair.GetWireBytes(0) - later) * 8.0 / 30.0;
    EXPECT_LT(backedOff, 1.02 * narrow) << link;
    EXPECT_GT(backedOff, 0.6 * narrow) << link;
    EXPECT_LT(pair.B().FindPeer(pair.PeerAAtB())->GetDelayTracker().EchoValue(), 1000) << link;
    EXPECT_FALSE(peer->closed) << link;
  }
}

// Through ±20 ms of jitter (50 ms of delay) the sender holds a narrow link
// within 10 % over 30 s. On wider links the delay-slope test reads the
// jitter as rising delay in about one period in four and takes 10 % off, so
// the rate settles below the link, well above the floor; these bounds keep
// it there. When the one-way delay then grows by 200 ms the sender backs off
// at once to its floor, and comes back once the delay stays.
TEST(BandwidthControlTest, HoldsTheLinkRateThroughJitterAndBacksOffWhenDelayGrows) {
  const RelayConditions relay{.delayMs = 50, .jitterMs = 20, .seed = 5};
  struct Case {
    uint32_t link;
    double held;  // least share of the link over 30 s
  } const cases[] = {{16000, 0.9}, {24000, 0.8}, {40000, 0.7}};
  for (const Case& c : cases) {
    EndpointPair pair(relay);
    pair.SetBottleneck(c.link);
    for (int step = 0; step < 6000; ++step) pair.Step(10);  // 60 s to settle
    const uint64_t before = pair.GetWireBytes(0);
    for (int step = 0; step < 3000; ++step) pair.Step(10);  // 30 s measured
    const double rate = double(pair.GetWireBytes(0) - before) * 8.0 / 30.0;
    EXPECT_GT(rate, c.held * c.link) << c.link;
    EXPECT_LT(rate, 1.02 * c.link) << c.link;
    PlayerBuffer* peer = pair.A().FindPeer(pair.PeerBAtA());
    ASSERT_NE(peer, nullptr);
    const float held = peer->GetController().GetRate();
    RelayConditions slower = relay;
    slower.delayMs = 250;
    pair.SetLink(slower);
    float lowest = held;
    for (int step = 0; step < 300; ++step) {
      pair.Step(10);
      lowest = std::min(lowest, peer->GetController().GetRate());
    }
    EXPECT_LE(lowest, 12288.0f) << c.link;  // the floor of a connected peer
    if (c.link > 16000) EXPECT_LT(lowest, 0.8f * held) << c.link;
    for (int step = 0; step < 6000; ++step) pair.Step(10);
    const uint64_t later = pair.GetWireBytes(0);
    for (int step = 0; step < 3000; ++step) pair.Step(10);
    const double recovered = double(pair.GetWireBytes(0) - later) * 8.0 / 30.0;
    EXPECT_GT(recovered, 0.6 * c.link) << c.link;
    EXPECT_LT(recovered, 1.02 * c.link) << c.link;
    EXPECT_FALSE(peer->closed) << c.link;
  }
}

}  // namespace

namespace {

struct EchoLog {
  std::vector<int32_t> senders;
  std::vector<uint32_t> networkTimes;
};

void RecordEcho(void* context, const uint8_t* echo, const SenderRecord& sender) {
  auto* log = static_cast<EchoLog*>(context);
  log->senders.push_back(sender.peerId);
  log->networkTimes.push_back(ReadLE32(echo + 8));
}

// Clock echoes come back with the round trip of the link and reach the
// endpoint's hook with the sender, carrying the echoing side's clock.
TEST(NetworkBufferTest, ClockEchoesMeasureTheRoundTripAndReachTheHook) {
  EndpointPair pair({.delayMs = 40, .seed = 3});
  EchoLog log;
  pair.A().SetClockEchoHook(RecordEcho, &log);
  for (int step = 0; step < 300; ++step) pair.Step(10);
  ASSERT_FALSE(log.senders.empty());
  for (int32_t s : log.senders) EXPECT_EQ(s, pair.PeerBAtA());
  EXPECT_GT(log.networkTimes.back(), 100000u);
  EXPECT_LE(log.networkTimes.back(), pair.Now());
  const PlayerBuffer* peer = pair.A().FindPeer(pair.PeerBAtA());
  EXPECT_GE(peer->GetRtt(), 80);   // 40 ms each way
  EXPECT_LE(peer->GetRtt(), 100);  // plus at most a service step each way
  EXPECT_NEAR(peer->smoothedRtt, 80.0f, 20.0f);
}

}  // namespace

namespace {

// A relay request from peer B for peer 7 leaves for 7's address and
// identity, marked relayed and naming B; a full relay queue drops its oldest.
TEST(NetworkBufferTest, RelaysForAnotherPeer) {
  EndpointPair pair({});
  EndpointRecord seven;
  seven.identity = 0x7777;
  seven.addresses[0] = 0x7F000001;
  seven.ports[0] = 7000;
  ASSERT_EQ(pair.A().AddPeer(seven, 7, &seven, nullptr, 10000), 7);
  auto request = [&](uint32_t tag) {
    DatagramSpec s;
    s.sender = EndpointPair::kIdentityB;
    s.receiver = EndpointPair::kIdentityA;
    s.flags = kRelayRequestFlag;
    s.relayPeer = 7;
    s.sequence = uint16_t(tag);
    s.payload = {20, 4, uint8_t(tag), uint8_t(tag >> 8), 0, 0};
    const std::vector<uint8_t> bytes = DatagramBytes(s);
    Inject(pair.A(), bytes, pair.AddressB(), uint32_t(bytes.size()));
  };
  request(1);
  EXPECT_EQ(pair.A().GetRelayQueueCount(), 1u);
  NetAddress to{};
  Packet* p = pair.A().GetPacketToSend(&to);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetPort(to), 7000);
  EXPECT_EQ(ReadLE32(p->data + kOffsetReceiver), 0x7777u);
  EXPECT_EQ(ReadLE16(p->data + kOffsetRelayPeer), uint16_t(pair.PeerBAtA()));
  EXPECT_EQ(p->data[kOffsetFlags] & (kRelayedFlag | kRelayRequestFlag), kRelayedFlag);
  ReleaseDatagram(p);
  for (uint32_t i = 0; i < NetworkBuffer::kRelayQueueSize + 1; ++i) request(100 + i);
  EXPECT_EQ(pair.A().GetRelayQueueCount(), NetworkBuffer::kRelayQueueSize);
  p = pair.A().GetPacketToSend(&to);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Payload()[2], uint8_t(101));  // the oldest, 100, was pushed out
  ReleaseDatagram(p);
  // A relay request from an address that is not the sender's is not taken.
  const uint32_t queued = pair.A().GetRelayQueueCount();
  DatagramSpec s;
  s.sender = EndpointPair::kIdentityB;
  s.receiver = EndpointPair::kIdentityA;
  s.flags = kRelayRequestFlag;
  s.relayPeer = 7;
  const std::vector<uint8_t> bytes = DatagramBytes(s);
  Inject(pair.A(), bytes, MakeLoopbackAddress(9999), uint32_t(bytes.size()));
  EXPECT_EQ(pair.A().GetRelayQueueCount(), queued);
}

}  // namespace

namespace {

// A frame's acknowledgement comes back with the receiver's next datagram,
// up to a datagram interval after the round trip: on a link that loses
// nothing, no frame is sent twice, and every message still arrives in order.
TEST(NetworkBufferTest, FramesAreNotResentWhileTheirAcknowledgementIsOnItsWay) {
  for (const uint32_t delay : {5u, 20u, 60u}) {
    EndpointPair pair({.delayMs = delay, .seed = 11});
    for (int step = 0; step < 100; ++step) pair.Step(10);
    uint32_t queued = 0;
    std::vector<uint32_t> received;
    for (int step = 0; step < 800; ++step) {
      if (step < 600 && step % 3 == 0) {
        uint8_t m[6] = {40, 4};
        WriteLE32(m + 2, queued++);
        pair.A().SendTo(pair.PeerBAtA(), m, true);
      }
      pair.Step(10);
      for (const auto& [peer, m] : Drain(pair.B())) {
        if (m[0] == 40) received.push_back(ReadLE32(m.data() + 2));
      }
      Drain(pair.A());
    }
    ASSERT_EQ(received.size(), queued) << delay;
    for (uint32_t i = 0; i < queued; ++i) ASSERT_EQ(received[i], i) << delay;
    const PlayerBuffer* peer = pair.A().FindPeer(pair.PeerBAtA());
    ASSERT_NE(peer, nullptr);
    EXPECT_GT(peer->GetNextFrame(), 40u) << delay;
    EXPECT_EQ(peer->GetResentFrames(), 0u) << delay;
    EXPECT_TRUE(peer->IsReliableIdle()) << delay;
  }
}

// A lane with a backlog of 250-byte messages for one peer, each handed out
// once.
class BacklogLane final : public DatagramLane {
 public:
  BacklogLane(int32_t peer, int count) : peer_(peer), left_(count) {}
  const uint8_t* NextLaneMessage(int32_t peerId, uint32_t room, uint32_t) override {
    if (peerId != peer_ || left_ == 0 || room < sizeof message_) return nullptr;
    message_[0] = 0x41;
    message_[1] = sizeof message_ - 2;
    WriteLE32(message_ + 2, uint32_t(next_++));
    --left_;
    return message_;
  }
  bool IsLaneWaiting(int32_t peerId, uint32_t) override { return peerId == peer_ && left_ > 0; }

 private:
  int32_t peer_;
  int left_;
  int next_ = 0;
  uint8_t message_[250] = {};
};

TEST(NetworkBufferTest, ALaneBacklogGoesAtThePaceOfItsRateNotOfTheSilenceInterval) {
  // 150 messages of 250 bytes (a loaded race's first lockstep frames) at a
  // lane rate of 384 kbit/s take about 0.8 s; at one datagram per 100 ms of
  // silence, or in datagrams sent as soon as the least budget allows (too
  // small for a message, filled with filler), they would take many seconds.
  for (const float rate : {98304.0f, 393216.0f}) {
    EndpointPair pair({.delayMs = 20, .seed = 5});
    for (int step = 0; step < 50; ++step) pair.Step(20);
    BacklogLane lane(pair.PeerBAtA(), 150);
    pair.A().Lock();
    pair.A().SetLane(&lane, rate);
    pair.A().Unlock();
    std::vector<uint32_t> received;
    uint32_t elapsed = 0;
    while (received.size() < 150 && elapsed < 20000) {
      pair.Step(20);
      elapsed += 20;
      for (const auto& [peer, m] : Drain(pair.B())) {
        if (m[0] == 0x41 && m.size() == 250) received.push_back(ReadLE32(m.data() + 2));
      }
    }
    ASSERT_EQ(received.size(), 150u) << rate;
    for (uint32_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], i) << rate;
    // Near the time the lane's floor allows for the messages (the datagrams'
    // own bytes and the link's delay besides); the controller may go faster.
    const double allowed = 150.0 * 250.0 * 8.0 / double(rate);
    EXPECT_LE(double(elapsed) / 1000.0, allowed * 1.5 + 0.2) << rate;
    pair.A().Lock();
    pair.A().SetLane(nullptr, 0.0f);
    pair.A().Unlock();
  }
}

// A lane whose first messages are prompt (they follow a stream's own pace),
// then one more that waits for the budget; 250 bytes each, numbered.
class PromptLane final : public DatagramLane {
 public:
  PromptLane(int32_t peer, int prompt) : peer_(peer), prompt_(prompt) {}
  const uint8_t* NextLaneMessage(int32_t peerId, uint32_t room, uint32_t) override {
    if (peerId != peer_ || prompt_ > 0 || !later_ || room < sizeof message_) return nullptr;
    later_ = false;
    return Make();
  }
  bool IsLaneWaiting(int32_t peerId, uint32_t) override { return peerId == peer_ && (prompt_ > 0 || later_); }
  bool IsLanePrompt(int32_t peerId) override { return peerId == peer_ && prompt_ > 0; }
  const uint8_t* NextPromptMessage(int32_t peerId, uint32_t room, uint32_t) override {
    if (!IsLanePrompt(peerId) || room < sizeof message_) return nullptr;
    --prompt_;
    return Make();
  }

 private:
  const uint8_t* Make() {
    message_[0] = 0x41;
    message_[1] = sizeof message_ - 2;
    WriteLE32(message_ + 2, uint32_t(next_++));
    return message_;
  }
  int32_t peer_;
  int prompt_;
  bool later_ = true;
  int next_ = 0;
  uint8_t message_[250] = {};
};

// A lane that says it has messages, prompt ones too, for a peer and never
// gives one (as one whose send window is full towards a machine that went
// away).
class StuckPromptLane final : public DatagramLane {
 public:
  explicit StuckPromptLane(int32_t peer) : peer_(peer) {}
  const uint8_t* NextLaneMessage(int32_t, uint32_t, uint32_t) override { return nullptr; }
  bool IsLaneWaiting(int32_t peerId, uint32_t) override { return peerId == peer_; }
  bool IsLanePrompt(int32_t peerId) override { return peerId == peer_; }
  const uint8_t* NextPromptMessage(int32_t, uint32_t, uint32_t) override { return nullptr; }

 private:
  int32_t peer_;
};

// Such a lane gets a datagram or two a pass on tokens owed, not datagrams
// without end: the network thread's pass, which takes datagrams until none
// is left, once never ended (and the thread never let go of the buffer).
TEST(NetworkBufferTest, APromptLaneWithNothingToOfferEndsThePass) {
  EndpointPair pair({.delayMs = 20, .seed = 6});
  for (int step = 0; step < 50; ++step) pair.Step(20);
  StuckPromptLane lane(pair.PeerBAtA());
  pair.A().Lock();
  pair.A().SetLane(&lane, 98304.0f);
  for (int pass = 0; pass < 3; ++pass) {
    pair.A().BeginSendPass();
    // As the lane does when it says it has a prompt message.
    pair.A().MakeDue(pair.PeerBAtA());
    int sent = 0;
    NetAddress to{};
    while (NetworkPacket* packet = pair.A().NextOutgoing(&to)) {
      ReleasePacket(packet);
      if (++sent > 1000) break;
    }
    EXPECT_LE(sent, 4) << "pass " << pass;
  }
  pair.A().SetLane(nullptr, 0.0f);
  pair.A().Unlock();
}

TEST(NetworkBufferTest, PromptLaneMessagesGoAtOnceAndWhatTheyOweIsBounded) {
  // 300 prompt messages (75 KB, a stream faster than real time) at a lane
  // rate of 96 kbit/s, which would take 6 s: they leave in the pass that
  // finds them, in datagrams of their own bytes (no filler to the budget).
  // What they owe holds back the budget's traffic no longer than a full
  // bucket takes to refill: the message after them waits a fraction of a
  // second, not the seconds the whole burst would have cost.
  const float rate = 98304.0f;
  EndpointPair pair({.delayMs = 20, .seed = 6});
  for (int step = 0; step < 50; ++step) pair.Step(20);
  PromptLane lane(pair.PeerBAtA(), 300);
  pair.A().Lock();
  pair.A().SetLane(&lane, rate);
  // As a lane does when it makes a prompt message.
  pair.A().MakeDue(pair.PeerBAtA());
  pair.A().Unlock();
  const uint64_t wireBefore = pair.GetWireBytes(0);
  std::vector<uint32_t> received;
  uint32_t elapsed = 0;
  uint32_t promptArrived = 0;
  while (received.size() < 301 && elapsed < 10000) {
    pair.Step(20);
    elapsed += 20;
    for (const auto& [peer, m] : Drain(pair.B())) {
      if (m[0] == 0x41 && m.size() == 250) received.push_back(ReadLE32(m.data() + 2));
    }
    if (promptArrived == 0 && received.size() >= 300) {
      promptArrived = elapsed;
      EXPECT_LT(double(pair.GetWireBytes(0) - wireBefore), 300.0 * 250.0 * 1.3);
    }
  }
  ASSERT_EQ(received.size(), 301u);
  for (uint32_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], i);
  EXPECT_LE(promptArrived, 60u);
  const double refillSeconds =
      double(PlayerBuffer::kMaxPromptDebt + (PlayerBuffer::kLaneBudget + PlayerBuffer::kIpUdpBytes) * 8) / rate;
  EXPECT_LE(double(elapsed - promptArrived) / 1000.0, refillSeconds + 0.1);
  pair.A().Lock();
  pair.A().SetLane(nullptr, 0.0f);
  pair.A().Unlock();
}

}  // namespace

namespace {

// Exchanges of a reliable message and its reliable answer over a 5 ms link
// in 2 s, and the datagrams both ends send in the idle second after.
struct PromptExchange {
  uint32_t exchanges = 0;
  uint64_t idleDatagrams = 0;
  uint32_t resentFrames = 0;
};

PromptExchange RunPromptExchange(bool prompt) {
  PromptExchange result;
  EndpointPair pair({.delayMs = 5, .seed = 3});
  for (int step = 0; step < 50; ++step) pair.Step(10);
  pair.A().SetPromptReliable(prompt);
  pair.B().SetPromptReliable(prompt);
  const uint8_t ask[3] = {40, 1, 0};
  pair.A().SendTo(pair.PeerBAtA(), ask, true);
  for (int step = 0; step < 1000; ++step) {
    pair.Step(2);
    for (const auto& [peer, m] : Drain(pair.B())) {
      if (m[0] != 40) continue;
      const uint8_t answer[3] = {41, 1, m[2]};
      pair.B().SendTo(pair.PeerAAtB(), answer, true);
    }
    for (const auto& [peer, m] : Drain(pair.A())) {
      if (m[0] != 41) continue;
      ++result.exchanges;
      const uint8_t next[3] = {40, 1, uint8_t(m[2] + 1)};
      pair.A().SendTo(pair.PeerBAtA(), next, true);
    }
  }
  // Let the last question and its answer settle, then stay idle.
  for (int step = 0; step < 100; ++step) {
    pair.Step(2);
    Drain(pair.A());
    Drain(pair.B());
  }
  const uint64_t before = pair.GetSentBy(0) + pair.GetSentBy(1);
  for (int step = 0; step < 500; ++step) {
    pair.Step(2);
    Drain(pair.A());
    Drain(pair.B());
  }
  result.idleDatagrams = pair.GetSentBy(0) + pair.GetSentBy(1) - before;
  result.resentFrames = pair.A().FindPeer(pair.PeerBAtA())->GetResentFrames() +
                        pair.B().FindPeer(pair.PeerAAtB())->GetResentFrames();
  return result;
}

TEST(NetworkBufferTest, PromptReliableMessagesCrossInRoundTripsAndAddNothingWhileIdle) {
  // Plain, each answer waits for the peer's next datagram (the silence
  // interval) and for the budget the last datagram's filler spent; prompt,
  // a question and its answer take about a round trip, and an idle link
  // carries no more than the plain one's keep-alive datagrams.
  const PromptExchange plain = RunPromptExchange(false);
  const PromptExchange prompt = RunPromptExchange(true);
  EXPECT_LT(plain.exchanges, 25u);
  EXPECT_GT(prompt.exchanges, 80u);
  EXPECT_LE(prompt.idleDatagrams, plain.idleDatagrams + 2);
  EXPECT_EQ(prompt.resentFrames, 0u);
}

}  // namespace

namespace {

TEST(NetworkBufferTest, APromptEndpointAsksAgainSoonWhenItsFirstConnectRequestIsLost) {
  // The far end comes up 50 ms after the first request (every datagram
  // before is lost): plain, the next request waits for the datagram
  // interval (100 ms) at least; prompt, it goes within the first doubled
  // interval.
  for (const bool prompt : {false, true}) {
    EndpointPair pair({.lossPermille = 1000});
    pair.A().SetPromptReliable(prompt);
    pair.B().SetPromptReliable(prompt);
    uint32_t elapsed = 0;
    for (; elapsed < 50; elapsed += 2) pair.Step(2);
    pair.SetLink({.delayMs = 5});
    const auto connected = [&] {
      return pair.A().FindPeer(pair.PeerBAtA())->connected && pair.B().FindPeer(pair.PeerAAtB())->connected;
    };
    for (; elapsed < 1000 && !connected(); elapsed += 2) pair.Step(2);
    if (prompt) {
      EXPECT_LE(elapsed, 50u + 2 * PlayerBuffer::kPromptRequestMs + 20u);
    } else {
      EXPECT_GE(elapsed, 100u);
    }
  }
}

}  // namespace

namespace {

TEST(NetworkBufferTest, APromptEndpointWhoseWindowWaitsForALostFrameDoesNotSendEveryPass) {
  // The oldest frame lost and the ones after it taken, the window spans its
  // whole width: nothing more can be cut into frames until the lost one is
  // acknowledged, so the queued messages are not prompt. Were they, every
  // pass would send a datagram with nothing new in it (a pass each
  // millisecond here: 271 datagrams for the 101 messages).
  EndpointPair pair({.delayMs = 10, .seed = 4});
  for (int step = 0; step < 50; ++step) pair.Step(10);
  pair.A().SetPromptReliable(true);
  pair.B().SetPromptReliable(true);
  pair.SetLink({.lossPermille = 1000});
  const uint8_t first[3] = {40, 1, 0};
  pair.A().SendTo(pair.PeerBAtA(), first, true);
  pair.Step(1);
  pair.SetLink({.delayMs = 10});
  std::vector<uint8_t> message(250, 0);
  message[0] = 40;
  message[1] = 248;
  for (int i = 1; i <= 100; ++i) {
    message[2] = uint8_t(i);
    pair.A().SendTo(pair.PeerBAtA(), message.data(), true);
  }
  const uint64_t before = pair.GetSentBy(0);
  uint32_t received = 0;
  uint32_t elapsed = 0;
  for (; received < 101 && elapsed < 5000; elapsed += 1) {
    pair.Step(1);
    for (const auto& [peer, m] : Drain(pair.B())) received += m[0] == 40 ? 1 : 0;
  }
  ASSERT_EQ(received, 101u);
  const uint64_t sent = pair.GetSentBy(0) - before;
  EXPECT_LT(sent, 100u + elapsed / 10);
  // The lost frame itself goes again as soon as its resend time is out.
  EXPECT_LT(elapsed, 400u);
}

}  // namespace
