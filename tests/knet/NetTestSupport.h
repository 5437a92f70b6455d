#pragma once
// Helpers shared by the network tests: waiting for a condition with a
// generous bound (the loopback exchanges take microseconds; the bound only
// keeps a broken build from hanging), and pumping a packet buffer.

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "knet/transport/PacketBuffer.h"

namespace knet_test {

// Generous: a loaded sanitizer build on a shared machine, not a speed claim.
constexpr int kLoopbackBoundMs = 20000;

template <class Predicate>
bool WaitUntil(Predicate predicate, int boundMs = kLoopbackBoundMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

struct ReceivedMessage {
  NETWORK::NetAddress source;
  std::vector<uint8_t> bytes;
};

// Takes every message waiting in the buffer (fillers left out).
inline void DrainMessages(NETWORK::AddressedPacketBuffer& buffer, std::vector<ReceivedMessage>& out) {
  NETWORK::ScopedPacketBufferLock lock(buffer);
  NETWORK::NetAddress source{};
  uint32_t size = 0;
  while (const uint8_t* message = buffer.NextIncomingMessage(&source, &size)) {
    if (message[0] == 0) continue;
    out.push_back({source, std::vector<uint8_t>(message, message + size)});
  }
}

inline std::vector<uint8_t> Framed(uint8_t kind, std::vector<uint8_t> payload) {
  std::vector<uint8_t> message{kind, uint8_t(payload.size())};
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

}  // namespace knet_test
