#include "knet/datagram/DeltaEndpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "knet/DatagramTestSupport.h"

namespace {

using namespace NETWORK;

// Sends a 16-bit value per datagram (when it has one), with an 8-bit name as
// creation data.
class CounterOut : public OutgoingDeltaSequence {
 public:
  CounterOut(uint32_t type, uint8_t name, uint32_t bits = 16) : type_(type), name_(name), bits_(bits) {}
  uint32_t GetTypeNumber() const override { return type_; }
  bool WriteCreation(KCORE::BitStream& s) override { return s.WriteBits(name_, 8); }
  bool WriteState(KCORE::BitStream& s, uint32_t datagram, uint32_t) override {
    if (!hasValue) return false;
    written.push_back(datagram);
    for (uint32_t left = bits_; left > 0;) {
      const uint32_t n = std::min(left, 16u);
      if (!s.WriteBits(value, n)) return false;
      left -= n;
    }
    return true;
  }
  void Acknowledge(uint32_t sequence) override { acknowledged = sequence; }
  bool hasValue = true;
  uint16_t value = 0;
  uint32_t acknowledged = 0;
  std::vector<uint32_t> written;  // datagrams the state went into

 private:
  uint32_t type_;
  uint8_t name_;
  uint32_t bits_;
};

struct CounterIn : IncomingDeltaSequence {
  bool ReadState(KCORE::BitStream& s, uint32_t sequence) override {
    values.push_back(uint16_t(s.ReadBits(16)));
    lastSequence = sequence;
    return true;
  }
  std::vector<uint16_t> values;
  uint32_t lastSequence = 0;
  uint8_t name = 0;
};

int countersCreated = 0;
int creationsRead = 0;
IncomingDeltaSequence* CreateCounter(KCORE::BitStream& s, bool create, uint32_t) {
  const uint8_t name = uint8_t(s.ReadBits(8));
  ++creationsRead;
  if (!create) return nullptr;
  ++countersCreated;
  auto* in = new CounterIn;
  in->name = name;
  return in;
}

TEST(DeltaEndpointTest, Widths) {
  struct Case {
    uint32_t count, index;
  } const cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4}};
  for (const Case& c : cases) EXPECT_EQ(DeltaIndexWidth(c.count), c.index) << c.count;
  EXPECT_EQ(DeltaKeyWidth(1), 0u);
  EXPECT_EQ(DeltaKeyWidth(2), 1u);
  EXPECT_EQ(DeltaKeyWidth(5), 3u);
}

TEST(DeltaEndpointTest, ChannelsTravelAndAreCreatedOnce) {
  countersCreated = 0;
  DeltaEndpointLocal local(4, 2);
  DeltaEndpointRemote remote(4, {CreateCounter, CreateCounter}, 0);
  auto* a = new CounterOut(1, 'a');
  auto* c = new CounterOut(0, 'c');
  local.SetSequence(0, std::unique_ptr<OutgoingDeltaSequence>(a));
  local.SetSequence(2, std::unique_ptr<OutgoingDeltaSequence>(c));
  for (uint32_t datagram = 1; datagram <= 3; ++datagram) {
    a->value = uint16_t(100 + datagram);
    c->value = uint16_t(200 + datagram);
    const uint8_t* m = local.BuildMessage(200, datagram, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m[0], kDeltaMessageKind);
    EXPECT_TRUE(remote.ReadMessage(m, datagram));
    if (datagram == 2) local.Acknowledge(1);  // the creation data stops after this
  }
  EXPECT_EQ(countersCreated, 2);
  auto* inA = static_cast<CounterIn*>(remote.GetSequence(0));
  auto* inC = static_cast<CounterIn*>(remote.GetSequence(2));
  ASSERT_NE(inA, nullptr);
  ASSERT_NE(inC, nullptr);
  EXPECT_EQ(inA->name, 'a');
  EXPECT_EQ(inA->values, (std::vector<uint16_t>{101, 102, 103}));
  EXPECT_EQ(inC->values, (std::vector<uint16_t>{201, 202, 203}));
  EXPECT_EQ(remote.GetSequence(1), nullptr);
  EXPECT_EQ(a->acknowledged, 1u);
  a->hasValue = c->hasValue = false;
  EXPECT_EQ(local.BuildMessage(200, 4, 0), nullptr);  // nothing to send: no message
}

// A channel that did not fit, or had nothing, opens the next message.
TEST(DeltaEndpointTest, AChannelLeftOutIsFirstNextTime) {
  DeltaEndpointLocal local(3, 1);
  auto* big = new CounterOut(0, 'b', 16 * 10);
  local.SetSequence(0, std::unique_ptr<OutgoingDeltaSequence>(new CounterOut(0, 'x')));
  local.SetSequence(1, std::unique_ptr<OutgoingDeltaSequence>(big));
  local.SetSequence(2, std::unique_ptr<OutgoingDeltaSequence>(new CounterOut(0, 'y')));
  ASSERT_NE(local.BuildMessage(20, 1, 0), nullptr);
  EXPECT_EQ(local.GetStartChannel(), 1u);
}

// Records the receiver cannot place end the reading, refused.
TEST(DeltaEndpointTest, RefusesRecordsItCannotPlace) {
  DeltaEndpointRemote remote(2, {CreateCounter}, 0);
  struct Case {
    const char* name;
    uint8_t bits;  // the first record's leading byte
  } const cases[] = {
      {"channel beyond the count", 0xC0},  // channel 3 of 2 (index width 2)
      {"state for a channel with no sequence", 0x40},  // channel 1, not new
  };
  for (const Case& c : cases) {
    const uint8_t message[6] = {kDeltaMessageKind, 4, 0, 0, c.bits, 0};
    EXPECT_FALSE(remote.ReadMessage(message, 1)) << c.name;
  }
  const uint8_t tooShort[2] = {kDeltaMessageKind, 1};
  EXPECT_FALSE(remote.ReadMessage(tooShort, 1));
}

// Through the peer buffers of two endpoints on the lossy link: the values of
// a channel reach the other side, the newest last; acknowledgements ride on
// the other direction's delta messages.
TEST(DeltaEndpointTest, TravelsInDatagramsOverALossyLink) {
  countersCreated = 0;
  knet_test::EndpointPair pair({.lossPermille = 50, .duplicatePermille = 10, .reorderPermille = 20,
                                .delayMs = 50, .jitterMs = 20, .seed = 9});
  DeltaEndpointLocal local(1, 1);
  DeltaEndpointRemote remote(1, {CreateCounter}, 0);
  auto* out = new CounterOut(0, 'z');
  local.SetSequence(0, std::unique_ptr<OutgoingDeltaSequence>(out));
  DeltaEndpointLocal back(1, 1);
  DeltaEndpointRemote backRemote(1, {CreateCounter}, 0);
  back.SetSequence(0, std::unique_ptr<OutgoingDeltaSequence>(new CounterOut(0, 'w')));
  pair.A().FindPeer(pair.PeerBAtA())->deltaLocal = &local;
  pair.A().FindPeer(pair.PeerBAtA())->deltaRemote = &backRemote;
  pair.B().FindPeer(pair.PeerAAtB())->deltaRemote = &remote;
  pair.B().FindPeer(pair.PeerAAtB())->deltaLocal = &back;
  for (int step = 0; step < 300; ++step) {
    out->value = uint16_t(step);
    pair.Step(10);
  }
  auto* in = static_cast<CounterIn*>(remote.GetSequence(0));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(countersCreated, 2);
  EXPECT_GT(in->values.size(), 10u);
  EXPECT_TRUE(std::is_sorted(in->values.begin(), in->values.end()));  // older datagrams are not applied
  EXPECT_GT(in->values.back(), 250);
  EXPECT_GT(out->acknowledged, 0u);
}

// The receiver holds a channel's sequence only once a datagram carrying
// that channel came through: an acknowledgement of a later datagram that
// carried other channels alone leaves the creation data travelling.
TEST(DeltaEndpointTest, OnlyADatagramCarryingAChannelAcknowledgesItsCreation) {
  countersCreated = 0;
  DeltaEndpointLocal local(2, 1);
  DeltaEndpointRemote remote(2, {CreateCounter}, 0);
  auto* a = new CounterOut(0, 'a');
  auto* b = new CounterOut(0, 'b');
  local.SetSequence(0, std::unique_ptr<OutgoingDeltaSequence>(a));
  local.SetSequence(1, std::unique_ptr<OutgoingDeltaSequence>(b));
  ASSERT_NE(local.BuildMessage(200, 1, 0), nullptr);  // lost on the way
  a->hasValue = false;
  const uint8_t* second = local.BuildMessage(200, 2, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(remote.ReadMessage(second, 2));
  local.Acknowledge(2);  // b arrived; a never did
  EXPECT_EQ(remote.GetSequence(0), nullptr);
  a->hasValue = true;
  a->value = 7;
  const uint8_t* third = local.BuildMessage(200, 3, 0);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(remote.ReadMessage(third, 3)) << "a's record still carries its creation data";
  auto* inA = static_cast<CounterIn*>(remote.GetSequence(0));
  ASSERT_NE(inA, nullptr);
  EXPECT_EQ(inA->values, (std::vector<uint16_t>{7}));
  EXPECT_EQ(countersCreated, 2);
}

// A side with no state of its own (no car, or an endpoint without channels)
// still acknowledges the delta messages it applied, so the sender's channel
// stops sending its creation data; the acknowledgement alone is never taken
// for a datagram that carried state.
TEST(DeltaEndpointTest, ASideWithoutStateStillAcknowledges) {
  for (const bool withEndpoint : {false, true}) {
    countersCreated = 0;
    creationsRead = 0;
    knet_test::EndpointPair pair({.lossPermille = 50, .duplicatePermille = 10, .reorderPermille = 20,
                                  .delayMs = 50, .jitterMs = 20, .seed = 11});
    DeltaEndpointLocal local(1, 1);
    DeltaEndpointRemote backRemote(1, {CreateCounter}, 0);
    auto* out = new CounterOut(0, 'z');
    local.SetSequence(0, std::unique_ptr<OutgoingDeltaSequence>(out));
    DeltaEndpointRemote remote(1, {CreateCounter}, 0);
    DeltaEndpointLocal empty(1, 1);  // B's side: no sequence on its channel
    PlayerBuffer* bAtA = pair.A().FindPeer(pair.PeerBAtA());
    PlayerBuffer* aAtB = pair.B().FindPeer(pair.PeerAAtB());
    bAtA->deltaLocal = &local;
    bAtA->deltaRemote = &backRemote;
    aAtB->deltaRemote = &remote;
    aAtB->deltaLocal = withEndpoint ? &empty : nullptr;
    for (int step = 0; step < 200; ++step) {
      out->value = uint16_t(step);
      pair.Step(10);
    }
    EXPECT_GT(out->acknowledged, 0u) << withEndpoint;
    const int creationsBefore = creationsRead;
    for (int step = 200; step < 300; ++step) {
      out->value = uint16_t(step);
      pair.Step(10);
    }
    EXPECT_EQ(creationsRead, creationsBefore) << withEndpoint << ": the creation data stopped";
    EXPECT_EQ(countersCreated, 1) << withEndpoint;
    auto* in = static_cast<CounterIn*>(remote.GetSequence(0));
    ASSERT_NE(in, nullptr);
    EXPECT_GT(in->values.back(), 280) << withEndpoint;
    EXPECT_EQ(backRemote.GetSequence(0), nullptr) << withEndpoint;
    // B's acknowledgements name datagrams that carried A's state.
    EXPECT_NE(std::find(out->written.begin(), out->written.end(), out->acknowledged), out->written.end());
  }
}

}  // namespace
