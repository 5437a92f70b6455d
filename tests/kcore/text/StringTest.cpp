/*
 * Tests the narrow and wide string classes, the formatting functions and the case conversion
 * through their visible results. The string tests centre on the step from the inline buffer to a
 * heap block and on operations whose source lies inside the string being changed. The formatting
 * tests pin the engine's size prefixes and the lengths at which output is cut. Each test builds
 * its own strings, so they can run in any order.
 */
#include "kcore/text/String.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using KCORE::String;
using KCORE::WString;

// Fifteen characters and a terminator fill 16 bytes, so sixteen characters are the first to need
// the heap. The heap capacity is checked only as a lower bound, which leaves the growth policy
// free.
TEST(String, InlineUpToFifteenThenHeap) {
  String empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.c_str()[0], '\0');
  EXPECT_EQ(empty.Capacity(), 15u);

  String fifteen("abcdefghijklmno");
  EXPECT_EQ(fifteen.Length(), 15u);
  EXPECT_EQ(fifteen.Capacity(), 15u);
  String sixteen("abcdefghijklmnop");
  EXPECT_EQ(sixteen.Length(), 16u);
  EXPECT_GE(sixteen.Capacity(), 16u);
  EXPECT_STREQ(sixteen.c_str(), "abcdefghijklmnop");

  EXPECT_EQ(WString::kInlineCapacity, 7u);
  // Seven 2-byte characters and a terminator take the same 16 bytes, so eight are one too many.
  WString wide(u"abcdefgh");
  EXPECT_EQ(wide.Length(), 8u);
  EXPECT_EQ(wide[7], u'h');
  EXPECT_EQ(wide.c_str()[8], 0);
}

TEST(String, CopyMoveAndCompare) {
  // One text fits inline and one needs the heap, so copy and move are tried on both kinds of
  // storage.
  for (const char* text : {"short", "a text well beyond the inline room"}) {
    String a(text);
    String b(a);
    EXPECT_EQ(a, b);
    String c(std::move(b));
    EXPECT_EQ(c, text);
    EXPECT_TRUE(b.IsEmpty());  // NOLINT: moved-from strings are empty
    String d;
    d = c;
    const String& same = d;  // through a reference: a self-assignment on purpose
    d = same;
    EXPECT_EQ(d, c);
    d += "!";
    EXPECT_NE(d, c);
    // c is a prefix of d, and the shorter string sorts first.
    EXPECT_TRUE(c < d);
  }
  // Equal means same length and same bytes, embedded zeros included.
  EXPECT_NE(String("a\0b", 3), String("a\0c", 3));
  // The length must be passed, as a plain literal would end at the first zero.
  EXPECT_NE(String("a\0b", 3), String("a"));
  EXPECT_EQ(String("a\0b", 3), String("a\0b", 3));
}

TEST(String, AppendGrowsAndHandlesSelfReference) {
  String s;
  std::string expected;
  // Adding one character at a time crosses from inline storage to the heap and through later
  // growth; std::string serves as the reference.
  for (int i = 0; i < 100; ++i) {
    s += static_cast<char>('a' + i % 26);
    expected += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(std::string(s.c_str()), expected);
  EXPECT_EQ(s.Length(), 100u);

  String self("abcdefghij");
  // 10 + 5 = 15 characters just fill the inline buffer, with source and target in the same
  // storage.
  self.Append(self.c_str() + 2, 5);  // within the inline buffer
  EXPECT_EQ(self, "abcdefghijcdefg");
  // 15 + 15 = 30 characters need new storage while the source still lies in the old one, so the
  // old text must not be dropped before it is copied.
  self.Append(self.c_str(), self.Length());  // forces a heap block
  EXPECT_EQ(self, "abcdefghijcdefgabcdefghijcdefg");
  // Source and target overlap by all but three characters, so the copy must allow for overlap.
  self = self.c_str() + 3;  // assign from own text
  EXPECT_EQ(self, "defghijcdefgabcdefghijcdefg");

  EXPECT_EQ(String("ab") + "cd" + String("ef") + 'g', "abcdefg");
}

TEST(String, FindAndSubString) {
  // The commas are at 3, 7 and 8. A start beyond the end finds nothing, and a count that is too
  // large is clipped.
  const String s("one,two,,three");
  EXPECT_EQ(s.Find(","), 3u);
  EXPECT_EQ(s.Find(",", 4), 7u);
  EXPECT_EQ(s.Find("four"), String::npos);
  EXPECT_EQ(s.Find(",", 100), String::npos);
  EXPECT_EQ(s.RFind(','), 8u);
  EXPECT_EQ(s.SubString(4, 3), "two");
  EXPECT_EQ(s.SubString(9), "three");
  EXPECT_EQ(s.SubString(9, 1000), "three");
  EXPECT_TRUE(s.SubString(99, 2).IsEmpty());
  String e("abcdef");
  e.Erase(1, 2);
  EXPECT_EQ(e, "adef");
  e.Insert(1, "XY", 2);
  EXPECT_EQ(e, "aXYdef");
  // Adds the first three characters, "aXY", at the end, so the text being read is also being
  // extended.
  e.Insert(e.Length(), e.c_str(), 3);  // from its own text
  EXPECT_EQ(e, "aXYdefaXY");
}

TEST(String, ResizeAndClearKeepTerminator) {
  String s("abc");
  // Grows from 3 to 20 with seventeen z's, past the inline capacity. Shrinking to 2 must then
  // write a new terminator.
  s.Resize(20, 'z');
  EXPECT_EQ(s.Length(), 20u);
  EXPECT_EQ(s[19], 'z');
  EXPECT_EQ(s.c_str()[20], '\0');
  s.Resize(2);
  EXPECT_EQ(s, "ab");
  s.Clear();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_STREQ(s.c_str(), "");
}

struct FormatCase {
  const char* format;
  std::uint64_t value;
  const char* expected;
};

TEST(StringFormat, EngineSizePrefixes) {
  char buffer[KCORE::kSPrintfBufferSize];
  // The values here and in the next call do not fit in 32 bits, so an ignored I64 prefix would
  // show up as wrong digits.
  KCORE::SPrintf(buffer, "%I64u", std::uint64_t{18446744073709551615ull});
  EXPECT_STREQ(buffer, "18446744073709551615");
  KCORE::SPrintf(buffer, "[%I64d]", std::int64_t{-5000000000ll});
  EXPECT_STREQ(buffer, "[-5000000000]");
  KCORE::SPrintf(buffer, "%08I64X|%I32d|%Iu", std::uint64_t{0xABCDEFull}, 7, std::size_t{9});
  EXPECT_STREQ(buffer, "00ABCDEF|7|9");
  // 2.005 is stored slightly below its written value, hence 2.00. Width 5 pads 3.1 with two
  // spaces.
  KCORE::SPrintf(buffer, "%f %.2f %5.1f%%", 1.0, 2.005, 3.14159);
  EXPECT_STREQ(buffer, "1.000000 2.00   3.1%");
  KCORE::SPrintf(buffer, "%s=%d", "I64", 3);  // prefix text in arguments is left alone
  EXPECT_STREQ(buffer, "I64=3");
}

TEST(StringFormat, OutputIsCutToTheBuffer) {
  std::string big(5000, 'q');
  // The eight extra bytes hold a marker, so writing past the limit would change buffer[1024].
  char buffer[KCORE::kSPrintfBufferSize + 8];
  std::memset(buffer, '#', sizeof buffer);
  const int written = KCORE::SPrintf(buffer, "%s", big.c_str());
  // The result is the number of characters stored, not the 5000 that snprintf would report.
  EXPECT_EQ(written, 1023);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer[1024], '#');

  const String formatted = KCORE::StringFormat("%s", big.c_str());
  // StringFormat has its own, larger limit: 2047 characters.
  EXPECT_EQ(formatted.Length(), 2047u);
  EXPECT_EQ(KCORE::StringFormat("%d-%s-%I64u", 1, "two", std::uint64_t{3}), "1-two-3");
}

TEST(StringFormat, PrintfWritesToStandardOutput) {
  testing::internal::CaptureStdout();
  KCORE::Printf("frame %I64u took %.1f ms\n", std::uint64_t{42}, 16.25);
  // 16.25 is exact in binary and so a true tie, which rounds to the even digit: 16.2.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "frame 42 took 16.2 ms\n");
}

TEST(String, LowerUpper) {
  EXPECT_EQ(KCORE::ToLower("MiXeD Case 123"), "mixed case 123");
  EXPECT_EQ(KCORE::ToUpper("abc"), "ABC");
}

}  // namespace
