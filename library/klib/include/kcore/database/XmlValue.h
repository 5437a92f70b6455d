#pragma once
// Text forms of property values in XML property databases.
//
// Every property type has exactly one text form. Reading is forgiving: numbers
// stop at the first character that does not belong to them, a text without a
// number reads 0, and vectors take their components from space-separated pieces
// where a missing trailing piece repeats the last one present. Writing uses
// "%i", "%u", "%llu" and "%f", so floats keep six decimals.
//
// These functions hold no state and touch no property pool; the database loader
// and saver convert between these plain forms and the engine's value types.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KCORE {
namespace XmlValue {

// Rule D: optional leading white space, optional sign, decimal digits up to the
// first other character. No digits gives 0; values beyond the signed 32-bit
// range are clamped to the nearest end.
int32_t ReadDecimal(std::string_view text);

// Rule U: as rule D over the unsigned 32-bit range. A leading '-' negates the
// value modulo 2^32; a magnitude beyond the range gives 2^32 - 1.
uint32_t ReadUnsigned(std::string_view text);
// Rule U over 64 bits.
uint64_t ReadUnsigned64(std::string_view text);

// Rule F: optional white space and sign, digits with an optional fraction and
// exponent. No number gives 0. Never reads "inf", "nan" or hexadecimal forms.
double ReadNumber(std::string_view text);

// Rule P: cuts a text at every single space. When the text has no further
// space after the current piece, Next returns the current (last) piece again,
// so an empty text yields empty pieces for ever.
class PieceSplitter {
 public:
  explicit PieceSplitter(std::string_view text) : text_(text) {}
  std::string_view Next();
  // True when the piece returned last was ended by a space, so another piece
  // follows it.
  bool HasMore() const { return started_ && end_ < text_.size(); }

 private:
  std::string_view text_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool started_ = false;
};

// Reads `count` floats (up to 4) by rules P and F.
void ReadFloats(std::string_view text, float* out, int count);

// Colour: one 32-bit word, written as bytes 3, 2, 1 and 0 in decimal.
uint32_t ReadColor(std::string_view text);
std::string WriteColor(uint32_t color);

std::string WriteInt(int32_t value);      // "%i"
std::string WriteUnsigned(uint32_t value);  // "%u"
std::string WriteUnsigned64(uint64_t value);
std::string WriteDouble(double value);    // "%f"
std::string WriteFloats(const float* values, int count);  // "%f" joined by spaces

// Wide strings keep the low 8 bits of each unit when written and widen each
// byte, as an unsigned value, when read.
std::u16string WidenString(std::string_view text);
std::string NarrowString(std::u16string_view text);

// Curves in a plain form, converted to and from the engine's curve types by the
// database layer.
struct HermiteKeyText {
  uint32_t continuity = 0;  // 0 smooth, 1 step
  float values[4] = {};     // time first, in field order
};

struct HermiteCurveText {
  uint32_t modeBefore = 0;  // loop mode before the first key
  uint32_t modeAfter = 0;   // loop mode after the last key
  std::vector<HermiteKeyText> keys;
};

struct CubicCurveText {
  float values[6] = {};
  uint32_t mode = 0;  // 0 default, 1 ping-pong
};

// Keys are kept sorted by time: each key goes before the first key whose time
// is greater than its own.
void ReadHermiteCurve(std::string_view text, HermiteCurveText* curve);
std::string WriteHermiteCurve(const HermiteCurveText& curve);

void ReadCubicCurve(std::string_view text, CubicCurveText* curve);
std::string WriteCubicCurve(const CubicCurveText& curve);

// Words of the curve texts; any unknown value writes an empty word and any
// unknown word reads 0.
const char* LoopModeWord(uint32_t mode);
uint32_t LoopModeFromWord(std::string_view word);
const char* ContinuityWord(uint32_t continuity);
uint32_t ContinuityFromWord(std::string_view word);

}  // namespace XmlValue
}  // namespace KCORE
