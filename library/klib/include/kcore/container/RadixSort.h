#pragma once
// Stable sorts of an array of values by a parallel array of 32-bit keys,
// without comparisons: four one-byte distribution passes, least significant
// byte first. Equal keys keep their values' input order.

#include <cstddef>
#include <cstdint>

namespace KCORE {

// Reorders `values` so that their keys ascend (descend when `descending`).
// `keys` is read only. The 64-bit forms carry pointer-sized values.
void RadixSort(const uint32_t* keys, uint32_t* values, std::size_t count, int descending);
void RadixSort(const uint32_t* keys, uint64_t* values, std::size_t count, int descending);
void RadixSortFloat(const float* keys, uint32_t* values, std::size_t count, int descending);
void RadixSortFloat(const float* keys, uint64_t* values, std::size_t count, int descending);

}  // namespace KCORE
