/*
 * Pins down how Array, IntArray and PointerArray grow, keep their order and release their
 * elements. Each test builds its own containers, so nothing passes between tests and their order
 * does not matter. Growth is read from Capacity() after each push and compared with exact lists,
 * so a change to a growth rule must change those lists too. Element lifetime is followed through
 * strings and the use count of a shared pointer.
 */
#include "kcore/container/Array.h"
#include "kcore/text/String.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

TEST(Array, GrowsToOneAndAHalfTimesAtLeastTwo) {
  KCORE::Array<int> a;
  std::vector<std::size_t> capacities;
  for (int i = 0; i < 10; ++i) {
    a.PushBack(i);
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  // Each capacity is the last one times 3 / 2, rounded down: 3 gives 4 and 9 gives 13. The first
  // push takes the minimum of 2.
  EXPECT_EQ(capacities, (std::vector<std::size_t>{2, 3, 4, 6, 9, 13}));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a[i], i);
}

TEST(Array, StorageIsSixteenByteAligned) {
  KCORE::Array<char> bytes;
  for (int i = 0; i < 50; ++i) {
    bytes.PushBack('x');
    // Checked after every push, so blocks obtained by growing are covered too; char itself needs
    // no alignment.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.Data()) % 16, 0u);
  }
}

TEST(Array, ReserveKeepsElementsAndOnlyGrows) {
  KCORE::Array<KCORE::String> a;
  a.PushBack("one");
  a.PushBack("a string longer than the inline room");
  a.Reserve(100);
  EXPECT_EQ(a.Capacity(), 100u);
  a.Reserve(10);
  EXPECT_EQ(a.Capacity(), 100u);
  EXPECT_EQ(a[0], "one");
  EXPECT_EQ(a[1], "a string longer than the inline room");
}

TEST(Array, InsertEraseAndSelfAliasingPush) {
  KCORE::Array<KCORE::String> a{"b", "d"};
  a.Insert(0, "a");
  a.Insert(2, "c");
  a.Insert(a.Size(), "e");
  ASSERT_EQ(a.Size(), 5u);
  EXPECT_EQ(a, (KCORE::Array<KCORE::String>{"a", "b", "c", "d", "e"}));
  a.EraseAt(1);
  EXPECT_EQ(a, (KCORE::Array<KCORE::String>{"a", "c", "d", "e"}));
  a.EraseAt(4);  // past the end: nothing
  a.Insert(99, "f");  // past the end: appends
  EXPECT_EQ(a, (KCORE::Array<KCORE::String>{"a", "c", "d", "e", "f"}));
  // The last element fills the hole, so "f" lands at index 0 and the rest stay put.
  a.EraseAtUnordered(0);
  EXPECT_EQ(a, (KCORE::Array<KCORE::String>{"f", "c", "d", "e"}));
  EXPECT_EQ(a.Find(KCORE::String("d")), 2u);
  EXPECT_EQ(a.Find(KCORE::String("z")), KCORE::Array<KCORE::String>::npos);

  // Pushing an element of the array itself while it must grow.
  KCORE::Array<KCORE::String> b{"first value, long enough for the heap"};
  // b[0] refers into the array's own storage, so growth must copy the value before the old block
  // goes away.
  for (int i = 0; i < 5; ++i) b.PushBack(b[0]);
  for (const auto& s : b) EXPECT_EQ(s, "first value, long enough for the heap");
}

TEST(Array, DestroysElementsOnClearAndRelease) {
  auto counter = std::make_shared<int>(0);
  {
    KCORE::Array<std::shared_ptr<int>> a;
    for (int i = 0; i < 7; ++i) a.PushBack(counter);
    // Seven copies in the array plus the local one.
    EXPECT_EQ(counter.use_count(), 8);
    a.PopBack();
    EXPECT_EQ(counter.use_count(), 7);
    a.Clear();
    EXPECT_EQ(counter.use_count(), 1);
    a.PushBack(counter);
    a.Resize(3);
    // Resize keeps the one copy and fills up with empty pointers, which add nothing to the count.
    EXPECT_EQ(counter.use_count(), 2);
  }
  EXPECT_EQ(counter.use_count(), 1);
}

struct Key {
  std::uint32_t continuity;
  float time;
  float value[3];
};

TEST(Array, InsertSortedByFloatGoesBeforeFirstLaterKey) {
  KCORE::Array<Key> keys;
  struct Step {
    float time;
    std::size_t expectedIndex;
  };
  // The second 2.0 goes after its equal, at index 3 of 0.5, 1, 2, 3, so equal times keep their
  // insertion order.
  const Step steps[] = {{1.0f, 0}, {3.0f, 1}, {2.0f, 1}, {0.5f, 0}, {2.0f, 3}, {9.0f, 5}};
  for (const Step& s : steps) {
    EXPECT_EQ(keys.InsertSortedByFloat(Key{0, s.time, {}}), s.expectedIndex) << s.time;
  }
  std::vector<float> times;
  for (const Key& k : keys) times.push_back(k.time);
  EXPECT_EQ(times, (std::vector<float>{0.5f, 1.0f, 2.0f, 2.0f, 3.0f, 9.0f}));
}

TEST(IntArray, GrowReserveFindErase) {
  KCORE::IntArray a;
  std::vector<std::size_t> capacities;
  for (std::uintptr_t i = 0; i < 20; ++i) {
    a.PushBack(i * 10);
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  // The first push takes 4, then the same rounding applies: 13 gives 19, and 19 gives 28.
  EXPECT_EQ(capacities, (std::vector<std::size_t>{4, 6, 9, 13, 19, 28}));

  EXPECT_EQ(a.Find(50), 5u);
  EXPECT_EQ(a.Find(55), a.Size());  // the end when absent
  a.EraseAt(5);
  EXPECT_EQ(a.Size(), 19u);
  // Later elements shift down by one, so order is kept.
  EXPECT_EQ(a[5], 60u);
  EXPECT_EQ(a.Back(), 190u);
  a.EraseAt(a.Size());  // the end: nothing to remove
  EXPECT_EQ(a.Size(), 19u);

  KCORE::IntArray b;
  b.Reserve(3);
  EXPECT_EQ(b.Capacity(), 3u);
  b.Reserve(2);
  EXPECT_EQ(b.Capacity(), 3u);
  b.PushBack(1);
  b.PushBack(2);
  b.PushBack(3);
  b.PushBack(4);  // full: max(4, 3 * 3 / 2) = 4
  EXPECT_EQ(b.Capacity(), 4u);
  b.PushBack(5);  // 4 * 3 / 2 = 6
  EXPECT_EQ(b.Capacity(), 6u);

  KCORE::PointerArray<int> pointers;
  int x = 0, y = 0;
  pointers.PushBack(&x);
  pointers.PushBack(&y);
  EXPECT_TRUE(pointers.Remove(&x));
  EXPECT_EQ(pointers.Size(), 1u);
  EXPECT_EQ(pointers[0], &y);
}

}  // namespace
