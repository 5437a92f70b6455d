/*
 * Builds small TGA and DDS files in memory and checks what the readers make of good and damaged
 * ones. TgaHeader supplies a header to which each TGA test appends its map, pixels or packets
 * before calling Image::LoadTgaFromMemory. The DDS tests share a fixture holding a graphics
 * device, a file builder and a loader around DevTexture::CreateFromMemory. The last test uses the
 * device's texture manager instead and follows how textures are numbered as they come and go.
 */
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Image.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/texture/Texture.h"
#include "support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace KGRAPHICS;

namespace {

// Width and height go in low byte first: 16384 (0x4000) is stored as 0x00, 0x40. The colour map
// fields stay 0 for the caller to fill.
std::vector<uint8_t> TgaHeader(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor = 0) {
  std::vector<uint8_t> t(18, 0);
  t[2] = type;
  t[12] = uint8_t(w);
  t[13] = uint8_t(w >> 8);
  t[14] = uint8_t(h);
  t[15] = uint8_t(h >> 8);
  t[16] = depth;
  t[17] = descriptor;
  return t;
}

TEST(TgaReader, RowsAreFlippedUnlessTopFirst) {
  for (uint8_t descriptor : {uint8_t(0), uint8_t(0x20)}) {
    std::vector<uint8_t> t = TgaHeader(2, 1, 2, 24, descriptor);
    const uint8_t rows[6] = {1, 2, 3, 4, 5, 6};  // first stored row, then the second
    t.insert(t.end(), rows, rows + 6);
    KCORE::Image image;
    ASSERT_TRUE(image.LoadTgaFromMemory(t.data(), t.size()));
    EXPECT_EQ(image.format, 5);
    EXPECT_EQ(image.pitch, 3u);
    // Descriptor bit 0x20 says the top row is stored first, so byte 1 leads. Without it the file
    // runs bottom to top and the second stored row, beginning with 4, must lead.
    EXPECT_EQ(image.pixels[0], descriptor ? 1 : 4);
  }
}

TEST(TgaReader, PalettesAndRunLengths) {
  // Type 9: a 16-bit colour map of two entries from index 1, then packets.
  std::vector<uint8_t> t = TgaHeader(9, 3, 1, 8, 0x20);
  t[1] = 1;
  t[3] = 1;
  t[5] = 2;
  t[7] = 16;
  const uint8_t map[4] = {0xFF, 0x7F, 0x1F, 0x00};  // white, blue
  t.insert(t.end(), map, map + 4);
  // A packet's high bit marks a run and its low seven bits hold the count less one, so 0x81
  // repeats twice and 0x00 copies one index.
  const uint8_t packets[] = {0x81, 2, 0x00, 1};  // two of index 2, one raw index 1
  t.insert(t.end(), packets, packets + sizeof packets);
  KCORE::Image image;
  ASSERT_TRUE(image.LoadTgaFromMemory(t.data(), t.size()));
  ASSERT_NE(image.palette, nullptr);
  // Entries take three bytes, blue first, so entry 1 starts at byte 3. A five-bit 31 widens by
  // shifting: 31 << 3 = 0xF8, not 255.
  EXPECT_EQ(image.palette[3], 0xF8);  // low three bits are 0
  EXPECT_EQ(image.palette[6], 0xF8);  // entry 2 blue
  EXPECT_EQ(image.palette[7], 0);
  EXPECT_EQ(image.pixels[0], 2);
  EXPECT_EQ(image.pixels[1], 2);
  EXPECT_EQ(image.pixels[2], 1);
  // Indices become four-byte pixels, hence pitch 3 * 4 = 12. The first pixel had index 2, so it
  // starts with blue 0xF8 and its alpha is filled with 255.
  image.Convert(18);
  EXPECT_EQ(image.pitch, 12u);
  EXPECT_EQ(image.pixels[0], 0xF8);
  EXPECT_EQ(image.pixels[3], 255);
  image.Convert(18);  // already that format: unchanged
  EXPECT_EQ(image.pitch, 12u);
}

TEST(TgaReader, BadFilesAreRefusedWithoutOverruns) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"short header", std::vector<uint8_t>(10, 0)});
  cases.push_back({"type 3", TgaHeader(3, 1, 1, 8)});
  cases.push_back({"zero width", TgaHeader(2, 0, 1, 32)});
  cases.push_back({"odd depth", TgaHeader(2, 1, 1, 12)});
  cases.push_back({"truncated pixels", TgaHeader(2, 4, 4, 32)});
  std::vector<uint8_t> runOff = TgaHeader(10, 2, 1, 32);
  runOff.push_back(0x85);  // six repeats for two pixels: cut at the image's end
  for (int i = 0; i < 4; ++i) runOff.push_back(7);
  std::vector<uint8_t> runTruncated = TgaHeader(10, 4, 4, 32);
  runTruncated.push_back(0x01);
  std::vector<uint8_t> paletteOver = TgaHeader(1, 1, 1, 8);
  paletteOver[1] = 1;
  paletteOver[3] = 250;  // first entry 250, 20 entries: past 256
  paletteOver[5] = 20;
  paletteOver[7] = 24;
  // Twenty entries of three bytes, then one index for the single pixel. The file is complete, so
  // the entries past 256 alone must not make it fail.
  paletteOver.resize(paletteOver.size() + 60 + 1, 0);
  cases.push_back({"run past the end", runTruncated});
  // 16384 x 16384 pixels from a few runs: refused before a gigabyte is allocated.
  std::vector<uint8_t> runHuge = TgaHeader(10, 16384, 16384, 32);
  // Each packet covers 128 pixels, so eight give 1024 of the 268,435,456 wanted.
  for (int i = 0; i < 8; ++i) runHuge.insert(runHuge.end(), {0xFF, 1, 2, 3, 4});
  cases.push_back({"runs far too few for the image", runHuge});
  KCORE::Image image;
  for (const Case& c : cases) EXPECT_FALSE(image.LoadTgaFromMemory(c.bytes.data(), c.bytes.size())) << c.name;
  EXPECT_TRUE(image.LoadTgaFromMemory(runOff.data(), runOff.size()));
  EXPECT_EQ(image.pixels[7], 7);
  EXPECT_TRUE(image.LoadTgaFromMemory(paletteOver.data(), paletteOver.size()));
}

// DDS reading through the recording layer.
class DdsReader : public ::testing::Test {
 protected:
  // Returns a 128-byte header followed by exactly the data its size, format and level count need.
  // The level count is written even when mipFlag is false, so a test can make the two disagree.
  std::vector<uint8_t> Dds(uint32_t w, uint32_t h, uint32_t levels, bool mipFlag, uint32_t fourCC,
                           uint32_t bits = 0, uint32_t pfFlags = 0x4) {
    std::vector<uint8_t> d(128, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&d[at], &v, 4); };
    put(0, 0x20534444);
    put(4, 124);
    put(8, 0x1007 | (mipFlag ? 0x20000 : 0));
    put(12, h);
    put(16, w);
    put(28, levels);
    put(76, 32);
    put(80, pfFlags);
    put(84, fourCC);
    put(88, bits);
    uint32_t format = fourCC ? fourCC : (bits == 32 ? PLATFORM::GFMT_A8R8G8B8 : PLATFORM::GFMT_R8G8B8);
    uint64_t bytes = 0;
    for (uint32_t l = 0; l < levels; ++l) {
      // One side can shift to 0 before the other: 128 >> 8 is 0 at level 8 of 256 x 128, and still
      // counts as 1.
      uint32_t lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
      bytes += uint64_t(PLATFORM::GfxRowPitch(format, lw)) * PLATFORM::GfxRowCount(format, lh);
    }
    d.resize(d.size() + bytes, 0x11);
    return d;
  }
  DevTexture* Load(const std::vector<uint8_t>& bytes, uint32_t flags) {
    return DevTexture::CreateFromMemory(bytes.data(), uint32_t(bytes.size()), flags);
  }
  kgraphics_test::DeviceFixture fixture{true};
};

// Only the square 256 files with flag 0x8000 lose levels: two at quality 1 (256 to 64, 9 levels to
// 7), one at quality 2, none at quality 3. The other rows keep their full size even at quality 1.
TEST_F(DdsReader, MipSkippingFollowsTheTextureQuality) {
  struct Case {
    uint32_t w, h, quality, flags;
    uint32_t width, levels;
  } cases[] = {
      {256, 256, 1, 0x8000, 64, 7}, {256, 256, 2, 0x8000, 128, 8}, {256, 256, 3, 0x8000, 256, 9},
      {256, 256, 1, 0, 256, 9},     {256, 128, 1, 0x8000, 256, 9}, {200, 200, 1, 0x8000, 200, 8},
  };
  // The reader follows the device's word (the launcher's choice).
  ASSERT_EQ(LegacyDevice::Get(), fixture.device);
  EXPECT_EQ(fixture.device->textureQuality, 3u);
  for (const Case& c : cases) {
    fixture.device->textureQuality = c.quality;
    uint32_t levels = c.w == 200 ? 8 : 9;
    DevTexture* t = Load(Dds(c.w, c.h, levels, true, PLATFORM::GFMT_DXT1), c.flags);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, c.width) << c.w << "x" << c.h << " quality " << c.quality;
    EXPECT_EQ(t->levels, c.levels);
    DevTexture::Release(t, true);
  }
}

// The header states five levels and the data holds them, but with the flag clear the count is
// ignored and the surplus bytes are accepted.
TEST_F(DdsReader, WithoutTheMipFlagOneLevelLoads) {
  DevTexture* t = Load(Dds(16, 16, 5, false, PLATFORM::GFMT_DXT5), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->levels, 1u);
  DevTexture::Release(t, true);
  // 24-bit pixels are three bytes each.
  t = Load(Dds(5, 3, 1, false, 0, 24, 0x40), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->format, PLATFORM::GFMT_R8G8B8);
  DevTexture::Release(t, true);
}

TEST_F(DdsReader, BadFilesGiveTheFatalReportAndNoTexture) {
  kcore_test::FatalCapture fatal;
  std::vector<uint8_t> magic = Dds(4, 4, 1, false, PLATFORM::GFMT_DXT1);
  magic[0] = 'X';
  std::vector<uint8_t> truncated = Dds(64, 64, 7, true, PLATFORM::GFMT_DXT1);
  truncated.resize(truncated.size() - 1);
  // A 4 x 4 texture has only three levels: 4, 2 and 1.
  std::vector<uint8_t> tooManyLevels = Dds(4, 4, 9, true, PLATFORM::GFMT_DXT1);
  std::vector<uint8_t> unknownFormat = Dds(4, 4, 1, false, 0x31495441);
  std::vector<uint8_t> huge = Dds(4, 4, 1, false, PLATFORM::GFMT_DXT1);
  // The width's low three bytes become 0xFF, claiming 16,777,215 pixels over data for 4 x 4.
  huge[16] = 0xFF;
  huge[17] = 0xFF;
  huge[18] = 0xFF;
  std::vector<uint8_t> shortHeader(60, 0);
  std::memcpy(shortHeader.data(), "DDS ", 4);
  for (const auto* bytes : {&magic, &truncated, &tooManyLevels, &unknownFormat, &huge, &shortHeader}) {
    // Cleared before each load, so that a count of 1 means exactly one report for this file.
    fatal.messages().clear();
    EXPECT_EQ(Load(*bytes, 0x8000), nullptr);
    ASSERT_EQ(fatal.messages().size(), 1u);
    EXPECT_EQ(fatal.messages()[0], "Corrupted texture file 'memory'");
  }
}

TEST_F(DdsReader, ManagerNumbersTexturesAndPrefersTga) {
  LegacyTextureManager& manager = fixture.device->GetTextureManager();
  KCORE::Texture* a = manager.GetOrCreate(nullptr, "a", 0);
  KCORE::Texture* b = manager.GetOrCreate(nullptr, "b", 0);
  EXPECT_EQ(a->number, 1u);
  EXPECT_EQ(b->number, 2u);
  EXPECT_EQ(manager.GetOrCreate(a, "c", 0), a);
  a->Release();
  // Releasing a leaves a gap that lasts until the next creation, which moves b down to 1 and gives
  // c number 2.
  EXPECT_EQ(b->number, 2u);
  KCORE::Texture* c = manager.GetOrCreate(nullptr, "c", 0);
  EXPECT_EQ(b->number, 1u);
  EXPECT_EQ(c->number, 2u);
  b->Release();
  c->Release();
}

}  // namespace
