/*
 * Checks the graphics layer on inputs small enough to work out by hand: parsing a shader text
 * header into constants and GLSL, decoding and encoding pixel formats, mip chain lengths, the
 * lost-device cycle, and PNG files. Textures and buffers come from a RecordingDevice and are
 * released by the test that created them; the other tests call free functions directly.
 */
#include "platform/graphics/Gfx.h"
#include "platform/graphics/GfxPixels.h"
#include "platform/graphics/GfxShaderSource.h"
#include "platform/graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace PLATFORM;

namespace {

bool Parse(const std::string& text, GfxShaderSource* source, std::string* error = nullptr) {
  return ParseShaderSource(text.data(), text.size(), source, error);
}

TEST(ShaderSource, HeaderDescribesConstantsAndSamplers) {
  GfxShaderSource source;
  ASSERT_TRUE(Parse("//! pixel\n//! const g_PS_a 12 2 = 1 2 3 4\n//! sampler sDiffuse 3\n//! bool b 0 1\nvoid main(){}\n",
                    &source));
  EXPECT_TRUE(source.pixel);
  ASSERT_EQ(source.constants.size(), 3u);
  EXPECT_EQ(source.constants[0].registerIndex, 12u);
  EXPECT_EQ(source.constants[0].registerCount, 2u);
  // Two registers of four 4-byte floats: 2 * 16 = 32. The four default values in the header are
  // one register's worth.
  EXPECT_EQ(source.constants[0].bytes, 32u);
  EXPECT_EQ(source.constants[0].defaultValue[3], 4.0f);
  EXPECT_EQ(source.constants[1].registerSet, uint32_t(GRS_SET_SAMPLER));
  EXPECT_EQ(source.constants[2].registerSet, uint32_t(GRS_SET_BOOL));
  std::string glsl = BuildGlsl(source);
  // The macro adds the base register to the index, so g_PS_a(1) reads pc[13].
  EXPECT_NE(glsl.find("#define g_PS_a(i) pc[12 + (i)]"), std::string::npos);
  EXPECT_NE(glsl.find("uniform PixelConstants"), std::string::npos);
}

TEST(ShaderSource, MalformedHeadersAreRefused) {
  // The register limit applies to the last register used: 255 with a count of 2 would reach 256. A
  // default needs four numbers, so two are too few.
  const char* cases[] = {
      "void main(){}\n",                                  // no header
      "//! geometry\nvoid main(){}\n",                    // unknown stage
      "//! vertex\n//! const a 255 2\nvoid main(){}\n",   // past register 255
      "//! vertex\n//! const a 4 0\nvoid main(){}\n",     // count 0
      "//! vertex\n//! const 9a 4 1\nvoid main(){}\n",    // not a name
      "//! vertex\n//! const a 4 1\n//! const a 8 1\nx",  // twice
      "//! vertex\n//! sampler s 16\nx",                  // sampler past 15
      "//! vertex\n//! texture t 1\nx",                   // unknown directive
      "//! vertex\n//! const a 1 1 = 1 2\nx",             // short default
      "//! vertex\n",                                     // no body
  };
  for (const char* text : cases) {
    GfxShaderSource source;
    std::string error;
    EXPECT_FALSE(Parse(text, &source, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(Pixels, DxtBlocksDecode) {
  // DXT1: colour 0 red (0xF800), colour 1 blue (0x001F); indices 0, 1, 2, 3 in the first row.
  const uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
  uint8_t out[16 * 4];
  // A 4x4 DXT1 image is one block of 8 bytes, hence the pitch of 8. The output has four bytes a
  // pixel in the order blue, green, red, alpha.
  ASSERT_TRUE(DecodeToBgra(dxt1, GFMT_DXT1, 8, 4, 4, out));
  EXPECT_EQ(out[2], 255);  // red
  EXPECT_EQ(out[4 + 0], 255);  // blue
  // Colour 0 is the larger number, which selects the four-colour mode: index 2 is two thirds of
  // colour 0 and one third of colour 1, so red is 170.
  EXPECT_EQ(out[8 + 2], (2 * 255 + 0) / 3);
  // DXT5 alpha: endpoints 255 and 0, index 1 everywhere (the second endpoint).
  uint8_t dxt5[16] = {255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  // A DXT5 block takes 16 bytes, alpha first and then colour. Red stays 255 while alpha is 0, so
  // colour is not multiplied by alpha.
  ASSERT_TRUE(DecodeToBgra(dxt5, GFMT_DXT5, 16, 4, 4, out));
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[2], 255);
}

TEST(Pixels, ConversionsRoundTrip) {
  const uint8_t bgra[4] = {0x10, 0x80, 0xF0, 0xFF};
  uint16_t packed = 0;
  ASSERT_TRUE(EncodeFromBgra(bgra, 1, 1, GFMT_R5G6B5, 2, &packed));
  // The low bits are cut off, not rounded: 30, 32 and 2 for red, green and blue give 0xF402.
  EXPECT_EQ(packed, uint16_t(((0xF0 >> 3) << 11) | ((0x80 >> 2) << 5) | (0x10 >> 3)));
  uint8_t back[4];
  ASSERT_TRUE(DecodeToBgra(&packed, GFMT_R5G6B5, 2, 1, 1, back));
  // Five bits for red lose the low three, so the value can come back up to 7 off. The format has
  // no alpha, and decoding fills in 255.
  EXPECT_NEAR(back[2], 0xF0, 8);
  EXPECT_EQ(back[3], 255);
  // Compressed destinations are not converted into.
  uint8_t block[8];
  EXPECT_FALSE(ConvertPixels(bgra, GFMT_A8R8G8B8, 4, block, GFMT_DXT1, 8, 1, 1));
  // Sizes round up to whole 4x4 blocks: 5 pixels need two blocks, so a row is 2 * 8 = 16 bytes and
  // there are two block rows. An uncompressed row is 5 * 3 = 15 bytes, with no padding.
  EXPECT_EQ(GfxRowPitch(GFMT_DXT1, 5), 16u);
  EXPECT_EQ(GfxRowCount(GFMT_DXT5, 5), 2u);
  EXPECT_EQ(GfxRowPitch(GFMT_R8G8B8, 5), 15u);
}

TEST(Formats, FullLevelCountFollowsTheLargestSide) {
  // Each level halves the largest side, rounding down, until it reaches 1: 5, 2, 1 makes 3 levels,
  // and 300 takes 9.
  const struct {
    uint32_t w, h, d, levels;
  } cases[] = {{1, 1, 1, 1}, {2, 1, 1, 2}, {256, 1, 1, 9}, {5, 3, 1, 3}, {1, 300, 1, 9}, {4, 4, 16, 5}};
  for (const auto& c : cases)
    EXPECT_EQ(GfxFullLevelCount(c.w, c.h, c.d), c.levels) << c.w << "x" << c.h << "x" << c.d;
  // A volume deeper than it is wide gets the levels of its depth; a flat
  // texture asking for more than the chain gets the chain.
  RecordingDevice device;
  // Asking for 0 levels gives the full chain, here by depth: 16, 8, 4, 2, 1.
  GfxTexture* volume = device.CreateVolumeTexture(4, 4, 16, 0, 0, GFMT_A8R8G8B8, GPOOL_MANAGED);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->GetLevelCount(), 5u);
  EXPECT_EQ(volume->GetDepth(4), 1u);
  volume->Release();
  GfxTexture* flat = device.CreateTexture(8, 2, 10, 0, GFMT_A8R8G8B8, GPOOL_MANAGED);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->GetLevelCount(), 4u);
  flat->Release();
}

TEST(RecordingDevice, ResetWaitsForTheDefaultPool) {
  RecordingDevice device;
  GfxBuffer* dynamic = device.CreateVertexBuffer(64, GUSAGE_DYNAMIC, GPOOL_DEFAULT);
  GfxBuffer* managed = device.CreateVertexBuffer(64, 0, GPOOL_MANAGED);
  // With these arguments the first poll answers lost and the second answers not reset.
  device.SimulateDeviceLost(1, 0);
  EXPECT_EQ(device.TestCooperativeLevel(), GFX_ERR_DEVICELOST);
  EXPECT_EQ(device.TestCooperativeLevel(), GFX_ERR_DEVICENOTRESET);
  // Reset fails while a default-pool resource is alive, so the dynamic buffer has to go first. The
  // managed one may live through the reset, which is why it is released last.
  EXPECT_NE(device.Reset(GfxPresentParameters()), GFX_OK);
  dynamic->Release();
  EXPECT_EQ(device.Reset(GfxPresentParameters()), GFX_OK);
  EXPECT_EQ(device.TestCooperativeLevel(), GFX_OK);
  managed->Release();
}

TEST(Png, WriteReplacesTheFileWholeAndReadsBack) {
  // The process id keeps parallel runs from writing to the same file.
  const std::string path = ::testing::TempDir() + "gfx_png_" + std::to_string(getpid()) + ".png";
  // A larger image first, then a smaller one over it: only the second is left.
  std::vector<uint8_t> large(8 * 8 * 4, 0x40);
  ASSERT_TRUE(WritePng(path.c_str(), large.data(), 8, 8));
  // Distinct channel values would expose a swapped order, and an alpha of 128 a dropped or
  // premultiplied one.
  const uint8_t small[2 * 1 * 4] = {1, 2, 3, 255, 10, 20, 30, 128};
  ASSERT_TRUE(WritePng(path.c_str(), small, 2, 1));
  std::vector<uint8_t> read;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(ReadPng(path.c_str(), &read, &w, &h));
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(read, std::vector<uint8_t>(small, small + sizeof small));
  // A folder that is not there: refused, and the file beside it untouched.
  const std::string missing = ::testing::TempDir() + "gfx_png_missing_" + std::to_string(getpid()) + "/x.png";
  EXPECT_FALSE(WritePng(missing.c_str(), large.data(), 8, 8));
  // Null pixels and a zero width are refused without harm to the existing file: the read below
  // still finds the image that is 2 wide.
  EXPECT_FALSE(WritePng(path.c_str(), nullptr, 8, 8));
  EXPECT_FALSE(WritePng(path.c_str(), large.data(), 0, 8));
  ASSERT_TRUE(ReadPng(path.c_str(), &read, &w, &h));
  EXPECT_EQ(w, 2u);
  std::remove(path.c_str());
}

}  // namespace
