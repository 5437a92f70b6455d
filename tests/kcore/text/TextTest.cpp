/*
 * Tests the small text helpers: splitting, command lines, GUID text, path normalising and
 * conversion between UTF-8 and wide text. They mostly compare an input with its expected output,
 * and many inputs are edge cases such as empty text, trailing separators, damaged bytes or short
 * buffers. Splitters and command lines are objects that a test builds and then queries; the other
 * helpers are plain functions. GuidToString returns a pointer into a shared buffer, so its text
 * has to be used before the next call.
 */
#include "kcore/text/CommandLine.h"
#include "kcore/text/Guid.h"
#include "kcore/file/Path.h"
#include "kcore/text/StringSplitter.h"
#include "kcore/text/Unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A new splitter already stands on the first piece, so Current is read before the first Next. Even
// empty text has one piece, which keeps pieces.back() valid.
std::vector<std::string> Walk(const char* text, const char* separator) {
  KCORE::StringSplitter splitter(text, separator);
  std::vector<std::string> pieces{splitter.Current().c_str()};
  while (splitter.Next()) pieces.push_back(splitter.Current().c_str());
  // At the end, asking again gives the last piece again.
  EXPECT_FALSE(splitter.Next());
  EXPECT_EQ(splitter.Current(), pieces.back().c_str());
  return pieces;
}

TEST(StringSplitter, PiecesAndTheLastPieceRule) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Walk("a.b.c", "."), (V{"a", "b", "c"}));
  EXPECT_EQ(Walk("nothing", "."), (V{"nothing"}));
  EXPECT_EQ(Walk("", "."), (V{""}));
  // Neighbouring separators are not merged: two of them give three pieces, the middle one empty.
  EXPECT_EQ(Walk("a..b", "."), (V{"a", "", "b"}));
  EXPECT_EQ(Walk(".a", "."), (V{"", "a"}));
  EXPECT_EQ(Walk("a.", "."), (V{"a", ""}));  // a trailing separator ends with an empty piece
  EXPECT_EQ(Walk("one::two::three", "::"), (V{"one", "two", "three"}));
  EXPECT_EQ(Walk("a:b", ""), (V{"a:b"}));  // an empty separator never matches
}

TEST(StringSplitter, BackwardFromTheLastPiece) {
  // SetLast moves to the final piece, and Previous returns false once the first one is reached.
  // Both directions must cut the text at the same places.
  auto back = [](const char* text, const char* separator) {
    KCORE::StringSplitter splitter(text, separator);
    splitter.SetLast();
    std::vector<std::string> pieces{splitter.Current().c_str()};
    while (splitter.Previous()) pieces.push_back(splitter.Current().c_str());
    return pieces;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(back("a.b.c", "."), (V{"c", "b", "a"}));
  EXPECT_EQ(back(".a", "."), (V{"a", ""}));
  // The trailing separator leaves an empty last piece, which comes first when walking backward.
  EXPECT_EQ(back("x::yy::", "::"), (V{"", "yy", "x"}));
  EXPECT_EQ(back("single", "."), (V{"single"}));
}

TEST(CommandLine, OptionsAreMatchedLowerCased) {
  const char* argv[] = {"Game.exe", "-NoConfig", "-level", "Track01"};
  KCORE::CommandLine fromVector(4, argv);
  EXPECT_TRUE(fromVector.HasOption("-noconfig"));
  EXPECT_TRUE(fromVector.HasOption("-NOCONFIG"));
  // The whole argument must match; neither a shorter nor a longer name will do.
  EXPECT_FALSE(fromVector.HasOption("-noconfi"));
  EXPECT_FALSE(fromVector.HasOption("-noconfigx"));
  EXPECT_FALSE(fromVector.HasOption("-setup"));
  // The value is simply the argument after the match, in its original case. "track01" matches the
  // last argument, so no value follows and the result is null.
  EXPECT_STREQ(fromVector.GetOptionValue("-LEVEL"), "Track01");
  EXPECT_EQ(fromVector.GetOptionValue("track01"), nullptr);  // last: no value

  // Quotes join words and are dropped, runs of spaces and tabs separate, and a backslash before a
  // quote makes the quote literal. Other backslashes stay, as in the path.
  KCORE::CommandLine fromText("\"C:\\Program Files\\Game.exe\"  -Setup\t-name \"two words\" say\\\"hi\\\"");
  ASSERT_EQ(fromText.GetCount(), 5u);
  EXPECT_EQ(fromText.GetArgument(0), "C:\\Program Files\\Game.exe");
  EXPECT_TRUE(fromText.HasOption("-setup"));
  EXPECT_EQ(fromText.GetArgument(3), "two words");
  EXPECT_EQ(fromText.GetArgument(4), "say\"hi\"");
  EXPECT_EQ(KCORE::CommandLine("   ").GetCount(), 0u);
  // Null text gives an empty command line, on which even an empty option name is not found.
  EXPECT_FALSE(KCORE::CommandLine(nullptr).HasOption(""));
}

TEST(Guid, TextIsLowerHexFromTheLastByte) {
  std::uint8_t guid[16];
  // 17 is 0x11, so byte i reads as the hex digit i twice. Byte 15 is written first, so the text
  // starts with ff.
  for (int i = 0; i < 16; ++i) guid[i] = static_cast<std::uint8_t>(i * 17);  // 00 11 22 .. ff
  EXPECT_STREQ(KCORE::GuidToString(guid), "ffeeddccbbaa99887766554433221100");
  const std::uint8_t mixed[16] = {0x01, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0};
  const char* text = KCORE::GuidToString(mixed);
  // Byte 15 (F0) leads and byte 0 (01) ends the text. AB shows that the high digit of each byte
  // comes first.
  EXPECT_STREQ(text, "f000000000000000000000000000ab01");
  // One buffer: the next call overwrites the previous text.
  KCORE::GuidToString(guid);
  EXPECT_STREQ(text, "ffeeddccbbaa99887766554433221100");

  std::uint8_t back[16] = {};
  // The exact reverse of GuidToString, except that upper case is accepted as well.
  ASSERT_TRUE(KCORE::StringToGuid("F000000000000000000000000000AB01", back));
  EXPECT_EQ(std::memcmp(back, mixed, 16), 0);
  // Empty, too short, a wrong digit in the last place, and 33 digits. Byte 0 must keep its 7 even
  // when only the last digit is wrong.
  for (const char* bad : {"", "f00", "f000000000000000000000000000ab0g", "f000000000000000000000000000ab010"}) {
    std::uint8_t untouched[16] = {7};
    EXPECT_FALSE(KCORE::StringToGuid(bad, untouched)) << bad;
    EXPECT_EQ(untouched[0], 7);
  }
}

TEST(Path, NormalizeTable) {
  struct Case {
    const char* path;
    int mode;
    const char* expected;
  };
  // Both modes lower the case, merge runs of either slash and drop a trailing one; mode 1 writes
  // backslashes and mode 0 forward slashes. Paths starting with mem: use forward slashes even in
  // mode 1 and get one after the colon. A path made only of separators keeps one.
  const Case cases[] = {
      {"Data\\Levels\\Track01.LVL", 1, "data\\levels\\track01.lvl"},
      {"data/levels//track01/", 1, "data\\levels\\track01"},
      {"C:\\\\Games\\/Derby\\\\", 1, "c:\\games\\derby"},
      {"mem:/UGCTrack.edtr", 1, "mem:/ugctrack.edtr"},
      {"MEM:\\Folder\\\\File", 1, "mem:/folder/file"},
      {"mem:file", 1, "mem:/file"},
      {"mem:", 1, "mem:/"},
      {"\\\\", 1, "\\"},
      {"", 1, ""},
      {"Data\\Levels\\", 0, "data/levels"},
  };
  for (const Case& c : cases) {
    char out[64];
    // The filler makes a missing terminator show up in the comparison.
    std::memset(out, '#', sizeof out);
    const std::size_t length = KCORE::NormalizePath(out, c.path, c.mode);
    EXPECT_STREQ(out, c.expected) << c.path;
    EXPECT_EQ(length, std::strlen(c.expected));
    EXPECT_EQ(KCORE::NormalizePath(c.path, c.mode), c.expected);
    // The result can be longer than the input: "mem:file" grows from 8 to 9 characters, and the
    // capacity must cover that and the terminator.
    EXPECT_LE(length + 1, KCORE::NormalizedPathCapacity(c.path));
  }
  // In place, and cut to a small buffer.
  char inPlace[] = "A//B\\";
  // Source and target are the same array. Merging "//" makes the text shorter, so writing stays
  // behind reading.
  KCORE::NormalizePath(inPlace, sizeof inPlace, inPlace, 1);
  EXPECT_STREQ(inPlace, "a\\b");
  char small[4];
  // The size 4 includes the terminator, leaving three characters. The return value is the length
  // written, not the length needed.
  EXPECT_EQ(KCORE::NormalizePath(small, sizeof small, "abcdef", 1), 3u);
  EXPECT_STREQ(small, "abc");
}

TEST(Path, FolderPart) {
  // The last separator of either kind ends the folder and is kept. The flag lowers the case but
  // leaves the separators as they are.
  EXPECT_EQ(KCORE::GetFolderPart("Data\\Cars/Car.XML", false), "Data\\Cars/");
  EXPECT_EQ(KCORE::GetFolderPart("Data\\Cars/Car.XML", true), "data\\cars/");
  EXPECT_TRUE(KCORE::GetFolderPart("file.txt", true).IsEmpty());
}

TEST(Unicode, Utf8ToWideAndBack) {
  // Sequences of 1, 2, 3, 4 and 1 bytes give five units; the 4-byte one becomes a single
  // replacement character, not a surrogate pair.
  const KCORE::WString wide = KCORE::Utf8ToWide("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!");
  ASSERT_EQ(wide.Length(), 5u);
  EXPECT_EQ(wide[0], u'A');
  EXPECT_EQ(wide[1], u'\u00E9');
  EXPECT_EQ(wide[2], u'\u20AC');
  EXPECT_EQ(wide[3], u'\uFFFD');  // above U+FFFF
  EXPECT_EQ(wide[4], u'!');
  EXPECT_EQ(KCORE::WideToUtf8(u"A\u00E9\u20AC"), "A\xC3\xA9\xE2\x82\xAC");

  // Damaged input never reads past the terminator.
  const KCORE::WString cut = KCORE::Utf8ToWide("x\xE2\x82");
  // The two bytes of the broken sequence give one replacement character together, not one each.
  ASSERT_EQ(cut.Length(), 2u);
  EXPECT_EQ(cut[1], u'\uFFFD');
  // A stray continuation byte is replaced and reading resumes at the next byte, so z survives.
  EXPECT_EQ(KCORE::Utf8ToWide("\x80z").Length(), 2u);
  EXPECT_TRUE(KCORE::Utf8ToWide(nullptr).IsEmpty());
  // Surrogate units are encoded on their own.
  const char16_t surrogate[] = {0xD83D, 0};
  // The lone unit D83D becomes the three bytes ED A0 BD instead of being replaced or waiting for a
  // second half.
  EXPECT_EQ(KCORE::WideToUtf8(surrogate), "\xED\xA0\xBD");
}

}  // namespace
