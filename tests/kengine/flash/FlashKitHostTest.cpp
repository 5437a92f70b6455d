#include "kengine/flash/FlashKitHost.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../EngineTestSupport.h"
#include "kcore/text/Localization.h"

namespace {

using namespace KFLASH;
namespace KIT = PLATFORM::KIT;

// Movies of the platform kit loaded by the loader through the engine's
// file opener and translator.
class FlashKitHostTest : public enginetest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    char pattern[] = "flash_host_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    Write("languages.dat", "0 English\n");
    Write("language0.dat", "TITLE=Derby\n");
    localization_ = KCORE::Localization::Create();
    ASSERT_TRUE(localization_->Init(root_.c_str()));
    ASSERT_TRUE(localization_->SetLanguage(0));
    KGFxFileOpener::ResetForTests();
    loader_ = std::make_unique<FlashLoader>(std::make_unique<KCORE::LoadingLockerDummy>(), 0, true);
    loader_->ProcessRenderCommands();
  }
  void TearDown() override {
    loader_.reset();
    KCORE::Localization::Release();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    PoolTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(root_ + "/" + name) << text; }
  FlashMovieInstance* Load(const KCORE::ResourceHandle& handle) {
    auto* instance = static_cast<FlashMovieInstance*>(handle.Get());
    for (int i = 0; i < 6 && !instance->IsSettled(); ++i) {
      loader_->Update(nullptr);
      EXPECT_TRUE(loader_->GetTaskManager().WaitIdle(5000));
    }
    return instance;
  }
  // The stand-in kit of a build without the kit's sources loads nothing.
  bool KitIsBuiltIn(FlashMovieInstance* instance) {
    return instance->GetMovie()->GetError().find("not built in") == std::string::npos;
  }

  std::string root_;
  KCORE::Localization* localization_ = nullptr;
  std::unique_ptr<FlashLoader> loader_;
};

TEST_F(FlashKitHostTest, ASwfNameLoadsTheGfxMovieWithItsTextsTranslated) {
  Write("title.gfx",
        "<movie width=\"1024\" height=\"720\" fps=\"30\">\n"
        "  <script src=\"title.lua\"/>\n"
        "  <text name=\"title\" x=\"0\" y=\"0\" width=\"400\" height=\"40\" size=\"20\">$TITLE</text>\n"
        "</movie>\n");
  Write("title.lua", "root.x = 7\n");
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance((root_ + "\\title.swf").c_str(), "", {});
  FlashMovieInstance* instance = Load(handle);
  if (!KitIsBuiltIn(instance)) GTEST_SKIP() << "the menu kit is not built in";
  ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError();
  KIT::KitMovie* movie = FlashKitHostMovie::From(instance->GetMovie()->GetMovie());
  ASSERT_NE(movie, nullptr);
  movie->Advance(0.033, 1);
  double x = 0.0;
  EXPECT_TRUE(instance->GetMovie()->GetMovie()->GetNumber("x", &x));
  EXPECT_EQ(x, 7.0);
  KIT::KitDrawList list;
  movie->Capture(&list);
  bool translated = false;
  for (const KIT::KitDrawCommand& command : list.commands) translated |= command.text == "Derby";
  EXPECT_TRUE(translated);
}

TEST_F(FlashKitHostTest, AMasterMenuIsReadyWhenItsScriptCallsBack) {
  Write("mastermenu.gfx",
        "<movie width=\"1024\" height=\"720\" fps=\"30\">\n"
        "  <frame/><frame/><frame/>\n"
        "  <frame stop=\"1\" action=\"root:OnSubMenusLoaded()\"/>\n"
        "</movie>\n");
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance((root_ + "/mastermenu.swf").c_str(), "", {});
  FlashMovieInstance* instance = Load(handle);
  if (!KitIsBuiltIn(instance)) GTEST_SKIP() << "the menu kit is not built in";
  ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError();
  ASSERT_NE(instance->GetWarmUp(), nullptr);
  EXPECT_FALSE(instance->GetWarmUp()->timedOut.load());
  EXPECT_GE(instance->GetWarmUp()->steps.load(), 2u);
}

TEST_F(FlashKitHostTest, ABrokenMovieFailsOnceWithTheKitsReason) {
  Write("broken.gfx", "<movie width=\"1024\"");
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance((root_ + "/broken.gfx").c_str(), "", {});
  FlashMovieInstance* instance = Load(handle);
  EXPECT_TRUE(instance->HasFailed());
  EXPECT_FALSE(instance->GetMovie()->GetError().empty());
  EXPECT_EQ(loader_->GetLoadTaskCount(), 1u);
  EXPECT_TRUE(loader_->IsIdle());
}

TEST(FlashKitHostAdaptersTest, TheKitReachesFilesAndTextsThroughTheEngine) {
  KGKitFileOpener opener;
  EXPECT_EQ(opener.OpenFile(std::string(300, 'a') + ".gfx", 1), nullptr);
  EXPECT_EQ(opener.OpenFile("anything.xml", 2), nullptr);  // the kit only reads
  KGKitTranslator translator;
  std::u16string out = u"kept";
  EXPECT_FALSE(translator.Translate(u"plain", &out));
  EXPECT_EQ(out, u"kept");
  EXPECT_TRUE(translator.Translate(u"$$cash", &out));
  EXPECT_EQ(out, u"$cash");
  KGKitImageCreator images;
  EXPECT_EQ(images.CreateImage("a.tga", {}), nullptr);  // no factory
}

// A 2 x 2 uncompressed 32-bit TGA stored bottom row first.
std::vector<uint8_t> FlashKitHostTga() {
  std::vector<uint8_t> tga(18, 0);
  tga[2] = 2;
  tga[12] = 2;
  tga[14] = 2;
  tga[16] = 32;
  tga[17] = 8;  // eight alpha bits, origin at the bottom
  const uint8_t bottom[8] = {1, 2, 3, 255, 4, 5, 6, 128};
  const uint8_t top[8] = {7, 8, 9, 255, 10, 11, 12, 0};
  tga.insert(tga.end(), bottom, bottom + 8);
  tga.insert(tga.end(), top, top + 8);
  return tga;
}

TEST(FlashKitImageTest, TgaImagesDecodeTopRowFirstOtherFilesAreLeftToTheCanvas) {
  PLATFORM::FLASH::CanvasPixels pixels;
  std::string error = "stale";
  ASSERT_TRUE(DecodeKitImage("menu/panel.TGA", FlashKitHostTga(), &pixels, &error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(pixels.width, 2u);
  EXPECT_EQ(pixels.height, 2u);
  const std::vector<uint8_t> expected = {7, 8, 9, 255, 10, 11, 12, 0, 1, 2, 3, 255, 4, 5, 6, 128};
  EXPECT_EQ(pixels.bgra, expected);

  PLATFORM::FLASH::CanvasPixels png;
  EXPECT_FALSE(DecodeKitImage("menu/logo.png", {0x89, 'P', 'N', 'G'}, &png, &error));
  EXPECT_TRUE(error.empty());  // declined, not refused
  std::vector<uint8_t> cut = FlashKitHostTga();
  cut.resize(20);
  EXPECT_FALSE(DecodeKitImage("menu/cut.tga", cut, &png, &error));
  EXPECT_NE(error.find("cut.tga"), std::string::npos);
}

// A 16 x 8 JPEG of one colour (red 200, green 40, blue 90), made by libjpeg.
std::vector<uint8_t> FlashKitHostJpeg() {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 16;
  info.image_height = 8;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row;
  for (int x = 0; x < 16; ++x) row.insert(row.end(), {200, 40, 90});
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

// The loading screen's picture is a JPEG: decoded top row first into BGRA;
// a damaged one is refused with its name and the reason, never a crash.
TEST(FlashKitImageTest, JpegImagesDecodeAndDamagedOnesAreRefusedByName) {
  PLATFORM::FLASH::CanvasPixels pixels;
  std::string error = "stale";
  ASSERT_TRUE(DecodeKitImage("menu/picture.JPG", FlashKitHostJpeg(), &pixels, &error)) << error;
  EXPECT_TRUE(error.empty());
  ASSERT_EQ(pixels.width, 16u);
  ASSERT_EQ(pixels.height, 8u);
  ASSERT_EQ(pixels.bgra.size(), 16u * 8u * 4u);
  for (size_t i = 0; i < pixels.bgra.size(); i += 4) {
    EXPECT_NEAR(pixels.bgra[i + 0], 90, 6) << i;
    EXPECT_NEAR(pixels.bgra[i + 1], 40, 6) << i;
    EXPECT_NEAR(pixels.bgra[i + 2], 200, 6) << i;
    EXPECT_EQ(pixels.bgra[i + 3], 255) << i;
  }
  std::vector<uint8_t> cut = FlashKitHostJpeg();
  cut.resize(40);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } kDamaged[] = {{"menu/cut.jpg", cut}, {"menu/text.jpeg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'g'}},
                  {"menu/empty.jpg", {}}};
  for (const auto& damaged : kDamaged) {
    PLATFORM::FLASH::CanvasPixels out;
    EXPECT_FALSE(DecodeKitImage(damaged.name, damaged.bytes, &out, &error)) << damaged.name;
    EXPECT_NE(error.find(damaged.name), std::string::npos) << error;
  }
}

}  // namespace
