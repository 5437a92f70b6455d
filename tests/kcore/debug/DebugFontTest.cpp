/*
 * Tests the debug font as a queue of command words that is later replayed on a drawing device.
 * Printing turns text into words for colour, line positions and glyphs; the replay moves a pen
 * through them and asks the device for materials, rectangles or quads. RecordingDevice stores
 * those requests, so the tests can compare both the queue and the drawing. Between BeginPrint and
 * FlushCommands the words stay queued until the buffer fills, whereas a Print on its own is
 * replayed at once. The device and the global scale are shared state that the fixture sets before
 * a test and resets after it.
 */
#include "kcore/debug/DebugFont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using KCORE::DebugFont;
namespace Cmd = KCORE::DebugFontCommand;

// Records what the replay asks of the device.
struct RecordingDevice : KCORE::DebugFontDevice {
  void Begin2D() override { calls.push_back("Begin2D"); }
  void End2D() override { calls.push_back("End2D"); }
  void SetQuadMaterial(KCORE::Material* material) override {
    calls.push_back("Material");
    materials.push_back(material);
  }
  void AddQuad(const KCORE::DebugFontVertex (&v)[4]) override {
    calls.push_back("Quad");
    // The vertices are copied, because v refers to an array owned by the caller.
    quads.push_back({v[0], v[1], v[2], v[3]});
  }
  void AddRect(float l, float t, float r, float b, float u0, float v0, float u1, float v1,
               uint32_t colour) override {
    calls.push_back("Rect");
    // Just the low byte of the colour is kept: a float cannot hold every 32-bit value exactly, and
    // the row has to compare equal.
    rects.push_back({l, t, r, b, u0, v0, u1, v1, float(colour & 0xFF)});
  }
  std::vector<std::string> calls;
  std::vector<KCORE::Material*> materials;
  std::vector<std::vector<float>> rects;
  std::vector<std::vector<KCORE::DebugFontVertex>> quads;
};

// Copies the bit pattern, so a float can be compared with the raw word queued for it.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Glyphs for 'A' (page 0), 'B' (page 1) and 'C' (page 0).
class DebugFontTest : public ::testing::Test {
 protected:
  // Glyph fields are the texture corners u0, v0, u1, v1, then x offset, width, advance and page.
  // The offsets and widths all differ, so a mix-up between glyphs or fields changes a rectangle.
  // Entries not filled in, such as '?', count as having no glyph.
  void SetUp() override {
    KCORE::SetDebugFontDevice(&device_);
    KCORE::SetGlobalFontScale(1.0f);
    std::vector<KCORE::DebugFontGlyph> glyphs(128);
    glyphs['A'] = {0.0f, 0.0f, 0.25f, 0.5f, 1, 8, 10, 0};
    glyphs['B'] = {0.25f, 0.0f, 0.5f, 0.5f, 0, 6, 7, 1};
    glyphs['C'] = {0.5f, 0.0f, 0.75f, 0.5f, 2, 5, 6, 0};
    font_.SetGlyphs(glyphs);
    // The position in this list is the page number that a glyph names.
    font_.SetPageMaterials({page0_, page1_});
    font_.SetCellHeight(12.0f);
    font_.SetLineHeight(14.0f);
  }
  // The device pointer is global while device_ belongs to this fixture, so it has to be cleared
  // before the fixture goes away. The scale is reset so that the next test does not inherit it.
  void TearDown() override {
    KCORE::SetDebugFontDevice(nullptr);
    KCORE::SetGlobalFontScale(1.0f);
  }
  // Returns a copy, which stays valid after the queue is flushed.
  std::vector<uint32_t> Words() const {
    return std::vector<uint32_t>(font_.GetCommandWords(), font_.GetCommandWords() + font_.GetCommandWordCount());
  }

  RecordingDevice device_;
  DebugFont font_;
  // Made-up addresses that serve as two distinct identities; the recording device compares and
  // stores them without reading through them.
  KCORE::Material* page0_ = reinterpret_cast<KCORE::Material*>(0x1000);
  KCORE::Material* page1_ = reinterpret_cast<KCORE::Material*>(0x2000);
};

TEST_F(DebugFontTest, PrintingQueuesCommandWords) {
  font_.SetColour(0xFF00FF00u);
  font_.BeginPrint();
  font_.Print(10.0f, 20.0f, u"AB\nC?");  // '?' has no glyph: skipped
  const std::vector<uint32_t> expected = {
      DebugFont::MakeCommandWord(Cmd::Colour, 0), 0xFF00FF00u,
      DebugFont::MakeCommandWord(Cmd::NewLine, 0), Bits(10.0f), Bits(20.0f),
      DebugFont::MakeCommandWord(Cmd::Glyph, 'A'),
      DebugFont::MakeCommandWord(Cmd::Glyph, 'B'),
      DebugFont::MakeCommandWord(Cmd::LineFeed, 0),
      DebugFont::MakeCommandWord(Cmd::Glyph, 'C'),
  };
  EXPECT_EQ(Words(), expected);
  // The command sits in the upper 16 bits and its argument in the lower 16: glyph command 1 with
  // 'A' (0x41).
  EXPECT_EQ(DebugFont::MakeCommandWord(Cmd::Glyph, 'A'), 0x00010041u);
  EXPECT_EQ(font_.GetQueuedGlyphCount(), 3u);
  EXPECT_TRUE(device_.calls.empty());  // nested: nothing replayed yet

  // The flush replays the queue, empties it and brings the print depth back to 0. The material is
  // set again when the page changes, so pages 0, 1, 0 need three settings for three glyphs.
  font_.FlushCommands(false);
  EXPECT_EQ(font_.GetCommandWordCount(), 0u);
  EXPECT_EQ(font_.GetPrintDepth(), 0u);
  EXPECT_EQ(device_.calls, (std::vector<std::string>{"Begin2D", "Material", "Rect", "Material", "Rect", "Material",
                                                     "Rect", "End2D"}));
  EXPECT_EQ(device_.materials, (std::vector<KCORE::Material*>{page0_, page1_, page0_}));
  // A: pen 10 + x offset 1 = 11; width 8; cell height 12.
  EXPECT_EQ(device_.rects[0], (std::vector<float>{11, 20, 19, 32, 0.0f, 0.0f, 0.25f, 0.5f, 0x00}));
  // B: pen 11 + advance 10 = 21, x offset 0.
  EXPECT_EQ(device_.rects[1], (std::vector<float>{21, 20, 27, 32, 0.25f, 0.0f, 0.5f, 0.5f, 0x00}));
  // C after the line feed: line start 10 + x offset 2, one line height lower.
  EXPECT_EQ(device_.rects[2], (std::vector<float>{12, 34, 17, 46, 0.5f, 0.0f, 0.75f, 0.5f, 0x00}));

  font_.FlushCommands(false);  // depth already 0: nothing
  EXPECT_EQ(device_.calls.size(), 8u);
}

TEST_F(DebugFontTest, ScalesSpacingAndRounding) {
  // Font scale and global scale multiply: 1.5 * 2 = 3 across and 2 * 2 = 4 down. Letter spacing is
  // scaled along with the advance.
  font_.SetScale(1.5f, 2.0f);
  font_.SetLetterSpacing(1.0f);
  KCORE::SetGlobalFontScale(2.0f);
  font_.Print(0.3f, 0.6f, "AA");
  ASSERT_EQ(device_.rects.size(), 2u);
  // pen x: 0.3 + 1*3 = 3.3 -> left 3; width floor(8*3 + .5) = 24; height floor(12*4 + .5) = 48.
  EXPECT_EQ(device_.rects[0][0], 3.0f);
  // Positions round to the nearest whole unit: 0.6 becomes 1, and the bottom edge is 1 + 48 = 49.
  EXPECT_EQ(device_.rects[0][1], 1.0f);
  EXPECT_EQ(device_.rects[0][2], 27.0f);
  EXPECT_EQ(device_.rects[0][3], 49.0f);
  // Next: 3.3 + (10 + 1) * 3 + 1 * 3 = 39.3 -> 39.
  EXPECT_EQ(device_.rects[1][0], 39.0f);
  // A glyph counts x offset, advance and spacing, here 12 * 3 = 36, so two make 72. With several
  // lines the widest decides, which is why "A\nAA" gives 72 as well.
  EXPECT_FLOAT_EQ(font_.GetTextWidth("AA"), 2 * (1 + 10 + 1) * 3.0f);
  EXPECT_FLOAT_EQ(font_.GetTextWidth("A\nAA"), 2 * (1 + 10 + 1) * 3.0f);
}

TEST_F(DebugFontTest, CornerColoursDrawQuads) {
  // Colours follow the vertex order: top left, top right, bottom right, bottom left. A rectangle
  // carries one colour, so this glyph has to go out as a quad.
  font_.SetCornerColours(1, 2, 3, 4);
  font_.Print(0, 0, "A");
  ASSERT_EQ(device_.quads.size(), 1u);
  const auto& q = device_.quads[0];
  const uint32_t colours[4] = {q[0].colour, q[1].colour, q[2].colour, q[3].colour};
  EXPECT_EQ(std::vector<uint32_t>(colours, colours + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(q[0].x, 1.0f);
  EXPECT_EQ(q[2].x, 9.0f);
  EXPECT_EQ(q[2].y, 12.0f);
  EXPECT_EQ(q[1].u, 0.25f);
  EXPECT_EQ(q[3].v, 0.5f);
  EXPECT_EQ(q[0].z, 1.0f);
  EXPECT_TRUE(device_.rects.empty());
}

TEST_F(DebugFontTest, CentredLinesRememberTheirStart) {
  font_.SetMode(KCORE::DebugFontMode::Centre);
  font_.BeginPrint();
  font_.Print(100.0f, 0.0f, "AA\nC");
  const std::vector<uint32_t> words = Words();
  // First line: width (1 + 10) * 2 = 22 -> starts at 89; second: 2 + 6 = 8 -> 96.
  ASSERT_EQ(words.size(), 2u + 3u + 2u + 2u + 1u + 1u);
  // Words 0 and 1 set the colour and word 2 opens the line, so its x is word 3: 100 - 22 / 2 = 89.
  EXPECT_EQ(words[3], Bits(89.0f));
  // The new line start is queued ahead of the line feed, because the feed sends the pen back to
  // whatever start is stored then. A line feed alone would return to 89 instead of 96.
  EXPECT_EQ(words[7], DebugFont::MakeCommandWord(Cmd::LineStart, 0));
  EXPECT_EQ(words[8], Bits(96.0f));
  EXPECT_EQ(words[9], DebugFont::MakeCommandWord(Cmd::LineFeed, 0));
  font_.FlushCommands(false);
  // C is the third glyph drawn: line start 96 plus its x offset 2.
  EXPECT_EQ(device_.rects[2][0], 98.0f);
}

TEST_F(DebugFontTest, FullBufferReplaysAtOnce) {
  font_.BeginPrint();
  const std::string text(3000, 'A');
  font_.Print(0, 0, text.c_str());
  // The buffer never reaches past the mark: full buffers were replayed.
  EXPECT_LT(font_.GetCommandWordCount(), DebugFont::kFlushWords);
  const size_t replayedEarly = device_.rects.size();
  // A loose bound, so the test does not depend on the exact size of the buffer; the total after
  // the flush shows that no glyph was lost or drawn twice.
  EXPECT_GE(replayedEarly, 2000u);
  font_.FlushCommands(false);
  ASSERT_EQ(device_.rects.size(), 3000u);
  // The pen carries on across replays: glyphs stay evenly spaced (x offset
  // 1 plus advance 10).
  for (size_t i = 1; i < device_.rects.size(); ++i) {
    ASSERT_EQ(device_.rects[i][0] - device_.rects[i - 1][0], 11.0f) << i;
  }
}

TEST_F(DebugFontTest, ModeKeepsOtherFlagBitsAndClipRectIsStored) {
  font_.SetFlags(0xF0);
  // 7 is cut to 3 and joined to the upper bits, giving 0xF3. Setting 1 next must clear both mode
  // bits first, or the result would stay 0xF3.
  font_.SetMode(7);  // only two bits
  EXPECT_EQ(font_.GetMode(), 3u);
  EXPECT_EQ(font_.GetFlags(), 0xF3u);
  font_.SetMode(1);
  EXPECT_EQ(font_.GetFlags(), 0xF1u);
  font_.SetClipRect(1, 2, 3, 4);
  EXPECT_EQ(std::vector<uint32_t>(font_.GetClipRect(), font_.GetClipRect() + 4),
            (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(DebugFontTest, NoGlyphsNoTwoDimensionalDrawing) {
  // Begin2D waits for a glyph that can be drawn, so text without glyphs leaves the device
  // untouched.
  font_.Print(0, 0, "??");
  EXPECT_TRUE(device_.calls.empty());
}

}  // namespace
