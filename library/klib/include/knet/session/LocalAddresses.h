#pragma once
// The address record this machine publishes: the configured local addresses,
// then the machine's own IPv4 interface addresses (from getifaddrs, loopback
// left out, each address once), at most four, with the first settings port.
// The provider is replaceable (tests, a configured public address).

#include <cstdint>

#include "knet/session/NetId.h"

namespace NETWORK {

using LocalAddressProvider = NETID (*)();

// The default provider.
NETID GetLocalAddresses();
// The record for a configured public address: identity word from the
// address name (or "DEFAULT"), entry 0 the public address.
NETID GetDefaultAddressRecord();

// The process's provider (GetLocalAddresses unless set; null restores it).
void SetLocalAddressProvider(LocalAddressProvider provider);
NETID GetLocalAddressRecord();

// "a.b.c.d" or "a.b.c.d:port": the address and port in network byte order
// (port 0 when none is given). False when the text is not that.
bool ParseIPv4Address(const char* text, uint32_t* address, uint16_t* port);

}  // namespace NETWORK
