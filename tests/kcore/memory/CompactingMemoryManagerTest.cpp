// The compacting heap of offsets: placement at the top, compaction through
// the copy and relocation callbacks, and exhaustion.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcore/debug/Fatal.h"
#include "kcore/memory/CompactingMemoryManager.h"

using KCORE::CompactingMemoryManager;

namespace {

// Records the heap's callbacks as text, in call order, so that a test can compare the whole
// sequence. The callbacks are static and get the log back through the user pointer, so the log has
// to outlive its use by the heap.
struct HeapLog {
  std::vector<std::string> events;
  static void Copy(void* user, uint32_t source, uint32_t destination, uint32_t size) {
    static_cast<HeapLog*>(user)->events.push_back("copy " + std::to_string(source) + "->" +
                                                  std::to_string(destination) + " " + std::to_string(size));
  }
  static void Relocate(void* user, uint32_t from, uint32_t to) {
    static_cast<HeapLog*>(user)->events.push_back("move " + std::to_string(from) + "->" + std::to_string(to));
  }
  static void OutOfMemory(void* user) { static_cast<HeapLog*>(user)->events.push_back("out of memory"); }
};

TEST(CompactingMemoryManager, PlacesBlocksAtTheTopAlignedFromTheBase) {
  CompactingMemoryManager heap(1000, 4096, 16, 128);
  // Offsets are aligned as absolute values, not relative to the base: 1000 rounds up to 1024, a
  // multiple of 128.
  EXPECT_EQ(heap.Allocate(16, 100, 0), 1024u);  // aligned to the minimum
  // The top is 1124 after the first block; the next multiple of 512 is 1536.
  EXPECT_EQ(heap.Allocate(512, 10, 0), 1536u);  // a larger alignment wins
  EXPECT_EQ(heap.Allocate(1, 0, 0), 1664u);     // size 0 still takes a byte
  EXPECT_EQ(heap.Allocate(1, 0, 0), 1792u);
  EXPECT_EQ(heap.GetBlockCount(), 4u);
  EXPECT_TRUE(heap.Free(1792));
  EXPECT_FALSE(heap.Free(1792));
  // 1030 lies inside the first block. Free accepts the exact start offset of a live block and
  // refuses others.
  EXPECT_FALSE(heap.Free(1030));
  EXPECT_EQ(heap.GetTop(), 1665u) << "a freed top block gives its room back";
}

TEST(CompactingMemoryManager, CompactsThroughTheCallbacksWhenABlockDoesNotFit) {
  HeapLog log;
  CompactingMemoryManager heap(0, 1024, 16, 128);
  heap.SetCallbacks(&HeapLog::Copy, &HeapLog::Relocate, &HeapLog::OutOfMemory, &log);
  const uint32_t a = heap.Allocate(1, 300, 0);
  const uint32_t b = heap.Allocate(1, 200, 0);
  const uint32_t c = heap.Allocate(1, 100, 0);
  EXPECT_EQ(b, 384u);
  EXPECT_EQ(c, 640u);
  ASSERT_TRUE(heap.Free(a));
  // Freeing below the top leaves a hole and moves nothing; compaction waits until an allocation
  // needs the room.
  EXPECT_TRUE(log.events.empty());
  // 640 + 100 leaves 284 bytes at the top: 400 fits only after compaction.
  EXPECT_EQ(heap.Allocate(1, 400, 0), 384u);
  // Blocks slide down from the lowest up, each keeping its alignment: b ends at 200, so c goes to
  // 256 and ends at 356, and the new block starts at 384. The data is copied before the owner is
  // told of the move, and old offsets are stale from then on.
  const std::vector<std::string> expected = {"copy 384->0 200", "move 384->0", "copy 640->256 100", "move 640->256"};
  EXPECT_EQ(log.events, expected);
  uint32_t size = 0;
  EXPECT_TRUE(heap.GetBlock(256, &size, nullptr));
  EXPECT_EQ(size, 100u);
}

TEST(CompactingMemoryManager, ExhaustionCallsBackThenFails) {
  HeapLog log;
  CompactingMemoryManager heap(0, 1024, 2, 128);
  heap.SetCallbacks(&HeapLog::Copy, &HeapLog::Relocate, &HeapLog::OutOfMemory, &log);
  // Static, because a lambda without captures can still reach it. It is reset so that repeated
  // runs in one process start from 0.
  static int fatals = 0;
  fatals = 0;
  const auto previous = KCORE::SetFatalErrorHandler([](const char*, int, const char* message) {
    EXPECT_STREQ(message, "Out of memory!");
    ++fatals;
    return false;
  });
  // 2000 bytes exceed the heap of 1024, so compaction could not help. The handler returns false,
  // and the call goes on to return kInvalid.
  EXPECT_EQ(heap.Allocate(1, 2000, 0), CompactingMemoryManager::kInvalid);
  heap.Allocate(1, 10, 0);
  heap.Allocate(1, 10, 0);
  // Almost all bytes are still free here; the limit reached is the maximum of two blocks.
  EXPECT_EQ(heap.Allocate(1, 10, 0), CompactingMemoryManager::kInvalid) << "the block table is full";
  KCORE::SetFatalErrorHandler(previous);
  EXPECT_EQ(fatals, 2);
  const std::vector<std::string> expected = {"out of memory", "out of memory"};
  EXPECT_EQ(log.events, expected);
}

}  // namespace
