/*
 * Builds, compares and prints IPv4 socket addresses; callers give and get address and port in host
 * byte order, while the structure holds them in network order.
 */
#include "knet/transport/NetAddress.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace NETWORK {

NetAddress MakeNetAddress(uint32_t address, uint16_t port) {
  NetAddress result;
  // Clears the padding as well, so no byte of the structure is left undefined.
  std::memset(&result, 0, sizeof(result));
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = htonl(address);
  return result;
}

NetAddress MakeLoopbackAddress(uint16_t port) { return MakeNetAddress(INADDR_LOOPBACK, port); }

uint16_t GetPort(const NetAddress& address) { return ntohs(address.sin_port); }
uint32_t GetAddress(const NetAddress& address) { return ntohl(address.sin_addr.s_addr); }

bool SameAddress(const NetAddress& a, const NetAddress& b) {
  // Compares field by field, so the padding has no say.
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

std::string FormatNetAddress(const NetAddress& address) {
  const uint32_t a = GetAddress(address);
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFFu, (a >> 8) & 0xFFu, a & 0xFFu,
                unsigned(GetPort(address)));
  return text;
}

}  // namespace NETWORK
