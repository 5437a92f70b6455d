#pragma once
// A growing bit stream whose storage comes from an allocator type, with the
// read-error interface the property serialisers expect: reading past the
// bits written yields zeros and marks the stream bad, and so does a text
// without its terminating zero unit. Writers that refuse a value (an array
// longer than its count field holds) mark it bad through SetWriteError; the
// caller drops the stream's frame and reports it.
//
// The bit layout is that of BitStream (most significant bit first), which
// does the coding; this class only supplies the buffer and the bounds.
//
// Allocator: static void* Allocate(std::size_t bytes); static void Free(void*).
// Allocate never returns null (an exhausted pool is the allocator's fatal
// error).

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kcore/net/BitStream.h"
#include "kcore/text/String.h"

namespace KCORE {

// Heap storage, for streams outside the lockstep pool (tests, tools).
struct BitStreamHeapAllocator {
  static void* Allocate(std::size_t bytes) {
    void* p = std::malloc(bytes);
    if (!p) std::abort();
    return p;
  }
  static void Free(void* p) { std::free(p); }
};

template <class Allocator>
class DynamicBitStream {
 public:
  // The serialisers follow the lockstep rules on this stream (see
  // PropertySerializer.h).
  static constexpr bool kLockStepRules = true;

  DynamicBitStream() = default;
  ~DynamicBitStream() { Release(); }
  DynamicBitStream(const DynamicBitStream&) = delete;
  DynamicBitStream& operator=(const DynamicBitStream&) = delete;

  // Writes the low `count` bits (0 to 32), growing the buffer as needed.
  __attribute__((always_inline)) bool WriteBits(uint32_t value, uint32_t count) {
    if (__builtin_expect(uint64_t(bits_.GetWritePosition()) + count > writableBits_, 0)) Grow(count);
    return bits_.WriteBits(value, count);
  }
  // The next `count` bits (0 to 32); past the bits written 0 and the error.
  __attribute__((always_inline)) uint32_t ReadBits(uint32_t count) {
    if (__builtin_expect(count > GetReadableBits(), 0)) return ReadPastEnd();
    return count == 0 ? 0 : bits_.ReadBits(count);
  }

  bool WriteText(const String& text) {
    for (char c : text) WriteBits(uint8_t(c), 8);
    return WriteBits(0, 8);
  }
  bool WriteText(const WString& text) {
    for (auto c : text) WriteBits(uint16_t(c), 16);
    return WriteBits(0, 16);
  }
  // Empties the text (its storage stays) and appends units up to the zero
  // unit; a text that runs into the end of the bits is an error.
  void ReadText(String& text) { ReadUnits(text, 8); }
  void ReadText(WString& text) { ReadUnits(text, 16); }

  // The eight bytes of the value in memory order, least significant first.
  bool WriteUInt64(uint64_t value) {
    if (uint64_t(bits_.GetWritePosition()) + 64 > writableBits_) Grow(64);
    return bits_.WriteUInt64(value);
  }
  uint64_t ReadUInt64() {
    if (GetReadableBits() < 64) {
      ReadPastEnd();
      return 0;
    }
    return bits_.ReadUInt64();
  }

  // Bits at a position without moving; bits past those written read as 0.
  uint32_t PeekBitsAt(uint32_t position, uint32_t count) const {
    const uint8_t* data = bits_.GetData();
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t p = uint64_t(position) + i;
      const uint32_t bit = p < bits_.GetWritePosition() ? (data[p >> 3] >> (7 - (p & 7))) & 1u : 0u;
      value = (value << 1) | bit;
    }
    return value;
  }

  uint32_t GetWritePosition() const { return bits_.GetWritePosition(); }
  uint32_t GetReadPosition() const { return bits_.GetReadPosition(); }
  // Moving back withdraws written bits; forward grows with zero-filled room.
  bool SetWritePosition(uint32_t position) {
    if (position > writableBits_) Grow(position - bits_.GetWritePosition());
    return bits_.SetWritePosition(position);
  }
  // Positions past the bits written are refused with the read error.
  bool SetReadPosition(uint32_t position) {
    if (position > bits_.GetWritePosition()) {
      readError_ = true;
      return false;
    }
    return bits_.SetReadPosition(position);
  }
  uint32_t GetReadableBits() const { return bits_.GetUnreadBits(); }

  bool HasReadError() const { return readError_; }
  void SetReadError() { readError_ = true; }
  bool HasWriteError() const { return writeError_; }
  void SetWriteError() { writeError_ = true; }
  // Bad after any read or write error: the frame it carries is dropped.
  bool IsBad() const { return readError_ || writeError_; }

  // The written bits' bytes (the last one padded with whatever it holds).
  const uint8_t* GetData() const { return bits_.GetData(); }
  uint32_t GetByteCount() const { return (bits_.GetWritePosition() + 7) / 8; }

  // Empty again, errors cleared; the buffer stays for the next frame.
  void Clear() {
    bits_.Reset();
    readError_ = false;
    writeError_ = false;
  }

 private:
  // The fast read of BitStream loads eight bytes at a time: that much room
  // beyond the writable bits keeps every load inside the buffer.
  static constexpr uint32_t kSlackBytes = 8;
  static constexpr uint32_t kFirstBytes = 64;

  void Grow(uint64_t moreBits) {
    const uint32_t write = bits_.GetWritePosition();
    const uint32_t read = bits_.GetReadPosition();
    const uint64_t needBytes = (uint64_t(write) + moreBits + 7) / 8;
    uint64_t bytes = writableBits_ ? uint64_t(writableBits_ / 8) * 2 : kFirstBytes;
    while (bytes < needBytes) bytes *= 2;
    if (bytes > (uint64_t(1) << 28)) {  // positions are 32-bit bit counts
      writeError_ = true;
      return;
    }
    auto* fresh = static_cast<uint8_t*>(Allocator::Allocate(std::size_t(bytes) + kSlackBytes));
    std::memset(fresh, 0, std::size_t(bytes) + kSlackBytes);
    if (buffer_) std::memcpy(fresh, bits_.GetData(), (write + 7) / 8);
    bits_.Attach(fresh, uint32_t(bytes) + kSlackBytes);
    bits_.SetWritePosition(write);
    bits_.SetReadPosition(read);
    if (buffer_) Allocator::Free(buffer_);
    buffer_ = fresh;
    writableBits_ = uint32_t(bytes * 8);
  }
  uint32_t ReadPastEnd() {
    readError_ = true;
    bits_.SetReadPosition(bits_.GetWritePosition());
    return 0;
  }
  template <class Text>
  void ReadUnits(Text& text, uint32_t unitBits) {
    text.Clear();
    for (;;) {
      if (GetReadableBits() < unitBits) {
        ReadPastEnd();
        return;
      }
      const uint32_t unit = bits_.ReadBits(unitBits);
      if (unit == 0) return;
      text.PushBack(static_cast<typename Text::value_type>(unit));
    }
  }
  void Release() {
    bits_.Attach(nullptr, 0);
    if (buffer_) Allocator::Free(buffer_);
    buffer_ = nullptr;
    writableBits_ = 0;
  }

  BitStream bits_{nullptr, 0};
  uint8_t* buffer_ = nullptr;
  uint32_t writableBits_ = 0;
  bool readError_ = false;
  bool writeError_ = false;
};

}  // namespace KCORE
