/*
 * Sorts values by 32-bit integer or float keys in four stable passes, one byte each, lowest byte
 * first. The public functions map descending and float order onto plain unsigned keys, so Sort
 * knows a single ascending order. The key array is left untouched while the values move, so the
 * two no longer match by index afterwards.
 */
#include "kcore/container/RadixSort.h"

#include <cstring>
#include <memory>

namespace KCORE {
namespace {

// Up to this size each working array lives on the stack (4,096 pairs with
// 32-bit values); larger counts take theirs from the heap, since the stack
// would bound the count otherwise.
constexpr std::size_t kStackBytes = 32768;

template <class V>
struct Pair {
  uint32_t key;
  V value;
};

template <class V, class MakeKey>
void Sort(std::size_t count, V* values, MakeKey makeKey) {
  constexpr std::size_t kStackPairs = kStackBytes / sizeof(Pair<V>);
  if (count == 0) return;
  Pair<V> stackA[kStackPairs];
  Pair<V> stackB[kStackPairs];
  std::unique_ptr<Pair<V>[]> heap;
  Pair<V>* first = stackA;
  Pair<V>* second = stackB;
  if (count > kStackPairs) {
    heap.reset(new Pair<V>[count * 2]);
    first = heap.get();
    second = heap.get() + count;
  }

  // One scan can count all four bytes, because reordering the pairs does not change how often a
  // byte value occurs.
  uint32_t histogram[4][256];
  std::memset(histogram, 0, sizeof(histogram));
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t k = makeKey(i);
    first[i] = {k, values[i]};
    ++histogram[0][k & 0xff];
    ++histogram[1][(k >> 8) & 0xff];
    ++histogram[2][(k >> 16) & 0xff];
    ++histogram[3][k >> 24];
  }
  for (auto& h : histogram) {
    uint32_t sum = 0;
    // Turns counts into start positions: 2, 0, 3 becomes 0, 2, 2.
    for (uint32_t& bucket : h) {
      const uint32_t n = bucket;
      bucket = sum;
      sum += n;
    }
  }
  // Scanning forward keeps pairs with equal bytes in the order of the previous pass, on which the
  // result depends. The last pass writes straight into values.
  for (std::size_t i = 0; i < count; ++i) second[histogram[0][first[i].key & 0xff]++] = first[i];
  for (std::size_t i = 0; i < count; ++i) first[histogram[1][(second[i].key >> 8) & 0xff]++] = second[i];
  for (std::size_t i = 0; i < count; ++i) second[histogram[2][(first[i].key >> 16) & 0xff]++] = first[i];
  for (std::size_t i = 0; i < count; ++i) values[histogram[3][second[i].key >> 24]++] = second[i].value;
}

// Maps a float to an unsigned key of the same order: positives get the top bit set, negatives are
// inverted. -2.0f gives 0x3FFFFFFF, -1.0f gives 0x407FFFFF and 1.0f gives 0xBF800000.
uint32_t FloatSortKey(float key, bool descending) {
  uint32_t k;
  std::memcpy(&k, &key, sizeof(k));
  const uint32_t ascending = (k & 0x80000000u) ? ~k : (k ^ 0x80000000u);
  return descending ? ~ascending : ascending;
}

}  // namespace

void RadixSort(const uint32_t* keys, uint32_t* values, std::size_t count, int descending) {
  // Inverting the keys reverses their order, yet equal keys still keep their input order.
  const uint32_t flip = descending ? 0xffffffffu : 0u;
  Sort(count, values, [&](std::size_t i) { return keys[i] ^ flip; });
}

void RadixSort(const uint32_t* keys, uint64_t* values, std::size_t count, int descending) {
  const uint32_t flip = descending ? 0xffffffffu : 0u;
  Sort(count, values, [&](std::size_t i) { return keys[i] ^ flip; });
}

void RadixSortFloat(const float* keys, uint32_t* values, std::size_t count, int descending) {
  Sort(count, values, [&](std::size_t i) { return FloatSortKey(keys[i], descending != 0); });
}

void RadixSortFloat(const float* keys, uint64_t* values, std::size_t count, int descending) {
  Sort(count, values, [&](std::size_t i) { return FloatSortKey(keys[i], descending != 0); });
}

}  // namespace KCORE
