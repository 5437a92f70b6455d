#pragma once
// Packed unit vectors of the vertex records. Files hold signed 11-bit x
// (bits 0-10), signed 11-bit y (bits 11-21) and signed 10-bit z (bits 22-31),
// scaled by 1023, 1023 and 511. At load each is repacked so that its three
// high-order bytes read as an unsigned byte normal: biased values x + 1023,
// y + 1023, z + 511 give byte 0 = x >> 3, byte 1 = y >> 3, byte 2 = z >> 2 and
// byte 3 = (z & 3) << 6 | (y & 7) << 3 | (x & 7), in memory order.

#include <cstdint>

namespace KVISUAL {

// The file form of a vector whose components lie in [-1, 1] (clamped).
uint32_t PackFileNormal(float x, float y, float z);
// The repacked form of a file-form word.
uint32_t RepackNormal(uint32_t fileWord);
// The components of a repacked word.
void DecodeRepackedNormal(uint32_t word, float* x, float* y, float* z);

}  // namespace KVISUAL
