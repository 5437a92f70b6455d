#include "knet/datagram/Packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "knet/datagram/BandwidthController.h"
#include "knet/datagram/PlayerBuffer.h"

namespace {

using namespace NETWORK;

TEST(DatagramPacketTest, CapacitiesOfTheCreationSizes) {
  struct Case {
    uint32_t size;
    bool framed, trailer;
    uint32_t capacity;
  };
  const Case cases[] = {{1024, false, true, 739}, {256, false, false, 219}, {297, true, false, 259},
                        {2048, false, true, 1763}};
  uint8_t storage[297];
  for (const Case& c : cases) {
    Packet* p = CreateDatagram(0, c.framed, c.size, c.trailer, false, c.framed ? storage : nullptr, !c.framed);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->capacity, c.capacity);
    ReleaseDatagram(p);
  }
}

TEST(DatagramPacketTest, AFrameStartsWithItsMarkerAndEndsWithAZero) {
  uint8_t storage[297];
  Packet* frame = CreateDatagram(300, true, 297, false, false, storage, false);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Payload()[0], 4);
  EXPECT_EQ(frame->Payload()[1], 1);
  EXPECT_EQ(frame->Payload()[2], 44);
  const uint8_t m[4] = {20, 2, 9, 9};
  ASSERT_NE(AppendMessage(frame, m), nullptr);
  Finalize(frame, 0x01020304);
  EXPECT_EQ(std::memcmp(frame->data, "ZW30", 4), 0);
  EXPECT_EQ(ReadLE32(frame->data + 6), 0x01020304u);
  EXPECT_EQ(ReadLE16(frame->data + 4), 7 + 35 + 1);
  EXPECT_EQ(frame->Payload()[7], 0);
  EXPECT_EQ(frame->wireLength, 37u + 8u);
  const uint32_t live = GetLiveDatagramCount();
  ReleaseDatagram(frame);  // borrowed storage: only the object goes
  EXPECT_EQ(GetLiveDatagramCount(), live - 1);
}

TEST(DatagramPacketTest, ReferencesFreeOnlyAtTheLast) {
  const uint32_t live = GetLiveDatagramCount();
  Packet* p = CreateDatagram(0, false, 256, false, false, nullptr, true);
  AddDatagramReference(p);
  ReleaseDatagram(p);
  EXPECT_EQ(GetLiveDatagramCount(), live + 1);
  ReleaseDatagram(p);
  EXPECT_EQ(GetLiveDatagramCount(), live);
}

Packet* Received(std::vector<uint8_t> bytes, uint16_t headerLength) {
  Packet* p = CreateDatagram(0, false, 2048, true, true, nullptr, true);
  bytes.resize(std::max<size_t>(bytes.size(), 37));
  std::memcpy(bytes.data(), "ZW30", 4);
  WriteLE16(bytes.data() + 4, headerLength);
  std::memcpy(p->data, bytes.data(), bytes.size());
  return p;
}

// The header length is held against the bytes received: nothing of a
// datagram that claims more is read.
TEST(DatagramPacketTest, ReceivedLengthChecks) {
  struct Case {
    uint32_t received;
    uint16_t headerLength;
    bool accepted;
    uint16_t payload, trailer;
  };
  const Case cases[] = {
      {37, 35, true, 0, 0},     {36, 35, false, 0, 0},     {100, 98, true, 63, 0},  {100, 50, true, 15, 48},
      {100, 99, false, 0, 0},   {37, 34, false, 0, 0},     {900, 775, false, 0, 0}, {776, 774, true, 739, 0},
      {337, 35, true, 0, 300 - 0} /* trailer 300 > 248 */,
  };
  for (const Case& c : cases) {
    Packet* p = Received({}, c.headerLength);
    const bool accepted = SetReceivedLength(p, c.received);
    const bool expected = c.accepted && c.trailer <= kTrailerReserve;
    EXPECT_EQ(accepted, expected) << c.received << " " << c.headerLength;
    if (accepted) {
      EXPECT_EQ(p->payloadLength, c.payload);
      EXPECT_EQ(p->trailerLength, c.trailer);
    } else {
      EXPECT_EQ(NextMessage(p), nullptr);
    }
    ReleaseDatagram(p);
  }
}

TEST(DatagramPacketTest, NextMessageStepsOverFillersAndRefusesCutMessages) {
  std::vector<uint8_t> bytes(37);
  for (uint8_t b : {0, 7, 2, 1, 2, 9, 5, 1}) bytes.push_back(b);
  Packet* p = Received(bytes, uint16_t(35 + 8));
  ASSERT_TRUE(SetReceivedLength(p, 45));
  const uint8_t* m = NextMessage(p);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[0], 0);
  m = NextMessage(p);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[0], 7);
  EXPECT_EQ(m[1], 2);
  EXPECT_EQ(NextMessage(p), nullptr);  // kind 9 claims 5 bytes, 1 is there
  EXPECT_EQ(NextMessage(p), nullptr);
  ReleaseDatagram(p);
}

TEST(SequenceArithmeticTest, ExtendsAcrossTheWrap) {
  EXPECT_EQ(Extend16(0xFFF0, 0x0002), 0x10002u);
  EXPECT_TRUE(IsNewer16(0x0002, 0xFFF0));
  EXPECT_FALSE(IsNewer16(0xFFF0, 0x0002));
  EXPECT_EQ(Extend16(0x10002, 0xFFF0), 0xFFF0u);
  EXPECT_TRUE(InWindow16(0x10, 0x4010));
  EXPECT_FALSE(InWindow16(0x10, 0x4011));
  EXPECT_TRUE(InWindow16(0x10, 0xC010));
  EXPECT_EQ(Extend8(0x1FE, 0x02), 0x202u);
  EXPECT_EQ(Extend8(0x202, 0xFE), 0x1FEu);
  EXPECT_EQ(Extend8(0x02, 0xFE), 0xFEu);  // never below zero
  EXPECT_EQ(Extend8(100, 70), 70u);
}

TEST(BandwidthControllerTest, RefillsFromItsRateUpToTheBucket) {
  BandwidthController c;
  c.Refill(1000);
  EXPECT_EQ(c.tokens, 0);
  c.startup = false;
  c.Refill(1100);
  EXPECT_EQ(c.tokens, 1228);
  c.Refill(1000000);
  EXPECT_EQ(c.tokens, BandwidthController::kMaxTokens);
}

TEST(BandwidthControllerTest, SlopeMedianAndHoldingCut) {
  BandwidthController c;
  c.OnDatagram(50, 10, 10);
  c.OnDatagram(50, 11, 12);
  c.OnDatagram(50, 12, 20);
  c.OnDatagram(50, 13, 30);
  EXPECT_EQ(c.GetSlopeCount(), 1u);
  EXPECT_EQ(c.GetLastSlope(), 8);
  // Holding at 100,000 bits per second: an echo of 200 ms cuts to half.
  BandwidthController h;
  h.startup = false;
  h.SetStateForTest(BandwidthController::kHolding, 100000.0f, 100000.0f);
  h.OnDatagram(50, 10, 200);
  EXPECT_LE(h.GetRate(), 50000.0f);
  EXPECT_GE(h.GetRate(), 45000.0f);
}

// A queue answers every datagram of a holding period with a high echo: each
// cut is taken from the period's start rate, so within a round trip the
// rate settles at half of it (45 % when congested) instead of losing a
// further tenth for every datagram. A queue that outlasts four round trips
// cuts again from the rate reached.
TEST(BandwidthControllerTest, HoldingCutsDoNotCompoundWithinARoundTrip) {
  BandwidthController h;
  h.startup = false;
  h.SetStateForTest(BandwidthController::kHolding, 100000.0f, 100000.0f);
  uint32_t now = 10;
  const int32_t rtt = 1000;
  h.OnDatagram(rtt, now, 200);
  int32_t echo = 200;
  for (; now < 900; now += 20) h.OnDatagram(rtt, now, echo += 10);  // rising: congested
  EXPECT_EQ(h.GetState(), uint32_t(BandwidthController::kHolding));
  EXPECT_NEAR(h.GetRate(), 45000.0f, 1.0f);
  for (; now < 2900; now += 20) h.OnDatagram(rtt, now, echo += 10);
  EXPECT_NEAR(h.GetRate(), 45000.0f, 1.0f);
  for (; now < 3500; now += 20) h.OnDatagram(rtt, now, echo += 10);
  EXPECT_NEAR(h.GetRate(), 0.45f * 45000.0f, 1.0f);
}

// Beyond two seconds of queue the echo stays at the largest the header's
// signed 12 bits hold, instead of wrapping to a negative delay.
TEST(DelayTrackerTest, TheEchoSaturatesAtTheHeadersRange) {
  DelayTracker t;
  t.OnReceive(1000, 1000, 100);
  uint32_t now = 1000;
  uint32_t sent = 1000;
  // Each datagram takes 100 ms longer than the one before (a growing queue).
  int32_t last = 0;
  for (int i = 1; i <= 40; ++i) {
    now += 200;
    sent += 100;
    t.OnReceive(now, sent, 100);
    EXPECT_GE(t.EchoValue(), last) << i;
    last = t.EchoValue();
    EXPECT_LE(last, DelayTracker::kMaxEcho);
  }
  EXPECT_EQ(last, DelayTracker::kMaxEcho);
}

TEST(BandwidthControllerTest, ProbesUpWhileDelayIsLowAndBacksOffWhenItGrows) {
  BandwidthController c;
  uint32_t now = 0;
  for (int i = 0; i < 200; ++i) c.OnDatagram(50, now += 20, 2);
  const float raised = c.GetRate();
  EXPECT_GT(raised, 100000.0f);
  for (int i = 0; i < 50; ++i) c.OnDatagram(50, now += 20, 100 + i * 5);
  EXPECT_LT(c.GetRate(), raised * 0.6f);
}

TEST(DelayTrackerTest, TwelveBitClocksMoveForwardAndEchoTheExcess) {
  DelayTracker t;
  EXPECT_EQ(t.EchoValue(), 0);
  t.OnReceive(4090, 4090, 100);
  t.OnReceive(5, 5, 100);
  EXPECT_EQ(t.GetLocalTime(), 4101u);
  EXPECT_EQ(t.GetRemoteTime(), 4101u);
  t.OnReceive(30, 10, 100);  // 20 ms later than the best case
  EXPECT_EQ(t.GetExcess(), 20);
  EXPECT_EQ(t.EchoValue(), 20);
}

}  // namespace
