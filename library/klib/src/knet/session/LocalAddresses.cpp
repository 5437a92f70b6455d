/*
 * Builds records of IPv4 addresses and ports, all held in network byte order.
 * GetLocalAddressRecord asks the installed provider function, or GetLocalAddresses if there is
 * none; that one lists the configured addresses first and then those of the machine's interfaces.
 * GetDefaultAddressRecord builds its record from the configured name and public address instead.
 */
#include "knet/session/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kcore/container/Hash.h"
#include "knet/settings/NetworkSettings.h"
#include "knet/transport/NetworkPacket.h"

namespace NETWORK {

namespace {

std::atomic<LocalAddressProvider> provider{nullptr};

bool Listed(const NETID& record, uint32_t n, uint32_t address, uint16_t port) {
  for (uint32_t i = 0; i < n; ++i) {
    if (record.addresses[i] == address && record.ports[i] == port) return true;
  }
  return false;
}

// The settings' texts end at their 32nd byte even without a zero byte.
std::string SettingsText(const char (&text)[NetworkSettings::kTextBytes]) {
  return std::string(text, strnlen(text, NetworkSettings::kTextBytes));
}

}  // namespace

bool ParseIPv4Address(const char* text, uint32_t* address, uint16_t* port) {
  if (!text || !*text) return false;
  std::string host(text);
  uint16_t parsedPort = 0;
  const size_t colon = host.find(':');
  if (colon != std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    // Five digits at most keep strtoul far from overflow; "99999" passes here and is refused by
    // the range test below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
    if (value > 0xFFFF) return false;
    parsedPort = htons(uint16_t(value));
    host.resize(colon);
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  *port = parsedPort;
  return true;
}

NETID GetLocalAddresses() {
  const NetworkSettings& settings = GetNetworkSettings();
  const uint16_t port = htons(settings.GetFirstPort());
  NETID record{};
  record.id = uint32_t(GetLocalIdentity());
  uint32_t n = 0;
  uint32_t address = 0;
  uint16_t givenPort = 0;
  // An empty setting fails to parse and takes no slot, so the second address moves up to slot 0
  // when the first is missing.
  if (ParseIPv4Address(SettingsText(settings.localAddress1).c_str(), &address, &givenPort)) {
    record.addresses[n] = address;
    record.ports[n] = givenPort ? givenPort : port;
    ++n;
  }
  // A port given with the second address is not used.
  if (ParseIPv4Address(SettingsText(settings.localAddress2).c_str(), &address, &givenPort)) {
    record.addresses[n] = address;
    record.ports[n] = port;
    ++n;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    // The record has room for four entries, configured ones included: with both settings given, at
    // most two interfaces are added.
    for (ifaddrs* entry = list; entry && n < 4; entry = entry->ifa_next) {
      if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
      const uint32_t a = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
      // The port is compared too. An interface address that was configured with another port is
      // therefore listed a second time, with the first port.
      if (a == loopback || Listed(record, n, a, port)) continue;
      record.addresses[n] = a;
      record.ports[n] = port;
      ++n;
    }
    freeifaddrs(list);
  }
  return record;
}

NETID GetDefaultAddressRecord() {
  const NetworkSettings& settings = GetNetworkSettings();
  NETID record{};
  const std::string name = SettingsText(settings.addressName);
  record.id = KCORE::Crc32String(settings.addressNameSet ? name.c_str() : "DEFAULT");
  const std::string text = SettingsText(settings.publicAddress);
  if (!text.empty()) {
    uint32_t address = 0;
    uint16_t port = 0;
    // A text that does not parse still fills entry 0, with address 0 and the first port; an empty
    // text leaves the entry zero.
    if (!ParseIPv4Address(text.c_str(), &address, &port)) address = 0;
    record.addresses[0] = address;
    record.ports[0] = port ? port : htons(settings.GetFirstPort());
  }
  return record;
}

void SetLocalAddressProvider(LocalAddressProvider p) { provider.store(p); }

NETID GetLocalAddressRecord() {
  // Loaded once, so that the pointer tested is the pointer called even if another thread sets the
  // provider in between.
  LocalAddressProvider p = provider.load();
  return p ? p() : GetLocalAddresses();
}

}  // namespace NETWORK
