// One menu-like frame through the menu kit's canvas on the recording
// graphics layer (logging off: it counts calls), beside its peer: a plain
// loop that writes the same quads and glyph quads (their placement and
// atlas cells worked out beforehand) into one vertex array and issues the
// same draws directly, after setting the same device state. Both start from
// laid-out text, as the kit keeps its fields' layouts between frames. "ratio" is the canvas's time over the
// plain loop's; each side's draw calls and quads are reported.

#include <benchmark/benchmark.h>

#include "platform/flash/Canvas.h"
#include "platform/flash/CanvasFont.h"
#include "platform/flash/CanvasText.h"
#include "platform/graphics/RecordingDevice.h"
#include "PlainQuadLoop.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace PLATFORM;
using namespace PLATFORM::FLASH;

struct CanvasBenchMenu {
  std::vector<CanvasTextLayout> labels;
  std::shared_ptr<CanvasImage> images[2];
};

// Twelve panels, two images and twenty labels of about 25 characters (500 glyphs).
void CanvasBenchDrawMenu(Canvas& canvas, const CanvasBenchMenu& menu) {
  CanvasFrame frame;
  frame.viewportWidth = 1280;
  frame.viewportHeight = 720;
  canvas.Begin(frame);
  for (int panel = 0; panel < 12; ++panel)
    canvas.FillRect({40.0f + 80.0f * float(panel % 4), 40.0f + 200.0f * float(panel / 4), 300, 180}, 0xC0203040u);
  for (size_t i = 0; i < menu.labels.size(); ++i) {
    if (i == 10) canvas.DrawImage(menu.images[0], {700, 100, 256, 256});
    canvas.DrawText(menu.labels[i], CanvasMatrix::Translation(0, 0), CanvasColorTransform::Alpha(0.9f));
  }
  canvas.DrawImage(menu.images[1], {700, 400, 256, 128});
  canvas.End();
}

void BM_CanvasMenuFrame(benchmark::State& state) {
  CanvasFontLibrary fonts;
  if (!fonts.LoadFontMap(std::string(KLIB_DATA_DIR) + "/menu/fonts/fonts.txt", nullptr)) {
    state.SkipWithError("no font map");
    return;
  }
  RecordingDevice device;
  device.SetLogging(false);
  Canvas canvas(&device, &fonts);
  CanvasBenchMenu menu;
  const char* words[] = {"Career", "Quick Race", "Multiplayer", "Garage", "Options", "Controls", "Audio", "Video"};
  CanvasTextFormat format;
  format.size = 18.0f;
  for (int i = 0; i < 20; ++i) {
    std::string text = std::string(words[i % 8]) + " - " + words[(i + 3) % 8] + " " + std::to_string(1000 + i);
    while (text.size() < 29) text += "x";
    menu.labels.push_back(LayoutCanvasText(fonts, text, format, 60.0f + 30.0f * float(i % 3), 50.0f + 32.0f * float(i),
                                           600, 30));
  }
  for (auto& image : menu.images) {
    CanvasPixels pixels;
    pixels.width = pixels.height = 64;
    pixels.bgra.assign(64 * 64 * 4, 180);
    image = CanvasImage::FromPixels(std::move(pixels));
  }
  CanvasBenchDrawMenu(canvas, menu);  // rasterises the glyphs, makes the textures
  const uint32_t canvasCalls = canvas.GetStats().drawCalls;
  const uint32_t glyphs = canvas.GetStats().glyphs;

  // The plain loop's quads, in the same order: glyph cells from the same
  // bitmaps the canvas rasterised, textures the canvas's own.
  GfxTexture* atlas = canvas.GetAtlasTexture();
  GfxTexture* imageTexture = device.CreateTexture(64, 64, 1, 0, GFMT_A8R8G8B8, GPOOL_MANAGED);
  std::vector<PlainQuad> quads;
  const float white = 2.0f / 1024.0f;
  for (int panel = 0; panel < 12; ++panel)
    quads.push_back({atlas, 40.0f + 80.0f * float(panel % 4), 40.0f + 200.0f * float(panel / 4),
                     340.0f + 80.0f * float(panel % 4), 220.0f + 200.0f * float(panel / 4), white, white, white,
                     white, {0.125f, 0.19f, 0.25f, 0.75f}});
  float cell = 0.0f;
  for (size_t i = 0; i < menu.labels.size(); ++i) {
    if (i == 10) quads.push_back({imageTexture, 700, 100, 956, 356, 0, 0, 1, 1, {1, 1, 1, 1}});
    const CanvasTextLayout& layout = menu.labels[i];
    for (const CanvasPlacedGlyph& g : layout.glyphs) {
      CanvasGlyphBitmap bitmap;
      fonts.RenderGlyph(g.font, g.size, g.glyphIndex, &bitmap);
      const float x0 = layout.boxX + g.x + float(bitmap.left), y0 = layout.boxY + g.y - float(bitmap.top);
      cell += 0.01f;
      quads.push_back({atlas, x0, y0, x0 + float(bitmap.width), y0 + float(bitmap.height), cell, 0.0f, cell + 0.01f,
                       0.02f, {1, 1, 1, 0.9f}});
    }
  }
  quads.push_back({imageTexture, 700, 400, 956, 528, 0, 0, 1, 1, {1, 1, 1, 1}});
  std::vector<PlainQuadVertex> vertices;
  vertices.reserve(quads.size() * 6);
  uint32_t plainCalls = 0;
  auto plainFrame = [&] { plainCalls = DrawPlainQuads(device, quads, vertices); };

  double canvasSeconds = 0.0, plainSeconds = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    CanvasBenchDrawMenu(canvas, menu);
    auto middle = std::chrono::steady_clock::now();
    plainFrame();
    auto end = std::chrono::steady_clock::now();
    canvasSeconds += std::chrono::duration<double>(middle - start).count();
    plainSeconds += std::chrono::duration<double>(end - middle).count();
  }
  imageTexture->Release();
  const double n = double(state.iterations());
  state.counters["canvas_us"] = canvasSeconds * 1e6 / n;
  state.counters["plain_us"] = plainSeconds * 1e6 / n;
  state.counters["ratio"] = plainSeconds > 0.0 ? canvasSeconds / plainSeconds : 0.0;
  state.counters["glyphs"] = double(glyphs);
  state.counters["quads"] = double(quads.size());
  state.counters["canvas_calls"] = double(canvasCalls);
  state.counters["plain_calls"] = double(plainCalls);
}
BENCHMARK(BM_CanvasMenuFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
