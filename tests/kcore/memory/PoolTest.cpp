/*
 * Checks a pool of equal-sized entries that grows by whole chunks, first as raw memory and then
 * through the typed wrapper that constructs and destroys objects in it. Taking an entry uses the
 * free list and adds a chunk only when that list is empty, so chunk and taken counts show which
 * path ran.
 */
#include "kcore/memory/Pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Pool, EntriesComeInStorageOrderAndAnEmptyListAddsAChunk) {
  KCORE::Pool pool(4, 6);
  EXPECT_EQ(pool.GetEntrySize() % 8, 0u) << "rounded to 4 bytes and to the free link";
  EXPECT_EQ(pool.GetChunkCount(), 1u) << "the first chunk is made with the pool";
  std::vector<unsigned char*> taken;
  for (int i = 0; i < 4; ++i) taken.push_back(static_cast<unsigned char*>(pool.Take()));
  // Only the first four entries are compared, as the fifth lies in another chunk at an unrelated
  // address.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(taken[i] - taken[i - 1], static_cast<std::ptrdiff_t>(pool.GetEntrySize()));
  EXPECT_EQ(pool.GetChunkCount(), 1u);
  taken.push_back(static_cast<unsigned char*>(pool.Take()));
  EXPECT_EQ(pool.GetChunkCount(), 2u) << "the fifth entry needs a second chunk";
  EXPECT_EQ(pool.GetTakenCount(), 5u);
  std::set<unsigned char*> distinct(taken.begin(), taken.end());
  EXPECT_EQ(distinct.size(), 5u);
  // Every entry is usable over its whole size.
  for (unsigned char* p : taken) std::fill(p, p + pool.GetEntrySize(), 0xAB);

  pool.Free(taken[2]);
  pool.Free(nullptr);  // ignored
  EXPECT_EQ(pool.GetTakenCount(), 4u);
  EXPECT_EQ(pool.Take(), taken[2]) << "a freed entry is taken again first";
  for (unsigned char* p : taken) pool.Free(p);
  EXPECT_EQ(pool.GetTakenCount(), 0u);
}

TEST(Pool, AlignmentAndTypedObjects) {
  struct alignas(16) Wide {
    float v[4];
    std::string name;
    explicit Wide(const char* n) : v{1, 2, 3, 4}, name(n) {}
  };
  KCORE::ObjectPool<Wide> pool(3);
  std::vector<Wide*> objects;
  for (int i = 0; i < 7; ++i) {
    // Forty characters are too long for the usual in-place string storage, so each object owns a
    // heap block that only its destructor releases.
    objects.push_back(pool.New(std::string(40, static_cast<char>('a' + i)).c_str()));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(objects.back()) % 16, 0u);
  }
  // Seven objects at three per chunk fill two chunks and start a third.
  EXPECT_EQ(pool.GetPool().GetChunkCount(), 3u);
  EXPECT_EQ(objects[6]->name, std::string(40, 'g'));
  // Delete runs the destructor: the strings' heap blocks go back (the leak
  // checker would see them otherwise).
  for (Wide* w : objects) pool.Delete(w);
  pool.Delete(nullptr);
  EXPECT_EQ(pool.GetPool().GetTakenCount(), 0u);

  KCORE::Pool zero(0, 1);
  EXPECT_EQ(zero.GetCountPerChunk(), 1u) << "a count of 0 makes chunks of one entry";
  void* a = zero.Take();
  void* b = zero.Take();
  EXPECT_NE(a, b);
  EXPECT_EQ(zero.GetChunkCount(), 2u);
}

}  // namespace
