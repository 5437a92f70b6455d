/*
 * Tests the arenas one by one, then the pool that maps numeric ids to them, and last the
 * use-counted Singleton. A pool id leads to its own arena, through another id, or to the general
 * allocator. The pool is global to the process, so PoolUse pairs each Acquire with a Release, and
 * ArenaFatalScope swaps the fatal error handler for one that records the message.
 */
#include "kcore/debug/Fatal.h"
#include "kcore/memory/MemoryArenaPool.h"
#include "kcore/runtime/Singleton.h"
#include "kmemory/heap/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::string g_fatalMessage;
// Returning false lets the failing call return to the test instead of ending the process.
bool CaptureArenaFatal(const char*, int, const char* message) {
  g_fatalMessage = message;
  return false;
}
struct ArenaFatalScope {
  ArenaFatalScope() {
    g_fatalMessage.clear();
    previous = KCORE::SetFatalErrorHandler(&CaptureArenaFatal);
  }
  // Putting the old handler back in the destructor also covers a test that leaves early through a
  // failed ASSERT.
  ~ArenaFatalScope() { KCORE::SetFatalErrorHandler(previous); }
  KCORE::FatalErrorCallback previous;
};

// The pool exists for one test at a time.
struct PoolUse {
  PoolUse() : pool(KCORE::MemoryArenaPool::Acquire()) {}
  // Releasing the last use deletes the pool along with its arenas, so a test starts without ids
  // set by an earlier one.
  ~PoolUse() { KCORE::MemoryArenaPool::Release(); }
  KCORE::MemoryArenaPool* pool;
};

TEST(MemoryArena, SingleObjectLendsItsOneBlock) {
  KCORE::SingleObjectMemoryArenaBase arena(true, 100);
  void* a = arena.Allocate(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(arena.Allocate(1), nullptr);  // lent out
  EXPECT_EQ(arena.Reallocate(a, 50), a);
  // A refused growth leaves the block lent and valid, which is why a is still freed afterwards.
  EXPECT_EQ(arena.Reallocate(a, 101), nullptr);
  arena.Free(a);
  EXPECT_EQ(arena.Allocate(101), nullptr);  // too large
  EXPECT_EQ(arena.Allocate(10), a);
}

TEST(MemoryArena, FixedSizeObjectsAreAlignedReusedAndBounded) {
  // Objects of 37 bytes, three to a chunk, one chunk made at once and at most two in all.
  KCORE::FixedSizeObjectMemoryArena arena(false, 37, 3, 1, 2);
  // 37 rounds up to 48, the next multiple of 16, and requests are checked against this rounded
  // size: 49 is refused.
  EXPECT_EQ(arena.GetObjectSize(), 48u);  // rounded for alignment
  EXPECT_EQ(arena.GetChunkCount(), 1u);
  EXPECT_EQ(arena.Allocate(49), nullptr);
  std::vector<void*> objects;
  while (void* p = arena.Allocate(37)) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    // Overwriting the requested bytes shows that the arena keeps nothing it needs in an object
    // that is lent out.
    std::memset(p, 0xEE, 37);
    objects.push_back(p);
  }
  EXPECT_EQ(objects.size(), 6u);  // two chunks of three
  EXPECT_EQ(std::set<void*>(objects.begin(), objects.end()).size(), 6u);
  arena.Free(objects[4]);
  // The arena was full, so the freed object is the one that can be handed out again.
  EXPECT_EQ(arena.Allocate(8), objects[4]);
  EXPECT_EQ(arena.GetLiveObjectCount(), 6u);
  for (void* p : objects) arena.Free(p);
  EXPECT_EQ(arena.GetLiveObjectCount(), 0u);

  KCORE::FixedSizeObjectMemoryArena unbounded(true, 8, 2, 0);
  EXPECT_EQ(unbounded.GetChunkCount(), 0u);
  std::vector<void*> many;
  for (int i = 0; i < 11; ++i) many.push_back(unbounded.Allocate(8));
  // Without an upper limit chunks are added on demand: 11 objects at two per chunk need 6.
  EXPECT_EQ(unbounded.GetChunkCount(), 6u);
  for (void* p : many) unbounded.Free(p);
}

TEST(MemoryArena, ForeignBlocksAreReported) {
  ArenaFatalScope capture;
  KCORE::FixedSizeObjectMemoryArena arena(true, 32, 4, 1);
  auto* p = static_cast<unsigned char*>(arena.Allocate(32));
  // This address lies in the arena's chunk but not at the start of an object. The call is
  // reported, and p itself stays live until it is freed below.
  arena.Free(p + 8);
  EXPECT_NE(g_fatalMessage.find("not one of its objects"), std::string::npos);
  arena.Free(p);
}

TEST(MemoryArenaPool, SlotsChainsAndGeneralAllocator) {
  PoolUse use;
  auto* fixed = new KCORE::FixedSizeObjectMemoryArena(true, 24, 4, 1);
  // The pool takes ownership of the arena and deletes it at its last release, so the test must
  // not.
  use.pool->SetArena(fixed, 4);
  use.pool->SetSlot(40, 4);  // id 40 shares arena 4
  use.pool->SetSlot(7, KCORE::MemoryArenaPool::kGeneralAllocator);
  use.pool->SetArena(new KCORE::VariableSizeObjectMemoryArena(true, 65536, true), 1);

  // Resolve follows redirections to the arena; null stands for the general allocator.
  EXPECT_EQ(use.pool->Resolve(4), fixed);
  EXPECT_EQ(use.pool->Resolve(40), fixed);
  EXPECT_EQ(use.pool->Resolve(7), nullptr);
  EXPECT_EQ(use.pool->Resolve(22), nullptr);  // empty: general allocator

  void* shared = KCORE::MemoryArenaPool::Allocate(40, 24);
  EXPECT_EQ(fixed->GetLiveObjectCount(), 1u);
  // Ids 40 and 4 resolve to the same arena, so a block taken through one may be given back through
  // the other.
  KCORE::MemoryArenaPool::Free(4, shared);
  EXPECT_EQ(fixed->GetLiveObjectCount(), 0u);

  void* general = KCORE::MemoryArenaPool::Allocate(7, 5000);
  EXPECT_STREQ(MemoryManager::GetBlockFile(general), "kcore/MemoryArenaPool");
  KCORE::MemoryArenaPool::Free(7, general);

  // Arrays grow in arena 1 through reallocation.
  auto* bytes = static_cast<unsigned char*>(KCORE::MemoryArenaPool::Reallocate(1, nullptr, 10));
  std::memcpy(bytes, "0123456789", 10);
  bytes = static_cast<unsigned char*>(KCORE::MemoryArenaPool::Reallocate(1, bytes, 4000));
  EXPECT_EQ(std::memcmp(bytes, "0123456789", 10), 0);
  KCORE::MemoryArenaPool::Free(1, bytes);

  void* aligned = KCORE::MemoryArenaPool::AllocateAligned(1, 64, 100);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 64, 0u);
  KCORE::MemoryArenaPool::Free(1, aligned);

  // A loop of ids is served by the general allocator rather than spinning.
  use.pool->SetSlot(50, 51);
  use.pool->SetSlot(51, 50);
  EXPECT_EQ(use.pool->Resolve(50), nullptr);
}

TEST(MemoryArenaPool, MustSucceedArenaReportsExhaustionOthersReturnNull) {
  PoolUse use;
  // The arena's first argument decides whether exhaustion is a fatal error (true) or a plain null
  // result (false).
  use.pool->SetArena(new KCORE::SingleObjectMemoryArenaBase(true, 64), 2);
  use.pool->SetArena(new KCORE::FixedSizeObjectMemoryArena(false, 2048, 1, 1, 1), 12);
  ArenaFatalScope capture;

  void* first = KCORE::MemoryArenaPool::Allocate(2, 64);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(g_fatalMessage.empty());
  EXPECT_EQ(KCORE::MemoryArenaPool::Allocate(2, 64), nullptr);
  EXPECT_EQ(g_fatalMessage, "Out of arena pool memory");

  // Cleared so that the later check for an empty message speaks about arena 12 alone.
  g_fatalMessage.clear();
  void* packet = KCORE::MemoryArenaPool::Allocate(12, 2048);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(KCORE::MemoryArenaPool::Allocate(12, 2048), nullptr);
  EXPECT_TRUE(g_fatalMessage.empty());  // flag 0: quiet

  // 65 bytes don't fit the block of 64. The failure is reported like an exhausted allocation, and
  // first remains to be freed.
  EXPECT_EQ(KCORE::MemoryArenaPool::Reallocate(2, first, 65), nullptr);
  EXPECT_EQ(g_fatalMessage, "Out of arena pool memory");
  KCORE::MemoryArenaPool::Free(2, first);
  KCORE::MemoryArenaPool::Free(12, packet);
}

TEST(MemoryArenaPoolDeathTest, WithoutCallbackExhaustionEndsTheProcess) {
  // The statement runs in a child process, so neither the removed handler nor the pool acquired
  // there reaches the other tests. The first allocation takes the single object, and the second
  // one ends the child with code 1.
  EXPECT_EXIT(
      {
        KCORE::SetFatalErrorHandler(nullptr);
        KCORE::MemoryArenaPool::Acquire()->SetArena(new KCORE::SingleObjectMemoryArenaBase(true, 8), 3);
        KCORE::MemoryArenaPool::Allocate(3, 8);
        KCORE::MemoryArenaPool::Allocate(3, 8);
      },
      testing::ExitedWithCode(1), "Fatal error: Out of arena pool memory");
}

TEST(MemoryArenaPool, ReleaseDeletesTheArenas) {
  static int destroyed = 0;
  struct CountingArena : KCORE::SingleObjectMemoryArenaBase {
    CountingArena() : SingleObjectMemoryArenaBase(true, 8) {}
    ~CountingArena() override { ++destroyed; }
  };
  destroyed = 0;  // the test may run more than once in a process
  KCORE::MemoryArenaPool* pool = KCORE::MemoryArenaPool::Acquire();
  EXPECT_EQ(KCORE::MemoryArenaPool::Acquire(), pool);  // a second use
  pool->SetArena(new CountingArena, 5);
  pool->SetArena(new CountingArena, 6);
  // A redirection owns nothing: id 7 leads to arena 5, yet two deletions are counted at the end,
  // not three.
  pool->SetSlot(7, 5);
  KCORE::MemoryArenaPool::Release();
  // Two uses were acquired, so the first release just lowers the count.
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(KCORE::MemoryArenaPool::Exists());
  KCORE::MemoryArenaPool::Release();
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(KCORE::MemoryArenaPool::Exists());

  // Without a pool every id goes to the general allocator.
  void* p = KCORE::MemoryArenaPool::Allocate(5, 16);
  EXPECT_NE(p, nullptr);
  KCORE::MemoryArenaPool::Free(5, p);
}

// Counts constructions and destructions. The virtual destructor lets the singleton delete a
// derived instance through a base pointer.
class ArenaCounted : public KCORE::Singleton<ArenaCounted> {
 public:
  explicit ArenaCounted(int v = 0) : value(v) { ++constructed; }
  virtual ~ArenaCounted() { ++destroyed; }
  int value;
  static inline int constructed = 0;
  static inline int destroyed = 0;
};
class ArenaCountedDerived : public ArenaCounted {
 public:
  ArenaCountedDerived() : ArenaCounted(9) {}
};

TEST(Singleton, CreatedOnFirstUseDeletedAtLastRelease) {
  ArenaCounted::constructed = 0;  // other tests construct instances too
  ArenaCounted::destroyed = 0;
  EXPECT_EQ(ArenaCounted::GetInstance(), nullptr);
  ArenaCounted* a = ArenaCounted::Acquire(5);
  ArenaCounted* b = ArenaCounted::Acquire(6);  // arguments of later uses are not used
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->value, 5);
  EXPECT_EQ(ArenaCounted::GetUseCount(), 2);
  EXPECT_EQ(ArenaCounted::constructed, 1);
  ArenaCounted::Release();
  EXPECT_EQ(ArenaCounted::destroyed, 0);
  ArenaCounted::Release();
  EXPECT_EQ(ArenaCounted::destroyed, 1);
  EXPECT_EQ(ArenaCounted::GetInstance(), nullptr);
  ArenaCounted::Release();  // an extra release is ignored
  EXPECT_EQ(ArenaCounted::destroyed, 1);

  // A derived type may be named for the first use; the instance is then found through the base
  // class.
  ArenaCounted* derived = ArenaCounted::Acquire<ArenaCountedDerived>();
  EXPECT_EQ(derived->value, 9);
  ArenaCounted::Release();
  EXPECT_EQ(ArenaCounted::destroyed, 2);
}

TEST(Singleton, DirectInstanceIsReachableWhileItLives) {
  {
    ArenaCounted onStack(3);
    EXPECT_EQ(ArenaCounted::GetInstance(), &onStack);
    // Being the later instance, second does not replace onStack, and it is also destroyed first,
    // so the registration lasts until onStack goes.
    ArenaCounted second(4);  // the first instance stays the registered one
    EXPECT_EQ(ArenaCounted::GetInstance(), &onStack);
  }
  EXPECT_EQ(ArenaCounted::GetInstance(), nullptr);
}

}  // namespace
