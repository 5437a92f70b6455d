#pragma once
// Bits of a lockstep stream as text and hex, and wire fields written out by
// hand for the expected patterns.

#include <cstdint>
#include <string>

#include "kengine/lockstep/LockStepSerializers.h"

namespace lockstep_test {

using LsStream = KENGINE::LockStepBitStream;

// The bits written from `from` on, as '0' and '1'.
inline std::string LsBitText(const LsStream& s, uint32_t from = 0) {
  std::string text;
  for (uint32_t i = from; i < s.GetWritePosition(); ++i) text += s.PeekBitsAt(i, 1) ? '1' : '0';
  return text;
}

// '0'/'1' text as hex digits, the last digit padded with zero bits.
inline std::string LsHex(const std::string& bits) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::size_t i = 0; i < bits.size(); i += 4) {
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v * 2 + (i + k < bits.size() && bits[i + k] == '1' ? 1 : 0);
    hex += digits[v];
  }
  return hex;
}

// A field of `width` bits, most significant first.
inline std::string LsField(uint64_t value, int width) {
  std::string text;
  for (int i = width - 1; i >= 0; --i) text += ((value >> i) & 1) ? '1' : '0';
  return text;
}
inline uint32_t LsFloatWord(float v) {
  uint32_t w;
  __builtin_memcpy(&w, &v, 4);
  return w;
}
inline std::string LsFloat(float v) { return LsField(LsFloatWord(v), 32); }

// Appends bits given as text.
inline void LsPut(LsStream& s, const std::string& bits) {
  for (char c : bits) s.WriteBits(c == '1' ? 1u : 0u, 1);
}

}  // namespace lockstep_test
