// The canvas renderer finds a text's layout by the text's place in the last
// movie before it looks the layout up by key: movies that take turns on one
// renderer, or a text that changes in place, still draw their own layouts.

#include "platform/flash/CanvasKit.h"
#include "platform/graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PLATFORM;
using namespace PLATFORM::FLASH;

namespace {

// The triangles of each draw call of the last movie.
std::vector<std::string> CanvasKitRecentDraws(const RecordingDevice& device) {
  std::vector<std::string> draws;
  for (const std::string& line : device.GetLog())
    if (line.rfind("DrawPrimitiveUP", 0) == 0) draws.push_back(line);
  return draws;
}

TEST(CanvasKitRecent, MoviesTakingTurnsAndChangedTextsDrawTheirOwnLayouts) {
  CanvasFontLibrary fonts;
  std::string error;
  ASSERT_TRUE(fonts.LoadFontMap(std::string(KLIB_TEST_DATA_DIR) + "/menu/fonts/fonts.txt", &error)) << error;
  RecordingDevice device;
  Canvas canvas(&device, &fonts);
  CanvasKitRenderer renderer(&canvas, &fonts);
  renderer.SetViewport(0, 0, 1024, 720);

  KIT::KitDrawCommand text;
  text.kind = KIT::KitDrawCommand::Kind::Text;
  text.font = "$NormalFont";
  text.fontSize = 20;
  // Letters only, so that each draws one glyph: two triangles.
  auto draw = [&](const std::vector<std::string>& texts, float size = 20) {
    device.ClearLog();
    renderer.BeginMovie(1024, 720, 0);
    for (const std::string& t : texts) {
      text.text = t;
      text.fontSize = size;
      renderer.DrawText(KIT::KitMatrix(), 400, 40, text);
    }
    renderer.EndMovie();
    return CanvasKitRecentDraws(device);
  };
  auto triangles = [](size_t glyphs) {
    return std::vector<std::string>{"DrawPrimitiveUP 4 " + std::to_string(2 * glyphs) + " 48"};
  };

  struct Case {
    const char* what;
    std::vector<std::string> texts;
    float size;
    size_t glyphs;
  };
  const Case cases[] = {
      {"first movie", {"Start", "Options"}, 20, 12},
      {"second movie, other texts at the same places", {"Quit", "Back", "Help"}, 20, 12},
      {"first movie again", {"Start", "Options"}, 20, 12},
      {"a text changed in place", {"Start", "Garage"}, 20, 11},
      {"texts swapped", {"Garage", "Start"}, 20, 11},
      {"a longer text of the same start", {"Startline", "Start"}, 20, 14},
      {"same texts, another size", {"Startline", "Start"}, 30, 14},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draw(c.texts, c.size), triangles(c.glyphs)) << c.what;
  }
  // Each distinct text and size laid out once.
  EXPECT_EQ(renderer.GetLayoutCount(), 9u);
  // Layouts let go after a few hundred movies are made again, not read from a stale place.
  for (int movie = 0; movie < 400; ++movie) draw({});
  EXPECT_EQ(renderer.GetCachedLayoutCount(), 0u);
  EXPECT_EQ(draw({"Start", "Options"}), triangles(12));
  EXPECT_EQ(renderer.GetLayoutCount(), 11u);
}

}  // namespace
