/*
 * Converts unit normals between two 32-bit layouts. PackFileNormal builds a word of signed 11, 11
 * and 10 bit fields, RepackNormal turns it into three bytes of high bits plus one byte of gathered
 * low bits, and DecodeRepackedNormal reads that second form back into floats.
 */
#include "kvisual/geometry/NormalPacking.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KVISUAL {
namespace {

// Sign-extends the low `bits` bits of a field.
int32_t SignedField(uint32_t word, int shift, int bits) {
  // Flipping the sign bit and subtracting it extends the sign: the 11-bit field 0x7FF becomes
  // 0x3FF, and 1023 - 1024 is -1.
  const uint32_t field = (word >> shift) & ((1u << bits) - 1u);
  const uint32_t sign = 1u << (bits - 1);
  return static_cast<int32_t>(field ^ sign) - static_cast<int32_t>(sign);
}

uint32_t Field(float value, float scale, int bits) {
  const long scaled = std::lround(std::clamp(value, -1.0f, 1.0f) * scale);
  return static_cast<uint32_t>(scaled) & ((1u << bits) - 1u);
}

}  // namespace

uint32_t PackFileNormal(float x, float y, float z) {
  return Field(x, 1023.0f, 11) | Field(y, 1023.0f, 11) << 11 | Field(z, 511.0f, 10) << 22;
}

uint32_t RepackNormal(uint32_t fileWord) {
  // Biased values stay within 0..2046 and 0..1022 for scaled unit vectors;
  // the masks keep a malformed word from spilling into the next byte.
  const uint32_t x = static_cast<uint32_t>(SignedField(fileWord, 0, 11) + 1023) & 0x7FF;
  const uint32_t y = static_cast<uint32_t>(SignedField(fileWord, 11, 11) + 1023) & 0x7FF;
  const uint32_t z = static_cast<uint32_t>(SignedField(fileWord, 22, 10) + 511) & 0x3FF;
  // An x of 1.0 arrives as 1023, is biased to 2046, and splits into byte 255 and low bits 6;
  // decoding gives 255 * 8 + 6 - 1023 = 1023 again.
  const uint8_t bytes[4] = {static_cast<uint8_t>(x >> 3), static_cast<uint8_t>(y >> 3), static_cast<uint8_t>(z >> 2),
                            static_cast<uint8_t>((z & 3) << 6 | (y & 7) << 3 | (x & 7))};
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

void DecodeRepackedNormal(uint32_t word, float* x, float* y, float* z) {
  uint8_t b[4];
  std::memcpy(b, &word, 4);
  *x = static_cast<float>((b[0] << 3 | (b[3] & 7)) - 1023) / 1023.0f;
  *y = static_cast<float>((b[1] << 3 | ((b[3] >> 3) & 7)) - 1023) / 1023.0f;
  *z = static_cast<float>((b[2] << 2 | b[3] >> 6) - 511) / 511.0f;
}

}  // namespace KVISUAL
