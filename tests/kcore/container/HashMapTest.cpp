#include "kcore/container/HashMap.h"

#include <gtest/gtest.h>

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
  KCORE::HashMap<int> map(kBuckets);
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) keys.push_back("key" + std::to_string(i));
  for (std::size_t i = 0; i < keys.size(); ++i) map.FindOrInsert(keys[i].c_str(), static_cast<int>(i));

  std::vector<std::pair<std::string, int>> expected;
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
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
  EXPECT_EQ(copy.Size(), keys.size());
}

TEST(HashMap, IntegerKeysAndOwnedValues) {
  KCORE::IntHashMap<KCORE::String> byId(7);
  byId.FindOrInsert(42u, KCORE::String("forty-two, long enough for a heap block"));
  byId.Set(42u, KCORE::String("replaced"));
  byId.FindOrInsert(7u, KCORE::String("seven"));
  ASSERT_NE(byId.Find(42u), nullptr);
  EXPECT_EQ(*byId.Find(42u), "replaced");
  EXPECT_EQ(byId.Find(43u), nullptr);

  KCORE::IntHashMap<int, KCORE::Crc32KeyHash> crcKeyed(5);
  crcKeyed.FindOrInsert(0x01020304u, 1);
  EXPECT_EQ(crcKeyed.BucketOf(0x01020304u), KCORE::Crc32("\x04\x03\x02\x01", 4) % 5);
  EXPECT_EQ(*crcKeyed.Find(0x01020304u), 1);
}

}  // namespace
