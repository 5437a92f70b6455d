// udp_relay <host port> <loss permille> <delay ms> <jitter ms> <seed> <seconds>:
// the lossy relay of the network tests as a program of its own, for scripts
// that join copies of the game through it. Side A is the host on loopback at
// <host port>; side B, the joiner, is learnt from its first datagram. Prints
// "relay <port>" (where the joiner sends) once it forwards, then, when it
// stops (after <seconds>, or at SIGTERM/SIGINT), the datagrams it received,
// forwarded and dropped, and the bytes (with 28 for IP and UDP) that came
// from each side.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "knet/LossyRelay.h"

namespace {

volatile std::sig_atomic_t g_udpRelayStop = 0;

void UdpRelayOnSignal(int) { g_udpRelayStop = 1; }

bool UdpRelayNumber(const char* text, unsigned long low, unsigned long high, unsigned long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0, loss = 0, delay = 0, jitter = 0, seed = 0, seconds = 0;
  if (argc != 7 || !UdpRelayNumber(argv[1], 1, 65535, &port) || !UdpRelayNumber(argv[2], 0, 1000, &loss) ||
      !UdpRelayNumber(argv[3], 0, 10000, &delay) || !UdpRelayNumber(argv[4], 0, 10000, &jitter) ||
      !UdpRelayNumber(argv[5], 0, 4294967295ul, &seed) || !UdpRelayNumber(argv[6], 1, 3600, &seconds)) {
    std::fprintf(stderr,
                 "usage: udp_relay <host port 1-65535> <loss permille 0-1000> <delay ms> <jitter ms> <seed> "
                 "<seconds 1-3600>\n");
    return 2;
  }
  std::signal(SIGTERM, UdpRelayOnSignal);
  std::signal(SIGINT, UdpRelayOnSignal);
  knet_test::RelayConditions conditions;
  conditions.lossPermille = uint32_t(loss);
  conditions.delayMs = uint32_t(delay);
  conditions.jitterMs = uint32_t(jitter);
  conditions.seed = seed;
  knet_test::LossyRelay relay(conditions);
  if (!relay.Start(NETWORK::MakeLoopbackAddress(uint16_t(port)), NETWORK::MakeLoopbackAddress(0))) {
    std::fprintf(stderr, "udp_relay: no loopback socket\n");
    return 1;
  }
  std::printf("relay %u\n", unsigned(NETWORK::GetPort(relay.FrontForB())));
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_udpRelayStop && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  relay.Stop();
  const knet_test::RelayStatistics s = relay.GetStatistics();
  std::printf("relay received %llu forwarded %llu dropped %llu bytes %llu %llu\n",
              static_cast<unsigned long long>(s.received), static_cast<unsigned long long>(s.forwarded),
              static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.bytesFrom[0]),
              static_cast<unsigned long long>(s.bytesFrom[1]));
  return 0;
}
