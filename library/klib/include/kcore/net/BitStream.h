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
  // Written bits gather in a 64-bit register and reach the buffer eight whole
  // bytes at a time; every access that looks at the bytes (GetData, reads,
  // PeekBits, repositioning, Reset, Attach, destruction) first stores what is
  // pending. A caller that changes buffer bytes itself between two writes does
  // so through the writable GetData(), or calls Reset, Attach or
  // SetWritePosition before writing on.
  bool WriteBits(uint32_t value, uint32_t count) {
    if (__builtin_expect(count - 1 < 32 && uint64_t(writePosition_) + count <= fastLimit_, 1)) {
      Accumulate(value, count);
      return true;
    }
    return WriteBitsSlow(value, count);
  }
  // Returns the next `count` bits (0 to 32), zero-extended.
  uint32_t ReadBits(uint32_t count) {
    const uint32_t first = readPosition_ >> 3;
    if (count - 1 < 32 && uint64_t(first) + 8 <= capacity_ && flushedPosition_ == writePosition_) {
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
  uint32_t GetByteCount() const {
    if (!pending_.active) return byteCount_;
    // The bits gathering since the run began end at the write position.
    uint32_t count = ((writePosition_ - 1) >> 3) + 2;
    if (count > capacity_) count = capacity_;
    return count > byteCount_ ? count : byteCount_;
  }
  uint32_t GetCapacity() const { return capacity_; }
  // The bytes, holding every bit written so far.
  const uint8_t* GetData() const {
    Flush();
    return buffer_;
  }
  // The writable bytes; the caller may change them before the next write.
  uint8_t* GetData() {
    EndRun();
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
  static void StoreBig64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
  }
  // Adds a field that fits to the register; once 64 bits are gathered they
  // go to the buffer as eight whole bytes and the rest of the field starts
  // the next register.
  void Accumulate(uint32_t value, uint32_t count) {
    const uint32_t used = writePosition_ - pending_.start;  // 0 to 63
    const uint32_t total = used + count;
    // Shifting the field to the top drops the bits above `count`.
    const uint64_t bits = pending_.bits | ((uint64_t(value) << (64 - count)) >> used);
    writePosition_ += count;
    if (total < 64) {
      pending_.bits = bits;
      return;
    }
    // The low total - 64 bits of the field, at the top (none when 64).
    pending_.bits = (uint64_t(value) << 32) << (96 - total);
    const uint32_t at = pending_.start >> 3;
    pending_.start += 64;
    // Last: a store through bytes may alias every member.
    StoreBig64(buffer_ + at, bits);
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
  uint32_t ReadBitsSlow(uint32_t count);
  bool EnsureBits(uint64_t endBit);
  void RaiseByteCount(uint32_t lastByte);
  void FreeOwnBuffer();
  // Begins gathering at the write position: the register takes the bits
  // before it in its byte, so whole bytes can be stored.
  void StartRun();
  // Stores the pending bits: whole bytes, and the written bits of a last
  // partial byte merged with its other bits. The run goes on.
  void Flush() const;
  // Flushes and ends the run; the next write starts a new one from the
  // buffer's bytes.
  void EndRun();
  // The bit up to which a write takes the inline path while a run is on.
  uint64_t RunLimit() const;

  uint32_t writePosition_ = 0;
  uint32_t readPosition_ = 0;
  uint32_t byteCount_ = 0;  // not yet raised by the bits of the current run
  uint32_t capacity_ = 0;
  uint8_t* buffer_ = nullptr;
  // Bits written but not yet stored: those in [start, the write position),
  // at the top of `bits`; `start` is a whole byte. Flushing stores them
  // without ending the run, hence mutable.
  struct Pending {
    uint64_t bits = 0;
    uint32_t start = 0;
    bool active = false;
  };
  mutable Pending pending_;
  // The buffer holds every written bit while this equals the write position.
  mutable uint32_t flushedPosition_ = 0;
  // 0 while no run is on, so the first write takes the slow path.
  uint64_t fastLimit_ = 0;
  bool ownsBuffer_ = true;
  bool readOnly_ = false;
  bool overflow_ = false;
};

}  // namespace KCORE
