#include "kgraphics/shader/ShaderTable.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/DevTexture.h"
#include "platform/graphics/GfxShaderSource.h"
#include "kgraphics/shader/ShaderClass.h"
#include "support/FatalCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace KGRAPHICS;

namespace {

class ShaderTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    fixture.device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
  }
  kgraphics_test::DeviceFixture fixture{true};
};

TEST_F(ShaderTableTest, EveryLoadListSlotResolves) {
  const uint32_t listed[] = {15, 16, 23, 51, 22, 85, 37, 42, 83, 55, 64, 78, 79, 80, 25, 59, 81, 65, 62, 63, 76, 73,
                             56, 58, 66, 86, 87, 5,  68, 6,  69, 32, 7,  70, 8,  12, 10, 72, 77, 43, 71, 9,  44, 84,
                             82, 74, 88, 60};
  for (uint32_t id : listed)
    for (uint32_t pass = 0; pass < kPassCount; ++pass) {
      Shader* shader = GetShader(id, pass);
      ASSERT_NE(shader, nullptr) << GetShaderIdName(id) << " pass " << pass;
      EXPECT_NE(shader->vertex, nullptr);
      EXPECT_NE(shader->pixel, nullptr);
    }
  EXPECT_EQ(GetShader(0, 0), nullptr);
  EXPECT_EQ(GetShader(75, 0), nullptr);
  EXPECT_NE(GetShader(75, 2), nullptr);
}

TEST_F(ShaderTableTest, MissingPassesFallBackToPassZero) {
  // "hud" has no velocity file: pass 3 is pass 0's shader.
  EXPECT_EQ(GetShaderEntry(15, 3), nullptr);
  EXPECT_EQ(GetShader(15, 3), GetShader(15, 0));
  // Companions: pass 1 from pass 0, never pass 3 from pass 2.
  EXPECT_EQ(GetShaderEntry(55, 1), GetShaderEntry(55, 0));
  EXPECT_NE(GetShaderEntry(55, 3), GetShaderEntry(55, 2));
  // Shared files: ids 16 and 56, 9 and 12, 59 and 66.
  EXPECT_EQ(GetShader(16, 0), GetShader(56, 0));
  EXPECT_EQ(GetShader(9, 0), GetShader(12, 0));
  EXPECT_EQ(GetShader(59, 0), GetShader(66, 0));
  // Car pass 3: its own file for 7, the velocity file for 8.
  EXPECT_STREQ(GetShader(7, 3)->name.c_str(), (kgraphics_test::ShaderFolder() + "car_diffuse_velocity_alpha_test").c_str());
  EXPECT_EQ(GetShader(8, 3), GetShader(8, 2));
  // Foliage depth passes share one file.
  EXPECT_EQ(GetShader(58, 6), GetShader(58, 7));
  // Direct entries of id 16.
  EXPECT_STREQ(GetShader(16, 2)->name.c_str(), (kgraphics_test::ShaderFolder() + "base_postex_velocity").c_str());
}

TEST_F(ShaderTableTest, ClassesAndFilters) {
  Shader* uber = GetShader(55, 0);
  ASSERT_NE(uber->shaderClass, nullptr);
  EXPECT_EQ(uber->filters[0], 5u);
  EXPECT_EQ(uber->filters[1], 1u);
  EXPECT_EQ(uber->vertexFormat, 23u);
  Shader* cube = GetShader(55, 4);
  EXPECT_EQ(cube->filters[0], 1u);
  EXPECT_NE(dynamic_cast<ShaderClassCar*>(GetShader(5, 0)->shaderClass), nullptr);
  EXPECT_EQ(GetShader(15, 0)->shaderClass, nullptr);
  EXPECT_EQ(GetShader(15, 0)->vertexFormat, 4u);
  EXPECT_EQ(GetShader(51, 0)->vertexFormat, 5u);
  auto* uberClass = dynamic_cast<ShaderClassUber*>(uber->shaderClass);
  ASSERT_NE(uberClass, nullptr);
  EXPECT_EQ(uberClass->GetLocalsRegister(), 128);
}

// The light cones push the haze they are handed after the material's three
// registers: colour times brightness, then the switch and the intensity.
TEST_F(ShaderTableTest, LightConesPushTheHazeOfTheSceneInputs) {
  Shader* cone = GetShader(88, 0);
  ASSERT_TRUE(cone && cone->shaderClass);
  ShaderSceneInputs& in = GetShaderSceneInputs();
  const ShaderSceneInputs saved = in;
  in.volumetricHaze = true;
  in.hazeColour[0] = 0.5f, in.hazeColour[1] = 0.25f, in.hazeColour[2] = 1.0f;
  in.hazeBrightness = 2.0f;
  in.hazeIntensity = 40.0f;
  Dev& dev = Dev::Instance();
  cone->Bind(dev);
  KCORE::Material material;
  cone->shaderClass->SetConstants(dev, *cone, material);
  const float* haze = dev.GetPixelRegister(131);
  EXPECT_EQ(haze[0], 1.0f);
  EXPECT_EQ(haze[1], 0.5f);
  EXPECT_EQ(haze[2], 2.0f);
  const float* switches = dev.GetPixelRegister(132);
  EXPECT_EQ(switches[0], 1.0f);
  EXPECT_EQ(switches[1], 40.0f);
  cone->End(dev);
  in = saved;
}

// The water and car-glass programs find the scene's inputs on the samplers
// they declare, after the whole material is applied (which clears samplers
// 0-7 the material fills not): the cascades' maps, their jitter and the
// reflection the frame chose, each where the program reads it, and the
// cascade matrices transposed in the locals. A cascade handed no map gets
// zero registers, which the programs read as covering nothing.
TEST_F(ShaderTableTest, WaterAndGlassProgramsReadTheSceneInputsWhereTheClassesBindThem) {
  DevTexture* maps[4];
  for (DevTexture*& m : maps) m = DevTexture::Create2D(16, 16, 1, 18, 0);
  DevTexture* jitter = DevTexture::Create2D(32, 32, 1, 18, 0);
  DevTexture* staticCube = DevTexture::CreateCube(16, 1, 18, 0x800);
  DevTexture* liveCube = DevTexture::CreateCube(16, 1, 18, 0x800);
  ShaderSceneInputs& in = GetShaderSceneInputs();
  const ShaderSceneInputs saved = in;
  in.shadowJitter = jitter;
  in.staticReflection = staticCube;
  in.dynamicReflection = liveCube;
  for (int k = 0; k < 4; ++k)
    for (int e = 0; e < 16; ++e) in.shadowMatrices[k].m[e] = float(100 * k + e + 1);
  float block[64] = {};
  const struct {
    uint32_t id;
    bool block;
    uint32_t firstCascadeLocal;
    const char* what;
  } cases[] = {{25, false, 3, "water"}, {6, true, 1, "car glass"}, {69, true, 1, "car glass without deformation"}};
  Dev& dev = Dev::Instance();
  fixture.device->BeginScene(0.0f);
  DevContext& context = fixture.device->GetRenderContext();
  for (const auto& c : cases)
    for (const bool live : {false, true})
      for (const int missing : {-1, 2}) {
        SCOPED_TRACE(testing::Message() << c.what << (live ? ", live reflections" : "") << ", cascade without map "
                                        << missing);
        for (int k = 0; k < 4; ++k) in.cascadeDepthMaps[k] = k == missing ? nullptr : maps[k];
        in.dynamicReflections = live;
        KCORE::Material material;
        material.shader = c.id;
        material.parameterBlock = c.block ? block : nullptr;
        // A reflection left by an earlier pass on the glass's jitter slot
        // must not be what the program finds.
        dev.SetSampler(6, staticCube, 1, 3, 3, 3);
        context.ApplyMaterial(&material, 0);
        const Shader* shader = GetShader(c.id, 0);
        ASSERT_TRUE(shader && shader->pixel);
        // The samplers the program declares, from its file's header.
        PLATFORM::GfxShaderSource source;
        ASSERT_TRUE(PLATFORM::ParseShaderSource(shader->pixel->bytes.data(), shader->pixel->bytes.size(), &source,
                                                nullptr));
        auto boundTo = [&](const char* name) -> DevTexture* {
          for (const PLATFORM::GfxShaderConstant& constant : source.constants)
            if (constant.registerSet == PLATFORM::GRS_SET_SAMPLER && constant.name == name)
              return dev.GetSampler(constant.registerIndex).texture;
          ADD_FAILURE() << "the program declares no " << name;
          return nullptr;
        };
        EXPECT_EQ(boundTo("sReflection"), live ? liveCube : staticCube);
        EXPECT_EQ(boundTo("sJitter"), jitter);
        const char* cascades[4] = {"sCascade0", "sCascade1", "sCascade2", "sCascade3"};
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(boundTo(cascades[k]), k == missing ? nullptr : maps[k]) << k;
          for (int column = 0; column < 4; ++column) {
            const float* r = dev.GetPixelRegister(128 + c.firstCascadeLocal + 4 * k + uint32_t(column));
            for (int row = 0; row < 4; ++row)
              EXPECT_EQ(r[row], k == missing ? 0.0f : in.shadowMatrices[k].m[4 * row + column]) << k << " " << column;
          }
        }
        context.EndMaterial();
      }
  fixture.device->EndFrame();
  in = saved;
  for (DevTexture* m : maps) DevTexture::Release(m, true);
  for (DevTexture* t : {jitter, staticCube, liveCube}) DevTexture::Release(t, true);
}

// The source text of a loaded shader's stage ("vs" or "ps").
std::string ShaderText(const Shader* shader, const char* stage) {
  std::ifstream in(std::string(shader->name.c_str()) + "." + stage);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// No shader file of the data is a stand-in, and the named material shaders
// do what their names say with programs of their own: each differs from the
// generic uber shader of the same pass (once the car paint, window, tire and
// light shaders were the uber body under other names, and the decal, trail
// and antialiasing shaders plain texture copies).
TEST_F(ShaderTableTest, NoShaderOfTheDataIsAStandIn) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kgraphics_test::ShaderFolder())) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".vs" && ext != ".ps") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    std::string lower = text.str();
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower.find("stand-in"), std::string::npos) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 300u);

  const struct {
    uint32_t id, pass;
    const char* what;
  } kOwn[] = {{5, 2, "car paint"},   {68, 2, "car paint without deformation"}, {8, 2, "car metal"},
              {6, 0, "car glass"},   {6, 2, "car glass in the geometry buffer"}, {44, 2, "car tire"},
              {10, 2, "car lights"}, {77, 2, "car rear lights"}, {43, 2, "car interior"},
              {73, 0, "decal"},      {73, 2, "decal in the geometry buffer"}};
  for (const auto& c : kOwn) {
    const Shader* own = GetShader(c.id, c.pass);
    const Shader* uber = GetShader(55, c.pass);
    ASSERT_NE(own, nullptr) << c.what;
    EXPECT_NE(ShaderText(own, "ps"), ShaderText(uber, "ps")) << c.what << " is the uber shader";
  }
  // Each car material of the geometry buffer its own.
  const uint32_t kCar[] = {5, 8, 6, 44, 10, 43, 7};
  for (uint32_t a : kCar)
    for (uint32_t b : kCar)
      if (a < b) EXPECT_NE(ShaderText(GetShader(a, 2), "ps"), ShaderText(GetShader(b, 2), "ps")) << a << " " << b;
  // The antialiasing passes are no copies of their source.
  const std::string copy = ShaderText(LoadImageShader((kgraphics_test::ShaderFolder() + "image_copy").c_str()), "ps");
  for (const char* name : {"image_antialiasing", "image_antialiasing_fxaa"})
    EXPECT_NE(ShaderText(LoadImageShader((kgraphics_test::ShaderFolder() + name).c_str()), "ps"), copy) << name;
}

TEST_F(ShaderTableTest, TablesRecordTheRegistersShadersDeclare) {
  const ShaderConstantTable& transform = GetConstantTable(ConstantTable::Transform);
  EXPECT_EQ(transform.Get(TransformSlot::WVP).vertexRegister, 0);
  EXPECT_EQ(transform.Get(TransformSlot::DecompBias).vertexRegister, 9);
  EXPECT_EQ(transform.Get(TransformSlot::WVP).pixelRegister, -1);
  EXPECT_EQ(GetConstantTable(ConstantTable::Locals).Get(0).pixelRegister, 128);
  // A name no shader declares keeps -1.
  EXPECT_EQ(GetConstantTable(ConstantTable::Global).Get(GlobalSlot::SelfIllumParams).pixelRegister, -1);
}

// Shader files written for one test and removed after it.
class ShaderFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& vs, const std::string& ps) {
    std::string base = ::testing::TempDir() + name;
    std::ofstream(base + ".vs") << vs;
    std::ofstream(base + ".ps") << ps;
    files_.push_back(base);
    return base;
  }
  void TearDown() override {
    for (const std::string& f : files_) {
      std::remove((f + ".vs").c_str());
      std::remove((f + ".ps").c_str());
    }
  }
  kgraphics_test::DeviceFixture fixture{true};
  std::vector<std::string> files_;
};

const char* kVertex = "//! vertex\n//! const g_VS_matWVP 0 4\n//! const g_PS_fxTime 48 1\nvoid main(){}\n";

TEST_F(ShaderFiles, LastLoadedShaderSetsTheRegister) {
  std::string a = Write("locals_a", kVertex, "//! pixel\n//! const g_PS_locals 140 4\n//! sampler s 3\nvoid main(){}\n");
  std::string b = Write("locals_b", kVertex, "//! pixel\n//! const g_PS_locals 130 4\n//! const VS_x 5 1\nvoid main(){}\n");
  Shader* first = FindOrLoadShader(a.c_str(), nullptr);
  Shader* second = FindOrLoadShader(b.c_str(), nullptr);
  EXPECT_EQ(GetConstantTable(ConstantTable::Locals).Get(0).pixelRegister, 130);
  EXPECT_TRUE(first->pixel->UsesSampler(3));
  EXPECT_FALSE(first->pixel->UsesSampler(2));
  // Names of the other stage are not listed.
  EXPECT_EQ(first->vertex->FindConstant("g_PS_fxTime"), nullptr);
  EXPECT_EQ(second->pixel->FindConstant("VS_x"), nullptr);
  EXPECT_EQ(FindOrLoadShader(a.c_str(), nullptr), first);
}

TEST_F(ShaderFiles, MissingOrBrokenFilesAreReported) {
  kcore_test::FatalCapture fatal;
  std::string broken = Write("broken", kVertex, "//! pixel\n//! const g_PS_x 300 1\nvoid main(){}\n");
  Shader* shader = FindOrLoadShader(broken.c_str(), nullptr);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->pixel, nullptr);
  ASSERT_EQ(fatal.messages().size(), 2u);
  EXPECT_EQ(fatal.messages()[0], "Failed to load shader " + broken + ".ps.");
  EXPECT_EQ(fatal.messages()[1], "Failed to load fragment shader: " + broken + ".\n");
  fatal.messages().clear();
  Shader* missing = FindOrLoadShader((::testing::TempDir() + "nothing_here").c_str(), nullptr);
  EXPECT_EQ(missing->vertex, nullptr);
  ASSERT_EQ(fatal.messages().size(), 2u);
  EXPECT_EQ(fatal.messages()[0], "Failed to load vertex shader: " + ::testing::TempDir() + "nothing_here");
}

TEST(AmbientConstants, SaturationOneKeepsTheCoefficients) {
  float red[9], green[9], blue[9];
  for (int i = 0; i < 9; ++i) {
    red[i] = 1.0f + i;
    green[i] = 2.0f;
    blue[i] = 3.0f;
  }
  const float colour[4] = {1, 1, 1, 0};
  SetAmbientConstants(1.0f, colour, 1.0f, red, green, blue);
  const float c1 = 1.0f / (2.0f * std::sqrt(3.14159265f));
  const auto& sh = GetDeviceLightSet().sh;
  const float c4 = std::sqrt(5.0f) / (16.0f * std::sqrt(3.14159265f));
  EXPECT_NEAR(sh[0][3], c1 * red[0] - c4 * red[6], 1e-5);
  EXPECT_NEAR(sh[2][3], c1 * 3.0f - c4 * 3.0f, 1e-5);
  EXPECT_EQ(sh[6][3], 1.0f);
  SetAmbientConstants(0.0f, colour, 1.0f, red, green, blue);
  EXPECT_NEAR(sh[0][3], sh[1][3], 1e-5);
  EXPECT_NEAR(sh[1][3], sh[2][3], 1e-5);
}

}  // namespace
