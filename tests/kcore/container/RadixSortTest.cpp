#include "kcore/container/RadixSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

using KCORE::RadixSort;
using KCORE::RadixSortFloat;

// Values are the input positions, so the result shows both order and
// stability.
std::vector<uint32_t> SortedPositions(const std::vector<uint32_t>& keys, bool descending) {
  std::vector<uint32_t> values(keys.size());
  std::iota(values.begin(), values.end(), 0u);
  RadixSort(keys.data(), values.data(), keys.size(), descending ? 1 : 0);
  return values;
}

std::vector<uint32_t> SortedPositionsFloat(const std::vector<float>& keys, bool descending) {
  std::vector<uint32_t> values(keys.size());
  std::iota(values.begin(), values.end(), 0u);
  RadixSortFloat(keys.data(), values.data(), keys.size(), descending ? 1 : 0);
  return values;
}

TEST(RadixSortTest, ZeroCountChangesNothing) {
  uint32_t key = 5;
  uint32_t value = 77;
  RadixSort(&key, &value, 0, 0);
  float fkey = 1.0f;
  RadixSortFloat(&fkey, &value, 0, 1);
  EXPECT_EQ(value, 77u);
}

TEST(RadixSortTest, UnsignedKeysAreStableBothWays) {
  // Keys spread over all four bytes, with repeats; the top bit is not a sign.
  const std::vector<uint32_t> keys = {0x80000000u, 3, 0x00010000u, 3, 0xffffffffu, 0, 0x00010000u, 0x7fffffffu, 3};
  struct Case {
    bool descending;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {false, {5, 1, 3, 8, 2, 6, 7, 0, 4}},
      {true, {4, 0, 7, 2, 6, 1, 3, 8, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SortedPositions(keys, c.descending), c.expected) << "descending " << c.descending;
  }
}

TEST(RadixSortTest, FloatKeysOrderSignsAndZeros) {
  const std::vector<float> keys = {2.5f, -0.0f, -3.0f, 0.0f, -0.5f, 2.5f, 1e-30f, -INFINITY, INFINITY};
  EXPECT_EQ(SortedPositionsFloat(keys, false), (std::vector<uint32_t>{7, 2, 4, 1, 3, 6, 0, 5, 8}));
  // Descending reverses the order of distinct keys; equal keys stay stable.
  EXPECT_EQ(SortedPositionsFloat(keys, true), (std::vector<uint32_t>{8, 0, 5, 6, 3, 1, 4, 2, 7}));
}

TEST(RadixSortTest, LargeCountsMatchAStableSort) {
  // Beyond the stack working storage, and with pointer-sized values.
  const std::size_t count = 20000;
  std::vector<uint32_t> keys(count);
  uint32_t state = 12345;
  for (uint32_t& k : keys) {
    state = state * 1664525u + 1013904223u;
    k = state >> 20;  // many repeats
  }
  std::vector<uint64_t> values(count);
  std::iota(values.begin(), values.end(), uint64_t{1} << 40);
  std::vector<uint64_t> expected = values;
  std::stable_sort(expected.begin(), expected.end(),
                   [&](uint64_t a, uint64_t b) { return keys[a - (uint64_t{1} << 40)] < keys[b - (uint64_t{1} << 40)]; });
  RadixSort(keys.data(), values.data(), count, 0);
  EXPECT_EQ(values, expected);
}

}  // namespace
