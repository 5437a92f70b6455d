#pragma once
// A growing bit stream whose storage comes from an allocator type, with the
// read-error interface the property serialisers expect: reading past the
// bits written yields zeros and marks the stream bad, and so does a text
// without its terminating zero unit. Writers that refuse a value (an array
// longer than its count field holds) mark it bad through SetWriteError; the
// caller drops the stream's frame and reports it.
//
// Bit position p is bit 7 - (p mod 8) of byte p / 8 (most significant bit
// first), the layout of BitStream. Every value of a frame goes through
// WriteBits and ReadBits, so their common case is a few instructions inline:
// written bits gather in a 64-bit register that is stored (as eight bytes)
// after every write, so the buffer always holds every bit written and a read
// is one unaligned 64-bit load; the rare cases (growing, reading past the
// end) are calls out of line.
//
// Allocator: static void* Allocate(std::size_t bytes); static void Free(void*).
// Allocate never returns null (an exhausted pool is the allocator's fatal
// error).

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
  ~DynamicBitStream() {
    if (buffer_) Allocator::Free(buffer_);
  }
  DynamicBitStream(const DynamicBitStream&) = delete;
  DynamicBitStream& operator=(const DynamicBitStream&) = delete;

  // Writes the low `count` bits (0 to 32), growing the buffer as needed.
  __attribute__((always_inline)) bool WriteBits(uint32_t value, uint32_t count) {
    if (__builtin_expect(uint64_t(write_) + count > writableBits_ || count > 32, 0)) return WriteBitsSlow(value, count);
    Put(value, count);
    return true;
  }
  // The next `count` bits (0 to 32); past the bits written 0 and the error.
  // The error path is inline too: a call on it would make every caller save
  // registers on the common path.
  __attribute__((always_inline)) uint32_t ReadBits(uint32_t count) {
    if (__builtin_expect(count - 1 >= 32 || uint64_t(read_) + count > write_, 0)) {
      if (count != 0) {
        readError_ = true;
        read_ = write_;
      }
      return 0;
    }
    const uint32_t value = uint32_t((LoadBig64(buffer_ + (read_ >> 3)) << (read_ & 7)) >> (64 - count));
    read_ += count;
    return value;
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

  // The eight bytes of the value in memory order, least significant first,
  // each most significant bit first.
  bool WriteUInt64(uint64_t value) {
    WriteBits(__builtin_bswap32(uint32_t(value)), 32);
    return WriteBits(__builtin_bswap32(uint32_t(value >> 32)), 32);
  }
  uint64_t ReadUInt64() {
    if (GetReadableBits() < 64) {
      ReadPastEnd();
      return 0;
    }
    const uint64_t low = __builtin_bswap32(ReadBits(32));
    return low | (uint64_t(__builtin_bswap32(ReadBits(32))) << 32);
  }

  // Bits at a position without moving; bits past those written read as 0.
  uint32_t PeekBitsAt(uint32_t position, uint32_t count) const {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t p = uint64_t(position) + i;
      const uint32_t bit = p < write_ ? (buffer_[p >> 3] >> (7 - (p & 7))) & 1u : 0u;
      value = (value << 1) | bit;
    }
    return value;
  }

  uint32_t GetWritePosition() const { return write_; }
  uint32_t GetReadPosition() const { return read_; }
  // Moving back withdraws written bits; forward grows with zero-filled room.
  bool SetWritePosition(uint32_t position) {
    if (position > writableBits_ && !Grow(uint64_t(position) - write_)) return false;
    if (position > write_) {
      // The bits between read as zeros.
      while (write_ < position) {
        const uint32_t n = position - write_ < 32 ? position - write_ : 32;
        Put(0, n);
      }
      return true;
    }
    write_ = position;
    LoadRegister();
    return true;
  }
  // Positions past the bits written are refused with the read error.
  bool SetReadPosition(uint32_t position) {
    if (position > write_) {
      readError_ = true;
      return false;
    }
    read_ = position;
    return true;
  }
  uint32_t GetReadableBits() const { return read_ < write_ ? write_ - read_ : 0; }

  bool HasReadError() const { return readError_; }
  void SetReadError() { readError_ = true; }
  bool HasWriteError() const { return writeError_; }
  void SetWriteError() { writeError_ = true; }
  // Bad after any read or write error: the frame it carries is dropped.
  bool IsBad() const { return readError_ || writeError_; }

  // The written bits' bytes (the bits of the last one past the write
  // position are zero).
  const uint8_t* GetData() const { return buffer_; }
  uint32_t GetByteCount() const { return (write_ + 7) / 8; }

  // Empty again, errors cleared; the buffer stays for the next frame.
  void Clear() {
    write_ = 0;
    read_ = 0;
    register_ = 0;
    readError_ = false;
    writeError_ = false;
  }

 private:
  // The register's word is stored at its 64-bit boundary and, after a
  // crossing, the next one too; reads load eight bytes from any byte of the
  // written bits. That much room beyond the writable bits keeps every store
  // and load inside the buffer.
  static constexpr uint32_t kSlackBytes = 16;
  static constexpr uint32_t kFirstBytes = 64;

  static uint64_t LoadBig64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  static void StoreBig64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
  }

  // Adds a field that fits the buffer to the register (the bits of the
  // current 64-bit word before the write position, at the top) and stores
  // it; a field that fills the word starts the next one with its rest.
  __attribute__((always_inline)) void Put(uint32_t value, uint32_t count) {
    const uint32_t used = write_ & 63;
    const uint32_t total = used + count;
    // Two shifts: a field of 0 bits adds nothing, and bits above `count` drop.
    const uint64_t bits = register_ | (((uint64_t(value) << 32) << (32 - count)) >> used);
    uint8_t* word = buffer_ + ((write_ >> 6) << 3);
    write_ += count;
    if (__builtin_expect(total < 64, 1)) {
      register_ = bits;
      StoreBig64(word, bits);
      return;
    }
    // The low total - 64 bits of the field, at the top (none when 64).
    register_ = (uint64_t(value) << 32) << (96 - total);
    StoreBig64(word, bits);
    StoreBig64(word + 8, register_);
  }
  // The register from the buffer after the write position moved back: the
  // bits of its word before the position.
  void LoadRegister() {
    const uint32_t used = write_ & 63;
    if (!buffer_) return;
    register_ = used ? LoadBig64(buffer_ + ((write_ >> 6) << 3)) & ~(~uint64_t(0) >> used) : 0;
    StoreBig64(buffer_ + ((write_ >> 6) << 3), register_);
  }

  __attribute__((noinline)) bool WriteBitsSlow(uint32_t value, uint32_t count) {
    if (count > 32) {
      writeError_ = true;
      return false;
    }
    if (uint64_t(write_) + count > writableBits_ && !Grow(count)) return false;
    Put(value, count);
    return true;
  }
  // Room for `moreBits` past the write position; false (and the write error)
  // past what 32-bit positions count.
  __attribute__((noinline)) bool Grow(uint64_t moreBits) {
    const uint64_t needBytes = (uint64_t(write_) + moreBits + 7) / 8;
    uint64_t bytes = writableBits_ ? uint64_t(writableBits_ / 8) * 2 : kFirstBytes;
    while (bytes < needBytes) bytes *= 2;
    if (bytes > (uint64_t(1) << 28)) {
      writeError_ = true;
      return false;
    }
    auto* fresh = static_cast<uint8_t*>(Allocator::Allocate(std::size_t(bytes) + kSlackBytes));
    std::memset(fresh, 0, std::size_t(bytes) + kSlackBytes);
    if (buffer_) {
      std::memcpy(fresh, buffer_, ((write_ >> 6) + 1) * 8);
      Allocator::Free(buffer_);
    }
    buffer_ = fresh;
    writableBits_ = uint32_t(bytes * 8);
    return true;
  }
  uint32_t ReadPastEnd() {
    readError_ = true;
    read_ = write_;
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
      const uint32_t unit = ReadBits(unitBits);
      if (unit == 0) return;
      text.PushBack(static_cast<typename Text::value_type>(unit));
    }
  }

  uint8_t* buffer_ = nullptr;
  uint32_t write_ = 0;
  uint32_t read_ = 0;
  uint64_t register_ = 0;
  uint32_t writableBits_ = 0;
  bool readError_ = false;
  bool writeError_ = false;
};

}  // namespace KCORE
