#pragma once
// What the network race tests share: a host opened on the first free port
// of a range (the socket is the host's own), and a joiner's options for it.

#include <cstdint>
#include <string>

#include "NetworkRace.h"

inline bool OpenHostOnAFreePort(NetworkRaceSession& host, NetworkRaceOptions& options, uint16_t first,
                                std::string* error) {
  for (uint16_t port = first; port < first + 100; ++port) {
    options.hostPort = port;
    if (host.Open(options, error)) return true;
  }
  return false;
}

inline NetworkRaceOptions JoinerOptionsFor(const NetworkRaceOptions& host) {
  NetworkRaceOptions options;
  options.session = host.session;
  options.joinAddress = 0x7F000001u;
  options.joinPort = host.hostPort;
  return options;
}
