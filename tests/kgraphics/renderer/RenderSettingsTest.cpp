// The renderer's settings tables, mapped from the property pool, and the
// colour look-up tables read from TGA strips.

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/renderer/AmbientShadowMap.h"
#include "kgraphics/renderer/PostProcess.h"
#include "kgraphics/renderer/SceneTargets.h"
#include "kgraphics/renderer/ShadowMap.h"
#include "kgraphics/texture/DevTexture.h"

#include "kcore/debug/Debug.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "../../support/FatalCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace KGRAPHICS;

namespace {

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A property pool made current with the four settings tables, and a
// recording device with its render passes made over it.
class RenderSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KCORE::PropertyPool::MakeCurrent(&pool_);
    Define<float>("Data.Effect.ShadowMap.x360.DepthBias", 0.5f);
    Define<float>("Data.Effect.ShadowMap.x360.SlopeScaleDepthBias", 2.0f);
    Define<bool>("Data.Effect.ShadowMap.x360.DrawFrontFaces", false);
    Define<float>("Data.Rendering.Lighting.AO.reference.Range", 32.0f);  // the rest keep their defaults
    Define<float>("Data.Effect.DepthOfField.Focus Point", 20.0f);
    Define<float>("Data.Effect.DepthOfField.Far Blur Point", 300.0f);
    Define<float>("Data.Effect.TextureGlow.Curve", 2.0f);
    fixture_ = std::make_unique<kgraphics_test::DeviceFixture>(true);
    ASSERT_TRUE(fixture_->ok);
    device_ = fixture_->device;
    device_->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    ASSERT_TRUE(device_->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
    scene_ = device_->GetSceneTargets();
  }
  void TearDown() override {
    if (device_ && device_->IsInFrame()) device_->EndScene();
    fixture_.reset();
    for (KCORE::PropertyBlockBase* block : held_) block->Release();
    KCORE::PropertyPool::MakeCurrent(nullptr);
  }
  template <class T>
  void Define(const char* path, const T& value) {
    if (KCORE::PropertyBlockBase* block = pool_.Create<T>(KCORE::PropertyPath(path), value)) held_.push_back(block);
  }
  size_t Count(const std::string& line) const {
    return kgraphics_test::Matching(fixture_->recordingDevice->GetLog(), line).size();
  }

  KCORE::PropertyPool pool_;
  std::vector<KCORE::PropertyBlockBase*> held_;
  std::unique_ptr<kgraphics_test::DeviceFixture> fixture_;
  LegacyDevice* device_ = nullptr;
  SceneTargets* scene_ = nullptr;
};

TEST_F(RenderSettingsTest, TablesGiveTheSettingsAndLiveEditsReachTheNextFrame) {
  ShadowMap& shadow = *scene_->shadow;
  AmbientShadowMap& ambient = *scene_->ambient;
  PostProcess& post = *scene_->post;
  EXPECT_EQ(shadow.depthBias, 0.5f);
  EXPECT_EQ(ambient.range, 32.0f);
  EXPECT_EQ(ambient.power, 3.0f);  // absent: the default
  EXPECT_EQ(post.GetDepthOfField()[0], 20.0f);
  EXPECT_EQ(post.GetDepthOfField()[3], 300.0f);
  // Mapped with the render passes: a frame begun on a thread without a
  // property pool (the render thread) has the table's values.
  KCORE::PropertyPool::MakeCurrent(nullptr);
  device_->BeginScene(0.0f);
  EXPECT_EQ(device_->GetTextureGlow()[0], 64.0f);
  EXPECT_EQ(device_->GetTextureGlow()[1], 2.0f);
  device_->EndScene();
  KCORE::PropertyPool::MakeCurrent(&pool_);

  // An editor or script changes the tables between two frames.
  pool_.SetValue<float>(KCORE::PropertyPath("Data.Effect.ShadowMap.x360.DepthBias"), 0.25f);
  pool_.SetValue<bool>(KCORE::PropertyPath("Data.Effect.ShadowMap.x360.DrawFrontFaces"), true);
  pool_.SetValue<float>(KCORE::PropertyPath("Data.Rendering.Lighting.AO.reference.Range"), 8.0f);
  pool_.SetValue<float>(KCORE::PropertyPath("Data.Effect.DepthOfField.Focus Point"), 12.0f);
  pool_.SetValue<float>(KCORE::PropertyPath("Data.Effect.TextureGlow.Curve"), 0.5f);
  pool_.DispatchChanges();

  device_->BeginScene(0.0f);
  EXPECT_EQ(device_->GetTextureGlow()[1], 0.5f);
  KCORE::Camera camera;
  camera.frustum = KCORE::FrustumRecord{-0.5f, 0.5f, -0.5f, 0.5f, 0.5f, 200.0f, 0};
  fixture_->recordingDevice->ClearLog();
  device_->BeginShadowMaps(camera, KCORE::Matrix4(), 4);
  device_->BeginShadowCascade(0, camera, KCORE::Matrix4());
  EXPECT_EQ(Count("SetRenderState DEPTHBIAS " + std::to_string(Bits(0.25f))), 1u);
  EXPECT_EQ(Dev::Instance().GetCullMode(), 3u) << "front faces drawn: counter-clockwise culling";
  device_->EndShadowMaps();
  EXPECT_EQ(ambient.range, 8.0f);
  EXPECT_EQ(post.GetDepthOfField()[0], 12.0f);
  // Restoring returns the values read when the chain was made.
  post.SetDepthOfField(1, 2, 3, 4, 5);
  post.RestoreDepthOfField();
  EXPECT_EQ(post.GetDepthOfField()[0], 20.0f);
  EXPECT_EQ(post.GetDepthOfField()[3], 300.0f);
}

TEST(RenderSettingsMissingTest, AMissingTableIsFatalAndNoPoolKeepsTheDefaults) {
  {
    // No property pool (a tool, or a test of the device alone): defaults.
    kgraphics_test::DeviceFixture fixture(true);
    ASSERT_TRUE(fixture.ok);
    fixture.device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    ASSERT_TRUE(fixture.device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
    EXPECT_EQ(fixture.device->GetSceneTargets()->ambient->blurRadius, 16.0f);
    fixture.device->BeginScene(0.0f);
    EXPECT_EQ(fixture.device->GetTextureGlow()[0], 0.0f);
    fixture.device->EndScene();
  }
  KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    kcore_test::FatalCapture capture;
    ShadowMap shadow(64);
    ASSERT_FALSE(kcore_test::FatalCapture::messages().empty());
    EXPECT_EQ(kcore_test::FatalCapture::messages()[0],
              "PropertyDb/AddMappedTable: Table 'Data.Effect.ShadowMap.x360' not found!");
    EXPECT_EQ(shadow.depthBias, 0.0f);
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
}

// Colour look-up strips written to files and read back through the chain.
class ColorLutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture_.ok);
    fixture_.device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    ASSERT_TRUE(fixture_.device->CreateRenderPasses(kgraphics_test::ShaderFolder().c_str()));
    post_ = fixture_.device->GetPostProcess();
    KCORE::CreateDebugManager();
    KCORE::AddDebugListener(nullptr, &Listen, &messages_);
  }
  void TearDown() override {
    KCORE::RemoveDebugListener(&Listen, &messages_);
    KCORE::ReleaseDebugManager();
    for (const std::string& file : files_) std::remove(file.c_str());
  }
  static void Listen(void* context, const char*, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  }
  // A TGA of width x height pixels of `bits`, top row first; pixel (x, y)
  // holds the bytes (x, y, 7, 200) (blue, green, red, alpha).
  std::string WriteStrip(const char* name, uint32_t width, uint32_t height, uint32_t bits) {
    std::vector<uint8_t> bytes = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8),
                                  uint8_t(height), uint8_t(height >> 8), uint8_t(bits),
                                  uint8_t((bits == 32 ? 8 : 0) | 0x20)};
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t pixel[4] = {uint8_t(x), uint8_t(y), 7, 200};
        bytes.insert(bytes.end(), pixel, pixel + bits / 8);
      }
    const std::string path = ::testing::TempDir() + "lut_" + std::to_string(getpid()) + "_" + name + ".tga";
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    files_.push_back(path);
    return path;
  }
  // Texel (x, y, z) of a colour table.
  std::array<uint8_t, 4> ReadTexel(DevTexture* lut, uint32_t x, uint32_t y, uint32_t z) {
    std::array<uint8_t, 4> texel{};
    PLATFORM::GfxLockedBox box;
    if (!lut || !lut->texture || lut->texture->LockBox(0, &box) != PLATFORM::GFX_OK) return texel;
    std::memcpy(texel.data(),
                static_cast<const uint8_t*>(box.bits) + size_t(z) * box.slicePitch + size_t(y) * box.rowPitch + x * 4, 4);
    lut->texture->UnlockBox(0);
    return texel;
  }
  bool Reported(const std::string& part) const {
    for (const std::string& message : messages_)
      if (message.find(part) != std::string::npos) return true;
    return false;
  }

  kgraphics_test::DeviceFixture fixture_{true};
  PostProcess* post_ = nullptr;
  std::vector<std::string> messages_;
  std::vector<std::string> files_;
};

using Texel = std::array<uint8_t, 4>;

TEST_F(ColorLutTest, StripsFillTheTablesAndBadOnesGiveTheIdentityWithAMessage) {
  ASSERT_NE(post_, nullptr);
  const Texel identity = {uint8_t(8 * 3), uint8_t(8 * 2), uint8_t(8 * 5), 255};  // texel (5, 2, 3)
  struct Case {
    const char* name;
    uint32_t width, height, bits;
    bool used;
    Texel expected;  // texel (5, 2, 3)
  } cases[] = {
      // Slice 3 begins at row 3 * 32: pixel (5, 98).
      {"exact", 32, 32 * 32, 32, true, {5, 98, 7, 200}},
      // 16 wide: slice 1, row 1, column 2 of the smaller strip: pixel (2, 17).
      {"small", 16, 16 * 16, 32, true, {2, 17, 7, 200}},
      {"rgb", 32, 32 * 32, 24, false, identity},
      {"short", 32, 31 * 32, 32, false, identity},
  };
  for (const Case& c : cases) {
    messages_.clear();
    const std::string path = WriteStrip(c.name, c.width, c.height, c.bits);
    EXPECT_EQ(fixture_.device->LoadPrimaryLut(path.c_str()), c.used) << c.name;
    EXPECT_EQ(ReadTexel(post_->GetPrimaryLut(), 5, 2, 3), c.expected) << c.name;
    EXPECT_EQ(Reported("is no strip"), !c.used) << c.name;
  }
  // A file that is not there: the identity too, and the secondary table alike.
  messages_.clear();
  EXPECT_FALSE(post_->LoadColorLut("data/art/postprocess/filters/nowhere.tga"));
  EXPECT_EQ(ReadTexel(post_->GetColorLut(), 5, 2, 3), identity);
  EXPECT_TRUE(Reported("Cannot read the colour table \"data/art/postprocess/filters/nowhere.tga\""));
  // Row 31 * 32 + 31 of the strip holds its low byte, 255.
  EXPECT_TRUE(post_->LoadColorLut(WriteStrip("colour", 32, 32 * 32, 32).c_str()));
  EXPECT_EQ(ReadTexel(post_->GetColorLut(), 31, 31, 31), (Texel{31, 255, 7, 200}));
}

}  // namespace
