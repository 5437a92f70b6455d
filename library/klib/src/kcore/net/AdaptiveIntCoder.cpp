/*
 * Tunes a bit width held in quarter bits: small values lower it, large ones raise it. From width
 * 8, z = 5 gives 20 quarters, width 5.
 */
#include "kcore/net/AdaptiveIntCoder.h"

namespace KCORE {

void AdaptiveIntCoder::Adapt(uint64_t z) {
  int32_t quarters = quarterWidth;
  uint32_t w = width;
  while (ShiftRight64(z, w) == 0 && w > 1) {
    quarters -= 2;
    --w;
  }
  // From width 4 (16 quarters), z = 100 leaves a surplus of 6, three bits long, so quarters become
  // 20 and the width 5.
  const uint64_t surplus = ShiftRight64(z, w);
  if (surplus > 1) quarters += int32_t(BitLength(surplus)) + 1;  // floor(log2) + 2
  if (quarters < 4) quarters = 4;
  if (quarters > 0xFFFF) quarters = 0xFFFF;
  quarterWidth = uint16_t(quarters);
  width = uint8_t(Min<int32_t>(quarters / 4, 255));
}

}  // namespace KCORE
