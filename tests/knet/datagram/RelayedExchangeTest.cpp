// Two processes, each with its own endpoint on a UDP socket served by a
// network communicator, exchange messages through the lossy relay (5 % loss,
// 50 ± 20 ms delay, 1 % duplicates, reordering): every reliable message
// arrives once and in order; unreliable ones arrive at most once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "knet/LossyRelay.h"
#include "knet/NetTestSupport.h"
#include "knet/datagram/NetworkBuffer.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using namespace NETWORK;

constexpr uint32_t kIdentityParent = 0x1111AAAA;
constexpr uint32_t kIdentityChild = 0x2222BBBB;
constexpr uint32_t kReliable = 300;
constexpr uint8_t kReliableKind = 40;
constexpr uint8_t kUnreliableKind = 41;

// One side: sends kReliable reliable messages and a stream of unreliable
// ones, checks what comes from the other side, and returns once it has
// every reliable message (with waitForAcks also once its own are
// acknowledged and an unreliable one came) and may leave. An empty string
// is success.
std::string RunSide(uint32_t ownIdentity, uint32_t peerIdentity, int32_t peerId, const NetAddress& peerAddress,
                    UdpEndpoint& socket, bool waitForAcks, const std::function<bool()>& mayLeave) {
  NetworkBuffer endpoint(ownIdentity);
  socket.SetPacketBuffer(&endpoint);
  NetworkCommunicator communicator;
  if (!communicator.AddEndpoint(&socket)) return "no communicator";
  EndpointRecord record;
  record.identity = peerIdentity;
  record.addresses[0] = GetAddress(peerAddress);
  record.ports[0] = GetPort(peerAddress);
  {
    ScopedPacketBufferLock lock(endpoint);
    endpoint.AddPeer(record, peerId, &record, nullptr, 20000);
  }
  std::vector<uint32_t> reliable;
  std::map<uint32_t, int> unreliable;
  uint32_t queued = 0, tick = 0;
  std::string failure;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    bool done = false;
    {
      ScopedPacketBufferLock lock(endpoint);
      PlayerBuffer* peer = endpoint.FindPeer(peerId);
      if (!peer) {
        if (reliable.size() >= kReliable && mayLeave()) break;
        return "the peer is gone";
      }
      if (peer->connected) {
        for (int k = 0; k < 10 && queued < kReliable; ++k, ++queued) {
          uint8_t m[8] = {kReliableKind, 6};
          WriteLE32(m + 2, queued);
          endpoint.SendTo(peerId, m, true);
        }
        uint8_t m[8] = {kUnreliableKind, 6};
        WriteLE32(m + 2, tick++);
        endpoint.SendTo(peerId, m, false);
      }
      SenderRecord sender;
      while (const uint8_t* m = endpoint.GetNextMessage(&sender)) {
        if (m[0] == kKindPeerLeft && !(reliable.size() >= kReliable && mayLeave())) return "the peer left";
        if (m[0] == kReliableKind) reliable.push_back(ReadLE32(m + 2));
        if (m[0] == kUnreliableKind && ++unreliable[ReadLE32(m + 2)] > 1) failure = "an unreliable message came twice";
      }
      done = reliable.size() >= kReliable && queued == kReliable && (!waitForAcks || (peer->IsReliableIdle() && !unreliable.empty()));
    }
    communicator.Wake();
    if (!failure.empty()) break;
    if (done && mayLeave()) break;
    if (std::chrono::steady_clock::now() > end) {
      failure = "timed out with " + std::to_string(reliable.size()) + " reliable messages";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  communicator.RemoveEndpoint(&socket);
  if (!failure.empty()) return failure;
  if (reliable.size() != kReliable) return "reliable messages came more than once";
  for (uint32_t i = 0; i < kReliable; ++i) {
    if (reliable[i] != i) return "reliable message " + std::to_string(i) + " out of order";
  }
  if (waitForAcks && unreliable.empty()) return "no unreliable message came";
  return "";
}

TEST(RelayedExchangeProcessTest, ChildSide) {
  const char* port = std::getenv("KNET_RELAY_FRONT_PORT");
  if (!port) GTEST_SKIP() << "run by ReliableMessagesCrossALossyRelay";
  UdpEndpoint socket;
  ASSERT_TRUE(socket.Open(MakeLoopbackAddress(0)));
  // The child leaves once its own work is done; the parent waits for it.
  const std::string failure = RunSide(kIdentityChild, kIdentityParent, 1, MakeLoopbackAddress(uint16_t(std::atoi(port))),
                                      socket, true, [] { return true; });
  EXPECT_EQ(failure, "");
}

TEST(RelayedExchangeProcessTest, ReliableMessagesCrossALossyRelay) {
  UdpEndpoint socket;
  ASSERT_TRUE(socket.Open(MakeLoopbackAddress(0)));
  knet_test::RelayConditions conditions{.lossPermille = 50, .duplicatePermille = 10, .reorderPermille = 20,
                                        .delayMs = 50, .jitterMs = 20, .seed = 5};
  knet_test::LossyRelay relay(conditions);
  ASSERT_TRUE(relay.Start(socket.GetLocalAddress(), MakeLoopbackAddress(0)));
  const pid_t child = knet_test::SpawnTestChild(
      "RelayedExchangeProcessTest.ChildSide",
      {"KNET_RELAY_FRONT_PORT=" + std::to_string(GetPort(relay.FrontForB()))});
  ASSERT_GT(child, 0);
  int status = -1;
  bool reaped = false;
  // The child leaves once the parent has acknowledged all it sent; its exit
  // status tells that the parent's messages came, so the parent needs no
  // acknowledgement (which may be lost after the child left).
  const std::string failure = RunSide(kIdentityParent, kIdentityChild, 2, relay.FrontForA(), socket, false, [&] {
    if (!reaped) reaped = waitpid(child, &status, WNOHANG) == child;
    return reaped;
  });
  if (!reaped) waitpid(child, &status, 0);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child side failed: status " << status;
  const knet_test::RelayStatistics s = relay.GetStatistics();
  EXPECT_GT(s.dropped, 0u) << s.received << " received, " << s.forwarded << " forwarded";
  EXPECT_GT(s.reordered + s.duplicated, 0u);
}

}  // namespace
