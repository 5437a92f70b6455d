#pragma once
// Network messages: a kind byte, a byte counting the bytes that follow, and
// the payload; kind 0 is a one-byte filler without a length byte. A message
// therefore takes length + 2 bytes, at most 257. Integers in payloads are
// little-endian.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace NETWORK {

constexpr uint32_t kMessageHeaderBytes = 2;
constexpr uint32_t kMaxMessageBytes = 257;
constexpr uint8_t kMessageFiller = 0;

// Bytes the message starting at `data` takes: 1 for a filler, length + 2
// otherwise. 0 when the bytes available do not hold the whole message.
inline uint32_t FramedSize(const uint8_t* data, size_t available) {
  if (available == 0) return 0;
  if (data[0] == kMessageFiller) return 1;
  if (available < 2) return 0;
  const uint32_t size = uint32_t(data[1]) + 2;
  return size <= available ? size : 0;
}

inline uint16_t ReadU16LE(const uint8_t* p) { return uint16_t(p[0] | (uint32_t(p[1]) << 8)); }
inline uint32_t ReadU32LE(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void WriteU16LE(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void WriteU32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Writes kind, length and payload into `out` (room for payloadSize + 2
// bytes). False, writing nothing, for kind 0 or a payload over 255 bytes.
inline bool FrameMessage(uint8_t* out, uint8_t kind, const void* payload, uint32_t payloadSize) {
  if (kind == kMessageFiller || payloadSize > 255) return false;
  out[0] = kind;
  out[1] = uint8_t(payloadSize);
  if (payloadSize) std::memcpy(out + 2, payload, payloadSize);
  return true;
}

// Walks the messages lying back to back in a byte range. A message whose
// length runs past the end of the range is truncated: Next refuses it and
// every message after it.
class MessageReader {
 public:
  MessageReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next whole message (kind 0 fillers included) and its size, or null
  // at the end or at a truncated message (then IsTruncated()).
  const uint8_t* Next(uint32_t* messageSize) {
    if (position_ >= size_) return nullptr;
    const uint32_t framed = FramedSize(data_ + position_, size_ - position_);
    if (framed == 0) {
      truncated_ = true;
      position_ = size_;
      return nullptr;
    }
    const uint8_t* message = data_ + position_;
    position_ += framed;
    if (messageSize) *messageSize = framed;
    return message;
  }
  bool IsTruncated() const { return truncated_; }
  size_t GetPosition() const { return position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool truncated_ = false;
};

}  // namespace NETWORK
