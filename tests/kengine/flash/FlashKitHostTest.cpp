/*
 * Tests the real kit behind the loader: movies written to a temporary folder are loaded, advanced
 * and captured, and the resulting draw commands are inspected. A second group calls the image
 * decoder directly with DDS, TGA and JPEG bytes built in memory. The decoder is expected to return
 * pixels, to refuse a damaged file with a message naming it, or to decline an unknown type with no
 * message. The movie tests skip themselves when the kit is not part of the build.
 */
#include "kengine/flash/FlashKitHost.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "../EngineTestSupport.h"
#include "kcore/debug/Debug.h"
#include "kcore/text/Localization.h"
#include "platform/flash/CanvasKit.h"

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
    // The language tables must be on disk before Init reads the folder, and the language set
    // before a movie is loaded, or "$TITLE" would have no text to become.
    Write("languages.dat", "0 English\n");
    Write("language0.dat", "TITLE=Derby\n");
    localization_ = KCORE::Localization::Create();
    ASSERT_TRUE(localization_->Init(root_.c_str()));
    ASSERT_TRUE(localization_->SetLanguage(0));
    KGFxFileOpener::ResetForTests();
    // The loader is made last, once texts and the file opener are ready for it.
    loader_ = std::make_unique<FlashLoader>(std::make_unique<KCORE::LoadingLockerDummy>(), 0, true);
    loader_->ProcessRenderCommands();
  }
  void TearDown() override {
    // The loader goes first, while the texts and files its movies use still exist; the folder and
    // the pool follow.
    loader_.reset();
    KCORE::Localization::Release();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    PoolTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(root_ + "/" + name) << text; }
  // Drives the loader until the movie has either loaded or failed. The returned pointer is
  // borrowed from the handle, so the caller must keep the handle alive.
  FlashMovieInstance* Load(const KCORE::ResourceHandle& handle) {
    auto* instance = static_cast<FlashMovieInstance*>(handle.Get());
    // Each round lets Update hand out work and then waits up to five seconds for the tasks to
    // finish. Loading takes several stages, hence the repetition; the limit of six keeps a stuck
    // movie from hanging the test.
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
  // Asks for "title.swf" with a backslash although the folder holds "title.gfx": the name has to
  // pass through the engine's path rules to be found.
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance((root_ + "\\title.swf").c_str(), "", {});
  FlashMovieInstance* instance = Load(handle);
  if (!KitIsBuiltIn(instance)) GTEST_SKIP() << "the menu kit is not built in";
  ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError();
  // Reaches through the loader's wrapper to the platform movie, since capturing into a draw list
  // is done on that type.
  KIT::KitMovie* movie = FlashKitHostMovie::From(instance->GetMovie()->GetMovie());
  ASSERT_NE(movie, nullptr);
  movie->Advance(0.033, 1);
  double x = 0.0;
  EXPECT_TRUE(instance->GetMovie()->GetMovie()->GetNumber("x", &x));
  EXPECT_EQ(x, 7.0);
  KIT::KitDrawList list;
  movie->Capture(&list);
  bool translated = false;
  // The text is looked for in what would be drawn, so this fails if "$TITLE" is still shown as a
  // key.
  for (const KIT::KitDrawCommand& command : list.commands) translated |= command.text == "Derby";
  EXPECT_TRUE(translated);
}

TEST_F(FlashKitHostTest, AMasterMenuIsReadyWhenItsScriptCallsBack) {
  // Three empty frames come before the one that stops and calls OnSubMenusLoaded, so the movie has
  // to be advanced several times before it can report itself ready.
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
  // Being loaded is not enough: the warm-up must have ended through the script's call and not by
  // running out of time.
  EXPECT_FALSE(instance->GetWarmUp()->timedOut.load());
  EXPECT_GE(instance->GetWarmUp()->steps.load(), 2u);
}

TEST_F(FlashKitHostTest, ABrokenMovieFailsOnceWithTheKitsReason) {
  Write("broken.gfx", "<movie width=\"1024\"");
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance((root_ + "/broken.gfx").c_str(), "", {});
  FlashMovieInstance* instance = Load(handle);
  EXPECT_TRUE(instance->HasFailed());
  EXPECT_FALSE(instance->GetMovie()->GetError().empty());
  // Load goes on calling Update until the movie settles, so a count of one shows that the failure
  // was not followed by another attempt.
  EXPECT_EQ(loader_->GetLoadTaskCount(), 1u);
  EXPECT_TRUE(loader_->IsIdle());
}

// A DDS file: its header for a size and pixel format (a four-character code,
// or 32-bit colour with alpha when none), then the given pixel bytes.
std::vector<uint8_t> FlashKitHostDds(uint32_t width, uint32_t height, const char* fourCC,
                                     const std::vector<uint8_t>& pixels) {
  // Four bytes of magic followed by a header of 124 bytes; the pixel data starts at byte 128.
  std::vector<uint8_t> dds(128, 0);
  // Writes a 32-bit value lowest byte first, as DDS stores it: put(4, 124) sets byte 4 to 124 and
  // bytes 5 to 7 to zero.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) dds[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  std::memcpy(dds.data(), "DDS ", 4);
  put(4, 124);
  put(8, 0x100F);  // caps, height, width, pitch, pixel format
  put(12, height);
  put(16, width);
  // The pixel format is a block of its own inside the header, and this is its size. Its flags at
  // 80 say whether the code at 84 or the bit count and masks from 88 on apply.
  put(76, 32);
  if (fourCC) {
    put(80, 0x4);
    std::memcpy(dds.data() + 84, fourCC, 4);
  } else {
    put(80, 0x41);  // colour with alpha
    put(88, 32);
    // Masks for red, green, blue and alpha. Blue sits in the lowest byte, so the bytes in the file
    // already run B, G, R, A, and the uncompressed case below expects its pixels back unchanged.
    put(92, 0x00FF0000);
    put(96, 0x0000FF00);
    put(100, 0x000000FF);
    put(104, 0xFF000000);
  }
  put(108, 0x1000);
  dds.insert(dds.end(), pixels.begin(), pixels.end());
  return dds;
}

// A 4 x 4 block: colour 0 red, colour 1 blue (565); the top row takes
// colour 0, the others colour 1.
const std::vector<uint8_t> kFlashKitHostColourBlock = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0x55, 0x55};

// The top row red, the other three blue, all with one alpha (BGRA).
std::vector<uint8_t> FlashKitHostRedOverBlue(uint8_t alpha) {
  std::vector<uint8_t> out;
  // The first four of the sixteen pixels form the top row. In BGRA order red is the third byte, so
  // those get 0, 0, 255 and the rest 255, 0, 0.
  for (int i = 0; i < 16; ++i) {
    const uint8_t pixel[4] = {uint8_t(i < 4 ? 0 : 255), 0, uint8_t(i < 4 ? 255 : 0), alpha};
    out.insert(out.end(), pixel, pixel + 4);
  }
  return out;
}

TEST(FlashKitImageTest, DdsImagesDecodeAsTheEngineReadsThem) {
  // DXT3 stores four bits of alpha per pixel, so eight bytes cover the block. The value 8 widens
  // to 8 x 17 = 136, which is the 0x88 expected below.
  std::vector<uint8_t> dxt3 = std::vector<uint8_t>(8, 0x88);  // explicit alpha 8 of 15
  dxt3.insert(dxt3.end(), kFlashKitHostColourBlock.begin(), kFlashKitHostColourBlock.end());
  // DXT5: alphas 255 and 0 interpolated; every pixel takes index 1 (alpha 0).
  std::vector<uint8_t> dxt5 = {255, 0};
  uint64_t indices = 0;
  // Each pixel has a three-bit index, pixel i starting at bit 3 x i. Sixteen of them fill 48 bits,
  // written below as six bytes, lowest first. The block's alpha part is then 2 + 6 = 8 bytes.
  for (int i = 0; i < 16; ++i) indices |= uint64_t(1) << (3 * i);
  for (int i = 0; i < 6; ++i) dxt5.push_back(uint8_t(indices >> (8 * i)));
  dxt5.insert(dxt5.end(), kFlashKitHostColourBlock.begin(), kFlashKitHostColourBlock.end());
  const std::vector<uint8_t> colour = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const char* name;
    uint32_t width, height;
    // Null selects the uncompressed 32-bit layout.
    const char* fourCC;
    std::vector<uint8_t> pixels, expected;
  } cases[] = {
      {"menu/colour.dds", 2, 2, nullptr, colour, colour},
      {"menu/dxt1.DDS", 4, 4, "DXT1", kFlashKitHostColourBlock, FlashKitHostRedOverBlue(255)},
      {"menu/dxt3.dds", 4, 4, "DXT3", dxt3, FlashKitHostRedOverBlue(0x88)},
      {"menu/dxt5.dds", 4, 4, "DXT5", dxt5, FlashKitHostRedOverBlue(0)},
      // A ".tga" the file opener found as its ".dds" is told by its bytes.
      {"menu/found.tga", 4, 4, "DXT1", kFlashKitHostColourBlock, FlashKitHostRedOverBlue(255)},
  };
  for (const Case& c : cases) {
    PLATFORM::FLASH::CanvasPixels pixels;
    // Filled beforehand so that the check after decoding proves a success clears an old message.
    std::string error = "stale";
    ASSERT_TRUE(DecodeKitImage(c.name, FlashKitHostDds(c.width, c.height, c.fourCC, c.pixels), &pixels, &error))
        << c.name << ": " << error;
    EXPECT_TRUE(error.empty()) << c.name;
    EXPECT_EQ(pixels.width, c.width) << c.name;
    EXPECT_EQ(pixels.height, c.height) << c.name;
    EXPECT_EQ(pixels.bgra, c.expected) << c.name;
  }
}

TEST(FlashKitImageTest, ADamagedDdsIsRefusedNamingTheFile) {
  // Both damaged files start from a valid one, so the single change made to each is what causes
  // the refusal.
  std::vector<uint8_t> badMagic = FlashKitHostDds(4, 4, "DXT1", kFlashKitHostColourBlock);
  badMagic[0] = 'X';
  std::vector<uint8_t> shortHeader = FlashKitHostDds(4, 4, "DXT1", kFlashKitHostColourBlock);
  shortHeader.resize(60);
  // Each case breaks one thing. An 8 x 8 DXT1 image needs four blocks of 8 bytes, 32 in all, and
  // "cut.dds" has one block. The others have a short header, wrong magic, an unknown format code,
  // no width, or a width of 70000. For "fallback.tga" the message must name the ".dds" that the
  // bytes came from.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* named;  // the file the message names
  } cases[] = {
      {"menu/cut.dds", FlashKitHostDds(8, 8, "DXT1", kFlashKitHostColourBlock), "menu/cut.dds"},
      {"menu/header.dds", shortHeader, "menu/header.dds"},
      {"menu/magic.dds", badMagic, "menu/magic.dds"},
      {"menu/format.dds", FlashKitHostDds(4, 4, "DXT9", kFlashKitHostColourBlock), "menu/format.dds"},
      {"menu/empty.dds", FlashKitHostDds(0, 4, "DXT1", kFlashKitHostColourBlock), "menu/empty.dds"},
      {"menu/huge.dds", FlashKitHostDds(70000, 4, "DXT1", kFlashKitHostColourBlock), "menu/huge.dds"},
      {"menu/fallback.tga", FlashKitHostDds(8, 8, "DXT1", kFlashKitHostColourBlock), "menu/fallback.dds"},
  };
  for (const Case& c : cases) {
    PLATFORM::FLASH::CanvasPixels pixels;
    std::string error;
    EXPECT_FALSE(DecodeKitImage(c.name, c.bytes, &pixels, &error)) << c.name;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find("DDS"), std::string::npos) << c.name << ": " << error;
  }
}

// Collects log lines for the test to search. On and Has both take the lock, so a line may arrive
// from another thread during a search.
struct FlashKitHostMessages {
  // Static because the listener is registered as a plain function with a pointer; that pointer
  // comes back as `self`.
  static void On(void* self, const char*, const char* text) {
    auto* messages = static_cast<FlashKitHostMessages*>(self);
    std::lock_guard<std::mutex> guard(messages->lock);
    messages->lines.emplace_back(text);
  }
  bool Has(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

// A movie's ".tga" found as its ".dds" is shown with the DDS's pixels; a
// damaged DDS draws nothing and is told in the engine's log by its name.
TEST_F(FlashKitHostTest, AMovieShowsADdsImageAndRefusesADamagedOne) {
  // The debug manager has to exist before a listener can be added to it.
  KCORE::CreateDebugManager();
  FlashKitHostMessages messages;
  KCORE::AddDebugListener(nullptr, &FlashKitHostMessages::On, &messages);
  // Removes the listener on each way out, including a failed ASSERT or the skip below, which
  // return early. It is declared after `messages` and therefore destroyed before it, so no line is
  // delivered to a dead object.
  struct Listening {
    FlashKitHostMessages* messages;
    ~Listening() {
      KCORE::RemoveDebugListener(&FlashKitHostMessages::On, messages);
      KCORE::ReleaseDebugManager();
    }
  } listening{&messages};
  const std::vector<uint8_t> shown = FlashKitHostDds(4, 4, "DXT1", kFlashKitHostColourBlock);
  // A 16 x 16 DXT1 image takes sixteen blocks, 128 bytes, but just one block of 8 follows the
  // header.
  const std::vector<uint8_t> broken = FlashKitHostDds(16, 16, "DXT1", kFlashKitHostColourBlock);
  // Opened as binary and written by length, since the pixel bytes contain zeros and must arrive
  // unchanged.
  std::ofstream(root_ + "/badge.dds", std::ios::binary).write(reinterpret_cast<const char*>(shown.data()),
                                                              std::streamsize(shown.size()));
  std::ofstream(root_ + "/broken.dds", std::ios::binary).write(reinterpret_cast<const char*>(broken.data()),
                                                               std::streamsize(broken.size()));
  Write("images.gfx",
        "<movie width=\"1024\" height=\"720\" fps=\"30\">\n"
        "  <image name=\"badge\" src=\"badge.tga\" x=\"10\" y=\"20\" width=\"64\" height=\"64\"/>\n"
        "  <image name=\"broken\" src=\"broken.dds\" x=\"100\" y=\"20\" width=\"64\" height=\"64\"/>\n"
        "</movie>\n");
  KCORE::ResourceHandle handle = loader_->CreateMovieInstance((root_ + "/images.gfx").c_str(), "", {});
  FlashMovieInstance* instance = Load(handle);
  if (!KitIsBuiltIn(instance)) GTEST_SKIP() << "the menu kit is not built in";
  ASSERT_TRUE(instance->IsLoaded()) << instance->GetMovie()->GetError();
  KIT::KitMovie* movie = FlashKitHostMovie::From(instance->GetMovie()->GetMovie());
  ASSERT_NE(movie, nullptr);
  movie->Advance(0.033, 1);
  KIT::KitDrawList list;
  movie->Capture(&list);
  // The pointers lead into `list.commands`, so the list must stay alive and unchanged while they
  // are used.
  std::vector<const KIT::KitDrawCommand*> images;
  for (const KIT::KitDrawCommand& command : list.commands)
    if (command.kind == KIT::KitDrawCommand::Kind::Image) images.push_back(&command);
  ASSERT_EQ(images.size(), 1u) << "the broken image draws nothing";
  // The x position of "badge" in the movie, which shows that the remaining command is that image
  // and not the broken one.
  EXPECT_EQ(images[0]->matrix.tx, 10.0f);
  const auto* image = dynamic_cast<const PLATFORM::FLASH::CanvasKitImage*>(images[0]->image.get());
  ASSERT_NE(image, nullptr);
  ASSERT_NE(image->GetImage(), nullptr);
  // Compares the decoded pixels, so a placeholder picture of the right size would not pass.
  EXPECT_EQ(image->GetImage()->GetPixels().bgra, FlashKitHostRedOverBlue(255));
  EXPECT_TRUE(messages.Has("broken.dds")) << "no message names the damaged file";
}

TEST(FlashKitHostAdaptersTest, TheKitReachesFilesAndTextsThroughTheEngine) {
  KGKitFileOpener opener;
  // 304 characters with the extension, past the 255 bytes a kit path may have: refused with no
  // file object.
  EXPECT_EQ(opener.OpenFile(std::string(300, 'a') + ".gfx", 1), nullptr);
  EXPECT_EQ(opener.OpenFile("anything.xml", 2), nullptr);  // the kit only reads
  KGKitTranslator translator;
  std::u16string out = u"kept";
  // Text without a dollar sign returns false and leaves `out` as it was, so the caller goes on
  // showing the original.
  EXPECT_FALSE(translator.Translate(u"plain", &out));
  EXPECT_EQ(out, u"kept");
  EXPECT_TRUE(translator.Translate(u"$$cash", &out));
  EXPECT_EQ(out, u"$cash");
  KGKitImageCreator images;
  EXPECT_EQ(images.CreateImage("a.tga", {}), nullptr);  // no factory
}

// A 2 x 2 uncompressed 32-bit TGA stored bottom row first.
std::vector<uint8_t> FlashKitHostTga() {
  // An 18-byte header, zero except for the fields set below: type 2 for uncompressed colour, a
  // size of 2 x 2 and 32 bits per pixel. The sizes are 16-bit with the low byte first, so setting
  // one byte of each is enough.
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
  // The upper-case extension also checks that the type is recognised regardless of case.
  ASSERT_TRUE(DecodeKitImage("menu/panel.TGA", FlashKitHostTga(), &pixels, &error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(pixels.width, 2u);
  EXPECT_EQ(pixels.height, 2u);
  // The two rows have changed places, while the bytes inside each pixel keep their BGRA order and
  // alpha.
  const std::vector<uint8_t> expected = {7, 8, 9, 255, 10, 11, 12, 0, 1, 2, 3, 255, 4, 5, 6, 128};
  EXPECT_EQ(pixels.bgra, expected);

  PLATFORM::FLASH::CanvasPixels png;
  // False has two meanings here: with an empty error the decoder leaves the file to someone else,
  // with a message it has refused it. Callers have to look at both.
  EXPECT_FALSE(DecodeKitImage("menu/logo.png", {0x89, 'P', 'N', 'G'}, &png, &error));
  EXPECT_TRUE(error.empty());  // declined, not refused
  std::vector<uint8_t> cut = FlashKitHostTga();
  // The full file is 18 + 16 = 34 bytes; 20 leaves the header whole but just two bytes of pixels.
  cut.resize(20);
  EXPECT_FALSE(DecodeKitImage("menu/cut.tga", cut, &png, &error));
  EXPECT_NE(error.find("cut.tga"), std::string::npos);
}

// A 16 x 8 JPEG of one colour (red 200, green 40, blue 90), made by libjpeg.
std::vector<uint8_t> FlashKitHostJpeg() {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // libjpeg reports through this structure, even from jpeg_create_compress, so it must be in place
  // before that call.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Lets libjpeg allocate and enlarge the output itself. It keeps the addresses of `buffer` and
  // `size` and updates them, and the memory becomes ours to free.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 16;
  info.image_height = 8;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; the quality adjusts the
  // defaults and so comes after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row;
  for (int x = 0; x < 16; ++x) row.insert(row.end(), {200, 40, 90});
  while (info.next_scanline < info.image_height) {
    // The same row is passed for each of the 8 lines. jpeg_write_scanlines advances next_scanline,
    // which is what ends the loop.
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Copied after jpeg_finish_compress, because `buffer` and `size` are final only once the last
  // data has been flushed.
  std::vector<uint8_t> bytes(buffer, buffer + size);
  // The memory came from malloc inside libjpeg, so it is returned with free and not delete.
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
  // Size checks are ASSERTs because the loop below relies on whole pixels of four bytes.
  ASSERT_EQ(pixels.width, 16u);
  ASSERT_EQ(pixels.height, 8u);
  ASSERT_EQ(pixels.bgra.size(), 16u * 8u * 4u);
  for (size_t i = 0; i < pixels.bgra.size(); i += 4) {
    // JPEG is lossy, so each colour may be off by up to 6. The order is blue, green, red, the
    // reverse of the input row; alpha does not exist in the file and must be exactly 255.
    EXPECT_NEAR(pixels.bgra[i + 0], 90, 6) << i;
    EXPECT_NEAR(pixels.bgra[i + 1], 40, 6) << i;
    EXPECT_NEAR(pixels.bgra[i + 2], 200, 6) << i;
    EXPECT_EQ(pixels.bgra[i + 3], 255) << i;
  }
  std::vector<uint8_t> cut = FlashKitHostJpeg();
  // Forty bytes keep the start of a real JPEG but no complete image, unlike the next two cases,
  // which are not JPEG data at all.
  cut.resize(40);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } kDamaged[] = {{"menu/cut.jpg", cut}, {"menu/text.jpeg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'g'}},
                  {"menu/empty.jpg", {}}};
  for (const auto& damaged : kDamaged) {
    PLATFORM::FLASH::CanvasPixels out;
    EXPECT_FALSE(DecodeKitImage(damaged.name, damaged.bytes, &out, &error)) << damaged.name;
    // `error` is reused between cases, but each has its own name, so a message left over from the
    // previous one cannot satisfy the check.
    EXPECT_NE(error.find(damaged.name), std::string::npos) << error;
  }
}

}  // namespace
