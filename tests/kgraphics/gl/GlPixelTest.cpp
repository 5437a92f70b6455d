// Pixels through the OpenGL layer (Mesa's software rasteriser under SDL's
// offscreen driver), read back through the layer.
#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Texture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

using namespace KGRAPHICS;

namespace {

// Renders small frames through the graphics layer into a 64 x 64 back buffer or off-screen
// textures and compares single pixels with the colours the drawing must give. A test opens a frame
// with BeginScene and Clear, draws, closes it with EndFrame and then reads back, so the read sees
// finished work. The fixture's device and its one pixel buffer are shared by the helpers: Read or
// ReadPixels fills the buffer and the next read overwrites it. Colours go in as 0xAARRGGBB and
// come back as bytes in the order blue, green, red, alpha, which is the order of Pixel's fields.
struct Pixel {
  int b, g, r, a;
};

class GlPixelTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so without a context the
  // null device is not used.
  void SetUp() override {
    if (!fixture.ok) GTEST_SKIP() << "no OpenGL context";
    device = fixture.device;
    device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
  }
  // Clears to opaque black and depth 1, so a pixel no draw touched reads back 0, 0, 0.
  void Begin() {
    device->BeginScene(0.0f);
    device->Clear(0xFF000000u, 1.0f, 7);
  }
  // Call it after EndFrame. The size checks matter because At has the width of 64 built in.
  void Read() {
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(device->ReadBackBuffer(&pixels, &w, &h));
    ASSERT_EQ(w, 64u);
    ASSERT_EQ(h, 64u);
  }
  // Rows lie top first without padding, four bytes to a pixel: At(48, 16) starts at byte (16 * 64
  // + 48) * 4 = 4288.
  Pixel At(int x, int y) const {
    const uint8_t* p = pixels.data() + (size_t(y) * 64 + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  // A full-target rectangle in a 2D section with the material.
  void DrawRect(KCORE::Material* material, uint32_t colour, float left = 0, float top = 0, float right = 64,
                float bottom = 64) {
    // The texture coordinates run from 0 to 1 over the rectangle whatever its size, so a smaller
    // rectangle still shows the whole texture.
    device->SetQuadMaterial(material);
    device->Begin2D();
    device->AddRect(left, top, right, bottom, 0, 0, 1, 1, colour);
    device->End2D();
  }
  kgraphics_test::DeviceFixture fixture{false};
  LegacyDevice* device = nullptr;
  std::vector<uint8_t> pixels;
};

// The argument is copied once, so a call that reads a surface back runs a single time. The
// do/while makes the macro one statement, which lets it stand in an if/else without braces. Alpha
// is not compared.
#define EXPECT_PIXEL(pixel, B, G, R, tolerance)          \
  do {                                                   \
    Pixel p_ = (pixel);                                  \
    EXPECT_NEAR(p_.b, B, tolerance) << "blue";           \
    EXPECT_NEAR(p_.g, G, tolerance) << "green";          \
    EXPECT_NEAR(p_.r, R, tolerance) << "red";            \
  } while (0)

TEST_F(GlPixelTest, ClearedTargetAndScreenshot) {
  device->BeginScene(0.0f);
  device->Clear(0xFF336699u, 1.0f, 1);
  device->EndFrame();
  Read();
  // 0xFF336699 splits into red 0x33, green 0x66 and blue 0x99. A clear involves no filtering or
  // blending, hence the tolerance of 0.
  EXPECT_PIXEL(At(0, 0), 0x99, 0x66, 0x33, 0);
  EXPECT_PIXEL(At(63, 63), 0x99, 0x66, 0x33, 0);
  std::string path = ::testing::TempDir() + "cleared.png";
  ASSERT_TRUE(device->SaveScreenshot(path.c_str()));
  std::ifstream png(path, std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  // A PNG file starts with one non-text byte followed by the letters PNG, so the comparison skips
  // the first byte.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  std::remove(path.c_str());
}

// A 2x2 TGA, bottom row first in the file: top row red, green; bottom row
// blue, white.
std::vector<uint8_t> TwoByTwoTga() {
  // The 18-byte TGA header: uncompressed true colour, 2 x 2, 32 bits per pixel. The last byte
  // stays 0, which puts the origin at the bottom left and makes the loader responsible for turning
  // the rows over.
  std::vector<uint8_t> tga(18, 0);
  tga[2] = 2;
  tga[12] = 2;
  tga[14] = 2;
  tga[16] = 32;
  const uint8_t rows[2][8] = {{255, 0, 0, 255, 255, 255, 255, 255}, {0, 0, 255, 255, 0, 255, 0, 255}};
  for (const auto& row : rows) tga.insert(tga.end(), row, row + 8);
  return tga;
}

TEST_F(GlPixelTest, TexturedQuadFromATga) {
  std::string base = ::testing::TempDir() + "quad_texture";
  std::vector<uint8_t> tga = TwoByTwoTga();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the loader opens it.
  std::ofstream(base + ".tga", std::ios::binary).write(reinterpret_cast<const char*>(tga.data()), tga.size());
  // The name is passed without its extension; the loader has to find the .tga itself.
  KCORE::Texture* texture = device->CreateTextureFromFile(nullptr, base.c_str(), 0);
  ASSERT_NE(static_cast<LegacyTexture*>(texture)->GetDevTexture(), nullptr);
  EXPECT_EQ(texture->width, 2u);
  KCORE::Material material;
  material.textures[0] = texture;
  Begin();
  DrawRect(&material, 0xFFFFFFFFu);
  device->EndFrame();
  Read();
  // Pixel centres at integer coordinates: pixel 16 samples texel 0's centre
  // exactly, so the bilinear filter returns the texel unmixed.
  EXPECT_PIXEL(At(16, 16), 0, 0, 255, 1);     // top left: red
  // Pixel 48 is 48 / 64 = 0.75 across, times 2 texels = 1.5, the centre of texel 1.
  EXPECT_PIXEL(At(48, 16), 0, 255, 0, 1);     // top right: green
  EXPECT_PIXEL(At(16, 48), 255, 0, 0, 1);     // bottom left: blue
  EXPECT_PIXEL(At(48, 48), 255, 255, 255, 1);
  texture->Release();
  std::remove((base + ".tga").c_str());
}

// A DXT1 DDS of 256 x 256 with 9 levels, each level one colour (R5G6B5).
std::vector<uint8_t> SolidLevelsDds(const uint16_t* colours) {
  std::vector<uint8_t> dds(128, 0);
  // Copies the value in the machine's byte order, which matches the file's on a little-endian
  // machine.
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&dds[at], &v, 4); };
  put(0, 0x20534444);
  put(4, 124);
  put(8, 0x1007 | 0x20000);
  put(12, 256);
  put(16, 256);
  put(28, 9);
  put(76, 32);
  put(80, 0x4);
  put(84, 0x31545844);
  // The size halves from 256 down to 1, which takes exactly 9 levels; the floor of 1 keeps it from
  // reaching 0.
  for (uint32_t level = 0, size = 256; level < 9; ++level, size = size > 1 ? size / 2 : 1) {
    // Rounds up to whole 4 x 4 blocks: 256 gives 64 * 64 = 4096 blocks, while sizes 2 and 1 still
    // need one.
    uint32_t blocks = ((size + 3) / 4) * ((size + 3) / 4);
    for (uint32_t b = 0; b < blocks; ++b) {
      // The first colour is stored low byte first. All index bits are 0, so the 16 texels of a
      // block take that colour and the second one is never shown.
      uint8_t block[8] = {uint8_t(colours[level]), uint8_t(colours[level] >> 8), 0, 0, 0, 0, 0, 0};
      dds.insert(dds.end(), block, block + 8);
    }
  }
  return dds;
}

TEST_F(GlPixelTest, CompressedDdsWithMipSkipping) {
  const uint16_t colours[9] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF, 0xFFFF, 0x8410, 0x0000};
  std::vector<uint8_t> dds = SolidLevelsDds(colours);
  // Must be set before the texture is created, since the levels are dropped on loading: 256
  // becomes 64 and 9 levels become 7.
  device->textureQuality = 1;  // skips two levels
  KCORE::Texture* texture = device->CreateManagedTextureFromMemory(nullptr, dds.data(), uint32_t(dds.size()), 0x8000);
  ASSERT_NE(static_cast<LegacyTexture*>(texture)->GetDevTexture(), nullptr);
  EXPECT_EQ(texture->width, 64u);
  EXPECT_EQ(texture->levels, 7u);
  KCORE::Material material;
  material.textures[0] = texture;
  Begin();
  DrawRect(&material, 0xFFFFFFFFu);
  device->EndFrame();
  Read();
  // The 64-texel texture covers 64 pixels one to one, so its largest remaining level is sampled.
  // Each level has its own colour, so a wrong skip count shows as a wrong colour.
  EXPECT_PIXEL(At(32, 32), 255, 0, 0, 4);  // level 2 of the file: blue
  texture->Release();
}

TEST_F(GlPixelTest, BlendAndDepthStates) {
  KCORE::Material opaque;
  opaque.shader = 16;  // vertex colour
  KCORE::Material blended = opaque;
  blended.blendMode = 1;  // source alpha, inverse source alpha
  Begin();
  // State 3 is the depth comparison; 8 lets the first two rectangles through whatever the depth
  // buffer holds.
  device->SetRenderState(3, 8);
  DrawRect(&opaque, 0xFFFF0000u);                       // red
  DrawRect(&blended, 0x800000FFu, 0, 0, 32, 64);        // half-transparent blue on the left
  // Flag 2 clears depth alone, so the colours drawn so far stay in place.
  device->Clear(0, 0.0f, 2);                            // nearest depth everywhere
  device->SetRenderState(3, 4);                         // less-equal: the next quad fails
  DrawRect(&opaque, 0xFF00FF00u, 32, 0, 64, 32);
  device->SetRenderState(3, 8);                         // always: it passes
  DrawRect(&opaque, 0xFFFFFFFFu, 32, 32, 64, 64);
  device->EndFrame();
  // Kept for a person to look at.
  std::string screenshot = ::testing::TempDir() + "blend_depth.png";
  EXPECT_TRUE(device->SaveScreenshot(screenshot.c_str()));
  Read();
  // Alpha 0x80 is 128 / 255, so blue becomes 128 and the red beneath keeps 255 - 128 = 127.
  EXPECT_PIXEL(At(8, 8), 128, 0, 127, 3);
  // Still the first red: the green rectangle here failed the depth test.
  EXPECT_PIXEL(At(48, 8), 0, 0, 255, 0);
  EXPECT_PIXEL(At(48, 48), 255, 255, 255, 0);
}

TEST_F(GlPixelTest, NamedConstantArrivesInItsRegister) {
  LoadShaderSlot(0, 0, (kgraphics_test::TestShaderFolder() + "test_constant").c_str(), nullptr, 4);
  const ShaderConstantTable& transform = GetConstantTable(ConstantTable::Transform);
  // The register number is fixed here because the check after the write reads register 77
  // directly.
  ASSERT_EQ(transform.Get(TransformSlot::GenericParam1).pixelRegister, 77);
  KCORE::Material material;
  material.shader = 0;
  Begin();
  const float value[4] = {0.25f, 0.5f, 1.0f, 1.0f};
  transform.Write(Dev::Instance(), TransformSlot::GenericParam1, value);
  // Checks the device's own copy of the register before drawing, which tells a failed write from a
  // shader that reads the wrong place.
  EXPECT_EQ(Dev::Instance().GetPixelRegister(77)[1], 0.5f);
  DrawRect(&material, 0xFFFFFFFFu);
  device->EndFrame();
  Read();
  // The shader's output is the constant: 0.25 * 255 is about 64 for red, 0.5 about 128 for green
  // and 1.0 is 255 for blue.
  EXPECT_PIXEL(At(20, 20), 255, 128, 64, 1);
}

TEST_F(GlPixelTest, TwoRenderTargetsAtOnce) {
  LoadShaderSlot(1, 0, (kgraphics_test::TestShaderFolder() + "test_mrt").c_str(), nullptr, 4);
  DevTexture* first = DevTexture::Create2D(64, 64, 1, 18, 0x800);
  DevTexture* second = DevTexture::Create2D(64, 64, 1, 18, 0x800);
  KCORE::Material material;
  material.shader = 1;
  Begin();
  RenderTargetEntry entry;
  entry.flags = 1;  // keep the back buffer's depth
  entry.targets[0].texture = first;
  entry.targets[1].texture = second;
  Dev::Instance().PushRenderTarget(entry, 0);
  // Set after the push, so the viewport and the clear below apply to the two textures. The clear
  // is of colour alone; the shared depth was already cleared by Begin.
  Dev::Instance().SetViewport(0, 0, 64, 64, 0, 1);
  Dev::Instance().Clear(0xFF000000u, 1.0f, 1);
  DrawRect(&material, 0xFF4080C0u);
  Dev::Instance().PopRenderTarget();
  device->EndFrame();
  // The first target holds the vertex colour and the second its inverse, for example blue 0xC0 =
  // 192 against 63, so swapped or duplicated outputs are noticed.
  for (DevTexture* texture : {first, second}) {
    PLATFORM::GfxSurface* surface = texture->texture->GetSurface(0, 0);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(device->GetGfx()->ReadPixels(surface, &pixels, &w, &h));
    surface->Release();
    if (texture == first)
      EXPECT_PIXEL(At(10, 10), 0xC0, 0x80, 0x40, 1);
    else
      EXPECT_PIXEL(At(10, 10), 0xFF - 0xC0, 0xFF - 0x80, 0xFF - 0x40, 1);
  }
  DevTexture::Release(first, true);
  DevTexture::Release(second, true);
}

TEST_F(GlPixelTest, OcclusionQueryAndStencil) {
  PLATFORM::GfxDevice* gfx = device->GetGfx();
  DevQuery* query = DevQuery::Create();
  KCORE::Material material;
  material.shader = 16;
  Begin();
  device->SetRenderState(3, 8);
  // Stencil: the left half writes 1, then only stencil 1 passes.
  gfx->SetRenderState(PLATFORM::GRS_STENCILENABLE, 1);
  gfx->SetRenderState(PLATFORM::GRS_STENCILFUNC, PLATFORM::GCMP_ALWAYS);
  // The same reference serves both passes: the first rectangle writes it, the second is compared
  // with it.
  gfx->SetRenderState(PLATFORM::GRS_STENCILREF, 1);
  gfx->SetRenderState(PLATFORM::GRS_STENCILPASS, PLATFORM::GSTENCIL_REPLACE);
  // With colour writes off the first rectangle leaves its mark in the stencil buffer and not in
  // the picture.
  gfx->SetRenderState(PLATFORM::GRS_COLORWRITEENABLE, 0);
  Dev::Instance().ClearStencil(0);
  DrawRect(&material, 0xFFFFFFFFu, 0, 0, 32, 64);
  gfx->SetRenderState(PLATFORM::GRS_COLORWRITEENABLE, 15);
  gfx->SetRenderState(PLATFORM::GRS_STENCILFUNC, PLATFORM::GCMP_EQUAL);
  gfx->SetRenderState(PLATFORM::GRS_STENCILPASS, PLATFORM::GSTENCIL_KEEP);
  // Brackets the second rectangle alone, so the samples of the stencil-writing pass are not
  // counted.
  query->query->Begin();
  DrawRect(&material, 0xFF00FF00u);
  query->query->End();
  gfx->SetRenderState(PLATFORM::GRS_STENCILENABLE, 0);
  device->EndFrame();
  Read();
  EXPECT_PIXEL(At(10, 10), 0, 255, 0, 0);  // stencil 1: drawn
  EXPECT_PIXEL(At(50, 10), 0, 0, 0, 0);    // stencil 0: kept
  uint32_t samples = 0;
  // The result may arrive some time after the frame, so it is polled. The limit of 1000 tries ends
  // the wait, and the count check then fails instead of the test hanging.
  for (int tries = 0; tries < 1000 && !query->GetResult(&samples); ++tries) {
  }
  // The rectangle covers 64 x 64 pixels but the stencil passes the left half: 32 * 64 = 2048
  // samples.
  EXPECT_EQ(samples, 32u * 64u);
  DevQuery::Destroy(query);
}

TEST_F(GlPixelTest, InstancedDrawsReadTheSecondStreamPerInstance) {
  LoadShaderSlot(2, 0, (kgraphics_test::TestShaderFolder() + "test_instance").c_str(), nullptr,
                 VertexFormat::InstancePacked16);
  DevVertexBuffer* square = device->CreateVertexBuffer(4, 16, 0, 1);
  const int16_t corners[4][2] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
  uint8_t* bytes = square->Lock(0, 0, 0);
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 4; ++i) {
    // Four 16-bit values fill 8 of the vertex's 16 bytes; the other 8 are zeroed below so that no
    // vertex data is left undefined.
    const int16_t position[4] = {corners[i][0], corners[i][1], 1, 1};
    std::memcpy(bytes + i * 16, position, 8);
    std::memset(bytes + i * 16 + 8, 0, 8);
  }
  square->Unlock();
  DevIndexBuffer* indices = device->CreateIndexBuffer(6, 0, 1);
  const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(indices->Lock(0, 0, 0), order, sizeof order);
  indices->Unlock();
  DevVertexBuffer* instances = device->CreateVertexBuffer(3, 32, 0, 1);
  // Eight floats, 32 bytes, per instance: an offset in the first four and a red, green, blue,
  // alpha colour in the last four. The squares thus start at x = 0, 16 and 32.
  const float perInstance[3][8] = {{0, 0, 0, 0, 1, 0, 0, 1}, {16, 0, 0, 0, 0, 1, 0, 1}, {32, 0, 0, 0, 0, 0, 1, 1}};
  std::memcpy(instances->Lock(0, 0, 0), perInstance, sizeof perInstance);
  instances->Unlock();
  KCORE::Material material;
  material.shader = 2;
  Begin();
  device->SetRenderState(3, 8);
  device->Begin2D();
  DevContext& context = device->GetRenderContext();
  context.ApplyMaterial(&material, 0);
  DrawCall call;
  call.vertexBuffer = square;
  call.indexBuffer = indices;
  call.indexCount = 6;
  call.instanceBuffer = instances;
  call.instanceCount = 3;
  context.Draw(call);
  context.EndMaterial();
  device->End2D();
  device->EndFrame();
  Read();
  EXPECT_PIXEL(At(4, 4), 0, 0, 255, 0);
  EXPECT_PIXEL(At(20, 4), 0, 255, 0, 0);
  EXPECT_PIXEL(At(36, 4), 255, 0, 0, 0);
  // Below the squares, which are 8 pixels high, the cleared black must remain.
  EXPECT_PIXEL(At(4, 20), 0, 0, 0, 0);
  square->Release();
  indices->Release();
  instances->Release();
}

TEST_F(GlPixelTest, CubeFloatAndVolumeTargets) {
  DevTexture* cube = DevTexture::CreateCube(16, 1, 18, 0x800);
  DevTexture* floating = DevTexture::Create2D(16, 16, 1, 70, 0x800);  // A16B16G16R16F
  DevTexture* depthMap = DevTexture::CreateDepthMap(16, 16);
  DevTexture* volume = DevTexture::CreateVolume(4, 4, 4, 1, 18, 0);
  ASSERT_NE(cube, nullptr);
  ASSERT_NE(floating, nullptr);
  ASSERT_NE(depthMap, nullptr);
  ASSERT_NE(volume, nullptr);
  std::vector<uint8_t> texels(4 * 4 * 4 * 4, 0x7F);
  // The last two arguments are the row and slice sizes in bytes: 4 texels * 4 bytes = 16, and 4
  // rows * 16 = 64.
  EXPECT_TRUE(volume->FillVolume(texels.data(), 4, 4, 4, 4, 16, 64));
  Begin();
  struct Target {
    DevTexture* texture;
    uint32_t face;
    uint32_t colour;
  } targets[] = {{cube, 3, 0xFF0000FFu}, {floating, 0, 0xFF00FF00u}, {depthMap, 0, 0xFFFF0000u}};
  for (const Target& t : targets) {
    RenderTargetEntry entry;
    entry.targets[0].texture = t.texture;
    entry.targets[0].cubeFace = t.face;
    // Each target is pushed, cleared and popped in turn, so the next push starts from the back
    // buffer again.
    Dev::Instance().PushRenderTarget(entry, 0);
    Dev::Instance().SetViewport(0, 0, 16, 16, 0, 1);
    Dev::Instance().Clear(t.colour, 1.0f, 1);
    Dev::Instance().PopRenderTarget();
  }
  device->EndFrame();
  // Reads one face into the shared buffer. A failed read gives -1 in each channel, which no
  // expected colour matches, so old buffer contents cannot pass a check.
  auto read = [&](DevTexture* texture, uint32_t face) {
    PLATFORM::GfxSurface* surface = texture->texture->GetSurface(face, 0);
    uint32_t w = 0, h = 0;
    bool ok = device->GetGfx()->ReadPixels(surface, &pixels, &w, &h);
    surface->Release();
    return ok ? Pixel{pixels[0], pixels[1], pixels[2], pixels[3]} : Pixel{-1, -1, -1, -1};
  };
  EXPECT_PIXEL(read(cube, 3), 255, 0, 0, 0);
  EXPECT_PIXEL(read(floating, 0), 0, 255, 0, 0);
  EXPECT_EQ(read(depthMap, 0).r, 255);  // R32F holds the red channel
  for (DevTexture* t : {cube, floating, depthMap, volume}) DevTexture::Release(t, true);
}

TEST_F(GlPixelTest, LostDeviceIsSurvivedWithPixels) {
  // The callback returns at once, so a wait made through it costs the test no time.
  fixture.device->SetLimiterClock(nullptr, [](uint32_t) {});
  device->GetGfx()->SimulateDeviceLost(0, 1);
  device->CheckDevice();
  // One simulated loss must lead to exactly one reset; the frame that follows shows that drawing
  // and reading back work after it.
  EXPECT_EQ(device->GetResetCount(), 1u);
  device->BeginScene(0.0f);
  device->Clear(0xFF00FF00u, 1.0f, 1);
  device->EndFrame();
  Read();
  EXPECT_PIXEL(At(1, 1), 0, 255, 0, 0);
}

}  // namespace
