#include "kcore/net/BitStream.h"

#include <cstdlib>
#include <cstring>

namespace KCORE {

namespace {
// Bit positions are 32-bit, so a buffer never needs more than 2^29 bytes.
constexpr uint64_t kMaxBytes = uint64_t(1) << 29;

constexpr uint32_t LowMask(uint32_t count) { return count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u); }

}  // namespace

BitStream::BitStream() = default;

BitStream::BitStream(void* buffer, uint32_t capacity) { Attach(buffer, capacity); }

BitStream::~BitStream() { FreeOwnBuffer(); }

void BitStream::FreeOwnBuffer() {
  if (ownsBuffer_) std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
}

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
  Reset();
  byteCount_ = capacity_;
  writePosition_ = capacity_ >= (uint32_t(1) << 29) ? 0xFFFFFFFFu : capacity_ * 8;
}

void BitStream::UseOwnBuffer(uint32_t reserve) {
  FreeOwnBuffer();
  ownsBuffer_ = true;
  readOnly_ = false;
  Reset();
  if (reserve > 0) EnsureBits(uint64_t(reserve) * 8);
}

void BitStream::Reset() {
  windowBits_ = 0;
  writePosition_ = 0;
  readPosition_ = 0;
  byteCount_ = 0;
  overflow_ = false;
}

bool BitStream::EnsureBits(uint64_t endBit) {
  const uint64_t needBytes = (endBit + 7) / 8;
  if (needBytes <= capacity_) return true;
  if (!ownsBuffer_ || needBytes > kMaxBytes) return false;
  uint64_t newCapacity = capacity_;
  while (newCapacity < needBytes) {
    const uint64_t grown = newCapacity * 3 / 2;
    newCapacity = grown < 4 ? 4 : grown;
  }
  if (newCapacity > kMaxBytes) newCapacity = kMaxBytes;
  void* grown = std::realloc(buffer_, size_t(newCapacity));
  if (!grown) return false;
  buffer_ = static_cast<uint8_t*>(grown);
  std::memset(buffer_ + capacity_, 0, size_t(newCapacity - capacity_));
  capacity_ = uint32_t(newCapacity);
  return true;
}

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

bool BitStream::MoveWindow() {
  const uint32_t first = writePosition_ >> 3;
  if (uint64_t(first) + 8 > capacity_) return false;
  if (windowBits_ != 0 && first > windowByte_ && first <= windowByte_ + 8 && uint64_t(windowByte_) + 16 <= capacity_) {
    // Moving on: the bytes still in the window stay in the register; only
    // the new ones are read, from beyond the bytes last stored.
    const uint32_t step = first - windowByte_;
    const uint64_t fresh = LoadBig64(buffer_ + windowByte_ + 8);
    window_ = step == 8 ? fresh : (window_ << (8 * step)) | (fresh >> (64 - 8 * step));
  } else {
    window_ = LoadBig64(buffer_ + first);
  }
  windowByte_ = first;
  windowBits_ = 64;
  return true;
}

bool BitStream::WriteBitsSlow(uint32_t value, uint32_t count) {
  if (count == 0) return true;
  // A field of up to 32 bits always fits the window placed at its first byte.
  if (count <= 32 && !readOnly_ && MoveWindow()) return WriteBits(value, count);
  if (count > 32 || readOnly_ || !EnsureBits(uint64_t(writePosition_) + count)) {
    overflow_ = true;
    return false;
  }
  windowBits_ = 0;  // the bytes below may lie in the window
  value &= LowMask(count);
  uint32_t pos = writePosition_;
  uint32_t remaining = count;
  while (remaining > 0) {
    const uint32_t used = pos & 7;
    const uint32_t avail = 8 - used;
    const uint32_t n = remaining < avail ? remaining : avail;
    const uint32_t chunk = (value >> (remaining - n)) & LowMask(n);
    const uint32_t shift = avail - n;
    const uint8_t mask = uint8_t(LowMask(n) << shift);
    uint8_t& byte = buffer_[pos >> 3];
    byte = uint8_t((byte & ~mask) | (chunk << shift));
    pos += n;
    remaining -= n;
  }
  RaiseByteCount((pos - 1) >> 3);
  writePosition_ = pos;
  return true;
}

uint32_t BitStream::ReadBitsSlow(uint32_t count) {
  if (count == 0) return 0;
  const uint64_t end = uint64_t(readPosition_) + count;
  if (count > 32 || end > uint64_t(capacity_) * 8) {
    overflow_ = true;
    readPosition_ = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(end);
    return 0;
  }
  uint32_t pos = readPosition_;
  uint32_t remaining = count;
  uint32_t value = 0;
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
  RaiseByteCount((pos - 1) >> 3);
  readPosition_ = pos;
  return value;
}

bool BitStream::WriteBuffer(const void* bytes, uint32_t bitCount) {
  if (bitCount == 0) return true;
  if (readOnly_ || !EnsureBits(uint64_t(writePosition_) + bitCount)) {
    overflow_ = true;
    return false;
  }
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  uint32_t remaining = bitCount;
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
    word <<= groupBytes * 8 - bits;
    for (uint32_t i = groupBytes; i > 0; --i) {
      dst[i - 1] = uint8_t(word);
      word >>= 8;
    }
    dst += groupBytes;
    remaining -= bits;
  }
}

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

uint32_t BitStream::PeekBits(uint32_t count) const {
  if (count == 0 || count > 32) return 0;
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

bool BitStream::SetWritePosition(uint32_t bitPosition) {
  if (readOnly_ || uint64_t(bitPosition) > uint64_t(capacity_) * 8) {
    if (!(ownsBuffer_ && !readOnly_ && EnsureBits(bitPosition))) return false;
  }
  windowBits_ = 0;  // a caller going back to patch bits may have changed bytes too
  writePosition_ = bitPosition;
  return true;
}

bool BitStream::SetReadPosition(uint32_t bitPosition) {
  if (uint64_t(bitPosition) > uint64_t(capacity_) * 8) return false;
  readPosition_ = bitPosition;
  return true;
}

}  // namespace KCORE
