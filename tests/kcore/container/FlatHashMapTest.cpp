#include "kcore/container/FlatHashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Inserts, finds and erases (also while iterating) against std::map over
// enough keys to grow the table many times and fill it with tombstones.
TEST(FlatHashMap, AgreesWithAnOrderedMapThroughGrowthAndErasure) {
  KCORE::FlatHashMap<int> map;
  std::map<std::uint32_t, int> expected;
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    const std::uint32_t key = rng() % 3000;
    if (rng() % 3 == 0) {
      EXPECT_EQ(map.erase(key), expected.erase(key));
    } else {
      const auto [it, inserted] = map.emplace(key, round);
      const bool expectedInserted = expected.emplace(key, round).second;
      ASSERT_EQ(inserted, expectedInserted);
      EXPECT_EQ(it->second, expected[key]);
    }
  }
  ASSERT_EQ(map.size(), expected.size());
  for (const auto& [key, value] : expected) {
    auto it = map.find(key);
    ASSERT_NE(it, map.end()) << key;
    EXPECT_EQ(it->second, value);
  }
  EXPECT_EQ(map.find(99999), map.end());
  EXPECT_EQ(map.count(99999), 0u);

  // Erasing every odd key while walking visits each entry once.
  std::size_t visited = 0;
  for (auto it = map.begin(); it != map.end();) {
    ++visited;
    if (it->first & 1) {
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(visited, expected.size());
  for (const auto& [key, value] : expected) EXPECT_EQ(map.count(key), (key & 1) ? 0u : 1u) << key;

  map[7] = 70;
  EXPECT_EQ(map.find(7)->second, 70);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
}

// Room made ahead, on an empty map and on a filled one, keeps every entry.
TEST(FlatHashMap, ReserveMakesRoomWithoutLosingEntries) {
  KCORE::FlatHashMap<int> map;
  map.reserve(0);
  map.reserve(1000);
  EXPECT_TRUE(map.empty());
  for (int key = 0; key < 100; ++key) map.emplace(key, key * 2);
  map.reserve(5000);
  map.reserve(10);
  ASSERT_EQ(map.size(), 100u);
  for (int key = 0; key < 100; ++key) EXPECT_EQ(map.find(key)->second, key * 2) << key;
}

// Slots of pointer values share cache lines by the keys' lowest bits: runs
// of consecutive keys (path handles), keys that differ only above those bits,
// and a mix, all stay findable through growth and erasure. String values
// check that slots are built and destroyed whole.
TEST(FlatHashMap, GroupedKeysStayFindableThroughGrowthAndErasure) {
  struct Pattern {
    const char* name;
    std::uint32_t (*key)(std::uint32_t i);
  };
  const Pattern patterns[] = {
      {"consecutive handles", [](std::uint32_t i) { return (4u << 24) | i; }},
      {"equal low bits", [](std::uint32_t i) { return i << 8; }},
      {"runs of 21 under mixed counts", [](std::uint32_t i) { return ((2u + i % 3) << 24) | (i / 3); }},
  };
  for (const Pattern& pattern : patterns) {
    KCORE::FlatHashMap<void*> pointers;
    KCORE::FlatHashMap<std::string> texts;
    pointers.prefetch(pattern.key(0));  // a hint only, also before the first slot exists
    std::vector<int> values(5000);
    for (std::uint32_t i = 0; i < 5000; ++i) {
      ASSERT_TRUE(pointers.emplace(pattern.key(i), &values[i]).second) << pattern.name << " " << i;
      texts.emplace(pattern.key(i), std::to_string(i));
    }
    for (std::uint32_t i = 0; i < 5000; i += 2) {
      pointers.erase(pattern.key(i));
      texts.erase(pattern.key(i));
    }
    ASSERT_EQ(pointers.size(), 2500u) << pattern.name;
    for (std::uint32_t i = 0; i < 5000; ++i) {
      const auto found = pointers.find(pattern.key(i));
      if (i % 2) {
        ASSERT_NE(found, pointers.end()) << pattern.name << " " << i;
        EXPECT_EQ(found->second, &values[i]);
        EXPECT_EQ(texts.find(pattern.key(i))->second, std::to_string(i));
      } else {
        EXPECT_EQ(found, pointers.end()) << pattern.name << " " << i;
      }
    }
    EXPECT_EQ(pointers.count(pattern.key(6000)), 0u) << pattern.name;
  }
}

}  // namespace
