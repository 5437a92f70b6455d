#pragma once
// Text form of 16-byte identities: 32 lower-case hexadecimal digits, the
// bytes from the last to the first.

#include <cstdint>

namespace KCORE {

// The text lives in a buffer (one per thread) that the next call overwrites.
const char* GuidToString(const std::uint8_t* guid16);

// Reads the text form back (upper- or lower-case digits). False, leaving
// guid16 unchanged, unless the text is exactly 32 hexadecimal digits.
bool StringToGuid(const char* text, std::uint8_t* guid16);

}  // namespace KCORE
