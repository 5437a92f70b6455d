/*
 * Pins down the text forms of property values: integers, floating-point numbers, vectors, colours,
 * wide strings and two kinds of curve. Most tests feed tables of literal text to a reader, and
 * several send a value through the writer and back. Together they show that the readers fall back
 * to a value instead of failing: bad text reads as 0, integers out of range clamp and unknown
 * words select 0. Writing can lose detail, since floating-point text has six decimals.
 */
#include "kcore/database/XmlValue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace KCORE::XmlValue;

TEST(XmlValue, IntegerReadingClampsAndStopsAtNonDigits) {
  struct Case {
    const char* text;
    int32_t decimal;
    uint32_t unsignedValue;
  };
  // Both readers get the same text. A negative number wraps in the unsigned one, so -17 gives 2^32
  // - 17 = 4294967279, but -99999999999 is too large before its sign is applied and gives the
  // maximum. Leading zeros do not count towards overflow, as the last row shows.
  const Case cases[] = {
      {"42", 42, 42},
      {"  -17", -17, 4294967279u},
      {"+8", 8, 8},
      {"12abc", 12, 12},
      {"true", 0, 0},
      {"", 0, 0},
      {"-", 0, 0},
      {"2147483647", INT32_MAX, 2147483647u},
      {"2147483648", INT32_MAX, 2147483648u},
      {"-2147483648", INT32_MIN, 2147483648u},
      {"-99999999999", INT32_MIN, UINT32_MAX},
      {"-1", -1, UINT32_MAX},
      {"4294967295", INT32_MAX, UINT32_MAX},
      {"4294967296", INT32_MAX, UINT32_MAX},
      {"000000000000000000000007", 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadDecimal(c.text), c.decimal) << c.text;
    EXPECT_EQ(ReadUnsigned(c.text), c.unsignedValue) << c.text;
  }
}

TEST(XmlValue, TypedIntegersKeepTheirLowBits) {
  // char: rule D, low 8 bits; uint8/uint16: rule U, low bits.
  EXPECT_EQ(static_cast<int8_t>(ReadDecimal("200")), -56);
  // A signed char value must come out as a number, not as the character with that code.
  EXPECT_EQ(WriteInt(static_cast<int8_t>(-5)), "-5");
  // Narrowing is left to the cast, so a value just past the range wraps instead of clamping: 256
  // becomes 0 and, below, 65537 becomes 1.
  EXPECT_EQ(static_cast<uint8_t>(ReadUnsigned("256")), 0);
  EXPECT_EQ(static_cast<uint8_t>(ReadUnsigned("-1")), 255);
  EXPECT_EQ(static_cast<uint16_t>(ReadUnsigned("65537")), 1);
  // bool: any non-zero number is true, a word is not a number.
  EXPECT_NE(ReadDecimal("2"), 0);
  EXPECT_EQ(ReadDecimal("true"), 0);
}

TEST(XmlValue, SixtyFourBitUnsigned) {
  // The largest value is read exactly and one more clamps to it. -1 wraps to the same maximum, as
  // in the 32-bit reader.
  EXPECT_EQ(ReadUnsigned64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ReadUnsigned64("18446744073709551616"), UINT64_MAX);
  EXPECT_EQ(ReadUnsigned64("-1"), UINT64_MAX);
  EXPECT_EQ(ReadUnsigned64("4294967296"), 4294967296ull);
  EXPECT_EQ(WriteUnsigned64(12345678901234567890ull), "12345678901234567890");
  EXPECT_EQ(WriteUnsigned(4294967295u), "4294967295");
}

TEST(XmlValue, NumbersAndTheirSixDecimalText) {
  struct Case {
    const char* text;
    double value;
  };
  // Reading stops at the first character that does not fit, so "3e" is 3 and "0x10" is 0. Unlike
  // strtod, words such as inf and nan are not numbers here, which is why the comparison with
  // strtod below uses plain decimal text.
  const Case cases[] = {
      {"1.5", 1.5},     {" -2.25e1x", -22.5}, {"3e", 3.0},   {"1e+2", 100.0},
      {".5", 0.5},      {"abc", 0.0},         {"inf", 0.0},  {"nan", 0.0},
      {"0x10", 0.0},    {"", 0.0},            {"-.", 0.0},   {"7.", 7.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ReadNumber(c.text), c.value) << c.text;
  }
  // Exactly as strtod reads them: rounding, a plus sign, values out of range.
  const char* const exact[] = {"0.1", "+4.5", "-0", "2.2250738585072011e-308", "4.9e-324", "1e-400",
                               "1e400", "-1e400", "123456789012345678901234567890", "0.3333333333333333333333"};
  for (const char* text : exact) {
    const double value = ReadNumber(text);
    const double expected = std::strtod(text, nullptr);
    // Comparing bytes also tells -0 from 0, which == would treat as equal.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text << ": " << value << " " << expected;
  }
  EXPECT_EQ(WriteDouble(static_cast<double>(0.1f)), "0.100000");
  EXPECT_EQ(WriteDouble(static_cast<double>(1e-7f)), "0.000000");
  // A value below half of the last decimal is written as zero, so text does not bring every float
  // back.
  EXPECT_EQ(static_cast<float>(ReadNumber(WriteDouble(1e-7))), 0.0f);
}

TEST(XmlValue, VectorPiecesRepeatTheLastAndEmptyPiecesReadZero) {
  struct Case {
    const char* text;
    float x, y, z;
  };
  // A single space ends a piece. "1  2 3" thus has an empty second piece and reads 1, 0, 2. "1 2 "
  // has an empty third piece, which reads 0, while "1 2" has no third piece and repeats the 2.
  // Pieces beyond the third are ignored.
  const Case cases[] = {
      {"1 2 3", 1, 2, 3},  {"1 2", 1, 2, 2},  {"7", 7, 7, 7},      {"1  2 3", 1, 0, 2},
      {"", 0, 0, 0},       {" 5 6", 0, 5, 6}, {"1 2 3 4", 1, 2, 3}, {"1 2 ", 1, 2, 0},
  };
  for (const Case& c : cases) {
    // Filled with -1, a value none of the rows expects, so a slot left unwritten is noticed.
    float v[3] = {-1, -1, -1};
    ReadFloats(c.text, v, 3);
    EXPECT_EQ(v[0], c.x) << c.text;
    EXPECT_EQ(v[1], c.y) << c.text;
    EXPECT_EQ(v[2], c.z) << c.text;
  }
  const float v4[4] = {1, -2.5f, 0, 4};
  EXPECT_EQ(WriteFloats(v4, 4), "1.000000 -2.500000 0.000000 4.000000");
}

TEST(XmlValue, ColorsWriteMostSignificantByteFirst) {
  const uint32_t color = (128u << 24) | (255u << 16) | (0u << 8) | 16u;
  EXPECT_EQ(WriteColor(color), "128 255 0 16");
  EXPECT_EQ(ReadColor("128 255 0 16"), color);
  // 256 keeps 0x00, -1 keeps 0xFF, and 1 fills the third byte and the missing fourth.
  EXPECT_EQ(ReadColor("256 -1 1"), 0x00FF0101u);  // low 8 bits, last piece repeats
  EXPECT_EQ(ReadColor(""), 0u);
}

TEST(XmlValue, WideStringsKeepLowBytes) {
  const std::u16string wide = WidenString("\xE9x");
  ASSERT_EQ(wide.size(), 2u);
  // Bytes above 0x7F must widen without their sign; where char is signed, a plain conversion would
  // give 0xFFE9.
  EXPECT_EQ(wide[0], 0xE9);
  EXPECT_EQ(NarrowString(wide), "\xE9x");
  // Narrowing drops the high byte, so characters outside the first 256 do not survive a round
  // trip.
  EXPECT_EQ(NarrowString(u"\x4E2D"), "\x2D");
}

TEST(XmlValue, HermiteCurves) {
  HermiteCurveText empty;
  EXPECT_EQ(WriteHermiteCurve(empty), "LOOP_CONSTANT LOOP_CONSTANT");

  // The text is two loop words, for before and after, followed by groups of four floats and a
  // continuity word. The first float is the time that orders the keys. Times 2, 0 and 2 are given
  // out of order, and the values 1 and 9 tell the two equal times apart.
  HermiteCurveText curve;
  ReadHermiteCurve(
      "LOOP_CYCLE LOOP_OSCILLATE 2 1 1 1 CONTINUITY_STEP 0 5 5 5 CONTINUITY_SMOOTH 2 9 9 9 x",
      &curve);
  EXPECT_EQ(curve.modeBefore, 1u);
  EXPECT_EQ(curve.modeAfter, 4u);
  ASSERT_EQ(curve.keys.size(), 3u);
  // Sorted by time; an equal time follows the keys already there.
  EXPECT_EQ(curve.keys[0].values[0], 0.0f);
  EXPECT_EQ(curve.keys[1].values[1], 1.0f);
  EXPECT_EQ(curve.keys[1].continuity, 1u);
  EXPECT_EQ(curve.keys[2].values[1], 9.0f);
  EXPECT_EQ(curve.keys[2].continuity, 0u);  // unknown word reads 0

  HermiteCurveText again;
  ReadHermiteCurve(WriteHermiteCurve(curve), &again);
  ASSERT_EQ(again.keys.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    // An exact match is possible because these whole numbers lose nothing in six decimals.
    EXPECT_EQ(0, std::memcmp(again.keys[k].values, curve.keys[k].values, sizeof(float) * 4));
    EXPECT_EQ(again.keys[k].continuity, curve.keys[k].continuity);
  }

  // Codes without a word are written as empty words, which leaves the blank at the start and at
  // the end of the text. The blanks keep the other pieces in place, so reading back finds the
  // floats and turns both unknown codes into 0.
  HermiteCurveText odd;
  odd.modeBefore = 9;
  odd.keys.push_back({7, {1, 2, 3, 4}});
  EXPECT_EQ(WriteHermiteCurve(odd),
            " LOOP_CONSTANT 1.000000 2.000000 3.000000 4.000000 ");
  HermiteCurveText oddBack;
  ReadHermiteCurve(WriteHermiteCurve(odd), &oddBack);
  EXPECT_EQ(oddBack.modeBefore, 0u);
  ASSERT_EQ(oddBack.keys.size(), 1u);
  EXPECT_EQ(oddBack.keys[0].continuity, 0u);

  HermiteCurveText none;
  ReadHermiteCurve("", &none);
  EXPECT_TRUE(none.keys.empty());
}

TEST(XmlValue, CubicCurvesSwapTheLastTwoFloats) {
  CubicCurveText curve;
  // The values 1 to 6 make the order readable: the text holds the sixth float, then the mode word,
  // then the fifth. The reader must undo the same swap, which the byte comparison confirms.
  for (int k = 0; k < 6; ++k) curve.values[k] = static_cast<float>(k + 1);
  curve.mode = 1;
  const std::string text = WriteCubicCurve(curve);
  EXPECT_EQ(text, "1.000000 2.000000 3.000000 4.000000 6.000000 PING_PONG 5.000000");
  CubicCurveText back;
  ReadCubicCurve(text, &back);
  EXPECT_EQ(0, std::memcmp(back.values, curve.values, sizeof curve.values));
  EXPECT_EQ(back.mode, 1u);
  // Words are case-sensitive. back still holds mode 1 from the previous read, so the 0 below shows
  // that an unknown word overwrites the old mode.
  ReadCubicCurve("1 2 3 4 5 ping_pong 6", &back);
  EXPECT_EQ(back.mode, 0u);
}

}  // namespace
