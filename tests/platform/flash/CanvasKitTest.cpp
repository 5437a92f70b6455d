// The menu kit's draw commands replayed into the canvas on the recording
// device: one batch per movie, kit images drawn through their canvas images,
// text laid out once while it is drawn unchanged.

#include "platform/flash/CanvasKit.h"
#include "platform/graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PLATFORM;
using namespace PLATFORM::FLASH;

namespace {

class CanvasKitForeignImage final : public KIT::KitImage {
 public:
  int GetWidth() const override { return 1; }
  int GetHeight() const override { return 1; }
};

TEST(CanvasKit, AMovieReplaysIntoOneFrameAndKeepsItsTextLayouts) {
  CanvasFontLibrary fonts;
  std::string error;
  ASSERT_TRUE(fonts.LoadFontMap(std::string(KLIB_TEST_DATA_DIR) + "/menu/fonts/fonts.txt", &error)) << error;
  RecordingDevice device;
  Canvas canvas(&device, &fonts);
  CanvasKitRenderer renderer(&canvas, &fonts);
  renderer.SetViewport(0, 0, 1280, 720);

  CanvasKitImageCreator creator;
  EXPECT_EQ(creator.CreateImage("menu/broken.png", {1, 2, 3}), nullptr);
  EXPECT_NE(creator.GetLastError().find("menu/broken.png"), std::string::npos);
  CanvasPixels pixels;
  pixels.width = pixels.height = 2;
  pixels.bgra.assign(16, 255);
  auto image = std::make_shared<CanvasKitImage>(CanvasImage::FromPixels(pixels));
  EXPECT_EQ(image->GetWidth(), 2);

  KIT::KitDrawCommand label;
  label.kind = KIT::KitDrawCommand::Kind::Text;
  label.text = "<b>Start</b> race";
  label.html = true;
  label.font = "$NormalFont";
  label.fontSize = 20;
  label.align = KIT::KitTextAlign::Center;
  KIT::KitMatrix at;
  at.tx = 100;
  at.ty = 50;
  for (int frame = 0; frame < 3; ++frame) {
    device.ClearLog();
    renderer.BeginMovie(1024, 720, 0xFF102030u);
    renderer.FillRect(at, 200, 40, 0x80FFFFFFu, KIT::KitColorTransform{});
    renderer.DrawText(at, 200, 40, label);
    renderer.DrawImage(at, 32, 32, *image, KIT::KitColorTransform{});
    renderer.DrawImage(at, 32, 32, CanvasKitForeignImage(), KIT::KitColorTransform{});  // not ours: nothing
    renderer.EndMovie();
    // Background, panel and text in one call; the image in another.
    std::vector<std::string> draws;
    for (const std::string& line : device.GetLog())
      if (line.rfind("DrawPrimitiveUP", 0) == 0) draws.push_back(line);
    EXPECT_EQ(draws, (std::vector<std::string>{"DrawPrimitiveUP 4 " + std::to_string(2 * 2 + 2 * 9) + " 48",
                                               "DrawPrimitiveUP 4 2 48"}));
    EXPECT_FLOAT_EQ(canvas.GetStageOffsetX(), 128.0f);
  }
  EXPECT_EQ(renderer.GetLayoutCount(), 1u);
  label.text = "Options";
  renderer.BeginMovie(1024, 720, 0);
  renderer.DrawText(at, 200, 40, label);
  renderer.EndMovie();
  EXPECT_EQ(renderer.GetLayoutCount(), 2u);
  // Layouts not drawn for a few hundred movies are let go.
  for (int movie = 0; movie < 400; ++movie) {
    renderer.BeginMovie(1024, 720, 0);
    renderer.EndMovie();
  }
  EXPECT_EQ(renderer.GetCachedLayoutCount(), 0u);
}

}  // namespace
