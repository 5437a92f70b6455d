/*
 * Converts between 16 bytes and 32 hex digits in reversed byte order: byte 15 comes first in the
 * text, and each direction undoes the other.
 */
#include "kcore/text/Guid.h"

namespace KCORE {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

const char* GuidToString(const std::uint8_t* guid16) {
  static const char kDigits[] = "0123456789abcdef";
  // One buffer per thread, so the next call on the same thread overwrites the returned text.
  thread_local char text[33];
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t byte = guid16 ? guid16[15 - i] : 0;
    text[2 * i] = kDigits[byte >> 4];
    text[2 * i + 1] = kDigits[byte & 15];
  }
  text[32] = '\0';
  return text;
}

bool StringToGuid(const char* text, std::uint8_t* guid16) {
  if (!text || !guid16) return false;
  // Collected here first, so a bad digit late in the text leaves the caller's bytes untouched.
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    const int high = HexValue(text[2 * i]);
    if (high < 0) return false;
    const int low = HexValue(text[2 * i + 1]);
    if (low < 0) return false;
    bytes[15 - i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (text[32] != '\0') return false;
  for (int i = 0; i < 16; ++i) guid16[i] = bytes[i];
  return true;
}

}  // namespace KCORE
