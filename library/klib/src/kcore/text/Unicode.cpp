/*
 * Converts between UTF-8 and 16-bit text, one unit per character. Malformed input and characters
 * above 0xFFFF turn into the replacement character when decoding, so decoding doesn't fail.
 */
#include "kcore/text/Unicode.h"

namespace KCORE {

namespace {
constexpr wchar16 kReplacement = 0xFFFD;
}

WString Utf8ToWide(const char* text) {
  WString out;
  if (!text) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    const unsigned lead = *p;
    int length;
    unsigned value;
    // The top four bits give the length, and the mask keeps the payload: E2 82 AC starts with 2
    // and grows to 0x82, then 0x20AC.
    switch (lead >> 4) {
      case 12:
      case 13:
        length = 2;
        value = lead & 0x1F;
        break;
      case 14:
        length = 3;
        value = lead & 0x0F;
        break;
      case 15:
        length = 4;
        value = lead & 0x07;
        break;
      default:
        length = 1;
        value = lead;
        break;
    }
    if (lead >= 0x80 && lead < 0xC0) {  // continuation byte without a lead
      out.PushBack(kReplacement);
      ++p;
      continue;
    }
    ++p;
    bool complete = true;
    for (int i = 1; i < length; ++i) {
      // The offending byte isn't consumed, so it is read again as a new lead, and a terminator
      // still ends the outer loop.
      if ((*p & 0xC0) != 0x80) {  // cut short (also by the terminator)
        complete = false;
        break;
      }
      value = (value << 6) | (*p & 0x3F);
      ++p;
    }
    out.PushBack(complete && value <= 0xFFFF ? static_cast<wchar16>(value) : kReplacement);
  }
  return out;
}

String WideToUtf8(const wchar16* text) {
  String out;
  if (!text) return out;
  for (; *text; ++text) {
    const unsigned unit = *text;
    // Picks the shortest form for the unit; 0x20AC takes three bytes, E2 82 AC.
    if (unit < 0x80) {
      out.PushBack(static_cast<char>(unit));
    } else if (unit < 0x800) {
      out.PushBack(static_cast<char>(0xC0 | (unit >> 6)));
      out.PushBack(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      out.PushBack(static_cast<char>(0xE0 | (unit >> 12)));
      out.PushBack(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.PushBack(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  return out;
}

String WideToUtf8(const WString& text) { return WideToUtf8(text.c_str()); }

}  // namespace KCORE
