// The lockstep communicator over the datagram layer with the fountain
// transport: two machines on a lossy in-memory link reach the same state
// every frame, lost data is made good by fountain messages, and what a peer
// sends that does not belong is refused without growing anything; a third
// machine joins the running match by entering the others' streams where
// they restarted them for it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "knet/DatagramTestSupport.h"
#include "knet/lockstep/LockStepNetTestSupport.h"

namespace {

using knet_test::NetLockStepMachine;

TEST(LockStepNetTransportTest, TwoMachinesOnALossyLinkReachTheSameStateEveryFrame) {
  struct Case {
    const char* what;
    knet_test::RelayConditions link;
  };
  const Case cases[] = {
      {"clean", {.delayMs = 20, .seed = 1}},
      {"10 % loss, duplicates, reordering",
       {.lossPermille = 100, .duplicatePermille = 20, .reorderPermille = 50, .delayMs = 40, .jitterMs = 15, .seed = 2}},
      {"20 % loss", {.lossPermille = 200, .delayMs = 30, .jitterMs = 10, .seed = 3}},
  };
  for (const Case& c : cases) {
    knet_test::EndpointPair pair(c.link);
    for (int i = 0; i < 100; ++i) pair.Step(10);
    NETWORK::LockStepNetPeers atA{0, {-1, pair.PeerBAtA()}};
    NETWORK::LockStepNetPeers atB{1, {pair.PeerAAtB(), -1}};
    NetLockStepMachine a(&pair.A(), atA), b(&pair.B(), atB);
    for (uint32_t tick = 1; tick <= 1500; ++tick) {
      a.Step(tick, 16);
      b.Step(tick, 16);
      pair.Step(16);
    }
    const std::size_t common = std::min(a.frameHashes.size(), b.frameHashes.size());
    EXPECT_GE(common, 250u) << c.what;
    for (const NetLockStepMachine* m : {&a, &b}) {
      for (int d : m->dropped) ADD_FAILURE() << c.what << ": machine " << m->index << " dropped " << d << " from " << m->protocol.GetDropFrame(d);
    }
    for (std::size_t f = 0; f < common; ++f) ASSERT_EQ(a.frameHashes[f], b.frameHashes[f]) << c.what << " frame " << f;
    for (const NetLockStepMachine* m : {&a, &b}) {
      EXPECT_TRUE(m->dropped.empty()) << c.what;
      EXPECT_EQ(m->mismatches, 0u) << c.what;
      EXPECT_EQ(m->communicator.GetRefusedPacketCount(), 0u) << c.what;
      EXPECT_EQ(m->transport.GetStatistics().refused, 0u) << c.what;
      EXPECT_GT(m->transport.GetStatistics().fountainMessagesSent, 0u) << c.what;
      // What every peer holds leaves the store.
      EXPECT_GT(m->transport.GetStore().GetBase(m->index), 200) << c.what << " keeps everything";
    }
    if (c.link.lossPermille >= 100) {
      EXPECT_GT(a.transport.GetStatistics().recoveredByFountain + b.transport.GetStatistics().recoveredByFountain, 0u)
          << c.what;
    }
  }
}

TEST(LockStepNetTransportTest, FramesLargerThanTheUnreliableQueueHoldsKeepFlowing) {
  // Some 240 bytes a frame: the communicator's window of 64 offers is far
  // more than the peer's unreliable queue keeps, and a lost sequence must
  // still reach the peer before the vote times out. The lane offers what the
  // peer lacks, oldest first, and the match keeps its pace under loss.
  struct Case {
    const char* what;
    knet_test::RelayConditions link;
  };
  const Case cases[] = {
      {"5 % loss, 50 +- 20 ms", {.lossPermille = 50, .delayMs = 50, .jitterMs = 20, .seed = 4}},
      {"15 % loss, 80 +- 30 ms", {.lossPermille = 150, .delayMs = 80, .jitterMs = 30, .seed = 5}},
  };
  for (const Case& c : cases) {
    knet_test::EndpointPair pair(c.link);
    for (int i = 0; i < 100; ++i) pair.Step(10);
    NETWORK::LockStepNetPeers atA{0, {-1, pair.PeerBAtA()}};
    NETWORK::LockStepNetPeers atB{1, {pair.PeerAAtB(), -1}};
    NetLockStepMachine a(&pair.A(), atA), b(&pair.B(), atB);
    a.wordsPerTick = b.wordsPerTick = 12;
    const uint64_t wireBefore = pair.GetWireBytes(0);
    const uint32_t ticks = 1800;  // 30 s at 16 ms
    for (uint32_t tick = 1; tick <= ticks; ++tick) {
      a.Step(tick, 16);
      b.Step(tick, 16);
      pair.Step(16);
    }
    // 360 frames were closed; the delay and a round trip hold back a few.
    const std::size_t common = std::min(a.frameHashes.size(), b.frameHashes.size());
    EXPECT_GE(common, 340u) << c.what;
    for (std::size_t f = 0; f < common; ++f) ASSERT_EQ(a.frameHashes[f], b.frameHashes[f]) << c.what << " frame " << f;
    for (const NetLockStepMachine* m : {&a, &b}) {
      EXPECT_TRUE(m->dropped.empty()) << c.what << ": machine " << m->index;
      EXPECT_EQ(m->mismatches, 0u) << c.what;
      const auto& net = m->transport.GetStatistics();
      EXPECT_GT(net.dataResent, 0u) << c.what << ": losses are offered again";
      EXPECT_LT(net.dataResent, net.dataSent / 2) << c.what << ": resends wait for the acknowledgement";
    }
    // The lane's least pace: no more than it allows, with the datagrams' own bytes.
    const double seconds = ticks * 0.016;
    EXPECT_LT(double(pair.GetWireBytes(0) - wireBefore) / seconds,
              NETWORK::LockStepNetTransport::kLaneRate / 8.0 * 1.25) << c.what;
  }
}

TEST(LockStepNetTransportTest, AMatchPacedByItsFramesIsNotHeldToTheLaneRate) {
  // Two machines that tick whenever their agreed frames allow (a race in
  // fast time), one link millisecond apart at most, with 256 bytes of input
  // a tick: at the lane's least rate their streams would allow fewer than
  // 400 ticks a second. New frames and acknowledgements go when they are
  // made, so the match runs at the pace its frames' round trips allow, the
  // frames agree, and nothing is offered twice on a clean link.
  knet_test::EndpointPair pair({.delayMs = 1, .seed = 8});
  for (int i = 0; i < 100; ++i) pair.Step(10);
  NETWORK::LockStepNetPeers atA{0, {-1, pair.PeerBAtA()}};
  NETWORK::LockStepNetPeers atB{1, {pair.PeerAAtB(), -1}};
  NetLockStepMachine a(&pair.A(), atA), b(&pair.B(), atB);
  a.wordsPerTick = b.wordsPerTick = 64;
  uint32_t ticks[2] = {0, 0};
  const uint32_t ms = 3000;
  for (uint32_t step = 0; step < ms; ++step) {
    for (NetLockStepMachine* m : {&a, &b}) {
      if (m->IsNextTickWithinAgreedFrames()) {
        m->Step(++ticks[m->index], 1);
      } else {
        m->Idle(1);
      }
    }
    pair.Step(1);
  }
  const double laneTicks = NETWORK::LockStepNetTransport::kLaneRate / 8.0 / 256.0 * (ms / 1000.0);
  for (const NetLockStepMachine* m : {&a, &b}) {
    EXPECT_GT(double(ticks[m->index]), 2.0 * laneTicks) << "machine " << m->index;
    EXPECT_TRUE(m->dropped.empty()) << "machine " << m->index;
    EXPECT_EQ(m->mismatches, 0u);
    EXPECT_EQ(m->transport.GetStatistics().dataResent, 0u) << "machine " << m->index;
  }
  const std::size_t common = std::min(a.frameHashes.size(), b.frameHashes.size());
  EXPECT_GE(common, std::size_t(2.0 * laneTicks / 5.0));
  for (std::size_t f = 0; f < common; ++f) ASSERT_EQ(a.frameHashes[f], b.frameHashes[f]) << "frame " << f;
}

TEST(LockStepNetTransportTest, NewSequencesAndNewerAcknowledgementsArePromptWhatGoesAgainIsNot) {
  NETWORK::LockStepNetTransport transport(nullptr);
  transport.StartMatch({0, {-1, 7}}, 1);
  EXPECT_FALSE(transport.IsLanePrompt(7)) << "nothing made yet";
  const uint8_t ack[] = {0x49, 4, 3, 0, 0, 0};
  transport.SendTo(1, ack, sizeof ack);
  EXPECT_TRUE(transport.IsLanePrompt(7));
  EXPECT_FALSE(transport.IsLanePrompt(8)) << "no peer of the match";
  const uint8_t* m = transport.NextPromptMessage(7, 64, 1000);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(m, m + 6), std::vector<uint8_t>(ack, ack + 6));
  EXPECT_FALSE(transport.IsLanePrompt(7)) << "the same acknowledgement again is a repeat";
  transport.SendTo(1, ack, sizeof ack);
  EXPECT_FALSE(transport.IsLanePrompt(7)) << "unchanged, it is not newer";
  EXPECT_EQ(transport.NextLaneMessage(7, 64, 1010), nullptr) << "its repeat waits";
  EXPECT_NE(transport.NextLaneMessage(7, 64, 1000 + NETWORK::LockStepNetTransport::kAckRepeatMs), nullptr);

  // Two new sequences: prompt in order while the datagram has room; one that
  // does not fit stays prompt for the next datagram.
  for (uint8_t s = 0; s < 2; ++s) {
    const uint8_t data[] = {0x41, 7, s, 0, 0, 0, 0x8E, 0xA0, s};
    transport.SendTo(1, data, sizeof data);
  }
  EXPECT_TRUE(transport.IsLanePrompt(7));
  m = transport.NextPromptMessage(7, 64, 2000);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(m, m + 9), (std::vector<uint8_t>{0x41, 7, 0, 0, 0, 0, 0x8E, 0xA0, 0}));
  EXPECT_EQ(transport.NextPromptMessage(7, 8, 2000), nullptr) << "too large for the room";
  EXPECT_TRUE(transport.IsLanePrompt(7));
  m = transport.NextPromptMessage(7, 64, 2000);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[2], 1);
  EXPECT_FALSE(transport.IsLanePrompt(7));
  EXPECT_EQ(transport.NextPromptMessage(7, 64, 5000), nullptr) << "offered: not prompt again";
  // Unacknowledged, they go again through the budget's lane after a resend
  // time (the acknowledgement's repeat, due by then, rides first).
  const auto laneData = [&](uint32_t now) {
    const uint8_t* next = transport.NextLaneMessage(7, 64, now);
    return next && next[0] == 0x49 ? transport.NextLaneMessage(7, 64, now) : next;
  };
  EXPECT_EQ(laneData(2010), nullptr);
  m = laneData(5000);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[2], 0) << "oldest first";
  EXPECT_EQ(transport.GetStatistics().dataSent, 2u);
  EXPECT_EQ(transport.GetStatistics().dataResent, 1u);
  // Held by the peer, nothing is prompt or offered.
  const uint8_t held[] = {0x49, 4, 1, 0, 0, 0};
  transport.TakeMessage(1, held, sizeof held);
  EXPECT_FALSE(transport.IsLanePrompt(7));
  EXPECT_FALSE(transport.IsLaneWaiting(7, 9000));
}

TEST(LockStepNetTransportTest, TheFirstLostSequencesGoAgainAheadOfTheNewOnesThatKeepTheDatagramsPrompt) {
  // A stream that makes a sequence every datagram keeps every datagram
  // prompt, and the budget's lane never gets the room to resend: the first
  // few the peer lacks ride with the new once their resend time is out; the
  // others past them wait for the budget.
  NETWORK::LockStepNetTransport transport(nullptr);
  transport.StartMatch({0, {-1, 7}}, 1);
  const auto make = [&](uint8_t s) {
    const uint8_t data[] = {0x41, 7, s, 0, 0, 0, 0x8E, 0xA0, s};
    transport.SendTo(1, data, sizeof data);
  };
  const auto prompt = [&](uint32_t now) {
    std::vector<int> sent;
    while (const uint8_t* m = transport.NextPromptMessage(7, 64, now)) sent.push_back(m[0] == 0x41 ? m[2] : -1);
    return sent;
  };
  for (uint8_t q = 0; q < 12; ++q) make(q);
  EXPECT_EQ(prompt(1000).size(), 12u);
  const uint8_t held[] = {0x49, 4, 0, 0, 0, 0};
  transport.TakeMessage(1, held, sizeof held);
  make(12);
  EXPECT_EQ(prompt(1010), (std::vector<int>{12})) << "none due yet";
  make(13);
  EXPECT_EQ(prompt(5000), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 13})) << "the first 8 lacking, then the new";
  EXPECT_EQ(transport.GetStatistics().dataResent, 8u);
  make(14);
  EXPECT_EQ(prompt(5010), (std::vector<int>{14})) << "just resent; 9 on is past the span";
  const uint8_t* m = transport.NextLaneMessage(7, 64, 5020);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[2], 9) << "the budget's lane";
}

TEST(LockStepNetTransportTest, ANewerAcknowledgementLeavesInTheNextPass) {
  // Not at the peer's next silence interval (100 ms): the peer's stream
  // waits for it.
  knet_test::EndpointPair pair({.seed = 9});
  for (int i = 0; i < 100; ++i) pair.Step(10);
  NETWORK::LockStepNetTransport transport(&pair.A());
  transport.StartMatch({0, {-1, pair.PeerBAtA()}}, 1);
  NETWORK::SenderRecord sender;
  for (uint8_t through = 0; through < 5; ++through) {
    for (int i = 0; i < 30; ++i) pair.Step(1);
    while (pair.B().GetNextMessage(&sender)) {
    }
    const uint8_t ack[] = {0x49, 4, through, 0, 0, 0};
    transport.SendTo(1, ack, sizeof ack);
    pair.Step(1);
    pair.Step(1);
    bool arrived = false;
    while (const uint8_t* m = pair.B().GetNextMessage(&sender)) arrived |= m[0] == 0x49 && m[2] == through;
    EXPECT_TRUE(arrived) << "acknowledgement " << int(through);
  }
}

TEST(LockStepNetTransportTest, WhatAPeerSendsThatDoesNotBelongIsRefused) {
  NETWORK::LockStepNetTransport transport(nullptr);
  transport.StartMatch({0, {-1, 7, 8}}, 1);
  auto take = [&](int peer, std::vector<uint8_t> bytes) { transport.TakeMessage(peer, bytes.data(), bytes.size()); };
  struct Case {
    const char* what;
    int peer;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"data of the other parity", 1, {0x42, 6, 0, 0, 0, 0, 0x8E, 1}},
      {"fountain packet of the other parity", 1, {0x46, 4, 1, 0, 0, 0}},
      {"plain copy of the other parity", 1, {0x44, 6, 0, 0, 0, 0, 1, 0x8E}},
      {"an unknown kind", 1, {0x20, 0}},
      {"length past the bytes", 1, {0x41, 30, 0, 0}},
      {"from itself", 0, {0x41, 5, 0, 0, 0, 0, 0x8E}},
      {"from outside the match", 3, {0x41, 5, 0, 0, 0, 0, 0x8E}},
      {"a plain copy of an origin outside the match", 1, {0x43, 6, 0, 0, 0, 0, 9, 0x8E}},
      {"a fountain packet too short for its number", 1, {0x45, 1, 0}},
      {"a fountain header cut short", 2, {0x45, 3, 0, 0, 0xFF}},
  };
  uint64_t refused = 0;
  for (const Case& c : cases) {
    take(c.peer, c.bytes);
    EXPECT_EQ(transport.GetStatistics().refused, ++refused) << c.what;
  }
  // Sequences far ahead of the store are dropped, not stored.
  take(1, {0x41, 5, 0x00, 0x10, 0x00, 0x00, 0x8E});
  take(2, {0x43, 6, 0x00, 0x00, 0x01, 0x00, 1, 0x8E});
  EXPECT_EQ(transport.GetStore().Find(1, 0x1000), nullptr);
  EXPECT_EQ(transport.GetStore().Find(1, 0x10000), nullptr);
  int sender = 0;
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(transport.Receive(&sender, &bytes)) << "nothing to hand on";
  // A data message in order is handed on as the communicator sent it.
  const std::vector<uint8_t> data = {0x41, 7, 0, 0, 0, 0, 0x8E, 0xAB, 0xCD};
  take(2, data);
  ASSERT_TRUE(transport.Receive(&sender, &bytes));
  EXPECT_EQ(sender, 2);
  EXPECT_EQ(bytes, data);
  take(2, data);  // a copy
  EXPECT_FALSE(transport.Receive(&sender, &bytes));
  // Peer 1 relays peer 2's next sequence as a plain copy: handed on as peer
  // 2's own data message.
  take(1, {0x43, 8, 1, 0, 0, 0, 2, 0x8E, 0x11, 0x22});
  ASSERT_TRUE(transport.Receive(&sender, &bytes));
  EXPECT_EQ(sender, 2);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 7, 1, 0, 0, 0, 0x8E, 0x11, 0x22}));
  EXPECT_TRUE(transport.GetHoldings(1).Holds(2, 1)) << "the relay holds it";
}

TEST(LockStepNetTransportTest, APeersSilenceCountsFromItsLastDatagramOfAnyKind) {
  knet_test::EndpointPair pair({.delayMs = 10, .seed = 4});
  for (int i = 0; i < 100; ++i) pair.Step(10);
  NETWORK::LockStepNetPeers atA{0, {-1, pair.PeerBAtA()}};
  NETWORK::LockStepNetPeers atB{1, {pair.PeerAAtB(), -1}};
  NetLockStepMachine a(&pair.A(), atA), b(&pair.B(), atB);
  // B's simulation stands still (no ticks, no communicator): its endpoint
  // alone keeps answering, and A hears it all the same.
  for (uint32_t tick = 1; tick <= 300; ++tick) {
    a.Step(tick, 16);
    pair.Step(16);
  }
  EXPECT_LT(a.transport.GetSilenceMs(1), 1000u);
  // Nothing crosses any more: the silence grows with the clock.
  pair.SetLink({.lossPermille = 1000, .seed = 5});
  for (int i = 0; i < 150; ++i) {
    a.Idle(16);
    pair.Step(16);
  }
  EXPECT_GE(a.transport.GetSilenceMs(1), 2000u);
  pair.SetLink({.delayMs = 10, .seed = 6});
  for (int i = 0; i < 50; ++i) {
    a.Idle(16);
    b.Idle(16);
    pair.Step(16);
  }
  EXPECT_LT(a.transport.GetSilenceMs(1), 1000u);
  using NETWORK::LockStepNetTransport;
  for (int peer : {0, -1, 2}) EXPECT_EQ(a.transport.GetSilenceMs(peer), LockStepNetTransport::kUnheard) << peer;
  NETWORK::LockStepNetTransport unlinked(nullptr);
  unlinked.StartMatch({0, {-1, 7}}, 1);
  EXPECT_EQ(unlinked.GetSilenceMs(1), LockStepNetTransport::kUnheard);
}

TEST(LockStepNetTransportTest, AFullStoreMovesOnOnceTheSilentPeersAreCut) {
  // Peers that acknowledge nothing hold the local stream in the store; past
  // its 384 sequences new ones are not kept, until the silent peers are cut.
  NETWORK::LockStepNetTransport transport(nullptr);
  transport.StartMatch({0, {-1, 7, 8}}, 1);
  auto send = [&](uint32_t s) {
    const uint8_t data[] = {0x41, 6, uint8_t(s), uint8_t(s >> 8), 0, 0, 0x8E, uint8_t(s)};
    transport.SendTo(1, data, sizeof data);
  };
  for (uint32_t s = 0; s < 400; ++s) send(s);
  transport.Service(0);
  EXPECT_TRUE(transport.GetStore().IsComplete(0, 383));
  EXPECT_FALSE(transport.GetStore().IsComplete(0, 390)) << "past the store";
  EXPECT_EQ(transport.GetHoldings(0).Contiguous(0), 399) << "held all the same";
  transport.Disconnect(1);
  transport.Disconnect(2);
  transport.Service(0);
  EXPECT_EQ(transport.GetStore().GetBase(0), 400);
  send(400);
  EXPECT_TRUE(transport.GetStore().IsComplete(0, 400));
}

// Endpoints that all know one another, joined by lossy in-memory links on
// one simulated clock.
class EndpointMesh {
 public:
  EndpointMesh(int count, const knet_test::RelayConditions& link) : link_(link) {
    for (int i = 0; i < count; ++i) {
      buffers_.push_back(std::make_unique<NETWORK::NetworkBuffer>(0xA0A0A0A0u + uint32_t(i), knet_test::FakeClock, &now_));
      addresses_.push_back(NETWORK::MakeLoopbackAddress(uint16_t(1000 * (i + 1))));
    }
    ids_.assign(std::size_t(count), std::vector<int32_t>(std::size_t(count), -1));
    for (int i = 0; i < count; ++i) {
      for (int j = 0; j < count; ++j) {
        if (i == j) continue;
        NETWORK::EndpointRecord record;
        record.identity = 0xA0A0A0A0u + uint32_t(j);
        record.addresses[0] = NETWORK::GetAddress(addresses_[std::size_t(j)]);
        record.ports[0] = uint16_t(1000 * (j + 1));
        ids_[std::size_t(i)][std::size_t(j)] = buffers_[std::size_t(i)]->AddPeer(record, j + 2, &record, nullptr, 10000);
      }
    }
  }
  NETWORK::NetworkBuffer& At(int i) { return *buffers_[std::size_t(i)]; }
  // Machine i's id of machine j.
  int32_t Id(int i, int j) const { return ids_[std::size_t(i)][std::size_t(j)]; }
  NETWORK::LockStepNetPeers PeersAt(int i) const {
    NETWORK::LockStepNetPeers peers{i, ids_[std::size_t(i)]};
    return peers;
  }
  void Step(uint32_t ms) {
    now_ += ms;
    for (std::size_t from = 0; from < buffers_.size(); ++from) {
      buffers_[from]->Update();
      NETWORK::NetAddress destination{};
      while (NETWORK::Packet* p = buffers_[from]->GetPacketToSend(&destination)) {
        std::vector<uint8_t> bytes(p->data, p->data + p->wireLength);
        NETWORK::ReleaseDatagram(p);
        std::size_t to = 0;
        while (to < addresses_.size() && NETWORK::GetPort(addresses_[to]) != NETWORK::GetPort(destination)) ++to;
        if (to == addresses_.size()) continue;
        const knet_test::LossyRelay::Fate fate =
            knet_test::LossyRelay::Decide(link_, uint32_t(from * 16 + to), counters_[from * 16 + to]++);
        if (fate.drop) continue;
        inTransit_.push_back({now_ + fate.delayMs, order_++, from, to, std::move(bytes)});
      }
    }
    std::stable_sort(inTransit_.begin(), inTransit_.end(), [](const Transit& x, const Transit& y) {
      return x.due != y.due ? x.due < y.due : x.order < y.order;
    });
    while (!inTransit_.empty() && inTransit_.front().due <= now_) {
      Transit t = std::move(inTransit_.front());
      inTransit_.erase(inTransit_.begin());
      buffers_[t.to]->ReceivePacket(knet_test::ReceivePacketOf(t.bytes), addresses_[t.from], uint32_t(t.bytes.size()));
    }
  }

 private:
  struct Transit {
    uint32_t due;
    uint64_t order;
    std::size_t from;
    std::size_t to;
    std::vector<uint8_t> bytes;
  };
  knet_test::RelayConditions link_;
  uint32_t now_ = 100000;
  std::vector<std::unique_ptr<NETWORK::NetworkBuffer>> buffers_;
  std::vector<NETWORK::NetAddress> addresses_;
  std::vector<std::vector<int32_t>> ids_;
  std::vector<Transit> inTransit_;
  uint64_t counters_[256] = {};
  uint64_t order_ = 0;
};

// Two machines race with a seat kept for a third (its lane cut while it is
// empty). As they learn its join frame J each restarts its stream for it,
// reconnects its lane and counts what lies before as held by it; the third
// machine then takes what arrives from those sequences on while it runs the
// frames before J elsewhere, starts its frames at J with the owner's
// checksum, and all three simulate the same frames.
TEST(LockStepNetTransportTest, AMachineThatJoinsTheRunningMatchEntersTheOthersStreamsAtTheirRestarts) {
  constexpr int32_t kJoin = 150;
  struct Case {
    const char* what;
    knet_test::RelayConditions link;
  };
  const Case cases[] = {
      {"clean", {.delayMs = 20, .seed = 11}},
      {"5 % loss", {.lossPermille = 50, .delayMs = 30, .jitterMs = 10, .seed = 12}},
  };
  for (const Case& c : cases) {
    EndpointMesh mesh(3, c.link);
    for (int i = 0; i < 100; ++i) mesh.Step(10);
    std::vector<std::unique_ptr<NetLockStepMachine>> machines;
    for (int i = 0; i < 2; ++i) {
      NETWORK::LockStepNetPeers peers = mesh.PeersAt(i);
      peers.peerIds[2] = -1;
      machines.push_back(std::make_unique<NetLockStepMachine>(&mesh.At(i), peers));
      machines.back()->protocol.SetJoinFrame(2, kJoin);
      machines.back()->transport.Disconnect(2);
    }
    uint32_t tick = 1;
    auto stepFirstTwo = [&] {
      for (int i = 0; i < 2; ++i) machines[std::size_t(i)]->Step(tick, 16);
      ++tick;
    };
    while (machines[0]->protocol.GetLocalFrame() < kJoin - 70) {
      stepFirstTwo();
      mesh.Step(16);
    }
    // Each learns the join frame: its stream starts over for the joiner.
    KENGINE::LockStepPeerCommunicator::StreamEntry entries[2];
    for (int i = 0; i < 2; ++i) entries[i] = machines[std::size_t(i)]->communicator.RestartStream();
    for (int i = 0; i < 2; ++i) {
      NetLockStepMachine& m = *machines[std::size_t(i)];
      m.transport.Reconnect(2, mesh.Id(i, 2));
      m.communicator.PeerEntersStream(2, entries[i].sequence);
      for (int origin = 0; origin < 2; ++origin)
        m.transport.PeerEntersStream(2, origin, int32_t(entries[origin].sequence));
    }
    machines.push_back(std::make_unique<NetLockStepMachine>(&mesh.At(2), mesh.PeersAt(2)));
    NetLockStepMachine& late = *machines[2];
    for (int origin = 0; origin < 2; ++origin)
      ASSERT_TRUE(late.transport.EnterStream(origin, int32_t(entries[origin].sequence))) << c.what;
    EXPECT_FALSE(late.transport.EnterStream(0, int32_t(entries[0].sequence))) << c.what << ": entered already";
    // The joiner takes and holds what comes while the first two run the
    // frames before J.
    while (machines[0]->frameHashes.size() < std::size_t(kJoin) ||
           machines[1]->frameHashes.size() < std::size_t(kJoin)) {
      stepFirstTwo();
      late.transport.Pump();
      mesh.Step(16);
      ASSERT_LT(tick, 5000u) << c.what;
    }
    for (int i = 0; i < 2; ++i) {
      // Nothing before the restart was kept for it, nor is what it holds since.
      EXPECT_GT(machines[std::size_t(i)]->transport.GetStore().GetBase(i), int32_t(entries[i].sequence)) << c.what;
    }
    const NetLockStepMachine& owner = *machines[0];
    const KENGINE::LockStepFrame* first = owner.protocol.FindFrame(kJoin);
    ASSERT_NE(first, nullptr);
    late.state = owner.states[kJoin - 1];
    late.frameHashes.assign(owner.frameHashes.begin(), owner.frameHashes.begin() + kJoin);
    late.communicator.StartMatchAt(3, 2, 1, kJoin, owner.protocol.GetFrameChecksum(kJoin - 1), first->nextAtStart);
    for (int origin = 0; origin < 2; ++origin)
      ASSERT_TRUE(late.communicator.EnterStream(origin, entries[origin].sequence)) << c.what;
    // The joiner's clock runs as fast as its agreed frames allow until it
    // has caught up with the others' pace.
    uint32_t lateTick = 0;
    const uint32_t end = tick + 1500;
    while (tick < end) {
      stepFirstTwo();
      int ticks = 0;
      while (ticks < 3 && late.IsNextTickWithinAgreedFrames()) late.Step(++lateTick, ticks++ == 0 ? 16 : 0);
      if (ticks == 0) late.Idle(16);
      mesh.Step(16);
    }
    const std::size_t common = std::min({machines[0]->frameHashes.size(), machines[1]->frameHashes.size(),
                                         late.frameHashes.size()});
    EXPECT_GT(common, std::size_t(kJoin) + 200) << c.what;
    for (std::size_t f = 0; f < common; ++f) {
      ASSERT_EQ(machines[1]->frameHashes[f], owner.frameHashes[f]) << c.what << " frame " << f;
      ASSERT_EQ(late.frameHashes[f], owner.frameHashes[f]) << c.what << " frame " << f;
    }
    for (const auto& m : machines) {
      EXPECT_TRUE(m->dropped.empty()) << c.what << ": machine " << m->index;
      EXPECT_EQ(m->mismatches, 0u) << c.what;
      EXPECT_EQ(m->communicator.GetRefusedPacketCount(), 0u) << c.what;
      EXPECT_EQ(m->transport.GetStatistics().refused, 0u) << c.what;
    }
    EXPECT_GT(owner.protocol.GetNextFrame(2), kJoin + 200) << c.what << ": the joiner's inputs were taken";
  }
}

}  // namespace
