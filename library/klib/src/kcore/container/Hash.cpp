/*
 * Computes 32-bit hashes of strings and integers, and CRC-32 values from a table built at compile
 * time. Crc32 inverts neither its start value nor its result, so the result for one block can be
 * passed in as the start for the next.
 */
#include "kcore/container/Hash.h"

#include <array>
#include <cstring>

namespace KCORE {

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Uses the bit-reversed CRC-32 polynomial, which is why bits leave at the low end.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// Walks from the end and samples fewer than 32 characters: a length of 100 gives step 4 and 25
// characters. Long strings of equal length that differ only in skipped characters therefore
// collide.
std::uint32_t HashString(const char* text, std::size_t length) {
  if (!text) return 0;
  std::uint32_t h = static_cast<std::uint32_t>(length);
  const std::size_t step = (length >> 5) + 1;
  // Stopping below step keeps the unsigned index from wrapping.
  for (std::size_t i = length; i >= step; i -= step) {
    h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(text[i - 1]);
  }
  return h;
}

std::uint32_t HashString(const char* text) { return text ? HashString(text, std::strlen(text)) : 0; }

// Gives the same result as HashString over the key's four bytes stored highest first.
std::uint32_t HashU32(std::uint32_t key) {
  std::uint32_t h = 4;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t byte = (key >> (8 * i)) & 0xFFu;
    h ^= (h << 5) + byte + (h >> 2);
  }
  return h;
}

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

// With a null running value the sum starts at 0 and is only returned.
std::uint32_t Crc32Update(const void* data, std::size_t size, std::uint32_t* running) {
  const std::uint32_t crc = Crc32(data, size, running ? *running : 0u);
  if (running) *running = crc;
  return crc;
}

std::uint32_t Crc32String(const char* text) { return text ? Crc32(text, std::strlen(text), 0u) : 0; }

}  // namespace KCORE
