#pragma once
// Hashes and checksums with fixed, documented values: tables and files
// depend on them, so they must never change.

#include <cstddef>
#include <cstdint>

namespace KCORE {

// The string hash of the engine's maps: h = length, step = (length >> 5) + 1;
// for i = length while i >= step: h ^= (h << 5) + (h >> 2) + byte[i - 1],
// i -= step. An empty text gives 0; null is taken as empty.
std::uint32_t HashString(const char* text);
std::uint32_t HashString(const char* text, std::size_t length);

// Hash of a 32-bit key: its four bytes, lowest first, with h = 4 and
// h ^= (h << 5) + byte + (h >> 2).
std::uint32_t HashU32(std::uint32_t key);

// CRC over the reflected polynomial 0xEDB88320, table-driven, continuing from
// `crc` with no inversion before or after. This is not the common CRC-32
// (which starts from and ends with an inversion); stored values rely on it.
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

// Crc32 over the text's bytes without the terminator, starting at 0. Null
// gives 0.
std::uint32_t Crc32String(const char* text);

}  // namespace KCORE

namespace KCORE {

// As Crc32, continuing from *running (from 0 when null) and writing the
// result back to it.
std::uint32_t Crc32Update(const void* data, std::size_t size, std::uint32_t* running);

}  // namespace KCORE
