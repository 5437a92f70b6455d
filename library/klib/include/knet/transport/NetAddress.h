#pragma once
// The 16-byte IPv4 socket address the network layer passes around: family,
// port and address in network byte order, eight zero bytes.

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace NETWORK {

using NetAddress = sockaddr_in;
static_assert(sizeof(NetAddress) == 16, "the address form is 16 bytes");

// Address and port in host byte order.
NetAddress MakeNetAddress(uint32_t address, uint16_t port);
// 127.0.0.1 with the port.
NetAddress MakeLoopbackAddress(uint16_t port);
uint16_t GetPort(const NetAddress& address);     // host byte order
uint32_t GetAddress(const NetAddress& address);  // host byte order
bool SameAddress(const NetAddress& a, const NetAddress& b);
// "a.b.c.d:port".
std::string FormatNetAddress(const NetAddress& address);

}  // namespace NETWORK
