#pragma once
// The network layer's settings: one global record of built-in defaults (no
// file changes it), and the object sizes of the network's memory arenas.

#include <cstddef>
#include <cstdint>

namespace NETWORK {

struct NetworkSettings {
  static constexpr size_t kTextBytes = 32;

  uint32_t firstPort;   // read as 16 bits
  uint32_t secondPort;  // read as 16 bits: discovery
  bool broadcast;
  uint32_t playerLimit;
  bool publicAddressSet;
  char publicAddress[kTextBytes];  // IPv4 address with an optional ":port"
  uint32_t unusedSetting;
  bool addressNameSet;
  char addressName[kTextBytes];
  char localAddress1[kTextBytes];
  char localAddress2[kTextBytes];
  uint32_t further1;
  uint32_t further2;
  uint32_t further3;
  float further4;
  uint32_t further5;
  uint32_t further6;
  uint32_t further7;

  // Ports 23756 and 23757, player limit 12, flags clear, strings empty
  // (their first bytes cleared) and the unused numbers.
  void SetDefaults();

  uint16_t GetFirstPort() const { return uint16_t(firstPort); }
  uint16_t GetSecondPort() const { return uint16_t(secondPort); }
};

// The process's record, filled with the defaults on first use.
NetworkSettings& GetNetworkSettings();

class OnlineStorage;
// Start-up: the record's defaults, and the online storage client's 1 MB
// buffer and HTTP exchange (its address and identity stay the settings').
void InitOnlineStorageTransport(NetworkSettings& settings, OnlineStorage& storage);

// The object size of a network memory arena by id; 0 for ids the network
// does not use.
uint32_t GetArenaObjectSize(uint32_t arenaId);

}  // namespace NETWORK
