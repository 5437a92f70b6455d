/*
 * Checks how materials and draw calls become device calls, by comparing the text that a recording
 * layer logs. ApplyMaterial puts state into the Dev cache, a commit or a draw sends it on, and
 * EndMaterial closes the pairing before the next material. The fixture opens a frame, commits the
 * starting state and clears the log, so a test sees its own calls. Some tests read the cache
 * directly and need no commit.
 */
#include "kgraphics/state/DevContext.h"

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/ShaderClass.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Texture.h"

#include <gtest/gtest.h>

using namespace KGRAPHICS;
using kgraphics_test::Matching;

namespace {

// Vertex-constant uploads (the transform and the vertex locals) are not the subject.
std::vector<std::string> WithoutVertexConstants(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  // rfind with position 0 can match only at the start, so this is a prefix test. Pixel constant
  // uploads stay in the result.
  for (const std::string& line : log)
    if (line.rfind("SetVertexShaderConstantF", 0) != 0) out.push_back(line);
  return out;
}

// A recording device inside a frame with the engine shaders loaded.
class DevContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    device = fixture.device;
    layer = fixture.recordingDevice;
    device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    device->BeginScene(0.0f);
    context = &device->GetRenderContext();
    // Flushes whatever loading the shaders and opening the frame left pending. Without it those
    // calls would show up in a test's first commit.
    Dev::Instance().CommitState();
    layer->ClearLog();
  }
  void TearDown() override {
    // A test may end the frame itself, so it is closed here only if still open.
    if (device->IsInFrame()) device->EndFrame();
  }
  // Clears the log first, so the result holds just what the commit sends. Calls logged earlier,
  // for instance by ApplyMaterial itself, are dropped.
  std::vector<std::string> Commit() {
    layer->ClearLog();
    Dev::Instance().CommitState();
    return layer->GetLog();
  }
  kgraphics_test::DeviceFixture fixture{true};
  LegacyDevice* device = nullptr;
  PLATFORM::RecordingDevice* layer = nullptr;
  DevContext* context = nullptr;
};

TEST_F(DevContextTest, MaterialYieldsItsCallStream) {
  KCORE::Material material("Grass");
  material.shader = 55;  // uber
  // In the expected stream TwoSided shows as CULLMODE 1, NoDepthWrite as ZWRITEENABLE 0, and the
  // 0x4 bit as ADDRESSU 3 while V and W stay 1.
  material.flags = KCORE::MaterialFlags::TwoSided | KCORE::MaterialFlags::NoDepthWrite | 0x4;  // sampler 0 clamps U
  material.blendMode = 1;
  KCORE::Texture* texture = device->CreateTexture("white", 0);
  // Gives the texture a device object, whose name the SetTexture line must carry.
  static_cast<LegacyTexture*>(texture)->Attach(DevTexture::Create2D(4, 4, 1, 18, 0));
  material.textures[0] = texture;
  // The expected stream has no SetTexture 1, which shows that a texture without a matching sampler
  // in the shader is skipped.
  material.textures[1] = texture;  // the pixel shader has no sampler 1
  device->SetRenderState(2, 1);
  device->SetRenderState(3, 4);
  Commit();
  Dev::Instance().ForgetLayerState();  // the whole stream, not only what the layer lacks
  context->ApplyMaterial(&material, 0);
  Shader* shader = GetShader(55, 0);
  std::vector<std::string> log = Commit();
  const std::string tex = PLATFORM::GfxName(static_cast<LegacyTexture*>(texture)->GetDevTexture()->texture, "tex");
  // The vector comparison checks order as well as content: shaders, pixel constants, declaration,
  // render states, then the texture with its sampler states. The three locals go up as a block of
  // four registers.
  std::vector<std::string> expected = {
      "SetVertexShader " + PLATFORM::GfxName(shader->vertex->shader, "sh"),
      "SetPixelShader " + PLATFORM::GfxName(shader->pixel->shader, "sh"),
      "SetPixelShaderConstantF 128 4",  // the uber class's three locals
      "SetVertexDeclaration " + PLATFORM::GfxName(Dev::Instance().GetDeclaration(23), "decl"),
      "SetRenderState CULLMODE 1",
      "SetRenderState SRCBLEND 5",
      "SetRenderState DESTBLEND 6",
      "SetRenderState BLENDOP 1",
      "SetRenderState SEPARATEALPHABLENDENABLE 0",
      "SetRenderState ALPHABLENDENABLE 1",
      "SetRenderState ALPHATESTENABLE 0",
      "SetRenderState ZENABLE 1",
      "SetRenderState ZFUNC 4",
      "SetRenderState ZWRITEENABLE 0",
      "SetTexture 0 " + tex,
      "SetSamplerState 0 ADDRESSU 3",
      "SetSamplerState 0 ADDRESSV 1",
      "SetSamplerState 0 ADDRESSW 1",
      "SetSamplerState 0 MAGFILTER 2",
      "SetSamplerState 0 MINFILTER 3",
      "SetSamplerState 0 MIPFILTER 2",
      "SetSamplerState 0 MAXANISOTROPY 16",
  };
  EXPECT_EQ(WithoutVertexConstants(log), expected);
  // The same material again marks no state; its constants are written
  // again but the layer holds them already.
  context->EndMaterial();
  context->ApplyMaterial(&material, 0);
  // A set mask means constants are waiting to be committed. The empty commit after it shows that
  // they were compared with what the layer holds and not sent.
  EXPECT_NE(Dev::Instance().GetPixelMask(), 0u);
  EXPECT_TRUE(WithoutVertexConstants(Commit()).empty());
  context->EndMaterial();
  texture->Release();
}

// An even pass moves to the odd one after it, as 0 to 1 and 6 to 7, while pass 3 stays. Alpha
// testing follows the requested pass, not the one used: 2 and 3 both end on shader pass 3, but
// only the request for 3 keeps the test on.
TEST_F(DevContextTest, AlphaTestedMaterialsRemapThePass) {
  KCORE::Material material;
  material.shader = 55;
  material.flags = KCORE::MaterialFlags::AlphaTest;
  material.alphaReference = 77;
  struct Case {
    uint32_t pass, used;
    bool alphaTest;
  } cases[] = {{0, 1, true}, {2, 3, false}, {4, 5, false}, {6, 7, true}, {3, 3, true}};
  for (const Case& c : cases) {
    context->ApplyMaterial(&material, c.pass);
    EXPECT_EQ(context->GetShader(), GetShader(55, c.used)) << "pass " << c.pass;
    EXPECT_EQ((Dev::Instance().GetStateFlags() & 1) != 0, c.alphaTest) << "pass " << c.pass;
    // The reference value is stored even for passes that leave the alpha test off.
    EXPECT_EQ(Dev::Instance().GetAlphaReference(), 77u);
    context->EndMaterial();
  }
}

TEST_F(DevContextTest, DrawRecordsInTheirForms) {
  DevVertexBuffer* vertices = device->CreateVertexBuffer(100, 16, 0, 1);
  DevIndexBuffer* indices = device->CreateIndexBuffer(60, 0, 1);
  DevVertexBuffer* instances = device->CreateVertexBuffer(10, 32, 0, 1);
  KCORE::Material material;
  material.shader = 55;
  context->ApplyMaterial(&material, 0);
  struct Case {
    const char* name;
    DrawCall call;
    std::string draw;
  };
  // With 100 vertices and base vertex 4, 96 remain in range. A strip of 10 indices gives 10 - 2 =
  // 8 triangles, hence "5 4 0 96 0 8".
  DrawCall strip;
  strip.vertexBuffer = vertices;
  strip.indexBuffer = indices;
  strip.primitiveType = 5;
  strip.indexCount = 10;
  strip.baseVertex = 4;
  // Still has an index count but no index buffer, so nothing may be drawn.
  DrawCall noIndices = strip;
  noIndices.indexBuffer = nullptr;
  // Quads are drawn as indexed triangles: 8 vertices make 2 quads and so 4 triangles of type 4.
  DrawCall quads;
  quads.vertexBuffer = vertices;
  quads.primitiveType = 7;
  quads.vertexCount = 8;
  DrawCall list = quads;
  list.primitiveType = 4;
  list.vertexCount = 9;
  // Inherits base vertex 4 from the strip, so 96 vertices again. As a list, 30 indices make 10
  // triangles per instance.
  DrawCall instanced = strip;
  instanced.primitiveType = 4;
  instanced.indexCount = 30;
  instanced.instanceBuffer = instances;
  instanced.instanceCount = 5;
  // The draw covers one quad, 4 vertices and 2 triangles. The count of 10 does not appear in the
  // draw call.
  DrawCall unitQuads;
  unitQuads.vertexBuffer = instances;
  unitQuads.instancedQuads = -1;
  unitQuads.vertexCount = 10;
  Case cases[] = {
      {"strip", strip, "DrawIndexedPrimitive 5 4 0 96 0 8"},
      {"no index buffer", noIndices, ""},
      {"quad list", quads, "DrawIndexedPrimitive 4 0 0 8 0 4"},
      {"list", list, "DrawPrimitive 4 0 3"},
      {"instanced", instanced, "DrawIndexedPrimitive 4 4 0 96 0 10"},
      {"instanced quads", unitQuads, "DrawIndexedPrimitive 4 0 0 4 0 2"},
  };
  for (const Case& c : cases) {
    layer->ClearLog();
    context->Draw(c.call);
    std::vector<std::string> draws = Matching(layer->GetLog(), "Draw");
    if (c.draw.empty()) {
      EXPECT_TRUE(draws.empty()) << c.name;
    } else {
      ASSERT_EQ(draws.size(), 1u) << c.name;
      EXPECT_EQ(draws[0], c.draw) << c.name;
    }
  }
  // An instanced draw sets both frequencies back to 1, and the same draw
  // again issues its streams again.
  layer->ClearLog();
  context->Draw(instanced);
  context->Draw(instanced);
  // The 5 at the low end is the instance count. Seeing the call twice shows that the second draw
  // did not take the frequency as already set.
  EXPECT_EQ(Matching(layer->GetLog(), "SetStreamSourceFreq 0 0x40000005").size(), 2u);
  EXPECT_EQ(layer->GetLog().back(), "SetStreamSourceFreq 1 0x1");
  context->EndMaterial();
  vertices->Release();
  indices->Release();
  instances->Release();
}

TEST_F(DevContextTest, CarMaterialsBindAndReleaseTheDeformationTexture) {
  DevTexture* deformation = DevTexture::Create2D(8, 8, 1, 72, 0);
  SetCarDeformationTexture(deformation);
  float block[64] = {};
  block[32] = 1;
  KCORE::Material car;
  car.shader = 5;
  car.parameterBlock = block;
  context->ApplyMaterial(&car, 0);
  // Sampler 16 is filled by applying the material, although the material names no texture itself.
  EXPECT_EQ(Dev::Instance().GetSampler(16).texture, deformation);
  context->EndMaterial();
  EXPECT_EQ(Dev::Instance().GetSampler(16).texture, nullptr);
  // A car's own materials carry no block: their parts still follow the dents.
  KCORE::Material plain;
  plain.shader = 5;
  layer->ClearLog();
  context->ApplyMaterial(&plain, 0);
  EXPECT_EQ(Dev::Instance().GetSampler(16).texture, deformation);
  context->EndMaterial();
  EXPECT_EQ(Dev::Instance().GetSampler(16).texture, nullptr);
  // The shared pointer is cleared before the release, so it never refers to a texture that is
  // gone.
  SetCarDeformationTexture(nullptr);
  DevTexture::Release(deformation, true);
}

}  // namespace
