#pragma once
// The 28-byte address record a machine publishes for itself: an identity
// word, up to four IPv4 addresses (as stored in a socket address, network
// byte order) and their ports (network byte order). Unused entries are zero;
// two records name the same machine when their identity words are equal.

#include <cstdint>
#include <cstring>

namespace NETWORK {

struct NETID {
  uint32_t id;
  uint32_t addresses[4];
  uint16_t ports[4];

  bool operator==(const NETID& other) const { return std::memcmp(this, &other, sizeof(NETID)) == 0; }
  bool SameMachine(const NETID& other) const { return id == other.id; }
  // Entries with a non-zero address.
  uint32_t GetAddressCount() const {
    uint32_t n = 0;
    for (uint32_t a : addresses) n += a != 0;
    return n;
  }
};
static_assert(sizeof(NETID) == 28, "NETID is the 28-byte wire record");

}  // namespace NETWORK
