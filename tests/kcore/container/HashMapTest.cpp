/*
 * Checks the string and integer hash maps: insertion that keeps an existing value, iteration
 * order, growth and hashing. The order and the bucket counts are worked out a second time in the
 * tests, from HashString and a list of sizes, and compared with what the map does. Code that
 * iterates a map may rely on this order, so a change of hash, chain order or growth rule shows up
 * here.
 */
#include "kcore/container/HashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(HashMap, FindOrInsertKeepsTheExistingValue) {
  KCORE::HashMap<int> map(16);
  bool inserted = false;
  EXPECT_EQ(map.Find("alpha"), nullptr);
  EXPECT_EQ(map.FindOrInsert("alpha", 1, &inserted), 1);
  EXPECT_TRUE(inserted);
  int& existing = map.FindOrInsert("alpha", 2, &inserted);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(existing, 1);
  // FindOrInsert gives a reference to the stored value, so writing through it changes the map
  // without another lookup.
  existing = 5;
  ASSERT_NE(map.Find("alpha"), nullptr);
  EXPECT_EQ(*map.Find("alpha"), 5);
  EXPECT_EQ(*map.Find(KCORE::String("alpha")), 5);
  EXPECT_EQ(map.Size(), 1u);
  EXPECT_TRUE(map.Erase("alpha"));
  EXPECT_FALSE(map.Erase("alpha"));
  EXPECT_EQ(map.Find("alpha"), nullptr);
  EXPECT_EQ(map.Size(), 0u);
}

// Iteration: buckets 0 upwards, each chain from its head (newest first).
TEST(HashMap, IteratesInBucketOrderNewestFirstInChain) {
  constexpr std::size_t kBuckets = 3;
  KCORE::HashMap<int> map(kBuckets, KCORE::BucketPolicy::Fixed);
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) keys.push_back("key" + std::to_string(i));
  for (std::size_t i = 0; i < keys.size(); ++i) map.FindOrInsert(keys[i].c_str(), static_cast<int>(i));

  std::vector<std::pair<std::string, int>> expected;
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
    // The test i-- > 0 compares before it decrements, so i runs from 11 down to 0 inside the body
    // and the unsigned index never goes below zero there.
    for (std::size_t i = keys.size(); i-- > 0;) {
      if (KCORE::HashString(keys[i].c_str()) % kBuckets == bucket) expected.emplace_back(keys[i], static_cast<int>(i));
    }
  }
  std::vector<std::pair<std::string, int>> seen;
  map.ForEach([&](const KCORE::String& key, int& value) { seen.emplace_back(key.c_str(), value); });
  EXPECT_EQ(seen, expected);

  std::vector<std::pair<std::string, int>> viaIterators;
  for (auto& node : map) viaIterators.emplace_back(node.key.c_str(), node.value);
  EXPECT_EQ(viaIterators, expected);

  // A copy keeps the order.
  const KCORE::HashMap<int> copy(map);
  std::vector<std::pair<std::string, int>> copied;
  for (const auto& node : copy) copied.emplace_back(node.key.c_str(), node.value);
  EXPECT_EQ(copied, expected);

  map.Clear();
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_EQ(map.begin(), map.end());
  // The copy owns its entries: clearing the source map leaves all twelve in place.
  EXPECT_EQ(copy.Size(), keys.size());
  EXPECT_EQ(copy.BucketCount(), kBuckets);
}

// A growing map moves to the next prime of its table once an insert would
// pass 70 % load, and keeps every entry findable and iterated once.
TEST(HashMap, GrowsThroughPrimesAt70PercentLoad) {
  KCORE::HashMap<int> map(10);
  // The first count is the one given to the constructor, the rest are the sizes to grow through.
  // Seven entries fit in 10 buckets, as 70 > 70 is false. The eighth gives 80, which is over 70
  // and also over the 77 of 11 buckets, so the map must go from 10 straight to 23.
  const std::size_t counts[] = {10, 11, 23, 53, 97, 193, 389, 769, 1543, 3079};
  std::size_t expectedIndex = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string key = "entry." + std::to_string(i);
    map.FindOrInsert(key.c_str(), i);
    while (expectedIndex + 1 < std::size(counts) && map.Size() * 10 > counts[expectedIndex] * 7) ++expectedIndex;
    ASSERT_EQ(map.BucketCount(), counts[expectedIndex]) << "after " << map.Size() << " entries";
  }
  for (int i = 0; i < 2000; i += 7) {
    const std::string key = "entry." + std::to_string(i);
    ASSERT_NE(map.Find(key.c_str()), nullptr) << key;
    EXPECT_EQ(*map.Find(key.c_str()), i);
  }
  std::vector<int> seen(2000, 0);
  std::size_t previousBucket = 0;
  for (auto& node : map) {
    const std::size_t bucket = map.BucketOf(node.key);
    EXPECT_GE(bucket, previousBucket);
    previousBucket = bucket;
    ++seen[static_cast<std::size_t>(node.value)];
  }
  // Counting the ones proves both halves at once: an entry that was missed leaves a 0 and one that
  // was visited twice leaves a 2.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 2000);

  // Fixed maps never rehash.
  KCORE::HashMap<int> fixed(61, KCORE::BucketPolicy::Fixed);
  for (int i = 0; i < 500; ++i) fixed.FindOrInsert(("name" + std::to_string(i)).c_str(), i);
  EXPECT_EQ(fixed.BucketCount(), 61u);
  EXPECT_EQ(*fixed.Find("name321"), 321);
}

TEST(HashMap, IntegerKeysAndOwnedValues) {
  KCORE::IntHashMap<KCORE::String> byId(7);
  byId.FindOrInsert(42u, KCORE::String("forty-two, long enough for a heap block"));
  // Set replaces the value of an existing key, where FindOrInsert would have kept the first text.
  byId.Set(42u, KCORE::String("replaced"));
  byId.FindOrInsert(7u, KCORE::String("seven"));
  ASSERT_NE(byId.Find(42u), nullptr);
  EXPECT_EQ(*byId.Find(42u), "replaced");
  EXPECT_EQ(byId.Find(43u), nullptr);

  KCORE::IntHashMap<int, KCORE::Crc32KeyHash> crcKeyed(5);
  crcKeyed.FindOrInsert(0x01020304u, 1);
  // The key is hashed as four bytes with the low one first, so 0x01020304 must give the checksum
  // of 04 03 02 01.
  EXPECT_EQ(crcKeyed.BucketOf(0x01020304u), KCORE::Crc32("\x04\x03\x02\x01", 4) % 5);
  EXPECT_EQ(*crcKeyed.Find(0x01020304u), 1);
}

}  // namespace
