// udp_relay [-at <127.a.b.c>] <host port>[,<host port>...] <loss permille>
//           <delay ms> <jitter ms> <seed> <seconds>:
// the lossy relay of the network tests as a program of its own, for scripts
// that join copies of the game through it. Side A is the host on loopback at
// <host port>; side B, the joiner, is learnt from its first datagram. Prints
// "relay <port>..." (where the joiner sends, one port per host port) once it
// forwards, then, when it stops (after <seconds>, or at SIGTERM/SIGINT), the
// datagrams it received, forwarded and dropped, and the bytes (with 28 for IP
// and UDP) that came from each side, summed over the ports.
// With -at, the joiner's side of each port sits at that loopback address on
// the host's own port number: the relay stands in for the host's machine, so
// a joiner that takes the host's address from where a reply came, and its
// port from the reply's content, still goes through the relay.
// With -pair <port B>, side B is the machine on loopback at that port, known
// from the start, and the line reads "relay <port> <port>": where side B
// sends, then where side A sends. One such relay between every pair of
// machines, each told to reach the other through its front, gives every
// link of a mesh its own losses.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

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

// "127.a.b.c": a loopback address (host order).
bool UdpRelayLoopback(const char* text, uint32_t* out) {
  in_addr parsed{};
  if (!text || ::inet_pton(AF_INET, text, &parsed) != 1) return false;
  const uint32_t address = ntohl(parsed.s_addr);
  if ((address >> 24) != 127) return false;
  *out = address;
  return true;
}

// "p1,p2,...": at most 8 ports.
bool UdpRelayPorts(const char* text, std::vector<uint16_t>* out) {
  std::string all = text ? text : "";
  size_t at = 0;
  while (at <= all.size()) {
    const size_t comma = std::min(all.find(',', at), all.size());
    unsigned long port = 0;
    if (!UdpRelayNumber(all.substr(at, comma - at).c_str(), 1, 65535, &port) || out->size() == 8) return false;
    out->push_back(uint16_t(port));
    at = comma + 1;
  }
  return !out->empty();
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t frontAddress = 0x7F000001u;
  bool pinned = false;
  const char* frontText = "loopback";
  if (argc > 1 && std::strcmp(argv[1], "-at") == 0) {
    if (argc < 3 || !UdpRelayLoopback(argv[2], &frontAddress)) {
      std::fprintf(stderr, "udp_relay: -at wants a loopback address (127.a.b.c)\n");
      return 2;
    }
    pinned = true;
    frontText = argv[2];
    argc -= 2;
    argv += 2;
  }
  unsigned long pairPort = 0;
  if (argc > 1 && std::strcmp(argv[1], "-pair") == 0) {
    if (argc < 3 || !UdpRelayNumber(argv[2], 1, 65535, &pairPort)) {
      std::fprintf(stderr, "udp_relay: -pair wants the other side's port (1-65535)\n");
      return 2;
    }
    argc -= 2;
    argv += 2;
  }
  unsigned long loss = 0, delay = 0, jitter = 0, seed = 0, seconds = 0;
  std::vector<uint16_t> ports;
  if (argc != 7 || !UdpRelayPorts(argv[1], &ports) || !UdpRelayNumber(argv[2], 0, 1000, &loss) ||
      !UdpRelayNumber(argv[3], 0, 10000, &delay) || !UdpRelayNumber(argv[4], 0, 10000, &jitter) ||
      !UdpRelayNumber(argv[5], 0, 4294967295ul, &seed) || !UdpRelayNumber(argv[6], 1, 3600, &seconds)) {
    std::fprintf(stderr,
                 "usage: udp_relay [-at <127.a.b.c>] [-pair <port B>] <host port 1-65535>[,<host port>...] "
                 "<loss permille 0-1000> "
                 "<delay ms> <jitter ms> <seed> <seconds 1-3600>\n");
    return 2;
  }
  if (pairPort != 0 && ports.size() != 1) {
    std::fprintf(stderr, "udp_relay: -pair joins one host port to one other port\n");
    return 2;
  }
  std::signal(SIGTERM, UdpRelayOnSignal);
  std::signal(SIGINT, UdpRelayOnSignal);
  std::vector<std::unique_ptr<knet_test::LossyRelay>> relays;
  std::string line = "relay";
  for (size_t i = 0; i < ports.size(); ++i) {
    knet_test::RelayConditions conditions;
    conditions.lossPermille = uint32_t(loss);
    conditions.delayMs = uint32_t(delay);
    conditions.jitterMs = uint32_t(jitter);
    // Each port's datagrams meet fates of their own.
    conditions.seed = seed + i;
    relays.push_back(std::make_unique<knet_test::LossyRelay>(conditions));
    const NETWORK::NetAddress front = NETWORK::MakeNetAddress(frontAddress, pinned ? ports[i] : 0);
    if (!relays.back()->Start(NETWORK::MakeLoopbackAddress(ports[i]),
                              NETWORK::MakeLoopbackAddress(uint16_t(pairPort)), front)) {
      std::fprintf(stderr, "udp_relay: no socket for port %u at %s\n", unsigned(ports[i]), frontText);
      return 1;
    }
    line += " " + std::to_string(NETWORK::GetPort(relays.back()->FrontForB()));
    if (pairPort != 0) line += " " + std::to_string(NETWORK::GetPort(relays.back()->FrontForA()));
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_udpRelayStop && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  knet_test::RelayStatistics s;
  for (auto& relay : relays) {
    relay->Stop();
    const knet_test::RelayStatistics one = relay->GetStatistics();
    s.received += one.received;
    s.forwarded += one.forwarded;
    s.dropped += one.dropped;
    s.bytesFrom[0] += one.bytesFrom[0];
    s.bytesFrom[1] += one.bytesFrom[1];
  }
  std::printf("relay received %llu forwarded %llu dropped %llu bytes %llu %llu\n",
              static_cast<unsigned long long>(s.received), static_cast<unsigned long long>(s.forwarded),
              static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.bytesFrom[0]),
              static_cast<unsigned long long>(s.bytesFrom[1]));
  return 0;
}
