/*
 * Compares the checksum and hash functions with slow reference versions written out in this
 * namespace, over texts chosen for their length and for bytes above 0x7F. The results are also
 * pinned to fixed numbers, because stored keys depend on them: a faster implementation may replace
 * the present one only if it gives the same values.
 */
#include "kcore/container/Hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Bitwise reference: reflected polynomial, start 0, no inversion.
std::uint32_t ReferenceCrc(const std::string& text, std::uint32_t crc = 0) {
  for (unsigned char byte : text) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
  }
  return crc;
}

// Straight from the rule: h = length, step = (length >> 5) + 1, walk down.
std::uint32_t ReferenceHash(const std::string& text) {
  std::uint32_t h = static_cast<std::uint32_t>(text.size());
  const std::size_t step = (text.size() >> 5) + 1;
  // For 32 characters the step is 2, so i runs 32, 30 and so on to 2 and reads the indexes 31, 29
  // down to 1. As i >= step is tested first, the unsigned subtraction cannot wrap.
  for (std::size_t i = text.size(); i >= step; i -= step) {
    // The cast makes a byte such as 0xFF count as 255; as a signed char it would be -1 and give
    // another hash.
    h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(text[i - 1]));
  }
  return h;
}

const std::string kTexts[] = {
    "",
    "a",
    "123456789",
    "Engine.Synchronizer",
    "\xff\x80 high bytes",
    std::string(31, 'x'),
    std::string(32, 'y'),                                              // step becomes 2
    "a fairly long key that walks with a larger step over its bytes: 0123456789abcdef",
};

TEST(Hash, Crc32StringMatchesBitwiseReference) {
  for (const std::string& text : kTexts) {
    EXPECT_EQ(KCORE::Crc32String(text.c_str()), ReferenceCrc(text)) << text;
  }
  EXPECT_EQ(KCORE::Crc32String(""), 0u);
  EXPECT_EQ(KCORE::Crc32String(nullptr), 0u);
  // Not the common CRC-32 of "123456789" (0xCBF43926).
  EXPECT_NE(KCORE::Crc32String("123456789"), 0xCBF43926u);
  // The check value of this variant (no inversions); prefab instance keys rely on it.
  EXPECT_EQ(KCORE::Crc32String("123456789"), 0x2DFD2D88u);
}

TEST(Hash, Crc32ContinuesFromRunningValue) {
  const std::string a = "first half/", b = "second half";
  const std::uint32_t whole = KCORE::Crc32((a + b).data(), a.size() + b.size());
  // The checksum of the first part is the start value for the second, which works because nothing
  // is inverted at either end.
  EXPECT_EQ(KCORE::Crc32(b.data(), b.size(), KCORE::Crc32(a.data(), a.size())), whole);
  std::uint32_t running = 0;
  KCORE::Crc32Update(a.data(), a.size(), &running);
  EXPECT_EQ(KCORE::Crc32Update(b.data(), b.size(), &running), whole);
  EXPECT_EQ(running, whole);
}

TEST(Hash, HashStringFollowsTheSteppedRule) {
  for (const std::string& text : kTexts) {
    EXPECT_EQ(KCORE::HashString(text.c_str()), ReferenceHash(text)) << text;
    EXPECT_EQ(KCORE::HashString(text.data(), text.size()), ReferenceHash(text));
  }
  EXPECT_EQ(KCORE::HashString(""), 0u);
  EXPECT_EQ(KCORE::HashString(nullptr), 0u);
  // One byte by hand: h = 1; h ^= (1 << 5) + (1 >> 2) + 'a' = 1 ^ 129.
  EXPECT_EQ(KCORE::HashString("a"), 1u ^ (32u + 0u + 97u));
}

TEST(Hash, HashU32UsesFourBytesLowFirst) {
  auto reference = [](std::uint32_t key) {
    std::uint32_t h = 4;
    // All four bytes are mixed in even when they are zero, and h starts at the length, 4.
    for (int i = 0; i < 4; ++i) h ^= (h << 5) + ((key >> (8 * i)) & 0xFF) + (h >> 2);
    return h;
  };
  for (std::uint32_t key : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) EXPECT_EQ(KCORE::HashU32(key), reference(key));
  EXPECT_NE(KCORE::HashU32(0x01000000u), KCORE::HashU32(0x00000001u));
}

}  // namespace
