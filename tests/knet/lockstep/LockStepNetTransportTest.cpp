// The lockstep communicator over the datagram layer with the fountain
// transport: two machines on a lossy in-memory link reach the same state
// every frame, lost data is made good by fountain messages, and what a peer
// sends that does not belong is refused without growing anything.
#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
