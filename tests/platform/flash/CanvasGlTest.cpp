// The canvas on OpenGL (SDL's offscreen driver on Mesa): text in two sizes,
// an image and a translucent panel, compared with a reference image and
// checked for legible glyphs. The frame is written beside the build as
// "canvas_frame.png".

#include "platform/flash/Canvas.h"
#include "platform/flash/CanvasFont.h"
#include "platform/flash/CanvasText.h"
#include "platform/graphics/Gfx.h"
#include "platform/window/Window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace PLATFORM;
using namespace PLATFORM::FLASH;

namespace {

constexpr uint32_t kCanvasGlWidth = 512, kCanvasGlHeight = 400;  // stage at half size, bars of 20 rows

LRESULT CanvasGlWindowProc(HWND window, uint32_t message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

class CanvasGl : public ::testing::Test {
 protected:
  void SetUp() override {
    window = CreateWindowA("CanvasGlTest", "canvas", &CanvasGlWindowProc, int(kCanvasGlWidth), int(kCanvasGlHeight));
    if (!window) GTEST_SKIP() << "no window";
    GfxPresentParameters parameters;
    parameters.width = kCanvasGlWidth;
    parameters.height = kCanvasGlHeight;
    parameters.verticalSync = false;
    std::string error;
    device = CreateGlDevice(window, parameters, &error);
    if (!device) GTEST_SKIP() << "no OpenGL device: " << error;
    ASSERT_TRUE(fonts.LoadFontMap(std::string(KLIB_TEST_DATA_DIR) + "/menu/fonts/fonts.txt", &error)) << error;
  }
  void TearDown() override {
    canvas.reset();
    delete device;
    if (window) DestroyWindow(window);
  }

  HWND window = nullptr;
  GfxDevice* device = nullptr;
  CanvasFontLibrary fonts;
  std::unique_ptr<Canvas> canvas;
};

// The pixel at stage coordinates (half size, 20 rows down).
const uint8_t* CanvasGlPixel(const std::vector<uint8_t>& bgra, float stageX, float stageY) {
  const uint32_t x = uint32_t(stageX * 0.5f), y = uint32_t(stageY * 0.5f + 20.0f);
  return &bgra[(size_t(y) * kCanvasGlWidth + x) * 4];
}

TEST_F(CanvasGl, AMenuFrameMatchesItsReferenceWithLegibleText) {
  canvas = std::make_unique<Canvas>(device, &fonts);
  ASSERT_TRUE(canvas->IsReady()) << canvas->GetError();

  // A 64 x 64 image: red left half, green right half, blue bottom quarter.
  CanvasPixels pixels;
  pixels.width = pixels.height = 64;
  pixels.bgra.resize(64 * 64 * 4);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = &pixels.bgra[(y * 64 + x) * 4];
      p[0] = y >= 48 ? 255 : 0;
      p[1] = y < 48 && x >= 32 ? 255 : 0;
      p[2] = y < 48 && x < 32 ? 255 : 0;
      p[3] = 255;
    }
  auto image = CanvasImage::FromPixels(std::move(pixels));

  CanvasTextFormat small;
  small.size = 36.0f;
  small.color = 0xFFFFFFFFu;
  CanvasTextLayout title = LayoutCanvasText(fonts, "SWAMP", small, 60, 60, 600, 60);
  CanvasTextFormat large = small;
  large.size = 72.0f;
  large.bold = true;
  large.color = 0xFFFFD040u;
  CanvasTextLayout heading = LayoutCanvasHtml(fonts, "Derby <font color=\"#40C0FF\">4x4</font>", large, 60, 160, 700, 100);

  device->BeginScene();
  device->Clear(GCLEAR_TARGET, 0xFF000040u, 1.0f, 0);
  CanvasFrame frame;
  frame.viewportWidth = kCanvasGlWidth;
  frame.viewportHeight = kCanvasGlHeight;
  canvas->Begin(frame);
  canvas->DrawImage(image, {640, 320, 256, 256});
  canvas->DrawText(title);
  canvas->DrawText(heading);
  // A half-transparent white panel over the image's lower left and the background.
  canvas->FillRect({560, 480, 200, 200}, 0x80FFFFFFu);
  canvas->End();
  device->EndScene();
  EXPECT_LE(canvas->GetStats().drawCalls, 4u);

  std::vector<uint8_t> shot;
  uint32_t w = 0, h = 0;
  GfxSurface* back = device->GetBackBuffer();
  ASSERT_TRUE(device->ReadPixels(back, &shot, &w, &h));
  back->Release();
  ASSERT_EQ(w, kCanvasGlWidth);
  ASSERT_EQ(h, kCanvasGlHeight);
  ASSERT_TRUE(WritePng("canvas_frame.png", shot.data(), w, h));

  // The image where it was put, its halves in their colours (BGRA).
  const uint8_t* red = CanvasGlPixel(shot, 700, 400);
  EXPECT_GT(red[2], 240);
  EXPECT_LT(red[1], 16);
  const uint8_t* green = CanvasGlPixel(shot, 850, 400);
  EXPECT_GT(green[1], 240);
  EXPECT_LT(green[2], 16);
  // The panel: half white over the background, and over the image's blue.
  const uint8_t* overBackground = CanvasGlPixel(shot, 600, 650);
  EXPECT_NEAR(overBackground[0], (64 + 255) / 2, 4);
  EXPECT_NEAR(overBackground[2], 255 / 2, 4);
  const uint8_t* overBlue = CanvasGlPixel(shot, 700, 560);
  EXPECT_NEAR(overBlue[0], 255, 4);
  EXPECT_NEAR(overBlue[1], 255 / 2, 4);
  // The bars above and below the stage keep the clear colour.
  EXPECT_EQ(shot[(5 * kCanvasGlWidth + 256) * 4 + 0], 0x40);

  // Legible text: every letter leaves ink in its own cell, and no two
  // letters leave the same amount (boxes would).
  for (const CanvasTextLayout* layout : {&title, &heading}) {
    std::set<uint32_t> inks;
    for (size_t i = 0; i < layout->glyphs.size(); ++i) {
      const CanvasPlacedGlyph& g = layout->glyphs[i];
      const float left = layout->boxX + g.x;
      const float right = i + 1 < layout->glyphs.size() ? layout->boxX + layout->glyphs[i + 1].x : left + g.size * 0.7f;
      uint32_t ink = 0;
      for (float y = layout->boxY + g.y - g.size; y < layout->boxY + g.y; y += 2.0f)
        for (float x = left; x < right; x += 2.0f) {
          const uint8_t* p = CanvasGlPixel(shot, x, y);
          ink += p[1] > 128;
        }
      EXPECT_GT(ink, 3u) << "no ink for character " << g.character;
      inks.insert(ink);
    }
    EXPECT_GE(inks.size(), layout->glyphs.size() - 1) << "letters alike";
  }

  // Against the reference: each channel within 12, at most 0.5 % of the pixels beyond.
  std::vector<uint8_t> reference;
  uint32_t rw = 0, rh = 0;
  const std::string path = std::string(KLIB_TEST_DATA_DIR) + "/../tests/platform/flash/reference/canvas_frame.png";
  ASSERT_TRUE(ReadPng(path.c_str(), &reference, &rw, &rh)) << path;
  ASSERT_EQ(rw, w);
  ASSERT_EQ(rh, h);
  uint32_t off = 0;
  for (size_t i = 0; i + 3 < shot.size(); i += 4)
    for (size_t c = 0; c < 3; ++c)
      if (std::abs(int(shot[i + c]) - int(reference[i + c])) > 12) {
        ++off;
        break;
      }
  EXPECT_LE(off, w * h / 200) << "pixels off the reference: " << off;
}

// Kept glyph quads draw what a draw without them draws: when kept, after
// the atlas started over (their cells now hold other glyphs), and at another
// scale (their glyphs rasterised at another size).
TEST_F(CanvasGl, KeptGlyphQuadsDrawTheSamePixelsAsLookingGlyphsUp) {
  canvas = std::make_unique<Canvas>(device, &fonts);
  ASSERT_TRUE(canvas->IsReady()) << canvas->GetError();
  CanvasTextFormat format;
  format.size = 36.0f;
  const CanvasTextLayout text =
      LayoutCanvasHtml(fonts, "Derby <font color=\"#40C0FF\">4x4</font> swamp", format, 60, 60, 900, 60);
  CanvasFrame frame;
  frame.viewportWidth = kCanvasGlWidth;
  frame.viewportHeight = kCanvasGlHeight;
  auto shoot = [&](const CanvasMatrix& matrix, CanvasTextQuads* quads) {
    device->BeginScene();
    device->Clear(GCLEAR_TARGET, 0xFF000040u, 1.0f, 0);
    canvas->Begin(frame);
    canvas->DrawText(text, matrix, {}, CanvasBlend::Normal, quads);
    canvas->End();
    device->EndScene();
    std::vector<uint8_t> shot;
    uint32_t w = 0, h = 0;
    GfxSurface* back = device->GetBackBuffer();
    EXPECT_TRUE(device->ReadPixels(back, &shot, &w, &h));
    back->Release();
    return shot;
  };
  // Pixels whose colour differs by more than a rounding step.
  auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return a.size() + b.size();
    size_t off = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4)
      for (size_t c = 0; c < 3; ++c)
        if (std::abs(int(a[i + c]) - int(b[i + c])) > 2) {
          ++off;
          break;
        }
    return off;
  };
  // Enough glyphs of many sizes to fill the atlas: it starts over.
  auto restartAtlas = [&] {
    canvas->Begin(frame);
    CanvasTextFormat big;
    for (big.size = 40.0f; big.size <= 248.0f; big.size += 8.0f)
      canvas->DrawText(LayoutCanvasText(fonts, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", big, 0, 0, 0, 0));
    canvas->End();
    EXPECT_GE(canvas->GetStats().atlasUploads, 2u) << "the atlas did not start over";
  };

  const CanvasMatrix none;
  const std::vector<uint8_t> looked = shoot(none, nullptr);
  CanvasTextQuads quads;
  EXPECT_EQ(differing(shoot(none, &quads), looked), 0u) << "while making them";
  EXPECT_NE(quads.canvas, 0u);
  EXPECT_EQ(differing(shoot(none, &quads), looked), 0u) << "kept";

  restartAtlas();
  const std::vector<uint8_t> afterRestart = shoot(none, nullptr);
  EXPECT_EQ(differing(afterRestart, looked), 0u) << "the atlas's new cells";
  restartAtlas();
  EXPECT_EQ(differing(shoot(none, &quads), afterRestart), 0u) << "kept over an atlas restart";

  const CanvasMatrix larger = CanvasMatrix::Scale(1.5f, 1.5f);
  const std::vector<uint8_t> largerLooked = shoot(larger, nullptr);
  EXPECT_EQ(differing(shoot(larger, &quads), largerLooked), 0u) << "kept from another scale";
  EXPECT_EQ(differing(shoot(larger, &quads), largerLooked), 0u) << "kept at the new scale";
}

}  // namespace
