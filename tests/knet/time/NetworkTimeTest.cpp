// Network time: the provider's sampling rules and convergence on simulated
// clocks, a client converging on loopback through the communicator, and the
// application timer's states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kcore/time/Timer.h"
#include "knet/NetTestSupport.h"
#include "knet/ReplicationTestSupport.h"
#include "knet/message/MessageFrame.h"
#include "knet/replication/ReplicatedClasses.h"
#include "knet/time/NetworkTime.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using namespace NETWORK;

struct ManualClock {
  KCORE::ManualTimeSource source;
  KCORE::Timer timer{&source};
};

TEST(NetworkTimeProviderTest, TheFirstReplyAfterConstructionSetsTheTimeAtOnce) {
  ManualClock clock;
  NetworkTimeProvider provider(&clock.timer);
  clock.source.AdvanceMs(10);
  provider.Update();
  const uint32_t sent = provider.GetLocalTimeMs();
  clock.source.AdvanceMs(4);
  provider.OnTimeReply(sent, 1, 50000);  // round trip 4 - 1 = 3
  EXPECT_EQ(provider.GetRoundTripThreshold(), 3);
  EXPECT_TRUE(provider.HasFirstSample());
  // The host's time plus half the round trip plus the hold.
  EXPECT_EQ(provider.GetNetworkTimeMs(), 50000u + 1 + 1);
}

TEST(NetworkTimeProviderTest, AReplyToARequestSentAtTheSyncBaseIsNotUsed) {
  ManualClock clock;
  clock.source.AdvanceMs(7);
  NetworkTimeProvider provider(&clock.timer);  // sync base 0: its timer starts now
  provider.Update();
  const uint32_t sent = provider.GetLocalTimeMs();
  EXPECT_EQ(sent, provider.GetSyncBase());
  clock.source.AdvanceMs(2);
  provider.OnTimeReply(sent, 0, 40000);
  EXPECT_FALSE(provider.HasFirstSample());
}

TEST(NetworkTimeProviderTest, AfterAResetTheFirstFiveRepliesOnlyFillTheRing) {
  ManualClock clock;
  NetworkTimeProvider provider(&clock.timer);
  provider.ResetSync();
  for (int i = 1; i <= 6; ++i) {
    clock.source.AdvanceMs(10);
    provider.Update();
    const uint32_t sent = provider.GetLocalTimeMs();
    clock.source.AdvanceMs(2);
    provider.OnTimeReply(sent, 0, 90000);
    EXPECT_EQ(provider.HasFirstSample(), i == 6) << "reply " << i;
  }
  EXPECT_EQ(provider.GetRoundTripThreshold(), 2);  // k = 1: the smallest of six
  // Replies with impossible round trips are dropped before the ring.
  const uint32_t before = provider.GetRoundTripCount();
  provider.OnTimeReply(provider.GetLocalTimeMs() + 5, 0, 1);      // negative
  provider.OnTimeReply(provider.GetLocalTimeMs() - 2500, 0, 1);   // above 2 s
  EXPECT_EQ(provider.GetRoundTripCount(), before);
}

// Two simulated machines whose clocks differ by 1,000 s and whose link has a
// fixed pattern of delays: the client's network time must meet the host's.
TEST(NetworkTimeProviderTest, AClientConvergesOnTheHostsClock) {
  ManualClock hostClock, clientClock;
  NetworkTimeProvider host(&hostClock.timer);
  host.SetTimeMs(1000000);
  NetworkTimeProvider client(&clientClock.timer);
  client.SetAuthoritative(false);
  client.ResetSync();
  auto advance = [&](uint32_t us) {
    hostClock.source.AdvanceUs(us);
    clientClock.source.AdvanceUs(us);
  };
  const uint32_t delays[] = {1500, 2000, 1700, 6000, 1600, 1500, 2400, 1500};  // one way, µs
  for (int i = 0; i < 600; ++i) {
    client.Update();
    const uint32_t sent = client.GetLocalTimeMs();
    advance(delays[i % 8]);
    host.Update();
    const uint32_t hostTime = host.GetNetworkTimeMs();
    advance(1000);  // held by the host
    advance(delays[(i + 3) % 8]);
    client.OnTimeReply(sent, 1, hostTime);
    advance(16000);
  }
  EXPECT_TRUE(client.IsSynchronised());
  host.Update();
  client.Update();
  // Half of the fastest round trips' asymmetry and the millisecond
  // truncations: within 3 ms.
  EXPECT_LE(std::abs(int32_t(client.GetNetworkTimeMs() - host.GetNetworkTimeMs())), 3);
}

// Over real sockets on loopback with the system clock: the client asks, the
// host answers with its network time, 1,000 s ahead of the client's.
TEST(NetworkTimeProviderTest, AClientConvergesOnLoopbackThroughTheCommunicator) {
  KCORE::Timer hostTimer, clientTimer;
  NetworkTimeProvider host(&hostTimer), client(&clientTimer);
  host.SetTimeMs(1000000);
  client.SetAuthoritative(false);
  client.ResetSync();
  UdpEndpoint hostEndpoint, clientEndpoint;
  AddressedPacketBuffer hostBuffer, clientBuffer;
  ASSERT_TRUE(hostEndpoint.Open(MakeLoopbackAddress(0)));
  ASSERT_TRUE(clientEndpoint.Open(MakeLoopbackAddress(0)));
  hostEndpoint.SetPacketBuffer(&hostBuffer);
  clientEndpoint.SetPacketBuffer(&clientBuffer);
  NetworkCommunicator communicator;
  ASSERT_TRUE(communicator.AddEndpoint(&hostEndpoint));
  ASSERT_TRUE(communicator.AddEndpoint(&clientEndpoint));
  constexpr uint8_t kRequest = 200, kReply = 201;
  int exchanges = 0;
  const bool synchronised = knet_test::WaitUntil([&] {
    client.Update();
    uint8_t request[6] = {kRequest, 4};
    WriteU32LE(request + 2, client.GetLocalTimeMs());
    {
      ScopedPacketBufferLock lock(clientBuffer);
      clientBuffer.QueueMessage(hostEndpoint.GetLocalAddress(), request, sizeof(request));
    }
    communicator.Wake();
    bool replied = false;
    knet_test::WaitUntil([&] {
      NetAddress from{};
      uint32_t size = 0;
      {
        ScopedPacketBufferLock lock(hostBuffer);
        while (const uint8_t* m = hostBuffer.NextIncomingMessage(&from, &size)) {
          if (m[0] != kRequest || size != 6) continue;
          uint8_t reply[12] = {kReply, 10};
          std::memcpy(reply + 2, m + 2, 4);
          WriteU16LE(reply + 6, 0);
          host.Update();
          WriteU32LE(reply + 8, host.GetNetworkTimeMs());
          hostBuffer.QueueMessage(from, reply, sizeof(reply));
          communicator.Wake();
        }
      }
      ScopedPacketBufferLock lock(clientBuffer);
      while (const uint8_t* m = clientBuffer.NextIncomingMessage(&from, &size)) {
        if (m[0] == kReply && client.OnTimeReplyRecord(m, size)) replied = true;
      }
      return replied;
    }, 2000);
    ++exchanges;
    return client.IsSynchronised() && exchanges > 40;
  });
  ASSERT_TRUE(synchronised) << exchanges << " exchanges";
  host.Update();
  client.Update();
  // An offset estimate is off by at most half its round trip, and only round
  // trips up to the provider's threshold (the fastest fifth) are used; on
  // loopback those stay well under a millisecond, so 5 ms covers them and
  // the millisecond truncations of both clocks. A machine so busy that even
  // the fastest fifth is slow widens the bound by what theory allows.
  const int32_t bound = std::max(5, 2 + client.GetRoundTripThreshold() / 2);
  EXPECT_LE(std::abs(int32_t(client.GetNetworkTimeMs() - host.GetNetworkTimeMs())), bound)
      << "round-trip threshold " << client.GetRoundTripThreshold() << " ms";
  communicator.RemoveEndpoint(&hostEndpoint);
  communicator.RemoveEndpoint(&clientEndpoint);
}

TEST(NetworkApplicationTimerTest, AnAuthoritativeTimerRunsAtOnceAndStops) {
  KCORE::ManualTimeSource source;
  NetworkApplicationTimer timer(100, &source);
  EXPECT_EQ(timer.GetMaxFrameTimeUs(), 100000u);
  EXPECT_EQ(timer.GetState(), NetworkApplicationTimer::kLocal);
  timer.Start();
  EXPECT_EQ(timer.GetState(), NetworkApplicationTimer::kStarting);
  source.AdvanceMs(16);
  timer.Update();
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_EQ(NetworkApplicationTimer::FromHandle(timer.GetHandle()), &timer);
  timer.Stop();
  EXPECT_EQ(timer.GetState(), NetworkApplicationTimer::kLocal);
  const uint32_t handle = timer.GetHandle();
  {
    NetworkApplicationTimer other(100, &source);
    EXPECT_NE(other.GetHandle(), handle);
  }
  EXPECT_EQ(NetworkApplicationTimer::FromHandle(handle + 1), nullptr);  // gone with its timer
}

// Feeds the timer's provider replies of a host whose clock is `offsetMs`
// ahead, until it is synchronised.
void SynchroniseTimer(NetworkApplicationTimer& timer, KCORE::ManualTimeSource& source, uint32_t offsetMs) {
  NetworkTimeProvider& provider = timer.GetProvider();
  for (int i = 0; i < 400 && !provider.IsSynchronised(); ++i) {
    provider.Update();
    const uint32_t sent = provider.GetLocalTimeMs();
    source.AdvanceMs(2);
    provider.OnTimeReply(sent, 0, provider.GetLocalTimeMs() - 1 + offsetMs);
    source.AdvanceMs(14);
    timer.Update();
  }
}

TEST(NetworkApplicationTimerTest, AClientWaitsForSynchronisationThenTakesNetworkTime) {
  KCORE::ManualTimeSource source;
  NetworkApplicationTimer timer(100, &source);
  timer.GetProvider().SetAuthoritative(false);
  timer.GetProvider().ResetSync();
  timer.Start();
  for (int i = 0; i < 3; ++i) {
    source.AdvanceMs(16);
    EXPECT_EQ(timer.Update(), 16000u);  // the local step while starting
    EXPECT_EQ(timer.GetState(), NetworkApplicationTimer::kStarting);
  }
  SynchroniseTimer(timer, source, 500000);
  ASSERT_TRUE(timer.GetProvider().IsSynchronised());
  source.AdvanceMs(16);
  timer.Update();
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_NEAR(double(timer.GetTimeMs()), double(timer.GetProvider().GetLocalTimeMs() + 500000), 2.0);
  timer.Stop();
  source.AdvanceMs(16);
  EXPECT_EQ(timer.Update(), 16000u);  // back on the local timer's steps
}

// With group time the timer goes 0 -> 1 -> 2 -> 4: it reports its players'
// time to the group (the class registry id 11 makes, as a client receives
// it) and waits until the group's start time is settled.
TEST(NetworkApplicationTimerTest, WithGroupTimeTheTimerWaitsForTheStartTime) {
  knet_test::RecordingTransport transport;
  ReplicatedObjectCollection collection(0, true, &transport);
  collection.SetHostPeer(1);
  ASSERT_TRUE(knet_test::Deliver(collection, knet_test::CreateMessage(48, 0, 5, 11), 1));
  ASSERT_TRUE(knet_test::Deliver(collection, knet_test::CreateMessage(48, 0, 6, 10), 1));
  ASSERT_TRUE(knet_test::Deliver(collection, knet_test::CreateMessage(48, 0, 7, 10), 1));
  auto* group = dynamic_cast<NetworkGroupTime*>(collection.FindObject(5));
  ASSERT_TRUE(group);
  auto* mine = static_cast<ReplicatedNetworkGroupTimePlayer*>(collection.FindObject(6));
  auto* theirs = static_cast<ReplicatedNetworkGroupTimePlayer*>(collection.FindObject(7));
  mine->peerId.Set(3);
  theirs->peerId.Set(4);
  group->players.Insert(0, ReplicatedObjectHandle(mine));
  group->players.Insert(1, ReplicatedObjectHandle(theirs));

  KCORE::ManualTimeSource source;
  NetworkApplicationTimer timer(100, &source);
  NetworkTimeProvider& provider = timer.GetProvider();
  provider.SetUseGroupTime(true);
  timer.Start();
  source.AdvanceMs(16);
  timer.Update();
  EXPECT_EQ(timer.GetState(), NetworkApplicationTimer::kStarting);  // no group object yet
  provider.SetGroupTime(group, 3);
  source.AdvanceMs(16);
  timer.Update();
  EXPECT_EQ(timer.GetState(), NetworkApplicationTimer::kWaitingForGroup);
  EXPECT_NE(mine->reportedTime.Get(), 0u);
  EXPECT_EQ(theirs->reportedTime.Get(), 0u);  // another peer's player
  group->Update();
  EXPECT_EQ(group->GetStartTime(), 0u);  // not every player has reported
  source.AdvanceMs(16);
  timer.Update();
  EXPECT_EQ(timer.GetState(), NetworkApplicationTimer::kWaitingForGroup);
  theirs->reportedTime.Set(mine->reportedTime.Get() + 40);
  group->Update();
  EXPECT_EQ(group->GetStartTime(), mine->reportedTime.Get() + 40);
  source.AdvanceMs(16);
  timer.Update();
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_EQ(timer.GetStartTimeMs(), group->GetStartTime());
  // A group whose players are all excluded never settles.
  auto* lonely = new NetworkGroupTime;
  auto* excluded = new ReplicatedNetworkGroupTimePlayer;
  excluded->excluded.Set(true);
  lonely->players.Insert(0, ReplicatedObjectHandle(excluded));
  lonely->Update();
  EXPECT_EQ(lonely->GetStartTime(), 0u);
  delete lonely;  // releases the player, its only reference
  // The timer's weak handle goes null with the group object.
  collection.RemoveObject(group);
  delete group;
  EXPECT_EQ(provider.GetGroupTime(), nullptr);
}

}  // namespace
