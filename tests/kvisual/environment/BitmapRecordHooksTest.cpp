// The `bmap` record hooks: what a loaded record holds by its type, what its
// release gives back, and the readers that take a record after its hook
// (texture records, clutter maps).

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kcore/record/RecordTypes.h"
#include "kcore/record/TaggedTypeRegistry.h"
#include "kcore/record/TypeRegistry.h"
#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Image.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/clutter/ClutterScatter.h"
#include "kvisual/environment/BitmapRecordHooks.h"
#include "kvisual/model/ModelSetup.h"

namespace {

// A 2 x 1 uncompressed 32-bit TGA, bottom row first: a red texel, then a
// half-transparent blue one.
std::vector<uint8_t> TwoTexelTga() {
  std::vector<uint8_t> bytes(18, 0);
  bytes[2] = 2;
  bytes[12] = 2;
  bytes[14] = 1;
  bytes[16] = 32;
  bytes[17] = 8;
  const uint8_t texels[] = {0, 0, 255, 255, 255, 0, 0, 128};  // blue, green, red, alpha
  bytes.insert(bytes.end(), std::begin(texels), std::end(texels));
  return bytes;
}

// A 4 x 4 uncompressed A8R8G8B8 DDS with its three mip levels, all grey.
std::vector<uint8_t> GreyDds() {
  std::vector<uint8_t> bytes(128, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
  put(0, 0x20534444);
  put(4, 124);
  put(8, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000);
  put(12, 4);
  put(16, 4);
  put(20, 16);
  put(28, 3);
  put(76, 32);
  put(80, 0x41);
  put(88, 32);
  put(92, 0x00FF0000);
  put(96, 0x0000FF00);
  put(100, 0x000000FF);
  put(104, 0xFF000000);
  put(108, 0x401008);
  bytes.insert(bytes.end(), (16 + 4 + 1) * 4, 0x80);
  return bytes;
}

// A record of the type with the bytes as its body, released at the end.
class BitmapRecordHooksTest : public testing::Test {
 protected:
  void SetUp() override { KCORE::TaggedTypeRegistry::Initialize(false); }
  void TearDown() override {
    for (KCORE::BitmapRecord* record : records_) {
      KVISUAL::ReleaseBitmapResource(record);
      KCORE::TypeRegistry::ReleaseRecordData(record, *Type());
    }
    KCORE::TaggedTypeRegistry::Shutdown();
  }
  static const KCORE::RecordType* Type() {
    return KCORE::TypeRegistry::FindLatest(KCORE::RecordTags::kBitmap)->type;
  }
  KCORE::BitmapRecord* Make(int32_t type, const std::vector<uint8_t>& bytes, const char* path = "test.bmap") {
    auto* record = static_cast<KCORE::BitmapRecord*>(KCORE::TypeRegistry::CreateRecordData(*Type()));
    record->type = type;
    KCORE::TypeRegistry::SetString(&record->path, path);
    EXPECT_TRUE(KCORE::TypeRegistry::ResizeArray(&record->body, static_cast<uint32_t>(bytes.size())));
    if (!bytes.empty()) std::memcpy(record->body.data, bytes.data(), bytes.size());
    records_.push_back(record);
    return record;
  }
  std::vector<KCORE::BitmapRecord*> records_;
};

TEST_F(BitmapRecordHooksTest, ATgaRecordKeepsItsDecodedImageAndDropsItsBytes) {
  KCORE::BitmapRecord* record = Make(KCORE::kBitmapTga, TwoTexelTga());
  KVISUAL::CreateBitmapResource(record);
  EXPECT_EQ(record->body.count, 0u);
  const KCORE::Image* image = KVISUAL::BitmapRecordImage(*record);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(KVISUAL::BitmapRecordTexture(*record), nullptr) << "an image is never bound as a texture";
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  EXPECT_EQ(image->format, 18);
  ASSERT_NE(image->pixels, nullptr);
  const uint8_t expected[] = {0, 0, 255, 255, 255, 0, 0, 128};
  EXPECT_EQ(std::memcmp(image->pixels, expected, sizeof expected), 0);

  // The clutter set-up reads the decoded image once the bytes are gone.
  KVISUAL::ClutterMap map;
  ASSERT_TRUE(KVISUAL::ReadClutterMapImage(*record, &map));
  EXPECT_EQ(map.width, 2u);
  EXPECT_EQ(map.texels, image->pixels);

  KVISUAL::ReleaseBitmapResource(record);
  EXPECT_EQ(record->runtime, nullptr);
}

// Each type's load leaves the body empty; what it keeps depends on the type
// and on a device being there.
TEST_F(BitmapRecordHooksTest, EachTypeEmptiesItsBodyAndKeepsOnlyItsOwnResource) {
  struct Case {
    const char* what;
    int32_t type;
    std::vector<uint8_t> bytes;
    bool image;
  } cases[] = {
      {"a swf record", KCORE::kBitmapSwf, {1, 2, 3}, false},
      {"a dxt record without a device", KCORE::kBitmapDxt, GreyDds(), false},
      {"an empty tga record (its creation step still runs)", KCORE::kBitmapTga, {}, true},
      {"a tga record that is no image", KCORE::kBitmapTga, {1, 2, 3, 4}, true},
      {"an unknown type", 7, {9, 9}, false},
  };
  for (const Case& c : cases) {
    KCORE::BitmapRecord* record = Make(c.type, c.bytes);
    KVISUAL::CreateBitmapResource(record);
    EXPECT_EQ(record->body.count, 0u) << c.what;
    EXPECT_EQ(record->runtime != nullptr, c.image) << c.what;
    if (c.image) {
      EXPECT_EQ(KVISUAL::BitmapRecordImage(*record)->pixels, nullptr) << c.what;
      KVISUAL::ClutterMap map;
      EXPECT_FALSE(KVISUAL::ReadClutterMapImage(*record, &map)) << c.what;
    }
    KVISUAL::ReleaseBitmapResource(record);
    EXPECT_EQ(record->runtime, nullptr) << c.what;
  }
}

TEST_F(BitmapRecordHooksTest, ADxtRecordBecomesATextureAndItsReleaseDropsOneReference) {
  kgraphics_test::DeviceFixture fixture(true);
  ASSERT_TRUE(fixture.ok);
  KCORE::BitmapRecord* record = Make(KCORE::kBitmapDxt, GreyDds(), "data/test/grey.bmap");
  KVISUAL::CreateBitmapResource(record);
  EXPECT_EQ(record->body.count, 0u);
  KCORE::Texture* texture = KVISUAL::BitmapRecordTexture(*record);
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(KGRAPHICS::DevTextureOf(texture), nullptr) << "the DDS bytes reached the device";
  EXPECT_EQ(KGRAPHICS::DevTextureOf(texture)->width, 4u);
  texture->AddRef();  // another holder keeps it past the record
  KVISUAL::ReleaseBitmapResource(record);
  EXPECT_EQ(record->runtime, nullptr);
  EXPECT_NE(KGRAPHICS::DevTextureOf(texture), nullptr);
  texture->Release();

  // A swf record whose slot something else filled gives that texture back.
  KCORE::BitmapRecord* swf = Make(KCORE::kBitmapSwf, {});
  KVISUAL::CreateBitmapResource(swf);
  EXPECT_EQ(swf->runtime, nullptr);
  swf->runtime = fixture.device->CreateTexture("swf", 0);
  KVISUAL::ReleaseBitmapResource(swf);
  EXPECT_EQ(swf->runtime, nullptr);
}

}  // namespace
