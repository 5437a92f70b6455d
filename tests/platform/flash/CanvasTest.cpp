// The menu kit's canvas on the recording device (batching, blend modes,
// device state, textures), its fonts and its text layout.

#include "platform/flash/Canvas.h"
#include "platform/flash/CanvasFont.h"
#include "platform/flash/CanvasText.h"
#include "platform/graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace PLATFORM;
using namespace PLATFORM::FLASH;

namespace {

std::string CanvasTestFontMap() { return std::string(KLIB_TEST_DATA_DIR) + "/menu/fonts/fonts.txt"; }

// One font library for the program's tests (FreeType faces are costly to open).
CanvasFontLibrary& CanvasTestFonts() {
  // Built on the first call and never deleted, so no destructor runs at exit. A map that fails to
  // load is reported against whichever test calls first; later calls return the same library
  // without loading again.
  static CanvasFontLibrary* fonts = [] {
    auto* library = new CanvasFontLibrary;
    std::string error;
    if (!library->LoadFontMap(CanvasTestFontMap(), &error)) ADD_FAILURE() << error;
    return library;
  }();
  return *fonts;
}

// Matches by prefix and keeps the log's order, so a caller can name just a call ("CreateTexture")
// or a call with its leading arguments. A log line shorter than the prefix does not match.
std::vector<std::string> CanvasTestLines(const RecordingDevice& device, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : device.GetLog())
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

// Every byte is 200, alpha included. The product is widened to size_t before it is multiplied, so
// that large sizes do not wrap in 32 bits.
std::shared_ptr<CanvasImage> CanvasTestImage(uint32_t w, uint32_t h) {
  CanvasPixels pixels;
  pixels.width = w;
  pixels.height = h;
  pixels.bgra.assign(size_t(w) * h * 4, 200);
  return CanvasImage::FromPixels(std::move(pixels));
}

class CanvasRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas = std::make_unique<Canvas>(&device, &CanvasTestFonts());
    ASSERT_TRUE(canvas->IsReady()) << canvas->GetError();
    // Drops what making the canvas logged, so that the tests count only the lines of their own
    // drawing.
    device.ClearLog();
  }
  // At the default 1024 x 720 the stage has scale 1 and no offset, so stage coordinates and
  // viewport pixels agree. Tests that care about scaling or bars pass other sizes.
  CanvasFrame Frame(uint32_t w = 1024, uint32_t h = 720) {
    CanvasFrame frame;
    frame.viewportWidth = w;
    frame.viewportHeight = h;
    return frame;
  }

  // The canvas holds a pointer to the device. Members are destroyed in reverse order of
  // declaration, so the device must stay declared first to outlive the canvas.
  RecordingDevice device;
  std::unique_ptr<Canvas> canvas;
};

// Fills and glyphs both draw from the atlas texture, so alternating between them breaks no batch.
// The rotation, the translation and the half alpha must not break one either, so they cannot be
// state that is set on the device for each draw.
TEST_F(CanvasRecording, PanelsAndTextOfOneBlendModeDrawInOneCall) {
  CanvasTextFormat format;
  format.size = 20.0f;
  CanvasTextLayout label = LayoutCanvasText(CanvasTestFonts(), "Start race", format, 100, 100, 300, 40);
  canvas->Begin(Frame());
  canvas->FillRect({80, 80, 400, 200}, 0xC0202020);
  canvas->DrawText(label);
  canvas->FillRect({90, 250, 100, 10}, 0xFFFF8000, CanvasMatrix::Rotation(10));
  canvas->DrawText(label, CanvasMatrix::Translation(0, 60), CanvasColorTransform::Alpha(0.5f));
  canvas->End();
  // Each quad is two triangles: 2 fills and 2 x 9 glyphs are 20 quads, hence the 40 triangles
  // expected in the single call.
  const auto draws = CanvasTestLines(device, "DrawPrimitiveUP");
  ASSERT_EQ(draws.size(), 1u);
  // Two quads of fill, two labels of nine glyphs ("Start race" less the space).
  EXPECT_EQ(draws[0], "DrawPrimitiveUP 4 40 48");
  EXPECT_EQ(canvas->GetStats().glyphs, 18u);
  EXPECT_EQ(canvas->GetStats().drawCalls, 1u);
}

// Neighbouring draws may be merged only when texture and blend mode both stay the same, and
// merging must not reorder them. The six draws here make four batches of 2, 4, 4 and 2 triangles.
TEST_F(CanvasRecording, TextureAndBlendChangesSplitBatchesInDrawingOrder) {
  auto image = CanvasTestImage(8, 8);
  canvas->Begin(Frame());
  canvas->FillRect({0, 0, 10, 10}, 0xFFFFFFFF);
  canvas->DrawImage(image, {0, 0, 64, 64});
  canvas->DrawImage(image, {64, 0, 64, 64});
  // Goes from the image back to the atlas and from Normal to Add, so both the texture and the
  // blend states are expected again before the next draw.
  canvas->FillRect({0, 0, 10, 10}, 0xFFFFFFFF, {}, {}, CanvasBlend::Add);
  canvas->FillRect({0, 0, 10, 10}, 0xFFFFFFFF, {}, {}, CanvasBlend::Add);
  canvas->FillRect({0, 0, 10, 10}, 0xFFFFFFFF, {}, {}, CanvasBlend::Overlay);  // draws as Normal
  canvas->End();
  std::vector<std::string> stream;
  // Keeps texture, blend and draw lines in the order they were logged. Other state would only make
  // the expected list depend on things this test is not about.
  for (const std::string& line : device.GetLog())
    if (line.rfind("SetTexture", 0) == 0 || line.rfind("DrawPrimitiveUP", 0) == 0 ||
        line.rfind("SetRenderState SRCBLEND", 0) == 0 || line.rfind("SetRenderState DESTBLEND", 0) == 0 ||
        line.rfind("SetRenderState BLENDOP", 0) == 0)
      stream.push_back(line);
  const std::string atlas = GfxName(canvas->GetAtlasTexture(), "tex");
  const std::vector<std::string> expected = {
      "SetTexture 0 " + atlas, "SetRenderState SRCBLEND 2", "SetRenderState DESTBLEND 6",
      "SetRenderState BLENDOP 1", "DrawPrimitiveUP 4 2 48",
      // The image's texture is the one made for it (tex after the atlas).
      stream[5], "DrawPrimitiveUP 4 4 48",
      "SetTexture 0 " + atlas, "SetRenderState SRCBLEND 2", "SetRenderState DESTBLEND 2",
      "SetRenderState BLENDOP 1", "DrawPrimitiveUP 4 4 48",
      "SetRenderState SRCBLEND 2", "SetRenderState DESTBLEND 6", "SetRenderState BLENDOP 1",
      "DrawPrimitiveUP 4 2 48"};
  EXPECT_EQ(stream, expected);
  // The expected list copies entry 5 from the stream itself, so the comparison above cannot tell
  // which texture it names. This adds that the image was not drawn with the atlas.
  EXPECT_NE(stream[5], "SetTexture 0 " + atlas);
}

// The factors suit colours already multiplied by their alpha: Normal adds the source as it is and
// keeps the rest of the destination. For an opaque source of 0.5 over 0.5, Multiply gives 0.5 x
// 0.5 + 0 = 0.25 and Screen gives 0.5 + 0.5 x (1 - 0.5) = 0.75. Subtract uses the reversed
// operation because the source is taken from the destination, not the other way round.
TEST_F(CanvasRecording, BlendModesSetTheirFactors) {
  struct Case {
    CanvasBlend blend;
    uint32_t source, destination, op;
  } cases[] = {
      {CanvasBlend::Normal, GBLEND_ONE, GBLEND_INVSRCALPHA, GBLENDOP_ADD},
      {CanvasBlend::Add, GBLEND_ONE, GBLEND_ONE, GBLENDOP_ADD},
      {CanvasBlend::Subtract, GBLEND_ONE, GBLEND_ONE, GBLENDOP_REVSUBTRACT},
      {CanvasBlend::Multiply, GBLEND_DESTCOLOR, GBLEND_INVSRCALPHA, GBLENDOP_ADD},
      {CanvasBlend::Screen, GBLEND_ONE, GBLEND_INVSRCCOLOR, GBLENDOP_ADD},
      {CanvasBlend::Lighten, GBLEND_ONE, GBLEND_ONE, GBLENDOP_MAX},
      {CanvasBlend::Darken, GBLEND_ONE, GBLEND_ONE, GBLENDOP_MIN},
      {CanvasBlend::Layer, GBLEND_ONE, GBLEND_INVSRCALPHA, GBLENDOP_ADD},
  };
  for (const Case& c : cases) {
    device.ClearLog();
    canvas->Begin(Frame());
    canvas->FillRect({0, 0, 10, 10}, 0xFFFFFFFF, {}, {}, c.blend);
    canvas->End();
    // All three states are expected in each round, even where the previous mode shared some of
    // them, as Add shares its source factor and operation with Normal. A frame may not rely on
    // what the last one left set.
    const std::vector<std::string> expected = {"SetRenderState SRCBLEND " + std::to_string(c.source),
                                               "SetRenderState DESTBLEND " + std::to_string(c.destination),
                                               "SetRenderState BLENDOP " + std::to_string(c.op)};
    // Gathered prefix by prefix to match the order of the expected list, so this test does not
    // check the order in which the canvas sets the three. A state set twice would still make the
    // lists differ.
    std::vector<std::string> got = CanvasTestLines(device, "SetRenderState SRCBLEND");
    for (const char* p : {"SetRenderState DESTBLEND", "SetRenderState BLENDOP"})
      for (const std::string& line : CanvasTestLines(device, p)) got.push_back(line);
    EXPECT_EQ(got, expected) << int(c.blend);
  }
}

TEST_F(CanvasRecording, BeginSetsTheStateItDrawsWithAndTheViewport) {
  // A viewport wider than the stage and away from the origin: the whole 1280 x 720 must reach the
  // device, not just the 1024 columns that the stage covers.
  CanvasFrame frame = Frame(1280, 720);
  frame.viewportX = 10;
  frame.viewportY = 20;
  canvas->Begin(frame);
  canvas->End();
  // Each entry is a prefix that must occur exactly once. The shader constant is matched by its
  // leading arguments only, so its values are not checked here.
  for (const char* line : {"SetViewport 10 20 1280 720 0 1", "SetRenderState ZENABLE 0",
                           "SetRenderState ZWRITEENABLE 0", "SetRenderState CULLMODE 1",
                           "SetRenderState ALPHATESTENABLE 0", "SetRenderState STENCILENABLE 0",
                           "SetRenderState ALPHABLENDENABLE 1", "SetRenderState COLORWRITEENABLE 15",
                           "SetVertexShaderConstantF 0 1"})
    EXPECT_EQ(CanvasTestLines(device, line).size(), 1u) << line;
  // Nothing drawn, nothing sent.
  EXPECT_TRUE(CanvasTestLines(device, "DrawPrimitiveUP").empty());
}

// The scale is the smaller of width / 1024 and height / 720, and each offset is half of what the
// scaled stage leaves free. For 512 x 720 the scale is min(0.5, 1) = 0.5, the stage becomes 512 x
// 360, and (720 - 360) / 2 = 180 rows stay free above it.
TEST_F(CanvasRecording, TheStageIsCentredAndScaledToTheViewport) {
  struct Case {
    uint32_t w, h;
    float scale, x, y;
  } cases[] = {
      {1024, 720, 1.0f, 0.0f, 0.0f},     {2048, 1440, 2.0f, 0.0f, 0.0f}, {1280, 720, 1.0f, 128.0f, 0.0f},
      {1024, 1024, 1.0f, 0.0f, 152.0f},  {512, 720, 0.5f, 0.0f, 180.0f},
  };
  for (const Case& c : cases) {
    canvas->Begin(Frame(c.w, c.h));
    canvas->End();
    EXPECT_FLOAT_EQ(canvas->GetStageScale(), c.scale) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(canvas->GetStageOffsetX(), c.x) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(canvas->GetStageOffsetY(), c.y) << c.w << "x" << c.h;
  }
}

TEST_F(CanvasRecording, ImagesGetOneTextureWhileHeldAndGlyphsUploadOnce) {
  auto image = CanvasTestImage(4, 4);
  CanvasTextFormat format;
  CanvasTextLayout text = LayoutCanvasText(CanvasTestFonts(), "Options", format, 0, 0, 200, 20);
  for (int frame = 0; frame < 3; ++frame) {
    canvas->Begin(Frame());
    canvas->DrawImage(image, {0, 0, 4, 4});
    canvas->DrawText(text);
    canvas->End();
    // The first frame brings glyphs the atlas does not hold yet; the later frames draw the same
    // glyphs again and must find them there without another upload.
    EXPECT_EQ(canvas->GetStats().atlasUploads, frame == 0 ? 1u : 0u) << frame;
  }
  EXPECT_EQ(CanvasTestLines(device, "CreateTexture").size(), 1u);
  // A texture the engine made is held by its image and let go with it.
  GfxTexture* texture = device.CreateTexture(2, 2, 1, 0, GFMT_A8R8G8B8, GPOOL_MANAGED);
  auto wrapped = CanvasImage::FromTexture(texture);
  // One reference belongs to the test, from CreateTexture, and one to the wrapping image.
  EXPECT_EQ(texture->GetRefCount(), 2u);
  canvas->Begin(Frame());
  canvas->DrawImage(wrapped, {0, 0, 2, 2});
  canvas->End();
  EXPECT_EQ(CanvasTestLines(device, "SetTexture 0 " + GfxName(texture, "tex")).size(), 1u);
  // The canvas has drawn this texture and is still alive, so the count falling back to 1 also
  // shows that the canvas kept no reference of its own.
  wrapped.reset();
  EXPECT_EQ(texture->GetRefCount(), 1u);
  texture->Release();
}

TEST_F(CanvasRecording, StripsBecomeTrianglesAndSkipWhatCannotDraw) {
  const CanvasVertex strip[5] = {{0, 0, 0, 0}, {0, 10, 0, 1}, {10, 0, 1, 0}, {10, 10, 1, 1}, {20, 0, 1, 0}};
  canvas->Begin(Frame());
  // A strip of n vertices makes n - 2 triangles, so these five give the 3 expected below. A null
  // image is valid for a strip, which still draws, whereas DrawImage with null draws nothing.
  canvas->DrawTriangleStrip(nullptr, strip, 5);
  canvas->DrawTriangleStrip(nullptr, strip, 2);                          // no triangle
  canvas->DrawImage(nullptr, {0, 0, 1, 1});                              // no image
  canvas->DrawImage(CanvasImage::FromTexture(nullptr), {0, 0, 1, 1});    // no texture
  canvas->End();
  EXPECT_EQ(CanvasTestLines(device, "DrawPrimitiveUP"), std::vector<std::string>{"DrawPrimitiveUP 4 3 48"});
  // Drawing outside a frame sends nothing.
  device.ClearLog();
  // The frame has ended, so both this fill and the second End must be harmless calls that leave
  // nothing queued for the device.
  canvas->FillRect({0, 0, 1, 1}, 0xFFFFFFFF);
  canvas->End();
  EXPECT_TRUE(CanvasTestLines(device, "DrawPrimitiveUP").empty());
}

TEST_F(CanvasRecording, AFullAtlasStartsOverWithoutLosingGlyphsOrBlockingAReset) {
  // Far more glyph pixels than one atlas holds: it is drawn from and
  // started over within the frame, and every glyph still draws.
  std::vector<CanvasTextLayout> texts;
  uint32_t glyphs = 0;
  // Steps of 4 are exact in float, so the loop includes 128 and makes 23 sizes. With 62 characters
  // a size, that is 1426 glyphs.
  for (float size = 40.0f; size <= 128.0f; size += 4.0f) {
    CanvasTextFormat format;
    format.size = size;
    texts.push_back(LayoutCanvasText(CanvasTestFonts(), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                                     format, 0, 0, 0, 0));
    // The expected count comes from the layouts, independently of the canvas, so a glyph dropped
    // at a restart would show as a difference.
    glyphs += uint32_t(texts.back().glyphs.size());
  }
  canvas->Begin(Frame());
  for (const CanvasTextLayout& text : texts) canvas->DrawText(text);
  canvas->FillRect({0, 0, 10, 10}, 0xFFFFFFFF);  // the white corner is back after a restart
  canvas->End();
  EXPECT_EQ(canvas->GetStats().glyphs, glyphs);
  EXPECT_GE(canvas->GetStats().atlasUploads, 2u);
  // Everything here shares one blend mode and the atlas texture, so only a restart can split the
  // batch. Each filling of the atlas is then uploaded once and drawn from once.
  EXPECT_EQ(canvas->GetStats().drawCalls, canvas->GetStats().atlasUploads);
  EXPECT_EQ(canvas->GetStats().triangles, 2 * glyphs + 2);
  // The canvas holds nothing in the default pool: the device can be reset under it.
  EXPECT_EQ(device.Reset(GfxPresentParameters{}), GFX_OK);
}

TEST(CanvasMath, MatricesAndColourTransformsCompose) {
  // The right-hand matrix applies first: (1, 1) is scaled to (2, 3) and then moved to (12, 23).
  // The other order would give (22, 63).
  CanvasMatrix m = CanvasMatrix::Translation(10, 20) * CanvasMatrix::Scale(2, 3);
  float x, y;
  m.Apply(1, 1, &x, &y);
  EXPECT_FLOAT_EQ(x, 12.0f);
  EXPECT_FLOAT_EQ(y, 23.0f);
  CanvasMatrix r = CanvasMatrix::Rotation(90);
  r.Apply(1, 0, &x, &y);
  EXPECT_NEAR(x, 0.0f, 1e-6f);
  EXPECT_NEAR(y, 1.0f, 1e-6f);  // clockwise on a y-down screen
  CanvasColorTransform outer;
  outer.multiply[0] = 0.5f;
  outer.add[0] = 0.25f;
  CanvasColorTransform inner;
  inner.add[0] = 0.5f;
  // As with matrices, the right-hand transform applies first. The inner 0.5 is halved by the outer
  // multiply before 0.25 is added, which makes 0.5; the reverse order would add up to 0.75.
  CanvasColorTransform both = outer * inner;  // (c + 0.5) * 0.5 + 0.25
  EXPECT_FLOAT_EQ(both.multiply[0], 0.5f);
  EXPECT_FLOAT_EQ(both.add[0], 0.5f);
}

// --- Fonts -------------------------------------------------------------------

TEST(CanvasFonts, TheMapFindsFilesByNameAndStyle) {
  CanvasFontLibrary& fonts = CanvasTestFonts();
  // Compares the file name alone, so the result does not depend on the directory the test data
  // lies in.
  auto file = [&](const char* name, bool bold) {
    return std::filesystem::path(fonts.GetFontFile(fonts.FindFont(name, {bold, false}))).filename().string();
  };
  EXPECT_EQ(file("$NormalFont", false), "DejaVuSans.ttf");
  EXPECT_EQ(file("$normalfont", true), "DejaVuSans-Bold.ttf");  // names are case-blind
  EXPECT_EQ(file("$FixedFont", false), "DejaVuSansMono.ttf");
  EXPECT_EQ(file("No Such Font", false), "DejaVuSans.ttf");      // the default entry
  // An italic without a file of its own is a face of its own (slanted).
  CanvasFontId regular = fonts.FindFont("$NormalFont", {false, false});
  CanvasFontId italic = fonts.FindFont("$NormalFont", {false, true});
  EXPECT_NE(italic, regular);
  EXPECT_EQ(fonts.GetFontFile(italic), fonts.GetFontFile(regular));
}

TEST(CanvasFonts, BadMapsAreRefusedWithTheLineAndKeepTheOldMapping) {
  const std::string path = testing::TempDir() + "canvas_fonts_bad.txt";
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"default DejaVuSans.ttf\n", ":1: expected"},
      {"# fine\n = DejaVuSans.ttf\n", ":2: the entry names no font"},
      {"default =\n", ":1: the entry names no file"},
      {"default = NoSuchFont.ttf\n", "not found"},
      {"default = fonts.txt\n", "not a font"},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << c.text;
    CanvasFontLibrary fonts;
    std::string error;
    // Each round begins with a library that already holds the good map, since the test is about
    // more than the refusal: the failed load must leave that mapping in place.
    ASSERT_TRUE(fonts.LoadFontMap(CanvasTestFontMap(), &error)) << error;
    // Puts a file that exists but is no font beside the bad map, for the last case to name.
    // Without it that case would fail as "not found" and never reach the check of the file's
    // contents.
    std::filesystem::copy_file(CanvasTestFontMap(), testing::TempDir() + "fonts.txt",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_FALSE(fonts.LoadFontMap(path, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(fonts.FindFont("$TitleFont", {}), 0u) << "the earlier mapping is kept";
  }
  std::remove(path.c_str());
  // A caller that does not want the message may pass null for it, even when loading fails.
  EXPECT_FALSE(CanvasFontLibrary().LoadFontMap(testing::TempDir() + "no_such_map.txt", nullptr));
}

TEST(CanvasFonts, GlyphsHaveInkOfTheirOwnShape) {
  // Legible glyphs, not boxes: each letter's coverage differs from the
  // others' and from the missing-glyph box.
  CanvasFontLibrary& fonts = CanvasTestFonts();
  CanvasFontId font = fonts.FindFont("default", {});
  std::vector<std::vector<uint8_t>> seen;
  for (char32_t c : {U'A', U'B', U'O', U'i', U'x', U'7'}) {
    CanvasGlyphMetrics glyph = fonts.GetGlyph(font, 24.0f, c);
    // Glyph index 0 is the font's missing-glyph box, so a letter that gets it has no shape of its
    // own.
    ASSERT_NE(glyph.glyphIndex, 0u);
    EXPECT_GT(glyph.advance, 3.0f);
    CanvasGlyphBitmap bitmap;
    ASSERT_TRUE(fonts.RenderGlyph(font, 24.0f, glyph.glyphIndex, &bitmap));
    uint32_t ink = 0;
    // Counts pixels more than half covered. The lower bound rules out blank glyphs and the upper
    // one solid blocks: a 10 x 18 bitmap has 180 pixels and must stay below 162.
    for (uint8_t v : bitmap.coverage) ink += v > 128;
    EXPECT_GT(ink, 10u);
    EXPECT_LT(ink, bitmap.width * bitmap.height * 9 / 10) << "a filled box";
    for (const auto& other : seen) EXPECT_NE(other, bitmap.coverage);
    seen.push_back(bitmap.coverage);
  }
  // A private-use code point that the font has no glyph for, so the lookup must fall back to index
  // 0.
  EXPECT_EQ(fonts.GetGlyph(font, 24.0f, U'\U0010FFFD').glyphIndex, 0u);
}

// --- Layout ------------------------------------------------------------------

std::string CanvasTestCharacters(const CanvasTextLayout& layout, const CanvasTextLine& line) {
  std::string out;
  for (uint32_t i = 0; i < line.glyphCount; ++i) {
    uint32_t c = layout.glyphs[line.firstGlyph + i].character;
    out.push_back(c < 0x80 ? char(c) : '?');
  }
  return out;
}

TEST(CanvasLayout, LinesWrapAtSpacesAndAlign) {
  CanvasFontLibrary& fonts = CanvasTestFonts();
  CanvasTextFormat format;
  format.size = 20.0f;
  const std::string text = "Quick race in the city";
  // A box width of 0 means no wrapping, which measures the text on one line. Sixty per cent of
  // that is too narrow for one line yet enough for two.
  const float full = LayoutCanvasText(fonts, text, format, 0, 0, 0, 0).textWidth;
  ASSERT_GT(full, 100.0f);
  const float width = full * 0.6f;
  for (CanvasAlign align : {CanvasAlign::Left, CanvasAlign::Center, CanvasAlign::Right}) {
    format.align = align;
    CanvasTextLayout layout = LayoutCanvasText(fonts, text, format, 5, 7, width, 100);
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_EQ(CanvasTestCharacters(layout, layout.lines[0]), "Quickrace");
    EXPECT_EQ(CanvasTestCharacters(layout, layout.lines[1]), "inthecity");
    for (const CanvasTextLine& line : layout.lines) {
      EXPECT_LE(line.width, width);
      // Line positions count from the box's left edge, so the box's own x of 5 is not part of
      // them. In a box 200 wide, a line of 120 starts at 0, 40 or 80.
      const float expected = align == CanvasAlign::Left ? 0.0f
                             : align == CanvasAlign::Center ? (width - line.width) / 2 : width - line.width;
      EXPECT_NEAR(line.x, expected, 1e-3f);
    }
    EXPECT_FLOAT_EQ(layout.boxX, 5.0f);
    EXPECT_GT(layout.lines[1].baseline, layout.lines[0].baseline);
    EXPECT_NEAR(layout.textHeight, 2 * (layout.lines[0].ascent + layout.lines[0].descent), 1e-3f);
  }
  // A word longer than the line breaks inside itself; no wrap keeps one line.
  CanvasTextLayout narrow = LayoutCanvasText(fonts, "Demolition", format, 0, 0, 30, 100);
  EXPECT_GT(narrow.lines.size(), 2u);
  format.wordWrap = false;
  EXPECT_EQ(LayoutCanvasText(fonts, text, format, 0, 0, width, 100).lines.size(), 1u);
}

// Attributes nest and are undone by the closing tag: C takes size 32 and red from the font tag
// around its bold tag, while D returns to the format's 16 and black. Tag and attribute names work
// in either case, with single or double quotes.
TEST(CanvasLayout, HtmlSetsFontsColoursBreaksAndAlignment) {
  CanvasFontLibrary& fonts = CanvasTestFonts();
  CanvasTextFormat format;
  format.size = 16.0f;
  format.color = 0xFF000000u;
  CanvasTextLayout layout = LayoutCanvasHtml(
      fonts,
      "<p align=\"right\">A<font color=\"#ff0000\" size=\"32\">B<b>C</b></font>D</p>"
      "<P ALIGN='center'>E<br>F&lt;&amp;&#65;&#x42;&quot;<blink>G</blink> 1<2</p>",
      format, 0, 0, 400, 200);
  // The end of one paragraph and the start of the next make one break between them, not an empty
  // line, and the last closing tag adds none. The third line comes from the <br>.
  ASSERT_EQ(layout.lines.size(), 3u);
  EXPECT_EQ(CanvasTestCharacters(layout, layout.lines[0]), "ABCD");
  EXPECT_EQ(CanvasTestCharacters(layout, layout.lines[1]), "E");
  // An unknown tag is dropped but its text stays, and a '<' followed by a digit opens no tag. The
  // numeric entities are decimal 65 for A and hexadecimal 42 for B.
  EXPECT_EQ(CanvasTestCharacters(layout, layout.lines[2]), "F<&AB\"G1<2");
  EXPECT_NEAR(layout.lines[0].x + layout.lines[0].width, 400.0f, 1e-3f);
  EXPECT_NEAR(layout.lines[1].x, (400.0f - layout.lines[1].width) / 2, 1e-3f);
  const auto& g = layout.glyphs;
  EXPECT_EQ(g[0].color, 0xFF000000u);
  EXPECT_EQ(g[1].color, 0xFFFF0000u);  // the alpha stays the format's
  EXPECT_EQ(g[1].size, 32.0f);
  EXPECT_EQ(g[2].size, 32.0f);
  EXPECT_EQ(g[3].size, 16.0f);
  EXPECT_EQ(g[3].color, 0xFF000000u);
  EXPECT_EQ(fonts.GetFontFile(g[2].font).find("Bold") != std::string::npos, true);
  EXPECT_EQ(fonts.GetFontFile(g[1].font).find("Bold"), std::string::npos);
  // The first line is as tall as its largest size.
  EXPECT_GT(layout.lines[0].ascent, fonts.GetLineMetrics(g[0].font, 16.0f).ascent * 1.5f);
}

TEST(CanvasLayout, OutsideTextEscapedIntoHtmlStaysText) {
  CanvasFontLibrary& fonts = CanvasTestFonts();
  const std::string name = "<b>Bob</b> & \"Co\" <br>";
  // Only the outside name is escaped. Its tags must then neither set bold nor break the line,
  // which is why a single line is expected although the name contains "<br>".
  const std::string html = "Driver: " + CanvasEscapeHtml(name);
  EXPECT_EQ(CanvasHtmlToPlain(html), "Driver: " + name);
  CanvasTextLayout layout = LayoutCanvasHtml(fonts, html, CanvasTextFormat{}, 0, 0, 0, 0);
  ASSERT_EQ(layout.lines.size(), 1u);
  EXPECT_EQ(CanvasTestCharacters(layout, layout.lines[0]), "Driver:<b>Bob</b>&\"Co\"<br>");
  // Here <br> turns into a newline, while the paragraph tags vanish without adding one.
  EXPECT_EQ(CanvasHtmlToPlain("a<br>b<p>c</p>"), "a\nbc");
}

TEST(CanvasLayout, EntitiesOfNoCharacterReadAsReplacementsAndTheTextGoesOn) {
  // "&#0;" once stopped the parser in place (it spun on the entity).
  for (const char* entity : {"&#0;", "&#xD800;", "&#1114112;", "&#x110000;"}) {
    // The four entities stand for zero, a lone surrogate, and the first value past the last code
    // point 0x10FFFF, written in decimal and in hexadecimal.
    const std::string html = std::string("a") + entity + "b";
    CanvasTextLayout layout = LayoutCanvasHtml(CanvasTestFonts(), html, CanvasTextFormat{}, 0, 0, 0, 0);
    ASSERT_EQ(layout.glyphs.size(), 3u) << entity;
    EXPECT_EQ(layout.glyphs[1].character, 0xFFFDu) << entity;
    // The b directly after the replacement shows that the entity was consumed whole, semicolon
    // included.
    EXPECT_EQ(layout.glyphs[2].character, uint32_t('b')) << entity;
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the \xBD escape.
    EXPECT_EQ(CanvasHtmlToPlain(html), "a\xEF\xBF\xBD" "b") << entity;
  }
}

TEST(CanvasLayout, PlainTextBreaksAtNewlinesAndDecodesUtf8) {
  CanvasFontLibrary& fonts = CanvasTestFonts();
  CanvasTextFormat format;
  // CR LF counts as one break. Byte FF is never valid in UTF-8, and C3 needs a continuation byte
  // that '(' is not, so each becomes its own replacement and the '(' survives. The lines hold 4,
  // 6, 0 and 3 glyphs.
  CanvasTextLayout layout = LayoutCanvasText(fonts, "Caf\xC3\xA9\r\nbad\xFF\xC3(\n\nend", format, 0, 0, 0, 0);
  ASSERT_EQ(layout.lines.size(), 4u);
  EXPECT_EQ(layout.glyphs[3].character, 0xE9u);
  EXPECT_EQ(CanvasTestCharacters(layout, layout.lines[1]), "bad?" "?(");
  EXPECT_EQ(layout.glyphs[7].character, 0xFFFDu);
  EXPECT_EQ(layout.lines[2].glyphCount, 0u);
  format.multiline = false;
  EXPECT_EQ(LayoutCanvasText(fonts, "a\nb", format, 0, 0, 0, 0).lines.size(), 1u);
  // Even empty text yields one line, so a layout made from it still has a first line to read.
  EXPECT_EQ(LayoutCanvasText(fonts, "", format, 0, 0, 0, 0).lines.size(), 1u);
}

}  // namespace

namespace {

// A decoder of the engine's that reads files ending ".raw" (width, height,
// then BGRA) and declines the rest.
bool CanvasTestRawDecoder(const std::string& path, const std::vector<uint8_t>& bytes, CanvasPixels* out,
                          std::string* error) {
  // Returning false with the error untouched means that the file is not this decoder's, and
  // decoding goes on to PNG. Returning false with the error set refuses the file for good.
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".raw") != 0) return false;
  // The length is tested before the two size bytes are read. The size must match exactly: a 1 x 1
  // image takes 2 + 4 = 6 bytes, and extra bytes are refused as well.
  if (bytes.size() < 2 || bytes.size() != 2 + size_t(bytes[0]) * bytes[1] * 4) {
    *error = path + ": truncated raw image";
    return false;
  }
  out->width = bytes[0];
  out->height = bytes[1];
  out->bgra.assign(bytes.begin() + 2, bytes.end());
  return true;
}

TEST(CanvasImages, BytesDecodeAsPngOrThroughTheEnginesDecoderAndBadOnesAreNamed) {
  const std::string path = testing::TempDir() + "canvas_image.png";
  // Four different pixels, one of them half transparent, so that swapped channels, swapped rows or
  // colours multiplied by alpha would all show in the byte comparison.
  const uint8_t bgra[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128};
  ASSERT_TRUE(WritePng(path.c_str(), bgra, 2, 2));
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  CanvasPixels pixels;
  std::string error;
  ASSERT_TRUE(DecodeCanvasImage("menu/a.png", png, &pixels, &error)) << error;
  EXPECT_EQ(pixels.width, 2u);
  EXPECT_EQ(std::vector<uint8_t>(pixels.bgra.begin(), pixels.bgra.end()), std::vector<uint8_t>(bgra, bgra + 16));
  // Garbage and a cut PNG are refused with the file's name.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>(png.begin(), png.begin() + 40)}) {
    // The cut copy keeps the PNG signature and header, 33 bytes together, and ends inside the next
    // chunk, so it is recognised as a PNG before it fails.
    EXPECT_FALSE(DecodeCanvasImage("menu/bad.png", bad, &pixels, &error));
    EXPECT_NE(error.find("menu/bad.png"), std::string::npos) << error;
  }
  // The decoder is set for the whole program, not for one call, so the test must set it back to
  // null at its end or later decodes would pass through it.
  SetCanvasImageDecoder(&CanvasTestRawDecoder);
  EXPECT_TRUE(DecodeCanvasImage("x.raw", {1, 1, 1, 2, 3, 4}, &pixels, &error));
  EXPECT_EQ(pixels.bgra, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(DecodeCanvasImage("x.raw", {1, 1, 1}, &pixels, &error));
  EXPECT_EQ(error, "x.raw: truncated raw image");
  EXPECT_TRUE(DecodeCanvasImage("menu/a.png", png, &pixels, &error)) << "declined files go on to PNG";
  SetCanvasImageDecoder(nullptr);
}

}  // namespace
