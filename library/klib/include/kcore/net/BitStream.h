#pragma once
// A bit stream over a byte buffer, most significant bit first: bit position p
// is bit 7 - (p mod 8) of byte p / 8. Values of up to 32 bits are written and
// read at separate write and read positions.
//
// The buffer is either the caller's (fixed capacity) or the stream's own
// (growing as bits are written). Nothing is ever read or written outside the
// buffer: a write that does not fit a fixed buffer, or a read of bits beyond
// the capacity, is refused and sets the overflow flag; such a read yields zero
// bits. Reading bits that lie within the buffer but beyond the write position
// is allowed (a stream placed over received bytes reads what they hold).

#include "kcore/text/String.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace KCORE {

class BitStream {
 public:
  // An empty stream with its own, growing buffer.
  BitStream();
  // A stream that writes into the caller's buffer of `capacity` bytes.
  BitStream(void* buffer, uint32_t capacity);
  ~BitStream();

  BitStream(const BitStream&) = delete;
  BitStream& operator=(const BitStream&) = delete;

  // Places the stream over the caller's buffer for writing: positions, byte
  // count and overflow flag start at 0. Frees an own buffer.
  void Attach(void* buffer, uint32_t capacity);
  // Places the stream over `size` received bytes for reading: the write
  // position is at their end and writing is refused.
  void AttachForReading(const void* data, uint32_t size);
  // Switches to an own, growing buffer holding `reserve` zero bytes of room.
  void UseOwnBuffer(uint32_t reserve = 0);

  // Writes the low `count` bits (0 to 32) of the value, most significant
  // first, leaving the other bits of the bytes it touches as they were.
  // Returns false (writing nothing) when the bits do not fit.
  //
  // Every write reaches the buffer at once. The stream keeps a copy of the
  // eight bytes around the write position, so a caller that changes buffer
  // bytes itself between two writes does so through the writable GetData(),
  // or calls Reset, Attach or SetWritePosition before writing on.
  bool WriteBits(uint32_t value, uint32_t count) {
    // Inline while the field lies in the kept window: the bits change in the
    // register and the eight bytes are stored whole, so no write waits on
    // reading back what the one before it stored.
    uint32_t offset = writePosition_ - windowByte_ * 8;
    if (count - 1 < 32) {
      if (uint64_t(offset) + count > windowBits_) {
        // Past the window's end: with more than half of it written it moves
        // on four bytes, reading only bytes beyond the ones last stored.
        if (offset >= windowBits_ || uint64_t(windowByte_) + 12 > capacity_) return WriteBitsSlow(value, count);
        window_ = (window_ << 32) | LoadBig32(buffer_ + windowByte_ + 8);
        windowByte_ += 4;
        offset -= 32;
      }
      const uint32_t shift = 64 - offset - count;
      const uint64_t mask = (~uint64_t(0) >> (64 - count)) << shift;
      const uint64_t window = (window_ & ~mask) | ((uint64_t(value) << shift) & mask);
      window_ = window;
      writePosition_ += count;
      CountThrough((writePosition_ - 1) >> 3);  // may move an own buffer
      // Last: a store through bytes may alias every member.
      StoreBig64(buffer_ + windowByte_, window);
      return true;
    }
    return WriteBitsSlow(value, count);
  }
  // Returns the next `count` bits (0 to 32), zero-extended.
  uint32_t ReadBits(uint32_t count) {
    const uint32_t first = readPosition_ >> 3;
    if (count - 1 < 32 && uint64_t(first) + 8 <= capacity_) {
      const uint32_t value = uint32_t((LoadBig64(buffer_ + first) << (readPosition_ & 7)) >> (64 - count));
      readPosition_ += count;
      CountThrough((readPosition_ - 1) >> 3);
      return value;
    }
    return ReadBitsSlow(count);
  }
  bool WriteBit(bool bit) { return WriteBits(bit ? 1u : 0u, 1); }
  bool ReadBit() { return ReadBits(1) != 0; }

  // Byte copies of ceil(bitCount / 8) bytes: groups of up to four bytes are
  // joined with the first byte most significant; full groups go as 32 bits, a
  // shorter last group as its top remaining bits. Reading stores the groups
  // back the same way (a short last group left-aligned in its bytes).
  bool WriteBuffer(const void* bytes, uint32_t bitCount);
  void ReadBuffer(void* bytes, uint32_t bitCount);

  // The next `count` bits (0 to 32) without moving the read position; bits
  // beyond the buffer read as zero (without the overflow flag).
  uint32_t PeekBits(uint32_t count) const;

  // Texts: each character unit in 8 (narrow) or 16 (wide) bits, then a zero
  // unit. Reading empties the string (keeping its storage) and appends units
  // up to the first zero unit; the end of the buffer ends the text too.
  bool WriteText(const String& text);
  bool WriteText(const WString& text);
  void ReadText(String& text);
  void ReadText(WString& text);

  // 64-bit values as their eight bytes in memory order (lowest address first,
  // that is least significant byte first).
  bool WriteUInt64(uint64_t value);
  uint64_t ReadUInt64();

  uint32_t GetWritePosition() const { return writePosition_; }
  uint32_t GetReadPosition() const { return readPosition_; }
  // Moving the write position back withdraws bits already written (their
  // bytes keep their contents); positions beyond the buffer are refused.
  bool SetWritePosition(uint32_t bitPosition);
  bool SetReadPosition(uint32_t bitPosition);
  // Bits between the read and the write position.
  uint32_t GetUnreadBits() const { return readPosition_ < writePosition_ ? writePosition_ - readPosition_ : 0; }

  // The byte count: raised by every access to the index of the last byte it
  // touched plus 2 (so it ends with a byte wholly beyond the last bit), and
  // never beyond the capacity of a fixed buffer.
  uint32_t GetByteCount() const { return byteCount_; }
  uint32_t GetCapacity() const { return capacity_; }
  const uint8_t* GetData() const { return buffer_; }
  // The writable bytes; the caller may change them before the next write.
  uint8_t* GetData() {
    windowBits_ = 0;
    return readOnly_ ? nullptr : buffer_;
  }

  bool HasOverflowed() const { return overflow_; }
  void ClearOverflow() { overflow_ = false; }
  // Positions, byte count and overflow flag back to 0; the buffer stays.
  void Reset();

 private:
  static uint64_t LoadBig64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  static uint32_t LoadBig32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
  }
  static void StoreBig64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
  }
  // RaiseByteCount with its common case inline: the byte after the last one
  // touched lies in the buffer.
  void CountThrough(uint32_t lastByte) {
    if (byteCount_ > lastByte + 1) return;
    if (lastByte + 2 <= capacity_) {
      byteCount_ = lastByte + 2;
    } else {
      RaiseByteCount(lastByte);
    }
  }
  bool WriteBitsSlow(uint32_t value, uint32_t count);
  bool MoveWindow();
  uint32_t ReadBitsSlow(uint32_t count);
  bool EnsureBits(uint64_t endBit);
  void RaiseByteCount(uint32_t lastByte);
  void FreeOwnBuffer();

  uint32_t writePosition_ = 0;
  uint32_t readPosition_ = 0;
  uint32_t byteCount_ = 0;
  uint32_t capacity_ = 0;
  uint8_t* buffer_ = nullptr;
  // The big-endian copy of buffer bytes [windowByte_, windowByte_ + 8), valid
  // while windowBits_ is 64 (0: no window; the next write loads it).
  uint64_t window_ = 0;
  uint32_t windowByte_ = 0;
  uint32_t windowBits_ = 0;
  bool ownsBuffer_ = true;
  bool readOnly_ = false;
  bool overflow_ = false;
};

}  // namespace KCORE
