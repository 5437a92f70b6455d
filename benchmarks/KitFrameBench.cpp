// One menu frame through the whole UI kit on the recording graphics layer
// (logging off: it counts calls): the benchmark menu movie (twelve
// translucent panels, two images, a title, eight labels, a list of twelve
// rows, a stepper and a slider) advanced by a frame's time, captured into a
// draw list and replayed through the canvas. Its peer is a plain loop that
// writes the same quads and glyph quads (placement and atlas cells worked
// out beforehand from the kit's first frame) into one vertex array and
// issues the same draws directly after setting the same device state. Both
// start from laid-out text and rasterised glyphs, as the kit keeps them
// between frames. "ratio" is the kit's time over the plain loop's; the kit's
// time is also split into advance + capture and replay; each side's draw
// calls and quads are reported.

#include <benchmark/benchmark.h>

#include "SideBySide.h"
#include "platform/flash/Canvas.h"
#include "platform/flash/CanvasFont.h"
#include "platform/flash/CanvasKit.h"
#include "platform/flash/CanvasText.h"
#include "platform/flash/KitMovie.h"
#include "platform/graphics/RecordingDevice.h"
#include "PlainQuadLoop.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace PLATFORM;
using namespace PLATFORM::FLASH;

// The movie's files from the data folder.
class KitFrameBenchFile final : public KIT::KitFile {
 public:
  explicit KitFrameBenchFile(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t GetLength() override { return int64_t(bytes_.size()); }
  int Read(uint8_t* buffer, int count) override {
    const size_t n = std::min(bytes_.size() - at_, size_t(count));
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return int(n);
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

class KitFrameBenchOpener final : public KIT::KitFileOpener {
 public:
  std::unique_ptr<KIT::KitFile> OpenFile(const std::string& path, int) override {
    FILE* f = std::fopen((std::string(KLIB_DATA_DIR) + "/" + path).c_str(), "rb");
    if (!f) return nullptr;
    std::string bytes;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return std::make_unique<KitFrameBenchFile>(std::move(bytes));
  }
};

void KitFrameBenchTint(uint32_t argb, const KIT::KitColorTransform& cx, float out[4]) {
  const float colour[4] = {float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                           float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f};
  for (int i = 0; i < 4; ++i) out[i] = colour[i] * cx.mul[i];
}

void BM_KitMenuFrame(benchmark::State& state) {
  CanvasFontLibrary fonts;
  if (!fonts.LoadFontMap(std::string(KLIB_DATA_DIR) + "/menu/fonts/fonts.txt", nullptr)) {
    state.SkipWithError("no font map");
    return;
  }
  KIT::KitLoader loader;
  loader.SetFileOpener(std::make_shared<KitFrameBenchOpener>());
  loader.SetImageCreator(std::make_shared<CanvasKitImageCreator>());
  std::string error;
  std::shared_ptr<KIT::KitMovieDef> def = loader.CreateMovie("menu/test/frame.xml", &error);
  if (!def) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<KIT::KitMovie> movie = def->CreateInstance();
  movie->Advance(0);
  if (!movie->IsStarted()) {
    state.SkipWithError(movie->GetLastError().c_str());
    return;
  }

  RecordingDevice device;
  device.SetLogging(false);
  Canvas canvas(&device, &fonts);
  CanvasKitRenderer renderer(&canvas, &fonts);
  renderer.SetViewport(0, 0, 1280, 720);
  KIT::KitDrawList list;
  const double frameTime = 1.0 / 60.0;
  auto kitFrame = [&] {
    movie->Advance(frameTime);
    movie->Capture(&list);
    KIT::KitReplay(list, renderer);
  };
  kitFrame();  // lays the text out, rasterises the glyphs, makes the textures
  const uint32_t kitCalls = canvas.GetStats().drawCalls;
  const uint32_t glyphs = canvas.GetStats().glyphs;

  // The plain loop's quads in the kit's order: the background, then each
  // command; glyph cells from the same bitmaps the canvas rasterised.
  GfxTexture* atlas = canvas.GetAtlasTexture();
  std::vector<GfxTexture*> imageTextures;
  std::map<const KIT::KitImage*, GfxTexture*> textureOf;
  std::vector<PlainQuad> quads;
  const float white = 2.0f / 1024.0f;
  const KIT::KitColorTransform none;
  auto solid = [&](float x, float y, float w, float h, uint32_t argb, const KIT::KitColorTransform& cx) {
    PlainQuad q{atlas, x, y, x + w, y + h, white, white, white, white, {}};
    KitFrameBenchTint(argb, cx, q.mul);
    quads.push_back(q);
  };
  solid(0, 0, list.stageWidth, list.stageHeight, list.background, none);
  float cell = 0.0f;
  uint32_t texts = 0;
  for (const KIT::KitDrawCommand& c : list.commands) {
    const float x = c.matrix.tx, y = c.matrix.ty;
    switch (c.kind) {
      case KIT::KitDrawCommand::Kind::Rect:
        solid(x, y, c.width, c.height, c.color, c.cx);
        break;
      case KIT::KitDrawCommand::Kind::Image: {
        GfxTexture*& texture = textureOf[c.image.get()];
        if (!texture) {
          texture = device.CreateTexture(uint32_t(c.image->GetWidth()), uint32_t(c.image->GetHeight()), 1, 0,
                                         GFMT_A8R8G8B8, GPOOL_MANAGED);
          imageTextures.push_back(texture);
        }
        PlainQuad q{texture, x, y, x + c.width, y + c.height, 0, 0, 1, 1, {}};
        KitFrameBenchTint(0xFFFFFFFFu, c.cx, q.mul);
        quads.push_back(q);
        break;
      }
      case KIT::KitDrawCommand::Kind::Text: {
        ++texts;
        const CanvasTextFormat format = CanvasKitTextFormat(c);
        const CanvasTextLayout layout = LayoutCanvasText(fonts, c.text, format, x, y, c.width, c.height);
        for (const CanvasPlacedGlyph& g : layout.glyphs) {
          CanvasGlyphBitmap bitmap;
          fonts.RenderGlyph(g.font, g.size, g.glyphIndex, &bitmap);
          if (bitmap.width == 0 || bitmap.height == 0) continue;
          const float x0 = layout.boxX + g.x + float(bitmap.left), y0 = layout.boxY + g.y - float(bitmap.top);
          cell += 0.01f;
          PlainQuad q{atlas, x0, y0, x0 + float(bitmap.width), y0 + float(bitmap.height), cell, 0.0f,
                              cell + 0.01f, 0.02f, {}};
          KitFrameBenchTint(g.color, c.cx, q.mul);
          quads.push_back(q);
        }
        break;
      }
    }
  }

  // The canvas alone, for the split: the same commands drawn with their
  // layouts made beforehand, as the kit's renderer would find them.
  struct CanvasDraw {
    KIT::KitDrawCommand command;  // a copy: the kit captures into `list` again every frame
    std::shared_ptr<CanvasImage> image;
    CanvasTextLayout layout;
  };
  std::vector<CanvasDraw> canvasDraws;
  for (const KIT::KitDrawCommand& c : list.commands) {
    CanvasDraw draw{c, nullptr, {}};
    if (c.kind == KIT::KitDrawCommand::Kind::Image) {
      if (const auto* image = dynamic_cast<const CanvasKitImage*>(c.image.get())) draw.image = image->GetImage();
    } else if (c.kind == KIT::KitDrawCommand::Kind::Text) {
      draw.layout = LayoutCanvasText(fonts, c.text, CanvasKitTextFormat(c), 0.0f, 0.0f, c.width, c.height);
    }
    canvasDraws.push_back(std::move(draw));
  }
  CanvasFrame canvasFrame;
  canvasFrame.viewportWidth = 1280;
  canvasFrame.viewportHeight = 720;
  auto convert = [](const KIT::KitMatrix& m) { return CanvasMatrix{m.a, m.b, m.c, m.d, m.tx, m.ty}; };
  auto colour = [](const KIT::KitColorTransform& cx) {
    CanvasColorTransform t;
    std::memcpy(t.multiply, cx.mul, sizeof t.multiply);
    std::memcpy(t.add, cx.add, sizeof t.add);
    return t;
  };
  auto canvasOnlyFrame = [&] {
    canvas.Begin(canvasFrame);
    canvas.FillRect({0.0f, 0.0f, list.stageWidth, list.stageHeight}, list.background);
    for (const CanvasDraw& draw : canvasDraws) {
      const KIT::KitDrawCommand& c = draw.command;
      switch (c.kind) {
        case KIT::KitDrawCommand::Kind::Rect:
          canvas.FillRect({0.0f, 0.0f, c.width, c.height}, c.color, convert(c.matrix), colour(c.cx));
          break;
        case KIT::KitDrawCommand::Kind::Image:
          canvas.DrawImage(draw.image, {0.0f, 0.0f, c.width, c.height}, convert(c.matrix), colour(c.cx));
          break;
        case KIT::KitDrawCommand::Kind::Text:
          canvas.DrawText(draw.layout, convert(c.matrix), colour(c.cx));
          break;
      }
    }
    canvas.End();
  };

  std::vector<PlainQuadVertex> vertices;
  vertices.reserve(quads.size() * 6);
  uint32_t plainCalls = 0;
  auto plainFrame = [&] { plainCalls = DrawPlainQuads(device, quads, vertices); };

  // The kit's side split in two: the movie's part (advance, capture) and the replay.
  double movieSeconds = 0.0, replaySeconds = 0.0;
  auto timedKitFrame = [&] {
    const auto start = std::chrono::steady_clock::now();
    movie->Advance(frameTime);
    movie->Capture(&list);
    const auto middle = std::chrono::steady_clock::now();
    KIT::KitReplay(list, renderer);
    const auto end = std::chrono::steady_clock::now();
    movieSeconds += std::chrono::duration<double>(middle - start).count();
    replaySeconds += std::chrono::duration<double>(end - middle).count();
  };
  BENCH::SideBySide sides(state);
  double canvasSeconds = 0.0;
  for (auto _ : state) {
    sides.Run(timedKitFrame, plainFrame);
    const auto start = std::chrono::steady_clock::now();
    canvasOnlyFrame();
    canvasSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  for (GfxTexture* texture : imageTextures) texture->Release();
  sides.Report(1e3, "us", "kit", "peer");
  const double n = double(state.iterations());
  state.counters["kit_movie_us"] = movieSeconds * 1e6 / n;
  state.counters["kit_replay_us"] = replaySeconds * 1e6 / n;
  state.counters["canvas_only_us"] = canvasSeconds * 1e6 / n;
  state.counters["commands"] = double(list.commands.size());
  state.counters["texts"] = double(texts);
  state.counters["glyphs"] = double(glyphs);
  state.counters["quads"] = double(quads.size());
  state.counters["kit_calls"] = double(kitCalls);
  state.counters["plain_calls"] = double(plainCalls);
  state.counters["layouts_made"] = double(renderer.GetLayoutCount());
}
BENCHMARK(BM_KitMenuFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
