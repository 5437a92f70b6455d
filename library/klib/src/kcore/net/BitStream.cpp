/*
 * Packs values into a byte buffer from the highest bit of each byte down and reads them back.
 * Writes gather in a 64-bit register, the run, which StartRun loads, Flush copies to the buffer
 * and EndRun closes. Code that touches the buffer directly or moves the write position must flush
 * or end the run first. The buffer is either the stream's own, which grows, or a caller's, which
 * does not. Failed reads and writes set overflow_, which stays set until Reset.
 */
#include "kcore/net/BitStream.h"

#include <cstdlib>
#include <cstring>

namespace KCORE {

namespace {
// Bit positions are 32-bit, so a buffer never needs more than 2^29 bytes.
constexpr uint64_t kMaxBytes = uint64_t(1) << 29;

// A shift by 32 is undefined for a 32-bit value, so full width is a case of its own.
constexpr uint32_t LowMask(uint32_t count) { return count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u); }

}  // namespace

BitStream::BitStream() = default;

BitStream::BitStream(void* buffer, uint32_t capacity) { Attach(buffer, capacity); }

BitStream::~BitStream() { FreeOwnBuffer(); }

// Leaves ownsBuffer_ as it was, so a caller that goes on using the stream sets it next.
void BitStream::FreeOwnBuffer() {
  EndRun();  // a caller's buffer gets the pending bits
  if (ownsBuffer_) std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
}

// A null buffer counts as capacity 0, whatever the caller passed. The bytes of the buffer are not
// cleared.
void BitStream::Attach(void* buffer, uint32_t capacity) {
  FreeOwnBuffer();
  buffer_ = static_cast<uint8_t*>(buffer);
  capacity_ = buffer ? capacity : 0;
  ownsBuffer_ = false;
  readOnly_ = false;
  Reset();
}

void BitStream::AttachForReading(const void* data, uint32_t size) {
  FreeOwnBuffer();
  // The pointer is only ever read through while readOnly_ is set.
  buffer_ = static_cast<uint8_t*>(const_cast<void*>(data));
  capacity_ = data ? size : 0;
  ownsBuffer_ = false;
  readOnly_ = true;
  // Reset zeroes the counters, so the size of the data is filled in after it.
  Reset();
  byteCount_ = capacity_;
  // 2^29 bytes are 2^32 bits, which would wrap to 0 in 32 bits, so the position stops at the
  // largest value.
  writePosition_ = capacity_ >= (uint32_t(1) << 29) ? 0xFFFFFFFFu : capacity_ * 8;
  // With both positions equal Flush returns at once and does not write to the const data.
  flushedPosition_ = writePosition_;
}

void BitStream::UseOwnBuffer(uint32_t reserve) {
  FreeOwnBuffer();
  ownsBuffer_ = true;
  readOnly_ = false;
  Reset();
  if (reserve > 0) EnsureBits(uint64_t(reserve) * 8);
}

void BitStream::Reset() {
  // Must come before the positions are zeroed, since Flush works out the pending bits from
  // writePosition_.
  EndRun();  // the buffer keeps the bits written so far
  writePosition_ = 0;
  flushedPosition_ = 0;
  readPosition_ = 0;
  byteCount_ = 0;
  overflow_ = false;
}

// An own buffer of 16 bytes gives 120 bits, a caller's buffer of the same size 128.
uint64_t BitStream::RunLimit() const {
  // An own buffer keeps room for the byte after the last bit (the byte
  // count's), a caller's buffer is used to its end; positions are 32-bit.
  const uint64_t bytes = ownsBuffer_ ? (capacity_ > 0 ? capacity_ - 1 : 0) : capacity_;
  return bytes * 8 < 0xFFFFFFFFu ? bytes * 8 : 0xFFFFFFFFu;
}

// A run starts on a byte boundary. At position 13 the start is 8, and the five bits already in
// byte 1 go to the top of the register so that later bits follow them.
void BitStream::StartRun() {
  const uint32_t used = writePosition_ & 7;
  pending_.start = writePosition_ - used;
  pending_.bits = used ? uint64_t(buffer_[writePosition_ >> 3] & uint8_t(0xFF00u >> used)) << 56 : 0;
  pending_.active = true;
  flushedPosition_ = writePosition_;
  fastLimit_ = RunLimit();
}

// Const because readers need it too. With start 8 and write position 29 there are 21 bits: two
// whole bytes are copied, and five bits are merged into the third, whose low three bits keep their
// old value.
void BitStream::Flush() const {
  if (flushedPosition_ == writePosition_) return;
  const uint32_t used = writePosition_ - pending_.start;  // 0 to 63
  const uint32_t whole = used >> 3;
  uint8_t* out = buffer_ + (pending_.start >> 3);
  // The first bit written is the register's highest, so the swap puts its byte first in memory.
  const uint64_t big = __builtin_bswap64(pending_.bits);
  std::memcpy(out, &big, whole);
  if (const uint32_t rest = used & 7) {
    const uint8_t mask = uint8_t(0xFF00u >> rest);
    const uint8_t bits = uint8_t(pending_.bits >> (56 - 8 * whole));
    out[whole] = uint8_t((out[whole] & ~mask) | (bits & mask));
  }
  // The whole bytes leave the register; a partial one stays for the writes
  // that complete it.
  pending_.bits <<= 8 * whole;
  pending_.start += 8 * whole;
  flushedPosition_ = writePosition_;
}

void BitStream::EndRun() {
  if (!pending_.active) return;
  Flush();
  // Taken while the run is still active, before its state is dropped.
  byteCount_ = GetByteCount();
  pending_ = Pending();
  fastLimit_ = 0;
}

// endBit is the position after the last bit. A caller's buffer does not grow, so false means the
// bits do not fit or memory ran out.
bool BitStream::EnsureBits(uint64_t endBit) {
  const uint64_t needBytes = (endBit + 7) / 8;
  if (needBytes <= capacity_) return true;
  if (!ownsBuffer_ || needBytes > kMaxBytes) return false;
  uint64_t newCapacity = capacity_;
  // Grows by half, from at least 4 bytes: 4, 6, 9, 13, 19 and so on.
  while (newCapacity < needBytes) {
    const uint64_t grown = newCapacity * 3 / 2;
    newCapacity = grown < 4 ? 4 : grown;
  }
  if (newCapacity > kMaxBytes) newCapacity = kMaxBytes;
  void* grown = std::realloc(buffer_, size_t(newCapacity));
  // After a failed realloc the old block is still valid, so buffer and capacity stay unchanged.
  if (!grown) return false;
  buffer_ = static_cast<uint8_t*>(grown);
  std::memset(buffer_ + capacity_, 0, size_t(newCapacity - capacity_));
  capacity_ = uint32_t(newCapacity);
  // A run in progress has its limit from the old capacity.
  if (pending_.active) fastLimit_ = RunLimit();
  return true;
}

// The count does not go down here. Touching byte 3 of an own buffer gives a count of 5.
void BitStream::RaiseByteCount(uint32_t lastByte) {
  if (byteCount_ > lastByte + 1) return;
  uint32_t count = lastByte + 2;
  if (count > capacity_) {
    // The count ends one byte past the last bit; an own buffer makes room for
    // that byte, a caller's buffer keeps the count within its capacity so that
    // nobody copies past its end.
    if (!ownsBuffer_ || !EnsureBits(uint64_t(count) * 8)) count = capacity_;
  }
  if (count > byteCount_) byteCount_ = count;
}

// A refused write leaves the position where it was and writes no part of the value.
bool BitStream::WriteBitsSlow(uint32_t value, uint32_t count) {
  if (count == 0) return true;
  const uint64_t end = uint64_t(writePosition_) + count;
  if (count > 32 || readOnly_ || end > 0xFFFFFFFFu || !EnsureBits(end)) {
    overflow_ = true;
    return false;
  }
  // Room for the byte count's byte after the last bit; without it the count
  // stops at the capacity.
  if (ownsBuffer_) EnsureBits(((((end - 1) >> 3) + 2)) * 8);
  if (!pending_.active) StartRun();
  Accumulate(value, count);
  return true;
}

uint32_t BitStream::ReadBitsSlow(uint32_t count) {
  if (count == 0) return 0;
  // Pending bits must reach the buffer before it is read. After the flush the positions match, so
  // the second attempt passes this test.
  if (flushedPosition_ != writePosition_) {
    Flush();
    return ReadBits(count);
  }
  const uint64_t end = uint64_t(readPosition_) + count;
  if (count > 32 || end > uint64_t(capacity_) * 8) {
    overflow_ = true;
    // A failed read still moves the position forward, held at the 32-bit maximum, and returns 0.
    readPosition_ = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(end);
    return 0;
  }
  uint32_t pos = readPosition_;
  uint32_t remaining = count;
  uint32_t value = 0;
  // Takes what each byte offers: 10 bits from position 6 are the last two bits of byte 0, then all
  // of byte 1.
  while (remaining > 0) {
    const uint32_t used = pos & 7;
    const uint32_t avail = 8 - used;
    const uint32_t n = remaining < avail ? remaining : avail;
    const uint32_t shift = avail - n;
    const uint32_t chunk = (uint32_t(buffer_[pos >> 3]) >> shift) & LowMask(n);
    value = (n == 32 ? 0 : (value << n)) | chunk;
    pos += n;
    remaining -= n;
  }
  // Reads raise the byte count as well as writes.
  RaiseByteCount((pos - 1) >> 3);
  readPosition_ = pos;
  return value;
}

bool BitStream::WriteBuffer(const void* bytes, uint32_t bitCount) {
  if (bitCount == 0) return true;
  // Room for all the bits is asked for up front, so a buffer that is too small gets none of them.
  if (readOnly_ || !EnsureBits(uint64_t(writePosition_) + bitCount)) {
    overflow_ = true;
    return false;
  }
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  uint32_t remaining = bitCount;
  // Joins up to four bytes, first byte highest. A last group of 12 bits uses two bytes and drops
  // the low four bits of the second.
  while (remaining > 0) {
    const uint32_t bits = remaining < 32 ? remaining : 32;
    const uint32_t groupBytes = (bits + 7) / 8;
    uint32_t word = 0;
    for (uint32_t i = 0; i < groupBytes; ++i) word = (word << 8) | src[i];
    // Keep only the top `bits` of the 8 * groupBytes joined bits.
    word >>= groupBytes * 8 - bits;
    WriteBits(word, bits);
    src += groupBytes;
    remaining -= bits;
  }
  return true;
}

void BitStream::ReadBuffer(void* bytes, uint32_t bitCount) {
  uint8_t* dst = static_cast<uint8_t*>(bytes);
  uint32_t remaining = bitCount;
  while (remaining > 0) {
    const uint32_t bits = remaining < 32 ? remaining : 32;
    const uint32_t groupBytes = (bits + 7) / 8;
    uint32_t word = ReadBits(bits);
    // Moves a short group back to the top of its bytes: 12 bits shift left by 4, and the low four
    // bits of the last byte become zero.
    word <<= groupBytes * 8 - bits;
    for (uint32_t i = groupBytes; i > 0; --i) {
      dst[i - 1] = uint8_t(word);
      word >>= 8;
    }
    dst += groupBytes;
    remaining -= bits;
  }
}

// The low byte goes first, although bits within a byte go highest first.
bool BitStream::WriteUInt64(uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return WriteBuffer(bytes, 64);
}

uint64_t BitStream::ReadUInt64() {
  uint8_t bytes[8];
  ReadBuffer(bytes, 64);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Leaves the read position and overflow_ alone. Bits past the capacity read as 0.
uint32_t BitStream::PeekBits(uint32_t count) const {
  if (count == 0 || count > 32) return 0;
  Flush();
  uint32_t value = 0;
  const uint64_t limit = uint64_t(capacity_) * 8;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t pos = uint64_t(readPosition_) + i;
    uint32_t bit = 0;
    if (pos < limit) bit = (buffer_[pos >> 3] >> (7 - (pos & 7))) & 1u;
    value = (value << 1) | bit;
  }
  return value;
}

bool BitStream::WriteText(const String& text) {
  // Counts the terminator too, so a two-character text needs 24 bits.
  if (!EnsureBits(uint64_t(writePosition_) + (uint64_t(text.Length()) + 1) * 8) || readOnly_) {
    overflow_ = true;
    return false;
  }
  for (char c : text) WriteBits(uint8_t(c), 8);
  return WriteBits(0, 8);
}

bool BitStream::WriteText(const WString& text) {
  if (!EnsureBits(uint64_t(writePosition_) + (uint64_t(text.Length()) + 1) * 16) || readOnly_) {
    overflow_ = true;
    return false;
  }
  for (auto c : text) WriteBits(uint16_t(c), 16);
  return WriteBits(0, 16);
}

void BitStream::ReadText(String& text) {
  text.Clear();
  for (;;) {
    const uint32_t unit = ReadBits(8);
    // ReadBitsSlow returns 0 past the end of the buffer, so text without a terminator ends the
    // loop as well.
    if (unit == 0) break;
    text.PushBack(char(unit));
  }
}

void BitStream::ReadText(WString& text) {
  text.Clear();
  for (;;) {
    const uint32_t unit = ReadBits(16);
    if (unit == 0) break;
    text.PushBack(static_cast<WString::value_type>(unit));
  }
}

// An own buffer grows to reach the position. On failure the run and the position are untouched.
bool BitStream::SetWritePosition(uint32_t bitPosition) {
  if (readOnly_ || uint64_t(bitPosition) > uint64_t(capacity_) * 8) {
    if (!(ownsBuffer_ && !readOnly_ && EnsureBits(bitPosition))) return false;
  }
  EndRun();  // a caller going back to patch bits may have changed bytes too
  writePosition_ = bitPosition;
  flushedPosition_ = bitPosition;
  return true;
}

bool BitStream::SetReadPosition(uint32_t bitPosition) {
  // The bound is the capacity, not the bits written, and the position just after the last bit is
  // allowed.
  if (uint64_t(bitPosition) > uint64_t(capacity_) * 8) return false;
  readPosition_ = bitPosition;
  return true;
}

}  // namespace KCORE
