#pragma once
// Conversions between UTF-8 and the engine's 16-bit wide texts.

#include "kcore/text/String.h"

namespace KCORE {

// One 16-bit unit per sequence, the sequence length taken from the lead
// byte's high four bits (0-7: 1, 12-13: 2, 14: 3, 15: 4). Values above
// U+FFFF, stray continuation bytes and sequences cut short by the end of
// the text become U+FFFD. Null gives an empty text.
WString Utf8ToWide(const char* text);

// Up to the first zero unit, each 16-bit unit encoded on its own in one to
// three bytes (surrogate units are encoded like any other value).
String WideToUtf8(const wchar16* text);
String WideToUtf8(const WString& text);

}  // namespace KCORE
