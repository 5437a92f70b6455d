// The particle shaders compile and link for the OpenGL device (skipped
// where no OpenGL context can be made).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/state/Dev.h"

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, not an
// error, because the stream iterators then meet the end at once; the test therefore asserts that
// the bytes are not empty before it hands them to the device.
std::vector<char> ShadersTestFile(const std::string& name) {
  std::ifstream in(std::string(KLIB_TEST_DATA_DIR) + "/shader/common/" + name, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ParticleShadersTest, EveryParticleShaderCompilesForTheOpenGlDevice) {
  kgraphics_test::DeviceFixture fixture{false};
  if (!fixture.ok) GTEST_SKIP() << "no OpenGL context";
  PLATFORM::GfxDevice* gfx = KGRAPHICS::Dev::Instance().GetGfx();
  ASSERT_NE(gfx, nullptr);
  for (const char* name : {"particle_billboard", "particle_screen", "particle_mesh", "image_particlecombine"}) {
    for (const bool pixel : {false, true}) {
      if (!pixel && std::string(name) == "image_particlecombine") continue;  // the image passes' vertex shader
      const std::string file = std::string(name) + (pixel ? ".ps" : ".vs");
      const std::vector<char> bytes = ShadersTestFile(file);
      ASSERT_FALSE(bytes.empty()) << file;
      // The size goes along because the vector holds no terminating zero.
      PLATFORM::GfxShader* shader = pixel ? gfx->CreatePixelShader(bytes.data(), bytes.size())
                                          : gfx->CreateVertexShader(bytes.data(), bytes.size());
      EXPECT_NE(shader, nullptr) << file;
      // EXPECT_NE records a failed compile without leaving the loop, so null must be skipped here
      // for the remaining shaders to get their turn.
      if (shader) shader->Release();
    }
  }
}

}  // namespace
