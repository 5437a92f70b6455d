/*
 * Drives a fixed-size memory pool through exhaustion, aligned and resized blocks, random work, use
 * by two threads and invalid frees. The tests write into the memory they get and compare
 * addresses, live counts and free sizes, while Validate() checks the pool's own bookkeeping. Free
 * memory that has merged back into one block is the sign that freeing worked. Running out is an
 * ordinary null result, whereas freeing something that is not live ends the process, so those
 * cases run in child processes.
 */
#include "kcore/debug/Fatal.h"
#include "kcore/memory/PoolMemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

bool IsAligned(const void* p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

TEST(PoolMemoryManager, ExhaustionGivesNullAndFreedMemoryIsReused) {
  KCORE::PoolMemoryManager pool(64 * 1024, false);
  const std::size_t initialLargest = pool.GetLargestFreeBlock();
  EXPECT_GT(initialLargest, 60u * 1024);

  std::vector<void*> blocks;
  while (void* p = pool.Allocate(1000)) {
    EXPECT_TRUE(IsAligned(p, 16));
    EXPECT_TRUE(pool.Owns(p));
    // Using all 1000 bytes lets an overlap with a neighbour or with the pool's bookkeeping show up
    // in the later frees or in Validate().
    std::memset(p, 0x5A, 1000);
    blocks.push_back(p);
  }
  EXPECT_GE(blocks.size(), 60u);
  EXPECT_EQ(pool.Allocate(1000), nullptr);
  EXPECT_EQ(pool.Allocate(1u << 30), nullptr);  // larger than the region

  // Freeing one block in the middle makes room for exactly that much again.
  void* middle = blocks[blocks.size() / 2];
  pool.Free(middle);
  void* again = pool.Allocate(1000);
  // The neighbours are still live and the pool has just refused another 1000 bytes, so the hole is
  // the only place that fits.
  EXPECT_EQ(again, middle);
  blocks[blocks.size() / 2] = again;

  // Freeing everything (in an order that merges on both sides) restores the
  // single large free block.
  for (std::size_t i = 0; i < blocks.size(); i += 2) pool.Free(blocks[i]);
  for (std::size_t i = 1; i < blocks.size(); i += 2) pool.Free(blocks[i]);
  EXPECT_EQ(pool.GetLiveBlockCount(), 0u);
  EXPECT_TRUE(pool.Validate());
  EXPECT_EQ(pool.GetLargestFreeBlock(), initialLargest);
  pool.Free(nullptr);
}

TEST(PoolMemoryManager, AlignedAllocationsAndTinyRegions) {
  KCORE::PoolMemoryManager pool(16 * 1024, true);
  for (std::size_t alignment : {1u, 16u, 64u, 128u, 1024u}) {
    void* p = pool.AllocateAligned(alignment, 40);
    ASSERT_NE(p, nullptr) << alignment;
    // Alignments below 16 are raised to 16: a request for 1 must still give a 16-byte boundary,
    // while 1024 must be met in full.
    EXPECT_TRUE(IsAligned(p, std::max<std::size_t>(alignment, 16)));
    std::memset(p, 1, 40);
  }
  EXPECT_EQ(pool.AllocateAligned(24, 8), nullptr);  // not a power of two

  // Eight bytes cannot hold a block with its bookkeeping, so the pool can be built but even a
  // request for one byte gives null.
  KCORE::PoolMemoryManager tiny(8, false);
  EXPECT_EQ(tiny.Allocate(1), nullptr);
}

TEST(PoolMemoryManager, ReallocateGrowsInPlaceMovesOrFailsKeepingTheBlock) {
  KCORE::PoolMemoryManager pool(4096, false);
  auto* a = static_cast<unsigned char*>(pool.Allocate(100));
  for (int i = 0; i < 100; ++i) a[i] = static_cast<unsigned char>(i);

  // Room above: grows where it is.
  auto* grown = static_cast<unsigned char*>(pool.Reallocate(a, 500));
  EXPECT_EQ(grown, a);
  // Blocked above: moves and keeps the bytes.
  void* blocker = pool.Allocate(16);
  auto* moved = static_cast<unsigned char*>(pool.Reallocate(grown, 1000));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, grown);
  // Only the first 100 bytes were ever written; those added by growing to 500 have no known
  // content to compare.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(moved[i], i);
  // Too large: null, and the old block is untouched.
  EXPECT_EQ(pool.Reallocate(moved, 100000), nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(moved[i], i);
  // Shrinking stays in place.
  EXPECT_EQ(pool.Reallocate(moved, 10), moved);
  EXPECT_EQ(pool.Reallocate(moved, 0), nullptr);  // frees
  void* fresh = pool.Reallocate(nullptr, 10);
  EXPECT_NE(fresh, nullptr);
  // Reallocating to 0 has already released the moved block, so fresh and blocker are the last two
  // to free before the count can be 0.
  pool.Free(fresh);
  pool.Free(blocker);
  EXPECT_EQ(pool.GetLiveBlockCount(), 0u);
}

// Random work against a record of what each live block must still hold.
TEST(PoolMemoryManager, RandomWorkKeepsBlocksIntactAndDisjoint) {
  KCORE::PoolMemoryManager pool(256 * 1024, false);
  // The fixed seed repeats the same sequence on each run, so a failing step number can be
  // reproduced.
  std::mt19937 rng(12345);
  struct Live {
    unsigned char* p;
    std::size_t size;
    unsigned char fill;
  };
  std::vector<Live> live;
  auto check = [](const Live& b) {
    for (std::size_t i = 0; i < b.size; ++i) {
      if (b.p[i] != b.fill) return false;
    }
    return true;
  };
  for (int step = 0; step < 20000; ++step) {
    if (step % 500 == 0) {
      ASSERT_TRUE(pool.Validate()) << step;
    }
    const int action = static_cast<int>(rng() % 3);
    // Freeing and resizing need a live block, so an empty list turns any action into an
    // allocation.
    if (action == 0 || live.empty()) {
      const std::size_t size = rng() % 2000;
      const std::size_t alignment = std::size_t{1} << (rng() % 9);
      auto* p = static_cast<unsigned char*>(rng() % 4 ? pool.Allocate(size) : pool.AllocateAligned(alignment, size));
      if (!p) continue;
      // The fill is the step number cut to 8 bits, so blocks from nearby steps differ: step 300
      // gives 44.
      const auto fill = static_cast<unsigned char>(step);
      std::memset(p, fill, size);
      live.push_back({p, size, fill});
    } else {
      const std::size_t i = rng() % live.size();
      ASSERT_TRUE(check(live[i])) << step;
      if (action == 1) {
        pool.Free(live[i].p);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        const std::size_t size = rng() % 3000;
        // Size 0 is raised to 1 because reallocating to 0 would free the block and leave a stale
        // entry in the list.
        auto* p = static_cast<unsigned char*>(pool.Reallocate(live[i].p, size ? size : 1));
        if (!p) continue;
        live[i].p = p;
        // Only the smaller of both sizes is preserved: going from 500 to 1200 bytes, 500 are
        // checked. This must come before the memset, which would hide lost bytes.
        live[i].size = std::min(live[i].size, size ? size : 1);
        ASSERT_TRUE(check(live[i])) << step;
        std::memset(p, live[i].fill, size ? size : 1);
        live[i].size = size ? size : 1;
      }
    }
  }
  // In address order, comparing each block with the next is enough to prove that no two overlap.
  std::sort(live.begin(), live.end(), [](const Live& a, const Live& b) { return a.p < b.p; });
  for (std::size_t i = 0; i < live.size(); ++i) {
    EXPECT_TRUE(check(live[i]));
    if (i + 1 < live.size()) {
      EXPECT_LE(live[i].p + live[i].size, live[i + 1].p);
    }
  }
  EXPECT_EQ(pool.GetLiveBlockCount(), live.size());
  for (const Live& b : live) pool.Free(b.p);
  EXPECT_TRUE(pool.Validate());
  EXPECT_EQ(pool.GetFreeBytes(), pool.GetLargestFreeBlock() + 16);
}

TEST(PoolMemoryManager, ThreadSafeFlagAllowsSharedUse) {
  KCORE::PoolMemoryManager pool(1 << 20, true);
  auto work = [&pool](int seed) {
    std::vector<void*> mine;
    for (int i = 0; i < 2000; ++i) {
      // Sizes run from 16 to 215 and a thread holds at most 51 blocks at once, so both together
      // need far less than the 1 MiB region.
      if (void* p = pool.Allocate(static_cast<std::size_t>(16 + (i * seed) % 200))) mine.push_back(p);
      if (mine.size() > 50) {
        pool.Free(mine.front());
        mine.erase(mine.begin());
      }
    }
    for (void* p : mine) pool.Free(p);
  };
  std::thread a(work, 3), b(work, 7);
  a.join();
  b.join();
  EXPECT_EQ(pool.GetLiveBlockCount(), 0u);
}

// The DeathTest suffix makes googletest run this suite first, before the test above starts its
// threads.
TEST(PoolMemoryManagerDeathTest, FreeingAForeignOrFreedBlockIsFatal) {
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(nullptr);
        KCORE::PoolMemoryManager pool(4096, false);
        void* p = pool.Allocate(64);
        pool.Free(p);
        pool.Free(p);
      },
      testing::ExitedWithCode(1), "not a live block of this pool");
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(nullptr);
        KCORE::PoolMemoryManager pool(4096, false);
        int outside = 0;
        pool.Free(&outside);
      },
      testing::ExitedWithCode(1), "not a live block of this pool");
}

}  // namespace
