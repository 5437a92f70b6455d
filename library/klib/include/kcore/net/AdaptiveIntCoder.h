#pragma once
// The adaptive integer code for signed differences, shared by the editor-link
// streams and the lockstep stream, and the per-value state of delta-coded
// numbers built on it.
//
// A signed difference d is zig-zag mapped (z = 2d for d >= 0, -2d - 1 for
// d < 0) and written with a width W that follows the recent values: the first
// value after a reset sends W in 6 bits and z in W bits; later values send a
// unary prefix h (z >> W when at most 4) and the low W bits, or, for a value
// that has outgrown W, a prefix of k >= 5 ones that tells how far W grew (by
// the step, then by 1, 1, 2, 3, 5, ... bits) and the rest of z. After each
// later value the width adapts by half a bit per unused leading bit and grows
// at once on a burst.
//
// The coders are templates over the stream: anything with
// `WriteBits(uint32_t value, uint32_t count)` and `uint32_t ReadBits(uint32_t count)`
// (count 1 to 32, most significant bit first). Fields over 32 bits go as
// their low 32 bits first, then the remaining high bits.

#include "kcore/math/MathUtil.h"

#include <cstdint>

namespace KCORE {

// Fields over 32 bits: the low 32 bits first, then the remaining high bits.
template <typename Stream>
__attribute__((noinline)) void WriteWideBitField(Stream& stream, uint64_t value, uint32_t count) {
  if (count > 64) count = 64;
  stream.WriteBits(uint32_t(value), 32);
  const uint32_t high = count - 32;
  stream.WriteBits(uint32_t((value >> 32) & (high == 32 ? 0xFFFFFFFFull : ((1ull << high) - 1))), high);
}
template <typename Stream>
__attribute__((noinline)) uint64_t ReadWideBitField(Stream& stream, uint32_t count) {
  if (count > 64) count = 64;
  const uint64_t low = stream.ReadBits(32);
  const uint64_t high = stream.ReadBits(count - 32);
  return low | (high << 32);
}

// Writes the low `count` bits (0 to 64; more count as 64) of a value; over 32
// bits the low 32 bits go first. A stream's WriteBits keeps only the low
// `count` bits of its value, so fields of up to 32 bits go straight to it.
template <typename Stream>
inline void WriteBitField(Stream& stream, uint64_t value, uint32_t count) {
  if (__builtin_expect(count - 1 < 32, 1)) {
    stream.WriteBits(uint32_t(value), count);
  } else if (count > 32) {
    WriteWideBitField(stream, value, count);
  }
}

template <typename Stream>
inline uint64_t ReadBitField(Stream& stream, uint32_t count) {
  if (__builtin_expect(count - 1 < 32, 1)) return stream.ReadBits(count);
  return count == 0 ? 0 : ReadWideBitField(stream, count);
}

struct AdaptiveIntCoder {
  uint8_t maxWidth = 2;       // M: cap of the width
  uint8_t width = 0;          // W: current width; 0 until the first value
  uint8_t step = 2;           // S: first growth step
  uint16_t quarterWidth = 0;  // A: the width in quarter bits

  // Ready for a new sequence of raw width w: M = w + 2, W = 0, S = 2, A = 0.
  void Reset(uint32_t rawWidth) {
    maxWidth = uint8_t(rawWidth + 2);
    width = 0;
    step = 2;
    quarterWidth = 0;
  }

  static constexpr uint64_t ZigZag(int64_t d) {
    return d >= 0 ? uint64_t(d) * 2 : uint64_t(-(d + 1)) * 2 + 1;
  }
  static constexpr int64_t UnZigZag(uint64_t z) {
    return (z & 1) ? -int64_t(z >> 1) - 1 : int64_t(z >> 1);
  }

  // n one bits, 32 at a time, then one zero bit.
  template <typename Stream>
  static void WriteUnary(Stream& stream, uint32_t n) {
    while (n > 32) {
      stream.WriteBits(0xFFFFFFFFu, 32);
      n -= 32;
    }
    if (n > 0) stream.WriteBits(n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1), n);
    stream.WriteBits(0, 1);
  }
  // Counts one bits up to the first zero bit.
  template <typename Stream>
  static uint32_t ReadUnary(Stream& stream) {
    uint32_t n = 0;
    while (stream.ReadBits(1) != 0) {
      if (++n == 0xFFFFFFFFu) break;
    }
    return n;
  }

  // Writes an unsigned coded number z (below 2^63) with the current state and
  // adapts the state.
  template <typename Stream>
  void Write(Stream& stream, uint64_t z);
  template <typename Stream>
  uint64_t Read(Stream& stream);

  template <typename Stream>
  void WriteSigned(Stream& stream, int64_t d) { Write(stream, ZigZag(d)); }
  template <typename Stream>
  int64_t ReadSigned(Stream& stream) { return UnZigZag(Read(stream)); }

  // One value under a width byte: with bit 7 clear the coder is reset for the
  // width in bits 0-6 and the low bits of the value go raw; with bit 7 set the
  // signed value goes with the adaptive code. Read with the same width byte.
  template <typename Stream>
  void WriteValue(Stream& stream, int64_t value, uint8_t widthByte) {
    if ((widthByte & 0x80) == 0) {
      Reset(widthByte & 0x7F);
      WriteBitField(stream, uint64_t(value), widthByte & 0x7Fu);
      return;
    }
    WriteSigned(stream, value);
  }
  template <typename Stream>
  int64_t ReadValue(Stream& stream, uint8_t widthByte) {
    if ((widthByte & 0x80) == 0) {
      Reset(widthByte & 0x7F);
      return int64_t(ReadBitField(stream, widthByte & 0x7Fu));
    }
    return ReadSigned(stream);
  }

  // One value of the later form (W > 0), prefix included, without the
  // adaptation that follows it; a value that outgrows W raises W (capped at
  // M) and sets A = 4W.
  template <typename Stream>
  uint64_t ReadAdaptive(Stream& stream);

  // The update after each later value: lowers A by 2 per unused leading bit of
  // z below W (not below width 1), raises it by floor(log2(z >> w')) + 2 when
  // z >> w' exceeds 1, keeps it at least 4, and sets W = A / 4.
  void Adapt(uint64_t z);

  bool operator==(const AdaptiveIntCoder& o) const {
    return maxWidth == o.maxWidth && width == o.width && step == o.step && quarterWidth == o.quarterWidth;
  }

 private:
  // Width growth for a value of k >= 5 prefix bits: returns N and sets P.
  uint32_t Grow(uint32_t growSteps, uint32_t* previous) const {
    uint32_t n = uint32_t(width) + step;
    uint32_t p = n - 1;
    uint32_t g1 = 1, g2 = 0;
    for (uint32_t i = 0; i < growSteps; ++i) {
      p = n;
      n += g1;
      const uint32_t next = g1 + g2;
      g2 = g1;
      g1 = next;
      if (n > 255) n = 255;  // widths beyond any field; keeps the sums bounded
    }
    *previous = p;
    return n;
  }
  // Bit count of the remainder after 2^P: the bit length of 2^W - 2^P - 1, at least 1.
  uint32_t RemainderBits(uint32_t previous) const {
    const uint32_t n = BitLength(Pow2(width) - Pow2(previous) - 1);
    return n == 0 ? 1 : n;
  }
};

template <typename Stream>
void AdaptiveIntCoder::Write(Stream& stream, uint64_t z) {
  if (width == 0) {
    uint32_t w = BitLength(z);
    if (w == 0) w = 1;
    width = uint8_t(w);
    quarterWidth = uint16_t(4 * w);
    stream.WriteBits(w, 6);
    WriteBitField(stream, z, w);
    return;
  }
  const uint64_t h = ShiftRight64(z, width);
  if (h <= 4) {
    WriteUnary(stream, uint32_t(h));
    WriteBitField(stream, z, width);
  } else {
    // Grow the width by the step, then by 1, 1, 2, 3, 5, ... bits until z
    // fits; with the step of 2 that is at least once, since z >= 5 * 2^W.
    uint32_t k = 4;
    uint32_t n = uint32_t(width) + step;
    uint32_t previous = n - 1;
    uint32_t g1 = 1, g2 = 0;
    do {
      previous = n;
      ++k;
      n += g1;
      const uint32_t next = g1 + g2;
      g2 = g1;
      g1 = next;
    } while (ShiftRight64(z, n) != 0);
    width = uint8_t(Min<uint32_t>(n, maxWidth));
    quarterWidth = uint16_t(4 * width);
    WriteUnary(stream, k);
    WriteBitField(stream, z - Pow2(previous), RemainderBits(previous));
  }
  Adapt(z);
}

template <typename Stream>
uint64_t AdaptiveIntCoder::ReadAdaptive(Stream& stream) {
  const uint32_t q = ReadUnary(stream);
  if (q <= 4) return ShiftLeft64(q, width) + ReadBitField(stream, width);
  uint32_t previous = 0;
  const uint32_t grown = Grow(q - 4, &previous);
  width = uint8_t(Min<uint32_t>(grown, maxWidth));
  quarterWidth = uint16_t(4 * width);
  return Pow2(previous) + ReadBitField(stream, RemainderBits(previous));
}

template <typename Stream>
uint64_t AdaptiveIntCoder::Read(Stream& stream) {
  if (width == 0) {
    const uint32_t w = stream.ReadBits(6);
    width = uint8_t(w);
    quarterWidth = uint16_t(4 * w);
    return ReadBitField(stream, w);
  }
  const uint64_t z = ReadAdaptive(stream);
  Adapt(z);
  return z;
}

// The coding state of one delta-coded value sequence: the last difference, the
// coder and a flag whose bit 0 says that the next value goes raw.
struct BitWidthRange {
  enum : uint8_t { kFlagRawNext = 1 };

  int64_t lastDifference = 0;
  AdaptiveIntCoder coder;
  uint8_t flags = kFlagRawNext;

  bool IsRawNext() const { return (flags & kFlagRawNext) != 0; }
  // Prepares for raw width n: M = n + 2, W = 0, S = 2, A = 0, next value raw.
  void SetBitCount(uint32_t n) {
    coder.Reset(n);
    flags |= kFlagRawNext;
  }
  // Keeps the difference of a new coded value from the previous one, unless
  // differences are off or the next value goes raw anyway.
  void UpdateBase(uint32_t previous, uint32_t current, bool deltaOn) {
    if (deltaOn && !IsRawNext()) lastDifference = int64_t(current) - int64_t(previous);
  }
  // The widest range: the maximum width of a 63-bit value, next value raw.
  void SetFullRange() {
    coder.Reset(BitLength(0x7FFFFFFFFFFFFFFFull) - 1);
    flags |= kFlagRawNext;
  }
};

// One delta-coded number: the last coded value (a quantised step, or a value
// minus the minimum), the width byte (bits 0-6 the raw width w, bit 7 set when
// values after the first go as differences), the bounds and the coding state.
template <typename Bound>
struct DeltaRangeState {
  enum : uint8_t { kDeltaBit = 0x80, kWidthMask = 0x7F };

  uint32_t value = 0;
  uint8_t widthByte = kDeltaBit;
  Bound minimum = Bound();
  Bound maximum = Bound();
  BitWidthRange range;

  DeltaRangeState() { range.SetBitCount(0); }
  DeltaRangeState(Bound minimum_, Bound maximum_, uint32_t rawWidth) { Build(minimum_, maximum_, rawWidth); }

  // A fresh state: value unset, delta bit set, the next value raw.
  void Build(Bound minimum_, Bound maximum_, uint32_t rawWidth) {
    value = 0;
    widthByte = uint8_t((rawWidth & kWidthMask) | kDeltaBit);
    minimum = minimum_;
    maximum = maximum_;
    range.lastDifference = 0;
    range.SetBitCount(rawWidth & kWidthMask);
  }

  uint32_t RawWidth() const { return widthByte & kWidthMask; }
  bool IsDelta() const { return (widthByte & kDeltaBit) != 0; }

  // Takes a new coded value: in delta mode after the first value the
  // difference from the previous one (both unsigned 32-bit) is kept for the
  // write. Writes nothing.
  void SetCoded(uint32_t coded) {
    range.UpdateBase(value, coded, IsDelta());
    value = coded;
  }

  // Writes the value set last: raw (its low w bits) as the first value, else
  // the difference with the adaptive code.
  template <typename Stream>
  void WriteCoded(Stream& stream) {
    if (range.IsRawNext() || !IsDelta()) {
      range.coder.Reset(RawWidth());
      range.flags &= uint8_t(~BitWidthRange::kFlagRawNext);
      WriteBitField(stream, value, RawWidth());
      return;
    }
    range.coder.WriteSigned(stream, range.lastDifference);
  }

  // Reads the next coded value into `value` and returns it.
  template <typename Stream>
  uint32_t ReadCoded(Stream& stream) {
    if (range.IsRawNext() || !IsDelta()) {
      range.coder.Reset(RawWidth());
      range.flags &= uint8_t(~BitWidthRange::kFlagRawNext);
      value = uint32_t(ReadBitField(stream, RawWidth()));
      return value;
    }
    value += uint32_t(uint64_t(range.coder.ReadSigned(stream)));
    return value;
  }
};

// Integer values: coded value = v - minimum in 32-bit wrap-around arithmetic.
inline void SetIntValue(DeltaRangeState<int32_t>& state, int32_t v) {
  state.SetCoded(uint32_t(v) - uint32_t(state.minimum));
}
inline int32_t GetIntValue(const DeltaRangeState<int32_t>& state) {
  return int32_t(state.value + uint32_t(state.minimum));
}

}  // namespace KCORE
