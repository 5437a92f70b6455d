/*
 * Checks how reference-counted pools give out runs of slots through 32-bit handles. A handle packs
 * a valid bit, a pool index and a slot. Allocate fills an empty handle, or adds a reference when
 * the handle already names a live run of that pool; Release drops one reference, and the last one
 * frees the run and clears the caller's valid bit. The tests read slots and reference counts after
 * each step, so the order of the calls is part of what they check.
 */
#include "kvisual/effect/EffectDataPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KVISUAL::EffectDataHandle;
using KVISUAL::EffectDataPool;
using KVISUAL::EffectDataPoolBase;

TEST(EffectDataHandleTest, BitLayout) {
  EffectDataHandle empty;
  EXPECT_EQ(empty.value, 0x40000000u);
  EXPECT_FALSE(empty.IsValid());
  // The pool index sits above the 12 slot bits: 0x123 << 12 is 0x123000, plus 0x456, plus the
  // valid bit 0x80000000 gives 0x80123456.
  const EffectDataHandle made = EffectDataHandle::Make(0x123, 0x456);
  EXPECT_EQ(made.value, 0x80123456u);
  EXPECT_EQ(made.GetPoolIndex(), 0x123u);
  EXPECT_EQ(made.GetSlot(), 0x456u);
}

TEST(EffectDataPoolTest, SharedHandleLivesUntilItsLastRelease) {
  EffectDataPoolBase pool;
  pool.Init(16, 2);
  EffectDataHandle handle;
  pool.Allocate(handle, 1);
  ASSERT_TRUE(handle.IsValid());
  EXPECT_EQ(handle.GetPoolIndex(), pool.GetIndex());
  const EffectDataHandle first = handle;
  pool.Allocate(handle, 1);  // a second user of the same run
  EXPECT_EQ(handle.value, first.value);
  EXPECT_EQ(pool.GetRefCount(handle.GetSlot()), 2u);

  // The effect that started it ends: the other user keeps a valid handle.
  EffectDataHandle ended = handle;
  pool.Release(ended);
  EXPECT_TRUE(ended.IsValid());
  EXPECT_EQ(pool.GetRefCount(handle.GetSlot()), 1u);
  pool.Release(handle);
  EXPECT_FALSE(handle.IsValid());
  // The last release clears only the valid bit, so pool index and slot can still be read from a
  // dead handle.
  EXPECT_EQ(handle.value, first.value & ~EffectDataHandle::kValid);
  EXPECT_EQ(pool.GetRefCount(first.GetSlot()), 0u);

  // A stale copy of the freed handle does not free the run a second time.
  EffectDataHandle stale = first;
  pool.Release(stale);
  // Had the stale release put the run on the free list twice, a and b would both get its slot.
  EffectDataHandle a, b;
  pool.Allocate(a, 1);
  pool.Allocate(b, 1);
  EXPECT_EQ(a.GetSlot(), first.GetSlot());
  EXPECT_NE(b.GetSlot(), first.GetSlot());
}

TEST(EffectDataPoolTest, FreedRunsServeTheirOwnLengthLastFreedFirst) {
  EffectDataPoolBase pool;
  pool.Init(16, 3);
  EffectDataHandle h[4];
  pool.Allocate(h[0], 1);
  pool.Allocate(h[1], 3);
  pool.Allocate(h[2], 1);
  pool.Allocate(h[3], 2);
  // Runs are cut from the tail one after another: lengths 1, 3, 1, 2 start at 0, 1, 4, 5 and use 7
  // slots.
  EXPECT_EQ(h[0].GetSlot(), 0u);
  EXPECT_EQ(h[1].GetSlot(), 1u);
  EXPECT_EQ(h[2].GetSlot(), 4u);
  EXPECT_EQ(h[3].GetSlot(), 5u);
  EXPECT_EQ(pool.GetUsed(), 7u);
  const uint32_t slot0 = h[0].GetSlot(), slot2 = h[2].GetSlot(), slot1 = h[1].GetSlot();
  pool.Release(h[0]);
  pool.Release(h[2]);
  pool.Release(h[1]);

  EffectDataHandle single, single2, two, three;
  pool.Allocate(single, 1);
  pool.Allocate(single2, 1);
  pool.Allocate(two, 2);  // no freed run of 2: from the tail
  pool.Allocate(three, 3);
  // Slot 4 was released after slot 0, so it comes back first among the runs of length 1.
  EXPECT_EQ(single.GetSlot(), slot2);
  EXPECT_EQ(single2.GetSlot(), slot0);
  EXPECT_EQ(two.GetSlot(), 7u);
  EXPECT_EQ(three.GetSlot(), slot1);
  EXPECT_EQ(pool.GetRunLength(slot1), 3u);
}

TEST(EffectDataPoolTest, FullPoolAndBadRequestsLeaveTheHandleInvalid) {
  EffectDataPoolBase pool;
  pool.Init(16, 2);
  std::vector<EffectDataHandle> handles(16);
  int valid = 0;
  for (EffectDataHandle& handle : handles) {
    pool.Allocate(handle, 1);
    valid += handle.IsValid() ? 1 : 0;
  }
  // The tail never hands out its last slot.
  EXPECT_EQ(valid, 15);
  EXPECT_FALSE(handles[15].IsValid());

  // Init allowed runs of at most 2, so 3 is the first length too long, and 0 asks for no slots.
  struct Case {
    uint32_t length;
  } cases[] = {{0}, {3}, {100}};
  EffectDataPoolBase other;
  other.Init(16, 2);
  for (const Case& c : cases) {
    EffectDataHandle handle;
    other.Allocate(handle, c.length);
    EXPECT_FALSE(handle.IsValid()) << c.length;
  }
  // A handle of another pool is neither shared nor released here.
  EffectDataHandle foreign = handles[0];
  other.Allocate(foreign, 1);
  EXPECT_EQ(foreign.value, handles[0].value);
  other.Release(foreign);
  EXPECT_TRUE(foreign.IsValid());
  EXPECT_EQ(pool.GetRefCount(handles[0].GetSlot()), 1u);
}

TEST(EffectDataPoolTest, HandleReleaseFindsItsPoolAndClearsStateBits) {
  EffectDataHandle empty;
  empty.Release();
  EXPECT_EQ(empty.value, 0x40000000u);

  EffectDataHandle handle;
  uint32_t index;
  {
    EffectDataPool<int> pool;
    pool.Init(8, 1);
    index = pool.GetIndex();
    EXPECT_EQ(EffectDataPoolBase::Find(index), &pool);
    pool.Allocate(handle, 1);
    ASSERT_NE(pool.Get(handle), nullptr);
    *pool.Get(handle) = 7;
    handle.value |= 0x05000000u;  // the effect manager's state bits
    EffectDataHandle shared = handle;
    pool.Allocate(shared, 1);
    // The handle alone is enough to find the pool. One of two references goes, so the handle stays
    // valid, but its state bits are cleared all the same.
    handle.Release();
    EXPECT_TRUE(handle.IsValid());
    EXPECT_EQ(handle.value & EffectDataHandle::kStateBits, 0u);
    EXPECT_EQ(pool.GetRefCount(handle.GetSlot()), 1u);
    shared.Release();
    EXPECT_FALSE(shared.IsValid());
  }
  // The pool is gone: its index is free and a handle naming it is ignored.
  EXPECT_EQ(EffectDataPoolBase::Find(index), nullptr);
  // The handle still has its valid bit, because the last reference was dropped through another
  // copy. Its index finds no pool now, so the release changes nothing.
  handle.Release();
  EXPECT_TRUE(handle.IsValid());
}

TEST(EffectDataPoolTest, CapacityIsCutToWhatAHandleNames) {
  EffectDataPoolBase pool;
  // With 12 bits for the slot a handle cannot name slot 9999, so Init lowers the capacity.
  pool.Init(10000, 1);
  EXPECT_EQ(pool.GetCapacity(), EffectDataPoolBase::kMaxCapacity);
}

}  // namespace
