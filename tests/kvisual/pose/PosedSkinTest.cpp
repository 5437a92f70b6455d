// A posed instance's palette on its way to the vertex shader: SetPose uploads
// it into the instance's skin, the batch entry made for the instance carries
// the skin's palette, and the batch draw writes it into the bone registers.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kgraphics/GraphicsTestSupport.h"
#include "kgraphics/device/LegacyDevice.h"
#include "kgraphics/device/Material.h"
#include "kgraphics/resource/DevBuffer.h"
#include "kgraphics/shader/Shader.h"
#include "kgraphics/state/Dev.h"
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

// A chain of 32 bones, each turned a little about z and moved along x from
// its parent, so that every bone's matrix differs in all three columns; one
// level of one draw record (bucket 0) for the render instance.
struct PosedModel {
  PosedModel() {
    for (uint32_t j = 0; j < kMaxPoseBones; ++j) {
      const float half = 0.05f * float(j + 1);
      keys.push_back({0, 1.0f + float(j), 0.5f, -0.25f * float(j), 0, 0, std::sin(half), std::cos(half)});
    }
    table.boneCount = kMaxPoseBones;
    table.endFrame = 1;
    table.frameCount = 1;
    table.rows = 1;
    table.bones.resize(kMaxPoseBones);
    for (uint32_t j = 0; j < kMaxPoseBones; ++j) {
      table.bones[j].parent = int32_t(j) - 1;
      table.bones[j].keys = keys[j].data();
      table.bones[j].keyCount = 1;
    }
    table.rowTable.assign(kMaxPoseBones, 0);
    part.records.push_back(&record);
    set.levels.Append(&part, 1000.0f);
    set.radius = 1.0f;
    instance.lodSet = &set;
    posed.instance = &instance;
    posed.table = &table;
    posed.hasTable = 1;
  }
  ~PosedModel() {
    posed.DetachSkin();
    instance.RemoveFromMovedList();
  }

  std::vector<std::vector<float>> keys;
  PoseTable table;
  KCORE::ModelPartParams record;
  MeshPart part;
  LodSet set;
  ModelInstance instance;
  PosedModelInstance posed;
};

// The three registers of a bone applied to a point, as the shader does.
Vector3 Skinned(const float* registers, uint32_t bone, const Vector3& p) {
  const float* r = registers + bone * kSkinRegistersPerBone * 4;
  auto dot = [&](int c) { return p.x * r[c * 4] + p.y * r[c * 4 + 1] + p.z * r[c * 4 + 2] + r[c * 4 + 3]; };
  return {dot(0), dot(1), dot(2)};
}

void ExpectBonesMatch(const float* registers, const PosedModelInstance& posed) {
  const Vector3 probe(0.3f, -2.0f, 1.5f);
  for (uint32_t j = 0; j < kMaxPoseBones; ++j) {
    const Vector3 want = posed.palette[j].TransformPoint(probe), got = Skinned(registers, j, probe);
    EXPECT_NEAR(got.x, want.x, 1e-4f) << "bone " << j;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << "bone " << j;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << "bone " << j;
  }
}

TEST(PosedSkinTest, SetPoseFillsTheSkinTheInstancesEntryDrawsWith) {
  PosedModel model;
  model.posed.AttachSkin();
  ASSERT_NE(model.posed.skin, 0u);
  const BonePalette* skin = GetSkinPalette(model.posed.skin);
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(model.instance.posePalette, skin);
  EXPECT_EQ(skin->count, 0u);  // nothing uploaded yet: drawn without bones

  model.posed.SetPose(Matrix4::Translation(Vector3(4, 5, 6)), 0.0f);
  ASSERT_EQ(skin->count, kMaxPoseBones * kSkinRegistersPerBone);
  ExpectBonesMatch(skin->data, model.posed);

  // The entry the renderer queues for the instance reads the same palette.
  KGRAPHICS::LegacyDevice device;
  BatchRenderer renderer(device);
  InstanceBatches batches;
  model.instance.StorePrevious(0.0);
  ASSERT_EQ(batches.Submit(model.instance, renderer, 0, {}, 1.0f), 1u);
  EXPECT_EQ(renderer.GetBucket(0)[0].bones, skin);

  // A second instance gets a skin of its own; a released skin takes no
  // uploads and its instance draws without bones.
  PosedModel other;
  other.posed.AttachSkin();
  EXPECT_NE(other.posed.skin, model.posed.skin);
  other.posed.SetPose(Matrix4(), 1.0f);
  ExpectBonesMatch(skin->data, model.posed);
  const uint32_t released = model.posed.skin;
  model.posed.DetachSkin();
  EXPECT_EQ(model.instance.posePalette, nullptr);
  EXPECT_EQ(skin->count, 0u);
  UploadSkinBones(released, model.posed.palette, kMaxPoseBones);
  EXPECT_EQ(skin->count, 0u);
  UploadSkinBones(0, model.posed.palette, kMaxPoseBones);  // no skin: ignored
}

TEST(PosedSkinTest, AHookReplacesTheUploadAndNullPutsTheSkinsBack) {
  PosedModel model;
  model.posed.AttachSkin();
  static uint32_t hooked = 0;
  SetBonePaletteUpload([](uint32_t, const Matrix4*, uint32_t count) { hooked = count; });
  model.posed.SetPose(Matrix4(), 0.0f);
  EXPECT_EQ(hooked, kMaxPoseBones);
  EXPECT_EQ(GetSkinPalette(model.posed.skin)->count, 0u);
  SetBonePaletteUpload(nullptr);
  EXPECT_EQ(GetBonePaletteUpload(), &UploadSkinBones);
  model.posed.SetPose(Matrix4(), 0.0f);
  EXPECT_EQ(GetSkinPalette(model.posed.skin)->count, kMaxPoseBones * kSkinRegistersPerBone);

  // A table over 32 bones is not sampled, and the upload never reads past
  // the 32 matrices of the palette.
  hooked = 0;
  SetBonePaletteUpload([](uint32_t, const Matrix4*, uint32_t count) { hooked = count; });
  model.table.boneCount = 40;
  model.posed.SetPose(Matrix4(), 0.0f);
  SetBonePaletteUpload(nullptr);
  EXPECT_EQ(hooked, kMaxPoseBones);
}

// On the recording device with the engine's shaders: all 32 bones land in
// the registers the shaders declare for "g_VS_bones".
TEST(PosedSkinTest, TheBatchDrawWritesAllThirtyTwoBonesIntoTheBoneRegisters) {
  kgraphics_test::DeviceFixture fixture{true, 64, 64};
  ASSERT_TRUE(fixture.ok);
  fixture.device->LoadShaders(kgraphics_test::ShaderFolder().c_str());
  const int first = KGRAPHICS::GetConstantTable(KGRAPHICS::ConstantTable::Bones).Get(0).vertexRegister;
  if (first < 0) GTEST_SKIP() << "no shader binds the bones";
  ASSERT_LE(uint32_t(first) + kMaxPoseBones * kSkinRegistersPerBone, 256u) << "the palette does not fit";

  PosedModel model;
  KCORE::Material material("skinned");
  model.record.material = &material;
  model.record.vertexBuffer = KGRAPHICS::DevVertexBuffer::Create(32 * 3, 0);
  model.record.indexBuffer = KGRAPHICS::DevIndexBuffer::Create(2 * 3, 0);
  model.record.indexCount = 3;
  model.record.vertexStride = 32;
  model.posed.AttachSkin();
  model.posed.SetPose(Matrix4::Translation(Vector3(1, 2, 3)), -0.5f);
  model.instance.StorePrevious(0.0);

  BatchRenderer renderer(*fixture.device);
  InstanceBatches batches;
  ASSERT_EQ(batches.Submit(model.instance, renderer, 0, {}, 1.0f), 1u);
  fixture.device->BeginScene(0.0f);
  renderer.DrawSorted(0);
  fixture.device->EndScene();

  std::vector<float> registers;
  for (uint32_t r = 0; r < kMaxPoseBones * kSkinRegistersPerBone; ++r) {
    const float* v = KGRAPHICS::Dev::Instance().GetVertexRegister(uint32_t(first) + r);
    registers.insert(registers.end(), v, v + 4);
  }
  ExpectBonesMatch(registers.data(), model.posed);
  model.record.vertexBuffer->Release();
  model.record.indexBuffer->Release();
  model.record.vertexBuffer = nullptr;
  model.record.indexBuffer = nullptr;
}

}  // namespace
