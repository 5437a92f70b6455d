/*
 * Converts property values to and from text: integers, floats, colours, strings and curves. Lists
 * are strings with one space between pieces, which PieceSplitter hands out in order, so each list
 * reader has to take them in the order its writer puts them. Reading reports no errors: a bad
 * number or word turns into zero, a limit or a default. The scanners work on views and need no
 * terminator, and numbers are written through Format.
 */
#include "kcore/database/XmlValue.h"

#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace KCORE {
namespace XmlValue {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and an optional sign; returns the magnitude of the digits
// that follow, saturated at `limit` (with `overflow` set when it was exceeded).
uint64_t ScanMagnitude(std::string_view text, uint64_t limit, bool* negative, bool* overflow) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  *negative = false;
  *overflow = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    *negative = text[i] == '-';
    ++i;
  }
  uint64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests value * 10 + digit > limit without computing it, as that could wrap. With limit
    // 2147483648 and value 214748364, the digit 8 compares against 214748364 and fits, while 9
    // compares against 214748363 and overflows.
    if (*overflow || value > (limit - digit) / 10) {
      *overflow = true;
      continue;
    }
    value = value * 10 + digit;
  }
  return *overflow ? limit : value;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
  char small[64];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(copy, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string result;
  if (length < 0) {
    va_end(copy);
    return result;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    result.assign(small, static_cast<size_t>(length));
  } else {
    result.resize(static_cast<size_t>(length));
    // The + 1 is for the terminator, which lands where the string already keeps its own.
    std::vsnprintf(result.data(), result.size() + 1, format, copy);
  }
  va_end(copy);
  return result;
}

}  // namespace

// Text out of range goes to the nearest limit: "3000000000" gives 2147483647 and "-3000000000"
// gives -2147483648. Text without digits gives 0.
int32_t ReadDecimal(std::string_view text) {
  bool negative = false;
  bool overflow = false;
  // One more than INT32_MAX so that the most negative value is reachable.
  const uint64_t magnitude = ScanMagnitude(text, uint64_t{1} << 31, &negative, &overflow);
  if (negative) {
    return static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

// A minus sign wraps the value, so "-1" gives 4294967295. A magnitude that is too large gives
// UINT32_MAX whatever its sign.
uint32_t ReadUnsigned(std::string_view text) {
  bool negative = false;
  bool overflow = false;
  const uint64_t magnitude = ScanMagnitude(text, UINT32_MAX, &negative, &overflow);
  if (overflow) return UINT32_MAX;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

uint64_t ReadUnsigned64(std::string_view text) {
  bool negative = false;
  bool overflow = false;
  const uint64_t magnitude = ScanMagnitude(text, UINT64_MAX, &negative, &overflow);
  if (overflow) return UINT64_MAX;
  return negative ? 0u - magnitude : magnitude;
}

// Reads the leading decimal number and ignores what follows it: ".5" and "5." are taken, "0x10"
// stops after its first 0, and "inf" gives 0.
double ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && IsDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return 0.0;
  // The exponent belongs to the number only when it has digits.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // j looks ahead so that i moves only past a complete exponent: "2e" and "2e+" both read as 2.
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  // The span holds only sign, digits, point and exponent: from_chars reads
  // all of it (after a plus sign, which it does not take), rounded as strtod
  // rounds; a value out of range goes to strtod for its infinity or zero.
  const size_t from = text[start] == '+' ? start + 1 : start;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data() + from, text.data() + i, value);
  if (error == std::errc() && end == text.data() + i) return value;
  const std::string number(text.substr(start, i - start));
  return std::strtod(number.c_str(), nullptr);
}

// Each single space ends a piece, so two spaces in a row enclose an empty one. Once the text is
// used up, further calls return the last piece again.
std::string_view PieceSplitter::Next() {
  if (!started_) {
    started_ = true;
    begin_ = 0;
  } else if (end_ < text_.size()) {
    begin_ = end_ + 1;  // past the space that ended the previous piece
  } else {
    return text_.substr(begin_, end_ - begin_);
  }
  const size_t space = text_.find(' ', begin_);
  end_ = space == std::string_view::npos ? text_.size() : space;
  return text_.substr(begin_, end_ - begin_);
}

// A short list repeats its last piece: "1 2" read with a count of 4 gives 1, 2, 2, 2.
void ReadFloats(std::string_view text, float* out, int count) {
  PieceSplitter pieces(text);
  for (int k = 0; k < count; ++k) {
    out[k] = static_cast<float>(ReadNumber(pieces.Next()));
  }
}

// The first piece fills the top byte: "255 128 0 64" gives 0xFF800040. Numbers are cut to their
// low byte, so 256 counts as 0.
uint32_t ReadColor(std::string_view text) {
  PieceSplitter pieces(text);
  uint32_t color = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    color |= (ReadUnsigned(pieces.Next()) & 0xFFu) << shift;
  }
  return color;
}

std::string WriteColor(uint32_t color) {
  return Format("%d %d %d %d", static_cast<int>((color >> 24) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>(color & 0xFF));
}

std::string WriteInt(int32_t value) { return Format("%i", value); }
std::string WriteUnsigned(uint32_t value) { return Format("%u", value); }
std::string WriteUnsigned64(uint64_t value) { return Format("%" PRIu64, value); }
// Six decimals are kept, so 0.0000001 is written as "0.000000" and reads back as 0.
std::string WriteDouble(double value) { return Format("%f", value); }

std::string WriteFloats(const float* values, int count) {
  std::string text;
  for (int k = 0; k < count; ++k) {
    if (k != 0) text += ' ';
    text += WriteDouble(static_cast<double>(values[k]));
  }
  return text;
}

// Each byte becomes one code unit, with no UTF-8 decoding. The cast through unsigned char keeps
// 0xE9 at 0x00E9, where a signed char would extend to 0xFFE9.
std::u16string WidenString(std::string_view text) {
  std::u16string wide(text.size(), u'\0');
  for (size_t k = 0; k < text.size(); ++k) {
    wide[k] = static_cast<char16_t>(static_cast<unsigned char>(text[k]));
  }
  return wide;
}

// Drops the high byte, so 0x20AC becomes 0xAC; text made by WidenString comes back unchanged.
std::string NarrowString(std::u16string_view text) {
  std::string narrow(text.size(), '\0');
  for (size_t k = 0; k < text.size(); ++k) {
    narrow[k] = static_cast<char>(static_cast<unsigned char>(text[k] & 0xFF));
  }
  return narrow;
}

namespace {
// A word's position is its numeric value, so reordering a table changes what is read and written.
constexpr const char* kLoopWords[] = {"LOOP_CONSTANT", "LOOP_CYCLE", "LOOP_CYCLE_OFFSET",
                                      "LOOP_LINEAR", "LOOP_OSCILLATE"};
constexpr const char* kContinuityWords[] = {"CONTINUITY_SMOOTH", "CONTINUITY_STEP"};
constexpr const char* kCubicModeWords[] = {"DEFAULT", "PING_PONG"};

// An unknown or empty word gives 0, the same result as the first word of the table.
template <size_t N>
uint32_t FindWord(const char* const (&words)[N], std::string_view word) {
  for (size_t k = 0; k < N; ++k) {
    if (word == words[k]) return static_cast<uint32_t>(k);
  }
  return 0;
}
}  // namespace

const char* LoopModeWord(uint32_t mode) { return mode < 5 ? kLoopWords[mode] : ""; }
uint32_t LoopModeFromWord(std::string_view word) { return FindWord(kLoopWords, word); }
const char* ContinuityWord(uint32_t continuity) {
  return continuity < 2 ? kContinuityWords[continuity] : "";
}
uint32_t ContinuityFromWord(std::string_view word) { return FindWord(kContinuityWords, word); }

void ReadHermiteCurve(std::string_view text, HermiteCurveText* curve) {
  PieceSplitter pieces(text);
  curve->modeBefore = LoopModeFromWord(pieces.Next());
  curve->modeAfter = LoopModeFromWord(pieces.Next());
  while (pieces.HasMore()) {
    HermiteKeyText key;
    for (float& value : key.values) {
      value = static_cast<float>(ReadNumber(pieces.Next()));
    }
    key.continuity = ContinuityFromWord(pieces.Next());
    // Keeps the keys ascending by values[0]. A key equal to earlier ones goes after them, so ties
    // stay in text order.
    auto at = curve->keys.begin();
    while (at != curve->keys.end() && !(at->values[0] > key.values[0])) ++at;
    curve->keys.insert(at, key);
  }
}

std::string WriteHermiteCurve(const HermiteCurveText& curve) {
  std::string text = LoopModeWord(curve.modeBefore);
  text += ' ';
  text += LoopModeWord(curve.modeAfter);
  for (const HermiteKeyText& key : curve.keys) {
    for (float value : key.values) {
      text += ' ';
      text += WriteDouble(static_cast<double>(value));
    }
    text += ' ';
    text += ContinuityWord(key.continuity);
  }
  return text;
}

// The text holds values 0 to 3, then 5, the mode word and 4. WriteCubicCurve uses the same order,
// and the two must change together.
void ReadCubicCurve(std::string_view text, CubicCurveText* curve) {
  PieceSplitter pieces(text);
  for (int k = 0; k < 4; ++k) {
    curve->values[k] = static_cast<float>(ReadNumber(pieces.Next()));
  }
  curve->values[5] = static_cast<float>(ReadNumber(pieces.Next()));
  curve->mode = FindWord(kCubicModeWords, pieces.Next());
  curve->values[4] = static_cast<float>(ReadNumber(pieces.Next()));
}

std::string WriteCubicCurve(const CubicCurveText& curve) {
  std::string text = WriteFloats(curve.values, 4);
  text += ' ';
  text += WriteDouble(static_cast<double>(curve.values[5]));
  text += ' ';
  // A mode outside the table writes nothing between its two spaces. The splitter returns that gap
  // as an empty piece, so the mode reads as 0 and values[4] still gets its own number.
  text += curve.mode < 2 ? kCubicModeWords[curve.mode] : "";
  text += ' ';
  text += WriteDouble(static_cast<double>(curve.values[4]));
  return text;
}

}  // namespace XmlValue
}  // namespace KCORE
