/*
 * Checks a datagram relay that loses, doubles and delays traffic by a seeded plan. The plan is
 * first examined alone, as a function of the conditions and a datagram's index, and then at work
 * between two loopback sockets. What a socket sends to its own front of the relay comes out at the
 * other socket, and the numbers carried show what was lost, repeated or overtaken. The sockets do
 * not block, so each wait polls them until a bound runs out.
 */
#include "knet/LossyRelay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "knet/NetTestSupport.h"

namespace {

using knet_test::LossyRelay;
using knet_test::RelayConditions;
using knet_test::RelayStatistics;

// A non-blocking UDP socket on the loopback address that carries one 32-bit number per datagram.
// It owns its descriptor and closes it when it goes.
struct PlainSocket {
  int fd = -1;
  NETWORK::NetAddress address{};
  PlainSocket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one back into
    // the address, which the relay needs in order to reach this socket.
    address = NETWORK::MakeLoopbackAddress(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  }
  ~PlainSocket() { ::close(fd); }
  void Send(const NETWORK::NetAddress& to, uint32_t value) {
    ::sendto(fd, &value, sizeof(value), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
  // False when nothing is waiting, because recv then gives -1; this is what ends the draining
  // loops.
  bool Receive(uint32_t* value) { return ::recv(fd, value, sizeof(*value), 0) == sizeof(*value); }
};

TEST(LossyRelayTest, FatesRepeatForTheSeedAndMatchTheRates) {
  RelayConditions c;
  c.lossPermille = 50;
  c.duplicatePermille = 10;
  c.reorderPermille = 20;
  c.delayMs = 50;
  c.jitterMs = 20;
  c.seed = 77;
  uint32_t lost = 0, duplicated = 0;
  for (uint64_t i = 0; i < 20000; ++i) {
    const LossyRelay::Fate a = LossyRelay::Decide(c, 0, i);
    const LossyRelay::Fate b = LossyRelay::Decide(c, 0, i);
    ASSERT_EQ(a.drop, b.drop);
    ASSERT_EQ(a.delayMs, b.delayMs);
    lost += a.drop;
    duplicated += a.duplicate;
    // Reordered datagrams are left out, as the plain range of 50 ± 20 ms is claimed for the others
    // only.
    if (!a.reorder) {
      ASSERT_GE(a.delayMs, 30u);
      ASSERT_LE(a.delayMs, 70u);
    }
  }
  // At 50 per thousand about 1000 of the 20000 should be lost, and the tolerance admits 800 to
  // 1200. For duplicates it is about 200, within 120 to 280.
  EXPECT_NEAR(lost / 20000.0, 0.05, 0.01);
  EXPECT_NEAR(duplicated / 20000.0, 0.01, 0.004);
  c.seed = 78;
  uint32_t differing = 0;
  for (uint64_t i = 0; i < 1000; ++i) {
    differing += LossyRelay::Decide(c, 0, i).delayMs != LossyRelay::Decide({.delayMs = 50, .jitterMs = 20, .seed = 77}, 0, i).delayMs;
  }
  // Two seeds can give the same delay by chance, so half of the 1000 is asked for rather than all.
  EXPECT_GT(differing, 500u);
}

// Both directions through the relay: a clean relay delivers each datagram
// once; a lossy, jittery one loses some, duplicates some and reorders some.
TEST(LossyRelayTest, ForwardsBothWaysUnderItsConditions) {
  struct Case {
    RelayConditions conditions;
    bool expectLoss, expectDuplicates, expectReordering;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{.lossPermille = 100, .duplicatePermille = 50, .reorderPermille = 50, .delayMs = 10, .jitterMs = 8, .seed = 3},
       true, true, true},
  };
  for (const Case& c : cases) {
    PlainSocket a, b;
    LossyRelay relay(c.conditions);
    ASSERT_TRUE(relay.Start(a.address, b.address));
    // A sends 0 to 299 and B sends 1000 to 1299, so a number tells which side it came from.
    constexpr uint32_t kCount = 300;
    std::vector<uint32_t> atB, atA;
    for (uint32_t i = 0; i < kCount; ++i) {
      a.Send(relay.FrontForA(), i);
      b.Send(relay.FrontForB(), 1000 + i);
      usleep(200);
      // Drained as they come: a socket's buffer holds only so many.
      uint32_t v;
      while (b.Receive(&v)) atB.push_back(v);
      while (a.Receive(&v)) atA.push_back(v);
    }
    // Keeps draining while it waits, so late datagrams do not pile up in the sockets. It ends once
    // both directions' 600 have entered the relay and each has met its fate: with 60 dropped and
    // 30 duplicated, 570 must have been forwarded.
    knet_test::WaitUntil([&] {
      uint32_t v;
      while (b.Receive(&v)) atB.push_back(v);
      while (a.Receive(&v)) atA.push_back(v);
      const RelayStatistics s = relay.GetStatistics();
      return s.received == 2 * kCount && s.forwarded == s.received - s.dropped + s.duplicated;
    });
    // The counters tell what the relay has sent, not what has been read here, so a short pause and
    // a last drain collect the remainder.
    usleep(20000);
    uint32_t v;
    while (b.Receive(&v)) atB.push_back(v);
    while (a.Receive(&v)) atA.push_back(v);
    for (uint32_t x : atB) ASSERT_LT(x, kCount);
    for (uint32_t x : atA) ASSERT_GE(x, 1000u);
    // The set folds repeats together: fewer than 300 distinct numbers means a loss, and fewer than
    // the numbers received means a duplicate.
    std::set<uint32_t> distinct(atB.begin(), atB.end());
    const bool lost = distinct.size() < kCount;
    const bool duplicated = distinct.size() < atB.size();
    // Equal neighbours still count as sorted, so a copy arriving right behind its original is not
    // taken for reordering.
    const bool reordered = !std::is_sorted(atB.begin(), atB.end());
    EXPECT_EQ(lost, c.expectLoss);
    EXPECT_EQ(duplicated, c.expectDuplicates);
    EXPECT_EQ(reordered, c.expectReordering);
    if (!c.expectLoss) {
      EXPECT_EQ(atB.size(), kCount);
      EXPECT_EQ(atA.size(), kCount);
    }
  }
}

// A relay standing in for the host's machine: B's front sits at another
// loopback address on the port asked for, B is learnt from its first
// datagram, and what comes back reaches B from that front, so B takes the
// front for the host itself.
TEST(LossyRelayTest, PinnedFrontStandsInForTheOtherSide) {
  PlainSocket a, b;
  LossyRelay relay(RelayConditions{});
  // A free port at 127.0.0.2: bound and let go by a probe.
  NETWORK::NetAddress pinned = NETWORK::MakeNetAddress(0x7F000002u, 0);
  {
    // The probe must be closed before the relay starts, or the relay could not bind the same
    // address and port.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&pinned), sizeof(pinned)), 0);
    socklen_t size = sizeof(pinned);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&pinned), &size);
    ::close(probe);
  }
  ASSERT_TRUE(relay.Start(a.address, NETWORK::MakeLoopbackAddress(0), pinned));
  EXPECT_EQ(NETWORK::GetAddress(relay.FrontForB()), 0x7F000002u);
  EXPECT_EQ(NETWORK::GetPort(relay.FrontForB()), NETWORK::GetPort(pinned));
  // B has to speak first: the relay was given port 0 for it and has nowhere to send A's datagrams
  // until this one arrives.
  b.Send(relay.FrontForB(), 7);
  uint32_t v = 0;
  ASSERT_TRUE(knet_test::WaitUntil([&] { return a.Receive(&v); }));
  EXPECT_EQ(v, 7u);
  a.Send(relay.FrontForA(), 8);
  NETWORK::NetAddress from{};
  socklen_t size = sizeof(from);
  ASSERT_TRUE(knet_test::WaitUntil([&] {
    // Uses recvfrom because the sender's address is the point here: it must be the pinned front,
    // not some other socket of the relay.
    return ::recvfrom(b.fd, &v, sizeof(v), 0, reinterpret_cast<sockaddr*>(&from), &size) == sizeof(v);
  }));
  EXPECT_EQ(v, 8u);
  EXPECT_EQ(NETWORK::GetAddress(from), 0x7F000002u);
  EXPECT_EQ(NETWORK::GetPort(from), NETWORK::GetPort(pinned));
}

}  // namespace
