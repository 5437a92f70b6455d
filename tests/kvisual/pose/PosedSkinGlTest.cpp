// A posed instance drawn on OpenGL with the skin programs: a bar of two
// bones whose second bone the pose bends up by a quarter turn about the
// joint. Positions and normals follow the bones; an instance without a
// palette draws the bar as it lies in the model.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/shader/ShaderTable.h"
#include "kgraphics/state/Dev.h"
#include "kgraphics/state/DevContext.h"
#include "kgraphics/texture/DevTexture.h"
#include "kgraphics/texture/Texture.h"
#include "kvisual/geometry/ModelPartParams.h"
#include "kvisual/model/VisualModel.h"
#include "kvisual/pose/PoseSampler.h"
#include "kvisual/render/BatchRenderer.h"
#include "kvisual/render/InstanceBatches.h"
#include "kvisual/render/SkinPalettes.h"
#include "kvisual/visibility/ModelInstance.h"

namespace {

using KCORE::Matrix4;
using KCORE::Vector3;
using namespace KVISUAL;

constexpr int kSize = 64;
constexpr uint32_t kSkinShader = 81;
constexpr float kJoint = 0.25f;  // model x of the joint between the bones

// The full vertex of the skin programs: packed position, byte normal, uv,
// second normal, second uv, bone index and weight bytes.
struct SkinVertex {
  int16_t position[4];
  uint8_t normal[4];
  int16_t uv[2];
  uint8_t normal1[4];
  int16_t uv1[2];
  uint8_t bones[4];
  uint8_t weights[4];
};
static_assert(sizeof(SkinVertex) == 32, "the skin programs read 32-byte vertices");

// Positions are 1/1024 units (the batch bias scales them back).
constexpr float kUnit = 1024.0f;

SkinVertex Vertex(float x, float y, uint8_t bone) {
  SkinVertex v{};
  v.position[0] = int16_t(x * kUnit);
  v.position[1] = int16_t(y * kUnit);
  v.position[2] = int16_t(0.5f * kUnit);
  // Normal along +x (bytes 0..255 to -1..1): lit by half the ambient light
  // while it lies flat, fully once the bone turns it up.
  v.normal[0] = 255;
  v.normal[1] = 128;
  v.normal[2] = 128;
  v.bones[0] = bone;
  v.weights[0] = 255;
  return v;
}

// One draw record of the vertices, in bucket 0 at one level.
struct SkinnedMesh {
  SkinnedMesh(const std::vector<SkinVertex>& vertices, const std::vector<uint16_t>& indices) {
    const uint32_t vertexBytes = uint32_t(vertices.size() * sizeof(SkinVertex));
    const uint32_t indexBytes = uint32_t(indices.size() * sizeof(uint16_t));
    record.vertexBuffer = KGRAPHICS::DevVertexBuffer::Create(vertexBytes, 0);
    record.indexBuffer = KGRAPHICS::DevIndexBuffer::Create(indexBytes, 0);
    // Without a device (no OpenGL: the tests skip) there are no buffers.
    if (!record.vertexBuffer || !record.indexBuffer) return;
    if (uint8_t* out = record.vertexBuffer->Lock(0, vertexBytes, 0)) {
      std::memcpy(out, vertices.data(), vertexBytes);
      record.vertexBuffer->Unlock();
    }
    if (uint8_t* out = record.indexBuffer->Lock(0, indexBytes, 0)) {
      std::memcpy(out, indices.data(), indexBytes);
      record.indexBuffer->Unlock();
    }
    const float bias[4] = {0, 0, 0, 1.0f / kUnit};
    std::memcpy(record.bias, bias, sizeof bias);
    record.indexCount = uint32_t(indices.size());
    record.vertexStride = sizeof(SkinVertex);
    record.vertexCount = uint32_t(vertices.size());
    part.records.push_back(&record);
    set.levels.Append(&part, 1000.0f);
    set.radius = 1.0f;
  }
  ~SkinnedMesh() {
    if (record.vertexBuffer) record.vertexBuffer->Release();
    if (record.indexBuffer) record.indexBuffer->Release();
    record.vertexBuffer = nullptr;
    record.indexBuffer = nullptr;
  }
  SkinnedMesh(const SkinnedMesh&) = delete;
  SkinnedMesh& operator=(const SkinnedMesh&) = delete;

  KCORE::ModelPartParams record;
  MeshPart part;
  LodSet set;
};

// The bar: x -0.75 .. 0.75, y -0.125 .. 0.125 at depth 0.5; the part left
// of the joint follows bone 0, the part right of it bone 1.
struct SkinnedBar : SkinnedMesh {
  SkinnedBar()
      : SkinnedMesh({Vertex(-0.75f, -0.125f, 0), Vertex(-0.75f, 0.125f, 0), Vertex(kJoint, 0.125f, 0),
                     Vertex(kJoint, -0.125f, 0), Vertex(kJoint, -0.125f, 1), Vertex(kJoint, 0.125f, 1),
                     Vertex(0.75f, 0.125f, 1), Vertex(0.75f, -0.125f, 1)},
                    {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}) {}
};

// Bone 0 at the model origin, bone 1 at the joint. Row 0 holds both bones
// at their bind placement; row 1 turns bone 1 a quarter about z.
struct BendTable {
  BendTable() {
    const float h = std::sqrt(0.5f);
    rootKeys = {0, 0, 0, 0, 0, 0, 0, 1};
    jointKeys = {0, kJoint, 0, 0, 0, 0, 0, 1, 0, kJoint, 0, 0, 0, 0, h, h};
    table.boneCount = 2;
    table.firstFrame = 0;
    table.endFrame = 2;
    table.frameCount = 2;
    table.framesPerRowStep = 1;
    table.rows = 2;
    table.bones.resize(2);
    table.bones[0].keys = rootKeys.data();
    table.bones[0].keyCount = 1;
    table.bones[1].parent = 0;
    table.bones[1].offset = Matrix4::Translation(Vector3(-kJoint, 0, 0));
    table.bones[1].keys = jointKeys.data();
    table.bones[1].keyCount = 2;
    table.rowTable = {0, 0, 0, 1};
  }
  std::vector<float> rootKeys, jointKeys;
  PoseTable table;
};

// A pixel of the frame for a clip-space point (identity view and projection).
struct Spot {
  int x, y;
};
Spot SpotOf(const Vector3& p) { return {int((p.x + 1.0f) * 0.5f * kSize), int((1.0f - p.y) * 0.5f * kSize)}; }

class PosedSkinGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixture.ok) GTEST_SKIP() << "no OpenGL context";
    device = fixture.device;
    device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
    KGRAPHICS::Shader* shader = KGRAPHICS::GetShader(kSkinShader, 0);
    ASSERT_TRUE(shader && shader->vertex && shader->pixel) << "the skin program did not build";
    white = device->CreateTexture("white", 0);
    KGRAPHICS::DevTexture* texels = KGRAPHICS::DevTexture::Create2D(4, 4, 1, 18, 0);
    PLATFORM::GfxLockedRect rect;
    ASSERT_TRUE(texels && texels->texture && texels->texture->LockRect(0, 0, &rect) == PLATFORM::GFX_OK);
    for (uint32_t y = 0; y < 4; ++y)
      std::memset(static_cast<uint8_t*>(rect.bits) + size_t(y) * uint32_t(rect.pitch), 255, 16);
    texels->texture->UnlockRect(0, 0);
    static_cast<KGRAPHICS::LegacyTexture*>(white)->Attach(texels);
    material.shader = kSkinShader;
    material.textures[0] = white;
    material.flags |= KCORE::MaterialFlags::TwoSided;
    bar.record.material = &material;
  }
  void TearDown() override {
    if (white) white->Release();
  }

  // Black below, white above, no sky and no sun: a pixel's grey is half of
  // one plus its normal's y.
  void Light() {
    KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
    const KGRAPHICS::Shader* shader = KGRAPHICS::GetShader(kSkinShader, 0);
    const float zero[7][4] = {}, one[4] = {1, 1, 1, 1};
    auto write = [&](const char* name, const float* value, uint32_t n) {
      if (const KGRAPHICS::ShaderConstant* c = shader->pixel->FindConstant(name))
        dev.WritePixelConstants(int32_t(c->registerIndex), value, n);
    };
    write("g_PS_ambientMin", zero[0], 1);
    write("g_PS_ambientMax", one, 1);
    write("g_PS_SH_constants", zero[0], 7);
    write("g_PS_lightDirWorld", zero[0], 1);
    write("g_PS_lightDiffuseColor", zero[0], 1);
  }

  // One frame of the instance drawn with the material pass (0 forward,
  // 2 geometry buffer, 4 cube face) or, with `depth`, the depth variant;
  // the frame's pixels.
  std::vector<uint8_t> Draw(const ModelInstance& instance, uint32_t pass, bool depth = false) {
    KGRAPHICS::Dev& dev = KGRAPHICS::Dev::Instance();
    KGRAPHICS::DevContext& context = device->GetRenderContext();
    device->BeginScene(0.0f);
    dev.Clear(0xFF000000u, 1.0f, 7);
    Light();
    KGRAPHICS::TransformState& t = context.GetTransform();
    t.SetView(dev, Matrix4());
    t.SetProjectionMatrix(t.frustum, Matrix4());
    BatchRenderer renderer(*device);
    InstanceBatches batches;
    EXPECT_EQ(batches.Submit(instance, renderer, 0, {}, 1.0f), 1u);
    const uint32_t saved = device->materialPass;
    device->materialPass = pass;
    if (depth)
      renderer.DrawDepthVariant(0);
    else
      renderer.DrawSorted(0);
    device->materialPass = saved;
    device->EndFrame();
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(device->ReadBackBuffer(&pixels, &w, &h));
    EXPECT_EQ(w, uint32_t(kSize));
    pixels.resize(size_t(kSize) * kSize * 4);
    return pixels;
  }
  static int Grey(const std::vector<uint8_t>& pixels, Spot s) {
    return pixels[(size_t(s.y) * kSize + size_t(s.x)) * 4 + 1];
  }

  kgraphics_test::DeviceFixture fixture{false, kSize, kSize};
  KGRAPHICS::LegacyDevice* device = nullptr;
  KCORE::Texture* white = nullptr;
  KCORE::Material material{"skinned"};
  SkinnedBar bar;
};

// The pose at parameter -1 (row 0) is the bind pose and draws the bar as
// the model has it; at 1 (row 1) the part beyond the joint stands up, turned
// about the joint (the bones before the instance's placement), and its
// normals turn with it. Every pass of the skin programs bends it alike.
TEST_F(PosedSkinGlTest, BendingTheSecondBoneMovesItsPixelsAndTurnsItsNormals) {
  BendTable bend;
  ModelInstance instance;
  instance.lodSet = &bar.set;
  PosedModelInstance posed;
  posed.instance = &instance;
  posed.table = &bend.table;
  posed.hasTable = 1;
  posed.AttachSkin();
  const Matrix4 place = Matrix4::Translation(Vector3(-0.25f, -0.25f, 0.0f));

  // Points of the model on bone 0 and on bone 1 (the latter as the bind
  // pose and as the bend place it), in clip space.
  const Vector3 onRoot(-0.5f, 0.0f, 0.5f), onTip(0.6f, 0.0f, 0.5f);
  posed.SetPose(place, 1.0f);
  const Matrix4 bent = posed.palette[1];
  const Vector3 bentTip = (bent * place).TransformPoint(onTip);
  const Vector3 turned = bent.TransformVector(Vector3(1, 0, 0));
  ASSERT_GT(std::fabs(turned.y), 0.99f) << "the key does not turn the bone a quarter about z";
  const Spot root = SpotOf(place.TransformPoint(onRoot)), tip = SpotOf(place.TransformPoint(onTip)),
             up = SpotOf(bentTip);

  struct Case {
    const char* name;
    uint32_t pass;
    bool depth;
  };
  const Case cases[] = {{"forward", 0, false}, {"geometry buffer", 2, false}, {"cube face", 4, false},
                        {"depth", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posed.SetPose(place, -1.0f);
    instance.StorePrevious(0.0);
    const std::vector<uint8_t> bind = Draw(instance, c.pass, c.depth);
    posed.SetPose(place, 1.0f);
    instance.StorePrevious(0.0);
    const std::vector<uint8_t> pose = Draw(instance, c.pass, c.depth);
    EXPECT_GT(Grey(bind, root), 40);
    EXPECT_GT(Grey(bind, tip), 40);
    EXPECT_EQ(Grey(bind, up), 0);
    EXPECT_GT(Grey(pose, root), 40) << "bone 0 stays";
    EXPECT_EQ(Grey(pose, tip), 0) << "bone 1 left its bind place";
    EXPECT_GT(Grey(pose, up), 40) << "bone 1 stands up at the joint";
    if (c.pass == 0 && !c.depth) {
      // Half lit lying flat; lit by the turned normal's y when bent.
      EXPECT_NEAR(Grey(bind, tip), 128, 3);
      EXPECT_NEAR(Grey(pose, root), 128, 3);
      EXPECT_NEAR(Grey(pose, up), int(255.0f * (turned.y * 0.5f + 0.5f) + 0.5f), 3);
    }
  }
  posed.DetachSkin();
  instance.RemoveFromMovedList();
}

// Without a palette the skin program draws the bar unskinned: exactly the
// bind pose's frame, also right after a bent instance left its bones in the
// registers, and also for an instance whose skin was never posed.
TEST_F(PosedSkinGlTest, AnInstanceWithoutAPaletteDrawsTheModelAsItIs) {
  BendTable bend;
  ModelInstance posedInstance;
  posedInstance.lodSet = &bar.set;
  PosedModelInstance posed;
  posed.instance = &posedInstance;
  posed.table = &bend.table;
  posed.hasTable = 1;
  posed.AttachSkin();
  const Matrix4 place = Matrix4::Translation(Vector3(0.1f, 0.2f, 0.0f));
  posed.SetPose(place, -1.0f);
  posedInstance.StorePrevious(0.0);
  const std::vector<uint8_t> bind = Draw(posedInstance, 0);

  ModelInstance plain;
  plain.lodSet = &bar.set;
  plain.source = &place;
  plain.StorePrevious(0.0);
  posed.SetPose(place, 1.0f);
  posedInstance.StorePrevious(0.0);
  const std::vector<uint8_t> bent = Draw(posedInstance, 0);
  ASSERT_GT(kgraphics_test::PixelsOffReference(bent, bind, 3), 0u) << "the pose drew nothing different";
  EXPECT_EQ(kgraphics_test::PixelsOffReference(Draw(plain, 0), bind, 1), 0u) << "after a bent instance";

  PosedModelInstance unposed;
  ModelInstance waiting;
  waiting.lodSet = &bar.set;
  waiting.source = &place;
  waiting.StorePrevious(0.0);
  unposed.instance = &waiting;
  unposed.AttachSkin();
  ASSERT_NE(waiting.posePalette, nullptr);
  Draw(posedInstance, 0);
  EXPECT_EQ(kgraphics_test::PixelsOffReference(Draw(waiting, 0), bind, 1), 0u) << "a skin never posed";
  unposed.DetachSkin();
  posed.DetachSkin();
  posedInstance.RemoveFromMovedList();
}

// A vertex's weights share it among its bones in proportion to their sum,
// whichever of the four slots carry them: a square about the bar's tip,
// every vertex half on bone 1 (slot 2) and half on bone 0 (slot 3) with
// weights that sum to less than 255, lands half way between where either
// bone alone would put it.
TEST_F(PosedSkinGlTest, WeightsShareAVertexAmongItsBones) {
  const float half = 0.1f, tipX = 0.6f;
  std::vector<SkinVertex> vertices;
  const float corners[4][2] = {{-half, -half}, {-half, half}, {half, half}, {half, -half}};
  for (const auto& c : corners) {
    SkinVertex v = Vertex(tipX + c[0], c[1], 0);
    v.bones[0] = 0;
    v.weights[0] = 0;
    v.bones[2] = 1;
    v.weights[2] = 60;
    v.bones[3] = 0;
    v.weights[3] = 60;
    vertices.push_back(v);
  }
  SkinnedMesh square(vertices, {0, 1, 2, 0, 2, 3});
  square.record.material = &material;

  BendTable bend;
  ModelInstance instance;
  instance.lodSet = &square.set;
  PosedModelInstance posed;
  posed.instance = &instance;
  posed.table = &bend.table;
  posed.hasTable = 1;
  posed.AttachSkin();
  posed.SetPose(Matrix4(), 1.0f);
  instance.StorePrevious(0.0);
  const std::vector<uint8_t> pixels = Draw(instance, 0);

  const Vector3 tip(tipX, 0.0f, 0.5f), bentTip = posed.palette[1].TransformPoint(tip);
  const Vector3 between = (tip + bentTip) * 0.5f;
  EXPECT_GT(Grey(pixels, SpotOf(between)), 40) << "the square lies half way";
  EXPECT_EQ(Grey(pixels, SpotOf(tip)), 0) << "bone 0 alone";
  EXPECT_EQ(Grey(pixels, SpotOf(bentTip)), 0) << "bone 1 alone";
  posed.DetachSkin();
  instance.RemoveFromMovedList();
}

}  // namespace
