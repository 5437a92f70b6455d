// The scene's inputs as the water, car-glass and light-cone programs draw
// them on OpenGL: a screen-filling pane facing the camera and the sun, with
// no ambient light and no reflection map, so what shows is the sun's share
// (or the cone's haze).

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Texture.h"
#include "platform/graphics/Gfx.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace KGRAPHICS;
using KCORE::Matrix4;

namespace {

constexpr int kSize = 64;

struct PaneVertex {
  float p[3], n[3], uv[2];
};

class SceneInputsGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture.ok) GTEST_SKIP() << "no OpenGL context";
    device = fixture.device;
    device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    white = device->CreateTexture("white", 0);
    static_cast<LegacyTexture*>(white)->Attach(Filled(4, [](uint32_t, uint32_t, uint8_t* t) {
      std::memset(t, 255, 4);
    }));
    // The cascades' depth in red: 0 over the left half (everything there
    // lies behind an occluder), 1 over the right.
    for (DevTexture*& map : maps)
      map = Filled(16, [](uint32_t x, uint32_t, uint8_t* t) {
        t[0] = t[1] = t[3] = 255;
        t[2] = x < 8 ? 0 : 255;
      });
    saved = GetShaderSceneInputs();
  }
  void TearDown() override {
    if (!device) return;
    GetShaderSceneInputs() = saved;
    white->Release();
    for (DevTexture* map : maps) DevTexture::Release(map, true);
  }

  // A texture of size x size texels (B, G, R, A) filled by `texel`.
  template <typename Fill>
  static DevTexture* Filled(uint32_t size, Fill texel) {
    DevTexture* texture = DevTexture::Create2D(size, size, 1, 18, 0);
    PLATFORM::GfxLockedRect rect;
    if (texture && texture->texture && texture->texture->LockRect(0, 0, &rect) == PLATFORM::GFX_OK && rect.bits) {
      for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
          texel(x, y, static_cast<uint8_t*>(rect.bits) + size_t(y) * uint32_t(rect.pitch) + x * 4);
      texture->texture->UnlockRect(0, 0);
    }
    return texture;
  }

  // The pane at clip depth 0.5 under identity transforms (the eye at the
  // origin looking along +z, the sun shining the same way), drawn with the
  // material's forward pass; the frame's pixels.
  std::vector<uint8_t> Draw(KCORE::Material& material) {
    Dev& dev = Dev::Instance();
    DevContext& context = device->GetRenderContext();
    Shader* shader = GetShader(material.shader, 0);
    EXPECT_TRUE(shader && shader->vertex && shader->pixel) << "the program did not build";
    if (!shader || !shader->vertex || !shader->pixel) return {};
    const uint32_t format = shader->vertexFormat;
    shader->SetVertexFormat(7);
    device->BeginScene(0.0f);
    dev.Clear(0xFF000000u, 1.0f, 7);
    const float colour[3] = {0.8f, 0.8f, 0.8f};
    device->SetSunLight(sunTravel, colour, 1.0f);
    const float zero[7][4] = {};
    SetGlobalConstant(GlobalSlot::AmbientMin, zero[0]);
    SetGlobalConstant(6, zero[0]);
    GetConstantTable(ConstantTable::Global).Write(dev, GlobalSlot::ShConstants, &zero[0][0], 7);
    // No dents on the glass.
    dev.WriteVertexConstants(152, zero[0], 1);
    TransformState& t = context.GetTransform();
    t.SetWorld(Matrix4());
    t.SetView(dev, Matrix4());
    t.SetProjectionMatrix(t.frustum, Matrix4());
    context.UpdateShaderConstants();
    const float bias[4] = {0, 0, 0, 1};
    GetConstantTable(ConstantTable::Transform).Write(dev, TransformSlot::DecompBias, bias);
    dev.SetDepth(false, 8);
    context.ApplyMaterial(&material, 0);
    const PaneVertex c[4] = {{{-1, -1, 0.5f}, {0, 0, -1}, {0, 0}},
                             {{-1, 1, 0.5f}, {0, 0, -1}, {0, 1}},
                             {{1, 1, 0.5f}, {0, 0, -1}, {1, 1}},
                             {{1, -1, 0.5f}, {0, 0, -1}, {1, 0}}};
    const PaneVertex pane[6] = {c[0], c[1], c[2], c[0], c[2], c[3]};
    dev.CommitState();
    dev.GetFrameDevice()->DrawPrimitiveUP(PLATFORM::GPT_TRIANGLELIST, 2, pane, sizeof(PaneVertex));
    context.EndMaterial();
    device->EndFrame();
    shader->SetVertexFormat(format);
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(device->ReadBackBuffer(&pixels, &w, &h));
    EXPECT_EQ(w, uint32_t(kSize));
    return pixels;
  }
  static int Channel(const std::vector<uint8_t>& pixels, int x, int y, int c) {
    return pixels[(size_t(y) * kSize + size_t(x)) * 4 + size_t(c)];
  }

  kgraphics_test::DeviceFixture fixture{false, kSize, kSize};
  LegacyDevice* device = nullptr;
  // Along +z, as the camera looks; none: no sun.
  float sunTravel[3] = {0, 0, 1};
  KCORE::Texture* white = nullptr;
  DevTexture* maps[4] = {};
  ShaderSceneInputs saved;
};

// The sun falls through the cascades: with every cascade's map over the
// pane (world x -1..1 to the map's 0..1, at depth 0.5) the left half lies in
// shadow and the right half is lit; with no maps handed on (shadows off,
// whatever the matrices say) the pane is lit alike on both halves. Pixels
// mirrored about the middle see the pane at the same angle; those within
// the taps' reach of the middle (a texel and a half of the map) lie in the
// penumbra.
TEST_F(SceneInputsGlTest, WaterAndGlassShadowTheSunThroughTheCascades) {
  Matrix4 toMap = Matrix4::Scaling(KCORE::Vector3(0.5f, 0.5f, 0.0f));
  toMap.SetTranslation(KCORE::Vector3(0.5f, 0.5f, 0.5f));
  float block[64] = {};
  const struct {
    uint32_t id;
    bool block;
    const char* what;
  } cases[] = {{25, false, "water"}, {6, true, "car glass"}};
  for (const auto& c : cases)
    for (const bool shadows : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (shadows ? " with shadows" : " without shadows"));
      ShaderSceneInputs& in = GetShaderSceneInputs();
      in = ShaderSceneInputs();
      for (int k = 0; k < 4; ++k) {
        in.cascadeDepthMaps[k] = shadows ? maps[k] : nullptr;
        in.shadowMatrices[k] = toMap;
      }
      KCORE::Material material;
      material.shader = c.id;
      material.flags = KCORE::MaterialFlags::TwoSided;
      material.parameterBlock = c.block ? block : nullptr;
      material.textures[0] = white;
      const std::vector<uint8_t> pixels = Draw(material);
      if (pixels.empty()) continue;
      for (const int x : {4, 12, 20}) {
        const int y = kSize / 2, mirrored = kSize - 1 - x;
        const int left = Channel(pixels, x, y, 1), right = Channel(pixels, mirrored, y, 1);
        EXPECT_GT(right, 40) << "the lit half is dark at " << x;
        if (shadows)
          EXPECT_LT(left, right / 4) << "no shadow at " << x;
        else
          EXPECT_NEAR(left, right, 2) << "a shadow without maps at " << x;
      }
    }
}

// The water and the glass reflect the map the frame chose, each from the
// sampler its class binds it to (once the glass's was the cascades' jitter
// slot). Without the sun and with a texture that lets everything through,
// what shows is the reflection alone: the map's blue, and black with no map
// handed on (at the middle of the pane the glass reflects at least 80 %
// of the map, the water all of it).
TEST_F(SceneInputsGlTest, WaterAndGlassReflectTheChosenMap) {
  sunTravel[2] = 0;
  KCORE::Texture* clear = device->CreateTexture("clear", 0);
  static_cast<LegacyTexture*>(clear)->Attach(Filled(4, [](uint32_t, uint32_t, uint8_t* t) {
    t[0] = t[1] = t[2] = 255;
    t[3] = 0;
  }));
  DevTexture* cubes[2];
  for (int i = 0; i < 2; ++i) {
    cubes[i] = DevTexture::CreateCube(4, 1, 18, 0);
    ASSERT_TRUE(cubes[i] && cubes[i]->texture);
    for (uint32_t face = 0; face < 6; ++face) {
      PLATFORM::GfxLockedRect rect;
      ASSERT_EQ(cubes[i]->texture->LockRect(face, 0, &rect), PLATFORM::GFX_OK);
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
          uint8_t* t = static_cast<uint8_t*>(rect.bits) + size_t(y) * uint32_t(rect.pitch) + x * 4;
          // The static map blue, the live one red.
          t[0] = i == 0 ? 255 : 0;
          t[1] = 0;
          t[2] = i == 0 ? 0 : 255;
          t[3] = 255;
        }
      cubes[i]->texture->UnlockRect(face, 0);
    }
  }
  float block[64] = {};
  const struct {
    uint32_t id;
    bool block;
    const char* what;
  } cases[] = {{25, false, "water"}, {6, true, "car glass"}, {6, false, "car glass without its block"}};
  const struct {
    bool maps, live;
    int blue, red;
  } reflections[] = {{true, false, 255, 0}, {true, true, 0, 255}, {false, false, 0, 0}};
  for (const auto& c : cases)
    for (const auto& r : reflections) {
      SCOPED_TRACE(testing::Message() << c.what << (r.maps ? r.live ? ", live map" : ", static map" : ", no map"));
      ShaderSceneInputs& in = GetShaderSceneInputs();
      in = ShaderSceneInputs();
      in.staticReflection = r.maps ? cubes[0] : nullptr;
      in.dynamicReflection = r.maps ? cubes[1] : nullptr;
      in.dynamicReflections = r.live;
      KCORE::Material material;
      material.shader = c.id;
      material.flags = KCORE::MaterialFlags::TwoSided;
      material.parameterBlock = c.block ? block : nullptr;
      material.textures[0] = clear;
      const std::vector<uint8_t> pixels = Draw(material);
      if (pixels.empty()) continue;
      EXPECT_NEAR(Channel(pixels, kSize / 2, kSize / 2, 0), r.blue, r.blue / 5 + 1);
      EXPECT_NEAR(Channel(pixels, kSize / 2, kSize / 2, 2), r.red, r.red / 5 + 1);
      EXPECT_EQ(Channel(pixels, kSize / 2, kSize / 2, 1), 0);
    }
  clear->Release();
  for (DevTexture* cube : cubes) DevTexture::Release(cube, true);
}

// The light cone shows the haze it is handed while the haze is on (its
// colour times its brightness times its intensity where the texture lets the
// cone show) and its texture lit by the sun while it is off.
TEST_F(SceneInputsGlTest, LightConesGlowInTheHaze) {
  const struct {
    bool haze;
    int blue, green, red;
  } cases[] = {{true, 128, 32, 64}, {false, 204, 204, 204}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.haze ? "haze" : "no haze");
    ShaderSceneInputs& in = GetShaderSceneInputs();
    in = ShaderSceneInputs();
    in.volumetricHaze = c.haze;
    in.hazeColour[0] = 0.5f, in.hazeColour[1] = 0.25f, in.hazeColour[2] = 1.0f;
    in.hazeBrightness = 0.25f;
    in.hazeIntensity = 2.0f;
    KCORE::Material material;
    material.shader = 88;
    material.flags = KCORE::MaterialFlags::TwoSided;
    material.textures[0] = white;
    const std::vector<uint8_t> pixels = Draw(material);
    if (pixels.empty()) continue;
    EXPECT_NEAR(Channel(pixels, kSize / 2, kSize / 2, 0), c.blue, 2);
    EXPECT_NEAR(Channel(pixels, kSize / 2, kSize / 2, 1), c.green, 2);
    EXPECT_NEAR(Channel(pixels, kSize / 2, kSize / 2, 2), c.red, 2);
  }
}

}  // namespace
