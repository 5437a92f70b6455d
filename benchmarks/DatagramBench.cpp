// Datagrams of the peer protocol assembled by one endpoint and parsed by
// another (reliable frames, unreliable messages, filler up to the budget,
// header and acknowledgements), beside a plain loop that copies the same
// bytes and steps over the same messages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "SideBySide.h"
#include "knet/datagram/NetworkBuffer.h"

namespace {

using namespace NETWORK;

uint32_t benchClockMs = 1000;
uint32_t BenchClock(void*) { return benchClockMs; }

struct DatagramBenchPair {
  NetworkBuffer a{0xA1, BenchClock, nullptr};
  NetworkBuffer b{0xB2, BenchClock, nullptr};
  int32_t peerB = -1, peerA = -1;
  NetAddress addressA = MakeLoopbackAddress(1000), addressB = MakeLoopbackAddress(2000);

  DatagramBenchPair() {
    EndpointRecord rb{.identity = 0xB2, .addresses = {0x7F000001}, .ports = {2000}};
    EndpointRecord ra{.identity = 0xA1, .addresses = {0x7F000001}, .ports = {1000}};
    peerB = a.AddPeer(rb, 2, &rb, nullptr, 10000);
    peerA = b.AddPeer(ra, 3, &ra, nullptr, 10000);
    for (int i = 0; i < 40; ++i) Exchange(nullptr);
  }
  // One service of each side; A's datagrams reach B and B's reach A.
  uint32_t Exchange(std::vector<uint8_t>* lastFromA) {
    benchClockMs += 110;
    uint32_t count = 0;
    for (int side = 0; side < 2; ++side) {
      NetworkBuffer& from = side == 0 ? a : b;
      NetworkBuffer& to = side == 0 ? b : a;
      from.Update();
      NetAddress destination{};
      while (Packet* p = from.GetPacketToSend(&destination)) {
        if (side == 0 && lastFromA) lastFromA->assign(p->data, p->data + p->wireLength);
        Packet* in = CreateDatagram(0, false, kPooledPacketBytes, true, true, nullptr, true);
        std::memcpy(in->data, p->data, p->wireLength);
        const uint32_t length = p->wireLength;
        ReleaseDatagram(p);
        to.ReceivePacket(in, side == 0 ? addressA : addressB, length);
        ++count;
      }
      SenderRecord sender;
      while (to.GetNextMessage(&sender)) {
      }
    }
    return count;
  }
};

void BM_DatagramAssembleParseVsCopy(benchmark::State& state) {
  DatagramBenchPair pair;
  std::vector<uint8_t> sample;
  uint8_t message[22] = {40, 20};
  auto queue = [&] {
    for (int i = 0; i < 4; ++i) pair.a.SendTo(pair.peerB, message, true);
    for (int i = 0; i < 8; ++i) pair.a.SendTo(pair.peerB, message, false);
  };
  queue();
  pair.Exchange(&sample);
  if (sample.size() < kDatagramHeaderBytes) {
    state.SkipWithError("no datagram was built");
    return;
  }
  std::vector<uint8_t> copy(kPooledPacketBytes);
  BENCH::SideBySide compare(state);
  uint64_t datagrams = 0, bytes = 0;
  for (auto _ : state) {
    compare.Run(
        [&] {
          queue();
          datagrams += pair.Exchange(nullptr);
        },
        [&] {
          // The peer: copy a datagram of the same size twice (out and in)
          // and step over its messages.
          for (int k = 0; k < 2; ++k) {
            std::memcpy(copy.data(), sample.data(), sample.size());
            uint32_t kinds = 0;
            for (size_t at = kDatagramHeaderBytes; at + 1 < sample.size();) {
              kinds += copy[at];
              at += copy[at] ? copy[at + 1] + 2u : 1u;
            }
            benchmark::DoNotOptimize(kinds);
          }
        });
    bytes += sample.size();
  }
  compare.Report(1.0);
  state.counters["datagrams"] = double(datagrams);
  state.SetBytesProcessed(int64_t(bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatagramAssembleParseVsCopy);

}  // namespace
