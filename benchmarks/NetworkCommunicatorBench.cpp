// Messages through the network communicator on loopback (queued into a
// packet buffer, sent and received by the communicator thread, read from the
// other buffer) beside a plain UDP loop that sends and receives datagrams of
// the same sizes on two non-blocking sockets.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "SideBySide.h"
#include "knet/transport/NetworkCommunicator.h"
#include "knet/transport/PacketBuffer.h"
#include "knet/transport/UdpEndpoint.h"

namespace {

using namespace NETWORK;

// Messages per batch: well inside the loopback socket's receive buffer, so
// neither side loses datagrams.
constexpr int kNetBenchBatch = 64;

struct NetBenchPlainPair {
  int from = -1, to = -1;
  NetAddress toAddress{};
  NetBenchPlainPair() {
    from = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    to = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    NetAddress any = MakeLoopbackAddress(0);
    ::bind(from, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    ::bind(to, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    socklen_t size = sizeof(toAddress);
    ::getsockname(to, reinterpret_cast<sockaddr*>(&toAddress), &size);
  }
  ~NetBenchPlainPair() {
    ::close(from);
    ::close(to);
  }
  // Sends the batch and receives it back; false when datagrams went missing.
  bool Exchange(const std::vector<uint8_t>& datagram) {
    for (int i = 0; i < kNetBenchBatch; ++i) {
      ::sendto(from, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&toAddress),
               sizeof(toAddress));
    }
    uint8_t buffer[2048];
    int received = 0;
    while (received < kNetBenchBatch) {
      if (::recv(to, buffer, sizeof(buffer), 0) > 0) {
        ++received;
        continue;
      }
      pollfd p{to, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return false;
    }
    return true;
  }
};

void BM_CommunicatorMessagesVsPlainUdp(benchmark::State& state) {
  const uint32_t payload = uint32_t(state.range(0));
  UdpEndpoint a, b;
  AddressedPacketBuffer aBuffer, bBuffer;
  if (!a.Open(MakeLoopbackAddress(0)) || !b.Open(MakeLoopbackAddress(0))) {
    state.SkipWithError("no loopback socket");
    return;
  }
  a.SetPacketBuffer(&aBuffer);
  b.SetPacketBuffer(&bBuffer);
  NetworkCommunicator communicator;
  communicator.AddEndpoint(&a);
  communicator.AddEndpoint(&b);
  std::vector<uint8_t> message(payload + 2, 0x5A);
  message[0] = 100;
  message[1] = uint8_t(payload);
  // The plain side sends what goes on the wire: the packet header and the
  // message.
  std::vector<uint8_t> datagram(kPacketHeaderBytes + message.size(), 0x5A);
  NetBenchPlainPair plain;
  BENCH::SideBySide compare(state);
  bool lost = false;
  for (auto _ : state) {
    compare.Run(
        [&] {
          const uint32_t target = bBuffer.GetDeliveredCount() + kNetBenchBatch;
          {
            ScopedPacketBufferLock lock(aBuffer);
            for (int i = 0; i < kNetBenchBatch; ++i) {
              aBuffer.QueueMessage(b.GetLocalAddress(), message.data(), uint32_t(message.size()));
            }
          }
          communicator.Wake();
          // Wait on the count of delivered packets, then read them all under
          // one lock: the reader never holds the communicator off.
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
          int waits = 0;
          while (bBuffer.GetDeliveredCount() < target) {
            if (std::chrono::steady_clock::now() > end) {
              lost = true;
              break;
            }
            // Spin a little (the plain loop's blocking poll wakes at once,
            // while a yield on a busy machine may not come back for a time
            // slice), then yield: on a machine with more runnable threads
            // than cores a spinning reader would hold the communicator off
            // the core it waits for.
            if (++waits < 64) {
              for (int spin = 0; spin < 64; ++spin) __builtin_ia32_pause();
            } else {
              sched_yield();
            }
          }
          ScopedPacketBufferLock lock(bBuffer);
          NetAddress from{};
          int received = 0;
          while (bBuffer.NextIncomingMessage(&from)) ++received;
          lost |= received != kNetBenchBatch;
        },
        [&] { lost |= !plain.Exchange(datagram); });
  }
  communicator.RemoveEndpoint(&a);
  communicator.RemoveEndpoint(&b);
  if (lost) state.SkipWithError("datagrams went missing on loopback");
  compare.Report(kNetBenchBatch, "ns", "communicator", "plain_udp");
  state.SetItemsProcessed(state.iterations() * kNetBenchBatch);
}
BENCHMARK(BM_CommunicatorMessagesVsPlainUdp)->Arg(16)->Arg(200)->UseRealTime();

}  // namespace
