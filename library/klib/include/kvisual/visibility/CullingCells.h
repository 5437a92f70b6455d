#pragma once
// Culling cells: the ground plane in 32 x 32 cells of 264 x 264 units centred
// on the origin, plus one outside cell for everything beyond the grid. Tree
// leaves carry the cell of their centre; queries skip leaves whose cell bit is
// clear.

#include <cstdint>
#include <cstring>

namespace KVISUAL {

constexpr uint32_t kCellsPerSide = 32;
constexpr uint32_t kOutsideCell = kCellsPerSide * kCellsPerSide;  // 1,024
constexpr float kCellSize = 264.0f;
constexpr float kCellScale = 1.0f / 264.0f;
constexpr float kCellOffset = 16.0f;

// ix = trunc(x / 264 + 16), iz likewise; outside the grid (negatives too) the
// outside cell, else ix * 32 + iz.
inline uint32_t CellOf(float x, float z) {
  const float fx = x * kCellScale + kCellOffset;
  const float fz = z * kCellScale + kCellOffset;
  // Out-of-range floats (and NaN) would make the conversion undefined.
  if (!(fx > -1.0f && fx < 32.0f) || !(fz > -1.0f && fz < 32.0f)) return kOutsideCell;
  const auto ix = static_cast<uint32_t>(static_cast<int32_t>(fx));
  const auto iz = static_cast<uint32_t>(static_cast<int32_t>(fz));
  if (ix > kCellsPerSide - 1 || iz > kCellsPerSide - 1) return kOutsideCell;
  return ix * kCellsPerSide + iz;
}

// One bit per cell, the outside cell included; bit i is byte i / 8, bit i % 8.
struct CellBitset {
  uint8_t bytes[129];

  void SetAll() { std::memset(bytes, 0xFF, sizeof bytes); }
  void ClearAll() { std::memset(bytes, 0, sizeof bytes); }
  bool Test(uint32_t cell) const { return cell <= kOutsideCell && (bytes[cell >> 3] >> (cell & 7) & 1) != 0; }
  void Set(uint32_t cell) {
    if (cell <= kOutsideCell) bytes[cell >> 3] = static_cast<uint8_t>(bytes[cell >> 3] | 1u << (cell & 7));
  }
  void Clear(uint32_t cell) {
    if (cell <= kOutsideCell) bytes[cell >> 3] = static_cast<uint8_t>(bytes[cell >> 3] & ~(1u << (cell & 7)));
  }
};

}  // namespace KVISUAL
