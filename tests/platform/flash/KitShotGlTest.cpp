// A movie of ours on OpenGL (SDL's offscreen driver on Mesa), the way a menu
// reaches the screen: loaded through the kit's loader, advanced, a list row
// focused by a key, captured into a draw list and replayed through the
// canvas into the device. The frame is compared with a reference image and
// its text checked for legible glyphs; it is written beside the build as
// "kit_shot_frame.png".

#include "platform/flash/Canvas.h"
#include "platform/flash/CanvasFont.h"
#include "platform/flash/CanvasKit.h"
#include "platform/flash/CanvasText.h"
#include "platform/flash/KitMovie.h"
#include "platform/flash/KitTestSupport.h"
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

// The stage at its own size: one pixel per stage unit.
constexpr uint32_t kKitShotWidth = 1024, kKitShotHeight = 720;

LRESULT KitShotWindowProc(HWND window, uint32_t message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

class KitShotGl : public ::testing::Test {
 protected:
  void SetUp() override {
    window = CreateWindowA("KitShotGlTest", "kit", &KitShotWindowProc, int(kKitShotWidth), int(kKitShotHeight));
    if (!window) GTEST_SKIP() << "no window";
    GfxPresentParameters parameters;
    parameters.width = kKitShotWidth;
    parameters.height = kKitShotHeight;
    parameters.verticalSync = false;
    std::string error;
    device = CreateGlDevice(window, parameters, &error);
    if (!device) GTEST_SKIP() << "no OpenGL device: " << error;
    ASSERT_TRUE(fonts.LoadFontMap(std::string(KLIB_TEST_DATA_DIR) + "/menu/fonts/fonts.txt", &error)) << error;
  }
  void TearDown() override {
    renderer.reset();
    canvas.reset();
    delete device;
    if (window) DestroyWindow(window);
  }

  HWND window = nullptr;
  GfxDevice* device = nullptr;
  CanvasFontLibrary fonts;
  std::unique_ptr<Canvas> canvas;
  std::unique_ptr<CanvasKitRenderer> renderer;
};

const uint8_t* KitShotPixel(const std::vector<uint8_t>& bgra, float stageX, float stageY) {
  return &bgra[(size_t(stageY) * kKitShotWidth + size_t(stageX)) * 4];
}

// `over` (0xRRGGBB) under a fill of `argb`, as normal blending gives it; BGRA order.
void KitShotExpectBlend(const uint8_t* pixel, uint32_t argb, uint32_t over, const char* what) {
  const float a = float(argb >> 24) / 255.0f;
  for (int c = 0; c < 3; ++c) {
    const float fill = float((argb >> (8 * c)) & 0xFF), under = float((over >> (8 * c)) & 0xFF);
    EXPECT_NEAR(pixel[c], fill * a + under * (1.0f - a), 4.0f) << what << ", channel " << c;
  }
}

// The same layout the renderer makes for a text command (CanvasKitRenderer::DrawText).
CanvasTextLayout KitShotLayout(const CanvasFontLibrary& fonts, const KIT::KitDrawCommand& text) {
  const CanvasTextFormat format = CanvasKitTextFormat(text);
  const float x = text.matrix.tx, y = text.matrix.ty;
  return text.html ? LayoutCanvasHtml(fonts, text.text, format, x, y, text.width, text.height)
                   : LayoutCanvasText(fonts, text.text, format, x, y, text.width, text.height);
}

TEST_F(KitShotGl, AMenuMovieThroughTheKitMatchesItsReferenceWithLegibleText) {
  // The movie, loaded through the kit's loader from the data folder; its
  // image made by the canvas's image creator.
  auto opener = std::make_shared<KITTEST::KitTestOpener>();
  opener->folder = KLIB_TEST_DATA_DIR;
  auto log = std::make_shared<KITTEST::KitTestLog>();
  KIT::KitLoader loader;
  loader.SetFileOpener(opener);
  loader.SetLog(log);
  loader.SetImageCreator(std::make_shared<CanvasKitImageCreator>());
  std::string error;
  std::shared_ptr<KIT::KitMovieDef> def = loader.CreateMovie("menu/test/shot.xml", &error);
  ASSERT_TRUE(def) << error;
  std::unique_ptr<KIT::KitMovie> movie = def->CreateInstance();
  movie->Advance(0);
  ASSERT_TRUE(movie->IsStarted()) << movie->GetLastError();
  movie->Advance(1.0 / 30.0);
  EXPECT_TRUE(log->messages.empty()) << log->messages.front();

  // The second row focused: the list takes the focus and a key moves it down.
  movie->SetMovieFocused(true);
  KIT::KitValue list;
  ASSERT_TRUE(movie->GetVariable("menu.list", &list));
  ASSERT_TRUE(movie->SetFocus(list));
  EXPECT_TRUE(movie->HandleKey(KIT::kKitKeyDown, true));
  movie->HandleKey(KIT::kKitKeyDown, false);
  KIT::KitValue selected;
  ASSERT_TRUE(movie->GetVariable("menu.list.selectedIndex", &selected));
  EXPECT_EQ(selected.GetNumber(), 1.0);
  movie->Advance(1.0 / 30.0);

  KIT::KitDrawList drawn;
  movie->Capture(&drawn);
  std::vector<const KIT::KitDrawCommand*> texts;
  for (const KIT::KitDrawCommand& c : drawn.commands)
    if (c.kind == KIT::KitDrawCommand::Kind::Text) texts.push_back(&c);
  // Title, the line below it and the list's five rows.
  ASSERT_EQ(texts.size(), 7u);

  canvas = std::make_unique<Canvas>(device, &fonts);
  ASSERT_TRUE(canvas->IsReady()) << canvas->GetError();
  renderer = std::make_unique<CanvasKitRenderer>(canvas.get(), &fonts);
  renderer->SetViewport(0, 0, kKitShotWidth, kKitShotHeight);
  device->BeginScene();
  device->Clear(GCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  KIT::KitReplay(drawn, *renderer);
  device->EndScene();
  // Background, panel, selection and text share the white texel and the
  // atlas page; the image is the other texture.
  EXPECT_LE(canvas->GetStats().drawCalls, 4u);

  std::vector<uint8_t> shot;
  uint32_t w = 0, h = 0;
  GfxSurface* back = device->GetBackBuffer();
  ASSERT_TRUE(device->ReadPixels(back, &shot, &w, &h));
  back->Release();
  ASSERT_EQ(w, kKitShotWidth);
  ASSERT_EQ(h, kKitShotHeight);
  ASSERT_TRUE(WritePng("kit_shot_frame.png", shot.data(), w, h));

  // The movie's background (0x101828) away from everything.
  const uint8_t* background = KitShotPixel(shot, 300, 650);
  EXPECT_NEAR(background[0], 0x28, 2);
  EXPECT_NEAR(background[1], 0x18, 2);
  EXPECT_NEAR(background[2], 0x10, 2);
  // The image's upper quadrants where the panel leaves them: red, green.
  const uint8_t* red = KitShotPixel(shot, 800, 100);
  EXPECT_GT(red[2], 200);
  EXPECT_LT(red[1], 64);
  const uint8_t* green = KitShotPixel(shot, 920, 100);
  EXPECT_GT(green[1], 180);
  EXPECT_LT(green[2], 64);
  // The translucent panel over the background, the image's blue and its white.
  KitShotExpectBlend(KitShotPixel(shot, 600, 480), 0xB0203858u, 0x101828u, "panel over the background");
  KitShotExpectBlend(KitShotPixel(shot, 800, 230), 0xB0203858u, 0x2850E6u, "panel over the image's blue");
  KitShotExpectBlend(KitShotPixel(shot, 920, 230), 0xB0203858u, 0xF0F0F0u, "panel over the image's white");
  // The focused row (the second, 40 rows below the first) in its colour; the first is not.
  KitShotExpectBlend(KitShotPixel(shot, 930, 264), 0xFF3060C0u, 0, "focused row");
  KitShotExpectBlend(KitShotPixel(shot, 750, 224), 0xB0203858u, 0x101828u, "first row");

  // Legible text: every letter leaves ink in its own cell, and letters that
  // differ leave different amounts (boxes would leave the same).
  for (const KIT::KitDrawCommand* text : texts) {
    const CanvasTextLayout layout = KitShotLayout(fonts, *text);
    ASSERT_FALSE(layout.glyphs.empty()) << text->text;
    std::set<uint32_t> inks, letters;
    for (size_t i = 0; i < layout.glyphs.size(); ++i) {
      const CanvasPlacedGlyph& g = layout.glyphs[i];
      if (g.character == ' ') continue;
      const float left = layout.boxX + g.x;
      const float right = i + 1 < layout.glyphs.size() ? layout.boxX + layout.glyphs[i + 1].x : left + g.size * 0.6f;
      uint32_t ink = 0;
      for (float y = layout.boxY + g.y - g.size; y < layout.boxY + g.y; y += 1.0f)
        for (float x = left; x < right; x += 1.0f) ink += KitShotPixel(shot, x, y)[1] > 150;
      EXPECT_GT(ink, 3u) << "no ink for character " << g.character << " of \"" << text->text << "\"";
      inks.insert(ink);
      letters.insert(g.character);
    }
    EXPECT_GE(inks.size() + 1, letters.size()) << "letters alike in \"" << text->text << "\"";
  }

  // Against the reference: each channel within 12, at most 0.5 % of the pixels beyond.
  std::vector<uint8_t> reference;
  uint32_t rw = 0, rh = 0;
  const std::string path = std::string(KLIB_TEST_DATA_DIR) + "/../tests/platform/flash/reference/kit_shot_frame.png";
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

}  // namespace
