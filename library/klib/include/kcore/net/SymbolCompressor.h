#pragma once
// A 32-bit integer arithmetic coder over a small alphabet with fixed weights:
// symbol i owns the slice [cum(i), cum(i + 1)) of the total. Encoding narrows
// [low, high] to the symbol's slice and shifts out the settled top bits, most
// significant first; straddling the middle is carried as pending bits.
//
// The coder works on any stream with `WriteBits(value, count)` for writing,
// and `PeekBitsAt(position, count)` (bits past the end read as 0),
// `GetReadPosition()` and `SetReadPosition(position)` for reading.

#include <cstdint>

#include "kcore/container/Array.h"

namespace KCORE {

class SymbolCompressor {
 public:
  // Weights must add up to at most this, so that every symbol of non-zero
  // weight keeps a non-empty slice of the narrowest range.
  static constexpr uint64_t kMaxTotal = 1ull << 30;

  void BeginFrequencies() {
    cumulative_.Clear();
    cumulative_.PushBack(0);
  }
  void AddFrequency(uint32_t weight) { cumulative_.PushBack(cumulative_.Back() + weight); }
  // False (and no usable model) when the total is 0 or above kMaxTotal.
  bool EndFrequencies() { return cumulative_.Size() > 1 && GetTotal() > 0 && GetTotal() <= kMaxTotal; }

  uint32_t GetSymbolCount() const { return cumulative_.Size() > 0 ? uint32_t(cumulative_.Size() - 1) : 0; }
  uint64_t GetTotal() const { return cumulative_.Size() > 0 ? cumulative_.Back() : 0; }

  template <class Stream>
  void BeginEncode(Stream& stream) {
    low_ = 0;
    high_ = 0xFFFFFFFFu;
    pending_ = 0;
    (void)stream;
  }
  template <class Stream>
  void EncodeSymbol(Stream& stream, uint32_t symbol);
  // Ends the encoding: one more pending bit, the second-highest bit of low and
  // the pending opposite bits.
  template <class Stream>
  void EmitBitWithPending(Stream& stream) {
    ++pending_;
    EmitBit(stream, (low_ >> 30) & 1);
  }

  // Loads the first 32 code bits at the stream's read position.
  template <class Stream>
  void BeginDecode(Stream& stream);
  // The next symbol; the model must be valid (EndFrequencies true).
  template <class Stream>
  uint32_t DecodeSymbol(Stream& stream);
  // Moves the read position just past the bits the encoder wrote.
  template <class Stream>
  void EndDecode(Stream& stream) {
    stream.SetReadPosition(GetDecodeEnd());
    decoding_ = false;
  }

  // The decoder's state: between BeginDecode and EndDecode; the code value
  // (the next 32 code bits, those past the written bits zero); the interval;
  // where decoding ends so far (the start, 2 bits of the encoder's flush and
  // one bit per shift).
  bool IsDecoding() const { return decoding_; }
  uint64_t GetCodeValue() const { return value_; }
  uint64_t GetLow() const { return low_; }
  uint64_t GetHigh() const { return high_; }
  uint32_t GetDecodeEnd() const { return decodeStart_ + steps_ + 2; }

 private:
  static constexpr uint64_t kHalf = 0x80000000u;
  static constexpr uint64_t kQuarter = 0x40000000u;
  static constexpr uint64_t kThreeQuarters = 0xC0000000u;

  template <class Stream>
  void EmitBit(Stream& stream, uint32_t bit) {
    stream.WriteBits(bit, 1);
    const uint32_t opposite = bit ? 0u : 0xFFFFFFFFu;
    while (pending_ > 0) {
      const uint32_t n = pending_ > 32 ? 32 : pending_;
      stream.WriteBits(n == 32 ? opposite : (opposite & ((1u << n) - 1)), n);
      pending_ -= n;
    }
  }
  static constexpr uint32_t kStraddle = 2;
  // Shifts out the settled top bits of [low, high]: settle(offset, bit) is
  // told of each step, bit 0 or 1 for a settled bit and kStraddle while the
  // range straddles the middle, after the offset was taken from both ends.
  template <class Settle>
  void Renormalize(Settle&& settle) {
    for (;;) {
      uint64_t offset;
      uint32_t bit;
      if (high_ < kHalf) {
        offset = 0;
        bit = 0;
      } else if (low_ >= kHalf) {
        offset = kHalf;
        bit = 1;
      } else if (low_ >= kQuarter && high_ < kThreeQuarters) {
        offset = kQuarter;
        bit = kStraddle;
      } else {
        return;
      }
      low_ -= offset;
      high_ -= offset;
      settle(offset, bit);
      low_ = low_ * 2;
      high_ = high_ * 2 + 1;
    }
  }
  void Narrow(uint32_t symbol) {
    const uint64_t range = high_ - low_ + 1;
    const uint64_t total = GetTotal();
    high_ = low_ + range * cumulative_[symbol + 1] / total - 1;
    low_ = low_ + range * cumulative_[symbol] / total;
  }

  Array<uint64_t> cumulative_;
  uint64_t low_ = 0;
  uint64_t high_ = 0xFFFFFFFFu;
  uint64_t value_ = 0;
  uint32_t pending_ = 0;
  uint32_t decodeStart_ = 0;
  uint32_t steps_ = 0;
  bool decoding_ = false;
};

template <class Stream>
void SymbolCompressor::EncodeSymbol(Stream& stream, uint32_t symbol) {
  Narrow(symbol);
  Renormalize([&](uint64_t, uint32_t bit) {
    if (bit == kStraddle) {
      ++pending_;
    } else {
      EmitBit(stream, bit);
    }
  });
}

template <class Stream>
void SymbolCompressor::BeginDecode(Stream& stream) {
  low_ = 0;
  high_ = 0xFFFFFFFFu;
  steps_ = 0;
  decodeStart_ = stream.GetReadPosition();
  value_ = stream.PeekBitsAt(decodeStart_, 32);
  decoding_ = true;
}

template <class Stream>
uint32_t SymbolCompressor::DecodeSymbol(Stream& stream) {
  const uint64_t range = high_ - low_ + 1;
  const uint64_t total = GetTotal();
  const uint64_t count = ((value_ - low_ + 1) * total - 1) / range;
  // Binary search for the slice holding the count.
  uint32_t lo = 0;
  uint32_t hi = GetSymbolCount() - 1;
  while (lo < hi) {
    const uint32_t mid = (lo + hi + 1) / 2;
    if (cumulative_[mid] <= count) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  const uint32_t symbol = lo;
  Narrow(symbol);
  Renormalize([&](uint64_t offset, uint32_t) {
    value_ = (value_ - offset) * 2 + stream.PeekBitsAt(decodeStart_ + 32 + steps_, 1);
    ++steps_;
  });
  return symbol;
}

}  // namespace KCORE
