#pragma once
// Helpers of the replication tests: a transport that records what a
// collection sends, and a bit writer of its own (most significant bit
// first) that builds messages bit by bit from their description, apart from
// the library's bit stream.

#include <cstdint>
#include <string>
#include <vector>

#include "knet/replication/ReplicatedObject.h"

namespace knet_test {

struct RecordingTransport : NETWORK::ReplicationTransport {
  struct Sent {
    int32_t connection;  // -1 for a broadcast
    std::vector<uint8_t> bytes;
  };
  std::vector<Sent> sent;
  void Broadcast(const uint8_t* message, uint32_t size) override {
    sent.push_back({-1, std::vector<uint8_t>(message, message + size)});
  }
  void SendTo(int32_t connection, const uint8_t* message, uint32_t size) override {
    sent.push_back({connection, std::vector<uint8_t>(message, message + size)});
  }
};

class TestBits {
 public:
  TestBits& Put(uint64_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) bits_.push_back((value >> i) & 1);
    return *this;
  }
  TestBits& Text(const std::string& text) {
    for (char c : text) Put(uint8_t(c), 8);
    return Put(0, 8);
  }
  // Bytes in memory order, each as 8 bits.
  TestBits& Bytes(const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i) Put(static_cast<const uint8_t*>(data)[i], 8);
    return *this;
  }
  TestBits& Append(const TestBits& other) {
    bits_.insert(bits_.end(), other.bits_.begin(), other.bits_.end());
    return *this;
  }
  size_t Count() const { return bits_.size(); }
  // The data bytes of an update: every byte the bits touch plus one beyond.
  std::vector<uint8_t> DataBytes() const {
    if (bits_.empty()) return {};
    std::vector<uint8_t> out((bits_.size() - 1) / 8 + 2, 0);
    for (size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// kind, 3 + d, collection, id (little-endian), data.
inline std::vector<uint8_t> UpdateMessage(uint8_t kind, uint8_t collection, uint16_t id, const TestBits& bits) {
  std::vector<uint8_t> data = bits.DataBytes();
  std::vector<uint8_t> m{kind, uint8_t(3 + data.size()), collection, uint8_t(id), uint8_t(id >> 8)};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

inline std::vector<uint8_t> CreateMessage(uint8_t kind, uint8_t collection, uint16_t id, uint16_t classId) {
  return {kind, 5, collection, uint8_t(id), uint8_t(id >> 8), uint8_t(classId), uint8_t(classId >> 8)};
}

inline bool Deliver(NETWORK::ReplicatedObjectCollection& c, const std::vector<uint8_t>& m, int32_t sender) {
  return c.HandleMessage(m.data(), uint32_t(m.size()), sender);
}

}  // namespace knet_test
